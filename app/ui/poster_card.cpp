/*
 * Paints poster tiles: a picture area (a cover image, or a placeholder showing the wrapped title),
 * an optional focus frame, an optional favourite star badge and a title below. PosterCard::layout
 * splits a tile into picture, title and star rectangles. paint, paintFrame, paintStarHint and tap
 * each recompute it from the same tile, text scale and direction, so their geometry agrees. When
 * the painter only scales evenly and moves, shapes are drawn once into device-pixel images in a
 * static cache keyed by shape, size and scale, then copied onto the tile; otherwise they are drawn
 * directly. tap sends a press on the star to onToggleFavourite and any other press inside the tile
 * to onTap.
 */
#include "ui/poster_card.h"

#include "ui/canvas_mapper.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/text_painter.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vk {

namespace {

constexpr QRgb gold = 0xFFFFC94A;
// starMargin is the gap between the star and the tile's edges, and also between the star and its
// hint pill; titleGap separates the picture from the title.
constexpr qreal starMargin = 6, titleGap = 6;

// The theme's fonts carry its text size already: only what `textScale` asks
// beyond it is added, so a title grows by the text size once.
QFont cardFont(qreal size, qreal textScale, QFont::Weight weight)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    // The size is divided by the theme's textScale, floored at 0.1 to avoid dividing by zero. When
    // both scales are 1.25, a size of 14 is asked for unchanged.
    return theme.font(size * textScale / std::max(0.1, theme.textScale), weight);
}

// The longest start of `text` (at least one character) that fits `width`.
qsizetype fittingPrefix(const QFontMetricsF &metrics, const QString &text, qreal width)
{
    // A binary search over prefix length. mid rounds up, so setting lo = mid always moves forward.
    // lo starts at 1, so a first character wider than the width is still returned on its own.
    qsizetype lo = 1, hi = text.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (metrics.horizontalAdvance(text.left(mid)) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

void drawLines(QPainter &painter, const QRectF &rect, const QStringList &lines, Qt::Alignment horizontal,
               Qt::Alignment vertical)
{
    // Lines are stacked at the font's line spacing. With AlignVCenter the whole block is centred
    // in rect; otherwise it starts at rect's top. Extra lines are not dropped.
    const qreal line = QFontMetricsF(painter.font()).lineSpacing();
    const qreal total = line * lines.size();
    qreal top = rect.top();
    if (vertical & Qt::AlignVCenter)
        top = rect.center().y() - total / 2;
    for (const QString &text : lines) {
        text::drawLine(painter, QRectF(rect.left(), top, rect.width(), line), horizontal | Qt::AlignVCenter, text);
        top += line;
    }
}

// Where a rectangle lands on the device, when the painter only scales and
// moves: whole device pixels, so a shape drawn once at that size can be laid
// down again as a picture.
struct DeviceBox {
    QRect pixels;     // device pixels
    double scale = 1; // device pixels per unit
    double ratio = 1; // the device's pixel ratio
    bool usable = false;
};

DeviceBox deviceBox(const QPainter &painter, const QRectF &rect)
{
    DeviceBox box;
    const QTransform world = painter.worldTransform();
    // Any rotation, shear or projection, a mirrored or uneven scale, or a missing device leaves
    // usable false, and callers then draw directly.
    if (world.type() > QTransform::TxScale || world.m11() <= 0 || !qFuzzyCompare(world.m11(), world.m22()) ||
        !painter.device())
        return box;
    box.ratio = painter.device()->devicePixelRatioF();
    // Units become device pixels: a world scale of 1.5 on a device ratio of 2 gives 3 device
    // pixels per unit.
    box.scale = world.m11() * box.ratio;
    const QRectF mapped = world.mapRect(rect);
    const QRectF device(mapped.topLeft() * box.ratio, mapped.size() * box.ratio);
    box.pixels = QRect(qRound(device.left()), qRound(device.top()), qRound(device.width()), qRound(device.height()));
    // Empty areas, and areas wider or taller than 4096 pixels, are drawn directly and never
    // cached.
    box.usable = !box.pixels.isEmpty() && box.pixels.width() <= 4096 && box.pixels.height() <= 4096;
    return box;
}

// A tile's shapes are the same on every tile of a size: each is drawn once
// (with `margin` device pixels around for the soft edge) and reused.
const QImage &cachedShape(const QString &key, const DeviceBox &box, int margin,
                          const std::function<void(QPainter &, const QRectF &)> &draw)
{
    // One cache for the whole process, shared by every card. The caller's key is extended with the
    // pixel size and scale, so the same shape at different sizes gets separate images.
    static QHash<QString, QImage> shapes;
    const QString full =
        key + QStringLiteral("/%1x%2/%3").arg(box.pixels.width()).arg(box.pixels.height()).arg(box.scale);
    const auto found = shapes.constFind(full);
    if (found != shapes.constEnd())
        return found.value();
    // Sizes change only with the window or the text size; a few of each.
    if (shapes.size() > 64)
        shapes.clear();
    // The margin on each side leaves room for antialiased edges that spill past the box;
    // drawAtDevice shifts the image back by the same margin.
    QImage image(box.pixels.size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(margin, margin);
        p.scale(box.scale, box.scale);
        // The shape is drawn in units: 300×450 pixels at scale 3 gives r = 100×150, matching what
        // the world transform would have drawn.
        draw(p, QRectF(0, 0, box.pixels.width() / box.scale, box.pixels.height() / box.scale));
    }
    // The reference points into the cache, so callers use it at once, before a later call can
    // clear or insert.
    return shapes.insert(full, image).value();
}

// Lays a device-sized picture down at its device pixels.
void drawAtDevice(QPainter &painter, const DeviceBox &box, int margin, QImage image)
{
    image.setDevicePixelRatio(box.ratio);
    painter.save();
    // Without the world transform, dividing the pixel position by the ratio, with the image
    // carrying that ratio, puts each image pixel on exactly one device pixel.
    painter.resetTransform();
    painter.drawImage(QPointF(box.pixels.topLeft() - QPoint(margin, margin)) / box.ratio, image);
    painter.restore();
}

QString colourKey(const QColor &colour)
{
    // The full 64-bit colour is part of cache keys, so a theme colour change produces new images.
    return QString::number(colour.rgba64(), 16);
}

void fillPlaceholderBox(QPainter &painter, const QRectF &rect, qreal cornerRadius)
{
    QPainterPath box;
    box.addRoundedRect(rect, cornerRadius, cornerRadius);
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, kestrovaColor(KestrovaColors::surface));
    fill.setColorAt(1, kestrovaColor(KestrovaColors::background));
    painter.fillPath(box, fill);
}

void strokeFrame(QPainter &painter, const QRectF &picture, qreal radius, const QColor &colour, qreal width)
{
    QPainterPath border;
    // The rectangle is inset by half the pen width, so the whole stroke stays inside the picture.
    border.addRoundedRect(picture.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius, radius);
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(border);
}

void paintStar(QPainter &painter, const QRectF &badge, bool favourite)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 140));
    // The star sits on a translucent dark disc, at 60% of the badge size.
    painter.drawEllipse(badge);
    QRectF box(0, 0, badge.width() * 0.6, badge.height() * 0.6);
    box.moveCenter(badge.center());
    icons::star(painter, box, favourite ? kestrovaColor(gold) : kestrovaColor(KestrovaColors::white),
                {.filled = favourite, .outlineWidth = 1.2});
}

