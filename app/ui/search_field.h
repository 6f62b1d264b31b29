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

// Repaints `page` whenever `field` takes or gives up the keys, and keeps the
// field's caret wide enough to be seen on a television.
void followSearchFocus(QLineEdit *field, QWidget *page);

} // namespace vk
