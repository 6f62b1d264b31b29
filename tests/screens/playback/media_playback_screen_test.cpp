// The full-window playback page in the real app root, with real libmpv
// playing generated media from a loopback server, driven by keys.
#include "async_test.h"
#include "screen_harness.h"
#include "test_media.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "home_started.h"
#include "playback/mpv_player.h"
#include "playback/multi_player.h"
#include "playback/screen_saver_inhibitor.h"
#include "players_gone.h"
#include "prefs/app_buffer_length.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_player_settings.h"
#include "screens/details/movie_details_screen.h"
#include "screens/details/series_details_screen.h"
#include "screens/playback/media_playback_screen.h"
#include "shell/velmora_app.h"
#include "ui/animation_clock.h"
#include "ui/click_sound.h"
#include "ui/page_navigator.h"
#include "ui/player_controls.h"
#include "ui/video_view.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Unpacks a 0xRRGGBB colour into its channels and accepts the pixel when each channel differs by
// less than 24. Example: 0x336699 gives 51, 102 and 153; a pixel of (60, 110, 140) differs by 9, 8
// and 13, so it matches.
bool isColour(QRgb pixel, unsigned colour)
{
    const int r = int(colour >> 16) & 0xff, g = int(colour >> 8) & 0xff, b = int(colour) & 0xff;
    return std::abs(qRed(pixel) - r) < 24 && std::abs(qGreen(pixel) - g) < 24 && std::abs(qBlue(pixel) - b) < 24;
}

// Builds a quality track from an id, a height and an optional title, leaving the second and fifth
// fields of PlaybackQuality empty.
PlaybackQuality track(QString id, std::optional<int> height, std::optional<QString> title = std::nullopt)
{
    return PlaybackQuality{std::move(id), height, std::nullopt, std::move(title), std::nullopt};
}

// --- pure tables ---

TEST(PlaybackTables, FormatTime)
{
    // Hours appear only from 3600 s on and are not capped at two digits (360000 s reads
    // 100:00:00). Negative durations read 00:00, and partial seconds are dropped, so 59999 ms
    // reads 00:59.
    const std::pair<std::chrono::milliseconds, const char *> cases[] = {
        {0s, "00:00"},  {59s, "00:59"},     {3599s, "59:59"}, {3600s, "01:00:00"}, {360000s, "100:00:00"},
        {-5s, "00:00"}, {59999ms, "00:59"}, {247s, "04:07"},  {3723s, "01:02:03"},
    };
    // The trace prints the count in milliseconds, the pair's unit, because the seconds literals
    // convert to it.
    for (const auto &[duration, text] : cases)
        EXPECT_EQ(MediaPlaybackScreen::formatTime(duration), text) << duration.count();
}

// A track matches a preset when its height lies within 8 % of it. 1088 is under 1 % off 1080 and
// matches, while 778 is just over the 777.6 limit for 720. The height comes from the track's
// height field, else from its title, else from its id. A five-digit number is not read as a
// height.
TEST(PlaybackTables, TrackForPreset)
{
    struct Case {
        const char *name;
        QList<PlaybackQuality> tracks;
        int height;
        std::optional<QString> found; // the id
    };
    const QList<PlaybackQuality> sd_hd{track("1", 720), track("2", 1088)};
    const Case cases[] = {
        {"720 of 720/1088", sd_hd, 720, "1"},
        {"1088 is within 8 % of 1080", sd_hd, 1080, "2"},
        {"no 360", sd_hd, 360, std::nullopt},
        {"no 480", sd_hd, 480, std::nullopt},
        {"just outside 8 %", {track("1", 778)}, 720, std::nullopt},
        {"height from the title", {track("7", std::nullopt, "HD 720p")}, 720, "7"},
        {"height from the id without a title", {track("1080p", std::nullopt)}, 1080, "1080p"},
        {"the title wins over the id", {track("1080p", std::nullopt, "480p")}, 480, "1080p"},
        {"no height at all", {track("a", std::nullopt, "HD")}, 720, std::nullopt},
        {"five digits are no height", {track("a", std::nullopt, "10800")}, 1080, std::nullopt},
        {"the first match in track order", {track("x", 700), track("y", 720)}, 720, "x"},
        {"no tracks", {}, 720, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto found = MediaPlaybackScreen::trackForPreset(c.tracks, c.height);
        // Only the id is compared. It is wrapped in an optional so that "no match" and an expected
        // nullopt compare equal.
        EXPECT_EQ(found ? std::optional<QString>(found->id) : std::nullopt, c.found) << c.name;
    }
    // "4K" in a title or in an id reads as height 2160.
    EXPECT_EQ(MediaPlaybackScreen::trackHeight(track("9", std::nullopt, "4K")), 2160);
    EXPECT_EQ(MediaPlaybackScreen::trackHeight(track("uhd-4k", std::nullopt)), 2160);
}

TEST(PlaybackTables, QualityEntriesAndKey)
{
    // Auto comes first and is enabled, followed by the four presets. A preset is enabled when a
    // track matches it: 720 and 1088 enable 720p and 1080p, while 360p and 480p stay off.
    const auto entries = MediaPlaybackScreen::qualityEntries({track("1", 720), track("2", 1088)});
    const QList<PlaybackQualityEntry> expected{{"auto", "Auto", true},
                                               {"preset_360", "360p", false},
                                               {"preset_480", "480p", false},
                                               {"preset_720", "720p", true},
                                               {"preset_1080", "1080p", true}};
    EXPECT_EQ(entries, expected);
    // At most one track: the disabled note below the five entries.
    for (const QList<PlaybackQuality> &tracks : {QList<PlaybackQuality>{}, QList<PlaybackQuality>{track("1", 360)}}) {
        const auto withNote = MediaPlaybackScreen::qualityEntries(tracks);
        ASSERT_EQ(withNote.size(), 6);
        EXPECT_EQ(withNote.last(), (PlaybackQualityEntry{"", "Server offers no extra quality variants", false}));
    }
    // The key joins the preset, the engine and the track ids in order, using '|' and ','. With no
    // tracks the id part is empty, as in "auto|mpv|".
    EXPECT_EQ(MediaPlaybackScreen::qualityKey(VideoQualityPreset::p720, PlayerEngineKind::vlc,
                                              {track("3", 720), track("5", 1080)}),
              "preset_720|vlc|3,5");
    EXPECT_EQ(MediaPlaybackScreen::qualityKey(VideoQualityPreset::automatic, PlayerEngineKind::mpv, {}), "auto|mpv|");
}

// --- the page in the app root ---

class PlaybackPage : public ::testing::Test {
protected:
    // The store is reopened on a fresh file before the app is built, so the app and its home start
    // read an empty profile. The test media is served on the fixture's server first.
    void SetUp() override
    {
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("playback.sqlite"));
        vktest::TestMedia::instance().serve(server);
        root = std::make_unique<VelmoraApp>();
        harness.emplace(*root);
        root->start();
        // The home's start reads the active service, which a test may set up.
        ASSERT_TRUE(vktest::waitForHome(*root));
        // Replaces the click sound with a counter. steps() reads the counter to tell a key the
        // page handled (no click) from one that went on to the root.
        ClickSound::setPlayerForTests([this] { ++clicks; });
    }
    // The harness is destroyed before the app it drives. Players are waited out before the
    // language and video quality that a test may have changed are set back, and then the default
    // store is reopened.
    void TearDown() override
    {
        AnimationClock::instance().unfreeze();
        ClickSound::setPlayerForTests({});
        harness.reset();
        root.reset();
        EXPECT_TRUE(vktest::waitForPlayersGone());
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        vktest::await(AppPlayerSettings::chooseVideoQuality(VideoQualityPreset::automatic));
        KeyValueStore::reopen();
    }

    QString address(const QString &path) const { return server.url(path).toString(); }
    PageNavigator &navigator() const { return *root->navigator(); }
    // Pushes a new playback page and waits for its focus. The wait is an EXPECT, so a timeout is
    // reported while the page is still returned.
    MediaPlaybackScreen *push(const QString &title, const QString &url, bool live)
    {
        auto *page = new MediaPlaybackScreen(title, url, live);
        navigator().push(page);
        EXPECT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
        return page;
    }
    // Null when the navigator's top page is not a playback page, for example while a details page
    // is on top.
    MediaPlaybackScreen *top() const { return qobject_cast<MediaPlaybackScreen *>(navigator().top()); }
    // usable() is checked first because a page with an unusable address has no controller.
    static bool playing(const MediaPlaybackScreen *page) { return page->usable() && page->controller()->playing(); }
    // Null without a controller, which is the state of a page given an unusable address.
    static VideoView *view(const MediaPlaybackScreen *page)
    {
        return page->controller() ? videoViewOf(*page->controller()) : nullptr;
    }
    // More than two rendered frames counts as the picture being shown; the wait allows up to 10 s.
    bool framesShown(const MediaPlaybackScreen *page)
    {
        return vktest::waitUntil([&] { return view(page) && view(page)->framesRendered() > 2; }, 10s);
    }
    void press(Qt::Key key) const { harness->press(key); }
    // The centre of the window as the user sees it.
    QRgb centrePixel() const
    {
        // The grab covers the whole app window, so the pixel is what the user sees, layers
        // included.
        const QImage picture = root->grab().toImage();
        return picture.pixel(picture.width() / 2, picture.height() / 2);
    }
    // One row of a key table: the key, the control expected to hold the cursor afterwards, and
    // whether the page kept the key.
    struct KeyStep {
        Qt::Key key;
        const char *focus;   // the cursor afterwards
        bool handled = true; // false: the key went on to the root, which clicks
    };
    // For each step it presses the key, compares the focused control and checks the click counter.
    // A handled key leaves the counter alone; an unhandled one reaches the root, which clicks.
    void steps(const MediaPlaybackScreen *page, std::initializer_list<KeyStep> table)
    {
        for (const KeyStep &step : table) {
            const int before = clicks;
            press(step.key);
            EXPECT_EQ(page->focusedControl(), step.focus) << QTest::toString(step.key);
            EXPECT_EQ(clicks == before, step.handled) << QTest::toString(step.key) << " -> " << step.focus;
        }
    }
    // Closes the page with Back and answers how often the failure column had
    // been painted by then, the exit picture included (the page is gone after).
    int closeWithBack(MediaPlaybackScreen *page)
    {
        // The QPointer turns null once the page is deleted, and that is what the wait below
        // watches for.
        const QPointer<MediaPlaybackScreen> alive(page);
        // Straight to the page: the harness would turn the event loop, and the page goes from there.
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers synchronously, so on return the page is off the stack but not yet
        // deleted, and its paint count can still be read.
        QCoreApplication::sendEvent(page, &back);
        EXPECT_FALSE(navigator().isOnStack(page));
        // Must be read before the wait, because after it the page is gone.
        const int paints = page->failurePaints();
        EXPECT_TRUE(vktest::waitUntil([&] { return !alive; }));
        return paints;
    }

    // The loopback media server, the app root and its harness live for one test. The harness is an
    // optional so TearDown can destroy it before the root.
    vktest::TestServer server;
    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
    int clicks = 0;
};

