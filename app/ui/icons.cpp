/*
 * Draws each icon as a small figure scaled to a box, with every point given as a fraction of the
 * box through at(), so the icon grows with it. Line icons share a round-capped pen whose width
 * follows the box; solid ones are filled paths. Functions that set a pen, brush, font or hint save
 * the painter first and restore it at the end, so the caller's state comes back unchanged.
 */
#include "ui/icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace vk::icons {

namespace {

// The line is 9% of the box's width, at least 1.5: a 24-unit box gives 2.16, and a 10-unit box
// gets the floor of 1.5.
QPen linePen(const QColor &color, const QRectF &box)
{
    QPen pen(color, std::max(1.5, box.width() * 0.09));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A point of `box` given in fractions of its size.
QPointF at(const QRectF &box, double fx, double fy)
{
    return QPointF(box.left() + fx * box.width(), box.top() + fy * box.height());
}

} // namespace

void back(QPainter &painter, const QRectF &box, const QColor &color, bool rightToLeft, const ArrowLook &look)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (look.penWidth > 0)
        painter.setPen(QPen(color, look.penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    else
        painter.setPen(linePen(color, box));
    painter.setBrush(Qt::NoBrush);
    // These are positions across the box's width. With the defaults (shaft 0.6, head 0.25), the
    // shaft runs from 0.2 to 0.8 and the arms leave it at 0.45.
    const double start = 0.5 - look.shaft / 2, end = 0.5 + look.shaft / 2, arm = start + look.head;
    // For right to left, every position is mirrored about the middle: the tip moves from 0.2 to
    // 0.8 and the arms open the other way.
    const double tip = rightToLeft ? 1 - start : start, tail = rightToLeft ? 1 - end : end,
                 wing = rightToLeft ? 1 - arm : arm;
    QPainterPath head;
    // Drawn as one path, the shaft and head form a single outline, so a translucent colour is not
    // laid down twice where they join. Otherwise the shaft is a separate line.
    if (look.oneOutline) {
        head.moveTo(at(box, tail, 0.5));
        head.lineTo(at(box, tip, 0.5));
    } else {
        painter.drawLine(at(box, tip, 0.5), at(box, tail, 0.5));
    }
    // The arms reach `look.head` of the height above and below the centre line, as well as back
    // along the shaft.
    head.moveTo(at(box, wing, 0.5 - look.head));
    head.lineTo(at(box, tip, 0.5));
    head.lineTo(at(box, wing, 0.5 + look.head));
    painter.drawPath(head);
    painter.restore();
}

void play(QPainter &painter, const QRectF &box, const QColor &color)
{
    QPainterPath triangle;
    triangle.moveTo(at(box, 0.3, 0.2));
    triangle.lineTo(at(box, 0.82, 0.5));
    triangle.lineTo(at(box, 0.3, 0.8));
    triangle.closeSubpath();
    painter.fillPath(triangle, color);
}

void pause(QPainter &painter, const QRectF &box, const QColor &color)
{
    // Each bar is 16% of the width and 60% of the height. The gap between them is 0.56 - 0.28 -
    // 0.16 = 12% of the width.
    const double w = box.width() * 0.16;
    painter.fillRect(QRectF(at(box, 0.28, 0.2), QSizeF(w, box.height() * 0.6)), color);
    painter.fillRect(QRectF(at(box, 0.56, 0.2), QSizeF(w, box.height() * 0.6)), color);
}

void skip(QPainter &painter, const QRectF &box, const QColor &color, bool forward)
{
    painter.save();
    painter.setPen(linePen(color, box));
    painter.setBrush(Qt::NoBrush);
    const QRectF circle =
        box.adjusted(box.width() * 0.14, box.height() * 0.14, -box.width() * 0.14, -box.height() * 0.14);
    // An open circle with an arrow head at the top, turning the way it skips.
    const int start = forward ? 60 * 16 : 120 * 16;
    const int span = forward ? 300 * 16 : -300 * 16;
    painter.drawArc(circle, start + (forward ? 30 * 16 : -30 * 16), span);
    const QPointF top(circle.center().x(), circle.top());
    const double d = box.width() * 0.12;
    // With -1 the arms trail to the left of the top point, so the head points right, into the
    // forward arc's gap.
    const double side = forward ? -1 : 1;
    painter.drawLine(top, top + QPointF(side * d, -d));
    painter.drawLine(top, top + QPointF(side * d, d));
    QFont font = painter.font();
    // The label is 30% of the box's height, at least 1 pixel, so that a tiny box still gets a
    // valid font size.
    font.setPixelSize(std::max(1, int(box.height() * 0.3)));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(circle, Qt::AlignCenter, QStringLiteral("10"));
    painter.restore();
}

void volume(QPainter &painter, const QRectF &box, const QColor &color, bool up)
{
    painter.save();
    QPainterPath speaker;
    speaker.moveTo(at(box, 0.12, 0.38));
    speaker.lineTo(at(box, 0.28, 0.38));
    speaker.lineTo(at(box, 0.48, 0.2));
    speaker.lineTo(at(box, 0.48, 0.8));
    speaker.lineTo(at(box, 0.28, 0.62));
    speaker.lineTo(at(box, 0.12, 0.62));
    speaker.closeSubpath();
    painter.fillPath(speaker, color);
    painter.setPen(linePen(color, box));
    // The horizontal bar alone is a minus; with `up`, a vertical bar through its middle (x 0.74)
    // makes it a plus.
    painter.drawLine(at(box, 0.6, 0.5), at(box, 0.88, 0.5));
    if (up)
        painter.drawLine(at(box, 0.74, 0.36), at(box, 0.74, 0.64));
    painter.restore();
}

void settings(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    const QPointF centre = box.center();
    // The teeth reach out to 42% of the width and the notches come in to 30%; the hole below has a
    // radius of 13%.
    const double outer = box.width() * 0.42, inner = box.width() * 0.3;
    QPainterPath gear;
    constexpr int teeth = 8;
    // Sixteen corners alternate between the outer and inner radius every π/8 (22.5°), which gives
    // eight teeth.
    for (int i = 0; i < teeth * 2; ++i) {
        const double angle = i * std::numbers::pi / teeth;
        const double r = i % 2 == 0 ? outer : inner;
        const QPointF p = centre + QPointF(std::cos(angle) * r, std::sin(angle) * r);
        if (i == 0)
            gear.moveTo(p);
        else
            gear.lineTo(p);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(centre, box.width() * 0.13, box.width() * 0.13);
    painter.fillPath(gear.subtracted(hole), color);
    painter.restore();
}

void refresh(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setPen(linePen(color, box));
    painter.setBrush(Qt::NoBrush);
    const QRectF circle = box.adjusted(box.width() * 0.2, box.height() * 0.2, -box.width() * 0.2, -box.height() * 0.2);
    // The arc sweeps 290° counterclockwise from the top and ends at 20°, leaving a 70° gap at the
    // upper right. The head drawn at the top opens toward that gap.
    painter.drawArc(circle, 90 * 16, 290 * 16);
    const QPointF end(circle.center().x(), circle.top());
    const double d = box.width() * 0.13;
    painter.drawLine(end, end + QPointF(d, -d));
    painter.drawLine(end, end + QPointF(d, d));
    painter.restore();
}

void loadingRing(QPainter &painter, const QRectF &box, const QColor &color, double degrees, double penWidth)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool own = penWidth <= 0;
    QPen pen(color, own ? std::max(2.0, box.width() * 0.08) : penWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // With its own width, the box is inset by half the pen so the stroke stays inside it: a
    // 100-unit box gets an 8-unit pen and an inset of 4.
    const double inset = own ? pen.widthF() / 2 : 0;
    // Qt turns positive angles counterclockwise, so negating `degrees` turns the arc clockwise.
    // The start is truncated to whole sixteenths of a degree.
    painter.drawArc(box.adjusted(inset, inset, -inset, -inset), int(-degrees * 16), 270 * 16);
    painter.restore();
}

int loadingRingDegrees(qint64 nowMs)
{
    // Takes the milliseconds into the current 1.2 s turn and scales them to 360 with integer
    // division: at 1300 ms, 100 * 360 / 1200 = 30 degrees.
    return int((nowMs % 1200) * 360 / 1200);
}

void star(QPainter &painter, const QRectF &box, const QColor &color, const StarLook &look)
{
    const QPointF centre = box.center();
    const double outer = std::min(box.width(), box.height()) / 2, inner = outer * look.inner;
    QPainterPath path;
    // Ten corners alternate between the outer and inner radius every 36°. They start at -90°,
    // which points straight up because y grows downward.
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? inner : outer;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (look.filled) {
        painter.fillPath(path, color);
    } else {
        painter.setPen(look.roundCorners ? QPen(color, look.outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
                                         : QPen(color, look.outlineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.restore();
}

} // namespace vk::icons
