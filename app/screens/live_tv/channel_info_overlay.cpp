/*
 * Draws a channel's info panel over a veiled page: the name, group and optional number, then the
 * guide's state (a loading ring, an error, the programme now on with its description, or an
 * unavailable notice), and an OK hint. blocksFor builds the ordered list of blocks. panelRect sums
 * their wrapped heights to size a centred panel, and paint walks the same list to draw them, so
 * both stay in step for the same overlay state. texts gives the blocks' strings, with an empty
 * string where the ring goes.
 */
#include "screens/live_tv/channel_info_overlay.h"

#include "ui/kestrova_theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace vk {

namespace {

// The space between the panel's edge and its text on each side; the text width is the panel width
// minus twice this.
constexpr qreal padding = 24;

// One stacked line of the panel; gapBefore is the space above it, and an empty text marks the
// loading ring's place.
struct Block {
    QString text;
    QFont font;
    QColor colour;
    qreal gapBefore;
    Qt::Alignment align;
};

} // namespace

// The guide branches exclude each other in this order: loading wins over an error, and an error
// over the programme now on.
static QList<Block> blocksFor(const ChannelInfoOverlay &o, bool rtl)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    // AlignAbsolute keeps Left and Right literal, so right-to-left is mirrored here by hand and
    // not flipped a second time by the painter.
    const Qt::Alignment start = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    const Qt::Alignment end = Qt::AlignAbsolute | (rtl ? Qt::AlignLeft : Qt::AlignRight);
    const QColor text = kestrovaColor(KestrovaColors::text);
    const QColor dim = kestrovaColor(KestrovaColors::text, 0.75);
    QList<Block> blocks;
    blocks.append({o.channel->name(), theme.font(24, QFont::Bold), text, 0, start});
    blocks.append({o.channel->group(), theme.font(14), kestrovaColor(KestrovaColors::fieldLabel), 8, start});
    if (!o.channel->number().isEmpty())
        blocks.append({QStringLiteral("#") + o.channel->number(), theme.font(14), dim, 4, start});
    if (o.guideLoading) {
        blocks.append({QString(), theme.font(14), text, 20, start}); // the ring's place
    } else if (o.guideError) {
        blocks.append({*o.guideError, theme.font(14), kestrovaColor(KestrovaColors::error), 20, start});
    } else if (o.nowPlaying) {
        blocks.append({o.nowPlaying->title(), theme.font(17, QFont::DemiBold), text, 20, start});
        if (!o.nowPlaying->description().isEmpty())
            blocks.append({o.nowPlaying->description(), theme.font(14), dim, 6, start});
    } else {
        blocks.append({QStringLiteral("Program information unavailable"), theme.font(14), dim, 20, start});
    }
    blocks.append({QStringLiteral("Press OK to play"), theme.font(13), kestrovaColor(KestrovaColors::accent), 24, end});
    return blocks;
}

static qreal blockHeight(const Block &b, qreal width)
{
    if (b.text.isEmpty())
        return 24; // the ring
    // A near-endless box lets word wrapping alone decide the height; alignment plays no part, so
    // sizing with left alignment matches the painted text.
    return QFontMetricsF(b.font).boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, b.text).height();
}

QStringList ChannelInfoOverlay::texts() const
{
    QStringList out;
    if (channel) {
        for (const Block &b : blocksFor(*this, false))
            out.append(b.text);
    }
    return out;
}

QRectF ChannelInfoOverlay::panelRect(const QRectF &page) const
{
    if (!channel)
        return {};
    // For example, a 600-wide page with a larger maxPanelWidth gives a 552-wide panel whose text
    // wraps at 504.
    const qreal width = std::min(maxPanelWidth, page.width() - 2 * padding);
    qreal height = 2 * padding;
    for (const Block &b : blocksFor(*this, false))
        height += b.gapBefore + blockHeight(b, width - 2 * padding);
    QRectF panel(0, 0, width, height);
    panel.moveCenter(page.center());
    return panel;
}

void ChannelInfoOverlay::paint(QPainter &painter, const QRectF &page) const
{
    if (!channel)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(page, kestrovaColor(KestrovaColors::background, veilOpacity));
    const QRectF panel = panelRect(page);
    QPainterPath box;
    box.addRoundedRect(panel, 16, 16);
    painter.fillPath(box, kestrovaColor(KestrovaColors::panel, 0.95));
    painter.setPen(QPen(kestrovaColor(KestrovaColors::outline), 1));
    painter.drawPath(box);
    const qreal inner = panel.width() - 2 * padding;
    qreal y = panel.top() + padding;
    for (const Block &b : blocksFor(*this, painter.layoutDirection() == Qt::RightToLeft)) {
        y += b.gapBefore;
        const qreal h = blockHeight(b, inner);
        const QRectF rect(panel.left() + padding, y, inner, h);
        // The ring sits at the line's start edge, 22 across, centred in the 24-high block.
        if (b.text.isEmpty()) {
            QRectF ring(0, 0, 22, 22);
            const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
            ring.moveCenter(QPointF(rtl ? rect.right() - 11 : rect.left() + 11, rect.center().y()));
            painter.setPen(QPen(kestrovaColor(KestrovaColors::accent), 2.5, Qt::SolidLine, Qt::RoundCap));
            // Qt arc angles are in sixteenths of a degree, so a ringTurn of 1 is one full turn
            // (5760), negated to spin clockwise; the arc drawn is a quarter circle.
            painter.drawArc(ring, int(-ringTurn * 5760), 90 * 16);
        } else {
            painter.setFont(b.font);
            painter.setPen(b.colour);
            painter.drawText(rect, b.align | Qt::TextWordWrap, b.text);
        }
        y += h;
    }
    painter.restore();
}

} // namespace vk
