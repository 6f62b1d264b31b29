#include "screens/movies_series_screens/media_library_hub.h"

#include "screens/home/home_screen.h"
#include "screens/playback/open_player.h"
#include "sources/item_details_loader.h"
#include "ui/kestrova_theme.h"
#include "ui/page_navigator.h"

#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>

namespace vk {

namespace {

// One factory for the whole program, empty until setLivePageFactory; makeLivePage reads it at each
// call, so it must be registered before a hub is built to take effect.
MediaLibraryHub::LivePageFactory &livePageFactory()
{
    static MediaLibraryHub::LivePageFactory factory;
    return factory;
}

// The live section until a live page registers: the section bar with the key
// cursor on it, and Back.
class LiveSectionStandIn final : public KestrovaPage {
public:
    // The bar starts with the key cursor on it, so arrow and OK keys reach the section bar as soon
    // as this page has focus.
    explicit LiveSectionStandIn(std::function<void(MediaLibrarySection)> onSectionChanged)
    {
        setFocusPolicy(Qt::StrongFocus);
        m_bar.selected = MediaLibrarySection::live;
        m_bar.onSectionChanged = std::move(onSectionChanged);
        m_bar.enterKeyCursor();
    }

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override
    {
        PageLayout layout;
        // The bar sits 72 units in from the right edge and 13 down; for a 1920-wide canvas and a
        // 280-wide bar its left edge is 1920 - 72 - 280 = 1568, mirrored for right-to-left
        // layouts.
        const double w = MediaSectionBar::preferredWidth(input.textScale);
        layout.set(QStringLiteral("sectionBar"),
                   CanvasMapper::mirrored(QRectF(input.size.width() - 72 - w, 13, w, MediaSectionBar::height),
                                          input.size.width(), input.direction));
        return layout;
    }
    void paintPage(QPainter &painter, const PageLayout &layout) override
    {
        m_bar.paint(painter, layout.rect(QStringLiteral("sectionBar")), layoutInput().textScale);
    }
    bool handleKey(QKeyEvent *event) override
    {
        if (isBackKey(event->key())) {
            // Back removes the parent (the hub holding this page) from the navigator, or this page
            // when it has no parent; nothing happens without a navigator, but the key is still
            // consumed.
            QWidget *route = parentWidget() ? parentWidget() : this;
            if (PageNavigator *navigator = PageNavigator::of(this))
                navigator->remove(route);
            return true;
        }
        // Repaints after every key, handled or not, so a moved bar cursor shows at once.
        const bool handled = m_bar.handleKey(event->key());
        update();
        return handled;
    }
    void handleTap(const QString &name, QPointF point) override
    {
        // Only the section bar reacts to taps; the direction flag lets the bar map the point in
        // mirrored layouts.
        if (name == u"sectionBar")
            m_bar.tap(pageLayout().rect(name), point, layoutDirection() == Qt::RightToLeft);
    }

private:
    MediaSectionBar m_bar;
};

} // namespace

void MediaLibraryHub::setLivePageFactory(LivePageFactory factory)
{
    livePageFactory() = std::move(factory);
}

MediaLibraryHub::MediaLibraryHub(MediaLibrarySection start, bool hub, QWidget *parent)
    : QWidget(parent), m_hub(hub), m_current(start)
{
    setFocusPolicy(Qt::StrongFocus);
}

MediaLibraryHub::~MediaLibraryHub() = default;

QWidget *MediaLibraryHub::page(MediaLibrarySection section) const
{
    // Slots are indexed by the section's index; an uninstalled slot yields null.
    return m_pages[size_t(mediaLibrarySectionIndex(section))];
}

MediaLibraryScreen *MediaLibraryHub::moviesPage() const
{
    // qobject_cast gives null for an empty slot or a page of another type, so callers must check.
    return qobject_cast<MediaLibraryScreen *>(page(MediaLibrarySection::movies));
}

MediaLibraryScreen *MediaLibraryHub::seriesPage() const
{
    return qobject_cast<MediaLibraryScreen *>(page(MediaLibrarySection::series));
}

QWidget *MediaLibraryHub::currentPage() const
{
    return page(m_current);
}

void MediaLibraryHub::install(MediaLibrarySection section, QWidget *page)
{
    // A null page leaves the slot as it was.
    if (!page)
        return;
    // The page is reparented and sized to the hub; only the current section's page is shown and
    // becomes the focus proxy.
    page->setParent(this);
    page->setGeometry(rect());
    m_pages[size_t(mediaLibrarySectionIndex(section))] = page;
    page->setVisible(section == m_current);
    if (section == m_current)
        setFocusProxy(page);
}

void MediaLibraryHub::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Hidden pages are resized too, so each slot already matches the hub's size.
    for (const auto &page : m_pages) {
        if (page)
            page->setGeometry(rect());
    }
}

