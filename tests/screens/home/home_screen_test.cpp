/*
 * Drives the home screen of a full VelmoraApp through a ScreenHarness, with loopback HTTP servers
 * standing in for the playlist source and the weather service. The fixture gives each test a fresh
 * key-value store, empty secrets and playlist cache, a wall clock read from g_now, a frozen
 * animation clock, and hooks that record exit codes and click sounds. TearDown undoes these in
 * reverse so no test leaks language, hooks or services into the next. Tests start the app,
 * sometimes with an active M3U written into the store first, then press keys, click mapped points
 * or step the animation clock. They check the cards, popups, header text, layout geometry, repaint
 * regions and the playlist session the home hands to its sections.
 */
#include "async_test.h"
#include "failing_secure_store.h"
#include "screen_harness.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/abort_handle.h"
#include "base/app_version.h"
#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "home_started.h"
#include "prefs/app_accessibility_settings.h"
#include "prefs/app_clock_weather.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "screens/home/home_screen.h"
#include "screens/library/media_library_screen.h"
#include "screens/live_tv/live_tv_screen.h"
#include "screens/sections/section_hub.h"
#include "services/active_playlist.h"
#include "services/device_manager.h"
#include "services/saved_service_lookup.h"
#include "services/weather_service.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "sources/playlist_cache.h"
#include "ui/animation_clock.h"
#include "ui/canvas_mapper.h"
#include "ui/click_sound.h"
#include "ui/page_navigator.h"
#include "ui/transient_message.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Shortcut for the process-wide store; SetUp reopens it on a path from freshStorePath before any
// test writes through it.
KeyValueStore &kv()
{
    return KeyValueStore::instance();
}

// Two entries under live paths and one under a movie path; startLoaded waits for liveCount() == 2
// on that basis, and the expired-playlist test expects 2 live channels and 1 media item.
const std::string kBody = "#EXTM3U\n"
                          "#EXTINF:-1 group-title=\"News\",Uno\nhttp://media.example/live/1.ts\n"
                          "#EXTINF:-1 group-title=\"News\",Dos\nhttp://media.example/live/2.ts\n"
                          "#EXTINF:-1 group-title=\"Cine\",Film\nhttp://media.example/movie/3.mkv\n";

// A loopback M3U source; `status` and `delay` may change between requests.
class Source {
public:
    // The handler reads status and delay afresh on each request, so a test can make the source
    // slow or failing between loads; any status other than 200 answers with a short text body
    // instead of the list.
    Source()
    {
        server.route("/list.m3u", [this](const httplib::Request &, httplib::Response &res) {
            // Sleeping through the stop check keeps a pending delay from holding the server open
            // at teardown.
            server.sleepUnlessStopping(delay);
            res.set_header("Connection", "close");
            res.status = status;
            res.set_content(status == 200 ? kBody : std::string("down"), "audio/x-mpegurl");
        });
    }
    QString url() const { return server.url(QStringLiteral("/list.m3u")).toString(); }
    // Tests take this count right after the first load and compare later counts with it to tell
    // how many reloads ran.
    int hits() const { return server.hits("/list.m3u"); }

    // Atomic because the handler reads it on the server's worker thread while the test thread
    // writes it.
    std::atomic<int> status{200};
    std::chrono::milliseconds delay{0};
    vktest::TestServer server;
};

// Writes the active service the home reads when it starts: id, a name with surrounding spaces, and
// the list URL. The header shows the name trimmed while playlistName keeps the spaces. An expiry,
// when given, goes into both expiry keys; with none the header reads No expiry.
void storeActiveM3u(const QString &url, const QString &expires = {})
{
    kv().setString(active_keys::id, QStringLiteral("svcA"));
    kv().setString(active_keys::name, QStringLiteral(" Casa "));
    kv().setString(active_keys::server, url);
    if (!expires.isEmpty()) {
        kv().setString(active_keys::expires, expires);
        kv().setString(active_keys::expDate, expires);
    }
}

// The place search and forecast on loopback: every city is Valencia at 21 °C.
class Weather {
public:
    // Both endpoints answer fixed JSON, and the environment variables point the weather service at
    // this server; SetUp creates this before building the app so the service sees them from the
    // start.
    Weather()
    {
        server.fixed("/v1/search", 200,
                     R"({"results":[{"name":"Valencia","latitude":39.47,"longitude":-0.38}],"generationtime_ms":0.4})",
                     "application/json");
        server.fixed("/v1/forecast", 200,
                     R"({"latitude":1,"current_units":{"temperature_2m":"°C"},)"
                     R"("current":{"temperature_2m":21.3,"weather_code":0,"is_day":1}})",
                     "application/json");
        const QByteArray base = server.base().toUtf8();
        qputenv("VK_WEATHER_GEOCODING_URL", base);
        qputenv("VK_WEATHER_FORECAST_URL", base + "/");
    }
    ~Weather()
    {
        // Deferred deletions are flushed before the variables and then the server go away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qunsetenv("VK_WEATHER_GEOCODING_URL");
        qunsetenv("VK_WEATHER_FORECAST_URL");
    }
    vktest::TestServer server;
};

// The wall time the home reads through setTimeSource. It is global because the hook's lambda
// captures nothing, and tests move it forward to cross minute boundaries.
QDateTime g_now;

