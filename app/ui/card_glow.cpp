#include "ui/card_glow.h"

#include "ui/animation_clock.h"
#include "ui/kestrova_theme.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace vk {

namespace {

// The glow's strongest pulse (0.75) in 256ths.
constexpr int kMaxPulseOpacity = 192;
// Room around a card's glow for the halo.
constexpr double kGlowMargin = 18;

// Draws (part of) a picture made at the painter's device scale with its top
// left corner on a device pixel: a translated copy blends several times
// faster than a scaled draw. Pictures of fixed places carry their fraction of
// a pixel inside, so they land where a scaled draw put them.
template <typename Picture>
void drawPictureOnPixels(QPainter &painter, QPoint pixel, const Picture &picture, const QRect &source)
{
    const QTransform device = painter.deviceTransform();
    // What lies below the world transform (the device ratio, a redirection).
    const QTransform below = painter.worldTransform().inverted() * device;
    painter.save();
    painter.setWorldTransform(QTransform::fromTranslate(pixel.x(), pixel.y()) * below.inverted());
    if constexpr (std::is_same_v<Picture, QImage>)
        painter.drawImage(QPointF(0, 0), picture, QRectF(source));
    else
        painter.drawPixmap(QPointF(0, 0), picture, QRectF(source));
    painter.restore();
}

} // namespace

CardGlow::CardGlow() : m_glowOrigin(AnimationClock::instance().now()) {}

CardGlow::~CardGlow()
{
    stop();
}

CardGlow::PixelSpot CardGlow::pixelSpot(const QTransform &toDevice, QPointF point)
{
    const QPointF device = toDevice.map(point);
    const QPointF whole(std::floor(device.x() + 1e-6), std::floor(device.y() + 1e-6));
    const QPointF fraction = device - whole;
    return {whole.toPoint(), QPointF(std::max(0.0, fraction.x()), std::max(0.0, fraction.y()))};
}

CardGlow::PixelSpot CardGlow::pixelSpot(const QPainter &painter, QPointF point)
{
    return pixelSpot(painter.deviceTransform(), point);
}

void CardGlow::drawOnPixels(QPainter &painter, QPoint pixel, const QImage &picture, const QRect &source)
{
    drawPictureOnPixels(painter, pixel, picture, source);
}

void CardGlow::drawOnPixels(QPainter &painter, QPoint pixel, const QPixmap &picture, const QRect &source)
{
    drawPictureOnPixels(painter, pixel, picture, source);
}

bool CardGlow::drawsOnPixels(const QPainter &painter)
{
    return painter.deviceTransform().type() <= QTransform::TxScale;
}

CardGlow::GlowRing &CardGlow::glowRing(const QString &card, const QRectF &rect, double r, bool selected,
                                       const QTransform &device)
{
    // Both thicknesses stay: moving the selection rebuilds nothing.
    GlowRing &glow = m_glowRings[card + (selected ? QStringLiteral("|selected") : QString())];
    buildGlowRing(glow, rect, r, selected, device);
    return glow;
}