TEST_F(PlaybackPage, UnusableAddressesShowTheFailureLayerAtOnceAndMakeNoPlayer)
{
    // Empty text, blank text, a file scheme, a scheme with no host and text without a scheme all
    // count as unusable.
    const char *addresses[] = {"", "  ", "file:/x", "http://", "no scheme"};
    for (const char *address : addresses) {
        SCOPED_TRACE(address);
        // Player creations are counted per address across both modes; an unchanged count shows
        // that no player was made.
        const int created = MpvPlayer::createdCount();
        for (bool live : {false, true}) {
            MediaPlaybackScreen *page = push(QStringLiteral("Channel 7"), QString::fromUtf8(address), live);
            // An unusable address fails at push time: there is no controller, Retry has focus and
            // the failure layer gets painted.
            EXPECT_TRUE(page->invalidAddress());
            EXPECT_TRUE(page->failed());
            EXPECT_EQ(page->controller(), nullptr);
            EXPECT_EQ(page->focusedControl(), "retry");
            EXPECT_TRUE(vktest::waitUntil([&] { return page->failurePaints() > 0; }));
            // Only one screenshot is taken, for the empty on-demand case, once the push transition
            // has finished.
            if (QByteArray(address).isEmpty() && !live) {
                ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().transitionRunning(); }));
                harness->screenshot("playback-failed-1280x720");
            }
            // "Retry" checks the same address again.
            press(Qt::Key_Return);
            EXPECT_TRUE(page->failed());
            EXPECT_EQ(page->controller(), nullptr);
            EXPECT_EQ(page->focusedControl(), "retry");
            closeWithBack(page);
        }
        // Gives any deferred player creation time to show up in the count.
        vktest::spin(100ms);
        EXPECT_EQ(MpvPlayer::createdCount(), created);
    }
}

TEST_F(PlaybackPage, TheStreamIsRequestedWithTheActiveServicesAgentAndReferrer)
{
    // Makes svc1 the active service and stores its settings as JSON in the secure store, under a
    // key built from that id. The request headers checked below come from these two entries.
    KeyValueStore::instance().setString(QStringLiteral("active_playlist_id"), QStringLiteral("svc1"));
    vktest::await(SecureStore::write(QStringLiteral("playlist_service_svc1"),
                                     R"({"userAgent":"MyBox/2.0","referrer":"https://portal.example/"})"));
    MediaPlaybackScreen *page = push(QStringLiteral("Film"), address("/media/hls/index.m3u8"), false);
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(page); }, 15s));
    // The last request the server saw for the playlist path. Its headers carry the service's agent
    // and referrer, and Origin is the stream server's own base.
    const auto request = server.last("/media/hls/index.m3u8");
    EXPECT_EQ(request.header("User-Agent"), "MyBox/2.0");
    EXPECT_EQ(request.header("Referer"), "https://portal.example/");
    EXPECT_EQ(request.header("Origin"), server.base().toStdString());
    closeWithBack(page);
    // The secure entry is removed explicitly, because the fixture's teardown only reopens the
    // key-value store.
    vktest::await(SecureStore::remove(QStringLiteral("playlist_service_svc1")));
}

TEST_F(PlaybackPage, OnDemandPlaysUnderItsControlsOverTheWholeWindowAndNeverShowsTheFailure)
{
    MediaPlaybackScreen *page =
        push(QStringLiteral("Evening Film — Director’s Cut"), address("/media/hls/index.m3u8"), false);
    // A usable address is loading from the start, never failed.
    EXPECT_FALSE(page->failed());
    // A usable address has a controller from the start. Until media plays, playPause, the slider
    // and rewind are disabled and the time reads zero over zero.
    ASSERT_NE(page->controller(), nullptr);
    EXPECT_EQ(page->focusedControl(), "playPause");
    EXPECT_FALSE(page->controlEnabled("playPause"));
    EXPECT_EQ(page->timeText(), "00:00 / 00:00");
    EXPECT_FALSE(page->controlEnabled("slider"));
    EXPECT_FALSE(page->controlEnabled("rewind"));

    ASSERT_TRUE(vktest::waitUntil([&] { return playing(page); }, 15s));
    ASSERT_TRUE(framesShown(page));
    VideoView *surface = view(page);
    EXPECT_EQ(surface->parentWidget(), page);
    EXPECT_EQ(surface->geometry(), page->rect());
    EXPECT_TRUE(surface->isVisible());
    // Among sibling widgets, a later child stacks above an earlier one, so the view's lower index
    // puts the control layer on top of the picture.
    EXPECT_LT(page->children().indexOf(surface), page->children().indexOf(page->layer())) << "the layer lies above";
    EXPECT_EQ(surface->controls(), nullptr) << "on-demand media draws its own bar";
    // Waits for the push transition to end, so that the grab shows only the playback page.
    ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().transitionRunning(); }));
    EXPECT_TRUE(isColour(centrePixel(), vktest::TestMedia::hlsColour));
    EXPECT_TRUE(page->controlsVisible());
    EXPECT_TRUE(page->titleShown());
    EXPECT_TRUE(page->controlEnabled("slider"));
    // Once the media plays, the duration part of the time text is no longer 00:00.
    EXPECT_FALSE(page->timeText().endsWith(" / 00:00")) << page->timeText().toStdString();
    harness->screenshot("playback-vod-1280x720");

    // The surface follows the window size. Waiting for more than two further frames makes sure the
    // screenshot shows a picture drawn at the new size.
    root->resize(1920, 1080);
    EXPECT_TRUE(vktest::waitUntil([&] { return view(page) && view(page)->geometry() == QRect(0, 0, 1920, 1080); }));
    const quint64 frames = view(page)->framesRendered();
    ASSERT_TRUE(vktest::waitUntil([&] { return view(page)->framesRendered() > frames + 2; }));
    harness->screenshot("playback-vod-1920x1080");

    // Zero failure paints are expected, from the push through to the exit picture.
    EXPECT_EQ(closeWithBack(page), 0) << "not from push to playing, nor in the exit picture";
}