class HomeScreenTest : public ::testing::Test {
protected:
    // Order matters: the store is reopened before anything reads it, secrets and cache are
    // cleared, an identity is stored, the weather server and every hook are in place, and only
    // then is VelmoraApp built and wrapped by the harness.
    void SetUp() override
    {
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("home-screen.sqlite"));
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        DeviceStorage::resetForTesting();
        kv().setString(DeviceManager::identityKey, QStringLiteral(R"({"mac":"02:AA:BB:CC:DD:01","key":"12345678"})"));
        weather.emplace();
        // 09:41:10 on a fixed day; the clock test adds 30 s and then 25 s to cross into 09:42.
        g_now = QDateTime(QDate(2026, 3, 5), QTime(9, 41, 10));
        HomeScreen::setTimeSource([] { return g_now; });
        // Exit codes are recorded instead of ending the process; the exit popup test expects
        // exactly {0}.
        HomeScreen::setExitHandler([this](int code) { exitCodes.push_back(code); });
        // Counting click sounds lets tests tell whether a key reached a handler that clicks.
        ClickSound::setPlayerForTests([this] { ++clicks; });
        StartupGate::setHomeFactory([] { return new HomeScreen; });
        // Glow phase and frame pacing move only when a test calls step() on the frozen clock.
        AnimationClock::instance().freeze(1000);
        root = std::make_unique<VelmoraApp>();
        // The harness keeps a reference to root, so it is built after root and reset before it.
        harness.emplace(*root);
    }
    void TearDown() override
    {
        // Hooks are cleared first so callbacks that capture this fixture cannot fire while the app
        // is torn down.
        HomeScreen::setExitHandler({});
        HomeScreen::setTimeSource({});
        StartupGate::setHomeFactory({});
        ClickSound::setPlayerForTests({});
        harness.reset();
        root.reset();
        // Widgets queued with deleteLater during shutdown are deleted here, while the animation
        // clock is still frozen and the store still open.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AnimationClock::instance().unfreeze();
        // Several tests switch language, and the choice would otherwise carry into the next test.
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        KeyValueStore::reopen();
        // The weather service stops before its loopback server is destroyed.
        WeatherService::stop();
        weather.reset();
    }
    // Starts the app and returns the home the navigator shows; on null it also records a failure,
    // and callers ASSERT on the result.
    HomeScreen *startHome()
    {
        root->start();
        HomeScreen *home = vktest::shownHome<HomeScreen>(*root);
        EXPECT_TRUE(home);
        return home;
    }
    // Stores the source as the active M3U, starts the app and waits for two live channels and no
    // running refresh, so source.hits() read afterwards counts only the startup loading.
    HomeScreen *startLoaded(Source &source, const QString &expires = {})
    {
        storeActiveM3u(source.url(), expires);
        HomeScreen *home = startHome();
        if (!home)
            return nullptr;
        EXPECT_TRUE(vktest::waitUntil([&] { return home->activePlaylist()->liveCount() == 2; }));
        EXPECT_TRUE(vktest::waitUntil([&] { return !home->activePlaylist()->refreshInProgress(); }));
        return home;
    }
    void select(HomeScreen *home, const QString &card)
    {
        // Presses Right until the card is selected, giving up after seven presses; the ASSERT then
        // fails instead of looping on an unknown name.
        for (int i = 0; i < 7 && home->selectedCard() != card; ++i)
            harness->press(Qt::Key_Right);
        ASSERT_EQ(home->selectedCard(), card);
    }

    // Optional so SetUp and TearDown decide exactly when the loopback weather server and its
    // environment variables exist.
    std::optional<Weather> weather;
    std::vector<int> exitCodes;
    int clicks = 0;
    std::unique_ptr<VelmoraApp> root;
    // Optional so a test can rebuild it, as the full HD test does with a 1920 x 1080 window.
    std::optional<vktest::ScreenHarness> harness;
};

} // namespace

// Each case selects its starting card directly and checks one key. Left and Right wrap between
// Exit and Live TV, and Up and Down move between Series and Change Server.
TEST_F(HomeScreenTest, ArrowsWalkTheRingAndOtherKeysReachTheRoot)
{
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    EXPECT_EQ(home->selectedCard(), QStringLiteral("Live TV"));

    struct Case {
        const char *from;
        Qt::Key key;
        const char *to;
    };
    const Case cases[] = {
        {"Exit", Qt::Key_Right, "Live TV"},        {"Live TV", Qt::Key_Left, "Exit"},
        {"Series", Qt::Key_Down, "Change Server"}, {"Change Server", Qt::Key_Up, "Series"},
        {"Movies", Qt::Key_Left, "Live TV"},       {"Settings", Qt::Key_Right, "Reload"},
    };
    for (const Case &c : cases) {
        home->selectCard(QString::fromUtf8(c.from));
        harness->press(c.key);
        EXPECT_EQ(home->selectedCard(), QString::fromUtf8(c.to)) << c.from << " + " << c.key;
    }

    // Auto-repeat moves too.
    home->selectCard(QStringLiteral("Live TV"));
    // Three auto-repeated Right presses from Live TV land on Change Server, so a repeat moves one
    // card just like a plain press.
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(home, &repeat);
    }
    EXPECT_EQ(home->selectedCard(), QStringLiteral("Change Server"));

    // Escape is not the menu's: it goes on to the root, which clicks, and nothing changes.
    const int before = clicks;
    // Depth 1 and no overlays show the root's handling of Escape neither popped the only page nor
    // opened anything.
    harness->press(Qt::Key_Escape);
    EXPECT_EQ(clicks, before + 1);
    EXPECT_EQ(home->selectedCard(), QStringLiteral("Change Server"));
    EXPECT_EQ(root->navigator()->depth(), 1);
    EXPECT_TRUE(home->overlays().empty());
}

TEST_F(HomeScreenTest, TheExitPopupAsksFirstThenEndsWithZero)
{
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    // Left from the initial Live TV reaches Exit; Return there opens the confirmation instead of
    // exiting.
    harness->press(Qt::Key_Left);
    harness->press(Qt::Key_Return);
    ASSERT_TRUE(home->showExitConfirm());
    EXPECT_FALSE(home->exitFocused()) << "Cancel is highlighted first";
    EXPECT_EQ(home->overlays().size(), 1u);

    // Keys belong to the popup: Up does not move the menu, Back cancels.
    harness->press(Qt::Key_Up);
    EXPECT_EQ(home->selectedCard(), QStringLiteral("Exit"));
    // Escape closes the popup without an exit code; its overlay goes away asynchronously, hence
    // the wait.
    harness->press(Qt::Key_Escape);
    EXPECT_FALSE(home->showExitConfirm());
    EXPECT_TRUE(exitCodes.empty());
    ASSERT_TRUE(vktest::waitUntil([&] { return home->overlays().empty(); }));

    // Enter on Cancel closes too.
    harness->press(Qt::Key_Return);
    ASSERT_TRUE(home->showExitConfirm());
    harness->press(Qt::Key_Return);
    EXPECT_FALSE(home->showExitConfirm());

    // Third opening: Right moves focus from Cancel to Exit, and Return then reports exit code 0
    // exactly once.
    harness->press(Qt::Key_Return);
    harness->press(Qt::Key_Right);
    EXPECT_TRUE(home->exitFocused());
    harness->screenshot("home-exit-popup");
    harness->press(Qt::Key_Return);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
}

TEST_F(HomeScreenTest, TheReloadingPopupSwallowsEveryKeyAndAFailureOffersRetry)
{
    Source source;
    HomeScreen *home = startLoaded(source);
    ASSERT_TRUE(home);
    const int loads = source.hits();

    // A 1200 ms delay keeps the reloading popup up long enough for the key presses below.
    source.delay = 1200ms;
    select(home, QStringLiteral("Reload"));
    harness->press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return home->showReloading(); }));
    harness->screenshot("home-reloading");
    // An unchanged click count for Escape shows the key no longer reaches the root, which clicks
    // for it in the first test.
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Escape, Qt::Key_Return, Qt::Key_Down}) {
        const int before = clicks;
        harness->press(key);
        EXPECT_EQ(clicks, before) << "swallowed: " << key;
    }
    EXPECT_EQ(home->selectedCard(), QStringLiteral("Reload"));
    EXPECT_FALSE(home->showExitConfirm());
    // Five seconds covers the 1200 ms delay; one hit more than after startup proves a single
    // reload ran.
    ASSERT_TRUE(vktest::waitUntil([&] { return !home->showReloading(); }, 5s));
    EXPECT_FALSE(home->showReloadError());
    EXPECT_EQ(source.hits(), loads + 1);

    // A failing server: the error popup with the text, Cancel first.
    source.delay = 0ms;
    // Status is atomic, so the handler sees 500 on the next request.
    source.status = 500;
    harness->press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return home->showReloadError(); }, 5s));
    ASSERT_TRUE(home->reloadError());
    EXPECT_FALSE(home->reloadError()->isEmpty());
    EXPECT_FALSE(home->retryFocused());
    harness->press(Qt::Key_Left);
    EXPECT_TRUE(home->retryFocused());
    harness->screenshot("home-reload-failed");
    harness->press(Qt::Key_Return);
    // loads + 3 counts the slow reload, the failed reload and the retry chosen here.
    EXPECT_TRUE(vktest::waitUntil([&] { return source.hits() == loads + 3; }));
    ASSERT_TRUE(vktest::waitUntil([&] { return home->showReloadError(); }, 5s));
    EXPECT_TRUE(home->retryFocused()) << "kept between popups";

    // Back hides it and the menu has the keys again.
    harness->press(Qt::Key_Escape);
    EXPECT_FALSE(home->showReloadError());
    // From Reload, Right reaches Exit, which shows the menu reads keys again once the popup is
    // gone.
    harness->press(Qt::Key_Right);
    EXPECT_EQ(home->selectedCard(), QStringLiteral("Exit"));
}

