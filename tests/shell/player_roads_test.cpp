// Every road to a player, by keys from the home of the app as the entry
// wires it, over one loopback service whose entries all carry one address:
// a playable HLS stream plays, an rtmp address is refused where the user
// looks (the window's bar over the top page) and leaves the history as it
// was. An address without a host never gets into a catalogue (the list
// reader drops it); the last test hands one to the player road directly.
#include "async_test.h"
#include "screen_harness.h"
#include "test_media.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "home_started.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_player_settings.h"
#include "registered_pages.h"
#include "screens/details/movie_details_screen.h"
#include "screens/details/series_details_screen.h"
#include "screens/home/home_screen.h"
#include "screens/library/media_library_screen.h"
#include "screens/live_tv/inline_preview.h"
#include "screens/live_tv/live_tv_screen.h"
#include "screens/playback/media_playback_screen.h"
#include "screens/sections/section_hub.h"
#include "screens/settings/settings_screen.h"
#include "services/active_playlist.h"
#include "services/device_manager.h"
#include "services/saved_service_lookup.h"
#include "shell/data_reset.h"
#include "shell/home_placeholder.h"
#include "shell/page_registry.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "sources/playlist_cache.h"
#include "ui/page_navigator.h"
#include "ui/transient_message.h"

#include <QTest>

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <memory>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Collects the tiles' titles in order, so a page's visible items can be compared with a plain
// string list.
QStringList titles(const MediaLibraryCatalog::Tiles &tiles)
{
    QStringList out;
    for (qsizetype i = 0; i < tiles.size(); ++i)
        out << tiles.at(i)->title();
    return out;
}

