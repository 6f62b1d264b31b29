#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

class QLineEdit;

namespace vk {

// Maps a page's canvas to its widget's pixels: the viewport's scale, then an
// optional page transform (the home's 92 %), and back for the pointer. Right
// to left is a mirror of the rectangles (never of the painter, which would
// flip the glyphs): layout functions lay out for left to right and pass each
// rectangle through mirrored().
class CanvasMapper {
public:
    CanvasMapper(double scale, QSizeF canvas, Qt::LayoutDirection direction, QTransform pageTransform = {});

    double scale() const { return m_scale; }
    QSizeF canvas() const { return m_canvas; }
    bool rightToLeft() const { return m_direction == Qt::RightToLeft; }
    Qt::LayoutDirection direction() const { return m_direction; }
    const QTransform &pageTransform() const { return m_pageTransform; }

    // A rectangle laid out for left to right, flipped about the canvas's
    // vertical centre line when the direction is right to left.
    QRectF mirrored(const QRectF &logical) const;
    static QRectF mirrored(const QRectF &logical, double canvasWidth, Qt::LayoutDirection direction);

    // Canvas units (already mirrored) to widget pixels, and back.
    QPointF toPixels(QPointF canvasPoint) const;
    QRectF toPixels(const QRectF &canvasRect) const;
    QPointF toCanvas(QPointF pixel) const;

    // Places a real text field over a canvas rectangle: geometry, the theme's
    // font at `fontSize` canvas units (times the scale, the page transform
    // and the text scale), the theme's style sheet and the direction.
    void place(QLineEdit *edit, const QRectF &canvasRect, double fontSize) const;

private:
    double m_scale;
    QSizeF m_canvas;
    Qt::LayoutDirection m_direction;
    QTransform m_pageTransform;
};

} // namespace vk