// The footer's RELOAD (shown under an expired playlist) reloads on the
// Reload card, wherever the highlight was.
TEST_F(HomeScreenTest, TheFooterReloadMovesTheHighlightToTheReloadCard)
{
    Source source;
    // An expiry in the past relative to g_now marks the playlist expired, and that puts RELOAD
    // into the footer.
    HomeScreen *home = startLoaded(source, QStringLiteral("2020-01-31"));
    ASSERT_TRUE(home);
    const int loads = source.hits();
    ASSERT_EQ(home->selectedCard(), QStringLiteral("Live TV"));
    ASSERT_TRUE(home->pageLayout().has(QStringLiteral("footer:reload")));
    // The layout rect is in page coordinates; transformFor maps its centre into the scaled widget
    // before the click.
    harness->click(home->transformFor(home->layoutInput().size)
                       .map(home->pageLayout().rect(QStringLiteral("footer:reload")).center()));
    EXPECT_EQ(home->selectedCard(), QStringLiteral("Reload"));
    EXPECT_TRUE(vktest::waitUntil([&] { return source.hits() == loads + 1 && !home->showReloading(); }));
}

TEST_F(HomeScreenTest, AnExpiredPlaylistKeepsLiveTvClosedButMoviesOpen)
{
    Source source;
    HomeScreen *home = startLoaded(source, QStringLiteral("2020-01-31"));
    ASSERT_TRUE(home);
    // Expiry is judged from the stored date against the hooked time source.
    ASSERT_TRUE(home->activePlaylist()->isPlaylistExpired());
    EXPECT_EQ(home->expiredLine(), QStringLiteral("Playlist expired"));

    // Return on Live TV only shows a message; depth 1 means no section opened.
    harness->press(Qt::Key_Return);
    EXPECT_EQ(home->message()->text(), QStringLiteral("Playlist expired"));
    EXPECT_EQ(home->selectedCard(), QStringLiteral("Live TV"));
    EXPECT_EQ(root->navigator()->depth(), 1);

    // After switching language, pressing again shows the same refusal in Spanish.
    vktest::await(AppLanguage::choose(QStringLiteral("Español")));
    harness->press(Qt::Key_Return);
    EXPECT_EQ(home->message()->text(), QStringLiteral("Lista caducada"));
    EXPECT_EQ(root->navigator()->depth(), 1);

    // Right from Live TV reaches Movies, which stays open under an expiry; the hub is polled until
    // it is on top.
    harness->press(Qt::Key_Right);
    harness->press(Qt::Key_Return);
    SectionHub *hub = nullptr;
    ASSERT_TRUE(vktest::waitUntil([&] { return (hub = qobject_cast<SectionHub *>(root->navigator()->top())); }));
    EXPECT_EQ(hub->section(), MediaLibrarySection::movies);
    const PlaylistSessionPtr &session = hub->session();
    // The session shares the home's catalogue pointer and refresh notifier, and the home's
    // playlist returns that same session until something changes.
    EXPECT_EQ(session->catalogue(), home->activePlaylist()->catalogue()) << "the catalogue is lent, not copied";
    EXPECT_EQ(session->liveChannels().size(), 2);
    EXPECT_EQ(session->mediaItems().size(), 1);
    EXPECT_EQ(session->serverUrl(), source.url());
    EXPECT_EQ(session->refreshInProgress(), &home->activePlaylist()->refreshNotifier());
    EXPECT_EQ(home->activePlaylist()->session(), session) << "one session while nothing changed";
}