void MediaLibraryHub::showSection(MediaLibrarySection section)
{
    QWidget *next = page(section);
    // An empty target slot or the section already shown changes nothing.
    if (!next || section == m_current)
        return;
    QWidget *previous = currentPage();
    m_current = section;
    // Both library screens learn the new section so their section bars mark it; the live page is
    // not told here.
    for (MediaLibraryScreen *library : {moviesPage(), seriesPage()}) {
        if (library)
            library->setSection(section);
    }
    // The next page is sized and shown and takes over as focus proxy before the previous one is
    // hidden; it is then given focus explicitly.
    next->setGeometry(rect());
    next->show();
    setFocusProxy(next);
    if (previous)
        previous->hide();
    next->setFocus(Qt::OtherFocusReason);
}

std::function<void(MediaLibrarySection)> MediaLibraryHub::hubSectionChange()
{
    // The guard makes the returned callback do nothing once the hub is destroyed.
    const QPointer<MediaLibraryHub> self(this);
    return [self](MediaLibrarySection section) {
        if (!self)
            return;
        // Deferred: the page that asked is still inside its own handler.
        QMetaObject::invokeMethod(
            self,
            [self, section] {
                // Checked again, since the hub may be destroyed between posting and running.
                if (self)
                    self->showSection(section);
            },
            Qt::QueuedConnection);
    };
}

// Both library pages get the same item list, each with its own categories; missing pages are
// skipped.
void MediaLibraryHub::setItems(QList<MediaCatalogItemPtr> items, QStringList movieCategories,
                               QStringList seriesCategories)
{
    if (MediaLibraryScreen *movies = moviesPage())
        movies->setItems(items, std::move(movieCategories));
    if (MediaLibraryScreen *series = seriesPage())
        series->setItems(items, std::move(seriesCategories));
}

QCoro::Task<void> MediaLibraryHub::openPlayer(QString title, QString url, bool isLive)
{
    PageNavigator *navigator = PageNavigator::of(this);
    // Without a navigator no player opens and the task completes at once.
    if (!navigator)
        co_return;
    // isLive picks the live or on-demand player kind.
    auto playing =
        vk::openPlayer(*navigator, std::move(title), std::move(url), isLive ? PlayerKind::live : PlayerKind::onDemand);
    co_await std::move(playing);
}

QWidget *MediaLibraryHub::makeLivePage(QList<LiveTvChannelPtr> channels, QStringList liveCategories)
{
    const QPointer<MediaLibraryHub> self(this);
    if (!livePageFactory())
        return new LiveSectionStandIn(hubSectionChange());
    LiveSectionRequest request;
    request.channels = std::move(channels);
    request.liveCategories = std::move(liveCategories);
    // Captures the guard, not the hub, so a play requested after the hub is gone completes without
    // doing anything.
    request.onPlay = [self](LiveTvChannelPtr channel) -> QCoro::Task<void> {
        if (!self || !channel)
            co_return;
        auto playing = self->openPlayer(channel->name(), channel->url(), true);
        co_await std::move(playing);
    };
    // Asked each time the live page checks its preview: false once the hub is gone or another
    // section is current.
    request.previewEnabled = [self] { return self && self->m_current == MediaLibrarySection::live; };
    request.section = MediaLibrarySection::live;
    request.onSectionChanged = hubSectionChange();
    return livePageFactory()(std::move(request));
}

