/*
 * Draws each HomeIcon as stroked outlines on a 24-unit grid. The grid is mapped onto the target
 * rectangle by moving to its top-left corner and scaling each axis on its own, so a rectangle that
 * is not square stretches the shape. The painter's state is saved before drawing and restored
 * after it, so the caller's pen, brush and transform come back unchanged.
 */
#include "screens/home/home_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace vk {

void paintHomeIcon(QPainter &painter, HomeIcon icon, const QRectF &rect, const QColor &color)
{
    // Drawn on a 24 x 24 grid scaled to the rectangle.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / 24, rect.height() / 24);
    // The pen width is in grid units and scales with the rectangle. On a 48-wide rectangle the 1.8
    // stroke is 3.6 pixels wide, and round caps and joins soften the line ends.
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (icon) {
    case HomeIcon::liveTv:
        painter.drawRoundedRect(QRectF(2.5, 6.5, 19, 13), 2, 2);
        painter.drawLine(QPointF(8, 2.5), QPointF(12, 6.5));
        painter.drawLine(QPointF(16, 2.5), QPointF(12, 6.5));
        painter.drawPolygon(QPolygonF({QPointF(10, 10), QPointF(15, 13), QPointF(10, 16)}));
        break;
    case HomeIcon::movie:
        painter.drawRoundedRect(QRectF(3, 4, 18, 16), 1.5, 1.5);
        painter.drawLine(QPointF(7, 4), QPointF(7, 20));
        painter.drawLine(QPointF(17, 4), QPointF(17, 20));
        for (double y : {8.0, 12.0, 16.0}) {
            painter.drawLine(QPointF(3, y), QPointF(7, y));
            painter.drawLine(QPointF(17, y), QPointF(21, y));
        }
        break;
    case HomeIcon::videoLibrary:
        painter.drawRoundedRect(QRectF(7, 3, 14, 14), 1.5, 1.5);
        painter.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(3, 21), QPointF(17, 21)}));
        painter.drawPolygon(QPolygonF({QPointF(12, 7), QPointF(17, 10), QPointF(12, 13)}));
        break;
    case HomeIcon::dns:
        for (double y : {3.0, 13.0}) {
            painter.drawRoundedRect(QRectF(3, y, 18, 8), 1.5, 1.5);
            painter.drawEllipse(QPointF(7, y + 4), 1, 1);
        }
        break;
    case HomeIcon::settings: {
        const QPointF c(12, 12);
        for (int i = 0; i < 8; ++i) {
            // Eight spokes at 45° steps, each running from the rim at radius 7 out to radius 9.5.
            const double a = i * std::numbers::pi / 4;
            const QPointF dir(std::cos(a), std::sin(a));
            painter.drawLine(c + dir * 7, c + dir * 9.5);
        }
        painter.drawEllipse(c, 7, 7);
        painter.drawEllipse(c, 3, 3);
        break;
    }
    case HomeIcon::refresh: {
        const QRectF box(4, 4, 16, 16);
        // Qt arc angles are given in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arc starts at 60° and sweeps 300°, which leaves a 60° gap at the upper right.
        painter.drawArc(box, 60 * 16, 300 * 16);
        // The arc's start point at 60° on the radius-8 circle. The sine is subtracted because
        // screen y grows downward, and the arrow head is drawn from this point.
        const QPointF tip(12 + 8 * std::cos(std::numbers::pi / 3), 12 - 8 * std::sin(std::numbers::pi / 3));
        painter.drawPolyline(QPolygonF({tip + QPointF(-4.5, -1), tip, tip + QPointF(0.5, 4.5)}));
        break;
    }
    case HomeIcon::exit:
        painter.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(5, 4), QPointF(5, 20), QPointF(14, 20)}));
        painter.drawLine(QPointF(10, 12), QPointF(21, 12));
        painter.drawPolyline(QPolygonF({QPointF(17, 8), QPointF(21, 12), QPointF(17, 16)}));
        break;
    case HomeIcon::pin: {
        QPainterPath path;
        path.moveTo(12, 22);
        path.cubicTo(6, 15, 5, 12, 5, 9);
        // The arc runs from 180° with a −180° sweep over the top of the circle centred at (12, 9),
        // from (5, 9) to (19, 9). This forms the pin's round head between the two curves down to
        // the tip.
        path.arcTo(QRectF(5, 2, 14, 14), 180, -180);
        path.cubicTo(19, 12, 18, 15, 12, 22);
        painter.drawPath(path);
        painter.drawEllipse(QPointF(12, 9), 2.5, 2.5);
        break;
    }
    case HomeIcon::add:
        // Only the add sign uses a heavier stroke. The changed pen is undone by the
        // painter.restore() after the switch.
        pen.setWidthF(2.6);
        painter.setPen(pen);
        painter.drawLine(QPointF(12, 4), QPointF(12, 20));
        painter.drawLine(QPointF(4, 12), QPointF(20, 12));
        break;
    }
    painter.restore();
}

} // namespace vk
