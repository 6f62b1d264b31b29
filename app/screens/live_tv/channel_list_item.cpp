/*
 * Lays out and paints one channel row, and hit-tests it on the same rectangles, so the star's
 * drawn box is exactly where a tap toggles the favourite. layout() places each part left to right
 * in row-local coordinates and scales everything down when the row is narrower than the content
 * needs. It then mirrors and shifts the parts into the row. paint(), tap() and toolTip() each call
 * it afresh with the same row and text scale.
 */
#include "screens/live_tv/channel_list_item.h"

#include "screens/live_tv/image_fallback.h"
#include "ui/canvas_mapper.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/text_painter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vk {

namespace {

// Sizes in unscaled points; every use multiplies them by the layout's scale.
constexpr qreal innerMargin = 8, logoSize = 28, numberSize = 13, nameSize = 13, starWidth = 28;
constexpr QRgb gold = 0xFFFFC94A;

QFont numberFont(qreal scale)
{
    return KestrovaTheme::current().font(numberSize * scale, QFont::Bold);
}

} // namespace

// The fixed 124 covers the margins, logo, gaps and star; the number's text width is added only
// when there is a number. At text scale 1 with no number the minimum is 124 + 26 = 150.
qreal ChannelListItem::minimumContentWidth(qreal textScale) const
{
    qreal width = 124 + 2 * numberSize * textScale;
    if (channel && !channel->number().isEmpty())
        width += QFontMetricsF(numberFont(textScale)).horizontalAdvance(channel->number()) + 4;
    return width;
}

ChannelListItem::Layout ChannelListItem::layout(const QRectF &row, qreal textScale, bool rightToLeft) const
{
    Layout out;
    // The content is never laid out narrower than the minimum; a narrower row shrinks everything
    // instead. A 120-wide row against a 150 minimum gives scale 0.8, a content height of 35.2 and
    // a 22.4 logo.
    const qreal contentWidth = std::max(row.width(), minimumContentWidth(textScale));
    out.scale = row.width() / contentWidth;
    const qreal s = out.scale;
    const qreal h = height * s;
    // The content is centred vertically when the row is taller than the scaled height.
    const qreal top = row.top() + (row.height() - h) / 2;
    // Laid out left to right from the row's left edge, mirrored inside it for right to left.
    qreal x = innerMargin * s;
    out.logo = QRectF(x, top + (h - logoSize * s) / 2, logoSize * s, logoSize * s);
    x += (logoSize + 6) * s;
    if (channel && !channel->number().isEmpty()) {
        const qreal w = QFontMetricsF(numberFont(textScale)).horizontalAdvance(channel->number()) * s;
        out.number = QRectF(x, top, w, h);
        x += w + 4 * s;
    }
    // The star is pinned to the far edge, and the name takes whatever lies between the number (or
    // logo) and the star. That width is clamped to zero, so a crowded row never gets a negative
    // width.
    out.star = QRectF(row.width() - (innerMargin + starWidth) * s, top, starWidth * s, h);
    out.name = QRectF(x, top, std::max<qreal>(0, out.star.left() - x), h);
    const auto place = [&](QRectF &r) {
        // A null rectangle (no number) stays null, so later isNull() tests still see it as absent.
        if (r.isNull())
            return;
        if (rightToLeft)
            r = CanvasMapper::mirrored(r, row.width(), Qt::RightToLeft);
        r.translate(row.left(), 0);
    };
    place(out.logo);
    place(out.number);
    place(out.name);
    place(out.star);
    return out;
}

void ChannelListItem::paint(QPainter &painter, const QRectF &row, qreal textScale) const
{
    // Nothing is drawn for a row without a channel, not even the frame.
    if (!channel)
        return;
    const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
    const Layout l = layout(row, textScale, rtl);
    const qreal s = l.scale;
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // Inset by half a pixel so the one-pixel outline falls on whole pixels.
    box.addRoundedRect(row.adjusted(0.5, 0.5, -0.5, -0.5), 8 * s, 8 * s);
    if (focused)
        painter.fillPath(box, QColor(255, 255, 255, 26));
    painter.setPen(QPen(focused ? kestrovaColor(KestrovaColors::accent) : kestrovaColor(KestrovaColors::outline, 0.6),
                        focused ? theme.focusWidth(1.5) : 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(box);

    // Without a loaded logo this draws the channel's initials instead.
    ImageFallback::paintLogo(painter, l.logo, logo, channel->name(), 6 * s);

    // AlignAbsolute keeps the chosen side fixed, so the mirrored rectangle and the text's side
    // agree in right to left.
    const Qt::Alignment start = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    if (!l.number.isNull()) {
        // The font shrinks with the row, matching the width layout() measured at full size and
        // multiplied by the scale.
        painter.setFont(numberFont(textScale * s));
        painter.setPen(kestrovaColor(gold));
        text::draw(painter, l.number, Qt::AlignCenter, channel->number(), text::Role::Number);
    }
    painter.setFont(theme.font(nameSize * s, QFont::DemiBold));
    painter.setPen(kestrovaColor(KestrovaColors::text));
    // Two lines at most, in the name's own direction; smaller before it is cut.
    text::drawWrapped(painter, l.name, start | Qt::AlignVCenter, channel->name(), 2, text::Role::Label);

    // The icon is a fixed 16-point square centred in the star column, which is wider, so the tap
    // target is larger than the drawing.
    QRectF starBox(0, 0, 16 * s, 16 * s);
    starBox.moveCenter(l.star.center());
    icons::star(painter, starBox, favourite ? kestrovaColor(gold) : kestrovaColor(KestrovaColors::text, 0.6),
                {.filled = favourite, .outlineWidth = 1.2 * s});
    painter.restore();
}

QString ChannelListItem::toolTip(const QRectF &row, QPointF point, qreal textScale, bool rightToLeft) const
{
    // Hit-tested on the same layout paint() used, so the tip appears exactly over the drawn star.
    if (!channel || !layout(row, textScale, rightToLeft).star.contains(point))
        return {};
    return QStringLiteral("Toggle favourite");
}

bool ChannelListItem::tap(const QRectF &row, QPointF point, qreal textScale, bool rightToLeft) const
{
    // A row without a channel handles nothing, so the caller can pass the point on.
    if (!channel || !row.contains(point))
        return false;
    if (layout(row, textScale, rightToLeft).star.contains(point)) {
        if (onToggleFavourite)
            onToggleFavourite();
    } else if (onTap) {
        onTap();
    }
    // Any point inside the row counts as handled, even when the matching callback is unset.
    return true;
}

} // namespace vk
