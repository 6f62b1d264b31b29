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

    // The transient "PIN saved" confirmation at the bottom of the window of `context`.
    static QCoro::Task<void> showPinSaved(QWidget *context);
};

} // namespace vk
