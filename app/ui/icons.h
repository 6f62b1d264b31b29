#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace vk::icons {

// The app's line icons, drawn into a square box in the painter's units.
// Direction-dependent ones point the other way for right to left.
void back(QPainter &painter, const QRectF &box, const QColor &color, bool rightToLeft);
void play(QPainter &painter, const QRectF &box, const QColor &color);
void pause(QPainter &painter, const QRectF &box, const QColor &color);
// A circular arrow with "10" inside: backwards or forwards.
void skip(QPainter &painter, const QRectF &box, const QColor &color, bool forward);
void volume(QPainter &painter, const QRectF &box, const QColor &color, bool up);
void settings(QPainter &painter, const QRectF &box, const QColor &color);
void refresh(QPainter &painter, const QRectF &box, const QColor &color);
// An indeterminate progress ring; `turn` in [0, 1) rotates it.
void progressRing(QPainter &painter, const QRectF &box, const QColor &color, double turn);

} // namespace vk::icons