void CardGlow::buildGlowRing(GlowRing &glow, const QRectF &rect, double r, bool selected, const QTransform &device)
{
    // Asked every frame: the same shape in the same place is known at once.
    if (!glow.key.isEmpty() && glow.shape == rect && glow.radius == r && glow.selected == selected &&
        glow.device == device)
        return;
    glow.shape = rect;
    glow.radius = r;
    glow.selected = selected;
    glow.device = device;
    // The glow: a sweep of colours about the card centre turning once per
    // period, pulsing; a blurred halo, then the ring. The ring's pixels, their
    // coverage and their angle are found once per card shape; a frame only
    // looks their colours up, which a gradient stroke per frame cannot match.
    const double scale = std::hypot(device.m11(), device.m12());
    constexpr double margin = kGlowMargin;
    const QRectF target = rect.adjusted(-margin, -margin, margin, margin);
    const PixelSpot spot = pixelSpot(device, target.topLeft());
    const QString key = QStringLiteral("%1x%2|%3|%4|%5|%6,%7|%8,%9")
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(scale)
                            .arg(r)
                            .arg(selected)
                            .arg(spot.fraction.x(), 0, 'f', 3)
                            .arg(spot.fraction.y(), 0, 'f', 3)
                            .arg(spot.pixel.x())
                            .arg(spot.pixel.y());
    if (glow.key == key)
        return;
    glow = GlowRing{};
    glow.key = key;
    glow.shape = rect;
    glow.radius = r;
    glow.selected = selected;
    glow.device = device;
    glow.origin = spot.pixel;
    const QSizeF units = rect.size() + QSizeF(2 * margin, 2 * margin);
    QImage mask((units * scale).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    const QRectF ring = QRectF(QPointF(margin, margin), rect.size()).adjusted(1.5, 1.5, -1.5, -1.5);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(spot.fraction);
        p.scale(scale, scale);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, selected ? 4 : 3));
        p.drawRoundedRect(ring, r, r);
    }
    blurImage(mask, 5 * scale);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(spot.fraction);
        p.scale(scale, scale);
        // The halo at half the ring's opacity, the ring over it.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(QRectF(-spot.fraction / scale, units + QSizeF(2, 2) / scale), QColor(255, 255, 255, 128));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, selected ? 2.2 : 1.6));
        p.drawRoundedRect(ring, r, r);
    }
    const QPointF centre = spot.fraction + QPointF(units.width() * scale / 2, units.height() * scale / 2);
    const int width = mask.width();
    for (int y = 0; y < mask.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            // A pixel the strongest pulse still leaves transparent is never written.
            const int alpha = qAlpha(row[x]);
            if ((alpha * kMaxPulseOpacity) >> 8 == 0)
                continue;
            double turn = std::atan2(y + 0.5 - centre.y(), x + 0.5 - centre.x()) / (2 * std::numbers::pi);
            if (turn < 0)
                turn += 1;
            glow.pixels.push_back(GlowRing::Pixel{
                quint32(y * width + x), quint16(int(turn * GlowRing::steps) % GlowRing::steps), quint8(alpha)});
        }
    }
    glow.picture = QImage(mask.size(), QImage::Format_ARGB32_Premultiplied);
    glow.picture.fill(Qt::transparent);

    // The region a frame repaints: the picture less the middle of the card
    // that no ring pixel reaches, a cross that keeps clear of the corners.
    const QRect bounds(QPoint(0, 0), mask.size());
    const QPoint mid(width / 2, mask.height() / 2);
    int left = -1;
    int right = width;
    int top = -1;
    int bottom = mask.height();
    for (const GlowRing::Pixel &pixel : glow.pixels) {
        const int x = int(pixel.index % quint32(width));
        const int y = int(pixel.index / quint32(width));
        if (y == mid.y()) {
            if (x < mid.x())
                left = std::max(left, x);
            else
                right = std::min(right, x);
        }
        if (x == mid.x()) {
            if (y < mid.y())
                top = std::max(top, y);
            else
                bottom = std::min(bottom, y);
        }
    }
    const QRect inner(QPoint(left + 1, top + 1), QPoint(right - 1, bottom - 1));
    QRegion hole;
    for (int corner = int(std::ceil(r * scale)) + 1; inner.isValid() && corner < inner.width() / 2; corner += 2) {
        const QRegion cross =
            QRegion(inner.adjusted(corner, 0, -corner, 0)).united(inner.adjusted(0, corner, 0, -corner));
        const bool clear = std::none_of(glow.pixels.begin(), glow.pixels.end(), [&](const GlowRing::Pixel &pixel) {
            return cross.contains(QPoint(int(pixel.index % quint32(width)), int(pixel.index / quint32(width))));
        });
        if (clear) {
            hole = cross;
            break;
        }
    }
    glow.region = QRegion(bounds).subtracted(hole).translated(glow.origin);
}

