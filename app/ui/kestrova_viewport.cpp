/*
 * Works out how the fixed 1000 x 560 design canvas scales into a window, and keeps one child
 * widget filling that window. The viewport recomputes its metrics on every resize, hides the child
 * when there is no space, and signals only when the metrics really change. Canvas widgets find
 * their scale by walking up their parents to the nearest viewport. They then paint through a
 * painter scaled by it and place children by canvas rectangles, which are multiplied back into
 * pixels.
 */
#include "ui/kestrova_viewport.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace vk {

KestrovaViewport::Metrics KestrovaViewport::metricsFor(QSizeF available)
{
    Metrics metrics;
    // The negated tests also reject NaN sizes; the default Metrics (empty, scale 1, no canvas) is
    // returned.
    if (!(available.width() > 0) || !(available.height() > 0))
        return metrics;
    metrics.empty = false;
    // The smaller ratio wins, so the canvas only ever grows along one axis: for 2000 x 1000, scale
    // = min(2, 1.786) = 1.786 and the canvas is 1120 x 560.
    metrics.scale = std::min(available.width() / designWidth, available.height() / designHeight);
    metrics.canvas = QSizeF(available.width() / metrics.scale, available.height() / metrics.scale);
    return metrics;
}

KestrovaViewport::KestrovaViewport(QWidget *child, QWidget *parent) : QWidget(parent)
{
    if (child)
        setChild(child);
}

void KestrovaViewport::setChild(QWidget *child)
{
    if (child == m_child)
        return;
    // The old child goes before the new one is adopted; focus given to the viewport is then handed
    // to the new child.
    delete m_child;
    m_child = child;
    if (m_child) {
        m_child->setParent(this);
        setFocusProxy(m_child);
    }
    relayout();
}

const KestrovaViewport *KestrovaViewport::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *viewport = qobject_cast<const KestrovaViewport *>(w))
            return viewport;
    }
    return nullptr;
}

double KestrovaViewport::scaleOf(const QWidget *widget)
{
    const auto *viewport = of(widget);
    // An empty viewport counts as no viewport, so callers never divide by a meaningless scale.
    return viewport && !viewport->m_metrics.empty ? viewport->m_metrics.scale : 1.0;
}

void KestrovaViewport::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void KestrovaViewport::relayout()
{
    const Metrics metrics = metricsFor(QSizeF(size()));
    // Compared before overwriting, so metricsChanged fires only when empty, scale or canvas
    // differ.
    const bool changed = !(metrics == m_metrics);
    m_metrics = metrics;
    if (m_child) {
        if (metrics.empty) {
            m_child->hide();
        } else {
            // canvas * scale is the whole viewport: the child fills it exactly.
            m_child->setGeometry(rect());
            m_child->show();
        }
    }
    if (changed)
        Q_EMIT metricsChanged();
}

KestrovaCanvasWidget::KestrovaCanvasWidget(QWidget *parent) : QWidget(parent) {}

QSizeF KestrovaCanvasWidget::canvasSize() const
{
    const double s = canvasScale();
    return QSizeF(width() / s, height() / s);
}

void KestrovaCanvasWidget::placeChild(QWidget *child, const QRectF &canvasRect) const
{
    const double s = canvasScale();
    const QRectF pixels(canvasRect.x() * s, canvasRect.y() * s, canvasRect.width() * s, canvasRect.height() * s);
    // Rounded outward to whole pixels, so a child may be up to a pixel larger than its canvas
    // rectangle.
    child->setGeometry(pixels.toAlignedRect());
}

void KestrovaCanvasWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = canvasScale();
    // From here paintCanvas draws in canvas units, over (0, 0, canvasSize()).
    painter.scale(s, s);
    paintCanvas(painter, canvasSize());
    painter.end();
    Q_EMIT painted();
}

void KestrovaCanvasWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The base resize runs first, so canvasSize() already reflects the new width and height.
    layoutCanvas(canvasSize());
}

void KestrovaCanvasWidget::paintCanvas(QPainter &, QSizeF) {}

void KestrovaCanvasWidget::layoutCanvas(QSizeF) {}

} // namespace vk
