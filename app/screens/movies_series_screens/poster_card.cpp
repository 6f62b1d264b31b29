/*
 * Paints one poster tile: a picture area, an optional focus frame, an optional favourite star and
 * a wrapped title underneath. The picture is either the image, scaled to cover the area and
 * clipped to its rounded corners, or a placeholder that shows the title on a gradient. `layout`
 * computes the picture, title and star rectangles from the tile, text scale and direction.
 * `paint`, `paintFrame` and `tap` all call it, so a tap hits exactly what was drawn when the
 * caller passes the same scale and direction. `PosterPlaceholder::wrap` breaks titles into lines
 * for both the placeholder and the caption.
 */
#include "screens/movies_series_screens/poster_card.h"

#include "ui/canvas_mapper.h"
#include "ui/kestrova_theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vk {

namespace {

// Fill colour of the star when the card is a favourite.
constexpr QRgb gold = 0xFFFFC94A;
// starMargin is the star's inset from the tile's top and end edges; titleGap is the space between
// the picture and the title block.
constexpr qreal starMargin = 6, titleGap = 6;

QPainterPath starPath(const QRectF &box)
{
    const QPointF centre = box.center();
    const qreal outer = std::min(box.width(), box.height()) / 2, inner = outer * 0.45;
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal r = i % 2 ? inner : outer;
        // For example, i = 0 gives -90 degrees (the top point) and i = 1 gives -54 degrees (the
        // first inner notch).
        const qreal angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// The longest start of `text` (at least one character) that fits `width`.
qsizetype fittingPrefix(const QFontMetricsF &metrics, const QString &text, qreal width)
{
    // Binary search over the prefix length. It rounds mid up so that `lo = mid` always makes
    // progress. Example: for "abcdef" where four characters fit, lo=1,hi=6 → mid 4 fits (lo=4) →
    // mid 5 too wide (hi=4) → 4.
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
    // Each line gets a row exactly one lineSpacing high. Vertical centring centres the whole block
    // on the rect, so a block taller than the rect spills above and below it.
    const qreal line = QFontMetricsF(painter.font()).lineSpacing();
    const qreal total = line * lines.size();
    qreal top = rect.top();
    if (vertical & Qt::AlignVCenter)
        top = rect.center().y() - total / 2;
    for (const QString &text : lines) {
        painter.drawText(QRectF(rect.left(), top, rect.width(), line), horizontal | Qt::TextSingleLine, text);
        top += line;
    }
}

} // namespace

// Every line but the last breaks at a word. The last allowed line takes whatever is left, elided.
// Example with lines = 2: a title too wide for one line has its first words on line one and the
// rest, cut with an ellipsis if needed, on line two.
QStringList PosterPlaceholder::wrap(const QString &title, const QFont &font, qreal width, int lines)
{
    QStringList out;
    const QFontMetricsF metrics(font);
    QString rest = title.simplified();
    // A non-positive width or line count yields no lines, so nothing is drawn.
    if (width <= 0 || lines <= 0)
        return out;
    while (!rest.isEmpty() && out.size() < lines) {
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
        // simplified() removed any leading space, so `space > 0` means a real word break was
        // found; otherwise the cut falls mid-word at the fitting prefix.
        if (space > 0)
            cut = space;
        // Trimming drops the space at the break from both this line and the next.
        out << rest.left(cut).trimmed();
        rest = rest.mid(cut).trimmed();
    }
    return out;
}

// A rounded box shaded from surface at the top to background at the bottom, with the title centred
// inside a 10-unit inset. The title uses at most maxLines lines and a font scaled by textScale.
void PosterPlaceholder::paint(QPainter &painter, const QRectF &rect, qreal textScale, qreal cornerRadius) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(rect, cornerRadius, cornerRadius);
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, kestrovaColor(KestrovaColors::surface));
    fill.setColorAt(1, kestrovaColor(KestrovaColors::background));
    painter.fillPath(box, fill);
    const QFont font = KestrovaTheme::current().font(fontSize * textScale, QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(kestrovaColor(KestrovaColors::text, 0.85));
    const QRectF inner = rect.adjusted(10, 10, -10, -10);
    drawLines(painter, inner, wrap(title, font, inner.width(), maxLines), Qt::AlignHCenter, Qt::AlignVCenter);
    painter.restore();
}