TEST_F(PlaybackPage, RetryGoesBackToLoadingWithoutShowingTheFailureAgain)
{
    // Not there at first (every attempt fails at once), then there.
    auto available = std::make_shared<std::atomic<bool>>(false);
    const std::string playlist = vktest::TestMedia::instance().bytes("hls/index.m3u8");
    // The handler runs on the server's thread. The flag is a shared atomic copied into it, so the
    // test can flip it while the handler keeps its own reference. The handler answers 404 until
    // the flag is set, then serves the real playlist.
    server.route("/media/hls/flaky.m3u8", [available, playlist](const httplib::Request &, httplib::Response &res) {
        if (!*available) {
            res.status = 404;
            return;
        }
        res.set_content(playlist, "application/vnd.apple.mpegurl");
    });
    MediaPlaybackScreen *page = push(QStringLiteral("Flaky"), address("/media/hls/flaky.m3u8"), false);
    // A 404 fails through the engine, not through the address check, so invalidAddress stays false
    // while every control except Retry is off.
    ASSERT_TRUE(vktest::waitUntil([&] { return page->failed(); }, 10s));
    EXPECT_FALSE(page->invalidAddress());
    EXPECT_EQ(page->focusedControl(), "retry");
    EXPECT_FALSE(page->controlEnabled("playPause")) << "every control is off";
    ASSERT_TRUE(vktest::waitUntil([&] { return page->failurePaints() > 0; }));
    EXPECT_FALSE(view(page) && view(page)->isVisible()) << "the failure replaces the picture";

    *available = true;
    // Retry builds a new controller. The failure layer is not painted again while that controller
    // loads and plays, so the paint count holds all the way to the close.
    MultiPlayerController *failedController = page->controller();
    const int paints = page->failurePaints();
    press(Qt::Key_Return);
    EXPECT_NE(page->controller(), failedController);
    EXPECT_FALSE(page->failed());
    EXPECT_EQ(page->focusedControl(), "playPause");
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(page); }, 15s));
    EXPECT_TRUE(framesShown(page));
    EXPECT_EQ(page->failurePaints(), paints);
    EXPECT_EQ(closeWithBack(page), paints);
}

TEST_F(PlaybackPage, AFirstRequestStalledPastTheWatchdogPlaysInTheThirdAttemptsView)
{
    auto requests = std::make_shared<std::atomic<int>>(0);
    const std::string playlist = vktest::TestMedia::instance().bytes("hls/index.m3u8");
    vktest::TestServer *srv = &server;
    // The post-increment makes only the very first request stall, for 15 s, and then answer 503;
    // every later request gets the playlist. The 25 s wait below covers the stall.
    server.route("/media/hls/late.m3u8", [requests, playlist, srv](const httplib::Request &, httplib::Response &res) {
        if ((*requests)++ == 0) {
            srv->sleepUnlessStopping(15s);
            res.status = 503;
            return;
        }
        res.set_content(playlist, "application/vnd.apple.mpegurl");
    });
    MediaPlaybackScreen *page = push(QStringLiteral("Late"), address("/media/hls/late.m3u8"), true);
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(page); }, 25s));
    // engineIndex 2 is the third attempt, counting from 0. Its view is the one expected under the
    // page at full size.
    EXPECT_EQ(page->controller()->engineIndex(), 2);
    ASSERT_TRUE(framesShown(page));
    EXPECT_EQ(view(page)->parentWidget(), page);
    EXPECT_EQ(view(page)->geometry(), page->rect());
    EXPECT_TRUE(isColour(centrePixel(), vktest::TestMedia::hlsColour));
    EXPECT_EQ(page->failurePaints(), 0);
    closeWithBack(page);
}

TEST_F(PlaybackPage, OpenLivePlaybackReturnsOnlyOnceThePlayerIsGone)
{
    // The stalled path is used twice: once closed before the player exists, and once closed while
    // the stream is loading.
    server.stall("/stall.m3u8");
    for (bool whileOpening : {true, false}) {
        SCOPED_TRACE(whileOpening ? "closed while the player is being made" : "closed while the stream stalls");
        // The live player count before opening. openLivePlayback is expected to return only after
        // its player is gone, so the count at return must match this one.
        const int live = MpvPlayer::liveCount();
        bool returned = false;
        int liveAtReturn = -1, createdAtReturn = -1;
        // QCoro tasks start at once, so by the time run() returns the page has been pushed and
        // top() finds it.
        auto run = [&]() -> QCoro::Task<void> {
            auto open = openLivePlayback(navigator(), QStringLiteral("Stalled"), address("/stall.m3u8"));
            co_await std::move(open);
            returned = true;
            liveAtReturn = MpvPlayer::liveCount();
            createdAtReturn = MpvPlayer::createdCount();
        };
        // Keeps the task alive until the end of the iteration.
        auto running = run();
        MediaPlaybackScreen *page = top();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->isLive());
        if (whileOpening) {
            ASSERT_TRUE(page->hasFocus());
            ASSERT_NE(page->controller(), nullptr);
            // The controller exists before its mpv player does, so Escape here closes the page
            // mid-creation.
            EXPECT_EQ(page->controller()->mpvPlayer(), nullptr) << "its player is still being made";
        } else {
            ASSERT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
            // A hit on the stalled path shows that the player was made and is now waiting for
            // data.
            ASSERT_TRUE(vktest::waitUntil([&] { return server.hits("/stall.m3u8") > 0; }, 10s));
            EXPECT_TRUE(page->controller()->loading());
        }
        press(Qt::Key_Escape);
        EXPECT_FALSE(navigator().isOnStack(page));
        ASSERT_TRUE(vktest::waitUntil([&] { return returned; }, 10s));
        EXPECT_EQ(liveAtReturn, live);
        // Nothing of that page starts a player afterwards.
        vktest::spin(500ms);
        // The closed page creates no player during the following half second.
        EXPECT_EQ(MpvPlayer::createdCount(), createdAtReturn);
    }
}

// What the home's play callback does (the home screen is not here yet).
QCoro::Task<void> playFromTheHome(PageNavigator &navigator, QString title, QString url, bool live)
{
    // An unusable address ends the play without pushing anything.
    if (!MediaPlaybackScreen::isUsableAddress(url))
        co_return;
    // Live goes through openLivePlayback, which returns only once the player is gone. On-demand
    // pushes a page and waits for the navigator to report it closed.
    if (live) {
        auto open = openLivePlayback(navigator, title, url);
        co_await std::move(open);
        co_return;
    }
    auto *page = new MediaPlaybackScreen(title, url, false);
    navigator.push(page);
    auto closed = navigator.closed(page);
    co_await std::move(closed);
}

TEST_F(PlaybackPage, TheHomesPlayRoadPlaysLiveAndOnDemandAddresses)
{
    for (bool live : {true, false}) {
        SCOPED_TRACE(live ? "live" : "on demand");
        bool returned = false;
        int liveAtReturn = -1;
        // The home hands the address on untrimmed; the page trims it.
        const QString url = QStringLiteral(" ") + address("/media/hls/index.m3u8") + QStringLiteral("\n");
        auto run = [&]() -> QCoro::Task<void> {
            auto play = playFromTheHome(navigator(), QStringLiteral("Road"), url, live);
            co_await std::move(play);
            returned = true;
            liveAtReturn = MpvPlayer::liveCount();
        };
        auto running = run();
        MediaPlaybackScreen *page = top();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->isLive(), live);
        ASSERT_TRUE(vktest::waitUntil([&] { return page->hasFocus() && playing(page); }, 15s));
        // The controller holds the trimmed address, with the leading space and trailing newline
        // removed.
        EXPECT_EQ(page->controller()->url(), url.trimmed());
        EXPECT_TRUE(framesShown(page));
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return returned; }, 10s));
        if (live) {
            EXPECT_EQ(liveAtReturn, 0) << "live returns after the disposal";
        }
    }
}