// The picture scaled to cover `rect` and cut at its rounded edge.
void paintCovered(QPainter &painter, const QRectF &rect, const QImage &image, qreal radius)
{
    const DeviceBox box = deviceBox(painter, rect);
    if (!box.usable) {
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(rect, radius, radius);
        painter.setClipPath(clip, Qt::IntersectClip);
        // The image covers the rect and is centred, with the overflow cut: 400×600 into 200×200
        // becomes 200×300, losing 50 at the top and 50 at the bottom.
        const QSizeF covered = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(), covered);
        target.moveCenter(rect.center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
        painter.restore();
        return;
    }
    // Scaled into a picture of the area's own pixels, then cut with a ready
    // rounded mask: no clip path, and one plain copy onto the tile.
    const QImage &mask = cachedShape(QStringLiteral("mask/%1").arg(radius), box, 0, [&](QPainter &p, const QRectF &r) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        p.fillPath(path, Qt::white);
    });
    QImage cut(box.pixels.size(), QImage::Format_ARGB32_Premultiplied);
    cut.fill(Qt::transparent);
    {
        QPainter p(&cut);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF covered = QSizeF(image.size()).scaled(QSizeF(box.pixels.size()), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(), covered);
        target.moveCenter(QRectF(QPointF(), QSizeF(box.pixels.size())).center());
        p.drawImage(target, image);
        // DestinationIn keeps the picture only where the mask is opaque, which cuts the rounded
        // corners.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, mask);
    }
    drawAtDevice(painter, box, 0, std::move(cut));
}

} // namespace