// Serves media, an M3U list and player_api answers from one loopback server. start() builds a
// fresh app that loads that list before each road.
class PlayerRoads : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("player-roads.sqlite"));
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        KeyValueStore::instance().setString(DeviceManager::identityKey,
                                            QStringLiteral(R"({"mac":"02:AA:BB:CC:DD:01","key":"12345678"})"));
        // Both weather URLs point at the loopback server, and the forecast one ends in a slash.
        qputenv("VK_WEATHER_GEOCODING_URL", server.base().toUtf8());
        qputenv("VK_WEATHER_FORECAST_URL", server.base().toUtf8() + "/");
        vktest::TestMedia::instance().serve(server, "/media");
        // The same test media is also served under /series/u/p/. u and p are the credentials in
        // the list URL that start() stores.
        vktest::TestMedia::instance().serve(server, "/series/u/p/media");
        // The body is built on each request from the current address and film. Changing either
        // before a load changes what the app reads.
        server.route("/get.php", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(list(), "audio/x-mpegurl");
        });
        // get_vod_info returns a film with stream_id 5001, matching the list's film entry, and the
        // current address as its trailer. get_series_info returns one episode with id
        // media/hls/index. Any other action gets 404.
        server.route("/player_api.php", [this](const httplib::Request &req, httplib::Response &res) {
            const std::string action = req.get_param_value("action");
            if (action == "get_vod_info")
                res.set_content(R"({"info":{"name":"Film","trailer":")" + address +
                                    R"("},)"
                                    R"("movie_data":{"stream_id":5001}})",
                                "application/json");
            else if (action == "get_series_info")
                res.set_content(R"({"info":{"name":"Show"},"seasons":[],)"
                                R"("episodes":{"1":[{"id":"media/hls/index","title":"Pilot",)"
                                R"("container_extension":"m3u8"}]}})",
                                "application/json");
            else
                res.status = 404;
        });
        registerPages();
    }
    void TearDown() override
    {
        // The harness goes before the app it refers to, and deferred deletions are flushed before
        // the pages are forgotten.
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        vktest::forgetRegisteredPages();
        // One road switches the live OK button to modern, so the mode is put back to classic.
        AppPlayerSettings::liveOkMode.set(LiveOkButtonMode::classic);
        qunsetenv("VK_WEATHER_GEOCODING_URL");
        qunsetenv("VK_WEATHER_FORECAST_URL");
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        KeyValueStore::reopen();
    }

    // Three entries, one per category, all carrying address: channel Chan in News, film named by
    // film with stream_id 5001 in Cine, and series Show with series_id 7001 in Shows.
    std::string list() const
    {
        return "#EXTM3U\n#EXTINF:-1 group-title=\"News\",Chan\n" + address +
               "\n#EXTINF:-1 stream_id=\"5001\" group-title=\"Cine\"," + film + "\n" + address +
               "\n#EXTINF:-1 series_id=\"7001\" group-title=\"Shows\",Show\n" + address + "\n";
    }

    // The app started on a fresh store, its playlist loaded.
    void start()
    {
        // Any earlier app is torn down and the store reopened on a fresh file, so every road
        // starts from the same state.
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("player-roads.sqlite"));
        // With the cache cleared, the list is fetched again and carries the current address.
        vktest::await(PlaylistCache::clear());
        // Run after the reopen, so media settings are read from the new store.
        vktest::await(AppMediaSettings::initialize());
        KeyValueStore::instance().setString(DeviceManager::identityKey,
                                            QStringLiteral(R"({"mac":"02:AA:BB:CC:DD:01","key":"12345678"})"));
        KeyValueStore::instance().setString(active_keys::id, QStringLiteral("svc"));
        KeyValueStore::instance().setString(active_keys::name, QStringLiteral("Casa"));
        // The active service's list URL is get.php on the loopback server, with u/p credentials
        // and m3u_plus type.
        KeyValueStore::instance().setString(
            active_keys::server, server.url(QStringLiteral("/get.php?username=u&password=p&type=m3u_plus")).toString());
        root = std::make_unique<VelmoraApp>();
        harness.emplace(*root);
        root->start();
        home = vktest::shownHome<HomeScreen>(*root);
        ASSERT_TRUE(home);
        ASSERT_TRUE(vktest::waitUntil(
            [&] { return home->activePlaylist()->liveCount() == 1 && !home->activePlaylist()->refreshInProgress(); }));
        // Without animation, pushes and pops settle within the short waits between keys. The
        // Options test turns it back on.
        root->navigator()->setAnimated(false);
    }

    QWidget *top() const { return root->navigator()->top(); }
    void press(Qt::Key key)
    {
        harness->press(key);
        QTest::qWait(20);
    }
    void card(const QString &name)
    {
        // At most 7 Rights to reach the named card, then an ASSERT that it was reached. Depth 2
        // means its page is pushed over the home.
        for (int i = 0; i < 7 && home->selectedCard() != name; ++i)
            press(Qt::Key_Right);
        ASSERT_EQ(home->selectedCard(), name);
        press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 2; }));
    }
    template <typename Page>
    Page *waitForTop()
    {
        // Returns the last page seen on top. It is null if no page of that type came up within 8s,
        // which callers check.
        Page *page = nullptr;
        vktest::waitUntil(
            [&] {
                page = qobject_cast<Page *>(top());
                return page && page->hasFocus();
            },
            8s);
        return page;
    }
    // The shown live page of the route on top.
    LiveTvScreen *shownLivePage()
    {
        // The live page can be a child of a hub on top, or the top page itself. The focused,
        // visible one is kept. It returns null if none appears within the wait's default time.
        LiveTvScreen *found = nullptr;
        vktest::waitUntil([&] {
            for (LiveTvScreen *page : top()->findChildren<LiveTvScreen *>())
                if (page->isVisible() && page->hasFocus())
                    found = page;
            if (auto *self = qobject_cast<LiveTvScreen *>(top()); self && self->hasFocus())
                found = self;
            return found != nullptr;
        });
        return found;
    }
    // Down the library page's grid to its first tile and Enter: the details.
    template <typename Details>
    Details *openFirstTile()
    {
        // One Right from the page's starting focus, then Return, opens the first tile.
        press(Qt::Key_Right);
        press(Qt::Key_Return);
        return waitForTop<Details>();
    }

    vktest::TestServer server;
    // What every list entry and the film's trailer carry. Set before start().
    std::string address;
    // Title of the list's film entry. The reload test renames it.
    std::string film = "Film";
    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
    HomeScreen *home = nullptr;
};