TEST_F(PlaybackPage, OnDemandKeysMoveTheCursorAKeyAfterHidingOnlyRevealsAndBackClosesThePopupFirst)
{
    MediaPlaybackScreen *page = push(QStringLiteral("Keys"), address("/media/hls/index.m3u8"), false);
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(page) && page->seekable(); }, 15s));
    // Left from the initially focused playPause reaches rewind, and a second Left finds no control
    // and goes to the root; the same happens to Up past Back and to Right past Options. Down from
    // the slider returns to the bar's last control, rewind, not to its first.
    steps(page, {{Qt::Key_Left, "rewind"},
                 {Qt::Key_Left, "rewind", false},
                 {Qt::Key_Up, "slider"},
                 {Qt::Key_Up, "back"},
                 {Qt::Key_Up, "back", false},
                 {Qt::Key_Down, "slider"},
                 {Qt::Key_Down, "rewind"}, // the bar remembers its control
                 {Qt::Key_Right, "playPause"},
                 {Qt::Key_Right, "forward"},
                 {Qt::Key_Right, "volumeDown"},
                 {Qt::Key_Right, "volumeUp"}, // the volume figure is no control
                 {Qt::Key_Right, "options"},
                 {Qt::Key_Right, "options", false}});

    // Enter on Options opens the quality popup. While the popup is open, arrow keys leave the
    // page's focus on Options.
    press(Qt::Key_Return);
    ASSERT_NE(page->qualityPopup(), nullptr);
    steps(page, {{Qt::Key_Left, "options"}, {Qt::Key_Down, "options"}});
    // Escape closes only the popup. The page stays, and the next Left moves the page cursor again.
    press(Qt::Key_Escape);
    EXPECT_EQ(page->qualityPopup(), nullptr);
    EXPECT_TRUE(navigator().isOnStack(page)) << "Back closes the popup first";
    steps(page, {{Qt::Key_Left, "volumeUp"}});

    // Volume and play/pause act on the engine.
    press(Qt::Key_Return);
    press(Qt::Key_Left);
    press(Qt::Key_Return);
    EXPECT_TRUE(vktest::waitUntil([&] { return std::lround(page->controller()->volume()) == 90; }));
    steps(page, {{Qt::Key_Left, "forward"}, {Qt::Key_Left, "playPause"}});
    press(Qt::Key_Return);
    EXPECT_TRUE(vktest::waitUntil([&] { return !page->controller()->playing(); }));
    // Pausing stops the hide timer, so the controls stay up over a paused picture.
    EXPECT_FALSE(page->hideTimer().isActive()) << "a pause cancels the hide";
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->controller()->playing(); }));

    // Left on the slider seeks back ten seconds.
    ASSERT_TRUE(vktest::waitUntil([&] { return page->controller()->position() > 2s; }, 5s));
    steps(page, {{Qt::Key_Up, "slider"}, {Qt::Key_Left, "slider"}});
    EXPECT_TRUE(vktest::waitUntil([&] { return page->controller()->position() < 1500ms; }));

    // Hidden, a key only reveals; Back closes at once.
    page->hideTimer().setInterval(100);
    page->hideTimer().start();
    // Waits for the fade to finish as well: hidden and at opacity zero.
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->controlsVisible() && page->controlsOpacity() == 0; }, 5s));
    EXPECT_FALSE(page->titleShown());
    // While hidden, Down only reveals the controls: the cursor stays on the slider and nothing
    // clicks.
    steps(page, {{Qt::Key_Down, "slider"}});
    EXPECT_TRUE(page->controlsVisible());
    // With the 100 ms interval still set, the controls hide again quickly. Back then closes the
    // page at once instead of only revealing.
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->controlsVisible(); }, 5s));
    press(Qt::Key_Escape);
    EXPECT_FALSE(navigator().isOnStack(page));
}

TEST_F(PlaybackPage, LiveKeysKeepToBackAndOptionsAndLeaveMediaKeysToTheEngine)
{
    MediaPlaybackScreen *page = push(QStringLiteral("News 24"), address("/media/hls/index.m3u8"), true);
    // A live page starts on Options.
    EXPECT_EQ(page->focusedControl(), "options");
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(page); }, 15s));
    ASSERT_NE(view(page)->controls(), nullptr) << "live uses the engine's own controls";
    EXPECT_EQ(view(page)->geometry(), page->rect());
    // Only Back and Options take the cursor. Left and Right move between them; every other arrow
    // press goes to the root and clicks.
    steps(page, {{Qt::Key_Left, "back"},
                 {Qt::Key_Left, "back", false},
                 {Qt::Key_Right, "options"},
                 {Qt::Key_Right, "options", false},
                 {Qt::Key_Up, "options", false},
                 {Qt::Key_Down, "options", false}});
    press(Qt::Key_Return);
    ASSERT_NE(page->qualityPopup(), nullptr);
    // The engine's media keys go past the page and the open popup.
    QTest::sendKeyEvent(QTest::Click, root->windowHandle(), Qt::Key_MediaTogglePlayPause, QString(), Qt::NoModifier);
    EXPECT_TRUE(vktest::waitUntil([&] { return !page->controller()->playing(); }));
    press(Qt::Key_Escape);
    EXPECT_EQ(page->qualityPopup(), nullptr);
    EXPECT_TRUE(navigator().isOnStack(page));

    // Live never hides: no timer, and a pointer press changes nothing.
    EXPECT_FALSE(page->hideTimer().isActive());
    harness->click(QPointF(500, 280));
    EXPECT_TRUE(page->controlsVisible());
    EXPECT_TRUE(page->titleShown());
    closeWithBack(page);
}

TEST_F(PlaybackPage, InArabicTheRowsFollowTheMirroredScreen)
{
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    MediaPlaybackScreen *page = push(QStringLiteral("قناة الأخبار"), address("/media/master.m3u8"), true);
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(page); }, 15s));
    ASSERT_TRUE(framesShown(page));
    // In the mirrored layout Back sits to the right of Options, so Right moves to Back and Left
    // moves to Options.
    EXPECT_GT(page->pageLayout().rect("back").left(), page->pageLayout().rect("options").left());
    // Options sits on the left now: Right goes to Back.
    steps(page, {{Qt::Key_Right, "back"}, {Qt::Key_Left, "options"}});
    press(Qt::Key_Return);
    ASSERT_NE(page->qualityPopup(), nullptr);
    ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().transitionRunning(); }));
    // Freezing the animation clock holds any running animation still for a repeatable screenshot.
    // TearDown also unfreezes it, in case the test stops early.
    AnimationClock::instance().freeze(AnimationClock::instance().now());
    root->repaint();
    harness->screenshot("playback-live-ar");
    AnimationClock::instance().unfreeze();
    press(Qt::Key_Escape);
    closeWithBack(page);

    MediaPlaybackScreen *movie = push(QStringLiteral("فيلم"), address("/media/hls/index.m3u8"), false);
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(movie) && movie->seekable(); }, 15s));
    // The bar is mirrored too: Right from playPause reaches rewind, and Left goes through
    // playPause to forward.
    steps(movie, {{Qt::Key_Right, "rewind"}, {Qt::Key_Left, "playPause"}, {Qt::Key_Left, "forward"}});
    // On the mirrored slider Right is backwards.
    ASSERT_TRUE(vktest::waitUntil([&] { return movie->controller()->position() > 2s; }, 5s));
    steps(movie, {{Qt::Key_Up, "slider"}, {Qt::Key_Right, "slider"}});
    EXPECT_TRUE(vktest::waitUntil([&] { return movie->controller()->position() < 1500ms; }));
    closeWithBack(movie);
}