QStringList PosterPlaceholder::wrap(const QString &title, const QFont &font, qreal width, int lines)
{
    QStringList out;
    const QFontMetricsF metrics(font);
    // simplified collapses runs of whitespace, so breaks fall on single spaces and no line starts
    // with one.
    QString rest = title.simplified();
    if (width <= 0 || lines <= 0)
        return out;
    while (!rest.isEmpty() && out.size() < lines) {
        // The last allowed line takes all the remaining text, elided with an ellipsis if it is too
        // wide.
        if (out.size() == lines - 1) {
            out << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        if (metrics.horizontalAdvance(rest) <= width) {
            out << rest;
            break;
        }
        qsizetype cut = fittingPrefix(metrics, rest, width);
        // Back to the last space inside the part that fits, unless the first word alone is too wide.
        const qsizetype space = rest.left(cut + 1).lastIndexOf(QLatin1Char(' '));
        if (space > 0)
            cut = space;
        out << rest.left(cut).trimmed();
        // trimmed drops the space left at the break.
        rest = rest.mid(cut).trimmed();
    }
    return out;
}

void PosterPlaceholder::paint(QPainter &painter, const QRectF &rect, qreal textScale, qreal cornerRadius) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const DeviceBox device = deviceBox(painter, rect);
    if (device.usable) {
        // The key holds the radius and both gradient colours, so changing any of them draws a new
        // placeholder box.
        const QString key = QStringLiteral("placeholder/%1/").arg(cornerRadius) +
                            colourKey(kestrovaColor(KestrovaColors::surface)) + QLatin1Char('/') +
                            colourKey(kestrovaColor(KestrovaColors::background));
        drawAtDevice(painter, device, 2, cachedShape(key, device, 2, [&](QPainter &p, const QRectF &r) {
                         fillPlaceholderBox(p, r, cornerRadius);
                     }));
    } else {
        fillPlaceholderBox(painter, rect, cornerRadius);
    }
    const QFont font = cardFont(fontSize, textScale, QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(kestrovaColor(KestrovaColors::text, 0.85));
    // The title is inset 10 units from every edge of the placeholder.
    const QRectF inner = rect.adjusted(10, 10, -10, -10);
    drawLines(painter, inner, wrap(title, font, inner.width(), maxLines), Qt::AlignHCenter, Qt::AlignVCenter);
    painter.restore();
}

PosterCard::Layout PosterCard::layout(const QRectF &tile, qreal textScale, bool rightToLeft) const
{
    Layout out;
    const QFontMetricsF metrics(cardFont(titleSize, textScale, QFont::DemiBold));
    // Room for titleLines lines is always kept, however short the title.
    const qreal titleHeight = metrics.lineSpacing() * titleLines;
    // Clamped at 0, so a tile shorter than the title area gets an empty picture rather than a
    // negative height.
    const qreal pictureHeight = std::max<qreal>(0, tile.height() - titleHeight - titleGap);
    out.picture = QRectF(tile.left(), tile.top(), tile.width(), pictureHeight);
    out.title = QRectF(tile.left() + 2, out.picture.bottom() + titleGap, tile.width() - 4, titleHeight);
    if (onToggleFavourite) {
        // The star is placed top right in tile-local coordinates, mirrored to top left for
        // right-to-left, then moved onto the tile.
        QRectF star(tile.width() - starMargin - starSize, starMargin, starSize, starSize);
        if (rightToLeft)
            star = CanvasMapper::mirrored(star, tile.width(), Qt::RightToLeft);
        out.star = star.translated(tile.topLeft());
    }
    return out;
}

void PosterCard::paintStarHint(QPainter &painter, const QRectF &tile, qreal textScale, const QString &text) const
{
    const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
    const Layout l = layout(tile, textScale, rtl);
    if (l.star.isEmpty() || text.isEmpty())
        return;
    // From the star towards the tile's start edge, within the picture.
    const qreal room = (rtl ? l.picture.right() - l.star.right() : l.star.left() - l.picture.left()) - 2 * starMargin;
    QFont font = cardFont(10, textScale, QFont::DemiBold);
    const qreal padding = 8;
    qreal width = QFontMetricsF(font).horizontalAdvance(text) + 2 * padding;
    if (width > room && room > 2 * padding) {
        // The font shrinks in proportion to fit: with room 100, text 124 wide and padding 8, the
        // width is 140, so the pixel size is multiplied by 84/124. This happens only when room is
        // more than 16.
        font.setPixelSize(std::max(1, int(font.pixelSize() * (room - 2 * padding) / (width - 2 * padding))));
        width = QFontMetricsF(font).horizontalAdvance(text) + 2 * padding;
    }
    const qreal height = std::max(l.star.height(), QFontMetricsF(font).height() + 4);
    // The pill never grows wider than room, even when the shrunk text still overflows.
    QRectF pill(0, 0, std::min(width, std::max<qreal>(0, room)), height);
    pill.moveCenter(l.star.center());
    // The pill keeps the star's vertical centre and sits on the star's start side, starMargin
    // away.
    if (rtl)
        pill.moveLeft(l.star.right() + starMargin);
    else
        pill.moveRight(l.star.left() - starMargin);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setFont(font);
    painter.setPen(kestrovaColor(KestrovaColors::white));
    painter.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
}

void PosterCard::paint(QPainter &painter, const QRectF &tile, qreal textScale) const
{
    const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
    const Layout l = layout(tile, textScale, rtl);
    const qreal radius = 8;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // The placeholder is drawn when no image is loaded or there is no URL.
    if (image.isNull() || imageUrl.isEmpty())
        PosterPlaceholder{title}.paint(painter, l.picture, textScale, radius);
    else
        paintCovered(painter, l.picture, image, radius);

    if (frame)
        paintFrame(painter, tile, textScale, focusAmount < 0 ? (focused ? 1.0 : 0.0) : focusAmount);

    if (!l.star.isNull()) {
        const DeviceBox device = deviceBox(painter, l.star);
        if (device.usable) {
            const QString key =
                QStringLiteral("star/%1/").arg(int(favourite)) + colourKey(kestrovaColor(KestrovaColors::white));
            drawAtDevice(painter, device, 2, cachedShape(key, device, 2, [&](QPainter &p, const QRectF &r) {
                             paintStar(p, r, favourite);
                         }));
        } else {
            paintStar(painter, l.star, favourite);
        }
    }

    const QFont font = cardFont(titleSize, textScale, QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(kestrovaColor(KestrovaColors::text, focused ? 1.0 : 0.8));
    // AlignAbsolute stops the painter from flipping left and right again, since the side is
    // already chosen here from rtl.
    const Qt::Alignment start = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    drawLines(painter, l.title, PosterPlaceholder::wrap(title, font, l.title.width(), titleLines), start, Qt::AlignTop);
    painter.restore();
}

void PosterCard::paintFrame(QPainter &painter, const QRectF &tile, qreal textScale, qreal amount) const
{
    const Layout l = layout(tile, textScale, painter.layoutDirection() == Qt::RightToLeft);
    amount = std::clamp<qreal>(amount, 0, 1);
    const qreal radius = 8;
    const QColor dim = kestrovaColor(KestrovaColors::outline, 0.8);
    const QColor accent = kestrovaColor(KestrovaColors::accent);
    // Each channel is blended linearly: amount 0.5 gives the midpoint between the dim and accent
    // colours.
    const QColor colour = QColor::fromRgbF(dim.redF() + (accent.redF() - dim.redF()) * amount,
                                           dim.greenF() + (accent.greenF() - dim.greenF()) * amount,
                                           dim.blueF() + (accent.blueF() - dim.blueF()) * amount,
                                           dim.alphaF() + (accent.alphaF() - dim.alphaF()) * amount);
    // The pen width grows from 1 at rest to the theme's focus width at full focus.
    const qreal width = 1 + amount * (KestrovaTheme::current().focusWidth() - 1);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The resting looks (dim, accent) are the same on every tile; the blend
    // between them lasts a few frames and is drawn as it goes.
    const DeviceBox device = (amount == 0 || amount == 1) ? deviceBox(painter, l.picture) : DeviceBox{};
    if (device.usable) {
        const QString key = QStringLiteral("frame/%1/").arg(width) + colourKey(colour);
        drawAtDevice(painter, device, 2, cachedShape(key, device, 2, [&](QPainter &p, const QRectF &r) {
                         strokeFrame(p, r, radius, colour, width);
                     }));
    } else {
        strokeFrame(painter, l.picture, radius, colour, width);
    }
    painter.restore();
}

bool PosterCard::tap(const QRectF &tile, QPointF point, qreal textScale, bool rightToLeft) const
{
    // Points outside the tile return false; any point inside returns true, even when onTap is
    // empty.
    if (!tile.contains(point))
        return false;
    const Layout l = layout(tile, textScale, rightToLeft);
    if (!l.star.isNull() && l.star.contains(point)) {
        onToggleFavourite();
        return true;
    }
    if (onTap)
        onTap();
    return true;
}

} // namespace vk