TEST_F(PlayerRoads, EveryRoadPlaysTheSameAddressTheSameWay)
{
    // A path of keys from the home to a player.
    struct Road {
        const char *name;
        // Whether the player it reaches should report live playback and record channel history.
        bool live;
        bool episode;        // its address comes from the server: only the playable case
        bool resume = false; // a stored position offers Resume first
        std::function<void()> walk;
    };
    // Opens the first tile's details and waits for loading to end. The first focus must be Resume
    // when a position is stored, otherwise Start. One Right moves to Trailer.
    const auto details = [this](bool resume, bool trailer) {
        auto *page = openFirstTile<MovieDetailsScreen>();
        ASSERT_TRUE(page);
        ASSERT_TRUE(vktest::waitUntil([&] { return !page->loading(); }, 8s));
        ASSERT_EQ(page->focusedControl(), resume ? "resume" : "start");
        if (trailer)
            press(Qt::Key_Right);
        ASSERT_EQ(page->focusedControl(), trailer ? "trailer" : resume ? "resume" : "start");
        press(Qt::Key_Return);
    };
    // Right onto a channel, then Return. In modern mode, that first Return opens the info overlay,
    // and a second Return plays.
    const auto liveEnter = [this] {
        ASSERT_TRUE(shownLivePage());
        press(Qt::Key_Right);
        press(Qt::Key_Return);
        if (AppPlayerSettings::liveOkMode.get() == LiveOkButtonMode::modern) {
            ASSERT_TRUE(vktest::waitUntil([&] { return shownLivePage()->infoOverlayOpen(); }));
            press(Qt::Key_Return);
        }
    };
    // From the section bar of the shown page (reached by Up from its top row).
    const auto toSection = [this](int steps) {
        press(Qt::Key_Right);
        press(Qt::Key_Up);
        for (int i = 0; i < std::abs(steps); ++i)
            press(steps > 0 ? Qt::Key_Right : Qt::Key_Left);
        press(Qt::Key_Return);
        QTest::qWait(50);
    };
    // The comma in some walks runs card before the next helper.
    const std::vector<Road> roads{
        {"home Live TV, Enter on a channel", true, false, false, [&] { card("Live TV"), liveEnter(); }},
        {"home Live TV, Enter in the overlay", true, false, false,
         [&] {
             AppPlayerSettings::liveOkMode.set(LiveOkButtonMode::modern);
             card("Live TV");
             liveEnter();
         }},
        {"Movies hub, LIVE section", true, false, false,
         [&] {
             card("Movies");
             toSection(-1);
             liveEnter();
         }},
        {"Movies hub, a tile, Start", false, false, false, [&] { card("Movies"), details(false, false); }},
        {"Movies hub, a tile, Resume", false, false, true, [&] { card("Movies"), details(true, false); }},
        {"Movies hub, a tile, Trailer", false, false, false, [&] { card("Movies"), details(false, true); }},
        {"Live TV, MOVIES section, a tile, Start", false, false, false,
         [&] {
             card("Live TV");
             toSection(1);
             details(false, false);
         }},
        {"Live TV, SERIES section, an episode", false, true, false,
         [&] {
             card("Live TV");
             toSection(2);
             auto *page = openFirstTile<SeriesDetailsScreen>();
             ASSERT_TRUE(page);
             ASSERT_TRUE(vktest::waitUntil([&] { return !page->tileTitles().isEmpty(); }, 8s));
             press(Qt::Key_Down);
             press(Qt::Key_Return);
         }},
        {"Series hub, an episode", false, true, false,
         [&] {
             card("Series");
             auto *page = openFirstTile<SeriesDetailsScreen>();
             ASSERT_TRUE(page);
             ASSERT_TRUE(vktest::waitUntil([&] { return !page->tileTitles().isEmpty(); }, 8s));
             press(Qt::Key_Down);
             press(Qt::Key_Return);
         }},
    };
    // The playable address: the test HLS stream on the loopback server.
    const std::string hls = server.url(QStringLiteral("/media/hls/index.m3u8")).toString().toStdString();
    struct Address {
        const char *name;
        std::string url;
        bool plays;
    };
    const Address addresses[] = {
        {"loopback HLS", hls, true},
        {"rtmp", "rtmp://127.0.0.1:1/live/x", false},
    };
    for (const Address &a : addresses) {
        for (const Road &road : roads) {
            if (road.episode && !a.plays)
                continue;
            SCOPED_TRACE(std::string(a.name) + " / " + road.name);
            // Set before start(), so the list the app loads carries it.
            address = a.url;
            start();
            ASSERT_TRUE(home);
            // Every road starts in classic mode. Only the overlay road switches to modern, inside
            // its walk.
            AppPlayerSettings::liveOkMode.set(LiveOkButtonMode::classic);
            if (road.resume)
                KeyValueStore::instance().setString(AppMediaSettings::resumePositionsKey,
                                                    QStringLiteral("{\"%1\": 125}").arg(QString::fromStdString(a.url)));
            // Reloads media settings so the position written just above is seen.
            vktest::await(AppMediaSettings::initialize());
            // Kept to check that a refused live address adds no history entry.
            const int historyBefore = int(AppMediaSettings::channelHistory().size());
            road.walk();
            // A walk that hit a fatal failure stops the whole test, since later roads would start
            // from an unknown page.
            if (HasFatalFailure())
                return;
            if (a.plays) {
                auto *player = waitForTop<MediaPlaybackScreen>();
                ASSERT_TRUE(player);
                EXPECT_EQ(player->isLive(), road.live);
                EXPECT_TRUE(vktest::waitUntil(
                    [&] { return player->usable() && player->controller() && player->controller()->playing(); }, 15s));
                EXPECT_FALSE(root->message()->visible());
                if (road.live) {
                    ASSERT_FALSE(AppMediaSettings::channelHistory().isEmpty());
                    // The road's channel, Chan, is at the front of the history.
                    EXPECT_EQ(AppMediaSettings::channelHistory().first().name(), QStringLiteral("Chan"));
                }
                continue;
            }
            // A refused address shows the message and pushes no player.
            ASSERT_TRUE(vktest::waitUntil([&] { return root->message()->visible(); }));
            EXPECT_EQ(root->message()->text(), QStringLiteral("Channel unavailable"));
            EXPECT_EQ(qobject_cast<MediaPlaybackScreen *>(top()), nullptr);
            // Names are compared as pointers. Only the same Road element, roads[0] or roads[5],
            // the Trailer road, matches.
            if (road.name == roads.front().name)
                harness->screenshot("player-refused-live");
            else if (road.name == roads[5].name)
                harness->screenshot("player-refused-trailer");
            // Painted over the page on top: the window's picture differs there
            // from the same page without the message.
            const QRectF canvasBox = root->message()->box(harness->metrics().canvas);
            // The message's canvas box is mapped into window coordinates, so the same area can be
            // cut from two grabs of the window.
            const QRect box(harness->toWindow(canvasBox.topLeft()), harness->toWindow(canvasBox.bottomRight()));
            const QImage shown = root->grab().toImage().copy(box);
            root->message()->hide();
            QTest::qWait(20);
            const QImage hidden = root->grab().toImage().copy(box);
            EXPECT_NE(shown, hidden) << "the message is not painted over " << top()->metaObject()->className();
            if (road.live) {
                // A refused live channel leaves the history as long as it was before the walk.
                EXPECT_EQ(int(AppMediaSettings::channelHistory().size()), historyBefore);
            }
        }
    }
}

