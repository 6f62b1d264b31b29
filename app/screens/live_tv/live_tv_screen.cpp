/*
 * Runs the live TV page as one painted canvas. It has a toolbar (brand, search pill, section bar,
 * refresh ring, back button), a sidebar with three fixed rows followed by one row per category, a
 * channel list, and a preview panel. m_lists turns the current selection, the live favourites,
 * their revision and the search query into a list of channel indices. m_channelIndex points into
 * that list, and highlighted resolves it to a channel. Every change of the highlight ends in
 * followHighlight, which keeps the guide lookup and the inline preview on the highlighted channel
 * and repaints the panel. Paint events draw only the areas their clip touches, rows are reused as
 * cached pictures, and a transparent LiveTvLayer above the video paints the loading ring, messages
 * and the channel overlay. The asynchronous operations check a QPointer and onStack after each
 * await before touching the page.
 */
#include "screens/live_tv/live_tv_screen.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "playback/multi_player.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "prefs/app_player_settings.h"
#include "screens/live_tv/channel_info_overlay.h"
#include "screens/live_tv/channel_list_item.h"
#include "screens/live_tv/channel_logos.h"
#include "screens/live_tv/inline_preview.h"
#include "screens/live_tv/live_preview_panel.h"
#include "screens/playback/open_player.h"
#include "ui/animation_clock.h"
#include "ui/brand_logo.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/key_cursor.h"
#include "ui/media_section_bar.h"
#include "ui/page_navigator.h"
#include "ui/parental_pin_request.h"
#include "ui/search_field.h"
#include "ui/text_painter.h"
#include "ui/transient_message.h"
#include "ui/video_view.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QtMath>

#include <cmath>

