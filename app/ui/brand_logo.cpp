/*
 * Draws the product word mark as a widget: white glyphs with three stacked shadows, the whole
 * recoloured by a vertical gradient, faded in once on first show. render builds the picture at
 * device resolution with a margin for the shadows' spread, and stamps it with the theme's text
 * scale. paintCanvas shrinks the logo to fit the frame less that margin, centres it, and redraws
 * the cached picture only when the pixel scale or the text scale has changed. naturalSize,
 * fitFactor and overflowMargin are shared by layout and painting, so both agree on the box.
 */
#include "ui/brand_logo.h"

#include "prefs/app_accessibility_settings.h"
#include "ui/kestrova_theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>

namespace vk {

namespace {

// The line box is 1.1 times the pixel size; letter spacing is absolute, so at 40 px each letter
// gets 2.8 px more.
constexpr double lineHeight = 1.1;
constexpr double letterSpacing = 0.07;

// The text size a picture of the word mark was made at (its font follows it).
const QString kTextScaleKey = QStringLiteral("vk-text-scale");

QFont wordMarkFont(double pixelSize)
{
    QFont font = KestrovaTheme::current().font(pixelSize, QFont::Black, true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing * pixelSize);
    return font;
}

struct TextShadow {
    QColor color;
    QPointF offset;
    double blur;
};

// Painted in this order: a dark drop 5 px down, a sharp raised-fill edge 2 px down, then an accent
// halo around the text. Glow raises the halo's opacity and its blur, at size 100 from 40 to 80.
std::array<TextShadow, 3> shadowsFor(double size, bool glow)
{
    return {{
        {kestrovaColor(0xCC000000), QPointF(0, 5), 2},
        {kestrovaColor(KestrovaColors::raisedFill), QPointF(0, 2), 0},
        {kestrovaColor(KestrovaColors::accent, glow ? 0.65 : 0.30), QPointF(0, 0), (glow ? 0.8 : 0.4) * size},
    }};
}

// Zero or less means no blur; otherwise 80 gives 80 × 0.57735 + 0.5 ≈ 46.69.
double blurSigma(double blur)
{
    return blur > 0 ? blur * 0.57735 + 0.5 : 0;
}

} // namespace

// Clicks pass through to what lies below. The fade runs m_opacity linearly from 0 to 1 and
// repaints on every step.
BrandLogo::BrandLogo(double size, bool glow, QWidget *parent) : KestrovaCanvasWidget(parent), m_size(size), m_glow(glow)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fade = new QVariantAnimation(this);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(fadeInMs);
    m_fade->setEasingCurve(QEasingCurve::Linear);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        update();
    });
}

// A null picture, or one made at another text scale, is stale, so a change of text size forces a
// redraw.
bool BrandLogo::isCurrent(const QImage &picture)
{
    return !picture.isNull() && picture.text(kTextScaleKey) == QString::number(KestrovaTheme::current().textScale);
}

void BrandLogo::setSize(double size)
{
    if (size == m_size)
        return;
    m_size = size;
    m_cache = {};
    updateGeometry();
    update();
}

QSizeF BrandLogo::naturalSize() const
{
    return naturalSize(m_size);
}

// At size 50 the width is a quarter of the advance measured at 200, and the height is 55.
QSizeF BrandLogo::naturalSize(double size)
{
    if (size <= 0)
        return {};
    // Measured large and scaled back, so small sizes keep their proportions.
    constexpr double reference = 200;
    const QFontMetricsF metrics(wordMarkFont(reference));
    const double width = metrics.horizontalAdvance(text) * size / reference;
    return QSizeF(width, lineHeight * size);
}

// Capped at 1, so the logo shrinks but never grows. A natural 400×55 in a 200×100 space gives 0.5;
// an empty box gives 0, which paintCanvas treats as nothing to draw.
double BrandLogo::fitFactor(QSizeF natural, QSizeF space)
{
    if (natural.isEmpty() || space.isEmpty())
        return 0;
    return std::min({1.0, space.width() / natural.width(), space.height() / natural.height()});
}

// Three blur sigmas plus the vertical offset, taken over all shadows and rounded up. At size 100
// without glow the halo gives 3 × 23.59 ≈ 70.8, the drop about 9.97, so the margin is 71.
double BrandLogo::overflowMargin(double size, bool glow)
{
    double margin = 0;
    for (const auto &shadow : shadowsFor(size, glow))
        margin = std::max(margin, 3 * blurSigma(shadow.blur) + std::abs(shadow.offset.y()));
    return std::ceil(margin);
}

QRectF BrandLogo::frameFor(const QRectF &space) const
{
    const double margin = overflowMargin(m_size, m_glow);
    return space.adjusted(-margin, -margin, margin, margin);
}

