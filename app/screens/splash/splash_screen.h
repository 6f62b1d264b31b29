#pragma once

#include "ui/kestrova_viewport.h"

#include <QImage>
#include <QPointF>

#include <array>
#include <utility>

namespace vk {

class BrandLogo;

// The light effects of the splash for one value t of its 7-second cycle:
// two drifting blurred lights (screen blending) and a sweeping light band.
class SplashLightsPainter {
public:
    explicit SplashLightsPainter(double t) : m_t(t) {}
    double t() const { return m_t; }

    struct Blob {
        QPointF centre;
        double radius;
        QRgb color;
        double opacity;
    };
    // The two lights on a page of `size`, in painting order.
    std::array<Blob, 2> blobs(QSizeF size) const;
    // Left and right edge of the band before its blur.
    std::pair<double, double> band(double width) const;

    void paint(QPainter &painter, QSizeF size) const;
    bool shouldRepaint(const SplashLightsPainter &old) const { return old.m_t != m_t; }

private:
    double m_t;
};

// The first screen: the word mark with a spinner over the backdrop, with the
// lights animating on a repeating 7-second cycle. It takes no input.
class SplashScreen : public KestrovaCanvasWidget {
    Q_OBJECT
public:
    static constexpr int lightsCycleMs = 7000;

    explicit SplashScreen(QWidget *parent = nullptr);
    ~SplashScreen() override;

    // 6.5 % of the page width, kept within 42..82.
    static double logoSizeFor(double pageWidth);

    double lightsValue() const;
    const BrandLogo *logo() const { return m_logo; }

protected:
    void paintCanvas(QPainter &painter, QSizeF size) override;
    void layoutCanvas(QSizeF size) override;

private:
    BrandLogo *m_logo = nullptr;
    qint64 m_start = 0; // on the shared animation clock
    QRectF m_spinnerRect;
};

} // namespace vk
