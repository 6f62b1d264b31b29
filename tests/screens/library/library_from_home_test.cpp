// The way a person gets to the library: the home's Movies card over a loaded
// loopback playlist, a poster opened, Back twice.
#include "test_server.h"

#include "base/secure_store.h"
#include "home_started.h"
#include "library_page_support.h"
#include "screens/home/home_screen.h"
#include "screens/sections/section_hub.h"
#include "services/active_playlist.h"
#include "services/device_manager.h"
#include "services/saved_service_lookup.h"
#include "shell/startup_gate.h"
#include "sources/playlist_cache.h"

#include <httplib.h>

using namespace vk;
using namespace libtest;
using namespace std::chrono_literals;

namespace {

// A four-entry M3U playlist served from loopback: one entry under News with a live address, two
// under Cine with movie addresses, one under Drama with a series address. The test's expectations
// of one live channel and of Lone Star and Stargate on the movies page rest on these entries.
const std::string kBody = "#EXTM3U\n"
                          "#EXTINF:-1 group-title=\"News\",Uno\nhttp://media.example/live/1.ts\n"
                          "#EXTINF:-1 group-title=\"Cine\",Lone Star\nhttp://media.example/movie/3.mkv\n"
                          "#EXTINF:-1 group-title=\"Cine\",Stargate\nhttp://media.example/movie/4.mkv\n"
                          "#EXTINF:-1 group-title=\"Drama\",Night Shift\nhttp://media.example/series/5/1.mkv\n";

} // namespace

TEST(LibraryFromHome, HomeMoviesBrowseOpenBack)
{
    // A fresh store file, so no settings or saved state from earlier runs reach the app.
    KeyValueStore::reopen(vktest::TestProfile::freshStorePath("library-home.sqlite"));
    // Secrets and cached playlists are cleared so the playlist is loaded from the test server
    // rather than a cache.
    vktest::await(SecureStore::removeAll());
    vktest::await(PlaylistCache::clear());
    vktest::await(AppMediaSettings::initialize());
    // The device identity is stored before the app starts; the secure store and playlist cache are
    // cleared again at the end.
    KeyValueStore::instance().setString(DeviceManager::identityKey,
                                        QStringLiteral(R"({"mac":"02:AA:BB:CC:DD:01","key":"12345678"})"));
    vktest::TestServer server;
    server.route("/list.m3u", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Connection", "close");
        res.set_content(kBody, "audio/x-mpegurl");
    });
    // Weather stays on loopback too; nothing answers there.
    qputenv("VK_WEATHER_GEOCODING_URL", server.base().toUtf8());
    qputenv("VK_WEATHER_FORECAST_URL", server.base().toUtf8() + "/");
    // The active playlist points at the loopback server, so the home loads kBody when it starts.
    KeyValueStore::instance().setString(active_keys::id, QStringLiteral("svcA"));
    KeyValueStore::instance().setString(active_keys::name, QStringLiteral("Casa"));
    KeyValueStore::instance().setString(active_keys::server, server.url(QStringLiteral("/list.m3u")).toString());

    std::vector<MediaDetailsRequest> opened;
    MediaLibraryScreen::setDetailsFactory([&](const MediaDetailsRequest &request) {
        opened.push_back(request);
        return new DetailsStandIn(request);
    });
    StartupGate::setHomeFactory([] { return new HomeScreen; });
    {
        VelmoraApp root;
        vktest::ScreenHarness harness(root);
        root.start();
        HomeScreen *home = vktest::shownHome<HomeScreen>(root);
        ASSERT_TRUE(home);
        // Waits until the playlist has loaded, with its one live entry counted and no refresh
        // running, before any keys are pressed.
        ASSERT_TRUE(vktest::waitUntil(
            [&] { return home->activePlaylist()->liveCount() == 1 && !home->activePlaylist()->refreshInProgress(); }));
        root.navigator()->setAnimated(false);
        // At most seven presses right, stopping as soon as the Movies card is selected.
        for (int i = 0; i < 7 && home->selectedCard() != QStringLiteral("Movies"); ++i)
            harness.press(Qt::Key_Right);
        ASSERT_EQ(home->selectedCard(), QStringLiteral("Movies"));
        harness.press(Qt::Key_Return);
        SectionHub *hub = nullptr;
        ASSERT_TRUE(vktest::waitUntil([&] {
            hub = qobject_cast<SectionHub *>(root.navigator()->top());
            return hub && hub->moviesPage()->hasFocus();
        }));
        MediaLibraryScreen *movies = hub->moviesPage();
        EXPECT_EQ(hub->section(), MediaLibrarySection::movies);
        EXPECT_EQ(titles(movies->visibleItems()), QStringList({"Lone Star", "Stargate"}));
        EXPECT_EQ(hub->seriesPage()->config().session->serverUrl(), server.url(QStringLiteral("/list.m3u")).toString());

        // The first right moves from the sidebar into the grid, onto Lone Star; the second moves
        // onto Stargate, which Return opens.
        harness.press(Qt::Key_Right);
        harness.press(Qt::Key_Right);
        harness.press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil([&] { return opened.size() == 1; }));
        EXPECT_EQ(opened[0].item->title(), QStringLiteral("Stargate"));
        ASSERT_TRUE(opened[0].actions.onPlay && opened[0].actions.onPlayTrailer);
        EXPECT_EQ(opened[0].session, hub->session()) << "the details load through the hub's session";
        // Opening the details also puts the item at the front of the channel history.
        ASSERT_FALSE(AppMediaSettings::channelHistory().isEmpty());
        EXPECT_EQ(AppMediaSettings::channelHistory().first().name(), QStringLiteral("Stargate"));
        harness.press(Qt::Key_Escape); // the details page
        ASSERT_TRUE(vktest::waitUntil([&] { return movies->hasFocus(); }));
        EXPECT_EQ(movies->sidebarRows()[0].count, 1);
        harness.press(Qt::Key_Escape); // the hub
        ASSERT_TRUE(vktest::waitUntil([&] { return root.navigator()->depth() == 1 && home->hasFocus(); }));
    }
    // Runs the deferred deletes left by the app before the factories and settings are reset.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StartupGate::setHomeFactory({});
    MediaLibraryScreen::setDetailsFactory({});
    qunsetenv("VK_WEATHER_GEOCODING_URL");
    qunsetenv("VK_WEATHER_FORECAST_URL");
    vktest::await(SecureStore::removeAll());
    vktest::await(PlaylistCache::clear());
    KeyValueStore::reopen();
}
