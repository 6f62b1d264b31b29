/*
 * Paints the panel beside the channel list with QPainter, using only its plain fields. layout sets
 * out one column of rectangles at the panel's inner width: the 16:9 frame, the title row with the
 * play button, the category line, the favourite hint line, a divider, a heading and the guide
 * area. The whole column shrinks by one factor when it is taller than the panel. paint, tap and
 * toolTip each recompute layout from the same panel rectangle and direction, so a hit test matches
 * what was drawn. drawLines wraps the guide's error and programme texts into a fixed number of
 * lines.
 */
#include "screens/live_tv/live_preview_panel.h"

#include "prefs/app_language.h"
#include "screens/live_tv/image_fallback.h"
#include "screens/live_tv/inline_preview.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/text_painter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vk {

namespace {

// Sizes are in canvas units before the layout's scale. paint multiplies each font size by
// Layout::scale.
constexpr qreal titleSize = 17, bodySize = 13, headingSize = 12, buttonSize = 36;
// The guide area has a fixed height in the column; its contents are not measured.
constexpr qreal guideHeight = 110;

QColor rgba(QRgb argb, double opacity = 1.0)
{
    return kestrovaColor(argb, opacity);
}

// Draws text wrapped to at most maxLines, the last one ellipsised.
void drawLines(QPainter &painter, const QRectF &rect, const QString &text, int maxLines, Qt::Alignment align)
{
    const QFontMetricsF metrics(painter.font());
    const qreal lineHeight = metrics.lineSpacing();
    QString rest = text;
    qreal y = rect.top();
    // Each pass draws one line and removes it from rest. An empty text draws nothing, and the loop
    // ends early once rest is used up.
    for (int line = 0; line < maxLines && !rest.isEmpty(); ++line) {
        // The last allowed line, or any remainder that fits whole, is drawn elided to the width,
        // and drawing stops there.
        if (line == maxLines - 1 || metrics.horizontalAdvance(rest) <= rect.width()) {
            const QString shown = metrics.elidedText(rest, Qt::ElideRight, rect.width());
            text::drawLine(painter, QRectF(rect.left(), y, rect.width(), lineHeight), align | Qt::AlignVCenter, shown);
            return;
        }
        // The longest prefix ending at a space that fits; else cut at the width.
        qsizetype cut = rest.size();
        // Searches from the full length down for the longest prefix whose advance fits the width.
        // With a width narrower than the first character, cut reaches 0.
        while (cut > 0 && metrics.horizontalAdvance(rest.left(cut)) > rect.width())
            --cut;
        // Looks at one character past the fitting prefix, so a space right after it also counts as
        // a break. Example: "News at ten" where only "News at" fits gives cut 7; left(8) is "News
        // at ", and the last space there is at index 7. A space at index 0 is ignored, since
        // breaking there would draw nothing.
        const qsizetype space = rest.left(cut + 1).lastIndexOf(QLatin1Char(' '));
        if (space > 0)
            cut = space;
        text::drawLine(painter, QRectF(rect.left(), y, rect.width(), lineHeight), align | Qt::AlignVCenter,
                       rest.left(std::max<qsizetype>(cut, 1)));
        // Leading spaces of the next line are trimmed, so a break at a space does not indent the
        // following line.
        rest = rest.mid(std::max<qsizetype>(cut, 1)).trimmed();
        y += lineHeight;
    }
}

} // namespace

QString LivePreviewPanel::titleText(const LiveTvChannel &channel)
{
    return channel.number().isEmpty() ? channel.name() : channel.number() + QStringLiteral("  ") + channel.name();
}

QString LivePreviewPanel::categoryText(const LiveTvChannel &channel)
{
    // A group that is empty or only whitespace shows as "LIVE". Otherwise the group is used as it
    // is, untrimmed.
    const QString group = channel.group().trimmed().isEmpty() ? QStringLiteral("LIVE") : channel.group();
    return AppLanguage::translate(QStringLiteral("Category:")) + QLatin1Char(' ') + group;
}