// Options, Right, Escape over a full-window live channel, fifty times: the
// window shows the player and nothing else, and the navigator's zoom never
// holds a picture of a page that has left the stack.
TEST_F(PlayerRoads, OptionsAndEscapeOverALiveChannelShowOnlyThePlayer)
{
    address = server.url(QStringLiteral("/media/hls/index.m3u8")).toString().toStdString();
    start();
    ASSERT_TRUE(home);
    // With animation on, the navigator takes pictures of pages, and those pictures are what this
    // test checks.
    root->navigator()->setAnimated(true);
    card("Live TV");
    LiveTvScreen *live = shownLivePage();
    ASSERT_TRUE(live);
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    auto *player = waitForTop<MediaPlaybackScreen>();
    ASSERT_TRUE(player);
    ASSERT_TRUE(vktest::waitUntil([&] { return player->controller() && player->controller()->playing(); }, 15s));
    const auto onlyThePlayer = [&] {
        // Every pictured page must still be on the stack.
        for (QWidget *page : root->navigator()->picturedPages())
            EXPECT_TRUE(root->navigator()->isOnStack(page)) << page->metaObject()->className();
        EXPECT_EQ(top(), player);
        EXPECT_TRUE(player->isVisible());
        for (QWidget *page : root->navigator()->pages())
            EXPECT_TRUE(page == player || !page->isVisible()) << page->metaObject()->className();
        // One home, the gate's, hidden under the player.
        const auto homes = root->findChildren<HomeScreen *>();
        EXPECT_EQ(homes.size(), 1);
        EXPECT_FALSE(homes.value(0) && homes.value(0)->isVisible());
        EXPECT_TRUE(root->findChildren<HomePlaceholder *>().isEmpty());
    };
    // The loop stops after the first failing round, so one fault is not reported fifty times.
    for (int i = 0; i < 50 && !HasFailure(); ++i) {
        SCOPED_TRACE(i);
        // On the live player, Return opens the quality menu. Right, then Escape, must close it
        // again.
        press(Qt::Key_Return); // the live page's Options: the quality menu
        EXPECT_NE(player->qualityPopup(), nullptr);
        onlyThePlayer();
        for (Qt::Key key : {Qt::Key_Right, Qt::Key_Escape}) {
            press(key);
            onlyThePlayer();
        }
        EXPECT_EQ(player->qualityPopup(), nullptr);
    }
    // Left as a user leaves it: the player disposed and the preview going
    // again, so no part of the road is still waiting when the test ends.
    press(Qt::Key_Escape);
    EXPECT_TRUE(vktest::waitUntil([&] { return live->preview() && !live->preview()->suspended(); }));
}