// The title block is reserved at the bottom as lineSpacing × titleLines, and the picture takes the
// rest, never negative. Example: a 200-high tile with lineSpacing 20 and titleLines 2 gets a
// 40-high title and a 154-high picture (200 − 40 − 6).
PosterCard::Layout PosterCard::layout(const QRectF &tile, qreal textScale, bool rightToLeft) const
{
    Layout out;
    const QFontMetricsF metrics(KestrovaTheme::current().font(titleSize * textScale, QFont::DemiBold));
    const qreal titleHeight = metrics.lineSpacing() * titleLines;
    const qreal pictureHeight = std::max<qreal>(0, tile.height() - titleHeight - titleGap);
    out.picture = QRectF(tile.left(), tile.top(), tile.width(), pictureHeight);
    out.title = QRectF(tile.left() + 2, out.picture.bottom() + titleGap, tile.width() - 4, titleHeight);
    if (onToggleFavourite) {
        // The star is placed in tile-local coordinates at the top end corner and mirrored across
        // the tile width for right to left, then moved into place. It exists only when a favourite
        // toggle is set.
        QRectF star(tile.width() - starMargin - starSize, starMargin, starSize, starSize);
        if (rightToLeft)
            star = CanvasMapper::mirrored(star, tile.width(), Qt::RightToLeft);
        out.star = star.translated(tile.topLeft());
    }
    return out;
}

void PosterCard::paint(QPainter &painter, const QRectF &tile, qreal textScale) const
{
    const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
    const Layout l = layout(tile, textScale, rtl);
    const qreal radius = 8;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // A null image or an empty URL both fall back to the placeholder.
    if (image.isNull() || imageUrl.isEmpty()) {
        PosterPlaceholder{title}.paint(painter, l.picture, textScale, radius);
    } else {
        // Scaled to cover the picture area, cut at its rounded edge.
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(l.picture, radius, radius);
        painter.setClipPath(clip, Qt::IntersectClip);
        // Covering scale. Example: a 300×450 image in a 150×150 picture becomes 150×225, centred,
        // so 37.5 units are clipped at the top and the bottom.
        const QSizeF covered = QSizeF(image.size()).scaled(l.picture.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(), covered);
        target.moveCenter(l.picture.center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
        painter.restore();
    }

    // A negative focusAmount means no animated value, so the frame is either fully unfocused (0)
    // or fully focused (1).
    if (frame)
        paintFrame(painter, tile, textScale, focusAmount < 0 ? (focused ? 1.0 : 0.0) : focusAmount);

    if (!l.star.isNull()) {
        painter.setPen(Qt::NoPen);
        // A translucent dark disc keeps the star readable over any picture.
        painter.setBrush(QColor(0, 0, 0, 140));
        painter.drawEllipse(l.star);
        QRectF box(0, 0, l.star.width() * 0.6, l.star.height() * 0.6);
        box.moveCenter(l.star.center());
        const QPainterPath star = starPath(box);
        if (favourite) {
            painter.fillPath(star, kestrovaColor(gold));
        } else {
            painter.setPen(QPen(kestrovaColor(KestrovaColors::white), 1.2));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(star);
        }
    }

    const QFont font = KestrovaTheme::current().font(titleSize * textScale, QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(kestrovaColor(KestrovaColors::text, focused ? 1.0 : 0.8));
    // AlignAbsolute stops the painter from mirroring the alignment a second time; the title starts
    // at the reading-start edge.
    const Qt::Alignment start = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    drawLines(painter, l.title, PosterPlaceholder::wrap(title, font, l.title.width(), titleLines), start, Qt::AlignTop);
    painter.restore();
}

// The colour blends each channel linearly from the outline colour (at 0.8 opacity) to the accent,
// and the stroke width grows from 1 to 2. At amount 0.5 the width is 1.5 and the colour is halfway
// between. The border is inset by half the width so the whole stroke stays inside the picture.
void PosterCard::paintFrame(QPainter &painter, const QRectF &tile, qreal textScale, qreal amount) const
{
    const Layout l = layout(tile, textScale, painter.layoutDirection() == Qt::RightToLeft);
    amount = std::clamp<qreal>(amount, 0, 1);
    const qreal radius = 8;
    const QColor dim = kestrovaColor(KestrovaColors::outline, 0.8);
    const QColor accent = kestrovaColor(KestrovaColors::accent);
    const QColor colour = QColor::fromRgbF(dim.redF() + (accent.redF() - dim.redF()) * amount,
                                           dim.greenF() + (accent.greenF() - dim.greenF()) * amount,
                                           dim.blueF() + (accent.blueF() - dim.blueF()) * amount,
                                           dim.alphaF() + (accent.alphaF() - dim.alphaF()) * amount);
    const qreal width = 1 + amount;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath border;
    border.addRoundedRect(l.picture.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius, radius);
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(border);
    painter.restore();
}

// Returns false only for points outside the tile. Inside it, the star takes the tap and toggles
// the favourite; otherwise onTap runs if set. Either way the tap counts as handled.
bool PosterCard::tap(const QRectF &tile, QPointF point, qreal textScale, bool rightToLeft) const
{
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