LivePreviewPanel::Layout LivePreviewPanel::layout(const QRectF &panel, bool rightToLeft) const
{
    Layout out;
    const QRectF inner = panel.adjusted(margin, margin, -margin, -margin);
    const qreal width = inner.width();
    // The column at the panel's width, then scaled to fit its height.
    const qreal frameHeight = width * 9 / 16;
    // The title's two lines and the texts under it take the height their
    // fonts need at the text size, so the title never runs into the category.
    const KestrovaTheme &theme = KestrovaTheme::current();
    // The title row is at least as tall as the play button and tall enough for two bold title
    // lines. The category and heading rows are at least 1.6 times their font size, so small fonts
    // still get room.
    const qreal titleHeight = std::max<qreal>(buttonSize, text::lineHeight(theme.font(titleSize, QFont::Bold), 2));
    const qreal categoryHeight = std::max<qreal>(bodySize * 1.6, text::lineHeight(theme.font(bodySize)));
    const qreal headingHeight = std::max<qreal>(headingSize * 1.6, text::lineHeight(theme.font(headingSize)));
    // The column's unscaled height: the rows plus the fixed gaps 14, 6, 4, 14, the 1-unit divider,
    // 8 and 8.
    const qreal natural = frameHeight + 14 + titleHeight + 6 + categoryHeight + 4 + categoryHeight + 14 + 1 + 8 +
                          headingHeight + 8 + guideHeight;
    // The scale only shrinks. Example: inner width 400 gives a 225-unit frame; if natural is 600
    // and the inner height is 480, the scale is 0.8 and every row, gap and the column width are
    // multiplied by 0.8. The narrower column stays at the inner left edge.
    out.scale = std::min<qreal>(1, inner.height() / natural);
    const qreal s = out.scale;
    const qreal left = inner.left();
    const qreal w = width * s;
    qreal y = inner.top();
    out.frame = QRectF(left, y, w, frameHeight * s);
    y += (frameHeight + 14) * s;
    // The button is at the column's end, centred vertically in the title row. The title leaves the
    // button's width plus a 10-unit gap.
    out.playButton =
        QRectF(left + w - buttonSize * s, y + (titleHeight - buttonSize) / 2 * s, buttonSize * s, buttonSize * s);
    out.title = QRectF(left, y, w - (buttonSize + 10) * s, titleHeight * s);
    y += (titleHeight + 6) * s;
    out.category = QRectF(left, y, w, categoryHeight * s);
    y += (categoryHeight + 4) * s;
    out.hint = QRectF(left, y, w, categoryHeight * s);
    y += (categoryHeight + 14) * s;
    // The divider stays at least one unit tall at small scales.
    out.divider = QRectF(left, y, w, std::max<qreal>(1, s));
    y += (1 + 8) * s;
    out.heading = QRectF(left, y, w, headingHeight * s);
    y += (headingHeight + 8) * s;
    out.guide = QRectF(left, y, w, guideHeight * s);
    if (rightToLeft) {
        // Mirrors a rectangle across the column's centre, the span from left to left + w. Only the
        // button and the title differ from full width, so only those two move; the other rows
        // already span the whole column.
        const auto mirror = [&](QRectF &r) { r.moveLeft(left + (left + w) - r.right()); };
        mirror(out.playButton);
        mirror(out.title);
    }
    return out;
}

