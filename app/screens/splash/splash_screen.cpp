/*
 * Paints the splash page: the backdrop, two drifting blurred lights screen-blended over it, a
 * light band sweeping across, and a spinner below the logo. Blurred shapes are drawn at a quarter
 * of the device resolution and fetched through a cache keyed by their size, scale and colour, so
 * most frames only scale ready pixmaps. The shared animation clock repaints the page on each tick.
 * lightsValue turns the time since construction into the cycle phase that places the lights, while
 * the spinner uses the raw elapsed time. layoutCanvas sizes the logo and sets the spinner
 * rectangle that paintCanvas draws into.
 */
#include "screens/splash/splash_screen.h"

#include "ui/animation_clock.h"
#include "ui/brand_logo.h"
#include "ui/kestrova_theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vk {

namespace {

constexpr double blobSigma = 34;
constexpr double bandSigma = 22;
constexpr double bandWidth = 200;
constexpr double gapBelowLogo = 34;
constexpr double spinnerSize = 18;
constexpr double spinnerStroke = 2.4;
// Blurred shapes are smooth: a quarter of the device resolution is plenty.
constexpr double softResolution = 0.25;

// A filled circle of `color` blurred by blobSigma, at `scale` pixels per unit.
QPixmap blurredDisc(double radius, const QColor &color, double scale)
{
    // Radius, scale and colour all enter the key, so a change in any of them gets its own cached
    // pixmap.
    const QString key = QStringLiteral("vk-splash-disc:%1:%2:%3").arg(radius).arg(scale).arg(color.rgba());
    // Three sigmas of margin hold the visible blur: radius 120 gives extent 222, a layer 444 units
    // square.
    const double extent = radius + 3 * blobSigma;
    return cachedBlurredLayer(key, QSizeF(2 * extent, 2 * extent), scale, blobSigma, [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(extent, extent), radius, radius);
    });
}

// The band (transparent, accent at 12 %, transparent) blurred by bandSigma,
// over a page of height `height`, with its blur margins.
QPixmap blurredBand(double height, double scale)
{
    const QString key = QStringLiteral("vk-splash-band:%1:%2").arg(height).arg(scale);
    // Here the margin is 66 units on every side of the 200-unit band.
    const double margin = 3 * bandSigma;
    return cachedBlurredLayer(key, QSizeF(bandWidth + 2 * margin, height + 2 * margin), scale, bandSigma,
                              [&](QPainter &p) {
                                  const QRectF rect(margin, margin, bandWidth, height);
                                  QLinearGradient gradient(rect.topLeft(), rect.topRight());
                                  gradient.setColorAt(0, Qt::transparent);
                                  gradient.setColorAt(0.5, kestrovaColor(KestrovaColors::accent, 0.12));
                                  gradient.setColorAt(1, Qt::transparent);
                                  p.fillRect(rect, gradient);
                              });
}

// An indeterminate spinner: an arc that grows and shrinks while it turns.
void paintSpinner(QPainter &painter, const QRectF &box, qint64 elapsedMs)
{
    constexpr double cycleMs = 1333.0;
    // The arc length cycles every 1333 ms and the whole arc turns once every 2222 ms. At 666.5 ms,
    // phase is 0.5, ease 1 and sweep 270 degrees, the widest.
    const double phase = std::fmod(double(elapsedMs), cycleMs) / cycleMs;
    const double turn = std::fmod(double(elapsedMs) / 2222.0, 1.0) * 360.0;
    const double ease = 0.5 - 0.5 * std::cos(phase * 2 * std::numbers::pi);
    const double sweep = 45 + 225 * ease;
    const double start = turn + phase * 270;
    QPen pen(Qt::white, spinnerStroke, Qt::SolidLine, Qt::SquareCap);
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double inset = spinnerStroke / 2;
    // QPainter takes angles in sixteenths of a degree, counter-clockwise, so negating them turns
    // the arc clockwise. The half-stroke inset keeps the pen inside the box.
    painter.drawArc(box.adjusted(inset, inset, -inset, -inset), int(-start * 16), int(-sweep * 16));
    painter.restore();
}

} // namespace

std::array<SplashLightsPainter::Blob, 2> SplashLightsPainter::blobs(QSizeF size) const
{
    // One full turn of the angle per cycle brings both lights back to their start at t = 1.
    const double a = 2 * std::numbers::pi * m_t;
    const double w = size.width();
    const double h = size.height();
    return {{
        {QPointF((0.18 + 0.10 * std::sin(a)) * w, (0.34 + 0.08 * std::cos(a)) * h), 120, KestrovaColors::glowBlue,
         0.16},
        {QPointF((0.78 + 0.08 * std::cos(a + 1)) * w, (0.66 + 0.10 * std::sin(a + 1)) * h), 145, KestrovaColors::accent,
         0.13},
    }};
}