TEST_F(HomeScreenTest, HeaderFooterAndCountsInEnglishAndArabic)
{
    Source source;
    // Clearing the shared weather values lets the header be checked before the loopback forecast
    // arrives.
    WeatherService::displayCity.set(QString());
    WeatherService::temperature.set(QString());
    HomeScreen *home = startLoaded(source);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->playlistLine(), QStringLiteral("Current playlist : Casa"));
    EXPECT_EQ(home->expiryLine(), QStringLiteral("Current playlist expires : No expiry"));
    EXPECT_EQ(home->versionLine(), QStringLiteral("Version ") + appVersion());
    EXPECT_TRUE(home->expiredLine().isEmpty());
    // Guarded because the forecast may already have landed; before it does, the line uses the
    // saved city and the temperature reads --°C.
    if (WeatherService::displayCity.get().isEmpty()) {
        EXPECT_EQ(home->clockLine(), AppClockWeatherSettings::city.get() + QStringLiteral(" 09:41"));
        EXPECT_EQ(home->weatherText(), QStringLiteral("--°C"));
    }
    // countLabel and the other static helpers translate through the current language, as the
    // Arabic checks below show.
    EXPECT_EQ(HomeScreen::countLabel(1250, QStringLiteral("live")), QStringLiteral("1250 + Channels"));
    EXPECT_EQ(HomeScreen::exitText(QStringLiteral("Salir?")), QStringLiteral("Salir?"));

    // The loopback weather arrives.
    ASSERT_TRUE(vktest::waitUntil([] { return WeatherService::temperature.get() == u"21°C"; }));
    // With the forecast in, the clock line takes the city from the search result, and 21.3 is
    // shown as 21°C.
    EXPECT_EQ(home->clockLine(), QStringLiteral("Valencia 09:41"));
    EXPECT_EQ(home->weatherText(), QStringLiteral("21°C"));
    harness->screenshot("home-1280x720");

    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    // Arabic changes the labels while the playlist name stays as stored and trimmed;
    // playlistInfoText passes an unknown key through unchanged.
    EXPECT_EQ(home->playlistLine(), QStringLiteral("قائمة التشغيل الحالية : Casa"));
    EXPECT_EQ(home->expiryLine(), QStringLiteral("قائمة التشغيل الحالية تنتهي : بدون انتهاء"));
    EXPECT_EQ(HomeScreen::countLabel(3, QStringLiteral("movie")), QStringLiteral("3 + أفلام"));
    EXPECT_EQ(HomeScreen::exitText(QStringLiteral("Exit")), QStringLiteral("خروج"));
    EXPECT_EQ(HomeScreen::homeActionText(QStringLiteral("Retry")), QStringLiteral("إعادة المحاولة"));
    EXPECT_EQ(HomeScreen::playlistInfoText(QStringLiteral("Unknown key")), QStringLiteral("Unknown key"));
    harness->screenshot("home-ar-rtl");

    // A city the search does not know: said so, under the name as typed,
    // never the last city's weather.
    vktest::await(AppLanguage::choose(QStringLiteral("English")));
    // The search now answers with no results, so the next saved city finds nothing.
    weather->server.fixed("/v1/search", 200, R"({"generationtime_ms":0.4})", "application/json");
    vktest::await(AppClockWeatherSettings::save(QStringLiteral("Atlantis"), true, true));
    ASSERT_TRUE(vktest::waitUntil([] { return WeatherService::cityNotFound.get(); }));
    // The header shows the not-found text, and the clock line keeps the typed name instead of the
    // previous city.
    EXPECT_EQ(home->weatherText(), QStringLiteral("City not found"));
    EXPECT_EQ(home->clockLine(), QStringLiteral("Atlantis 09:41"));
    vktest::await(AppLanguage::choose(QStringLiteral("Español")));
    EXPECT_EQ(home->weatherText(), QStringLiteral("Ciudad no encontrada"));
    // Valencia is saved while the search still finds nothing; the search is then restored, and a
    // save under another spelling brings the 21°C forecast back.
    vktest::await(AppClockWeatherSettings::save(QStringLiteral("Valencia"), true, true));
    weather->server.fixed(
        "/v1/search", 200,
        R"({"results":[{"name":"Valencia","latitude":39.47,"longitude":-0.38}],"generationtime_ms":0.4})",
        "application/json");
    vktest::await(AppClockWeatherSettings::save(QStringLiteral("València"), true, true));
    EXPECT_TRUE(vktest::waitUntil([&] { return home->weatherText() == u"21°C"; }));
    vktest::await(AppLanguage::choose(QStringLiteral("English")));

    // Disabled: the header is empty.
    vktest::await(AppClockWeatherSettings::setEnabled(false));
    EXPECT_TRUE(home->clockLine().isEmpty());
    EXPECT_TRUE(home->weatherText().isEmpty());
    vktest::await(AppClockWeatherSettings::setEnabled(true));
    WeatherService::displayCity.set(QString());
    WeatherService::temperature.set(QString());
}

TEST_F(HomeScreenTest, TheLayoutScalesMirrorsAndFollowsDensity)
{
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    // A 1000 x 560 page, left to right, text scale 1.0.
    const PageLayoutInput input{QSizeF(1000, 560), Qt::LeftToRight, 1.0};
    const PageLayout layout = home->layoutFor(input);

    // Scaled to 92 % about the centre.
    const QTransform transform = home->transformFor(input.size);
    // The centre maps to itself; the origin maps to x = 40 because 500 - 0.92 * 500 = 40.
    EXPECT_EQ(transform.map(QPointF(500, 280)), QPointF(500, 280));
    EXPECT_NEAR(transform.map(QPointF(0, 0)).x(), 40, 1e-9);

    // No playlist: the Add Playlist band. The cards share the width 25 : 43 : 12.
    EXPECT_TRUE(layout.has(QStringLiteral("addPlaylist")));
    const QRectF live = layout.rect(QStringLiteral("card:Live TV"));
    const QRectF server = layout.rect(QStringLiteral("card:Change Server"));
    const QRectF exit = layout.rect(QStringLiteral("card:Exit"));
    // g is 1.8 % of the 960 wide scaled page, 17.28: the gap between neighbouring cards. Exit's
    // bottom sits a quarter of it above Live TV's.
    const double g = 0.018 * (1000 - 40);
    EXPECT_NEAR(live.width() / server.width(), 25.0 / 43.0, 1e-9);
    EXPECT_NEAR(server.left() - live.right(), g, 1e-9);
    EXPECT_NEAR(exit.bottom(), live.bottom() - g / 4, 1e-9);
    // The cards end above the footer's name line.
    EXPECT_LT(live.bottom(), layout.rect(QStringLiteral("footer:name")).top());

    // Right to left mirrors the rectangles.
    const PageLayout mirrored = home->layoutFor({input.size, Qt::RightToLeft, 1.0});
    // Mirroring reflects across the width: a card whose left edge is x gets its right edge at 1000
    // - x.
    EXPECT_NEAR(mirrored.rect(QStringLiteral("card:Live TV")).right(), 1000 - live.left(), 1e-9);

    // A small window with large text: the column scrolls to keep the selected card in view.
    const PageLayoutInput cramped{QSizeF(1000, 300), Qt::LeftToRight, 1.6};
    home->selectCard(QStringLiteral("Live TV"));
    EXPECT_GE(home->layoutFor(cramped).rect(QStringLiteral("card:Live TV")).top(), 0);
    home->selectCard(QStringLiteral("Exit"));
    EXPECT_LE(home->layoutFor(cramped).rect(QStringLiteral("card:Exit")).bottom(), 300);

    // Per-card sizes by density, checked to their shown precision, and the radius exactly.
    const HomeScreen::CardMetrics compact = HomeScreen::cardMetrics(QStringLiteral("Live TV"), AppDensityMode::compact);
    EXPECT_NEAR(compact.title, 20.6, 0.05);
    EXPECT_NEAR(compact.icon, 61.7, 0.05);
    EXPECT_NEAR(compact.radius, 9.6, 1e-9);
    EXPECT_NEAR(HomeScreen::cardMetrics(QStringLiteral("Exit"), AppDensityMode::spacious).radius, 16, 1e-9);
}

TEST_F(HomeScreenTest, TheClockRebuildsOnceAMinute)
{
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    const int rebuilds = home->clockRebuilds();
    // Thirty seconds later it is still 09:41, so 1.3 s of spinning must not rebuild.
    g_now = g_now.addSecs(30); // 09:41:40
    vktest::spin(1300ms);
    EXPECT_EQ(home->clockRebuilds(), rebuilds);
    // Twenty-five more seconds cross into 09:42: exactly one rebuild follows, and none in the next
    // 1.3 s.
    g_now = g_now.addSecs(25); // 09:42:05
    ASSERT_TRUE(vktest::waitUntil([&] { return home->clockRebuilds() == rebuilds + 1; }, 3s));
    vktest::spin(1300ms);
    EXPECT_EQ(home->clockRebuilds(), rebuilds + 1);
    // clockNow reads the hooked time source, seconds included.
    EXPECT_EQ(home->clockNow().time(), QTime(9, 42, 5));
}

