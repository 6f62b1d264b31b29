#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace vk::icons {

// The app's line icons, drawn into a box in the painter's units.
// Direction-dependent ones point the other way for right to left.

// How a back arrow is drawn in its box: the shaft across `shaft` of the box's
// width, the head's arms reaching `head` of it back and to each side.
struct ArrowLook {
    double shaft = 0.6;
    double head = 0.25;
    // 0: the line icons' own width, growing with the box.
    double penWidth = 0;
    // Shaft and head as one outline, so they are not blended twice where they meet.
    bool oneOutline = false;
};

void back(QPainter &painter, const QRectF &box, const QColor &color, bool rightToLeft, const ArrowLook &look = {});
void play(QPainter &painter, const QRectF &box, const QColor &color);
void pause(QPainter &painter, const QRectF &box, const QColor &color);
// A circular arrow with "10" inside: backwards or forwards.
void skip(QPainter &painter, const QRectF &box, const QColor &color, bool forward);
void volume(QPainter &painter, const QRectF &box, const QColor &color, bool up);
void settings(QPainter &painter, const QRectF &box, const QColor &color);
void refresh(QPainter &painter, const QRectF &box, const QColor &color);

// The indeterminate loading ring: an arc of 270° with round ends, turned
// `degrees` clockwise. With `penWidth` 0 its line is the ring's own (8% of
// the box, at least 2) and kept inside the box; otherwise the line is centred
// on the box's edge.
void loadingRing(QPainter &painter, const QRectF &box, const QColor &color, double degrees, double penWidth = 0);
// How far a loading ring going round once every 1.2 s has turned at `nowMs`,
// a whole degree at a time.
int loadingRingDegrees(qint64 nowMs);

// How a star is drawn: filled, or else outlined with a line `outlineWidth`
// wide (with round corners if `roundCorners`); its inner corners `inner` of
// the way out from the centre.
struct StarLook {
    bool filled = false;
    double outlineWidth = 1;
    bool roundCorners = false;
    double inner = 0.45;
};

// A five-pointed star, a point up, in the square of the box's shorter side.
void star(QPainter &painter, const QRectF &box, const QColor &color, const StarLook &look);

} // namespace vk::icons
