#pragma once

#include <QRectF>

class QLineEdit;
class QPainter;
class QWidget;

namespace vk {

// The pill behind a page's search field. While the field has the keys it
// wears the focus frame, so a remote's user sees where typing goes; without
// them it looks like any other field.
void paintSearchPill(QPainter &painter, const QRectF &pill, bool typing);

// True when keys sent to the field's window reach the field: its window's
// focus widget, whether or not that window is the active one. A window a
// remote's keys reach without the system's focus (a TV box's launcher, a
// window manager that hands out none) answers hasFocus() false for every
// widget, yet delivers every key to that widget.
bool hasTheKeys(const QLineEdit *field);

// Repaints `page` whenever `field` takes or gives up the keys (the field
// draws its own caret while it has them).
void followSearchFocus(QLineEdit *field, QWidget *page);

} // namespace vk