TEST_F(HomeScreenTest, TheGlowRunsOnTheSharedClockAndFreezesWithReduceMotion)
{
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    AnimationClock &clock = AnimationClock::instance();
    // Two steps of 1250 ms: the second moves the phase by 0.25. That fits a phase measured as the
    // fraction of glowPeriodMs elapsed, with a 5000 ms period and no wrap between the reads.
    clock.step(1250);
    const double t = home->glowPhase();
    clock.step(1250);
    EXPECT_NEAR(home->glowPhase() - t, 0.25, 1e-9);

    // While reduce motion is on, stepping the clock leaves the phase where it was; turning it off
    // lets the next step move it again.
    vktest::await(AppAccessibilitySettings::setReduceMotion(true));
    const double frozen = home->glowPhase();
    clock.step(1000);
    EXPECT_EQ(home->glowPhase(), frozen);
    vktest::await(AppAccessibilitySettings::setReduceMotion(false));
    clock.step(500);
    EXPECT_NE(home->glowPhase(), frozen);
}

TEST_F(HomeScreenTest, TheGlowTakesFramesOnlyWhileItIsSeen)
{
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    AnimationClock &clock = AnimationClock::instance();
    // The glow starts after the home appears, hence the wait.
    ASSERT_TRUE(vktest::waitUntil([&] { return home->glowRunning(); }));
    // Alone on the clock, the glow sets a pace well below every frame.
    EXPECT_TRUE(vktest::waitUntil([&] { return clock.tickIntervalMs() == HomeScreen::glowFrameMs; }));

    // Covered by a page, and on top again.
    auto *page = new QWidget;
    // Pushing the bare page hides the home; popping it shows the home again.
    root->navigator()->push(page);
    EXPECT_TRUE(vktest::waitUntil([&] { return !home->glowRunning(); })) << "covered";
    root->navigator()->pop();
    EXPECT_TRUE(vktest::waitUntil([&] { return home->glowRunning(); })) << "on top again";

    // The window minimised (the home stays "visible" then) or hidden.
    harness->window().showMinimized();
    EXPECT_TRUE(vktest::waitUntil([&] { return !home->glowRunning(); })) << "minimised";
    harness->window().showNormal();
    EXPECT_TRUE(vktest::waitUntil([&] { return home->glowRunning(); })) << "restored";
    harness->window().hide();
    EXPECT_TRUE(vktest::waitUntil([&] { return !home->glowRunning(); })) << "hidden";
    harness->window().show();
    EXPECT_TRUE(vktest::waitUntil([&] { return home->glowRunning(); })) << "shown";

    // Behind the exit popup's blur nothing moves; reduce motion stops it too.
    home->requestExit();
    EXPECT_FALSE(home->glowRunning()) << "exit popup";
    home->cancelExit();
    EXPECT_TRUE(home->glowRunning());
    vktest::await(AppAccessibilitySettings::setReduceMotion(true));
    EXPECT_FALSE(home->glowRunning()) << "reduce motion";
    // With reduce motion on, a 700 ms step leaves the phase unchanged.
    const double frozen = home->glowPhase();
    clock.step(700);
    EXPECT_EQ(home->glowPhase(), frozen);
    vktest::await(AppAccessibilitySettings::setReduceMotion(false));
    EXPECT_TRUE(home->glowRunning());
}

namespace {

// The regions of the paint events a widget gets.
class PaintRecorder : public QObject {
public:
    // Records the region of every paint event and returns false so the widget still paints.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            regions.push_back(static_cast<QPaintEvent *>(event)->region());
        }
        return false;
    }
    std::vector<QRegion> regions;
};

// Grabs what the window system shows for the window, as 32-bit RGB so scan lines can be read as
// QRgb arrays.
QImage onScreen(QWidget &window)
{
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Returns the largest difference of any colour channel over all pixels, 0 to 255. Images of
// different sizes count as 255 at once, and the row loop stops as soon as 255 is reached. Example:
// pixels (10,20,30) and (12,19,30) give 2.
int largestDifference(const QImage &a, const QImage &b)
{
    int most = a.size() == b.size() ? 0 : 255;
    for (int y = 0; most < 255 && y < a.height(); ++y) {
        const QRgb *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            most = std::max({most, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                             std::abs(qBlue(p[x]) - qBlue(q[x]))});
    }
    return most;
}

} // namespace

TEST_F(HomeScreenTest, AGlowFrameRepaintsTheCardsBordersAlone)
{
    Source source;
    HomeScreen *home = startLoaded(source);
    ASSERT_TRUE(home);
    AnimationClock &clock = AnimationClock::instance();
    ASSERT_TRUE(vktest::waitUntil([&] { return home->glowRunning(); }));
    // A phase with the streak off the page, and a frame too short for the
    // soft lights to drift a step.
    clock.step(0);
    const double t = home->glowPhase();
    // Step 0 lets the current phase be read, and this step then advances it to 0.01. With t = 0.30
    // and a 5000 ms period that is round(0.71 * 5000) = 3550 ms; the modulo stops a phase already
    // near 0.01 from taking a full extra lap.
    clock.step(qint64(std::lround((1.01 - t) * HomeScreen::glowPeriodMs)) % HomeScreen::glowPeriodMs);
    ASSERT_NEAR(home->glowPhase(), 0.01, 1e-6);
    // Something other than the glow changes: the next paint is whole.
    home->update();
    // A full update plus 200 ms of event processing settles the whole widget, so the region
    // recorded next comes from the glow step alone.
    vktest::spin(200ms);

    PaintRecorder recorder;
    home->installEventFilter(&recorder);
    // A single glow frame; its last recorded region must lie inside glowRegion.
    clock.step(HomeScreen::glowFrameMs);
    ASSERT_TRUE(vktest::waitUntil([&] { return !recorder.regions.empty(); }));
    home->removeEventFilter(&recorder);
    const QRegion painted = recorder.regions.back();
    const QRegion borders = home->glowRegion();
    EXPECT_FALSE(painted.isEmpty());
    EXPECT_TRUE(painted.subtracted(borders).isEmpty()) << "only the cards' borders";

    const CanvasMapper mapper = home->mapper();
    for (const QString &card : HomeScreen::cards()) {
        const QRectF rect = home->pageLayout().rect(QStringLiteral("card:") + card);
        // On every card a point 1.5 units below the top edge, on the ring, is repainted, while the
        // card's centre is not.
        EXPECT_TRUE(painted.contains(mapper.toPixels(QPointF(rect.center().x(), rect.top() + 1.5)).toPoint()))
            << card.toStdString() << "'s ring";
        EXPECT_FALSE(painted.contains(mapper.toPixels(rect.center()).toPoint())) << card.toStdString();
    }
    // The centres of the header, the logo and the footer name stay unpainted.
    for (const char *still : {"header", "logo", "footer:name"})
        EXPECT_FALSE(
            painted.contains(mapper.toPixels(home->pageLayout().rect(QLatin1String(still)).center()).toPoint()))
            << still;
    // The areas of the region's rectangles are summed and must stay under a third of the widget's
    // area.
    qint64 area = 0;
    for (const QRect &rect : painted)
        area += qint64(rect.width()) * rect.height();
    EXPECT_LT(area, qint64(home->width()) * home->height() / 3);

    // What the frame left on screen is what a whole repaint paints.
    const QImage framed = onScreen(harness->window());
    home->repaint();
    const QImage whole = onScreen(harness->window());
    EXPECT_LE(largestDifference(framed, whole), 2);

    // A frame in which the lights step and the streak crosses repaints those too,
    // still never the cards' middles.
    clock.step(HomeScreen::glowPeriodMs / 2);
    recorder.regions.clear();
    home->installEventFilter(&recorder);
    clock.step(400);
    ASSERT_TRUE(vktest::waitUntil([&] { return !recorder.regions.empty(); }));
    home->removeEventFilter(&recorder);
    const QRegion moving = recorder.regions.back();
    EXPECT_FALSE(moving.subtracted(borders).isEmpty());
    for (const QString &card : HomeScreen::cards())
        EXPECT_FALSE(moving.contains(
            mapper.toPixels(home->pageLayout().rect(QStringLiteral("card:") + card).center()).toPoint()));
    const QImage stepped = onScreen(harness->window());
    home->repaint();
    EXPECT_LE(largestDifference(stepped, onScreen(harness->window())), 2);
}