TEST_F(PlaybackPage, TheMastersVariantsAreChosenByKeysSavedAndAppliedByTheNextPage)
{
    MediaPlaybackScreen *page = push(QStringLiteral("Master"), address("/media/master.m3u8"), false);
    // Waits until the master's two variants are known. Their ids are read from the controller
    // rather than assumed, and are used for the checks below.
    ASSERT_TRUE(
        vktest::waitUntil([&] { return playing(page) && page->controller()->qualityTracks().size() == 2; }, 15s));
    const QList<PlaybackQuality> tracks = page->controller()->qualityTracks();
    const QString id180 = tracks[0].id, id360 = tracks[1].id;
    // Walks right from playPause, across forward and the volume buttons, to Options. It then opens
    // the popup and returns it, or null if none opened.
    const auto openMenu = [&](MediaPlaybackScreen *p) {
        steps(p, {{Qt::Key_Right, "forward"},
                  {Qt::Key_Right, "volumeDown"},
                  {Qt::Key_Right, "volumeUp"},
                  {Qt::Key_Right, "options"}});
        press(Qt::Key_Return);
        return p->qualityPopup();
    };

    MediaPlaybackQualityPopup *popup = openMenu(page);
    ASSERT_NE(popup, nullptr);
    // With these variants only 360p finds a track, so Auto and 360p are the only enabled entries.
    const QList<PlaybackQualityEntry> entries{{"auto", "Auto", true},
                                              {"preset_360", "360p", true},
                                              {"preset_480", "480p", false},
                                              {"preset_720", "720p", false},
                                              {"preset_1080", "1080p", false}};
    EXPECT_EQ(popup->entries(), entries);
    EXPECT_EQ(popup->cursor(), 0);
    // The cursor skips disabled entries: the second Down finds nothing enabled below 360p and
    // stays at 1.
    press(Qt::Key_Down);
    press(Qt::Key_Down); // nothing enabled below
    EXPECT_EQ(popup->cursor(), 1);
    // Choosing closes the popup and saves the preset, both as the setting and as "p360" in the
    // store. It switches the engine's vid to the 360 track and records the applied key: the
    // preset, the engine and both ids.
    press(Qt::Key_Return);
    EXPECT_EQ(page->qualityPopup(), nullptr);
    ASSERT_TRUE(vktest::waitUntil([] { return AppPlayerSettings::videoQuality.get() == VideoQualityPreset::p360; }));
    EXPECT_EQ(KeyValueStore::instance().getString("video_quality_preset"), "p360");
    EXPECT_EQ(page->controller()->mpvPlayer()->propertyText("vid"), id360);
    EXPECT_EQ(page->appliedQualityKey(), "preset_360|mpv|" + id180 + "," + id360);

    // An unchanged key calls the engine no more: a track set by hand stays.
    vktest::await(page->controller()->mpvPlayer()->setVideoTrack(id180));
    vktest::spin(800ms);
    EXPECT_EQ(page->controller()->mpvPlayer()->propertyText("vid"), id180);
    closeWithBack(page);

    // The next page applies the saved preset as soon as it plays.
    MediaPlaybackScreen *next = push(QStringLiteral("Master again"), address("/media/master.m3u8"), false);
    // A new page picks up the saved preset on its own once it plays: appliedQualityKey gets set
    // and vid becomes the 360 track.
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(next) && next->appliedQualityKey().has_value(); }, 15s));
    EXPECT_TRUE(vktest::waitUntil([&] { return next->controller()->mpvPlayer()->propertyText("vid") == id360; }));

    // "Auto" resets the saved preset.
    popup = openMenu(next);
    ASSERT_NE(popup, nullptr);
    // The popup opens with its cursor on the saved choice.
    EXPECT_EQ(popup->cursor(), 1) << "on the saved choice";
    // Up to Auto and Enter: the setting returns to automatic, the applied key is cleared, and the
    // engine's vid option reads auto.
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    ASSERT_TRUE(
        vktest::waitUntil([] { return AppPlayerSettings::videoQuality.get() == VideoQualityPreset::automatic; }));
    EXPECT_FALSE(next->appliedQualityKey().has_value());
    EXPECT_EQ(next->controller()->mpvPlayer()->propertyText("options/vid"), "auto");

    // A preset whose track is gone by the time it is chosen (a menu opened on
    // other tracks): the fixed error, the saved preset unchanged.
    next->openOverlay(std::make_unique<MediaPlaybackQualityPopup>(
        *next, QList<PlaybackQualityEntry>{{"preset_720", "720p", true}}, next->pageLayout().rect("options")));
    press(Qt::Key_Return);
    EXPECT_TRUE(vktest::waitUntil([&] { return !next->message().isEmpty(); }));
    EXPECT_EQ(next->message(), "Player error: El servidor no ofrece esa resolución.");
    EXPECT_EQ(AppPlayerSettings::videoQuality.get(), VideoQualityPreset::automatic);
    closeWithBack(next);

    // One variant: the note below the entries.
    MediaPlaybackScreen *single = push(QStringLiteral("Single"), address("/media/hls/index.m3u8"), false);
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(single) && single->seekable(); }, 15s));
    popup = openMenu(single);
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->entries().size(), 6);
    EXPECT_EQ(popup->entries().last(), (PlaybackQualityEntry{"", "Server offers no extra quality variants", false}));
    press(Qt::Key_Down);
    EXPECT_EQ(popup->cursor(), 0) << "no enabled entry below Auto";
    press(Qt::Key_Escape);
    closeWithBack(single);
}

TEST_F(PlaybackPage, HiddenControlsTakeNoPointerAndADragSeeksOnRelease)
{
    MediaPlaybackScreen *page = push(QStringLiteral("Drag"), address("/media/hls/index.m3u8"), false);
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(page) && page->seekable(); }, 15s));
    ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().transitionRunning(); }));

    // Hidden, a press only brings the controls back: Back under it does nothing.
    page->hideTimer().setInterval(100);
    page->hideTimer().start();
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->controlsVisible(); }, 5s));
    page->hideTimer().setInterval(MediaPlaybackScreen::hideControlsAfterMs);
    const QPointF back = page->pageLayout().rect("back").center();
    // A click on Back while hidden only reveals the controls; the page stays on the stack.
    harness->click(back);
    EXPECT_TRUE(page->controlsVisible());
    EXPECT_TRUE(page->hideTimer().isActive()) << "the press re-armed the timer";
    EXPECT_TRUE(navigator().isOnStack(page));

    // The label follows the drag at once; the seek waits for the release.
    const QRectF slider = page->pageLayout().rect("slider");
    // The slider's track is taken as its rect less 8 px at each end. Points at 20 % and 75 % of
    // the track are converted to window coordinates for the mouse events.
    const QRectF track = slider.adjusted(8, 0, -8, 0);
    const QPoint from = harness->toWindow(QPointF(track.left() + track.width() * 0.2, slider.center().y()));
    const QPoint to = harness->toWindow(QPointF(track.left() + track.width() * 0.75, slider.center().y()));
    QTest::mousePress(root->windowHandle(), Qt::LeftButton, {}, from);
    QTest::mouseMove(root->windowHandle(), to);
    // During the drag, the page holds a drag position near 75 % of the duration in seconds, and
    // the time label shows it at once.
    ASSERT_TRUE(page->dragPosition().has_value());
    const double duration = double(page->controller()->duration().count()) / 1000;
    EXPECT_NEAR(*page->dragPosition(), 0.75 * duration, 150);
    // For a 10 s film this would read 00:07 / 00:10: 7.5 s becomes 7500 ms, and formatTime shows
    // whole seconds only.
    EXPECT_EQ(page->timeText(),
              MediaPlaybackScreen::formatTime(std::chrono::milliseconds(std::llround(0.75 * duration))) + " / " +
                  MediaPlaybackScreen::formatTime(std::chrono::milliseconds(std::llround(duration))));
    // The engine position does not move before the release. The release clears the drag position
    // and seeks.
    EXPECT_LT(page->controller()->position(), 3s) << "no seek before the release";
    QTest::mouseRelease(root->windowHandle(), Qt::LeftButton, {}, to);
    EXPECT_FALSE(page->dragPosition().has_value());
    EXPECT_TRUE(vktest::waitUntil([&] { return page->controller()->position() >= 4s; }));

    // With the controls now showing, a click on Back closes the page.
    harness->click(back);
    EXPECT_TRUE(vktest::waitUntil([&] { return !navigator().isOnStack(page); }));
}

// One segment of the film held back until the test lets it go: the engine
// plays what came before and then waits for data mid-film.
struct HeldSegment {
    // Shared, so the route handler on the server thread and the test see the same flag. It starts
    // out held.
    std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(true);
    void hold(vktest::TestServer &server, const std::string &path, const std::string &bytes)
    {
        auto flag = held;
        vktest::TestServer *srv = &server;
        // Polls every 50 ms while the segment is held and sleepUnlessStopping returns true, then
        // serves the segment bytes as MPEG-TS.
        server.route(path, [flag, srv, bytes](const httplib::Request &, httplib::Response &res) {
            while (*flag && srv->sleepUnlessStopping(50ms)) {
            }
            res.set_content(bytes, "video/mp2t");
        });
    }
    // Const is enough, because it writes through the shared pointer.
    void release() const { *held = false; }
};