// Returns a null image for an empty box or a pixel scale of zero or less. textOrigin receives the
// margin in logical units, where the text box starts.
QImage BrandLogo::render(double size, bool glow, double pixelScale, QPointF *textOrigin)
{
    const QSizeF box = naturalSize(size);
    if (box.isEmpty() || pixelScale <= 0)
        return {};
    const auto shadows = shadowsFor(size, glow);
    const double margin = overflowMargin(size, glow);
    const QSizeF logical(box.width() + 2 * margin, box.height() + 2 * margin);
    const QSize pixels(int(std::ceil(logical.width() * pixelScale)), int(std::ceil(logical.height() * pixelScale)));

    // Text laid out at device resolution: the line's extra height is shared
    // by ascent and descent in proportion.
    const double pixelSize = size * pixelScale;
    const QFont font = wordMarkFont(pixelSize);
    const QFontMetricsF metrics(font);
    const double lineBox = lineHeight * pixelSize;
    // With ascent 80, descent 20 and a 110 px line box, the baseline falls at 88.
    const double baseline = metrics.ascent() * lineBox / (metrics.ascent() + metrics.descent());
    const QPointF origin(margin * pixelScale, margin * pixelScale + baseline);

    QPainterPath glyphs;
    glyphs.addText(origin, font, text);

    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    // Each shadow is drawn on its own layer, offset in device pixels and blurred, before being
    // laid down in order.
    for (const auto &shadow : shadows) {
        QImage part(pixels, QImage::Format_ARGB32_Premultiplied);
        part.fill(Qt::transparent);
        {
            QPainter s(&part);
            s.setRenderHint(QPainter::Antialiasing);
            s.translate(shadow.offset * pixelScale);
            s.fillPath(glyphs, shadow.color);
        }
        blurImage(part, blurSigma(shadow.blur) * pixelScale);
        p.drawImage(0, 0, part);
    }
    p.fillPath(glyphs, Qt::white);

    // The whole layer takes the gradient's colour (laid over the text box and
    // continued beyond it); opacity stays as drawn.
    const QRectF textBox(margin * pixelScale, margin * pixelScale, box.width() * pixelScale, box.height() * pixelScale);
    QLinearGradient gradient(textBox.topLeft(), textBox.bottomLeft());
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(0.32, kestrovaColor(0xFFC9EEFF));
    gradient.setColorAt(0.49, kestrovaColor(0xFF6F9FB9));
    gradient.setColorAt(0.63, kestrovaColor(0xFFF2FBFF));
    gradient.setColorAt(1, kestrovaColor(0xFF82DFF3));
    // SourceIn keeps each pixel's alpha but takes the gradient's colour, so the shadows are
    // recoloured along with the text.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(layer.rect(), gradient);
    p.end();

    if (textOrigin)
        *textOrigin = QPointF(margin, margin);
    layer.setText(kTextScaleKey, QString::number(KestrovaTheme::current().textScale));
    return layer;
}

// Only the first show starts the fade; with reduced motion the logo appears at full opacity at
// once.
void BrandLogo::showEvent(QShowEvent *event)
{
    KestrovaCanvasWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    if (AppAccessibilitySettings::reduceMotion.get()) {
        m_opacity = 1;
        return;
    }
    m_fade->start();
}

void BrandLogo::paintCanvas(QPainter &painter, QSizeF frame)
{
    if (m_opacity <= 0)
        return;
    const double margin = overflowMargin(m_size, m_glow);
    const QSizeF space(frame.width() - 2 * margin, frame.height() - 2 * margin);
    const QSizeF natural = naturalSize();
    const double factor = fitFactor(natural, space);
    if (factor <= 0)
        return;
    const double pixelScale = paintScale(painter) * factor;
    // A tolerance of 1e-6 keeps rounding noise in the scale from forcing a rerender.
    if (!isCurrent(m_cache) || std::abs(m_cacheScale - pixelScale) > 1e-6) {
        m_cache = render(m_size, m_glow, pixelScale, &m_cacheOrigin);
        m_cacheScale = pixelScale;
    }
    const QSizeF drawn = natural * factor;
    const QPointF topLeft(margin + (space.width() - drawn.width()) / 2, margin + (space.height() - drawn.height()) / 2);
    const QSizeF imageSize(m_cache.width() / pixelScale * factor, m_cache.height() / pixelScale * factor);
    painter.save();
    painter.setOpacity(m_opacity);
    // The cached picture includes its margin, so it is drawn up-left of the centred text box by
    // the scaled origin.
    painter.drawImage(QRectF(topLeft - m_cacheOrigin * factor, imageSize), m_cache);
    painter.restore();
}

} // namespace vk