// A reload while a details page is open: the open hub and its pages keep the
// session they opened with, whole; the next hub opened gets the new one.
TEST_F(PlayerRoads, AReloadUnderAnOpenDetailsPageLeavesItsSessionAlone)
{
    address = server.url(QStringLiteral("/media/hls/index.m3u8")).toString().toStdString();
    start();
    ASSERT_TRUE(home);
    card("Movies");
    auto *hub = waitForTop<SectionHub>();
    ASSERT_TRUE(hub);
    // The session the hub opened with, kept to compare after the reload.
    const PlaylistSessionPtr old = hub->session();
    auto *details = openFirstTile<MovieDetailsScreen>();
    ASSERT_TRUE(details);

    // Renamed before the reload, so the new list differs from the one the open hub holds.
    film = "Film Reloaded";
    vktest::await(home->reloadPlaylist());
    // The home takes a new session object. The wait is on the pointer changing.
    ASSERT_TRUE(vktest::waitUntil([&] { return home->activePlaylist()->session() != old; }));
    const PlaylistSessionPtr fresh = home->activePlaylist()->session();
    EXPECT_EQ(fresh->mediaItems().value(0)->title(), QStringLiteral("Film Reloaded"));
    // The old session still reads the old title after the reload.
    EXPECT_EQ(old->mediaItems().value(0)->title(), QStringLiteral("Film"));

    EXPECT_EQ(top(), details);
    EXPECT_EQ(hub->session(), old);
    // Both library pages of the open hub still use the old session.
    for (MediaLibraryScreen *page : {hub->moviesPage(), hub->seriesPage()})
        EXPECT_EQ(page->config().session, old);
    press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return top() == hub && hub->moviesPage()->hasFocus(); }));
    // Back on the hub, the movies grid still shows the old title.
    EXPECT_EQ(titles(hub->moviesPage()->visibleItems()), QStringList{QStringLiteral("Film")});
    press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
    // Flushes the deleted hub before a new one is opened.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Return on the Movies card, still selected, opens a new hub.
    press(Qt::Key_Return);
    auto *next = waitForTop<SectionHub>();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->session(), fresh);
    ASSERT_TRUE(vktest::waitUntil([&] { return next->moviesPage()->hasFocus(); }));
    EXPECT_EQ(titles(next->moviesPage()->visibleItems()), QStringList{QStringLiteral("Film Reloaded")});
}

TEST_F(PlayerRoads, AnAddressWithoutAHostIsRefusedAlike)
{
    address = server.url(QStringLiteral("/media/hls/index.m3u8")).toString().toStdString();
    start();
    ASSERT_TRUE(home);
    card("Movies");
    QWidget *shown = top();
    // File scheme, an empty host and a relative path: none has a host.
    for (const char *url : {"file:///media/hls/index.m3u8", "http://", "media/hls/index.m3u8"}) {
        SCOPED_TRACE(url);
        // Hidden first, so visible reflects only this call.
        root->message()->hide();
        // Called directly, since the list reader drops such addresses before they reach a
        // catalogue.
        vktest::await(home->openMediaPlayer(QStringLiteral("X"), QString::fromUtf8(url), false));
        EXPECT_TRUE(root->message()->visible());
        EXPECT_EQ(root->message()->text(), QStringLiteral("Channel unavailable"));
        // The refusal pushes nothing, and the hub opened from the card stays on top.
        EXPECT_EQ(top(), shown);
    }
}

} // namespace