TEST_F(PlaybackPage, WhileTheFilmWaitsForDataTheButtonOffersPauseAndAPressPausesForGood)
{
    const std::string segment = vktest::TestMedia::instance().bytes("hls/seg3.ts");
    // A stall here means the engine is waiting for data after more than 500 ms of play, which is
    // where the held segment falls.
    const auto stalled = [](MediaPlaybackScreen *page) {
        return page->controller() && page->controller()->waitingForData() && page->controller()->position() > 500ms;
    };
    {
        SCOPED_TRACE("paused at the stall");
        HeldSegment segment3;
        segment3.hold(server, "/media/hls/seg3.ts", segment);
        MediaPlaybackScreen *page = push(QStringLiteral("Stall"), address("/media/hls/index.m3u8"), false);
        ASSERT_TRUE(vktest::waitUntil([&] { return playing(page); }, 15s));
        ASSERT_TRUE(vktest::waitUntil([&] { return stalled(page); }, 15s));
        // While waiting, the controller reports not playing. The page still offers Pause and shows
        // the ring, and playPause stays enabled and focused.
        EXPECT_FALSE(page->controller()->playing());
        EXPECT_TRUE(page->offersPause());
        EXPECT_TRUE(page->ringShown());
        EXPECT_TRUE(page->controlEnabled("playPause"));
        EXPECT_EQ(page->focusedControl(), "playPause");
        harness->screenshot("playback-waiting-for-data");
        // If the hide timer has already hidden the controls, the first Enter only reveals them, so
        // the second press is the one that acts.
        if (!page->controlsVisible())
            press(Qt::Key_Return); // only reveals
        press(Qt::Key_Return);
        // The button flips to Play as soon as the key is handled, before the engine confirms the
        // pause.
        EXPECT_FALSE(page->offersPause()) << "the press shows before libmpv answers";
        ASSERT_TRUE(vktest::waitUntil([&] { return page->controller()->paused(); }));
        EXPECT_FALSE(page->offersPause());
        EXPECT_FALSE(page->ringShown());

        // The data arrives: the film stays where the user paused it.
        segment3.release();
        // A request for segment 5 shows that data flowed past the released segment. The position
        // is then sampled and must not change over a second while paused.
        ASSERT_TRUE(vktest::waitUntil([&] { return server.hits("/media/hls/seg5.ts") > 0; }, 10s));
        const auto at = page->controller()->position();
        vktest::spin(1s);
        EXPECT_TRUE(page->controller()->paused());
        EXPECT_FALSE(page->controller()->playing());
        EXPECT_EQ(page->controller()->position(), at);

        // Enter resumes: the film plays again, Pause is offered, and the position moves past where
        // it stopped.
        press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil([&] { return page->controller()->playing(); }, 5s));
        EXPECT_TRUE(page->offersPause());
        EXPECT_TRUE(vktest::waitUntil([&] { return page->controller()->position() > at; }, 5s));
        closeWithBack(page);
    }
    {
        SCOPED_TRACE("no key at the stall");
        HeldSegment segment3;
        segment3.hold(server, "/media/hls/seg3.ts", segment);
        MediaPlaybackScreen *page = push(QStringLiteral("Stall again"), address("/media/hls/index.m3u8"), false);
        ASSERT_TRUE(vktest::waitUntil([&] { return stalled(page); }, 20s));
        EXPECT_TRUE(page->offersPause());
        EXPECT_TRUE(page->ringShown());
        segment3.release();
        // Without a key, once the segment is released the film plays on past 3.5 s unpaused and
        // then ends. An end leaves engineIndex at 0 and shows neither Pause nor the ring.
        ASSERT_TRUE(vktest::waitUntil([&] { return page->controller()->position() > 3500ms; }, 10s));
        EXPECT_FALSE(page->controller()->paused());
        // Played to its end: "Play" again and no ring.
        ASSERT_TRUE(vktest::waitUntil([&] { return page->controller()->ended(); }, 10s));
        EXPECT_EQ(page->controller()->engineIndex(), 0) << "the end is no failure";
        EXPECT_FALSE(page->offersPause());
        EXPECT_FALSE(page->ringShown());
        closeWithBack(page);
    }
}

// The hold itself; the session-bus calls behind it are the playback tests' part.
TEST_F(PlaybackPage, TheScreenSaverIsHeldWhilePlayingInBothModesAndReleasedOnPauseAndClose)
{
    // A 4:3 window: a surface only as large as the 16:9 picture would not fill it.
    root->resize(1000, 750);
    // In each mode, playback holds exactly one inhibitor, checked both through the view and
    // through the global holds count.
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "on demand");
        MediaPlaybackScreen *page = push(QStringLiteral("Awake"), address("/media/hls/index.m3u8"), live);
        ASSERT_TRUE(vktest::waitUntil([&] { return playing(page); }, 15s));
        EXPECT_TRUE(vktest::waitUntil([&] { return view(page)->holdsScreenSaver(); }));
        EXPECT_EQ(ScreenSaverInhibitor::holds(), 1);

        // Live pauses through the engine's controls, on-demand through its own bar.
        const auto togglePlay = [&] {
            if (live)
                QTest::sendKeyEvent(QTest::Click, root->windowHandle(), Qt::Key_MediaTogglePlayPause, QString(), {});
            else
                press(Qt::Key_Return);
        };
        togglePlay();
        ASSERT_TRUE(vktest::waitUntil([&] { return !page->controller()->playing(); }));
        // Pausing releases the hold and resuming takes it again. Closing drops the count to 0 by
        // the time closeWithBack returns.
        EXPECT_TRUE(vktest::waitUntil([&] { return ScreenSaverInhibitor::holds() == 0; }));
        EXPECT_FALSE(view(page)->holdsScreenSaver());

        togglePlay();
        ASSERT_TRUE(vktest::waitUntil([&] { return page->controller()->playing(); }));
        EXPECT_TRUE(vktest::waitUntil([&] { return ScreenSaverInhibitor::holds() == 1; }));
        closeWithBack(page);
        EXPECT_EQ(ScreenSaverInhibitor::holds(), 0);
    }
}

} // namespace

namespace {

// The resume road end to end: the movie details page opens the player as the
// home's play action does, the real store keeps what the player recorded.
class ResumeRoad : public PlaybackPage {
protected:
    // Adds the film routes, turns auto-resume on and initialises the media settings. It then
    // builds a details page for a film whose play callback pushes a playback page and waits until
    // it closes, as playFromTheHome does for on-demand.
    void SetUp() override
    {
        PlaybackPage::SetUp();
        vktest::TestMedia::serveFilm(server);
        vktest::await(AppMediaSettings::setAutoResume(true));
        vktest::await(AppMediaSettings::initialize());
        url = address("/film/index.m3u8");
        film = std::make_shared<const MediaCatalogItem>(QStringLiteral("Long Film"), QString(), url,
                                                        QStringLiteral("Films"), QStringLiteral("movie"),
                                                        QList<MediaEpisodePtr>{}, AttributeMap(), QString());
        details = new MovieDetailsScreen(film, nullptr, [this](MediaCatalogItemPtr played) -> QCoro::Task<void> {
            auto *page = new MediaPlaybackScreen(played->title(), played->url(), false);
            navigator().push(page);
            auto closed = navigator().closed(page);
            co_await std::move(closed);
        });
        navigator().push(details);
        ASSERT_TRUE(vktest::waitUntil([&] { return details->hasFocus(); }));
    }
    void TearDown() override
    {
        // Clears any start request still held by MediaPlaybackScreen, so it cannot carry over into
        // the next test's first page.
        MediaPlaybackScreen::clearStartRequest();
        PlaybackPage::TearDown();
    }
    // The stored seconds of the film, straight from the store.
    std::optional<qint64> stored() const
    {
        const auto text = KeyValueStore::instance().getString(AppMediaSettings::resumePositionsKey);
        if (!text)
            return std::nullopt;
        const QJsonObject object = QJsonDocument::fromJson(text->toUtf8()).object();
        if (!object.contains(url))
            return std::nullopt;
        return qint64(object.value(url).toDouble());
    }
    // Enter on a control of the details page; answers the player once it plays.
    MediaPlaybackScreen *playFrom(const QString &control)
    {
        EXPECT_TRUE(vktest::waitUntil([&] { return details->hasFocus() && !navigator().transitionRunning(); }));
        for (int i = 0; i < 4 && details->focusedControl() != control; ++i)
            press(Qt::Key_Right);
        EXPECT_EQ(details->focusedControl(), control);
        press(Qt::Key_Return);
        MediaPlaybackScreen *page = nullptr;
        EXPECT_TRUE(vktest::waitUntil(
            [&] {
                page = top();
                return page && playing(page);
            },
            15s));
        return page;
    }
    void seekTo(MediaPlaybackScreen *page, std::chrono::seconds target)
    {
        // Waits for the seek, then for the position to reach the target, up to 5 s.
        vktest::await(page->controller()->seek(target));
        EXPECT_TRUE(vktest::waitUntil([&] { return page->controller()->position() >= target; }, 5s));
    }
    void leave(MediaPlaybackScreen *page)
    {
        // After Back the details page must have focus again, so the next playFrom starts from it.
        closeWithBack(page);
        EXPECT_TRUE(vktest::waitUntil([&] { return details->hasFocus(); }));
    }

