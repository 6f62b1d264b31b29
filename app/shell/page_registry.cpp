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
#include "shell/startup_gate.h"

#include <QCoroTask>

namespace vk {

namespace {

template <typename Page>
void registerSettingsPage(const char *label)
{
    SettingsScreen::setPageFactory(QString::fromLatin1(label),
                                   [](const SettingsPageRequest &) -> KestrovaPage * { return new Page; });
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

    // The home's Change Server card and Add Playlist button, the settings and the about page.
    ActivePlaylist::setPlaylistManagerFactory(
        [](PlaylistManagerRequest request) -> QObject * { return new ChangeServerScreen(std::move(request)); });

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
    registerSettingsPage<SoftwareUpdateScreen>("Software Update");
    SettingsScreen::setPageFactory(QStringLiteral("About"), [](const SettingsPageRequest &request) -> KestrovaPage * {
        return new AboutScreen(request.openPlaylistManager);
    });
}

} // namespace vk