namespace {

constexpr int kSweepSteps = 1024;
// Halo pixels: their colour moves by about a level a frame, so a third of
// them at a time keep up.
constexpr int kFaintAlpha = 40;
constexpr int kFaintGroups = 3;

// The sweep's colours turned to a phase, and the pulse's opacity in 256ths.
struct Sweep {
    std::array<QRgb, kSweepSteps> turned;
    quint32 opacity;
};

Sweep sweepAt(double t)
{
    static const std::array<QRgb, kSweepSteps> palette = [] {
        QImage strip(kSweepSteps, 1, QImage::Format_ARGB32);
        QPainter p(&strip);
        QLinearGradient sweep(0, 0, kSweepSteps, 0);
        sweep.setColorAt(0, QColor(0xFF00BFFFu));
        sweep.setColorAt(0.35, QColor(0xFFFFD700u));
        sweep.setColorAt(0.7, QColor(0xFF00BFFFu));
        sweep.setColorAt(0.86, QColor(Qt::white));
        sweep.setColorAt(1, QColor(0xFF00BFFFu));
        p.fillRect(QRectF(0, 0, kSweepSteps, 1), sweep);
        p.end();
        std::array<QRgb, kSweepSteps> colours{};
        for (int i = 0; i < kSweepSteps; ++i)
            colours[size_t(i)] = strip.pixel(i, 0);
        return colours;
    }();
    Sweep sweep;
    const double pulse = 0.55 + 0.2 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * t));
    const int shift = int(t * kSweepSteps) % kSweepSteps;
    sweep.opacity = quint32(std::min(kMaxPulseOpacity, int(pulse * 256)));
    // Turned once per frame, not once per pixel.
    for (int i = 0; i < kSweepSteps; ++i)
        sweep.turned[size_t(i)] = palette[size_t((i - shift + kSweepSteps) % kSweepSteps)];
    return sweep;
}

// The opaque sweep colour times the coverage, two channels per multiply.
inline quint32 sweepColour(const Sweep &sweep, quint16 turn, quint8 alpha)
{
    const quint32 colour = sweep.turned[turn];
    const quint32 a = (quint32(alpha) * sweep.opacity) >> 8;
    quint32 redBlue = (colour & 0xff00ffu) * a;
    redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    quint32 alphaGreen = ((colour >> 8) & 0xff00ffu) * a;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return alphaGreen | redBlue;
}