    QString url;
    MediaCatalogItemPtr film;
    MovieDetailsScreen *details = nullptr;
};

} // namespace

TEST_F(ResumeRoad, TheDetailsPageResumesWhereThePlayerWasLeftAndDropsShortAndFinishedPositions)
{
    // With nothing stored, the details page offers no resume control.
    EXPECT_EQ(details->controls(), (QStringList{"start", "star", "back"}));
    {
        SCOPED_TRACE("played to 20 s and left");
        MediaPlaybackScreen *page = playFrom("start");
        seekTo(page, 20s);
        leave(page);
        ASSERT_TRUE(stored().has_value());
        // The stored value is the position in whole seconds at the moment of leaving, so 20 s
        // played stores 20 or 21.
        EXPECT_GE(*stored(), 20);
        EXPECT_LE(*stored(), 21);
        // The label formats the stored seconds: 20 reads "Resume from 00:20".
        EXPECT_EQ(details->resumeLabel(), QStringLiteral("Resume from 00:%1").arg(*stored()));
        // Back from the film, one OK goes on from where it stopped.
        EXPECT_EQ(details->focusedControl(), "resume");
        ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().transitionRunning(); }));
        harness->screenshot("movie-details-resume");
    }
    const qint64 at = *stored();
    {
        SCOPED_TRACE("resumed, then recorded while playing, then played to the end");
        press(Qt::Key_Left);
        MediaPlaybackScreen *page = playFrom("resume");
        // The page starts at the stored second, and the engine lands within 2 s of it.
        EXPECT_EQ(page->startPosition(), std::chrono::seconds(at));
        EXPECT_LE(std::chrono::abs(page->controller()->position() - std::chrono::seconds(at)), 2s);
        // A kill now would lose at most the interval: the store follows the film while it plays.
        page->resumeTimer().setInterval(300ms);
        ASSERT_TRUE(vktest::waitUntil([&] { return stored().value_or(0) > at; }, 10s));
        EXPECT_TRUE(navigator().isOnStack(page));
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(page->controller()->position());
        EXPECT_GE(*stored(), now.count() - 1);
        // Seeking to 36 s runs the film out. Reaching the end deletes the entry, and the resume
        // control goes with it.
        seekTo(page, 36s);
        ASSERT_TRUE(vktest::waitUntil([&] { return page->controller()->ended(); }, 15s));
        EXPECT_TRUE(vktest::waitUntil([&] { return !stored(); })) << "the end takes the entry out at once";
        leave(page);
        EXPECT_FALSE(stored());
        EXPECT_EQ(details->controls(), (QStringList{"start", "star", "back"}));
    }
    {
        SCOPED_TRACE("a short look from the beginning keeps the place; a real watch replaces it");
        MediaPlaybackScreen *first = playFrom("start");
        seekTo(first, 20s);
        leave(first);
        ASSERT_TRUE(stored().has_value());
        const qint64 place = *stored();
        ASSERT_EQ(details->controls().first(), "resume");
        // Starting from the beginning and leaving within 5 s keeps the earlier place and the
        // resume control.
        MediaPlaybackScreen *page = playFrom("start");
        EXPECT_EQ(page->startPosition(), 0s);
        EXPECT_LT(page->controller()->position(), 5s);
        leave(page);
        EXPECT_EQ(stored(), place) << "Back within seconds";
        EXPECT_EQ(details->controls().first(), "resume");

        // Watching to 12 s from the start replaces the place, even though 12 is below the old
        // value.
        MediaPlaybackScreen *watched = playFrom("start");
        EXPECT_EQ(watched->startPosition(), 0s);
        seekTo(watched, 12s);
        leave(watched);
        ASSERT_TRUE(stored().has_value());
        EXPECT_GE(*stored(), 12);
        EXPECT_LT(*stored(), place);
    }
}

TEST_F(ResumeRoad, NothingIsRecordedWithAutoResumeOffOrForALiveChannel)
{
    // With auto-resume off, leaving at 20 s writes no resume key at all.
    vktest::await(AppMediaSettings::setAutoResume(false));
    MediaPlaybackScreen *page = playFrom("start");
    seekTo(page, 20s);
    leave(page);
    EXPECT_FALSE(KeyValueStore::instance().contains(AppMediaSettings::resumePositionsKey));
    EXPECT_EQ(details->controls(), (QStringList{"start", "star", "back"}));

    vktest::await(AppMediaSettings::setAutoResume(true));
    // The film's own URL played as live: even with a 100 ms resume timer and a seek to 20 s,
    // nothing is stored.
    MediaPlaybackScreen *live = push(QStringLiteral("Live"), url, true);
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(live); }, 15s));
    vktest::await(live->controller()->seek(20s));
    live->resumeTimer().setInterval(100ms);
    vktest::spin(500ms);
    closeWithBack(live);
    EXPECT_FALSE(KeyValueStore::instance().contains(AppMediaSettings::resumePositionsKey));
}

TEST_F(ResumeRoad, AnEpisodesTileGoesOnWhereTheEpisodeWasLeft)
{
    // A one-episode show whose episode uses the film URL, so stored() reads the episode's place.
    auto episode = std::make_shared<const MediaEpisode>(QStringLiteral("Pilot"), url, QString());
    auto show = std::make_shared<const MediaCatalogItem>(
        QStringLiteral("Show"), QString(), QStringLiteral("http://x/s"), QStringLiteral("Shows"),
        QStringLiteral("series"), QList<MediaEpisodePtr>{episode}, AttributeMap(), QString());
    auto *series = new SeriesDetailsScreen(show, nullptr, [this](MediaEpisodePtr played) -> QCoro::Task<void> {
        auto *page = new MediaPlaybackScreen(played->title(), played->url(), false);
        navigator().push(page);
        auto closed = navigator().closed(page);
        co_await std::move(closed);
    });
    navigator().push(series);
    // Enter on the focused tile. When a place is stored, a start choice appears with Resume
    // highlighted, and a second Enter takes it. Returns the page once it plays.
    const auto playTile = [&](bool asks) {
        EXPECT_TRUE(vktest::waitUntil([&] { return series->hasFocus() && !navigator().transitionRunning(); }));
        press(Qt::Key_Return);
        if (asks) {
            // A stored position asks first, "Resume from" highlighted.
            EXPECT_NE(series->startChoice(), nullptr);
            press(Qt::Key_Return);
        }
        MediaPlaybackScreen *page = nullptr;
        EXPECT_TRUE(vktest::waitUntil(
            [&] {
                page = top();
                return page && playing(page);
            },
            15s));
        return page;
    };
    MediaPlaybackScreen *page = playTile(false);
    ASSERT_NE(page, nullptr);
    // The first play asks nothing and starts at 0.
    EXPECT_EQ(page->startPosition(), 0s);
    seekTo(page, 20s);
    closeWithBack(page);
    ASSERT_TRUE(stored().has_value());
    const qint64 at = *stored();

    page = playTile(true);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->startPosition(), std::chrono::seconds(at));
    EXPECT_LE(std::chrono::abs(page->controller()->position() - std::chrono::seconds(at)), 2s);
    closeWithBack(page);
}

namespace {

// How a film or channel ends: only a film at its end has ended; a drop, a
// cut file, an engine error or a live server going away is a failure that
// keeps the place played so far.
class Endings : public PlaybackPage {
protected:
    // Fast buffering and auto-resume apply to every case; TearDown puts the buffer back to
    // standard.
    void SetUp() override
    {
        PlaybackPage::SetUp();
        // The smallest cache: a drop shows 10 s after it, not 20.
        vktest::await(AppBufferSettings::choose(AppBufferLength::fast));
        vktest::await(AppMediaSettings::setAutoResume(true));
        vktest::await(AppMediaSettings::initialize());
    }
    void TearDown() override
    {
        MediaPlaybackScreen::clearStartRequest();
        vktest::await(AppBufferSettings::choose(AppBufferLength::standard));
        PlaybackPage::TearDown();
    }
    // The same reading as ResumeRoad::stored, for any URL.
    static std::optional<qint64> stored(const QString &url)
    {
        const auto text = KeyValueStore::instance().getString(AppMediaSettings::resumePositionsKey);
        if (!text)
            return std::nullopt;
        const QJsonObject object = QJsonDocument::fromJson(text->toUtf8()).object();
        if (!object.contains(url))
            return std::nullopt;
        return qint64(object.value(url).toDouble());
    }
    // What the page shows for a failure: the text and Retry, no time and no Pause.
    void expectFailureShown(MediaPlaybackScreen *page)
    {
        EXPECT_TRUE(page->failed());
        EXPECT_TRUE(vktest::waitUntil([&] { return page->failurePaints() > 0; }));
        EXPECT_EQ(page->focusedControl(), "retry");
        EXPECT_TRUE(page->controlEnabled("retry"));
        EXPECT_FALSE(page->offersPause());
        EXPECT_FALSE(page->controlEnabled("playPause"));
        // On failure the time label is empty, not zeroed.
        EXPECT_TRUE(page->timeText().isEmpty()) << page->timeText().toStdString();
        EXPECT_FALSE(view(page) && view(page)->isVisible());
    }
};

} // namespace

