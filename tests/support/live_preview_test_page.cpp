/*
 * A test page that draws a channel list beside a preview panel, all in canvas units, with an
 * inline preview video under a transparent PreviewLayer. layoutPage names the rects for the list,
 * the panel and each visible row. paintPage draws from those rects, and placeChildren keeps the
 * layer on top with the video view beneath it at the panel's frame. Up and Down move the current
 * channel, Enter opens an info overlay that takes every key until Enter or Back closes it, and
 * taps on rows select or toggle favourites. updateRing keeps an AnimationClock subscription only
 * while the loading ring is shown.
 */
#include "live_preview_test_page.h"

#include "playback/multi_player.h"
#include "screens/live_tv/channel_info_overlay.h"
#include "screens/live_tv/channel_list_item.h"
#include "screens/live_tv/channel_logos.h"
#include "screens/live_tv/live_preview_panel.h"
#include "ui/animation_clock.h"
#include "ui/kestrova_theme.h"
#include "ui/video_view.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QToolTip>
#include <QtMath>

namespace vk {

namespace {

// Sizes in canvas units. Example at width 1000: the list is (1000 − 72) × 0.36 = 334.08 wide, from
// x 24 to 358.08. The panel then starts at 382.08 and ends at 976, one outer margin from the edge.
constexpr qreal outer = 24, rowGap = 6, listShare = 0.36;

// Row rects are named "row:" plus their index; handleTap and toolTipAt read the index back from
// the text after those four characters.
QString rowName(int i)
{
    return QStringLiteral("row:%1").arg(i);
}

} // namespace

// The transparent layer above the video surface, so the surface never covers
// the loading layer or the overlay.
class PreviewLayer final : public KestrovaCanvasWidget {
public:
    explicit PreviewLayer(LivePreviewTestPage *page) : KestrovaCanvasWidget(page), m_page(page)
    {
        // Mouse events pass through to the page below, so taps and tooltips are handled by the
        // page, not by the layer.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintCanvas(QPainter &painter, QSizeF size) override { m_page->paintOverVideo(painter, size); }

private:
    LivePreviewTestPage *m_page;
};

LivePreviewTestPage::LivePreviewTestPage(QList<LiveTvChannelPtr> channels, bool previewEnabled, QWidget *parent)
    : KestrovaPage(parent), m_channels(std::move(channels)), m_previewEnabled(previewEnabled),
      m_layer(new PreviewLayer(this)), m_logos(new ChannelLogos(NetworkImageLoader::instance(), this))
{
    setContentScale();
    connect(m_logos, &ChannelLogos::changed, this, [this] { update(); });
    // A preview is started only when it is enabled and a current channel exists at construction.
    if (m_previewEnabled && current()) {
        m_preview = new InlinePreview(current()->url(), this);
        // Any change of the preview re-places the video view, re-checks the ring, and repaints
        // both the page and the layer.
        connect(m_preview, &InlinePreview::changed, this, [this] {
            placeView();
            updateRing();
            update();
            m_layer->update();
        });
        m_preview->start();
    }
    // Runs even without a preview, so the layer starts hidden.
    updateRing();
}

LivePreviewTestPage::~LivePreviewTestPage() = default;

QWidget *LivePreviewTestPage::layer() const
{
    return m_layer;
}

LiveTvChannelPtr LivePreviewTestPage::current() const
{
    return m_index >= 0 && m_index < m_channels.size() ? m_channels[m_index] : nullptr;
}

void LivePreviewTestPage::setChannelIndex(int index)
{
    // Example: pressing Down on the last row asks for size(), which is clamped back to the current
    // index, so the early return skips any repaint.
    index = std::clamp(index, 0, int(m_channels.size()) - 1);
    if (index == m_index)
        return;
    m_index = index;
    // The same preview keeps running and switches to the new channel's address.
    if (m_preview && current())
        m_preview->setUrl(current()->url());
    relayout();
    update();
    m_layer->update();
}

PageLayout LivePreviewTestPage::layoutPage(const PageLayoutInput &input) const
{
    PageLayout layout;
    const qreal width = input.size.width(), height = input.size.height();
    const QRectF list(outer, outer, (width - 3 * outer) * listShare, height - 2 * outer);
    const QRectF panel(list.right() + outer, outer, width - list.right() - 2 * outer, height - 2 * outer);
    const auto put = [&](const QString &name, const QRectF &r) {
        layout.set(name, CanvasMapper::mirrored(r, width, input.direction));
    };
    put(QStringLiteral("list"), list);
    put(QStringLiteral("panel"), panel);
    for (int i = 0; i < m_channels.size(); ++i) {
        const QRectF row(list.left(), list.top() + i * (ChannelListItem::height + rowGap), list.width(),
                         ChannelListItem::height);
        // A row that would pass the list's bottom gets no rect, nor does any row after it.
        // Painting, taps and tooltips only reach rows that have one.
        if (row.bottom() > list.bottom())
            break;
        put(rowName(i), row);
    }
    return layout;
}

void LivePreviewTestPage::paintPage(QPainter &painter, const PageLayout &layout)
{
    const PageLayoutInput input = layoutInput();
    painter.setLayoutDirection(input.direction);
    for (int i = 0; i < m_channels.size() && layout.has(rowName(i)); ++i) {
        ChannelListItem item;
        item.channel = m_channels[i];
        item.focused = i == m_index;
        item.favourite = m_favourites.contains(m_channels[i]->url());
        const QRectF row = layout.rect(rowName(i));
        // The logo is requested at the device-pixel size of the row's logo rect, mirrored for
        // right-to-left.
        item.logo = m_logos->logo(m_channels[i]->logo(),
                                  pixelsOf(item.layout(row, input.textScale, input.direction == Qt::RightToLeft).logo));
        item.paint(painter, row, input.textScale);
    }
    LivePreviewPanel panel;
    panel.channel = current();
    panel.previewEnabled = m_previewEnabled;
    panel.preview = m_preview;
    panel.onPlay = [] {};
    const QRectF panelRect = layout.rect(QStringLiteral("panel"));
    if (current())
        panel.logo = m_logos->logo(current()->logo(),
                                   pixelsOf(panel.layout(panelRect, input.direction == Qt::RightToLeft).frame));
    panel.paint(painter, panelRect);
    // Rows out of view let go of their logos (a download in flight stops).
    m_logos->releaseUnused();
}

QSize LivePreviewTestPage::pixelsOf(const QRectF &canvasRect) const
{
    // Example: a canvas rect that maps to 100.2 × 50 pixels at a device ratio of 1.5 gives 150.3 ×
    // 75, which rounds up to 151 × 75.
    const QSizeF size = mapper().toPixels(canvasRect).size() * devicePixelRatioF();
    return QSize(qCeil(size.width()), qCeil(size.height()));
}

void LivePreviewTestPage::paintOverVideo(QPainter &painter, QSizeF canvas)
{
    painter.save();
    // Combines the page's transform with the layer's, so the panel's canvas rects line up with the
    // page under it.
    painter.setTransform(pageTransform(canvas), true);
    const PageLayoutInput input = layoutInput();
    painter.setLayoutDirection(input.direction);
    if (m_preview && m_preview->showsLoading() && current()) {
        LivePreviewPanel panel;
        panel.channel = current();
        const QRectF frame =
            panel.layout(pageLayout().rect(QStringLiteral("panel")), input.direction == Qt::RightToLeft).frame;
        painter.fillRect(frame, QColor(0, 0, 0, 110));
        QRectF ring(0, 0, 34, 34);
        ring.moveCenter(frame.center());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kestrovaColor(KestrovaColors::accent), 3, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arcs in sixteenths of a degree, so 5760 is a full turn. The start is a
        // quarter turn (the top) minus the current turn, and the span runs 270 degrees clockwise.
        // Example: a turn of 0.5 starts at −1440, that is −90 degrees.
        painter.drawArc(ring, int((0.25 - m_ringTurn) * 5760), -270 * 16);
    }
    // Restored before the overlay, which is drawn in unscaled canvas coordinates.
    painter.restore();
    if (m_overlayOpen) {
        // Over everything, the video too: the whole canvas, outside the page scale.
        painter.save();
        painter.setLayoutDirection(input.direction);
        ChannelInfoOverlay overlay;
        overlay.channel = current();
        overlay.ringTurn = m_ringTurn;
        overlay.paint(painter, QRectF(QPointF(), canvas));
        painter.restore();
    }
}

bool LivePreviewTestPage::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    // While the overlay is open every key is consumed; only Enter or Back closes it.
    if (m_overlayOpen) {
        if (isEnterKey(key) || isBackKey(key)) {
            m_overlayOpen = false;
            updateRing();
            m_layer->update();
        }
        return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        setChannelIndex(m_index + (key == Qt::Key_Down ? 1 : -1));
        return true;
    }
    if (isEnterKey(key) && current()) {
        m_overlayOpen = true;
        updateRing();
        m_layer->update();
        return true;
    }
    return false;
}

void LivePreviewTestPage::handleTap(const QString &name, QPointF canvasPoint)
{
    if (m_overlayOpen)
        return;
    if (!name.startsWith(QStringLiteral("row:")))
        return;
    // The text after "row:" is the row's index.
    const int i = name.mid(4).toInt();
    ChannelListItem item;
    item.channel = m_channels.value(i);
    item.onTap = [this, i] { setChannelIndex(i); };
    item.onToggleFavourite = [this, i] {
        const QString url = m_channels[i]->url();
        // QSet::remove returns false when the address was absent, so a single tap either removes
        // the favourite or adds it.
        if (!m_favourites.remove(url))
            m_favourites.insert(url);
        update();
    };
    const PageLayoutInput input = layoutInput();
    // The item decides from the point whether the tap selects the row or toggles its favourite.
    item.tap(pageLayout().rect(name), canvasPoint, input.textScale, input.direction == Qt::RightToLeft);
}

QRectF LivePreviewTestPage::frameRect() const
{
    LivePreviewPanel panel;
    panel.channel = current();
    return panel.layout(pageLayout().rect(QStringLiteral("panel")), layoutInput().direction == Qt::RightToLeft).frame;
}

void LivePreviewTestPage::updateRing()
{
    // The ring turns only while the preview shows loading for an existing channel.
    const bool turning = m_preview && m_preview->showsLoading() && current();
    // A transparent layer over the video makes every video frame repaint the
    // page below it: it is shown only while it has something to draw.
    m_layer->setVisible(turning || m_overlayOpen);
    // A set tick means the page is already subscribed, so a repeated call neither subscribes twice
    // nor unsubscribes twice.
    if (turning == bool(m_ringTick))
        return;
    if (!turning) {
        AnimationClock::instance().unsubscribe(m_ringTick);
        m_ringTick = {};
        return;
    }
    m_ringTick = AnimationClock::instance().subscribe(this, [this](qint64 now) {
        // Example: at now = 12345 ms the turn is 345 / 1000 = 0.345, so the ring makes one full
        // turn per second.
        m_ringTurn = qreal(now % 1000) / 1000;
        // Only the frame is drawn again, not the whole page.
        m_layer->update(mapper().toPixels(frameRect()).toAlignedRect());
    });
}

QString LivePreviewTestPage::toolTipAt(QPointF point) const
{
    if (m_overlayOpen)
        return {};
    const PageLayoutInput input = layoutInput();
    const bool rtl = input.direction == Qt::RightToLeft;
    // hitTest with the "row:" prefix gives the name of the row under the point, or an empty
    // string.
    if (const QString row = pageLayout().hitTest(point, QStringLiteral("row:")); !row.isEmpty()) {
        ChannelListItem item;
        item.channel = m_channels.value(row.mid(4).toInt());
        return item.toolTip(pageLayout().rect(row), point, input.textScale, rtl);
    }
    LivePreviewPanel panel;
    panel.channel = current();
    return panel.toolTip(pageLayout().rect(QStringLiteral("panel")), point, rtl);
}

bool LivePreviewTestPage::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // The widget position is mapped to canvas coordinates before the hit test. Empty text
        // hides any tooltip shown before, and the event counts as handled either way.
        const QString text = toolTipAt(mapper().toCanvas(QPointF(help->pos())));
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return KestrovaPage::event(event);
}

void LivePreviewTestPage::placeView()
{
    // The preview may not have a view yet; the next change signal calls this again.
    VideoView *view = m_preview ? m_preview->view() : nullptr;
    if (!view)
        return;
    if (view->parentWidget() != this)
        view->setParent(this);
    LivePreviewPanel panel;
    panel.channel = current();
    const PageLayoutInput input = layoutInput();
    const QRectF frame =
        panel.layout(pageLayout().rect(QStringLiteral("panel")), input.direction == Qt::RightToLeft).frame;
    view->setGeometry(mapper().toPixels(frame).toAlignedRect());
    // Kept under the layer so the ring and the overlay stay visible above the video.
    view->stackUnder(m_layer);
    view->setVisible(m_preview->showsVideo());
}

void LivePreviewTestPage::placeChildren(const CanvasMapper &, const PageLayout &)
{
    // The layer covers the whole page and is raised above the other children before the video is
    // placed beneath it.
    m_layer->setGeometry(rect());
    m_layer->raise();
    placeView();
    m_layer->update();
}

} // namespace vk