TEST_F(HomeScreenTest, ScreenshotsAtFullHdAndInHighContrast)
{
    // The harness is rebuilt at 1920 x 1080 before startLoaded starts the app, so the home first
    // lays out at that size.
    harness.reset();
    harness.emplace(*root, QSize(1920, 1080));
    Source source;
    // Expired, so the footer with RELOAD is in the picture; the weather is awaited so the header
    // shows 21°C.
    HomeScreen *home = startLoaded(source, QStringLiteral("2020-01-31"));
    ASSERT_TRUE(home);
    ASSERT_TRUE(vktest::waitUntil([] { return WeatherService::temperature.get() == u"21°C"; }));
    harness->press(Qt::Key_Right);
    AnimationClock::instance().step(400);
    harness->screenshot("home-1920x1080");

    vktest::await(AppAccessibilitySettings::setHighContrast(true));
    // The spin lets the high-contrast change reach the widgets before the next frame and shot.
    vktest::spin(300ms);
    AnimationClock::instance().step(400);
    harness->screenshot("home-high-contrast");
    vktest::await(AppAccessibilitySettings::setHighContrast(false));
}

TEST_F(HomeScreenTest, ThePointerMapsThroughTheScaledPageToCardsAndPopupButtons)
{
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    // Maps a named layout rect's centre from page coordinates into the widget, where a real tap
    // would land.
    const auto shown = [&](const QString &name) {
        return home->transformFor(home->layoutInput().size).map(home->pageLayout().rect(name).center());
    };
    // Tapping Exit asks first.
    harness->click(shown(QStringLiteral("card:Exit")));
    ASSERT_TRUE(home->showExitConfirm());
    EXPECT_EQ(home->selectedCard(), QStringLiteral("Exit"));

    // The buttons sit in the middle of the page: the right one is Exit.
    const QPointF centre =
        home->transformFor(home->layoutInput().size)
            .map(QPointF(home->layoutInput().size.width() / 2, home->layoutInput().size.height() / 2));
    const QPoint exitButton = harness->toWindow(centre + QPointF(80, 52));
    // Only the pointer moving over Exit shifts the focus there; the click that follows lands on
    // Cancel.
    QTest::mouseMove(harness->window().windowHandle(), exitButton);
    EXPECT_TRUE(vktest::waitUntil([&] { return home->exitFocused(); }, 2s)) << "hover moves the highlight";
    harness->click(centre + QPointF(-80, 52));
    EXPECT_FALSE(home->showExitConfirm()) << "Cancel";
    EXPECT_TRUE(exitCodes.empty());

    // A tap on Movies opens the hub at its section.
    harness->click(shown(QStringLiteral("card:Movies")));
    EXPECT_EQ(home->selectedCard(), QStringLiteral("Movies"));
    ASSERT_EQ(root->navigator()->depth(), 2);
    auto *hub = qobject_cast<SectionHub *>(root->navigator()->top());
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->section(), MediaLibrarySection::movies);
}

TEST_F(HomeScreenTest, ADataResetDestroysTheHome)
{
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    // QPointer turns null once the home is deleted.
    QPointer<HomeScreen> first(home);
    // replaceAll drops every page, the home included; flushing deferred deletes and polling lets
    // the deletion complete.
    root->navigator()->replaceAll(new QWidget);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(vktest::waitUntil([&] { return first.isNull(); }));
}

TEST_F(HomeScreenTest, ChangeServerAndAddPlaylistOpenTheManager)
{
    // The factory counts openings and returns a bare widget for the navigator to push.
    int opened = 0;
    HomeScreen::setPlaylistManagerFactory([&](PlaylistManagerRequest) -> QWidget * {
        ++opened;
        return new QWidget;
    });
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    // Without an active playlist the layout shows the Add Playlist band.
    ASSERT_TRUE(home->pageLayout().has(QStringLiteral("addPlaylist"))) << "no playlist yet";
    harness->click(home->transformFor(home->layoutInput().size)
                       .map(home->pageLayout().rect(QStringLiteral("addPlaylist")).center()));
    ASSERT_TRUE(vktest::waitUntil([&] { return opened == 1 && root->navigator()->depth() == 2; }));
    // The home must be visible again after the manager is popped before the second route is tried.
    root->navigator()->pop();
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1 && home->isVisible(); }));

    select(home, QStringLiteral("Change Server"));
    harness->press(Qt::Key_Return);
    EXPECT_TRUE(vktest::waitUntil([&] { return opened == 2 && root->navigator()->depth() == 2; }));
    EXPECT_EQ(home->selectedCard(), QStringLiteral("Change Server"));
    root->navigator()->pop();
    // The factory is static, so it is cleared before the captured counter goes out of scope.
    HomeScreen::setPlaylistManagerFactory({});
}

TEST_F(HomeScreenTest, ThePlaylistManagerOpensAboveTheHomeAndLoadsThroughIt)
{
    Source first;
    Source second;
    HomeScreen *home = startLoaded(first);
    ASSERT_TRUE(home);
    ActivePlaylist *playlist = home->activePlaylist();
    PageNavigator *navigator = root->navigator();

    // No manager registered: nothing opens.
    HomeScreen::setPlaylistManagerFactory({});
    vktest::await(home->openPlaylistManager());
    EXPECT_EQ(navigator->depth(), 1);

    std::optional<PlaylistManagerRequest> request;
    QPointer<QWidget> manager;
    HomeScreen::setPlaylistManagerFactory([&](PlaylistManagerRequest r) -> QWidget * {
        request = std::move(r);
        manager = new QWidget;
        return manager;
    });
    bool closed = false;
    // A coroutine started at once that sets closed only after openPlaylistManager finishes,
    // letting the test see when the manager's stay ends.
    [](HomeScreen *h, bool &done) -> QCoro::Task<void> {
        auto open = h->openPlaylistManager();
        co_await std::move(open);
        done = true;
    }(home, closed);
    ASSERT_TRUE(vktest::waitUntil([&] { return manager && navigator->top() == manager; }));
    ASSERT_TRUE(request);
    // The request carries the current URL and N/A for a playlist without expiry.
    EXPECT_EQ(request->playlistUrl, first.url());
    EXPECT_EQ(request->expiresAt, QStringLiteral("N/A"));

    // The manager loads through the home: the home shows it while the manager is open.
    EXPECT_TRUE(vktest::await(request->onLoadPlaylist(second.url(), QString())).applied);
    EXPECT_EQ(playlist->playlistUrl(), second.url());
    EXPECT_EQ(second.hits(), 1);

    // The manager removed the active service, then closed.
    kv().remove(active_keys::id);
    navigator->pop();
    // The manager is deleted later; flushing lets the open call finish and set closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(vktest::waitUntil([&] { return closed; }));
    EXPECT_TRUE(playlist->playlistUrl().isEmpty());
    EXPECT_FALSE(playlist->playlistLoaded());
    EXPECT_EQ(playlist->liveCount(), 0);
    EXPECT_EQ(playlist->playlistExpiresAt(), QStringLiteral("N/A"));
    HomeScreen::setPlaylistManagerFactory({});
}