std::pair<double, double> SplashLightsPainter::band(double width) const
{
    // The band crosses from off the left to off the right: on a 1000-wide page, t = 0 gives edges
    // -300..-100 and t = 1 gives 1100..1300.
    const double left = width * (1.4 * m_t - 0.2) - 100;
    return {left, left + bandWidth};
}

void SplashLightsPainter::paint(QPainter &painter, QSizeF size) const
{
    if (size.isEmpty())
        return;
    // The floor keeps a zero painter scale from asking for an empty layer.
    const double scale = std::max(0.01, paintScale(painter) * softResolution);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // Screen blending only brightens, so the lights lighten the backdrop and each other where they
    // overlap.
    painter.setCompositionMode(QPainter::CompositionMode_Screen);
    for (const auto &blob : blobs(size)) {
        const QPixmap disc = blurredDisc(blob.radius, kestrovaColor(blob.color, blob.opacity), scale);
        const double extent = blob.radius + 3 * blobSigma;
        painter.drawPixmap(QRectF(blob.centre.x() - extent, blob.centre.y() - extent, 2 * extent, 2 * extent), disc,
                           QRectF(disc.rect()));
    }

    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const auto [left, right] = band(size.width());
    // The band is drawn only while some of its blurred extent lies on the page. At t = 0 on a
    // 1000-wide page, -100 + 66 is still below 0, so it is skipped.
    if (right + 3 * bandSigma > 0 && left - 3 * bandSigma < size.width()) {
        const double margin = 3 * bandSigma;
        const QPixmap light = blurredBand(size.height(), scale);
        painter.drawPixmap(QRectF(left - margin, -margin, bandWidth + 2 * margin, size.height() + 2 * margin), light,
                           QRectF(light.rect()));
    }
    painter.restore();
}

SplashScreen::SplashScreen(QWidget *parent) : KestrovaCanvasWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_logo = new BrandLogo(logoSizeFor(KestrovaViewport::designWidth), true, this);
    // The lights run with reduce motion on as well; the shared clock ticks
    // only while some page, like this one, is subscribed.
    m_start = AnimationClock::instance().now();
    // Each tick only schedules a repaint. The painting reads the clock itself.
    AnimationClock::instance().subscribe(this, [this](qint64) { update(); });
}

SplashScreen::~SplashScreen() = default;

double SplashScreen::logoSizeFor(double pageWidth)
{
    // A 1000-wide page gives 65. A 400-wide page would give 26, raised to 42.
    return std::clamp(0.065 * pageWidth, 42.0, 82.0);
}

double SplashScreen::lightsValue() const
{
    const qint64 elapsed = AnimationClock::instance().now() - m_start;
    // Adding the cycle before the second modulo keeps t in [0, 1) even for a negative elapsed
    // time. For example, 10500 ms gives 3500 / 7000 = 0.5.
    return double(((elapsed % lightsCycleMs) + lightsCycleMs) % lightsCycleMs) / lightsCycleMs;
}

void SplashScreen::layoutCanvas(QSizeF size)
{
    m_logo->setSize(logoSizeFor(size.width()));
    const QSizeF natural = m_logo->naturalSize();
    // A logo wider than the page is boxed to the page width.
    const QSizeF logoBox(std::min(natural.width(), size.width()), natural.height());
    const double columnHeight = logoBox.height() + gapBelowLogo + spinnerSize;
    // The column of logo, gap and spinner is centred vertically.
    const double top = (size.height() - columnHeight) / 2;
    placeChild(m_logo,
               m_logo->frameFor(QRectF((size.width() - logoBox.width()) / 2, top, logoBox.width(), logoBox.height())));
    m_spinnerRect =
        QRectF((size.width() - spinnerSize) / 2, top + logoBox.height() + gapBelowLogo, spinnerSize, spinnerSize);
}

void SplashScreen::paintCanvas(QPainter &painter, QSizeF size)
{
    const QRectF page(QPointF(0, 0), size);
    KestrovaBackdropDecoration().paint(painter, page);
    SplashLightsPainter(lightsValue()).paint(painter, size);
    paintSpinner(painter, m_spinnerRect, AnimationClock::instance().now() - m_start);
}

} // namespace vk
