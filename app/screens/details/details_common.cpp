/*
 * Shared drawing helpers for the details pages: chips laid out in wrapping rows, cover-scaled
 * pictures with a placeholder, small vector icons, a focus ring and direction-aware text.
 * PaintCache keeps offscreen images keyed by the caller's key plus the device size, scale, pixel
 * ratio and direction. paint remembers the painter's target so that prepare and has can work
 * without a painter, and endFrame trims the least recently drawn images down to the byte budget.
 * repaintEachFrame ties a page to the animation clock, and runDetached starts a task that nobody
 * awaits.
 */
#include "screens/details/details_common.h"

#include "ui/animation_clock.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/poster_card.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace vk::details {

namespace {

// One full turn of the loading ring takes this many milliseconds; paintSpinner maps the clock time
// modulo it to an angle.
constexpr int kRingTurnMs = 1000;

QFont chipFontOf()
{
    return KestrovaTheme::current().font(chipFont, QFont::Normal);
}

// Runs the action to its end and drops any exception it throws, so a task started by runDetached
// ends without one.
QCoro::Task<void> swallow(std::function<QCoro::Task<void>()> action)
{
    try {
        auto task = action();
        co_await std::move(task);
    } catch (...) {
        // The action reports its own failures (the home shows its message).
    }
}

} // namespace

double chipWidth(const QString &text)
{
    // The text's advance is rounded up, then padding on both sides and two more pixels are added;
    // layoutChips caps the result at the row width.
    return std::ceil(QFontMetricsF(chipFontOf()).horizontalAdvance(text)) + 2 * chipPadding + 2;
}

std::vector<QRectF> layoutChips(const QStringList &texts, double left, double top, double width, double &bottom)
{
    std::vector<QRectF> rects;
    double x = left;
    double y = top;
    // With no texts, bottom stays at top and no rects are made.
    bottom = top;
    for (const QString &text : texts) {
        const double w = std::min(width, chipWidth(text));
        // Wraps only when the row already holds a chip, so a chip clamped to the full width sits
        // alone at the left. E.g. left 0, width 100, chips of 60 and 50: the second would start at
        // 60 plus the gap, overflows, and moves down one chip height plus gap.
        if (x > left && x + w > left + width) {
            x = left;
            y += chipHeight + chipGap;
        }
        rects.emplace_back(x, y, w, chipHeight);
        x += w + chipGap;
        bottom = y + chipHeight;
    }
    return rects;
}

void paintMetaChip(QPainter &painter, const QRectF &rect, const QString &text)
{
    const double radius = 8;
    KestrovaPanelDecoration(QColor(255, 255, 255, 30), KestrovaBorder{QColor(255, 255, 255, 60), 1},
                            KestrovaCornerRadius::all(radius))
        .paint(painter, rect);
    painter.save();
    const QFont font = chipFontOf();
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 220));
    // The text is elided to the space inside the horizontal padding, so a chip clamped by
    // layoutChips shows an ellipsis.
    const QRectF inner = rect.adjusted(chipPadding, 0, -chipPadding, 0);
    drawText(painter, inner, QFontMetricsF(font).elidedText(text, Qt::ElideRight, inner.width()), Qt::AlignCenter);
    painter.restore();
}

void paintPicture(QPainter &painter, const QRectF &rect, const NetworkImageLoader::Viewer *viewer, const QString &title,
                  double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, radius, radius);
    painter.setClipPath(clip);
    // No viewer, or any state other than ready, draws the placeholder with the title instead.
    if (viewer && viewer->state() == NetworkImageLoader::State::ready) {
        const QImage image = viewer->image();
        // Scaled to cover: the shorter side fills the box, the rest is cut.
        const double scale = std::max(rect.width() / image.width(), rect.height() / image.height());
        // E.g. a 200x100 image in a 100x100 box: scale is max(0.5, 1) = 1, drawn 200x100 and
        // centred, so the rounded clip cuts 50 px on each side.
        const QSizeF drawn(image.width() * scale, image.height() * scale);
        const QRectF target(rect.center().x() - drawn.width() / 2, rect.center().y() - drawn.height() / 2,
                            drawn.width(), drawn.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
    } else {
        // The theme's fonts carry the text size already.
        PosterPlaceholder{title}.paint(painter, rect, 1.0, radius);
    }
    painter.restore();
}