MediaLibraryActions MediaLibraryHub::seriesActionsOfHub(const QString &serverUrl, const QString &credentials)
{
    const QPointer<MediaLibraryHub> self(this);
    MediaLibraryActions actions;
    actions.onPlayEpisode = [self](MediaEpisodePtr episode) -> QCoro::Task<void> {
        if (!self || !episode)
            co_return;
        auto playing = self->openPlayer(episode->title(), episode->url());
        co_await std::move(playing);
    };
    // The loaders capture address and credentials by value and not the hub, so they keep working
    // without it.
    actions.onLoadSeriesInfo = [serverUrl, credentials](MediaCatalogItemPtr item) {
        return ItemDetailsLoader::loadSeriesInfo(serverUrl, credentials, std::move(item));
    };
    actions.onLoadSeriesEpisodes = [serverUrl, credentials](MediaCatalogItemPtr item) {
        return ItemDetailsLoader::loadSeriesEpisodes(serverUrl, credentials, std::move(item));
    };
    return actions;
}

MediaLibraryActions MediaLibraryHub::moviesActionsOfHub(const QString &serverUrl, const QString &credentials)
{
    const QPointer<MediaLibraryHub> self(this);
    MediaLibraryActions actions;
    actions.onPlay = [self](MediaCatalogItemPtr item) -> QCoro::Task<void> {
        if (!self || !item)
            co_return;
        auto playing = self->openPlayer(item->title(), item->url());
        co_await std::move(playing);
    };
    actions.onLoadVodInfo = [serverUrl, credentials](MediaCatalogItemPtr item) {
        return ItemDetailsLoader::loadVodInfo(serverUrl, credentials, std::move(item));
    };
    actions.onPlayTrailer = [self](QString address) -> QCoro::Task<void> {
        if (!self)
            co_return;
        // The player's title here is a fixed word.
        auto playing = self->openPlayer(QStringLiteral("Trailer"), address);
        co_await std::move(playing);
    };
    return actions;
}

MoviesScreen::MoviesScreen(MoviesScreenConfig config, QWidget *parent)
    : MediaLibraryHub(config.section.value_or(MediaLibrarySection::movies), !config.section, parent)
{
    m_onSectionChanged = config.onSectionChanged;
    // These keep the caller's section and section callback, used as they are only when the page
    // stands alone; hub mode replaces both below.
    MediaLibraryConfig own{QStringLiteral("Movies"), config.items,       config.categories, {},
                           config.serverUrl,         config.credentials, config.section,    config.onSectionChanged};
    own.actions.onPlay = config.onPlay;
    own.actions.onLoadVodInfo = config.onLoadVodInfo;
    own.actions.onPlayTrailer = config.onPlayTrailer;
    // Example: section = series gives hub off and m_current = series, which is reset here to
    // movies.
    if (!m_hub) {
        // The page alone sits in the movies slot, whatever the section says.
        m_current = MediaLibrarySection::movies;
        install(MediaLibrarySection::movies, new MediaLibraryScreen(std::move(own)));
        return;
    }
    own.section = m_current;
    own.onSectionChanged = hubSectionChange();
    // The current section is movies, so of the three installs only the movies page ends up visible
    // and as focus proxy.
    install(MediaLibrarySection::live, makeLivePage(config.liveChannels, config.liveCategories));
    install(MediaLibrarySection::movies, new MediaLibraryScreen(std::move(own)));
    MediaLibraryConfig other{QStringLiteral("Series"),
                             config.items,
                             config.otherCategories.value(MediaCategoryKind::series),
                             seriesActionsOfHub(config.serverUrl, config.credentials),
                             config.serverUrl,
                             config.credentials,
                             m_current,
                             hubSectionChange()};
    install(MediaLibrarySection::series, new MediaLibraryScreen(std::move(other)));
}