namespace vk {

namespace {

// Canvas units: outer is the page margin, gap separates the columns, panelPad is the inset inside
// the sidebar and list boxes.
constexpr qreal outer = 24, gap = 12, panelPad = 10;
// Category rows start at firstGroupRow, so row minus firstGroupRow indexes m_lists.groups().
constexpr int historyRow = 0, allRow = 1, favouritesRow = 2, firstGroupRow = 3;

QString translated(const QString &text)
{
    return AppLanguage::translate(text);
}

// The page's own words (prefs/translations.tsv, table live).
QString liveText(const QString &text)
{
    // The table is built on the first call and shared by every page after that.
    static const TranslationTable table(translation_data::live());
    return AppLanguage::translate(table, text);
}

// The page's rectangles before mirroring: the rows' geometry reads them too.
struct Frame {
    QRectF toolbar, brand, search, section, refresh, back, sidebar, list, panel;
    qreal toolbarScale = 1;
};

// The toolbar row is laid out from its end: back, then refresh, section and search, each with its
// gap. The brand sits at the start. When the canvas is too narrow for the fixed widths, every
// toolbar box shrinks by one factor. Example: w 1000 leaves 952 between margins; if fixed totals
// 1100, the scale is 952 / 1100 ≈ 0.87.
Frame frameFor(QSizeF canvas, bool withRefresh)
{
    Frame f;
    const qreal w = canvas.width(), h = canvas.height();
    f.toolbar = QRectF(0, 0, w, LiveTvScreen::toolbarHeight);
    const qreal brandWidth = LiveTvScreen::sidebarShare * w - outer;
    const qreal fixed = brandWidth + LiveTvScreen::searchWidth + LiveTvScreen::sectionWidth + 14 + 12 +
                        LiveTvScreen::backSize + (withRefresh ? 30 : 0);
    const qreal rowWidth = std::max(w - 2 * outer, fixed);
    const qreal s = std::min(1.0, (w - 2 * outer) / rowWidth);
    f.toolbarScale = s;
    const qreal rowHeight = LiveTvScreen::searchHeight;
    const qreal top = (LiveTvScreen::toolbarHeight - rowHeight * s) / 2;
    // Takes unscaled x and sizes along the toolbar row, scales them, and centres the box
    // vertically in the row.
    const auto box = [&](qreal x, qreal width, qreal height) {
        return QRectF(outer + x * s, top + (rowHeight - height) / 2 * s, width * s, height * s);
    };
    f.brand = box(0, brandWidth, rowHeight);
    qreal x = rowWidth - LiveTvScreen::backSize;
    f.back = box(x, LiveTvScreen::backSize, LiveTvScreen::backSize);
    if (withRefresh) {
        // The refresh ring exists only with a refresh flag; otherwise f.refresh stays empty, and
        // layoutPage leaves it out of the layout.
        x -= 12 + 18;
        f.refresh = box(x, 18, 18);
    }
    x -= 12 + LiveTvScreen::sectionWidth;
    f.section = box(x, LiveTvScreen::sectionWidth, rowHeight);
    x -= 14 + LiveTvScreen::searchWidth;
    f.search = box(x, LiveTvScreen::searchWidth, LiveTvScreen::searchHeight);

    const qreal bodyTop = LiveTvScreen::toolbarHeight;
    const qreal sidebarWidth = LiveTvScreen::sidebarShare * w;
    f.sidebar = QRectF(outer, bodyTop, sidebarWidth - outer - gap / 2, h - bodyTop - outer);
    // The area right of the sidebar is split 28 : 72 between the list and the panel. Example: an
    // area of 720 gives a 280-unit list slot and a 410-unit panel after the half gap and the outer
    // margin.
    const qreal area = w - sidebarWidth;
    const qreal listWidth = area * 28 / 72;
    f.list = QRectF(sidebarWidth + gap / 2, bodyTop, listWidth - gap, h - bodyTop - outer);
    f.panel =
        QRectF(sidebarWidth + listWidth + gap / 2, bodyTop, area - listWidth - gap / 2 - outer, h - bodyTop - outer);
    return f;
}

qreal sideRowTop(int row)
{
    const qreal pitch = LiveTvScreen::sideRowHeight + LiveTvScreen::sideRowGap;
    // Offset from the sidebar's top, including panelPad. Category rows are pushed down by
    // dividerHeight to make room for the divider. Example: row 3 sits at panelPad + 3 × pitch +
    // dividerHeight.
    return panelPad + row * pitch + (row >= firstGroupRow ? LiveTvScreen::dividerHeight : 0);
}

qreal listPitch()
{
    return ChannelListItem::height + LiveTvScreen::listRowGap;
}

LiveTvScreen::GuideLoader &chosenGuideLoader()
{
    // Empty until setGuideLoader sets it; when empty, loadEpg asks PlaylistSession instead.
    static LiveTvScreen::GuideLoader loader;
    return loader;
}

} // namespace

// The canvas rectangles a paint event covers (the painter's system clip): a
// move of the highlight repaints two rows and the panel, not what lies between.
struct LiveTvScreen::Dirty {
    std::vector<QRectF> rects;
    bool intersects(const QRectF &r) const
    {
        return std::any_of(rects.begin(), rects.end(), [&r](const QRectF &d) { return d.intersects(r); });
    }
};

namespace {

LiveTvScreen::Dirty dirtyOf(QPainter &painter)
{
    LiveTvScreen::Dirty dirty;
    // Without a paint engine or a system clip, the one huge rectangle makes every area count as
    // dirty, and the whole page is painted.
    const QRegion clip = painter.paintEngine() ? painter.paintEngine()->systemClip() : QRegion();
    if (clip.isEmpty()) {
        dirty.rects.push_back(QRectF(-1e9, -1e9, 2e9, 2e9));
        return dirty;
    }
    // The clip is in device pixels. The inverse device transform brings it back to canvas units,
    // and the one-unit growth keeps antialiased edges on the boundary inside the repaint.
    const QTransform toCanvas = painter.deviceTransform().inverted();
    for (const QRect &r : clip)
        dirty.rects.push_back(toCanvas.mapRect(QRectF(r)).adjusted(-1, -1, 1, 1));
    return dirty;
}

// A row painted once into a picture at the device scale and blitted after:
// scrolling and a moving highlight reuse the rows that did not change.
template <typename PaintFn>
QImage rowPicture(LiveTvScreen::PictureCache &cache, const QString &key, QSizeF size, double scale,
                  Qt::LayoutDirection direction, PaintFn paint)
{
    // On a hit, nothing is painted, so the key must hold everything that changes how the row
    // looks.
    QImage found = cache.find(key);
    if (!found.isNull())
        return found;
    // The picture is two units larger than the row, and painting is shifted by one unit, so
    // antialiased strokes on the edges are not cut. Callers draw it at topLeft minus (1, 1) to
    // line it up again.
    QImage image(((size + QSizeF(2, 2)) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    // With the device pixel ratio set, drawing the picture at canvas size maps one picture pixel
    // to one device pixel.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setLayoutDirection(direction);
    p.translate(1, 1);
    paint(p, QRectF(QPointF(), size));
    p.end();
    cache.insert(key, image);
    return image;
}

// The rounded box behind the sidebar and the list: filling that much
// antialiased, translucent area costs more than the rows on it.
void paintBox(QPainter &painter, LiveTvScreen::PictureCache &cache, const QRectF &box)
{
    const double scale = paintScale(painter);
    // The key holds only size and scale, so boxes of the same size share one picture. Colours are
    // not in the key; restyle clears the caches instead.
    const QString key = QStringLiteral("%1x%2|%3").arg(box.width()).arg(box.height()).arg(scale);
    const QImage picture = rowPicture(cache, key, box.size(), scale, Qt::LeftToRight, [](QPainter &p, const QRectF &r) {
        p.setPen(QPen(kestrovaColor(KestrovaColors::outline, 0.8), 1));
        p.setBrush(kestrovaColor(KestrovaColors::surface, 0.72));
        p.drawRoundedRect(r, 16, 16);
    });
    painter.drawImage(box.topLeft() - QPointF(1, 1), picture);
}

// The bar at its own width, scaled down (never up) to fit its box.
QRectF sectionBarRect(const QRectF &box, qreal textScale)
{
    const qreal width = MediaSectionBar::preferredWidth(textScale);
    // Example: a 300-unit preferred width in a 240-unit box gives a scale of 0.8, and the bar's
    // height shrinks with it.
    const qreal s = std::min(1.0, box.width() / width);
    QRectF bar(0, 0, width * s, MediaSectionBar::height * s);
    bar.moveCenter(box.center());
    return bar;
}

} // namespace

QImage LiveTvScreen::PictureCache::find(const QString &key)
{
    // Two generations: a hit in m_recent is returned as it is. A hit in m_older is moved into
    // m_recent, so pictures in use survive the next rotation.
    if (auto found = m_recent.constFind(key); found != m_recent.cend())
        return *found;
    auto older = m_older.find(key);
    if (older == m_older.end())
        return {};
    const QImage image = *older;
    m_older.erase(older);
    insert(key, image);
    return image;
}

void LiveTvScreen::PictureCache::insert(const QString &key, const QImage &image)
{
    // When m_recent reaches half the limit (at least 1 entry), it becomes m_older and the previous
    // m_older is dropped. Example: a limit of 200 rotates every 100 insertions, keeping at most
    // about 200 pictures.
    if (m_recent.size() >= std::max(1, m_limit / 2))
        m_older = std::exchange(m_recent, {});
    m_recent.insert(key, image);
}

// The transparent layer above the video surface: the loading ring over the
// frame and the channel overlay over everything, the video too.
class LiveTvLayer final : public KestrovaCanvasWidget {
public:
    explicit LiveTvLayer(LiveTvScreen *page) : KestrovaCanvasWidget(page), m_page(page)
    {
        // Taps pass through to the page underneath, and the page keeps the keys.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintCanvas(QPainter &painter, QSizeF size) override { m_page->paintOverVideo(painter, size); }

private:
    LiveTvScreen *m_page;
};

void LiveTvScreen::setGuideLoader(GuideLoader loader)
{
    chosenGuideLoader() = std::move(loader);
}

LiveTvScreen::LiveTvScreen(LiveTvFields fields, QWidget *parent)
    : KestrovaPage(parent), m_fields(std::move(fields)), m_message(new TransientMessage(this)),
      m_layer(new LiveTvLayer(this)), m_panelLogo(new ChannelLogos(NetworkImageLoader::instance(), this))
{
    setFocusPolicy(Qt::StrongFocus);
    setContentScale();
    connect(m_panelLogo, &ChannelLogos::changed, this, [this] { repaintPanel(); });
    // A single-shot timer with no delay: several start calls during one event pass merge into one
    // warmListRows run afterwards.
    m_warmTimer = new QTimer(this);
    m_warmTimer->setSingleShot(true);
    m_warmTimer->setInterval(0);
    connect(m_warmTimer, &QTimer::timeout, this, [this] { warmListRows(); });
    m_lists.setChannels(m_fields.session->liveChannels(), m_fields.session->categoriesFor(MediaCategoryKind::live));

    m_search = new QLineEdit(this);
    m_search->setFrame(false);
    // Click focus only, so Tab and the arrow keys do not land in the field; keys reach it through
    // focusSearch.
    m_search->setFocusPolicy(Qt::ClickFocus);
    followSearchFocus(m_search, this);
    // textEdited fires only for the user's edits, not for clear or setText, which is why the clear
    // tap in handleTap calls setSearchQuery itself.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) { setSearchQuery(text); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { setSearchQuery(m_search->text()); });
    connect(m_message, &TransientMessage::changed, this, [this] { syncLayer(); });

    registerCategories();
    AppPlayerSettings::liveOkMode.subscribe(this, [this] {
        // A shown overlay belongs to the mode that opened it.
        update();
    });
    // Changes to the media settings or the parental controls can change which channels and groups
    // are listed; onListsChanged finds out through m_lists.refresh.
    const auto changed = [this] { onListsChanged(); };
    AppMediaSettings::revision.subscribe(this, changed);
    AppMediaSettings::favouritesRevision.subscribe(this, [this] { onFavouritesChanged(); });
    AppParentalControls::blockAdultContent.subscribe(this, changed);
    AppParentalControls::pinProtection.subscribe(this, changed);
    AppLanguage::dependOn(this, [this] { update(); });
    if (const Observable<bool> *flag = refreshFlag())
        flag->subscribe(this, [this] {
            updateRefreshRing();
            update();
        });
    updateRefreshRing();
    connect(&NetworkImageLoader::instance(), &NetworkImageLoader::changed, this, [this] {
        // Only the rows whose logo arrived are painted again.
        const std::vector<int> &visible = visibleList();
        const int first = firstListRow(), last = std::min(int(visible.size()) - 1, first + listRowsShown());
        for (auto it = m_logos.begin(); it != m_logos.end(); ++it) {
            // A viewer counts once it has stopped loading. The shown flag makes each logo trigger
            // only one warm-up and one repaint of the visible rows that carry it.
            const bool ready = it->viewer && it->viewer->state() != NetworkImageLoader::State::loading;
            if (!ready || it->shown)
                continue;
            it->shown = true;
            m_warmTimer->start();
            for (int i = std::max(0, first); i <= last; ++i) {
                if (visible[i] == it.key())
                    repaintListRow(i);
            }
        }
    });

    // The page opens on the All row, with the cursor there and the first channel highlighted.
    m_selection = {LiveChannelLists::Row::all, {}};
    m_sidebarIndex = allRow;
    syncPreview();
    if (LiveTvChannelPtr first = highlighted())
        loadEpg(first);
}

void LiveTvScreen::restyle()
{
    // The cached pictures and the brand mark hold the old theme's colours.
    m_rowPictures.clear();
    m_sidePictures.clear();
    m_boxPictures.clear();
    m_brand = {};
    KestrovaPage::restyle();
}

LiveTvScreen::~LiveTvScreen()
{
    // Stops a guide download that is still running, and the animation ticks, so no callback
    // reaches a destroyed page.
    if (m_guideAbort)
        m_guideAbort->abort();
    AnimationClock::instance().unsubscribe(m_cursorTick);
    AnimationClock::instance().unsubscribe(m_refreshTick);
}

void LiveTvScreen::updateRefreshRing()
{
    const bool turning = refreshing();
    // Subscribes or unsubscribes only when the refreshing state changes.
    if (turning == bool(m_refreshTick))
        return;
    if (!turning) {
        AnimationClock::instance().unsubscribe(m_refreshTick);
        m_refreshTick = {};
        return;
    }
    m_refreshTick = AnimationClock::instance().subscribe(this, [this](qint64 now) {
        // One turn per second, taken from the clock's milliseconds. Example: now 12345 gives a
        // turn of 0.345. Only the ring's pixels are repainted.
        m_refreshTurn = double(now % 1000) / 1000;
        const QRectF ring = pageLayout().rect(QStringLiteral("refresh"));
        if (!ring.isEmpty())
            update(mapper().toPixels(ring.adjusted(-1, -1, 1, 1)).toAlignedRect());
    });
}

QString LiveTvScreen::toolTipAt(QPointF canvasPoint) const
{
    const QString name = pageLayout().hitTest(canvasPoint);
    if (name == QLatin1String("back"))
        return translated(QStringLiteral("Back"));
    if (name == QLatin1String("search") && !m_searchQuery.isEmpty()) {
        // The clear button: the pill's end, as a tap finds it.
        const QRectF search = pageLayout().rect(name);
        const qreal h = search.height();
        const bool rtl = layoutInput().direction == Qt::RightToLeft;
        // The clear zone is a square as wide as the pill is tall, at the pill's end edge.
        // handleTap uses the same test.
        if (rtl ? canvasPoint.x() < search.left() + h : canvasPoint.x() > search.right() - h)
            return translated(QStringLiteral("Clear search"));
    }
    return {};
}

bool LiveTvScreen::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // While the info overlay is open, tooltips are hidden. Returning true keeps the base class
        // from showing a tooltip of its own.
        const QString text = m_infoOverlayOpen ? QString() : toolTipAt(mapper().toCanvas(QPointF(help->pos())));
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return KestrovaPage::event(event);
}

QWidget *LiveTvScreen::layer() const
{
    return m_layer;
}

void LiveTvScreen::leave()
{
    PageNavigator *navigator = PageNavigator::of(this);
    if (!navigator)
        return;
    // Climbs to the nearest ancestor on the navigator's stack. Inside a LiveHostScreen, that
    // ancestor is the host, so Back removes the whole route.
    for (QWidget *w = this; w; w = w->parentWidget()) {
        if (navigator->isOnStack(w)) {
            navigator->remove(w);
            return;
        }
    }
}

void LiveTvScreen::registerCategories()
{
    const QList<LiveTvChannelPtr> &channels = m_fields.session->liveChannels();
    // Both the session's live categories and each channel's own category are registered.
    QStringList names = m_fields.session->categoriesFor(MediaCategoryKind::live);
    names.reserve(names.size() + channels.size());
    for (const LiveTvChannelPtr &channel : channels)
        names.append(LiveChannelLists::categoryFor(*channel));
    AppMediaSettings::registerCategories(MediaCategoryKind::live, names, true);
}

const std::vector<int> &LiveTvScreen::visibleList()
{
    // The favourites revision lets m_lists notice a change in the favourites. The returned list
    // belongs to m_lists, so callers fetch it again after anything that can refresh the lists.
    return m_lists.visible(m_selection, favouriteUrls(), quint64(AppMediaSettings::favouritesRevision.get()),
                           m_searchQuery);
}

LiveTvChannelPtr LiveTvScreen::highlighted()
{
    const std::vector<int> &list = visibleList();
    // The index can be out of range, for example -1 after playChannel does not find its channel,
    // or past the end after the list shrinks. In that case there is no highlight.
    if (m_channelIndex < 0 || m_channelIndex >= int(list.size()))
        return nullptr;
    return m_lists.channels()[list[m_channelIndex]];
}

int LiveTvScreen::visibleCount()
{
    return int(visibleList().size());
}

LiveTvChannelPtr LiveTvScreen::visibleAt(int index)
{
    const std::vector<int> &list = visibleList();
    return index >= 0 && index < int(list.size()) ? m_lists.channels()[list[index]] : nullptr;
}

int LiveTvScreen::sidebarRowCount()
{
    // Refreshed first, so the count covers the current groups.
    m_lists.refresh();
    return int(m_lists.groups().size()) + firstGroupRow;
}

int LiveTvScreen::selectedSidebarIndex()
{
    m_lists.refresh();
    switch (m_selection.row) {
    case LiveChannelLists::Row::history:
        return historyRow;
    case LiveChannelLists::Row::all:
        return allRow;
    case LiveChannelLists::Row::favourites:
        return favouritesRow;
    case LiveChannelLists::Row::category:
        break;
    }
    const int group = m_lists.groupIndex(m_selection.group);
    // A selected category that is no longer among the groups shows the cursor on All.
    return group < 0 ? allRow : firstGroupRow + group;
}

QString LiveTvScreen::sidebarLabel(int row)
{
    switch (row) {
    case historyRow:
        return translated(QStringLiteral("Recently Watched"));
    case allRow:
        return translated(QStringLiteral("All"));
    case favouritesRow:
        return translated(QStringLiteral("FAVOURITES"));
    default:
        m_lists.refresh();
        return translated(m_lists.groups().value(row - firstGroupRow));
    }
}

int LiveTvScreen::sidebarCount(int row)
{
    m_lists.refresh();
    switch (row) {
    case historyRow:
        return m_lists.historyCount();
    case allRow:
        return m_lists.allCount();
    case favouritesRow:
        return m_lists.favouritesCount(favouriteUrls(), quint64(AppMediaSettings::favouritesRevision.get()));
    default:
        return m_lists.groupCount(row - firstGroupRow);
    }
}

LiveChannelLists::Selection LiveTvScreen::selectionForRow(int row)
{
    switch (row) {
    case historyRow:
        return {LiveChannelLists::Row::history, {}};
    case allRow:
        return {LiveChannelLists::Row::all, {}};
    case favouritesRow:
        return {LiveChannelLists::Row::favourites, {}};
    default:
        // The group's name is read at this moment, so the selection holds the name, not the row.
        return {LiveChannelLists::Row::category, m_lists.groups().value(row - firstGroupRow)};
    }
}

void LiveTvScreen::onListsChanged()
{
    if (!onStack())
        return;
    // refresh returns false when nothing changed, and then no work is done. The same check skips
    // all work while the page is off the stack.
    if (!m_lists.refresh())
        return;
    scrollSidebarTo(m_sidebarIndex);
    followHighlight();
    update();
}

void LiveTvScreen::followHighlight()
{
    // Whatever moved the highlight, the guide and the preview follow it.
    LiveTvChannelPtr now = highlighted();
    // The guide is reloaded only when the highlighted channel differs from the one already looked
    // up. When moveTo calls loadEpg first, m_guideChannel already matches and no second lookup
    // starts. With no highlight, m_guideChannel is cleared so the next channel loads again.
    if (now != m_guideChannel) {
        if (now)
            loadEpg(now);
        else
            m_guideChannel = nullptr;
    }
    syncPreview();
    repaintPanel();
}

void LiveTvScreen::syncPreview()
{
    LiveTvChannelPtr channel = highlighted();
    // A preview is wanted only when previews are enabled, the host shows the live section, and a
    // channel is highlighted.
    const bool wanted = m_fields.previewEnabled && m_previewActive && channel;
    if (!wanted) {
        if (m_preview) {
            InlinePreview *gone = std::exchange(m_preview, nullptr);
            // The preview is closed now and deleted later, once control returns to the event loop,
            // so a call from inside one of its own signals does not delete it under itself.
            gone->close();
            gone->deleteLater();
            syncLayer();
        }
        return;
    }
    // The stream format is read at every open: a change counts from the next
    // channel, so a refresh of the lists leaves the one playing alone.
    if (m_preview && m_previewChannel == channel->url())
        return;
    m_previewChannel = channel->url();
    const QString address = AppPlayerSettings::liveStreamUrl(*channel);
    // An existing preview changes its address instead of a new one being built.
    if (m_preview) {
        m_preview->setUrl(address);
        return;
    }
    m_preview = new InlinePreview(address, this);
    // The preview's state changes move the video view and repaint the panel's frame text or logo.
    connect(m_preview, &InlinePreview::changed, this, [this] {
        placeView();
        repaintPanel();
    });
    m_preview->start();
}

void LiveTvScreen::setPreviewActive(bool active)
{
    if (m_previewActive == active)
        return;
    m_previewActive = active;
    syncPreview();
    update();
}

MediaSectionBar LiveTvScreen::sectionBar() const
{
    MediaSectionBar bar;
    // Built from scratch on each use. keyCursor is set only while the section bar has the keys.
    bar.selected = m_fields.section;
    bar.onSectionChanged = m_fields.onSectionChanged;
    bar.keyCursor = m_sectionCursor;
    return bar;
}

// With the key cursor on the section bar: Down goes back to the list, Left
// and Right move along the bar, Enter switches the section.
bool LiveTvScreen::handleSectionBarKey(int key)
{
    if (isBackKey(key)) {
        leave();
        return true;
    }
    if (key == Qt::Key_Down) {
        // Clearing the cursor returns the keys to the list, so the highlighted row gets its frame
        // back.
        m_sectionCursor.reset();
        repaintSectionBar();
        repaintListRow(m_channelIndex);
        return true;
    }
    if (key == Qt::Key_Up) {
        // Above the section bar: the search field, typed into at once.
        m_sectionCursor.reset();
        focusSearch();
        return true;
    }
    MediaSectionBar bar = sectionBar();
    const QPointer<LiveTvScreen> guard(this);
    if (!bar.handleKey(key, layoutInput().direction))
        return false;
    // Pressing may have switched the host's section (this page stays alive).
    if (guard) {
        // Enter ends section-bar mode after switching. Left and Right keep the cursor where the
        // bar moved it.
        m_sectionCursor = isEnterKey(key) ? std::nullopt : bar.keyCursor;
        repaintSectionBar();
        repaintListRow(m_channelIndex);
    }
    return true;
}

void LiveTvScreen::repaintSectionBar()
{
    update(mapper().toPixels(pageLayout().rect(QStringLiteral("section")).adjusted(-2, -2, 2, 2)).toAlignedRect());
}

void LiveTvScreen::setSection(MediaLibrarySection section)
{
    // Only the bar's selection changes. The host decides which page is shown.
    m_fields.section = section;
    update();
}

// ---- layout ----

PageLayout LiveTvScreen::layoutPage(const PageLayoutInput &input) const
{
    const Frame f = frameFor(input.size, refreshFlag() != nullptr);
    PageLayout layout;
    const auto put = [&](const char *name, const QRectF &r) {
        // Empty rectangles are left out of the layout, so layout.has("refresh") is false without a
        // refresh flag. Every rectangle is mirrored for right to left.
        if (!r.isEmpty())
            layout.set(QLatin1String(name), CanvasMapper::mirrored(r, input.size.width(), input.direction));
    };
    put("toolbar", f.toolbar);
    put("brand", f.brand);
    put("search", f.search);
    put("section", f.section);
    put("refresh", f.refresh);
    put("back", f.back);
    put("sidebar", f.sidebar);
    put("list", f.list);
    put("panel", f.panel);
    return layout;
}

QRectF LiveTvScreen::sidebarRowRect(int row) const
{
    const QRectF side = pageLayout().rect(QStringLiteral("sidebar"));
    // sideRowTop(0) equals panelPad, so y is the sidebar's top plus sideRowTop(row), minus the
    // scroll.
    const qreal y = side.top() + sideRowTop(row) - sideRowTop(0) + panelPad - m_sidebarScroll;
    return QRectF(side.left() + panelPad, y, side.width() - 2 * panelPad, sideRowHeight);
}

QRectF LiveTvScreen::listRowRect(int index) const
{
    const QRectF list = pageLayout().rect(QStringLiteral("list"));
    // Example: index 5 lies at the list's top plus panelPad plus 5 × pitch, moved up by the
    // scroll.
    const qreal y = list.top() + panelPad + index * listPitch() - m_listScroll;
    return QRectF(list.left() + panelPad, y, list.width() - 2 * panelPad, ChannelListItem::height);
}

int LiveTvScreen::firstListRow() const
{
    // Example: a scroll of 130 with a pitch of 60 gives row 2, the row partly hidden at the top.
    return std::max(0, int(std::floor(m_listScroll / listPitch())));
}

int LiveTvScreen::listRowsShown() const
{
    const qreal height = pageLayout().rect(QStringLiteral("list")).height() - 2 * panelPad;
    // Counts the rows that fit whole; the last one needs no gap after it, hence the added gap. It
    // is never less than 1. paintList paints one index further to cover a row that is only partly
    // shown.
    return std::max(1, int(std::floor((height + listRowGap) / listPitch())));
}

int LiveTvScreen::firstSidebarRow() const
{
    // The last row whose top is at or above the scroll offset (the divider
    // sits before the categories).
    const qreal pitch = sideRowHeight + sideRowGap;
    int row = std::max(0, int(std::floor(m_sidebarScroll / pitch)));
    if (row >= firstGroupRow)
        row = std::max(firstGroupRow - 1, int(std::floor((m_sidebarScroll - dividerHeight) / pitch)));
    return row;
}

int LiveTvScreen::sidebarRowsShown() const
{
    const qreal height = pageLayout().rect(QStringLiteral("sidebar")).height() - 2 * panelPad;
    return std::max(1, int(std::floor((height + sideRowGap - dividerHeight) / (sideRowHeight + sideRowGap))));
}

void LiveTvScreen::scrollListTo(int index)
{
    if (index < 0)
        return;
    const qreal height = pageLayout().rect(QStringLiteral("list")).height() - 2 * panelPad;
    const qreal top = index * listPitch(), bottom = top + ChannelListItem::height;
    qreal scroll = m_listScroll;
    // Scrolls by the least amount: a row above the view aligns to its top, a row below aligns to
    // its bottom, and a row already shown leaves the scroll unchanged, with no repaint.
    if (top < scroll)
        scroll = top;
    else if (bottom > scroll + height)
        scroll = bottom - height;
    if (scroll != m_listScroll) {
        m_listScroll = scroll;
        update(mapper().toPixels(pageLayout().rect(QStringLiteral("list"))).toAlignedRect());
    }
}

void LiveTvScreen::scrollSidebarTo(int row)
{
    const qreal height = pageLayout().rect(QStringLiteral("sidebar")).height() - 2 * panelPad;
    // Uses the same content coordinates as sidebarRowRect, measured from below the top pad.
    const qreal top = sideRowTop(row) - panelPad, bottom = top + sideRowHeight;
    qreal scroll = m_sidebarScroll;
    if (top < scroll)
        scroll = top;
    else if (bottom > scroll + height)
        scroll = bottom - height;
    if (scroll != m_sidebarScroll) {
        m_sidebarScroll = scroll;
        update(mapper().toPixels(pageLayout().rect(QStringLiteral("sidebar"))).toAlignedRect());
    }
}

void LiveTvScreen::repaintListRow(int index)
{
    // The row is clipped to the list, so an off-screen row repaints nothing. The two-unit margin
    // covers the focus outline.
    const QRectF row = listRowRect(index).intersected(pageLayout().rect(QStringLiteral("list")));
    if (!row.isEmpty())
        update(mapper().toPixels(row.adjusted(-2, -2, 2, 2)).toAlignedRect());
}

void LiveTvScreen::repaintSidebarRow(int row)
{
    const QRectF r = sidebarRowRect(row).intersected(pageLayout().rect(QStringLiteral("sidebar")));
    if (!r.isEmpty())
        update(mapper().toPixels(r.adjusted(-2, -2, 2, 2)).toAlignedRect());
}

void LiveTvScreen::repaintPanel()
{
    update(mapper().toPixels(pageLayout().rect(QStringLiteral("panel"))).toAlignedRect());
    LivePreviewPanel panel;
    const QRectF frame =
        panel.layout(pageLayout().rect(QStringLiteral("panel")), layoutDirection() == Qt::RightToLeft).frame;
    // syncLayer runs before the layer's update, so the frame is repainted on the layer only when
    // the layer is now visible.
    syncLayer();
    if (m_layer->isVisible())
        m_layer->update(mapper().toPixels(frame).toAlignedRect());
}

void LiveTvScreen::moveCursorTo(int row)
{
    if (row == m_sidebarIndex)
        return;
    m_cursorFrom = m_sidebarIndex;
    m_sidebarIndex = row;
    // The movement animates from m_cursorFrom to the new row over cursorAnimationMs.
    m_cursorMovedAt = AnimationClock::instance().now();
    scrollSidebarTo(row);
    repaintSidebarRow(m_cursorFrom);
    repaintSidebarRow(row);
    if (!m_cursorTick) {
        // Only one tick subscription exists at a time. It repaints both rows on each frame and
        // unsubscribes once the animation is over.
        m_cursorTick = AnimationClock::instance().subscribe(this, [this](qint64 now) {
            repaintSidebarRow(m_cursorFrom);
            repaintSidebarRow(m_sidebarIndex);
            if (now - m_cursorMovedAt >= cursorAnimationMs) {
                AnimationClock::instance().unsubscribe(m_cursorTick);
                m_cursorTick = {};
            }
        });
    }
}

double LiveTvScreen::cursorProgress(int row) const
{
    // A negative start time means no animation, so t is 1. Example: halfway through the animation,
    // the new row gets 0.5 and the row left behind gets 0.5.
    const double t =
        m_cursorMovedAt < 0
            ? 1.0
            : std::clamp(double(AnimationClock::instance().now() - m_cursorMovedAt) / cursorAnimationMs, 0.0, 1.0);
    // With the list holding the keys, no sidebar row shows a cursor.
    if (!m_sidebarFocused)
        return 0;
    if (row == m_sidebarIndex)
        return t;
    if (row == m_cursorFrom)
        return 1 - t;
    return 0;
}

void LiveTvScreen::placeChildren(const CanvasMapper &mapper, const PageLayout &layout)
{
    const QRectF search = layout.rect(QStringLiteral("search"));
    const qreal h = search.height();
    // Inside the pill: the icon at the start, the clear button at the end.
    QRectF field = search.adjusted(h * 0.85, h * 0.18, -h * 0.85, -h * 0.18);
    if (layoutDirection() == Qt::RightToLeft)
        field = search.adjusted(h * 0.85, h * 0.18, -h * 0.85, -h * 0.18);
    mapper.place(m_search, field, 14 * contentScale());
    // Here, so a language change reaches it.
    m_search->setPlaceholderText(liveText(searchHint));
    // The pill is the frame; the field's own padding would leave too little of
    // its height for the text at the larger sizes and cut what is typed.
    m_search->setStyleSheet(
        m_search->styleSheet() +
        QStringLiteral("QLineEdit{background:transparent;border:none;padding-top:0px;padding-bottom:0px;}"));
    // The area sizes may have changed, so the scroll positions are clamped again to keep the
    // highlighted row and the cursor row in view.
    scrollListTo(m_channelIndex);
    scrollSidebarTo(m_sidebarIndex);
    m_layer->setGeometry(rect());
    // The layer covers the whole page and stays on top; placeView stacks the video view just under
    // it.
    m_layer->raise();
    placeView();
    syncLayer();
}

void LiveTvScreen::syncLayer()
{
    // Shown only with something to draw: a layer over the playing video
    // would have the page painted under it at every video frame.
    const bool overPage = m_infoOverlayOpen || m_message->visible();
    // The loading ring is only reason enough to show the layer while the preview is loading.
    const bool wanted = overPage || (m_preview && m_preview->showsLoading());
    if (wanted != m_layer->isVisible()) {
        m_layer->setVisible(wanted);
        m_layerOverPage = overPage;
        return; // shown: it paints whole; hidden: nothing to paint
    }
    // When the layer covers the page now, or covered it at the last sync, it is repainted whole,
    // so an overlay or message that closed leaves nothing behind.
    if (overPage || std::exchange(m_layerOverPage, overPage)) {
        m_layerOverPage = overPage;
        m_layer->update();
    } else if (wanted) {
        // Only the loading ring: the frame alone, or every move of the
        // highlight would have the whole page painted again under the layer.
        LivePreviewPanel panel;
        const QRectF frame =
            panel.layout(pageLayout().rect(QStringLiteral("panel")), layoutDirection() == Qt::RightToLeft).frame;
        m_layer->update(mapper().toPixels(frame).toAlignedRect());
    }
}

void LiveTvScreen::placeView()
{
    VideoView *view = m_preview ? m_preview->view() : nullptr;
    if (!view)
        return;
    // The view is a child of the page, so its geometry is in the page's pixels.
    if (view->parentWidget() != this)
        view->setParent(this);
    LivePreviewPanel panel;
    panel.channel = highlighted();
    const QRectF frame =
        panel.layout(pageLayout().rect(QStringLiteral("panel")), layoutDirection() == Qt::RightToLeft).frame;
    view->setGeometry(mapper().toPixels(frame).toAlignedRect());
    view->stackUnder(m_layer);
    // Until video shows, the view stays hidden, and the panel's logo or failure text painted under
    // it is seen.
    view->setVisible(m_preview->showsVideo());
}

void LiveTvScreen::showEvent(QShowEvent *event)
{
    KestrovaPage::showEvent(event);
    // The page takes the keys when it is shown, unless the search field has them.
    if (!hasTheKeys(m_search))
        setFocus();
}

// ---- painting ----

void LiveTvScreen::paintPage(QPainter &painter, const PageLayout &layout)
{
    const Dirty dirty = dirtyOf(painter);
    painter.setLayoutDirection(layoutInput().direction);
    // Its content stops short of its lower edge, where the lists' rows begin.
    if (dirty.intersects(layout.rect(QStringLiteral("toolbar")).adjusted(0, 0, 0, -4)))
        paintToolbar(painter, layout);
    if (dirty.intersects(layout.rect(QStringLiteral("sidebar"))))
        paintSidebar(painter, layout, dirty);
    if (dirty.intersects(layout.rect(QStringLiteral("list"))))
        paintList(painter, layout, dirty);
    const QRectF panelRect = layout.rect(QStringLiteral("panel"));
    if (dirty.intersects(panelRect)) {
        LivePreviewPanel panel;
        panel.channel = highlighted();
        panel.nowPlaying = m_nowPlaying;
        panel.guideLoading = m_guideLoading;
        panel.guideError = m_guideError;
        panel.previewEnabled = m_fields.previewEnabled && m_previewActive;
        panel.preview = m_preview;
        if (panel.channel) {
            panel.favourite = favouriteUrls().contains(panel.channel->url());
            panel.favouriteHint = liveText(panel.favourite ? QStringLiteral("Hold OK to remove from favourites")
                                                           : QStringLiteral("Hold OK to add to favourites"));
            // A no-op onPlay makes paint draw the button in the accent colour. The real play
            // action is set only in handleTap.
            panel.onPlay = [] {};
            // The logo is asked for at the frame's size in device pixels, so it is sharp at the
            // current scale.
            const QSizeF frame =
                mapper().toPixels(panel.layout(panelRect, layoutInput().direction == Qt::RightToLeft).frame).size() *
                devicePixelRatioF();
            panel.logo =
                m_panelLogo->logo(panel.channel->logo().trimmed(), QSize(qCeil(frame.width()), qCeil(frame.height())));
        }
        panel.paint(painter, panelRect);
        m_panelLogo->releaseUnused();
    }
}

void LiveTvScreen::paintToolbar(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = layoutInput().direction == Qt::RightToLeft;
    // The word mark, rendered once a scale.
    const QRectF brand = layout.rect(QStringLiteral("brand"));
    const double pixelScale = paintScale(painter);
    const double markSize = 18;
    // The mark is drawn again when the scale changes or BrandLogo reports it out of date, and
    // otherwise reused.
    if (!BrandLogo::isCurrent(m_brand) || m_brandScale != pixelScale) {
        m_brand = BrandLogo::render(markSize, false, pixelScale);
        m_brandScale = pixelScale;
    }
    const QSizeF natural = QSizeF(m_brand.size()) / pixelScale;
    // Shrinks the mark to fit the brand box and never enlarges it. It is anchored at the start
    // edge.
    const double fit = std::min(1.0, std::min(brand.width() / natural.width(), brand.height() / natural.height()));
    QRectF mark(0, 0, natural.width() * fit, natural.height() * fit);
    mark.moveCenter(brand.center());
    mark.moveLeft(rtl ? brand.right() - mark.width() : brand.left());
    painter.drawImage(mark, m_brand);

    // The search pill with its icon and, while there is a query, the clear cross.
    const QRectF search = layout.rect(QStringLiteral("search"));
    paintSearchPill(painter, search, hasTheKeys(m_search));
    const qreal h = search.height();
    QRectF icon(0, 0, h * 0.36, h * 0.36);
    icon.moveCenter(QPointF(rtl ? search.right() - h * 0.5 : search.left() + h * 0.5, search.center().y()));
    painter.setPen(QPen(kestrovaColor(KestrovaColors::fieldLabel), 2));
    painter.setBrush(Qt::NoBrush);
    // The lens takes 70 % of the icon box. The handle runs from just inside the lens's
    // bottom-right to the box's corner.
    const QRectF lens = icon.adjusted(0, 0, -icon.width() * 0.3, -icon.height() * 0.3);
    painter.drawEllipse(lens);
    painter.drawLine(lens.bottomRight() - QPointF(lens.width() * 0.15, lens.height() * 0.15), icon.bottomRight());
    if (!m_searchQuery.isEmpty()) {
        QRectF cross(0, 0, h * 0.28, h * 0.28);
        cross.moveCenter(QPointF(rtl ? search.left() + h * 0.5 : search.right() - h * 0.5, search.center().y()));
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.topRight(), cross.bottomLeft());
    }

    const QRectF sectionBox = layout.rect(QStringLiteral("section"));
    const QRectF bar = sectionBarRect(sectionBox, layoutInput().textScale);
    // A bar scaled down to fit its box scales its words with it, so they stay whole.
    const qreal barScale = bar.width() / MediaSectionBar::preferredWidth(layoutInput().textScale);
    sectionBar().paint(painter, bar, layoutInput().textScale * std::min<qreal>(1, barScale));

    if (layout.has(QStringLiteral("refresh")) && refreshing()) {
        const QRectF ring = layout.rect(QStringLiteral("refresh")).adjusted(2, 2, -2, -2);
        painter.setPen(QPen(kestrovaColor(KestrovaColors::accent), 2, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree, so 5760 is a full turn. The arc starts at 90°
        // minus the turn fraction and sweeps 270° clockwise. Example: a turn of 0.25 starts it at
        // 0°.
        painter.drawArc(ring, int((0.25 - m_refreshTurn) * 5760), -270 * 16);
    }

    const QRectF back = layout.rect(QStringLiteral("back"));
    painter.setPen(QPen(kestrovaColor(KestrovaColors::outline), 1));
    painter.setBrush(kestrovaColor(KestrovaColors::surface, 0.9));
    painter.drawEllipse(back);
    // The arrow spans a third of the button (the icon's line is 60 % of its box).
    const double side = back.width() * 0.32 / 0.6;
    QRectF arrow(0, 0, side, side);
    arrow.moveCenter(back.center());
    icons::back(painter, arrow, kestrovaColor(KestrovaColors::text), rtl);
    Q_UNUSED(theme);
}

void LiveTvScreen::paintSidebar(QPainter &painter, const PageLayout &layout, const Dirty &dirty)
{
    const QRectF side = layout.rect(QStringLiteral("sidebar"));
    const KestrovaTheme &theme = KestrovaTheme::current();
    const double textScale = layoutInput().textScale;
    const bool rtl = layoutInput().direction == Qt::RightToLeft;
    paintBox(painter, m_boxPictures, side);

    painter.save();
    painter.setClipRect(side.adjusted(1, 1, -1, -1), Qt::IntersectClip);
    const int rows = sidebarRowCount();
    const int selected = selectedSidebarIndex();
    const QFont labelFont = theme.font(13, QFont::DemiBold);
    const QFont countFont = theme.font(12);
    const double scale = paintScale(painter);
    for (int row = firstSidebarRow(); row < rows; ++row) {
        const QRectF r = sidebarRowRect(row);
        if (r.top() > side.bottom())
            break;
        // The divider is drawn before the dirty check. It sits half a divider and half a gap above
        // the first category row.
        if (row == firstGroupRow) {
            const qreal y = r.top() - dividerHeight / 2 - sideRowGap / 2;
            painter.setPen(QPen(kestrovaColor(KestrovaColors::outline), 1));
            painter.drawLine(QPointF(r.left() + 6, y), QPointF(r.right() - 6, y));
        }
        if (!dirty.intersects(r))
            continue;
        const double cursor = cursorProgress(row);
        const QString label = sidebarLabel(row);
        const int countValue = sidebarCount(row);
        // The row is painted at the origin of its own rectangle r, whether that is the page itself
        // or a cached picture.
        const auto paintRow = [&](QPainter &painter, const QRectF &r) {
            painter.setBrush(row == selected ? kestrovaColor(KestrovaColors::white, 0.08) : QColor(Qt::transparent));
            if (cursor > 0)
                painter.setPen(QPen(kestrovaColor(KestrovaColors::white, cursor),
                                    1 + cursor * (KestrovaTheme::current().focusWidth() - 1)));
            else
                painter.setPen(QPen(Qt::transparent, 1));
            painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 10, 10);

            // The icon: a clock, a grid, a star or a dot for a category.
            QRectF icon(0, 0, 16, 16);
            icon.moveCenter(QPointF(rtl ? r.right() - 18 : r.left() + 18, r.center().y()));
            const QColor ink = kestrovaColor(row == selected ? KestrovaColors::accent : KestrovaColors::fieldLabel);
            painter.setPen(QPen(ink, 1.6));
            painter.setBrush(Qt::NoBrush);
            if (row == historyRow) {
                painter.drawEllipse(icon);
                painter.drawLine(icon.center(), icon.center() - QPointF(0, 5));
                painter.drawLine(icon.center(), icon.center() + QPointF(4, 0));
            } else if (row == allRow) {
                // Four 6-unit squares on a 9-unit grid.
                for (int i = 0; i < 4; ++i)
                    painter.drawRect(QRectF(icon.left() + (i % 2) * 9, icon.top() + (i / 2) * 9, 6, 6));
            } else if (row == favouritesRow) {
                icons::star(painter, icon, ink, {.outlineWidth = 1.6, .inner = 3.4 / 8});
            } else {
                painter.drawEllipse(QRectF(0, 0, 6, 6).translated(icon.center() - QPointF(3, 3)));
            }

            const QString count = QString::number(countValue);
            painter.setFont(countFont);
            const QFontMetricsF countMetrics(countFont);
            const qreal countWidth = countMetrics.horizontalAdvance(count) + 4;
            const QRectF countBox = rtl ? QRectF(r.left() + 10, r.top(), countWidth, r.height())
                                        : QRectF(r.right() - 10 - countWidth, r.top(), countWidth, r.height());
            painter.setPen(kestrovaColor(KestrovaColors::fieldLabel));
            text::draw(painter, countBox, Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), count,
                       text::Role::Number);

            painter.setFont(labelFont);
            // The label fills the space between the 34-unit icon column and the count box, 8 units
            // from the count.
            const QRectF labelBox =
                rtl ? QRectF(countBox.right() + 8, r.top(), r.right() - 34 - countBox.right() - 8, r.height())
                    : QRectF(r.left() + 34, r.top(), countBox.left() - 8 - r.left() - 34, r.height());
            painter.setPen(kestrovaColor(KestrovaColors::text, row == selected ? 1.0 : 0.86));
            // A category's name carries its meaning whole: two lines, then smaller.
            text::drawWrapped(painter, labelBox, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), label, 2,
                              text::Role::Title);
        };
        // The cursor's frames animate: those are painted directly.
        if (cursor > 0 && cursor < 1) {
            paintRow(painter, r);
            continue;
        }
        // The cursor is in the key only as 0 or 1, because mid-animation rows never reach here.
        // Label, count, selection, size, scale and direction all change how the picture looks.
        const QString key = QStringLiteral("%1|%2|%3|%4%5|%6x%7|%8|%9")
                                .arg(row)
                                .arg(label)
                                .arg(countValue)
                                .arg(int(row == selected))
                                .arg(int(cursor))
                                .arg(r.width())
                                .arg(r.height())
                                .arg(scale)
                                .arg(int(layoutInput().direction));
        const QImage picture = rowPicture(m_sidePictures, key, r.size(), scale, layoutInput().direction, paintRow);
        painter.drawImage(r.topLeft() - QPointF(1, 1), picture);
    }
    painter.restore();
    Q_UNUSED(textScale);
}

void LiveTvScreen::paintList(QPainter &painter, const PageLayout &layout, const Dirty &dirty)
{
    const QRectF list = layout.rect(QStringLiteral("list"));
    paintBox(painter, m_boxPictures, list);
    const std::vector<int> &visible = visibleList();
    if (visible.empty()) {
        // With no visible rows, the range 0..-1 keeps nothing, so every logo viewer is dropped.
        pruneLogos(0, -1);
        painter.setFont(KestrovaTheme::current().font(15));
        painter.setPen(kestrovaColor(KestrovaColors::fieldLabel));
        painter.drawText(list, Qt::AlignCenter, translated(QStringLiteral("No content found")));
        return;
    }
    const double scale = paintScale(painter);
    // Stored so warmListRows builds pictures at the scale the last paint used.
    m_listPaintScale = scale;
    const int first = firstListRow();
    const int last = std::min(int(visible.size()) - 1, first + listRowsShown());
    // The rows next to the shown ones keep their logos: they are painted ahead.
    pruneLogos(first - 1, last + 1);
    painter.save();
    painter.setClipRect(list.adjusted(1, 1, -1, -1), Qt::IntersectClip);
    for (int i = first; i <= last; ++i) {
        const QRectF row = listRowRect(i);
        if (!dirty.intersects(row))
            continue;
        // Only the list holding the keys frames its row. The sidebar and the section bar each take
        // the frame away.
        const bool cursorHere = !m_sidebarFocused && !m_sectionCursor && i == m_channelIndex;
        const QImage picture = listRowPicture(i, cursorHere, scale);
        painter.drawImage(row.topLeft() - QPointF(1, 1), picture);
    }
    painter.restore();
    if (!m_sidebarFocused)
        m_warmTimer->start();
}

QImage LiveTvScreen::listRowPicture(int index, bool focused, double scale)
{
    const std::vector<int> &visible = visibleList();
    const QRectF row = listRowRect(index);
    const double textScale = layoutInput().textScale;
    const Qt::LayoutDirection direction = layoutInput().direction;
    ChannelListItem item;
    item.channel = m_lists.channels()[visible[index]];
    item.focused = focused;
    item.favourite = favouriteUrls().contains(item.channel->url());
    item.logo = logoFor(visible[index], QSizeF(28, 28) * scale);
    // The channel's pointer, the focus, the favourite state and the logo's cache key (0 with no
    // logo yet) are part of the key. A logo arriving therefore gives the row a new key, and the
    // row is rendered again.
    const QString key = QStringLiteral("%1|%2%3%4|%5x%6|%7|%8")
                            .arg(quintptr(item.channel.get()))
                            .arg(int(item.focused))
                            .arg(int(item.favourite))
                            .arg(item.logo.isNull() ? 0 : item.logo.cacheKey())
                            .arg(row.width())
                            .arg(row.height())
                            .arg(scale)
                            .arg(int(direction));
    return rowPicture(m_rowPictures, key, row.size(), scale, direction,
                      [&](QPainter &p, const QRectF &r) { item.paint(p, r, textScale); });
}

void LiveTvScreen::warmListRows()
{
    // Between frames: the highlighted row as it looks once left, and its
    // neighbours highlighted (with their logos on the way), so the next
    // Up or Down only blits pictures.
    if (m_sidebarFocused || m_listPaintScale <= 0 || !isVisible())
        return;
    const int count = visibleCount();
    const int at = m_channelIndex;
    if (at < 0 || at >= count)
        return;
    listRowPicture(at, false, m_listPaintScale);
    if (at + 1 < count)
        listRowPicture(at + 1, true, m_listPaintScale);
    if (at > 0)
        listRowPicture(at - 1, true, m_listPaintScale);
}

QImage LiveTvScreen::logoFor(int channel, QSizeF drawn)
{
    const QString url = m_lists.channels()[channel]->logo().trimmed();
    if (url.isEmpty())
        return {};
    auto found = m_logos.find(channel);
    // Viewers are kept per channel index and replaced when the channel's logo URL changes. Once
    // maxLogoViewers viewers exist, new channels get no logo until pruneLogos frees some.
    if (found == m_logos.end() || found->url != url) {
        if (m_logos.size() >= maxLogoViewers)
            return {};
        Logo logo;
        logo.url = url;
        logo.viewer = NetworkImageLoader::instance().load(url, drawn.toSize());
        found = m_logos.insert(channel, logo);
    }
    // Only a finished image is returned; while loading, or after a failure, the row is drawn
    // without a logo.
    return found->viewer && found->viewer->state() == NetworkImageLoader::State::ready ? found->viewer->image()
                                                                                       : QImage();
}

void LiveTvScreen::pruneLogos(int first, int last)
{
    // Rows scrolled away let go of their logos, which aborts their downloads.
    const std::vector<int> &visible = visibleList();
    QSet<int> keep;
    // The kept range is clipped to the visible list, so first may be negative and last may run
    // past the end.
    for (int i = std::max(0, first); i <= last && i < int(visible.size()); ++i)
        keep.insert(visible[i]);
    for (auto it = m_logos.begin(); it != m_logos.end();) {
        if (keep.contains(it.key()))
            ++it;
        else
            it = m_logos.erase(it);
    }
}

void LiveTvScreen::paintOverVideo(QPainter &painter, QSizeF canvas)
{
    const PageLayoutInput input = layoutInput();
    painter.save();
    // The ring and the message use the page's canvas transform. The info overlay below is drawn in
    // the layer's own coordinates across the whole canvas.
    painter.setTransform(pageTransform(canvas), true);
    painter.setLayoutDirection(input.direction);
    LiveTvChannelPtr channel = highlighted();
    if (m_preview && m_preview->showsLoading() && channel) {
        LivePreviewPanel panel;
        panel.channel = channel;
        const QRectF frame =
            panel.layout(pageLayout().rect(QStringLiteral("panel")), input.direction == Qt::RightToLeft).frame;
        // Dims the frame under a fixed 270° arc; the ring itself is not animated here.
        painter.fillRect(frame, QColor(0, 0, 0, 110));
        QRectF ring(0, 0, 34, 34);
        ring.moveCenter(frame.center());
        painter.setPen(QPen(kestrovaColor(KestrovaColors::accent), 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(ring, 90 * 16, -270 * 16);
    }
    m_message->paint(painter, canvas);
    painter.restore();
    if (m_infoOverlayOpen) {
        painter.save();
        painter.setLayoutDirection(input.direction);
        ChannelInfoOverlay overlay;
        overlay.channel = channel;
        overlay.nowPlaying = m_nowPlaying;
        overlay.guideLoading = m_guideLoading;
        overlay.guideError = m_guideError;
        overlay.paint(painter, QRectF(QPointF(), canvas));
        painter.restore();
    }
}

// ---- input ----

void LiveTvScreen::setSearchQuery(const QString &text)
{
    m_searchQuery = text;
    // A new query moves the highlight to the first result and scrolls back to the top.
    m_channelIndex = 0;
    m_listScroll = 0;
    followHighlight();
    update();
}

void LiveTvScreen::focusSearch()
{
    m_search->setFocus(Qt::OtherFocusReason);
    // The row and the bar are repainted because either may have had the key cursor, and the whole
    // page is then updated so the pill is drawn with the keys.
    repaintListRow(m_channelIndex);
    repaintSectionBar();
    update();
}

// ---- favourites ----

const QSet<QString> &LiveTvScreen::favouriteUrls() const
{
    return AppMediaSettings::favouriteUrls(MediaCategoryKind::live);
}

void LiveTvScreen::toggleFavourite(int index)
{
    LiveTvChannelPtr channel = visibleAt(index);
    if (!channel)
        return;
    // Runs without waiting; the favourites revision subscription repaints once it is stored.
    storeFavourite(channel->url());
}

QCoro::Task<void> LiveTvScreen::storeFavourite(QString url)
{
    try {
        auto storing = AppMediaSettings::toggleFavourite(MediaCategoryKind::live, std::move(url));
        co_await std::move(storing);
    } catch (const std::exception &error) {
        // Failures end here, so the detached task never lets an exception escape.
        devLog(QStringLiteral("Favourite not stored: ") + errorKind(error));
    }
}

void LiveTvScreen::onFavouritesChanged()
{
    if (!onStack())
        return;
    // A change in favourites can shrink the favourites list under the highlight, so the guide and
    // the preview follow again.
    followHighlight();
    update();
}

bool LiveTvScreen::handleKey(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    int key = event->key();
    const bool back = isBackKey(key), enter = isEnterKey(key);
    // Any other key cancels a pending OK hold, so a later release does not count as a tap.
    if (!enter)
        m_enterHold.cancel();
    if (m_infoOverlayOpen) {
        if (back) {
            m_infoOverlayOpen = false;
            syncLayer();
        } else if (enter) {
            if (LiveTvChannelPtr channel = highlighted()) {
                m_infoOverlayOpen = false;
                syncLayer();
                playChannel(channel);
            }
        }
        // While the overlay is open, every key is consumed. Back closes it; OK closes it and plays
        // the highlighted channel.
        return true;
    }
    if (hasTheKeys(m_search)) {
        // Back and Down leave the field (Down onto the first channel it
        // found); everything else stays with the text.
        if (!back && key != Qt::Key_Down && !enter)
            return false;
        setFocus();
        if (key == Qt::Key_Down && visibleCount() > 0) {
            m_sidebarFocused = false;
            m_channelIndex = 0;
            scrollListTo(0);
            followHighlight();
        }
        update();
        return true;
    }
    if (isFavouriteKey(key)) {
        // The highlighted channel's star, as a press on it.
        if (!m_sidebarFocused && !m_sectionCursor && highlighted())
            toggleFavourite(m_channelIndex);
        return true;
    }
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    // Keys this page does not use go back to the caller unhandled.
    if (!back && !enter && !arrow)
        return false;
    if (m_sectionCursor)
        return handleSectionBarKey(key);
    // From here on Left means towards the start edge: the sidebar's side.
    key = KeyCursor::fromScreen(key, layoutInput().direction);

    const int count = visibleCount();
    // Above the list's top row: the section bar, so a remote can switch
    // sections, or the search field when there is no bar. The channel keeps
    // playing in the preview but loses its frame.
    const auto aboveTheList = [&] {
        if (m_fields.onSectionChanged) {
            m_sectionCursor = m_fields.section;
            repaintSectionBar();
            repaintListRow(m_channelIndex);
        } else {
            focusSearch();
        }
    };
    if (m_sidebarFocused) {
        if (back) {
            leave();
        } else if (enter) {
            selectSidebarItem(m_sidebarIndex);
        } else if (key == Qt::Key_Right) {
            m_sidebarFocused = false;
            m_channelIndex = 0;
            scrollListTo(0);
            repaintSidebarRow(m_sidebarIndex);
            repaintListRow(0);
            followHighlight();
        } else if (key == Qt::Key_Up && m_sidebarIndex == 0 && m_lists.channels().empty()) {
            // No channels, no list row to go up from: the sidebar's top row
            // leads above the list instead, or keys could not reach the search.
            m_sidebarFocused = false;
            m_channelIndex = 0;
            repaintSidebarRow(m_sidebarIndex);
            aboveTheList();
        } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // No wrap: a target outside the rows gives no move.
            if (const auto row = KeyCursor::list(sidebarRowCount()).target(key, m_sidebarIndex))
                selectSidebarItem(*row);
        }
        return true;
    }
    const auto toSidebar = [&] {
        m_sidebarFocused = true;
        repaintListRow(m_channelIndex);
        const int row = selectedSidebarIndex();
        // A cursor start of -1 shows the cursor's frame at once, with no animation.
        m_cursorFrom = -1;
        m_sidebarIndex = row;
        m_cursorMovedAt = -1;
        scrollSidebarTo(row);
        update(mapper().toPixels(pageLayout().rect(QStringLiteral("sidebar"))).toAlignedRect());
        followHighlight();
    };
    const auto moveTo = [&](int index) {
        const int from = m_channelIndex;
        m_channelIndex = index;
        scrollListTo(index);
        repaintListRow(from);
        repaintListRow(index);
        if (LiveTvChannelPtr channel = highlighted())
            loadEpg(channel);
        followHighlight();
    };
    if (back) {
        toSidebar();
    } else if (enter) {
        // Acted on when OK is let go, or held (keyReleaseEvent, holdOnHighlighted).
        if (highlighted())
            m_enterHold.begin(event);
    } else if (m_channelIndex <= 0 && key == Qt::Key_Left) {
        toSidebar();
    } else if (m_channelIndex <= 0 && key == Qt::Key_Up) {
        aboveTheList();
    } else if (m_channelIndex < count) {
        // Up and Left one row back, Down and Right one on, no wrap.
        const auto row = KeyCursor::list(count).target(key, m_channelIndex);
        if (row && *row != m_channelIndex)
            moveTo(*row);
    }
    return true;
}

void LiveTvScreen::activateHighlighted()
{
    LiveTvChannelPtr channel = highlighted();
    if (!channel || m_sidebarFocused || m_sectionCursor || m_infoOverlayOpen)
        return;
    // In modern mode, OK opens the info overlay first; the overlay's own OK then plays the
    // channel.
    if (AppPlayerSettings::liveOkMode.get() == LiveOkButtonMode::modern) {
        m_infoOverlayOpen = true;
        syncLayer();
    } else {
        playChannel(channel);
    }
}

void LiveTvScreen::holdOnHighlighted()
{
    // The keys went elsewhere meanwhile (asked of the window: it need not be the active one).
    if (window()->focusWidget() != this || m_sidebarFocused || m_sectionCursor || m_infoOverlayOpen || !highlighted())
        return;
    toggleFavourite(m_channelIndex);
}

void LiveTvScreen::keyReleaseEvent(QKeyEvent *event)
{
    // OK activates only when m_enterHold.finish accepts the release. A release it does not accept
    // goes to the base class.
    if (isEnterKey(event->key()) && m_enterHold.finish(event)) {
        event->accept();
        activateHighlighted();
        return;
    }
    KestrovaPage::keyReleaseEvent(event);
}

void LiveTvScreen::hideEvent(QHideEvent *event)
{
    // A hold interrupted by hiding the page must not fire after the page comes back.
    m_enterHold.cancel();
    KestrovaPage::hideEvent(event);
}

void LiveTvScreen::handleTap(const QString &name, QPointF canvasPoint)
{
    if (m_infoOverlayOpen)
        return;
    const bool rtl = layoutInput().direction == Qt::RightToLeft;
    if (name == QLatin1String("back")) {
        leave();
    } else if (name == QLatin1String("section")) {
        sectionBar().tap(sectionBarRect(pageLayout().rect(name), layoutInput().textScale), canvasPoint, rtl);
    } else if (name == QLatin1String("search")) {
        const QRectF search = pageLayout().rect(name);
        const qreal h = search.height();
        const bool onClear = !m_searchQuery.isEmpty() &&
                             (rtl ? canvasPoint.x() < search.left() + h : canvasPoint.x() > search.right() - h);
        if (onClear) {
            m_search->clear();
            setSearchQuery(QString());
            return;
        }
        // The on-screen keyboard is the platform's, shown for a focused field.
        m_search->setFocus();
    } else if (name == QLatin1String("sidebar")) {
        const int rows = sidebarRowCount();
        // Uses the same visible rows and rectangles as paintSidebar, so a tap finds the row drawn
        // under it.
        for (int row = firstSidebarRow(); row < rows; ++row) {
            const QRectF r = sidebarRowRect(row);
            if (r.top() > pageLayout().rect(name).bottom())
                break;
            if (r.contains(canvasPoint)) {
                selectSidebarItem(row);
                return;
            }
        }
    } else if (name == QLatin1String("list")) {
        const int count = visibleCount();
        const int first = firstListRow();
        for (int i = first; i < count && i <= first + listRowsShown(); ++i) {
            const QRectF row = listRowRect(i);
            if (!row.contains(canvasPoint))
                continue;
            ChannelListItem item;
            item.channel = visibleAt(i);
            // item.tap decides between the star and the row by its own geometry and runs one of
            // these.
            item.onToggleFavourite = [this, i] { toggleFavourite(i); };
            item.onTap = [this, i] {
                const int from = m_channelIndex;
                const bool wasSidebar = m_sidebarFocused;
                m_sidebarFocused = false;
                m_channelIndex = i;
                repaintListRow(from);
                repaintListRow(i);
                if (wasSidebar)
                    update(mapper().toPixels(pageLayout().rect(QStringLiteral("sidebar"))).toAlignedRect());
                if (LiveTvChannelPtr channel = highlighted())
                    loadEpg(channel);
                followHighlight();
            };
            item.tap(row, canvasPoint, layoutInput().textScale, rtl);
            return;
        }
    } else if (name == QLatin1String("panel")) {
        LivePreviewPanel panel;
        panel.channel = highlighted();
        if (panel.channel) {
            LiveTvChannelPtr channel = panel.channel;
            // onPlay is set only here; the panel runs it only when the point falls on its play
            // button.
            panel.onPlay = [this, channel] { playChannel(channel); };
            panel.tap(pageLayout().rect(name), canvasPoint, rtl);
        }
    }
}

// ---- the asynchronous operations ----

QCoro::Task<void> LiveTvScreen::selectSidebarItem(int index)
{
    const QPointer<LiveTvScreen> self(this);
    m_lists.refresh();
    const int group = index - firstGroupRow;
    // Only category rows need admission; fixed rows give a negative or out-of-range group and skip
    // the PIN.
    if (group >= 0 && group < int(m_lists.groups().size())) {
        const QString category = m_lists.groups()[group];
        auto admitting = ParentalPinRequest::admitCategory(this, category);
        const bool admitted = co_await std::move(admitting);
        // The PIN prompt may outlast the page or its place on the stack.
        if (!self || !onStack())
            co_return;
        if (!admitted) {
            m_message->show(translated(QStringLiteral("Access denied")));
            // The cursor still moves onto the row, so the rows below stay
            // reachable; the selection and the highlight stay.
            m_sidebarFocused = true;
            moveCursorTo(index);
            co_return;
        }
    }
    // Refreshed again, since the lists may have changed while the PIN prompt was open.
    m_lists.refresh();
    const int from = m_sidebarIndex;
    m_sidebarFocused = true;
    if (from != index)
        moveCursorTo(index);
    m_selection = selectionForRow(index);
    m_channelIndex = 0;
    m_listScroll = 0;
    update();
    if (LiveTvChannelPtr first = highlighted())
        loadEpg(first);
    followHighlight();
}

QCoro::Task<void> LiveTvScreen::loadEpg(LiveTvChannelPtr channel)
{
    // Each call takes a new request number. Only the latest lookup writes its result, and older
    // answers are dropped after their await.
    const quint64 request = ++m_guideRequest;
    m_guideChannel = channel;
    // A newer lookup makes the older one useless: stop its download.
    if (m_guideAbort)
        m_guideAbort->abort();
    m_guideAbort = nullptr;
    const QPointer<LiveTvScreen> self(this);
    // A channel with no guide address clears the panel's guide state at once, with no lookup.
    if (channel->epgUrl().trimmed().isEmpty()) {
        if (!onStack())
            co_return;
        m_nowPlaying.reset();
        m_guideError.reset();
        m_guideLoading = false;
        repaintPanel();
        co_return;
    }
    m_guideLoading = true;
    m_guideError.reset();
    repaintPanel();
    AbortHandlePtr abort = AbortHandle::make();
    // Kept so the next call or the destructor can abort this download.
    m_guideAbort = abort;
    std::optional<NowPlayingProgram> answer;
    std::optional<QString> failure;
    try {
        const GuideLoader &chosen = chosenGuideLoader();
        auto lookup = chosen ? chosen(channel, abort) : PlaylistSession::loadEpg(channel, abort);
        answer = co_await std::move(lookup);
    } catch (const std::exception &error) {
        // The error becomes text for the panel's guide area.
        failure = errorText(error);
    }
    if (!self || m_guideRequest != request || !onStack())
        co_return;
    m_guideAbort = nullptr;
    if (failure)
        m_guideError = failure;
    else
        m_nowPlaying = answer;
    m_guideLoading = false;
    repaintPanel();
    // The overlay shows the guide as well, so the layer repaints with the answer.
    if (m_infoOverlayOpen)
        syncLayer();
}

LiveTvChannelPtr LiveTvScreen::playableChannel(const LiveTvChannelPtr &channel)
{
    // The full window plays the address the preview played; the catalogue's
    // entry (the channel's identity in history and favourites) stays as it is.
    const QString address = AppPlayerSettings::liveStreamUrl(*channel);
    // When the settings leave the address unchanged, the same channel object is passed on and no
    // copy is made.
    if (address == channel->url())
        return channel;
    return std::make_shared<const LiveTvChannel>(channel->name(), channel->logo(), address, channel->group(),
                                                 channel->attributes(), channel->number(), channel->epgUrl(),
                                                 channel->epgChannelId());
}

QCoro::Task<void> LiveTvScreen::playChannel(LiveTvChannelPtr channel)
{
    // A second play while one is handing off is ignored, for example after a quick double OK.
    if (m_playInProgress)
        co_return;
    // Refused before the history: only a channel handed to the player is "watched".
    if (!playableAddress(channel->url())) {
        if (PageNavigator *navigator = PageNavigator::of(this))
            showPlayerRefusal(*navigator);
        co_return;
    }
    m_playInProgress = true;
    const QPointer<LiveTvScreen> self(this);
    std::optional<QString> failure;
    try {
        // The history is recorded before the handoff, under the catalogue's address, not the
        // rewritten one.
        auto record = AppMediaSettings::recordChannelHistory(AppChannelRecord(
            channel->url(), channel->name(), LiveChannelLists::categoryFor(*channel), QStringLiteral("live")));
        co_await std::move(record);
        if (!self)
            co_return;
        if (!onStack()) {
            m_playInProgress = false;
            co_return;
        }
        const std::vector<int> &list = visibleList();
        int position = -1;
        for (int i = 0; i < int(list.size()); ++i) {
            // Finds the played channel in the current list by pointer. When it is not found,
            // position stays -1, and the highlight is cleared until a key moves it.
            if (m_lists.channels()[list[i]] == channel) {
                position = i;
                break;
            }
        }
        m_sidebarFocused = false;
        m_channelIndex = position;
        scrollListTo(position);
        update();
        loadEpg(channel);
        followHighlight();
        // Whether or not the preview is still there, no preview engine may be
        // left when the full-window one starts.
        if (m_preview) {
            auto suspending = m_preview->suspend();
            co_await std::move(suspending);
        } else {
            auto draining = PreviewEngineChain::drained();
            co_await std::move(draining);
        }
        if (!self)
            co_return;
        if (!onStack()) {
            m_playInProgress = false;
            co_return;
        }
        // The full-window player gets the address the preview played, from playableChannel.
        auto playing = m_fields.onPlay(playableChannel(channel));
        co_await std::move(playing);
    } catch (const std::exception &error) {
        failure = errorKind(error);
    }
    if (!self)
        co_return;
    m_playInProgress = false;
    // Any failure in recording, suspending or handing off is logged. The message appears only
    // while the page is still on the stack.
    if (failure) {
        devLog(QStringLiteral("Live player handoff failed: ") + *failure);
        if (onStack())
            m_message->show(translated(QStringLiteral("Channel unavailable")));
        co_return;
    }
    // After the player returns, the suspended preview picks up again.
    if (onStack() && m_preview)
        m_preview->resume();
}

} // namespace vk
