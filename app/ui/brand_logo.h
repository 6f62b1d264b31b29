#pragma once

#include "ui/kestrova_viewport.h"

#include <QImage>

class QVariantAnimation;

namespace vk {

// The word mark "VELMORA KESTROVA": one italic line in a vertical colour
// gradient with its shadows, scaled down (never up) to fit its box, centred.
// It fades in over 550 ms when first shown, at once with reduce motion on.
class BrandLogo : public KestrovaCanvasWidget {
    Q_OBJECT
public:
    static inline const QString text = QStringLiteral("VELMORA KESTROVA");
    static constexpr int fadeInMs = 550;

    explicit BrandLogo(double size, bool glow, QWidget *parent = nullptr);

    double size() const { return m_size; }
    bool glow() const { return m_glow; }
    void setSize(double size);

    // The word mark's own box in canvas units (one line, line height 1.1).
    QSizeF naturalSize() const;
    static QSizeF naturalSize(double size);
    // The factor the word mark is drawn at inside `space`: at most 1.
    static double fitFactor(QSizeF natural, QSizeF space);

    // The shadows reach beyond the space the word mark fits in; a widget
    // cannot paint outside itself, so it is placed at the space grown by this.
    static double overflowMargin(double size, bool glow);
    QRectF frameFor(const QRectF &space) const;

    double opacity() const { return m_opacity; }

    // The word mark with its shadows at `pixelScale` device pixels per unit;
    // the text box starts at `textOrigin` inside the returned image.
    static QImage render(double size, bool glow, double pixelScale, QPointF *textOrigin = nullptr);
    // False for a picture made at another text size than the theme's now, so
    // a kept word mark follows a change of the text size back and forth.
    static bool isCurrent(const QImage &picture);

protected:
    void showEvent(QShowEvent *event) override;
    void paintCanvas(QPainter &painter, QSizeF size) override;

private:
    double m_size;
    bool m_glow;
    double m_opacity = 0;
    bool m_started = false;
    QVariantAnimation *m_fade = nullptr;
    QImage m_cache;
    QPointF m_cacheOrigin;
    double m_cacheScale = 0;
};

} // namespace vk