SeriesScreen::SeriesScreen(SeriesScreenConfig config, QWidget *parent)
    : MediaLibraryHub(config.section.value_or(MediaLibrarySection::series), !config.section, parent)
{
    m_onSectionChanged = config.onSectionChanged;
    MediaLibraryConfig own{QStringLiteral("Series"), config.items,       config.categories, {},
                           config.serverUrl,         config.credentials, config.section,    config.onSectionChanged};
    own.actions.onPlayEpisode = config.onPlayEpisode;
    own.actions.onLoadSeriesEpisodes = config.onLoadSeriesEpisodes;
    own.actions.onLoadSeriesInfo = config.onLoadSeriesInfo;
    if (!m_hub) {
        m_current = MediaLibrarySection::series;
        install(MediaLibrarySection::series, new MediaLibraryScreen(std::move(own)));
        return;
    }
    own.section = m_current;
    own.onSectionChanged = hubSectionChange();
    install(MediaLibrarySection::live, makeLivePage(config.liveChannels, config.liveCategories));
    // The movies page gets the hub's own action set, built here rather than taken from the config.
    MediaLibraryConfig other{QStringLiteral("Movies"),
                             config.items,
                             config.otherCategories.value(MediaCategoryKind::movie),
                             moviesActionsOfHub(config.serverUrl, config.credentials),
                             config.serverUrl,
                             config.credentials,
                             m_current,
                             hubSectionChange()};
    install(MediaLibrarySection::movies, new MediaLibraryScreen(std::move(other)));
    install(MediaLibrarySection::series, new MediaLibraryScreen(std::move(own)));
}

namespace {

// Shared by the home factories: captures the request's server and credentials by value.
std::function<QCoro::Task<VodInfoPtr>(MediaCatalogItemPtr)> homeVodLoader(const HomePageRequest &request)
{
    return [server = request.serverUrl, credentials = request.credentials](MediaCatalogItemPtr item) {
        return ItemDetailsLoader::loadVodInfo(server, credentials, std::move(item));
    };
}

} // namespace

QWidget *MoviesScreen::forHome(const HomePageRequest &request)
{
    MoviesScreenConfig config;
    config.items = request.mediaItems;
    config.categories = request.movieCategories;
    // The opener is copied once; if the request carries none, play and trailer requests complete
    // without opening anything.
    const auto open = request.openMediaPlayer;
    config.onPlay = [open](MediaCatalogItemPtr item) -> QCoro::Task<void> {
        if (!open || !item)
            co_return;
        // false opens the on-demand player.
        auto playing = open(item->title(), item->url(), false);
        co_await std::move(playing);
    };
    config.onLoadVodInfo = homeVodLoader(request);
    config.onPlayTrailer = [open](QString address) -> QCoro::Task<void> {
        if (!open)
            co_return;
        auto playing = open(QStringLiteral("Trailer"), address, false);
        co_await std::move(playing);
    };
    config.liveChannels = request.liveChannels;
    config.liveCategories = request.liveCategories;
    config.otherCategories.insert(MediaCategoryKind::series, request.seriesCategories);
    config.serverUrl = request.serverUrl;
    config.credentials = request.credentials;
    // No section is set, so the screen opens in hub mode on movies with live and series pages
    // alongside.
    return new MoviesScreen(std::move(config));
}

QWidget *SeriesScreen::forHome(const HomePageRequest &request)
{
    SeriesScreenConfig config;
    config.items = request.mediaItems;
    config.categories = request.seriesCategories;
    const auto open = request.openMediaPlayer;
    config.onPlayEpisode = [open](MediaEpisodePtr episode) -> QCoro::Task<void> {
        if (!open || !episode)
            co_return;
        auto playing = open(episode->title(), episode->url(), false);
        co_await std::move(playing);
    };
    // Copied once and captured by value by both loaders below.
    const QString server = request.serverUrl, credentials = request.credentials;
    config.onLoadSeriesEpisodes = [server, credentials](MediaCatalogItemPtr item) {
        return ItemDetailsLoader::loadSeriesEpisodes(server, credentials, std::move(item));
    };
    config.onLoadSeriesInfo = [server, credentials](MediaCatalogItemPtr item) {
        return ItemDetailsLoader::loadSeriesInfo(server, credentials, std::move(item));
    };
    config.serverUrl = server;
    config.credentials = credentials;
    config.liveChannels = request.liveChannels;
    config.liveCategories = request.liveCategories;
    config.otherCategories.insert(MediaCategoryKind::movie, request.movieCategories);
    // No section is set, so the screen opens in hub mode on series.
    return new SeriesScreen(std::move(config));
}

} // namespace vk
