#include "shell/page_registry.h"

#include "screens/details/movie_details_screen.h"
#include "screens/details/series_details_screen.h"
#include "screens/home/home_screen.h"
#include "screens/live_tv/live_host_screen.h"
#include "screens/movies_series_screens/media_library_hub.h"
#include "screens/movies_series_screens/media_library_screen.h"
#include "screens/playlist_manager/change_server_screen.h"
#include "screens/settings/about_screen.h"
#include "screens/settings/accessibility_screen.h"
#include "screens/settings/account_language_screens.h"
#include "screens/settings/parental_pin_screen.h"
#include "screens/settings/settings_screen.h"
#include "screens/settings/software_update_screen.h"
#include "screens/settings/storage_screen.h"
#include "shell/data_reset.h"
#include "shell/startup_gate.h"
#include "sources/item_details_loader.h"

#include <QEvent>

#include <QCoroTask>

namespace vk {

namespace {

template <typename Page>
void registerSettingsPage(const char *label)
{
    SettingsScreen::setPageFactory(QString::fromLatin1(label),
                                   [](const SettingsPageRequest &) -> KestrovaPage * { return new Page; });
}

// A live page inside a library hub previews only while the hub shows it.
class PreviewWhileShown final : public QObject {
public:
    PreviewWhileShown(LiveTvScreen *page, std::function<bool()> enabled)
        : QObject(page), m_page(page), m_enabled(std::move(enabled))
    {
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_page && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            m_page->setPreviewActive(event->type() == QEvent::Show && (!m_enabled || m_enabled()));
        return false;
    }

private:
    LiveTvScreen *m_page;
    std::function<bool()> m_enabled;
};

QWidget *liveSectionOfHub(LiveSectionRequest request)
{
    LiveTvFields fields;
    fields.channels = std::move(request.channels);
    fields.liveCategories = std::move(request.liveCategories);
    fields.onPlay = std::move(request.onPlay);
    fields.section = request.section;
    fields.onSectionChanged = std::move(request.onSectionChanged);
    auto *page = new LiveTvScreen(std::move(fields));
    page->setPreviewActive(!request.previewEnabled || request.previewEnabled());
    new PreviewWhileShown(page, std::move(request.previewEnabled));
    return page;
}

// The movie and series sections of the live host: the library page alone,
// its plays pushed by the host without waiting.
QWidget *librarySectionOfLiveHost(const LiveHostScreen::LibraryRequest &request)
{
    const LiveTvFields &host = *request.host;
    const auto open = request.openPlayer;
    const QString server = host.serverUrl, credentials = host.credentials;
    const auto categories = [&host](MediaCategoryKind kind) {
        const auto found = host.libraryCategories.find(kind);
        return found == host.libraryCategories.end() ? QStringList() : found->second;
    };
    if (request.section == MediaLibrarySection::movies) {
        MoviesScreenConfig config;
        config.items = host.catalogItems;
        config.categories = categories(MediaCategoryKind::movie);
        config.onPlay = [open](MediaCatalogItemPtr item) -> QCoro::Task<void> {
            if (open && item)
                open(item->title(), item->url());
            co_return;
        };
        config.onLoadVodInfo = [server, credentials](MediaCatalogItemPtr item) {
            return ItemDetailsLoader::loadVodInfo(server, credentials, std::move(item));
        };
        config.onPlayTrailer = [open](QString address) -> QCoro::Task<void> {
            if (open)
                open(QStringLiteral("Trailer"), address);
            co_return;
        };
        config.liveChannels = host.channels;
        config.liveCategories = host.liveCategories;
        config.otherCategories.insert(MediaCategoryKind::series, categories(MediaCategoryKind::series));
        config.serverUrl = server;
        config.credentials = credentials;
        config.section = request.section;
        config.onSectionChanged = request.onSectionChanged;
        return new MoviesScreen(std::move(config));
    }
    SeriesScreenConfig config;
    config.items = host.catalogItems;
    config.categories = categories(MediaCategoryKind::series);
    config.onPlayEpisode = [open](MediaEpisodePtr episode) -> QCoro::Task<void> {
        if (open && episode)
            open(episode->title(), episode->url());
        co_return;
    };
    config.onLoadSeriesEpisodes = [server, credentials](MediaCatalogItemPtr item) {
        return ItemDetailsLoader::loadSeriesEpisodes(server, credentials, std::move(item));
    };
    config.onLoadSeriesInfo = [server, credentials](MediaCatalogItemPtr item) {
        return ItemDetailsLoader::loadSeriesInfo(server, credentials, std::move(item));
    };
    config.serverUrl = server;
    config.credentials = credentials;
    config.liveChannels = host.channels;
    config.liveCategories = host.liveCategories;
    config.otherCategories.insert(MediaCategoryKind::movie, categories(MediaCategoryKind::movie));
    config.section = request.section;
    config.onSectionChanged = request.onSectionChanged;
    return new SeriesScreen(std::move(config));
}

} // namespace

void registerPages()
{
    StartupGate::setHomeFactory([] { return new HomeScreen; });

    HomeScreen::setPageFactory(HomePageKind::live, liveTvPageFor);
    HomeScreen::setPageFactory(HomePageKind::movies, &MoviesScreen::forHome);
    HomeScreen::setPageFactory(HomePageKind::series, &SeriesScreen::forHome);
    HomeScreen::setPageFactory(HomePageKind::settings, [](HomePageRequest request) -> QWidget * {
        // The playlist manager opens above the settings; nobody waits for it.
        auto open = std::move(request.openPlaylistManager);
        return new SettingsScreen(
            [open] {
                if (open)
                    auto opening = open();
            },
            request.channelRecords);
    });

    // Each hub holds the other sections: the live host the two libraries, a
    // library hub the live page.
    LiveHostScreen::setLibraryFactory(librarySectionOfLiveHost);
    MediaLibraryHub::setLivePageFactory(liveSectionOfHub);
    // The home's Change Server card and Add Playlist button, the settings and the about page.
    ActivePlaylist::setPlaylistManagerFactory(
        [](PlaylistManagerRequest request) -> QObject * { return new ChangeServerScreen(std::move(request)); });
    // A data reset ends on the manager alone, with nothing to load through.
    DataReset::setPageFactory(
        [](PlaylistManagerRequest request) -> QWidget * { return new ChangeServerScreen(std::move(request)); });

    MediaLibraryScreen::setDetailsFactory([](const MediaDetailsRequest &request) -> QWidget * {
        const MediaLibraryActions &actions = request.actions;
        if (request.movie)
            return new MovieDetailsScreen(request.item, actions.onPlay, actions.onLoadVodInfo, actions.onPlayTrailer);
        return new SeriesDetailsScreen(request.item, actions.onPlayEpisode, actions.onLoadSeriesEpisodes,
                                       actions.onLoadSeriesInfo, request.serverUrl, request.credentials);
    });

    registerSettingsPage<LanguageScreen>("Language");
    registerSettingsPage<AccessibilityScreen>("Accessibility");
    registerSettingsPage<ParentalPinScreen>("Parental PIN");
    registerSettingsPage<StorageScreen>("Storage and reset");
    registerSettingsPage<SoftwareUpdateScreen>("Software Update");
    SettingsScreen::setPageFactory(QStringLiteral("About"), [](const SettingsPageRequest &request) -> KestrovaPage * {
        return new AboutScreen(request.openPlaylistManager);
    });
}

} // namespace vk
