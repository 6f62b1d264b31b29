#pragma once

#include <QCoroTask>

class QWidget;

namespace vk {

// The parental PIN request of the screens (AppParentalControls::requestPin
// of the model's callers): the model decides, this side asks.
class ParentalPinRequest {
public:
    ParentalPinRequest() = delete;

    // Asks for the PIN over the window of `context` and answers true only
    // when the stored PIN was typed. Answers false without a dialog when
    // protection is off, no PIN is stored, the PIN cannot be read, or the
    // asking screen has gone.
    static QCoro::Task<bool> requestPin(QWidget *context);

    // The gate of a category row, the same on every page: true when the
    // row may open (not an adult name, protection off, or the PIN typed).
    // A name that is not adult answers at once, reading no store. A failed
    // check refuses. On a refusal the page keeps its selection but moves
    // its cursor onto the row, so the rows after it stay reachable.
    static QCoro::Task<bool> admitCategory(QWidget *page, QString name);

    // The transient "PIN saved" confirmation at the bottom of the window of `context`.
    static QCoro::Task<void> showPinSaved(QWidget *context);
};

} // namespace vk
