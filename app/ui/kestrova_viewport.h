#pragma once

#include <QSizeF>
#include <QWidget>

class QPainter;

namespace vk {

// The fixed virtual canvas: every screen lays out on a canvas of the window's
// size divided by s = min(width / 1000, height / 560), so at least 1000 x 560
// and never letter-boxed, and is drawn scaled by s. The child fills the
// viewport; widgets inside paint and place their children in canvas units
// (KestrovaCanvasWidget does the arithmetic).
class KestrovaViewport : public QWidget {
    Q_OBJECT
public:
    static constexpr double designWidth = 1000;
    static constexpr double designHeight = 560;

    struct Metrics {
        bool empty = true; // no space: the child is not shown
        double scale = 1;  // window pixels per canvas unit
        QSizeF canvas;     // the size everything inside lays out in
        bool operator==(const Metrics &) const = default;
    };
    static Metrics metricsFor(QSizeF available);

    explicit KestrovaViewport(QWidget *child = nullptr, QWidget *parent = nullptr);

    // Takes ownership; a previous child is deleted.
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }
    const Metrics &metrics() const { return m_metrics; }

    // The viewport a widget lies in, or null.
    static const KestrovaViewport *of(const QWidget *widget);
    // Window pixels per canvas unit for a widget (1 outside any viewport).
    static double scaleOf(const QWidget *widget);

Q_SIGNALS:
    void metricsChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    QWidget *m_child = nullptr;
    Metrics m_metrics;
};

// A widget that works in canvas units: its canvas size is its pixel size
// divided by the viewport's scale, it paints through a painter already scaled
// to canvas units, and it places its children by canvas rectangles.
class KestrovaCanvasWidget : public QWidget {
    Q_OBJECT
public:
    explicit KestrovaCanvasWidget(QWidget *parent = nullptr);

    double canvasScale() const { return KestrovaViewport::scaleOf(this); }
    QSizeF canvasSize() const;
    // Puts a child at a rectangle given in this widget's canvas units.
    void placeChild(QWidget *child, const QRectF &canvasRect) const;

Q_SIGNALS:
    // A paint has finished (start-up tracing waits for a page's first one).
    void painted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Paints with `painter` in canvas units over (0, 0, size).
    virtual void paintCanvas(QPainter &painter, QSizeF size);
    // Places the children after a size or scale change.
    virtual void layoutCanvas(QSizeF size);
};

} // namespace vk