TEST_F(Endings, OnlyAFilmAtItsEndHasEndedEveryOtherEndIsAFailureThatKeepsThePlace)
{
    // stopServer stops the case's own server once the film has played 2 s past its start.
    enum class Cause { none, stopServer };
    struct Case {
        const char *name;
        bool live;
        std::function<std::string(vktest::TestServer &)> serve; // answers the path
        std::chrono::seconds from;                              // where the film starts
        Cause cause;                                            // done once it played 2 s past `from`
        bool failed;                                            // else ended
        bool playsFirst;                                        // false: fails without ever playing
    };
    // The "engine error" case serves 200000 bytes of 'x' as MP4 and fails without ever playing.
    // "cut short" serves part of the film as a progressive MP4.
    const Case cases[] = {
        {"reached the end", false,
         [](vktest::TestServer &s) {
             vktest::TestMedia::serveFilm(s);
             return std::string("/film/index.m3u8");
         },
         34s, Cause::none, false, true},
        {"HLS server stopped mid-film", false,
         [](vktest::TestServer &s) {
             vktest::TestMedia::serveFilm(s);
             return std::string("/film/index.m3u8");
         },
         12s, Cause::stopServer, true, true},
        {"progressive MP4 cut short", false,
         [](vktest::TestServer &s) {
             vktest::TestMedia::serveFilmMp4(s, "/cut.mp4", 0.5);
             return std::string("/cut.mp4");
         },
         12s, Cause::none, true, true},
        {"engine error", false,
         [](vktest::TestServer &s) {
             s.fixed("/broken.mp4", 200, std::string(200000, 'x'), "video/mp4");
             return std::string("/broken.mp4");
         },
         0s, Cause::none, true, false},
        {"live server gone", true,
         [](vktest::TestServer &s) {
             vktest::TestMedia::serveLive(s, "/live.ts");
             return std::string("/live.ts");
         },
         0s, Cause::stopServer, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A server per case, so stopping it in the stopServer cases leaves the fixture's server
        // running, and each case gets its own URL and its own stored place.
        vktest::TestServer media;
        const QString url = media.url(QString::fromStdString(c.serve(media))).toString();
        // An earlier place of the film, 20 s in.
        if (!c.live)
            vktest::await(AppMediaSettings::recordResumePosition(url, 20s, 40s, false));
        // startNextAt makes the pushed page start at from: 34 s puts the film near its end, and 12
        // s puts it mid-film.
        if (c.from > 0s)
            MediaPlaybackScreen::startNextAt(url, c.from);
        MediaPlaybackScreen *page = push(QString::fromUtf8(c.name), url, c.live);
        if (c.playsFirst) {
            ASSERT_TRUE(vktest::waitUntil([&] { return playing(page); }, 15s));
            ASSERT_TRUE(vktest::waitUntil([&] { return page->controller()->position() > c.from + 2s; }, 15s));
        }
        if (c.cause == Cause::stopServer)
            media.stop();
        // 45 s covers the time a drop takes to be declared with the fast buffer.
        ASSERT_TRUE(vktest::waitUntil([&] { return page->failed() || page->controller()->ended(); }, 45s));
        EXPECT_EQ(page->failed(), c.failed);
        if (c.failed) {
            expectFailureShown(page);
            if (QByteArray(c.name).startsWith("HLS")) {
                ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().transitionRunning(); }));
                harness->screenshot("playback-dropped-film");
            }
        } else {
            EXPECT_TRUE(page->controller()->ended());
            EXPECT_EQ(page->controller()->engineIndex(), 0) << "the end is no failure";
            EXPECT_FALSE(page->offersPause());
            EXPECT_NE(page->focusedControl(), "retry");
        }
        // The place: gone after the end, else the last place played (or the earlier one).
        if (c.live) {
            EXPECT_FALSE(stored(url));
        } else if (!c.failed) {
            EXPECT_TRUE(vktest::waitUntil([&] { return !stored(url); })) << "the end takes it out";
        } else if (c.playsFirst) {
            EXPECT_TRUE(vktest::waitUntil([&] { return stored(url).value_or(0) > c.from.count(); }));
            EXPECT_LT(stored(url).value_or(0), 38) << "not the end";
        } else {
            EXPECT_EQ(stored(url), 20);
        }
        if (!c.failed) {
            // At the end, Enter on playPause starts over, playing again under 10 s in. If the
            // controls are hidden, the first press only reveals them.
            SCOPED_TRACE("Play at the end starts the film again");
            if (!page->controlsVisible())
                press(Qt::Key_Return); // only reveals
            EXPECT_EQ(page->focusedControl(), "playPause");
            press(Qt::Key_Return);
            ASSERT_TRUE(vktest::waitUntil([&] { return playing(page) && !page->controller()->ended(); }, 15s));
            EXPECT_LT(page->controller()->position(), 10s);
        }
        // Closing must not change what the failure or the end left in the store.
        const std::optional<qint64> before = stored(url);
        closeWithBack(page);
        EXPECT_EQ(stored(url), before) << "closing a failed page keeps what the failure kept";
        if (!c.live)
            vktest::await(AppMediaSettings::recordResumePosition(url, 0s, 40s, true));
    }
}

TEST_F(Endings, RetryAfterADropGoesOnFromTheKeptPlace)
{
    auto up = std::make_shared<std::atomic<bool>>(true);
    // The film is served only while up is true. Flipping it mid-play makes the page fail once the
    // buffered part runs out.
    vktest::TestMedia::serveFilmWhile(server, "/flaky-film", [up] { return up->load(); });
    const QString url = address("/flaky-film/index.m3u8");
    // Starts at 12 s; the drop comes after 14 s.
    MediaPlaybackScreen::startNextAt(url, 12s);
    MediaPlaybackScreen *page = push(QStringLiteral("Flaky film"), url, false);
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(page); }, 15s));
    ASSERT_TRUE(vktest::waitUntil([&] { return page->controller()->position() > 14s; }, 15s));
    *up = false;
    ASSERT_TRUE(vktest::waitUntil([&] { return page->failed(); }, 45s));
    expectFailureShown(page);
    // The failure keeps the last place played, past 14 s.
    ASSERT_TRUE(vktest::waitUntil([&] { return stored(url).value_or(0) > 14; }));
    const qint64 kept = *stored(url);

    *up = true;
    // Retry, with the server back, starts at the kept second and plays from there; the time label
    // is back.
    press(Qt::Key_Return);
    EXPECT_FALSE(page->failed());
    EXPECT_EQ(page->startPosition(), std::chrono::seconds(kept));
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(page); }, 15s));
    EXPECT_GE(page->controller()->position(), std::chrono::seconds(kept - 1));
    EXPECT_FALSE(page->timeText().isEmpty());
    closeWithBack(page);
    // Closing records at least the kept place.
    EXPECT_GE(stored(url).value_or(0), kept);
}

TEST_F(Endings, ALiveChannelShowsNoSeekBarOrDurationAfterUpOrDown)
{
    // A finite playlist played as a channel: libmpv knows a duration, the page shows none.
    MediaPlaybackScreen *page = push(QStringLiteral("Channel"), address("/media/hls/index.m3u8"), true);
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(page); }, 15s));
    // libmpv knows a finite duration here. Yet Up or Down shows the engine's controls with only
    // the volume slider and no labels, and the page's own slider stays disabled.
    ASSERT_TRUE(vktest::waitUntil([&] { return page->controller()->duration() > 0s; }));
    PlayerControls *controls = view(page)->controls();
    ASSERT_NE(controls, nullptr);
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down}) {
        press(key);
        EXPECT_TRUE(controls->isVisible()) << QTest::toString(key);
        EXPECT_EQ(controls->findChildren<QSlider *>(), QList<QSlider *>{controls->volumeSlider()});
        EXPECT_TRUE(controls->findChildren<QLabel *>().isEmpty());
        EXPECT_FALSE(page->controlEnabled("slider"));
    }
    closeWithBack(page);
}
