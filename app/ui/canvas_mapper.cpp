/*
 * Converts between a page's canvas units and its widget's pixels: a point goes through the page
 * transform, then the viewport scale, and back by dividing and then inverting. Right to left flips
 * rectangles about the canvas width. place() lays a text field over a canvas rectangle, with font
 * and style scaled by the same factors.
 */
#include "ui/canvas_mapper.h"

#include "ui/kestrova_theme.h"

#include <QLineEdit>

#include <cmath>

namespace vk {

CanvasMapper::CanvasMapper(double scale, QSizeF canvas, Qt::LayoutDirection direction, QTransform pageTransform)
    : m_scale(scale), m_canvas(canvas), m_direction(direction), m_pageTransform(pageTransform)
{
}

QRectF CanvasMapper::mirrored(const QRectF &logical) const
{
    return mirrored(logical, m_canvas.width(), m_direction);
}

QRectF CanvasMapper::mirrored(const QRectF &logical, double canvasWidth, Qt::LayoutDirection direction)
{
    if (direction != Qt::RightToLeft)
        return logical;
    // E.g. canvas width 400, x 10, width 50: right is 60, so the mirrored x is 340.
    return QRectF(canvasWidth - logical.right(), logical.y(), logical.width(), logical.height());
}

QPointF CanvasMapper::toPixels(QPointF canvasPoint) const
{
    return m_pageTransform.map(canvasPoint) * m_scale;
}

QRectF CanvasMapper::toPixels(const QRectF &canvasRect) const
{
    const QRectF transformed = m_pageTransform.mapRect(canvasRect);
    return QRectF(transformed.topLeft() * m_scale, transformed.size() * m_scale);
}

QPointF CanvasMapper::toCanvas(QPointF pixel) const
{
    // Undoes toPixels in reverse order: the scale first, then the inverted page transform.
    return m_pageTransform.inverted().map(pixel / m_scale);
}

void CanvasMapper::place(QLineEdit *edit, const QRectF &canvasRect, double fontSize) const
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    // The transform's own scale: a uniform zoom about a point keeps m11 == m22.
    const double zoom = std::hypot(m_pageTransform.m11(), m_pageTransform.m12());
    // toAlignedRect rounds outward, so the field covers the whole rectangle.
    edit->setGeometry(toPixels(canvasRect).toAlignedRect());
    edit->setFont(theme.font(fontSize * m_scale * zoom));
    edit->setStyleSheet(theme.styleSheet(m_scale * zoom));
    edit->setLayoutDirection(m_direction);
}

} // namespace vk