NetworkImageLoader::ViewerPtr loadPicture(const QString &address, const QRectF &rect, double scale)
{
    // A blank address gives no viewer and starts no load.
    if (address.trimmed().isEmpty())
        return {};
    // Decoded to fit a square of the longer side: enough to cover the box
    // for a picture of any shape without decoding the full source.
    const int side = int(std::ceil(std::max(rect.width(), rect.height()) * scale));
    // E.g. a 120x180 box at scale 2 asks for a 360x360 fit.
    return NetworkImageLoader::instance().load(address.trimmed(), QSize(side, side));
}

void paintSpinner(QPainter &painter, const QRectF &box, qint64 now)
{
    // The angle is the clock time's fraction of a turn: now 2500 gives 500/1000, that is 180
    // degrees.
    icons::loadingRing(painter, box, KestrovaTheme::current().progressColor,
                       double(now % kRingTurnMs) / kRingTurnMs * 360);
}

void paintCamera(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const double w = box.width();
    // Every measure comes from the box width: the body is 66 % wide and half as tall, a quarter
    // down; the lens triangle runs from its right middle to the box's right edge.
    const QRectF body(box.left(), box.top() + w * 0.25, w * 0.66, w * 0.5);
    painter.drawRoundedRect(body, 2, 2);
    QPolygonF lens;
    lens << QPointF(body.right(), body.center().y()) << QPointF(box.right(), body.top())
         << QPointF(box.right(), body.bottom());
    painter.drawPolygon(lens);
    painter.restore();
}

void paintBackArrow(QPainter &painter, const QRectF &box, const QColor &color, bool rightToLeft)
{
    icons::back(painter, box, color, rightToLeft);
}

void paintChevronDown(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    // The chevron spans half the box width and a quarter of it in height, centred on the box.
    const double d = box.width() / 4;
    painter.drawPolyline(
        QPolygonF{QPointF(c.x() - d, c.y() - d / 2), QPointF(c.x(), c.y() + d / 2), QPointF(c.x() + d, c.y() - d / 2)});
    painter.restore();
}

void paintFocusRing(QPainter &painter, const QRectF &rect, double radius)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.colorScheme.primary, std::max(2.0, theme.outlinedButton.width)));
    painter.setBrush(theme.focusColor);
    // The ring sits 2 px outside the rect with the radius grown by the same, so it follows the
    // rounded shape; the pen is never thinner than 2 px.
    painter.drawRoundedRect(rect.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
    painter.restore();
}

int startAlignment(bool rightToLeft)
{
    // AlignAbsolute keeps Left and Right from being mirrored by the layout direction, so the side
    // depends on rightToLeft alone.
    return int(Qt::AlignAbsolute | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft));
}

void drawText(QPainter &painter, const QRectF &rect, const QString &text, int alignment, bool wrap)
{
    // Alignment is made absolute for every caller, while the text's own direction decides how its
    // characters are ordered.
    QTextOption option(Qt::Alignment(alignment | Qt::AlignAbsolute));
    option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
    painter.drawText(rect, text, option);
}

QString PaintCache::fullKey(const Target &target, const QRectF &rect, const QString &key, QPoint &origin,
                            QSize &size) const
{
    // The rect is mapped to device pixels and snapped outward to whole ones; origin is where paint
    // draws the image after resetting the transform.
    const QRectF device = target.world.mapRect(rect);
    origin = QPoint(int(std::floor(device.left())), int(std::floor(device.top())));
    size = QSize(int(std::ceil(device.right())) - origin.x(), int(std::ceil(device.bottom())) - origin.y());
    // A rect covering no whole pixel gives an empty name, which entryFor treats as nothing to draw
    // and has treats as present.
    if (size.isEmpty())
        return {};
    // The full key adds the pixel size, horizontal scale, pixel ratio and direction, so a change
    // in any of them draws a new image instead of reusing an old one.
    return key + QStringLiteral("|%1x%2|%3|%4|%5")
                     .arg(size.width())
                     .arg(size.height())
                     .arg(target.world.m11())
                     .arg(target.ratio)
                     .arg(int(target.direction));
}