void LivePreviewPanel::paint(QPainter &painter, const QRectF &panel) const
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // With no channel, only the centred placeholder is drawn, and the early restore keeps save and
    // restore balanced.
    if (!channel) {
        painter.setFont(theme.font(15));
        painter.setPen(rgba(KestrovaColors::text, 0.7));
        painter.drawText(panel, Qt::AlignCenter, QStringLiteral("Select a channel"));
        painter.restore();
        return;
    }
    const Layout l = layout(panel, painter.layoutDirection() == Qt::RightToLeft);
    const qreal s = l.scale;

    // The frame: the preview's video surface lies over it as a child widget,
    // so only what shows without a picture is painted here.
    QPainterPath frame;
    frame.addRoundedRect(l.frame, 12 * s, 12 * s);
    painter.fillPath(frame, QColor(0x05, 0x08, 0x0d));
    // A failed preview shows the failure text over the dark frame. The logo is drawn only when
    // there is no enabled preview, or while the preview shows no video yet. When video shows, the
    // frame is only filled, because the video surface covers it.
    if (previewEnabled && preview && preview->showsFailure()) {
        painter.setFont(theme.font(14 * s));
        painter.setPen(rgba(KestrovaColors::text, 0.75));
        painter.drawText(l.frame, Qt::AlignCenter, QStringLiteral("Channel unavailable"));
    } else if (!previewEnabled || !preview || !preview->showsVideo()) {
        // Without a preview, and under the loading layer while a channel starts.
        ImageFallback::paintLogo(painter, l.frame, logo, channel->name(), 12 * s);
    }

    painter.setPen(rgba(KestrovaColors::text));
    painter.setFont(theme.font(titleSize * s, QFont::Bold));
    const Qt::Alignment start =
        Qt::AlignAbsolute | (painter.layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    // A channel's name: two lines, smaller, and only then cut.
    text::drawWrapped(painter, l.title, start | Qt::AlignVCenter, titleText(*channel), 2, text::Role::Label);

    painter.setPen(Qt::NoPen);
    // The button is drawn in the accent colour only when onPlay is set, and in the outline colour
    // otherwise; tap also refuses without onPlay.
    painter.setBrush(onPlay ? rgba(KestrovaColors::accent) : rgba(KestrovaColors::outline));
    painter.drawEllipse(l.playButton);
    // The full-screen icon: four corners.
    painter.setPen(QPen(rgba(KestrovaColors::background), 2 * s, Qt::SolidLine, Qt::RoundCap));
    const QRectF icon = l.playButton.adjusted(11 * s, 11 * s, -11 * s, -11 * s);
    // Each corner gets two strokes pointing inward, each 35 % of the icon's width. Example: a
    // 36-unit button at scale 1 leaves a 14-unit icon after the 11-unit insets, so each stroke is
    // 4.9 units.
    const qreal c = icon.width() * 0.35;
    for (const auto &[corner, dx, dy] :
         {std::tuple{icon.topLeft(), 1, 1}, std::tuple{icon.topRight(), -1, 1}, std::tuple{icon.bottomLeft(), 1, -1},
          std::tuple{icon.bottomRight(), -1, -1}}) {
        painter.drawLine(corner, corner + QPointF(dx * c, 0));
        painter.drawLine(corner, corner + QPointF(0, dy * c));
    }

    painter.setPen(rgba(KestrovaColors::fieldLabel));
    painter.setFont(theme.font(bodySize * s));
    text::draw(painter, l.category, start | Qt::AlignVCenter, categoryText(*channel));
    // The hint line draws a star at the start edge, no taller than the line or 14 scaled units.
    // The text follows after a 6-unit gap. The star is filled and gold for a favourite, outlined
    // and dimmed otherwise.
    if (!favouriteHint.isEmpty()) {
        const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
        const qreal starSize = std::min<qreal>(l.hint.height(), 14 * s);
        QRectF starBox(0, 0, starSize, starSize);
        starBox.moveCenter(
            QPointF(rtl ? l.hint.right() - starSize / 2 : l.hint.left() + starSize / 2, l.hint.center().y()));
        icons::star(painter, starBox, favourite ? kestrovaColor(0xFFFFC94A) : kestrovaColor(KestrovaColors::text, 0.6),
                    {.filled = favourite, .outlineWidth = 1.2 * s});
        const QRectF words =
            rtl ? l.hint.adjusted(0, 0, -(starSize + 6 * s), 0) : l.hint.adjusted(starSize + 6 * s, 0, 0, 0);
        painter.setPen(rgba(KestrovaColors::fieldLabel));
        painter.setFont(theme.font(bodySize * s));
        text::draw(painter, words, start | Qt::AlignVCenter, favouriteHint);
    }
    painter.fillRect(l.divider, rgba(KestrovaColors::outline));
    painter.setPen(rgba(KestrovaColors::accent));
    painter.setFont(theme.font(headingSize * s, QFont::Bold));
    text::draw(painter, l.heading, start | Qt::AlignVCenter, AppLanguage::translate(QStringLiteral("NOW PLAYING")),
               text::Role::Title);

    // The guide area shows one state, checked in this order: loading, error, a programme, or the
    // unavailable text. While loading it shows a still track with its first 35 % in the accent
    // colour.
    if (guideLoading) {
        const QRectF track(l.guide.left(), l.guide.top() + 4 * s, l.guide.width(), 3 * s);
        painter.fillRect(track, rgba(KestrovaColors::outline));
        painter.fillRect(QRectF(track.left(), track.top(), track.width() * 0.35, track.height()),
                         rgba(KestrovaColors::accent));
    } else if (guideError) {
        painter.setPen(rgba(KestrovaColors::error));
        painter.setFont(theme.font(bodySize * s));
        drawLines(painter, l.guide, *guideError, 5, start);
    } else if (nowPlaying) {
        painter.setPen(rgba(KestrovaColors::text));
        painter.setFont(theme.font(15 * s, QFont::Bold));
        const qreal line = QFontMetricsF(painter.font()).lineSpacing();
        drawLines(painter, l.guide, nowPlaying->title(), 1, start);
        if (!nowPlaying->description().isEmpty()) {
            painter.setPen(rgba(KestrovaColors::text, 0.75));
            painter.setFont(theme.font(bodySize * s));
            drawLines(painter, l.guide.adjusted(0, line + 6 * s, 0, 0), nowPlaying->description(), 5, start);
        }
    } else {
        painter.setPen(rgba(KestrovaColors::text, 0.6));
        painter.setFont(theme.font(bodySize * s));
        painter.drawText(l.guide, start | Qt::AlignTop, QStringLiteral("EPG information unavailable"));
    }
    painter.restore();
}

QString LivePreviewPanel::toolTip(const QRectF &panel, QPointF point, bool rightToLeft) const
{
    // Uses the same layout as paint, so the caller must pass the panel rectangle and direction
    // that were painted.
    if (!channel || !layout(panel, rightToLeft).playButton.contains(point))
        return {};
    return QStringLiteral("Play fullscreen");
}

bool LivePreviewPanel::tap(const QRectF &panel, QPointF point, bool rightToLeft) const
{
    // A tap that misses, or comes with no channel or no onPlay, is not consumed, and the caller
    // gets false.
    if (!channel || !onPlay || !layout(panel, rightToLeft).playButton.contains(point))
        return false;
    onPlay();
    return true;
}

} // namespace vk