TEST_F(HomeScreenTest, TheSessionOfTheShownPlaylistHasWorkingLoaders)
{
    // One loopback service: the M3U at get.php (its Xtream listing is refused,
    // so the loader falls back to the list), the details at player_api.php and
    // a guide.
    vktest::TestServer server;
    // Entries whose URLs point at this server carry stream_id or series_id; the two sin id entries
    // carry none and serve the failure cases.
    const std::string base = server.base().toStdString();
    const std::string list = "#EXTM3U url-tvg=\"" + base +
                             "/guide.xml\"\n"
                             "#EXTINF:-1 tvg-id=\"one\" group-title=\"News\",Uno\nhttp://media.example/live/1.ts\n"
                             "#EXTINF:-1 stream_id=\"5001\" group-title=\"Cine\",Film\n" +
                             base +
                             "/movie/u/p/5001.mkv\n"
                             "#EXTINF:-1 group-title=\"Cine\",Film sin id\nhttp://media.example/movie/5002.mkv\n"
                             "#EXTINF:-1 series_id=\"7001\" group-title=\"Shows\",Show\n" +
                             base +
                             "/series/u/p/7001.mkv\n"
                             "#EXTINF:-1 group-title=\"Shows\",Show sin id\nhttp://media.example/series/7002.mkv\n";
    server.fixed("/get.php", 200, list, "audio/x-mpegurl");
    server.fixed("/guide.xml", 200,
                 R"(<tv><programme start="20000101000000 +0000" stop="20991231000000 +0000" channel="one">)"
                 R"(<title>Noticias</title></programme></tv>)",
                 "application/xml");
    // Answers only the two detail actions; any other action, a listing request included, gets 404.
    server.route("/player_api.php", [](const httplib::Request &req, httplib::Response &res) {
        const std::string action = req.get_param_value("action");
        if (action == "get_vod_info")
            res.set_content(R"({"info":{"name":"Film details"},"movie_data":{"stream_id":5001}})", "application/json");
        else if (action == "get_series_info")
            res.set_content(R"({"info":{"name":"Show details"},"seasons":[],)"
                            R"("episodes":{"1":[{"id":"9001","title":"Pilot","container_extension":"mkv"}]}})",
                            "application/json");
        else
            res.status = 404;
    });
    // The credentials u and p in this query are what the detail requests and stream URLs reuse.
    const QString address = server.url(QStringLiteral("/get.php?username=u&password=p&type=m3u_plus")).toString();
    storeActiveM3u(address);

    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    // Only the 1.ts entry is live, the others being movies or series, hence a live count of 1.
    ASSERT_TRUE(vktest::waitUntil([&] { return home->activePlaylist()->liveCount() == 1; }, 10s));
    ASSERT_TRUE(vktest::waitUntil([&] { return !home->activePlaylist()->refreshInProgress(); }));
    const PlaylistSessionPtr handed = home->activePlaylist()->session();
    // Finds an item by title in the handed session; a missing title records a failure and returns
    // a null pointer.
    auto item = [&](const QString &title) {
        for (const MediaCatalogItemPtr &i : handed->mediaItems())
            if (i->title() == title)
                return i;
        ADD_FAILURE() << title.toStdString();
        return MediaCatalogItemPtr();
    };

    // Details through the playlist's server and credentials, by the item's id.
    EXPECT_EQ(vktest::await(handed->loadVodInfo(item(QStringLiteral("Film"))))->name(), QStringLiteral("Film details"));
    // The exact query pins the parameter order and shows the id taken from the item.
    EXPECT_EQ(server.last("/player_api.php").query, "username=u&password=p&action=get_vod_info&vod_id=5001");
    EXPECT_EQ(vktest::await(handed->loadSeriesInfo(item(QStringLiteral("Show"))))->name(),
              QStringLiteral("Show details"));
    EXPECT_EQ(server.last("/player_api.php").query, "username=u&password=p&action=get_series_info&series_id=7001");
    const QList<MediaEpisodePtr> episodes = vktest::await(handed->loadSeriesEpisodes(item(QStringLiteral("Show"))));
    ASSERT_EQ(episodes.size(), 1);
    // Episode URLs are built from the server base, the credentials, the episode id 9001 and its
    // container extension.
    EXPECT_EQ(episodes[0]->url(), server.base() + QStringLiteral("/series/u/p/9001.mkv"));
    EXPECT_EQ(handed->buildStreamUrl(QStringLiteral("9002"), QStringLiteral("mp4")),
              server.base() + QStringLiteral("/series/u/p/9002.mp4"));

    // Items without their id fail before any request.
    const int detailHits = server.hits("/player_api.php");
    struct Case {
        QString title;
        std::function<QCoro::Task<void>(MediaCatalogItemPtr)> load;
        const char *message;
    };
    const Case cases[] = {
        {QStringLiteral("Film sin id"),
         [&](MediaCatalogItemPtr i) -> QCoro::Task<void> {
             // Each lambda wraps one loader so all three cases share a Task<void> signature.
             auto loading = handed->loadVodInfo(std::move(i));
             co_await std::move(loading);
         },
         "Movie details are unavailable."},
        {QStringLiteral("Show sin id"),
         [&](MediaCatalogItemPtr i) -> QCoro::Task<void> {
             auto loading = handed->loadSeriesInfo(std::move(i));
             co_await std::move(loading);
         },
         "Series details are unavailable."},
        {QStringLiteral("Show sin id"),
         [&](MediaCatalogItemPtr i) -> QCoro::Task<void> {
             auto loading = handed->loadSeriesEpisodes(std::move(i));
             co_await std::move(loading);
         },
         "Series details are unavailable."},
    };
    for (const Case &c : cases) {
        // Each case must throw StateError with its message; finishing normally is a failure.
        try {
            vktest::await(c.load(item(c.title)));
            ADD_FAILURE() << "no failure for " << c.title.toStdString();
        } catch (const StateError &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8(c.message)) << c.title.toStdString();
        }
    }
    EXPECT_EQ(server.hits("/player_api.php"), detailHits);

    // The guide of a handed channel.
    ASSERT_EQ(handed->liveChannels().size(), 1);
    // The guide URL comes from the list's url-tvg, the channel's tvg-id matches the programme's
    // channel, and its start and stop span the time the test runs.
    const auto programme = vktest::await(PlaylistSession::loadEpg(handed->liveChannels()[0], AbortHandle::make()));
    ASSERT_TRUE(programme.has_value());
    EXPECT_EQ(programme->title(), QStringLiteral("Noticias"));
}