// A premultiplied colour over an opaque one.
inline quint32 over(quint32 colour, quint32 below)
{
    const quint32 keep = 255 - (colour >> 24);
    quint32 redBlue = (below & 0xff00ffu) * keep;
    redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    quint32 green = ((below >> 8) & 0xff00ffu) * keep;
    green = (green + ((green >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return (colour + (green | redBlue)) | 0xff000000u;
}

} // namespace

void CardGlow::renderGlow(GlowRing &glow) const
{
    static_assert(GlowRing::steps == kSweepSteps);
    if (glow.pixels.empty() || glow.renderedAt == m_glowT)
        return;
    glow.renderedAt = m_glowT;
    const Sweep sweep = sweepAt(m_glowT);
    QRgb *out = reinterpret_cast<QRgb *>(glow.picture.bits());
    for (const GlowRing::Pixel &pixel : glow.pixels)
        out[pixel.index] = sweepColour(sweep, pixel.turn, pixel.alpha);
}

bool CardGlow::gatherGlowPixels(const std::vector<GlowRing *> &rings)
{
    const int stride = int(m_frame.bytesPerLine() / 4);
    QString key = QStringLiteral("%1x%2/%3").arg(m_frame.width()).arg(m_frame.height()).arg(stride);
    for (const GlowRing *ring : rings)
        key += QLatin1Char(';') + ring->key;
    if (key == m_framePixelsKey)
        return false;
    m_framePixelsKey = key;
    struct Part {
        quint32 index;
        quint32 ring;
        FramePixel pixel;
    };
    std::vector<Part> parts;
    const QRect bounds = m_frame.rect();
    for (size_t r = 0; r < rings.size(); ++r) {
        const GlowRing &ring = *rings[r];
        const quint32 width = quint32(ring.picture.width());
        for (const GlowRing::Pixel &pixel : ring.pixels) {
            const QPoint at = ring.origin + QPoint(int(pixel.index % width), int(pixel.index / width));
            if (!bounds.contains(at))
                continue;
            const auto index = quint32(at.y() * stride + at.x());
            parts.push_back({index, quint32(r), FramePixel{index, pixel.turn, pixel.alpha, 0}});
        }
    }
    std::sort(parts.begin(), parts.end(),
              [](const Part &a, const Part &b) { return a.index != b.index ? a.index < b.index : a.ring < b.ring; });
    m_strongPixels.clear();
    for (auto &group : m_faintPixels)
        group.clear();
    m_sharedPixels.clear();
    m_sharedParts.clear();
    for (size_t i = 0; i < parts.size();) {
        size_t end = i + 1;
        while (end < parts.size() && parts[end].index == parts[i].index)
            ++end;
        if (end == i + 1) {
            // Faint thirds by rows: a frame touches a third of their memory.
            const FramePixel &pixel = parts[i].pixel;
            if (pixel.alpha > kFaintAlpha)
                m_strongPixels.push_back(pixel);
            else
                m_faintPixels[(pixel.index / quint32(stride)) % kFaintGroups].push_back(pixel);
        } else {
            m_sharedPixels.push_back({parts[i].index, quint32(m_sharedParts.size()), quint32(end - i), 0});
            for (size_t j = i; j < end; ++j)
                m_sharedParts.push_back(parts[j].pixel);
        }
        i = end;
    }
    return true;
}

void CardGlow::blendGlow(bool all, const QRegion &changed)
{
    const Sweep sweep = sweepAt(m_glowT);
    const auto *still = reinterpret_cast<const QRgb *>(m_still.constBits());
    auto *out = reinterpret_cast<QRgb *>(m_frame.bits());
    const quint32 stride = quint32(m_frame.bytesPerLine() / 4);
    // The pixels of a list (in row order) that lie in the changed region. A
    // region's rectangles come in bands of the same rows: one walk over a
    // band's rows serves all of its rectangles.
    auto inChanged = [&](auto &pixels, auto &&act) {
        auto before = [](const auto &pixel, quint32 index) { return pixel.index < index; };
        const auto *rects = changed.begin();
        while (rects != changed.end()) {
            const auto *bandEnd = rects;
            while (bandEnd != changed.end() && bandEnd->top() == rects->top() && bandEnd->bottom() == rects->bottom())
                ++bandEnd;
            auto it = std::lower_bound(pixels.begin(), pixels.end(), quint32(rects->top()) * stride, before);
            quint32 rowStart = quint32(rects->top()) * stride;
            const quint32 end = quint32(rects->bottom() + 1) * stride;
            for (; it != pixels.end() && it->index < end; ++it) {
                while (it->index >= rowStart + stride)
                    rowStart += stride;
                const int x = int(it->index - rowStart);
                for (const auto *rect = rects; rect != bandEnd; ++rect) {
                    if (x >= rect->left() && x <= rect->right()) {
                        act(*it);
                        break;
                    }
                }
            }
            rects = bandEnd;
        }
    };
    // What lies below the glow, where the still page changed.
    auto takeStill = [&](auto &pixel) { pixel.still = still[pixel.index]; };
    auto refresh = [&](auto &pixels) {
        if (all) {
            for (auto &pixel : pixels)
                takeStill(pixel);
        } else {
            inChanged(pixels, takeStill);
        }
    };
    refresh(m_strongPixels);
    for (auto &group : m_faintPixels)
        refresh(group);
    refresh(m_sharedPixels);

    // The ring's solid middle, most of its pixels, from one row of colours.
    std::array<quint32, kSweepSteps> solid;
    for (int turn = 0; turn < kSweepSteps; ++turn)
        solid[size_t(turn)] = sweepColour(sweep, quint16(turn), 255);
    for (const FramePixel &pixel : m_strongPixels) {
        const quint32 glow = pixel.alpha == 255 ? solid[pixel.turn] : sweepColour(sweep, pixel.turn, pixel.alpha);
        out[pixel.index] = over(glow, pixel.still);
    }
    // The faint halo's colours for this frame, once: a blurred halo needs an
    // eighth of the ring's angles.
    constexpr int angles = kSweepSteps / 8;
    std::array<quint32, (kFaintAlpha + 1) * angles> faint;
    for (int alpha = 0; alpha <= kFaintAlpha; ++alpha) {
        for (int angle = 0; angle < angles; ++angle)
            faint[size_t(alpha * angles + angle)] = sweepColour(sweep, quint16(angle * 8), quint8(alpha));
    }
    auto blendFaint = [&](const FramePixel &pixel) {
        out[pixel.index] = over(faint[size_t(pixel.alpha * angles + pixel.turn / 8)], pixel.still);
    };
    const size_t due = ++m_frameCount % kFaintGroups;
    for (size_t group = 0; group < m_faintPixels.size(); ++group) {
        // The others where the still page changed (the same colour twice
        // costs only time).
        if (group == due || all) {
            for (const FramePixel &pixel : m_faintPixels[group])
                blendFaint(pixel);
        } else {
            inChanged(m_faintPixels[group], blendFaint);
        }
    }
    for (const SharedPixel &shared : m_sharedPixels) {
        quint32 colour = shared.still;
        for (quint32 j = 0; j < shared.count; ++j) {
            const FramePixel &part = m_sharedParts[shared.first + j];
            const quint32 glow = part.alpha <= kFaintAlpha ? faint[size_t(part.alpha * angles + part.turn / 8)]
                                                           : sweepColour(sweep, part.turn, part.alpha);
            colour = over(glow, colour);
        }
        out[shared.index] = colour;
    }
}

void CardGlow::paintRings(QPainter &painter, const Page &page)
{
    for (const Card &card : page.cards)
        paintCardGlow(painter, card.name, card.rect, page.radius, card.selected, page.content);
}

void CardGlow::paintCardGlow(QPainter &painter, const QString &card, const QRectF &rect, double r, bool selected,
                             const QTransform &content)
{
    // The page on the widget uses the kept rings; another painter (the page
    // behind a popup, a picture at another scale) gets rings of its own.
    const QTransform device = painter.deviceTransform();
    GlowRing spare;
    GlowRing *glow = &spare;
    if (qFuzzyCompare(device, content))
        glow = &glowRing(card, rect, r, selected, content);
    else
        buildGlowRing(spare, rect, r, selected, device);
    renderGlow(*glow);
    if (drawsOnPixels(painter)) {
        for (const QRect &part : glow->region)
            drawOnPixels(painter, part.topLeft(), glow->picture, part.translated(-glow->origin));
    } else {
        const double unit = 1 / std::hypot(device.m11(), device.m12());
        const QRectF target = rect.adjusted(-kGlowMargin, -kGlowMargin, kGlowMargin, kGlowMargin);
        painter.drawImage(QRectF(target.topLeft(), QSizeF(glow->picture.size()) * unit), glow->picture);
    }
}

void CardGlow::run(QObject *owner, int intervalMs, std::function<void()> frame)
{
    AnimationClock &clock = AnimationClock::instance();
    if (m_glowSubscription && intervalMs != m_glowInterval) {
        clock.unsubscribe(m_glowSubscription);
        m_glowSubscription = {};
    }
    if (!m_glowSubscription) {
        m_glowInterval = intervalMs;
        m_glowSubscription = clock.subscribe(
            owner,
            [this, frame = std::move(frame)](qint64 now) {
                advance(now);
                frame();
            },
            intervalMs);
    }
}

void CardGlow::stop()
{
    // Stops where it is: the glow and the lights freeze.
    if (m_glowSubscription) {
        AnimationClock::instance().unsubscribe(m_glowSubscription);
        m_glowSubscription = {};
    }
}

void CardGlow::advance(qint64 now)
{
    m_glowT = double((now - m_glowOrigin) % periodMs + periodMs) / periodMs;
    m_glowT -= std::floor(m_glowT);
}

QRegion CardGlow::frameRegion(const Page &page)
{
    // The glow's region, the streak where it was and where it goes, and the
    // soft lights when they step; nothing behind the cards' opaque middles.
    QRegion device;
    for (GlowRing *ring : currentRings(page))
        device += ring->region;
    QRegion lights = QRegion(streakRect(m_glowT, page)).united(streakRect(m_paintedStreakT, page));
    const LightPhases next = lightPhases(m_underLights, page);
    const auto drawn = lightRects(m_underLights, page);
    const auto drifted = lightRects(next, page);
    for (size_t i = 0; i < next.size(); ++i) {
        if (next[i] != m_underLights[i])
            lights += QRegion(drawn[i]).united(drifted[i]);
    }
    device += lights.subtracted(cardInteriors(page));
    return toWidget(device, page) & page.widget;
}

QRegion CardGlow::region(const Page &page)
{
    QRegion device;
    for (GlowRing *ring : currentRings(page))
        device += ring->region;
    return toWidget(device, page) & page.widget;
}

QRegion CardGlow::toWidget(const QRegion &device, const Page &page)
{
    const double ratio = page.ratio;
    if (qFuzzyCompare(ratio, 1.0))
        return device;
    QRegion widget;
    for (const QRect &rect : device)
        widget +=
            QRectF(rect.x() / ratio, rect.y() / ratio, rect.width() / ratio, rect.height() / ratio).toAlignedRect();
    return widget;
}

std::vector<CardGlow::GlowRing *> CardGlow::currentRings(const Page &page)
{
    std::vector<GlowRing *> rings;
    for (const Card &card : page.cards)
        rings.push_back(&glowRing(card.name, card.rect, page.radius, card.selected, page.content));
    return rings;
}

QRegion CardGlow::cardInteriors(const Page &page)
{
    // Inset by the corner radius the card's surface is opaque: whatever lies
    // behind it never shows.
    const QTransform &device = page.content;
    const double inset = std::max(4.0, page.radius) + 1;
    QRegion interiors;
    for (const Card &card : page.cards) {
        const QRectF rect = card.rect.adjusted(inset, inset, -inset, -inset);
        if (rect.isEmpty())
            continue;
        const QRectF mapped = device.mapRect(rect);
        interiors += QRect(QPoint(int(std::ceil(mapped.left())), int(std::ceil(mapped.top()))),
                           QPoint(int(std::floor(mapped.right())) - 1, int(std::floor(mapped.bottom())) - 1));
    }
    return interiors;
}

QRect CardGlow::streakRect(double t, const Page &page) const
{
    if (t < 0)
        return {};
    const QSizeF canvas = page.canvas;
    const double k = page.scale;
    const QRectF streak(canvas.width() * (1.4 * t - 0.2) - 100, 0.65 * canvas.height() - 10, 200, 23);
    return QRectF(streak.topLeft() * k, streak.size() * k).toAlignedRect().adjusted(-2, -2, 2, 2);
}

namespace {

struct SoftLight {
    QPointF centre;
    double radius;
    QRgb color;
    double opacity;
};

// The ambient light's two soft circles for a page at phase t.
std::array<SoftLight, 2> softLights(QSizeF canvas, double t)
{
    const double w = canvas.width();
    const double h = canvas.height();
    const double a = 2 * std::numbers::pi * t;
    return {SoftLight{QPointF((0.18 + 0.08 * std::sin(a)) * w, (0.80 + 0.05 * std::cos(a)) * h), 150,
                      KestrovaColors::glowBlue, 0.12},
            SoftLight{QPointF((0.82 + 0.07 * std::cos(a + 1)) * w, (0.22 + 0.06 * std::sin(a + 1)) * h), 125,
                      KestrovaColors::accent, 0.10}};
}

// Radial gradients stand in for the blurred circles.
constexpr double kLightReach = 84;

} // namespace

CardGlow::LightPhases CardGlow::lightPhases(const LightPhases &drawn, const Page &page) const
{
    LightPhases phases = drawn;
    const auto now = softLights(page.canvas, m_glowT);
    for (size_t i = 0; i < phases.size(); ++i) {
        if (phases[i] < 0) {
            phases[i] = m_glowT;
            continue;
        }
        const QPointF moved = now[i].centre - softLights(page.canvas, phases[i])[i].centre;
        if (std::hypot(moved.x(), moved.y()) >= lightStepUnits)
            phases[i] = m_glowT;
    }
    return phases;
}

std::array<QRect, 2> CardGlow::lightRects(const LightPhases &phases, const Page &page)
{
    std::array<QRect, 2> rects;
    const double k = page.scale;
    for (size_t i = 0; i < phases.size(); ++i) {
        if (phases[i] < 0)
            continue;
        const SoftLight light = softLights(page.canvas, phases[i])[i];
        const double outer = light.radius + kLightReach;
        const PixelSpot spot = pixelSpot(QTransform::fromScale(k, k), light.centre - QPointF(outer, outer));
        const int side = int(2 * outer * k);
        rects[i] = QRect(spot.pixel, QSize(side, side));
    }
    return rects;
}

void CardGlow::paintStreak(QPainter &painter, QSizeF canvas, double t)
{
    // The light streak crossing the page.
    const double w = canvas.width();
    const double h = canvas.height();
    const QRectF streak(w * (1.4 * t - 0.2) - 100, 0.65 * h - 10, 200, 23);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Adding is screen blending for lights this faint, and much cheaper.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.setPen(Qt::NoPen);
    QLinearGradient across(streak.topLeft(), streak.topRight());
    across.setColorAt(0, kestrovaColor(KestrovaColors::accent, 0));
    across.setColorAt(0.5, kestrovaColor(KestrovaColors::accent, 0.5));
    across.setColorAt(1, kestrovaColor(KestrovaColors::accent, 0));
    painter.setBrush(across);
    painter.setOpacity(0.35);
    painter.drawRect(streak);
    painter.setOpacity(1);
    painter.drawRect(QRectF(streak.left(), 0.65 * h, streak.width(), 3));
    painter.restore();
}

QRegion CardGlow::ensureUnder(double scale, QSizeF canvas, const QRegion &unseen, const Page &page)
{
    if (m_backdrop.isNull() || m_backdropSize != canvas || !qFuzzyCompare(m_backdropScale, scale)) {
        m_backdrop = KestrovaBackdropDecoration::render(canvas, scale);
        // Opaque: its rows are copied as they are.
        for (int y = 0; y < m_backdrop.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(m_backdrop.scanLine(y));
            for (int x = 0; x < m_backdrop.width(); ++x)
                row[x] |= 0xff000000u;
        }
        m_backdrop.reinterpretAsFormat(QImage::Format_RGB32);
        m_backdropSize = canvas;
        m_backdropScale = scale;
        m_under = QImage();
    }
    if (!qFuzzyCompare(m_lightScale, scale)) {
        // The soft circles are the same picture wherever they are: drawn once per scale.
        const auto lights = softLights(canvas, 0);
        for (size_t i = 0; i < lights.size(); ++i) {
            const SoftLight &light = lights[i];
            const double outer = light.radius + kLightReach;
            const int side = int(2 * outer * scale);
            QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            QRadialGradient gradient(QPointF(outer, outer), outer);
            gradient.setColorAt(0, kestrovaColor(light.color, light.opacity));
            gradient.setColorAt(light.radius / outer, kestrovaColor(light.color, light.opacity * 0.5));
            gradient.setColorAt(1, kestrovaColor(light.color, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(gradient);
            p.drawEllipse(QPointF(outer, outer), outer, outer);
            p.end();
            m_lightPictures[i] = std::move(image);
        }
        m_lightScale = scale;
        m_under = QImage();
    }
    const LightPhases target = lightPhases(m_underLights, page);
    QRegion stale;
    if (m_under.isNull()) {
        m_under = QImage(m_backdrop.size(), QImage::Format_RGB32);
        stale = m_under.rect();
        m_underLagging = QRegion();
    } else if (target != m_underLights) {
        const auto was = lightRects(m_underLights, page);
        const auto now = lightRects(target, page);
        for (size_t i = 0; i < target.size(); ++i) {
            if (target[i] != m_underLights[i])
                stale += QRegion(was[i]).united(now[i]);
        }
        stale += m_underLagging;
        stale &= m_under.rect();
        // What never shows (behind the cards' opaque middles) may lag behind.
        m_underLagging = stale & unseen;
        stale -= unseen;
    } else if (unseen.isEmpty() && !m_underLagging.isEmpty()) {
        stale = std::exchange(m_underLagging, QRegion());
    }
    if (stale.isEmpty())
        return stale;
    // The backdrop again where the lights were, and the lights added where
    // they are now (adding stands in for screen blending, as faint as they are).
    const std::array<QRect, 2> lights = lightRects(target, page);
    const qsizetype stride = m_under.bytesPerLine() / 4;
    const qsizetype backdropStride = m_backdrop.bytesPerLine() / 4;
    QRgb *under = reinterpret_cast<QRgb *>(m_under.bits());
    const QRgb *backdrop = reinterpret_cast<const QRgb *>(m_backdrop.constBits());
    for (const QRect &rect : stale) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            std::memcpy(under + y * stride + rect.left(), backdrop + y * backdropStride + rect.left(),
                        size_t(rect.width()) * 4);
        for (size_t i = 0; i < lights.size(); ++i) {
            const QRect part = rect & lights[i];
            const QImage &picture = m_lightPictures[i];
            for (int y = part.top(); y <= part.bottom(); ++y) {
                // Byte by byte with saturation (the alpha stays opaque).
                auto *row = reinterpret_cast<uchar *>(under + y * stride + part.left());
                const uchar *light = picture.constScanLine(y - lights[i].top()) + 4 * (part.left() - lights[i].left());
                for (int b = 0; b < 4 * part.width(); ++b) {
                    const int sum = row[b] + light[b];
                    row[b] = uchar(sum > 255 ? 255 : sum);
                }
            }
        }
    }
    m_underLights = target;
    return stale;
}

void CardGlow::paintBackground(QPainter &painter, QSizeF canvas, const Page &page)
{
    // The backdrop with the soft lights, kept on device pixels and drawn on
    // whole pixels; the streak over it, the one light that moves every frame.
    const double scale = paintScale(painter);
    ensureUnder(scale, canvas, QRegion(), page);
    if (drawsOnPixels(painter))
        drawOnPixels(painter, pixelSpot(painter, QPointF(0, 0)).pixel, m_under, m_under.rect());
    else
        painter.drawImage(QRectF(QPointF(0, 0), canvas), m_under);
    paintStreak(painter, canvas, m_glowT);
    m_paintedStreakT = m_glowT;
}

void CardGlow::paintComposed(QWidget &widget, const QRegion &region, const Page &page,
                             const std::function<void(QPainter &)> &paintContent)
{
    const double k = page.scale;
    const QRegion interiors = cardInteriors(page);
    const QRegion relit = ensureUnder(k, page.canvas, interiors, page);
    const std::vector<GlowRing *> rings = currentRings(page);
    const QRect bounds = m_under.rect();
    // The still page: the lights, the streak and the page without its glow.
    auto still = [&](QPainter &p, const QRect &rect) {
        p.setClipRect(rect);
        p.drawImage(rect.topLeft(), m_under, rect);
        p.save();
        p.setTransform(QTransform::fromScale(k, k));
        paintStreak(p, page.canvas, m_glowT);
        p.restore();
        p.drawImage(rect.topLeft(), m_content, rect);
    };
    const QRect streakNow = streakRect(m_glowT, page) & bounds;
    QRegion changed = relit;
    bool all = false;
    if (!m_contentValid || m_content.size() != m_under.size()) {
        m_content = QImage(m_under.size(), QImage::Format_ARGB32_Premultiplied);
        m_content.fill(Qt::transparent);
        {
            QPainter p(&m_content);
            p.setRenderHint(QPainter::Antialiasing);
            p.setTransform(page.content);
            paintContent(p);
        }
        m_still = m_under.copy();
        {
            QPainter p(&m_still);
            still(p, bounds);
        }
        m_frame = m_still.copy();
        m_contentValid = true;
        all = true;
        changed = QRegion();
    } else {
        changed += (QRegion(streakRect(m_paintedStreakT, page)) + streakNow) & bounds;
        QPainter p(&m_still);
        for (const QRect &rect : changed)
            still(p, rect);
    }
    // The frame: the still page where it changed, the glow over it.
    for (const QRect &rect : changed) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            std::memcpy(m_frame.scanLine(y) + 4 * rect.left(), m_still.constScanLine(y) + 4 * rect.left(),
                        size_t(rect.width()) * 4);
    }
    // New pixels know nothing of the page below them yet.
    if (gatherGlowPixels(rings))
        all = true;
    blendGlow(all, changed);

    // Plain copies onto the widget, on device pixels, one rectangle of the
    // region at a time: under a clip of many rectangles (or in Source mode)
    // Qt draws span by span and hands tall pictures to its thread pool.
    QPainter painter(&widget);
    painter.setWorldTransform(painter.deviceTransform().inverted());
    const double ratio = page.ratio;
    for (const QRect &logical : region) {
        const QRect part =
            QRectF(logical.x() * ratio, logical.y() * ratio, logical.width() * ratio, logical.height() * ratio)
                .toAlignedRect() &
            bounds;
        if (part.isEmpty())
            continue;
        painter.setClipRect(part);
        painter.drawImage(part.topLeft(), m_frame, part);
    }
    m_paintedStreakT = m_glowT;
}

} // namespace vk