PaintCache::Entry *PaintCache::entryFor(const Target &target, const QRectF &rect, const QString &key,
                                        const std::function<void(QPainter &)> &draw, QPoint &origin, bool *made,
                                        QImage::Format format)
{
    QSize size;
    const QString name = fullKey(target, rect, key, origin, size);
    if (name.isEmpty())
        return nullptr;
    // operator[] inserts an empty entry on a miss; its null image is what marks it to be drawn
    // below.
    Entry &entry = m_entries[name];
    if (entry.image.isNull()) {
        // In the device's own pixels, drawn at its logical place.
        entry.image = QImage(size * target.ratio, format);
        entry.image.setDevicePixelRatio(target.ratio);
        entry.image.fill(Qt::transparent);
        QPainter picture(&entry.image);
        picture.setLayoutDirection(target.direction);
        picture.setRenderHints(target.hints);
        // Translating by the negative origin before adding the world transform puts the rect's
        // device position at the image's top left.
        picture.translate(-origin.x(), -origin.y());
        picture.setTransform(target.world, true);
        draw(picture);
        // Only newly drawn images add to the byte count; a reused entry just gets this frame's
        // stamp, which keeps it through endFrame.
        m_bytes += entry.image.sizeInBytes();
        if (made)
            *made = true;
    }
    entry.lastFrame = m_frame;
    return &entry;
}

void PaintCache::paint(QPainter &painter, const QRectF &rect, const QString &key,
                       const std::function<void(QPainter &)> &draw, QImage::Format format)
{
    const QTransform world = painter.combinedTransform();
    // Only plain scaling is drawn from a picture; anything else paints directly.
    if (world.type() > QTransform::TxScale) {
        draw(painter);
        return;
    }
    // The target is remembered so that prepare and has, called without a painter, use this
    // painter's transform, ratio, direction and hints.
    m_last = Target{world, painter.device() ? painter.device()->devicePixelRatioF() : 1.0, painter.layoutDirection(),
                    painter.renderHints()};
    QPoint origin;
    const Entry *entry = entryFor(*m_last, rect, key, draw, origin, nullptr, format);
    if (!entry)
        return;
    painter.save();
    // The image already carries the world transform and pixel ratio, so it is drawn untransformed
    // at the device origin.
    painter.resetTransform();
    painter.drawImage(origin, entry->image);
    painter.restore();
}

bool PaintCache::prepare(const QRectF &rect, const QString &key, const std::function<void(QPainter &)> &draw)
{
    // Before the first cached paint there is no target, so nothing can be prepared.
    if (!m_last)
        return false;
    QPoint origin;
    bool made = false;
    // Draws only when the entry is missing; made reports whether a new image was drawn.
    entryFor(*m_last, rect, key, draw, origin, &made);
    return made;
}

bool PaintCache::has(const QRectF &rect, const QString &key) const
{
    if (!m_last)
        return false;
    QPoint origin;
    QSize size;
    const QString name = fullKey(*m_last, rect, key, origin, size);
    // An empty name counts as present, since there is nothing to draw for it.
    return name.isEmpty() || m_entries.contains(name);
}

void PaintCache::endFrame()
{
    // The least recently drawn go first; what this frame drew stays.
    if (m_bytes > m_budget) {
        std::vector<std::pair<quint64, QString>> byAge;
        byAge.reserve(size_t(m_entries.size()));
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
            // Entries stamped in this frame are never removed, so the cache can stay over budget
            // when the current frame alone exceeds it.
            if (it->lastFrame < m_frame)
                byAge.emplace_back(it->lastFrame, it.key());
        }
        std::sort(byAge.begin(), byAge.end());
        for (const auto &[frame, name] : byAge) {
            if (m_bytes <= m_budget)
                break;
            m_bytes -= m_entries.value(name).image.sizeInBytes();
            m_entries.remove(name);
        }
    }
    // The counter moves on after trimming, so stamps made after this call belong to the next
    // frame.
    ++m_frame;
}

void PaintCache::forget(const QString &prefix)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Matching is by full key, so a prefix of a caller's key drops every size and scale drawn
        // for it, with their bytes.
        if (it.key().startsWith(prefix)) {
            m_bytes -= it->image.sizeInBytes();
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

void repaintEachFrame(QWidget *page, QMetaObject::Connection &frames, bool on)
{
    // The previous subscription is dropped first, so repeated calls never stack subscriptions and
    // off leaves none.
    AnimationClock::instance().unsubscribe(frames);
    if (on)
        frames = AnimationClock::instance().subscribe(page, [page](qint64) { page->update(); });
}

void runDetached(std::function<QCoro::Task<void>()> action)
{
    // The task is not kept; swallow catches every exception, so the action's failures stop there.
    swallow(std::move(action));
}

} // namespace vk::details