TEST_F(HomeScreenTest, TheCardsCountWhatTheirSectionsListUnderAll)
{
    vktest::TestServer server;
    // Four live entries, Adult among them, and two movie entries, one under Adult Movies.
    server.fixed("/mixed.m3u", 200,
                 "#EXTM3U\n"
                 "#EXTINF:-1 group-title=\"News\",Uno\nhttp://media.example/live/1.ts\n"
                 "#EXTINF:-1 group-title=\"News\",Dos\nhttp://media.example/live/2.ts\n"
                 "#EXTINF:-1 group-title=\"Sports\",Gol\nhttp://media.example/live/3.ts\n"
                 "#EXTINF:-1 group-title=\"Adult\",Noche\nhttp://media.example/live/4.ts\n"
                 "#EXTINF:-1 group-title=\"Cine\",Film\nhttp://media.example/movie/5.mkv\n"
                 "#EXTINF:-1 group-title=\"Adult Movies\",Late\nhttp://media.example/movie/6.mkv\n",
                 "audio/x-mpegurl");
    storeActiveM3u(server.url(QStringLiteral("/mixed.m3u")).toString());
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    ASSERT_TRUE(vktest::waitUntil([&] { return home->activePlaylist()->liveCount() == 4; }));
    ASSERT_TRUE(vktest::waitUntil([&] { return !home->activePlaylist()->refreshInProgress(); }));
    // The stored counts are the whole list's; the cards count what shows.
    EXPECT_EQ(home->activePlaylist()->movieCount(), 2);

    harness->press(Qt::Key_Return); // Live TV
    SectionHub *hub = nullptr;
    // Return on Live TV opens the hub; its Live TV screen and movies library are found as children
    // to compare with the home's cards.
    ASSERT_TRUE(vktest::waitUntil([&] { return (hub = qobject_cast<SectionHub *>(root->navigator()->top())); }));
    auto *live = hub->findChild<LiveTvScreen *>();
    auto *movies = [&] {
        for (auto *library : hub->findChildren<MediaLibraryScreen *>()) {
            if (library->isMovies())
                return library;
        }
        return static_cast<MediaLibraryScreen *>(nullptr);
    }();
    ASSERT_TRUE(live && movies);
    struct Stage {
        const char *name;
        std::function<void()> act;
        int live;
        int movies;
    };
    // Stages add up. Adult blocked by default: 3 live, 1 movie. Hiding Sports: 2 live. Unblocking:
    // News, News and Adult make 3 live, and both movies make 2. PIN protection moves adult
    // channels out of row 1: 2 live.
    const Stage stages[] = {
        {"adult blocked", [] {}, 3, 1},
        {"Sports hidden",
         [] {
             vktest::await(AppMediaSettings::saveHiddenCategories(MediaCategoryKind::live, {QStringLiteral("Sports")}));
         },
         2, 1},
        {"unblocked", [] { vktest::await(AppParentalControls::setBlockAdultContent(false)); }, 3, 2},
        {"PIN protection keeps adult channels in their own row",
         [] {
             vktest::await(AppParentalControls::savePin(QStringLiteral("2580")));
             vktest::await(AppParentalControls::setPinProtection(true));
         },
         2, 2},
    };
    // In each stage the section's row 1 count and the home card's count must agree; series stays 0
    // because the list has none.
    for (const Stage &stage : stages) {
        SCOPED_TRACE(stage.name);
        stage.act();
        EXPECT_EQ(live->sidebarCount(1), stage.live);
        EXPECT_EQ(movies->sidebarRow(1).count, stage.movies);
        EXPECT_EQ(home->cardCount(QStringLiteral("live")), stage.live);
        EXPECT_EQ(home->cardCount(QStringLiteral("movie")), stage.movies);
        EXPECT_EQ(home->cardCount(QStringLiteral("series")), 0);
    }
    // Settings go back to the values the first stage relied on.
    vktest::await(AppParentalControls::setPinProtection(false));
    vktest::await(AppParentalControls::setBlockAdultContent(true));
    vktest::await(AppMediaSettings::saveHiddenCategories(MediaCategoryKind::live, {}));
}

// With the keyring out of reach the home still shows what needs no secret
// (the stored name, the address and the cached catalogue), says in the
// user's language why saved passwords are missing, and does not reload a
// source that needs one.
TEST_F(HomeScreenTest, AKeyringOutOfReachIsToldWhileTheCacheStillShows)
{
    Source source;
    HomeScreen *home = startLoaded(source);
    ASSERT_TRUE(home);
    // The cache of that load is on disk.
    ASSERT_TRUE(vktest::waitUntil([] { return vktest::await(PlaylistCache::load()) != nullptr; }));
    // A username turns the stored service into one that needs a password from the keyring.
    kv().setString(active_keys::username, QStringLiteral("ana"));
    // Spanish is chosen before the restart so the keyring message can be checked as translated.
    vktest::await(AppLanguage::choose(QStringLiteral("Español")));
    const int hits = source.hits();

    // The app is torn down and rebuilt with a keyring backend that cannot be reached; the store
    // and cache stay as they were.
    harness.reset();
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SecureStore::setBackend(std::make_shared<vktest::UnreachableSecureStoreBackend>());
    root = std::make_unique<VelmoraApp>();
    harness.emplace(*root);
    home = startHome();
    ASSERT_TRUE(home);
    // Compared with the translated English text; the Spanish prefix check below confirms the
    // translation applied.
    EXPECT_TRUE(vktest::waitUntil([&] {
        return home->message()->text() ==
               AppLanguage::translate(
                   QStringLiteral("The system keyring is not available, so saved passwords cannot be read."));
    })) << home->message()->text().toStdString();
    EXPECT_TRUE(home->message()->text().startsWith(QStringLiteral("El llavero del sistema")));
    // The channels come from the cache and the name from the store, untrimmed, while the hit count
    // stays unchanged.
    EXPECT_EQ(home->activePlaylist()->liveCount(), 2);
    EXPECT_EQ(home->activePlaylist()->playlistName(), QStringLiteral(" Casa "));
    EXPECT_EQ(source.hits(), hits) << "no reload without the password";
    // Nothing stored was dropped for it.
    EXPECT_EQ(kv().getString(active_keys::id), QStringLiteral("svcA"));
    // Clears the test backend so later tests reach the keyring again.
    SecureStore::setBackend(nullptr);
}
