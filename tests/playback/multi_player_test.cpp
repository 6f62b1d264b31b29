// The playback controller with real libmpv on generated media over loopback.
#include "async_test.h"
#include "test_media.h"
#include "test_server.h"

#include "base/errors.h"
#include "playback/multi_player.h"
#include "ui/player_controls.h"
#include "ui/video_view.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// The platform's player does not exist here; the races need reports at moments
// the test chooses, so this stand-in plays that part.
class FakePlatformPlayer : public GenericVideoPlayer {
public:
    // What the controller did to it, kept beyond the player's own life.
    struct Record {
        // Starts at -1, so a record the controller never touched cannot pass for any volume it
        // does set, such as the 0.4 a later test expects after setting 40.
        double volumeSet = -1;
        bool disposed = false;
    };
    // Hooks that let a test choose when the fake reports: during play for an attempt that fails at
    // once, or during dispose for a report that comes after the controller moved on. Both run
    // synchronously inside the coroutine, before it completes.
    std::function<void(FakePlatformPlayer &)> onPlay;
    std::function<void(FakePlatformPlayer &)> onDispose;
    // Shared, so the test can still read it after the controller has destroyed the fake; a factory
    // copies this pointer out before handing the player over.
    std::shared_ptr<Record> record = std::make_shared<Record>();

    const GenericVideoPlayerValue &value() const override { return m_value; }
    // Marks itself initialized and completes without suspending, so the controller sees a ready
    // player at once.
    QCoro::Task<void> initialize() override
    {
        m_value.initialized = true;
        co_return;
    }
    // Only records what the controller asked for; the value the fake reports does not change.
    QCoro::Task<void> setVolume(double volume) override
    {
        record->volumeSet = volume;
        co_return;
    }
    QCoro::Task<void> play() override
    {
        if (onPlay)
            onPlay(*this);
        co_return;
    }
    QCoro::Task<void> dispose() override
    {
        record->disposed = true;
        if (onDispose)
            onDispose(*this);
        co_return;
    }
    // Replaces the whole value and emits valueChanged synchronously, so connected handlers run
    // before report returns. Two calls in a row therefore reach the controller as two separate
    // signals.
    void report(GenericVideoPlayerValue value)
    {
        m_value = std::move(value);
        Q_EMIT valueChanged();
    }

private:
    GenericVideoPlayerValue m_value;
};

// Fixture: each test serves the generated media from a loopback server and builds controllers
// through make, which keeps ownership of them so TearDown can dispose every one.
class Controller : public ::testing::Test {
protected:
    void SetUp() override { vktest::TestMedia::instance().serve(server); }
    // Controllers are disposed and destroyed first; waitForTeardowns then blocks until the
    // engines' shutdown has finished, so no player from one test is still alive when the next one
    // starts.
    void TearDown() override
    {
        for (auto &c : controllers)
            vktest::await(c->dispose());
        controllers.clear();
        MpvCore::waitForTeardowns();
    }
    // Controllers are held by unique_ptr, so the reference returned here and captured by the
    // lambda stays valid when the vector grows. The handler counts every change and latches
    // everFailed if any notification sees failed(), even when the failure is cleared later.
    MultiPlayerController &make(const QString &path, bool customControls = false)
    {
        controllers.push_back(std::make_unique<MultiPlayerController>(server.url(path).toString(), customControls));
        MultiPlayerController &c = *controllers.back();
        QObject::connect(&c, &MultiPlayerController::changed, [this, &c] {
            ++notifications;
            everFailed = everFailed || c.failed();
        });
        return c;
    }
    // Serves the HLS stream under `path`, answering the first request for it with 404.
    void firstRequestFails(const std::string &path)
    {
        // Every copy of the handler shares this count through the shared_ptr, and it is atomic so
        // concurrent requests each get a distinct number. Only number 0 gets the 404; every later
        // request gets the real playlist.
        auto count = std::make_shared<std::atomic<int>>(0);
        const std::string playlist = vktest::TestMedia::instance().bytes("hls/index.m3u8");
        server.route(path, [count, playlist](const httplib::Request &, httplib::Response &res) {
            if ((*count)++ == 0) {
                res.status = 404;
                return;
            }
            res.set_content(playlist, "application/vnd.apple.mpegurl");
        });
    }

    vktest::TestServer server;
    std::vector<std::unique_ptr<MultiPlayerController>> controllers;
    int notifications = 0;
    bool everFailed = false;
};

// Returns the message of a StateError thrown by call, or an empty string when call returns
// normally; any other exception passes through to the test.
QString stateError(const std::function<void()> &call)
{
    try {
        call();
    } catch (const StateError &e) {
        return e.message();
    }
    return {};
}

// Splits a 0xRRGGBB colour into channels and accepts the pixel when each channel differs by less
// than 24, which absorbs scaling and encoding error. For example 0x204060 gives 32, 64 and 96, and
// a pixel of 40, 60, 100 matches.
bool isColour(QRgb pixel, unsigned colour)
{
    const int r = int(colour >> 16) & 0xff, g = int(colour >> 8) & 0xff, b = int(colour) & 0xff;
    return std::abs(qRed(pixel) - r) < 24 && std::abs(qGreen(pixel) - g) < 24 && std::abs(qBlue(pixel) - b) < 24;
}

} // namespace

TEST_F(Controller, ANormalStreamPlaysOnTheFirstAttemptInsideItsSurface)
{
    MultiPlayerController &c = make("/media/hls/index.m3u8");
    // Before start the controller already reports loading and has no view to show.
    EXPECT_TRUE(c.loading());
    EXPECT_EQ(videoViewOf(c), nullptr);
    c.start({});
    ASSERT_TRUE(vktest::waitUntil([&] { return !c.loading(); }, 10s));
    // Index 0 is the first attempt, which uses an mpv engine.
    EXPECT_EQ(c.engineIndex(), 0);
    EXPECT_EQ(c.engineKind(), PlayerEngineKind::mpv);
    EXPECT_FALSE(c.failed());
    EXPECT_TRUE(c.playing());
    EXPECT_GT(c.duration(), 5s);
    EXPECT_GT(notifications, 0);

    // The picture fills the width of a 4:3 area, centred, with black above and below.
    QWidget window;
    window.resize(400, 300);
    ASSERT_NE(videoViewOf(c), nullptr);
    videoViewOf(c)->setParent(&window);
    videoViewOf(c)->setGeometry(0, 0, 400, 300);
    window.show();
    auto *view = videoViewOf(c);
    // The frame count is read before waiting, so the grab happens only after at least three new
    // frames, not from a surface that has not drawn yet.
    const quint64 before = view->framesRendered();
    ASSERT_TRUE(vktest::waitUntil([&] { return view->framesRendered() > before + 2; }));
    const QImage frame = view->grabFrame();
    EXPECT_TRUE(isColour(frame.pixel(frame.width() / 2, frame.height() / 2), vktest::TestMedia::hlsColour));
    // Points 5 pixels from the top and bottom edges fall in the bars, while one 3 pixels from the
    // left edge already lies in the picture.
    EXPECT_TRUE(isColour(frame.pixel(frame.width() / 2, 5), 0x000000));
    EXPECT_TRUE(isColour(frame.pixel(frame.width() / 2, frame.height() - 5), 0x000000));
    EXPECT_TRUE(isColour(frame.pixel(3, frame.height() / 2), vktest::TestMedia::hlsColour));
    // Detached before window goes out of scope, so the controller's view is not deleted together
    // with its parent.
    videoViewOf(c)->setParent(nullptr);
}

TEST_F(Controller, A404RunsThroughTheThreeAttemptsWithoutWaitingForTheWatchdog)
{
    MultiPlayerController &c = make("/missing.m3u8");
    QList<int> attempts;
    // Records the engine index only when a loading notification shows a different one from the
    // last recorded, so repeated notifications of one attempt count once.
    QObject::connect(&c, &MultiPlayerController::changed, [&] {
        if (c.loading() && (attempts.isEmpty() || attempts.last() != c.engineIndex()))
            attempts << c.engineIndex();
    });
    c.start({});
    // Long before a watchdog could fire.
    ASSERT_TRUE(vktest::waitUntil([&] { return c.failed(); }, 4000ms));
    // The missing playlist fails every attempt, so all three indices appear in order and the
    // controller stops at the last one.
    EXPECT_EQ(attempts, (QList<int>{0, 1, 2}));
    EXPECT_EQ(c.engineIndex(), 2);
    EXPECT_FALSE(c.loading());
    EXPECT_FALSE(c.playing());
    // Index 1 is the platform attempt; the two requests come from attempts 0 and 2.
    EXPECT_EQ(server.hits("/missing.m3u8"), 2); // the platform attempt never asks
}

TEST_F(Controller, AStalledStreamFailsAfterTheWatchdogs)
{
    // The stalled playlist gives no attempt an error to report, so only the watchdogs move the
    // controller on.
    server.stall("/stall.m3u8");
    MultiPlayerController &c = make("/stall.m3u8");
    QElapsedTimer clock;
    clock.start();
    c.start({});
    ASSERT_TRUE(vktest::waitUntil([&] { return c.failed(); }, 20s));
    // The failure cannot arrive sooner than two watchdog intervals after start.
    EXPECT_GE(clock.elapsed(), 2 * MultiPlayerController::startWatchdogInterval.count());
    EXPECT_EQ(c.engineIndex(), 2);
    EXPECT_FALSE(c.loading());
    // Each step through the attempts and the failure itself notify listeners, giving more than
    // three notifications in all.
    EXPECT_GT(notifications, 3);
    // The last attempt's engine stays, so a late start can still clear the failure.
    EXPECT_NE(c.mpvPlayer(), nullptr);
}

TEST_F(Controller, AStartSlowerThanTheWatchdogsLaterClearsTheFailure)
{
    // The playlist answers only after 7.5 s, later than the watchdogs allow, while the six
    // segments are served at once, so the last attempt is declared failed before its stream
    // finally starts.
    server.delayed("/slow/index.m3u8", 7500ms, 200, vktest::TestMedia::instance().bytes("hls/index.m3u8"),
                   "application/vnd.apple.mpegurl");
    for (int i = 0; i < 6; ++i) {
        const QString seg = QStringLiteral("hls/seg%1.ts").arg(i);
        server.fixed("/slow/seg" + std::to_string(i) + ".ts", 200, vktest::TestMedia::instance().bytes(seg),
                     "video/mp2t");
    }
    MultiPlayerController &c = make("/slow/index.m3u8");
    c.start({});
    ASSERT_TRUE(vktest::waitUntil([&] { return c.failed(); }, 20s));
    // The same controller, with no new start, leaves the failed state once the late playlist
    // arrives and playback begins.
    ASSERT_TRUE(vktest::waitUntil([&] { return !c.failed(); }, 20s));
    EXPECT_TRUE(c.playing());
    EXPECT_FALSE(c.loading());
    EXPECT_EQ(c.engineIndex(), 2);
}

TEST_F(Controller, TheMastersQualitiesAreSortedByHeightAndChosenByTrack)
{
    MultiPlayerController &c = make("/media/master.m3u8");
    c.start({});
    // The master playlist offers two variants; loading and the list size are polled in one
    // condition.
    ASSERT_TRUE(vktest::waitUntil([&] { return !c.loading() && c.qualityTracks().size() == 2; }, 10s));
    const auto qualities = c.qualityTracks();
    EXPECT_EQ(qualities[0].height, 180);
    EXPECT_EQ(qualities[1].height, 360);
    // A quality built from an mpv track carries that track, and its id is the track's id as text,
    // the value then written to the vid property.
    ASSERT_TRUE(qualities[1].track.has_value());
    EXPECT_EQ(qualities[1].id, QString::number(qualities[1].track->id));

    vktest::await(c.setVideoTrack(qualities[1]));
    EXPECT_EQ(c.mpvPlayer()->propertyText("vid"), qualities[1].id);
    // Choosing no track returns the selection to automatic, read back through the options/vid
    // property.
    vktest::await(c.setVideoTrack(std::nullopt));
    EXPECT_EQ(c.mpvPlayer()->propertyText("options/vid"), "auto");

    // A quality without a track cannot be applied and raises a StateError, even though a player is
    // running.
    PlaybackQuality withoutTrack{"7", 720, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(stateError([&] { vktest::await(c.setVideoTrack(withoutTrack)); }),
              "Este reproductor no permite seleccionar la calidad.");
}

TEST_F(Controller, ControlsNeedAPlayerAndClampTheirValues)
{
    MultiPlayerController &c = make("/media/hls/index.m3u8", true);
    const QString notReady = "El reproductor todavía no está preparado.";
    // Before start there is no player, so each control throws the not-ready StateError; quality
    // selection throws its own message instead.
    EXPECT_EQ(stateError([&] { vktest::await(c.togglePlay()); }), notReady);
    EXPECT_EQ(stateError([&] { vktest::await(c.setVolume(30)); }), notReady);
    EXPECT_EQ(stateError([&] { vktest::await(c.seek(1s)); }), notReady);
    EXPECT_EQ(stateError([&] { vktest::await(c.setVideoTrack(std::nullopt)); }),
              "Este reproductor no permite seleccionar la calidad.");
    // The refused setVolume(30) left the volume at its initial 100.
    EXPECT_EQ(c.volume(), 100); // not remembered

    c.start({});
    ASSERT_TRUE(vktest::waitUntil([&] { return !c.loading(); }, 10s));
    // Out-of-range volumes are clamped to 0..100: 150 becomes 100 and -4 becomes 0. The reported
    // volume updates asynchronously, hence the waits.
    vktest::await(c.setVolume(150));
    EXPECT_TRUE(vktest::waitUntil([&] { return c.volume() == 100; }));
    vktest::await(c.setVolume(-4));
    EXPECT_TRUE(vktest::waitUntil([&] { return c.volume() == 0; }));

    // A negative seek goes to the start; the 500 ms margin allows for playback having moved on
    // since.
    vktest::await(c.seek(-3s));
    EXPECT_TRUE(vktest::waitUntil([&] { return c.position() < 500ms; }));
    vktest::await(c.seek(3s));
    EXPECT_TRUE(vktest::waitUntil([&] { return c.position() >= 3s; }));

    // A seek restarts playback; pause only once it plays again.
    ASSERT_TRUE(vktest::waitUntil([&] { return c.playing(); }, 10s));
    const int before = notifications;
    vktest::await(c.togglePlay());
    EXPECT_TRUE(vktest::waitUntil([&] { return !c.playing(); }));
    // Custom controls hear every change.
    EXPECT_TRUE(vktest::waitUntil([&] { return notifications > before; }));
    // togglePlayAction returns a callable that performs the same toggle when invoked, for custom
    // controls to call.
    auto toggle = c.togglePlayAction();
    vktest::await(toggle());
    EXPECT_TRUE(vktest::waitUntil([&] { return c.playing(); }));

    // After dispose the view is gone, playing is false, and the controls refuse again just as
    // before start.
    vktest::await(c.dispose());
    EXPECT_EQ(videoViewOf(c), nullptr);
    EXPECT_FALSE(c.playing());
    EXPECT_EQ(stateError([&] { vktest::await(c.togglePlay()); }), notReady);
}

TEST_F(Controller, TwoFailureReportsOfOneAttemptAdvanceOnce)
{
    // The first mpv attempt gets the 404, the third attempt's playlist request succeeds, and the
    // segments are served as fixed responses.
    firstRequestFails("/twice/index.m3u8");
    for (int i = 0; i < 6; ++i)
        server.fixed("/twice/seg" + std::to_string(i) + ".ts", 200,
                     vktest::TestMedia::instance().bytes(QStringLiteral("hls/seg%1.ts").arg(i)), "video/mp2t");
    MultiPlayerController &c = make("/twice/index.m3u8");
    // The factory supplies the attempt at index 1 with a fake whose play sends two error reports
    // in a row.
    c.setPlatformPlayerFactory([](const QString &, const HttpHeaders &) {
        auto fake = std::make_unique<FakePlatformPlayer>();
        fake->onPlay = [](FakePlatformPlayer &p) {
            p.report({true, false, 0us, 1.0, "first"});
            p.report({true, false, 0us, 1.0, "second"});
        };
        return fake;
    });
    c.start({});
    ASSERT_TRUE(vktest::waitUntil([&] { return !c.loading(); }, 10s));
    // Landing on index 2 and playing, with everFailed still false, shows the second report neither
    // moved the controller again nor marked it failed.
    EXPECT_EQ(c.engineIndex(), 2);
    EXPECT_TRUE(c.playing());
    EXPECT_FALSE(everFailed);
}

TEST_F(Controller, TheCallersHeadersGoWithEveryAttempt)
{
    firstRequestFails("/agent/index.m3u8");
    for (int i = 0; i < 6; ++i)
        server.fixed("/agent/seg" + std::to_string(i) + ".ts", 200,
                     vktest::TestMedia::instance().bytes(QStringLiteral("hls/seg%1.ts").arg(i)), "video/mp2t");
    MultiPlayerController &c = make("/agent/index.m3u8");
    // Captures the headers the controller hands to the platform factory, for comparison with what
    // start received.
    HttpHeaders handedToPlatform;
    c.setPlatformPlayerFactory([&](const QString &, const HttpHeaders &headers) {
        handedToPlatform = headers;
        auto fake = std::make_unique<FakePlatformPlayer>();
        fake->onPlay = [](FakePlatformPlayer &p) { p.report({true, false, 0us, 1.0, "no platform player here"}); };
        return fake;
    });
    const HttpHeaders headers{{"User-Agent", "MyBox/2.0"}, {"Referer", "https://portal.example/"}};
    c.start(headers);
    ASSERT_TRUE(vktest::waitUntil([&] { return c.playing(); }, 15s));
    EXPECT_EQ(c.engineIndex(), 2);
    EXPECT_EQ(handedToPlatform, headers);
    const auto requests = server.requestsTo("/agent/index.m3u8");
    // Every request the server saw for the playlist, from either mpv attempt, must carry both of
    // the caller's headers.
    ASSERT_GE(requests.size(), 2u) << "the first attempt's and the third's";
    for (const auto &request : requests) {
        EXPECT_EQ(request.header("User-Agent"), "MyBox/2.0");
        EXPECT_EQ(request.header("Referer"), "https://portal.example/");
    }
}

TEST_F(Controller, AReportAfterTheWatchdogMovedOnIsIgnoredAndTheVolumeCarriesOver)
{
    server.stall("/quiet.m3u8");
    MultiPlayerController &c = make("/quiet.m3u8");
    // Filled by the factory, so the test can read the fake's record after the controller has
    // disposed of it.
    std::shared_ptr<FakePlatformPlayer::Record> record;
    c.setPlatformPlayerFactory([&](const QString &, const HttpHeaders &) {
        auto p = std::make_unique<FakePlatformPlayer>();
        record = p->record;
        // Its error comes only while it is being torn down, after its watchdog moved on.
        p->onDispose = [](FakePlatformPlayer &self) { self.report({true, false, 0us, 1.0, "late"}); };
        return p;
    });
    c.start({});
    // The volume is set only once mpv exists and its view is ready, so the test can then follow
    // that value into the next engines.
    ASSERT_TRUE(vktest::waitUntil([&] { return c.mpvPlayer() && videoViewOf(c)->readySignal()->completed(); }));
    vktest::await(c.setVolume(40));
    ASSERT_TRUE(vktest::waitUntil([&] { return c.engineIndex() == 1; }, 7s));
    ASSERT_TRUE(vktest::waitUntil([&] { return record != nullptr; }));
    // The platform player received the volume as a fraction: 40 became 0.4.
    EXPECT_DOUBLE_EQ(record->volumeSet, 0.4);
    ASSERT_TRUE(vktest::waitUntil([&] { return c.engineIndex() == 2 && c.mpvPlayer() != nullptr; }, 7s));
    // Moving to index 2 disposed the fake, whose onDispose then sent the late report.
    EXPECT_TRUE(record->disposed);
    EXPECT_TRUE(vktest::waitUntil([&] { return c.mpvPlayer()->volume() == 40; }));
    // The late report neither failed the controller nor ended loading: the stalled third attempt
    // is still loading, and its mpv engine got volume 40 again.
    EXPECT_FALSE(c.failed());
    EXPECT_TRUE(c.loading());
}

TEST_F(Controller, DisposeDuringCreationDisposesTheLatePlayerAndNotifiesNobody)
{
    // Process-wide totals are read before start so the test can compare against them afterwards.
    const int created = MpvPlayer::createdCount();
    const int live = MpvPlayer::liveCount();
    MultiPlayerController &c = make("/media/hls/index.m3u8");
    c.start({});
    // The player is being created now: its settings are still on their way.
    EXPECT_EQ(MpvPlayer::createdCount(), created + 1);
    EXPECT_EQ(c.mpvPlayer(), nullptr);
    const int before = notifications;
    vktest::await(c.dispose());
    // The live count is back to its earlier value, so the player under creation was destroyed even
    // though the controller never received it.
    EXPECT_EQ(MpvPlayer::liveCount(), live);
    EXPECT_EQ(c.mpvPlayer(), nullptr);
    // Spinning the event loop lets any late completion of the creation run; none of it notifies
    // listeners, and no request reaches the server.
    vktest::spin(300ms);
    EXPECT_EQ(notifications, before);
    EXPECT_EQ(server.hits("/media/hls/index.m3u8"), 0);
}

TEST_F(Controller, BuiltInControlsKeepOffTheFocusAndAnswerPointerAndRemoteKeys)
{
    MultiPlayerController &c = make("/media/hls/index.m3u8");
    c.start({});
    ASSERT_TRUE(vktest::waitUntil([&] { return !c.loading(); }, 10s));
    auto *controls = videoViewOf(c)->controls();
    ASSERT_NE(controls, nullptr);
    // Each widget of the built-in controls, and the view itself, must refuse focus so keyboard
    // focus stays with the page.
    for (QWidget *w : controls->findChildren<QWidget *>())
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->metaObject()->className();
    EXPECT_EQ(videoViewOf(c)->focusPolicy(), Qt::NoFocus);
    // Clicking play on a playing stream pauses it.
    controls->playButton()->click();
    EXPECT_TRUE(vktest::waitUntil([&] { return !c.playing(); }));
    // A live stream has no length: no seek bar and no time, whatever libmpv says of its duration.
    EXPECT_EQ(controls->findChildren<QSlider *>(), QList<QSlider *>{controls->volumeSlider()});
    EXPECT_TRUE(controls->findChildren<QLabel *>().isEmpty());

    // Full window, the remote's media keys reach the controls; other keys stay with the page.
    QWidget window;
    window.resize(640, 360);
    videoViewOf(c)->setParent(&window);
    videoViewOf(c)->setGeometry(0, 0, 640, 360);
    window.show();
    ASSERT_TRUE(vktest::waitUntil([&] { return videoViewOf(c)->isVisible(); }));
    // The key goes to the window, not the view, so the test checks that a full-window view picks
    // it up from there.
    QKeyEvent toggle(QEvent::KeyPress, Qt::Key_MediaTogglePlayPause, Qt::NoModifier);
    EXPECT_TRUE(QCoreApplication::sendEvent(&window, &toggle));
    EXPECT_TRUE(vktest::waitUntil([&] { return c.playing(); }));
    controls->hide();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // Marked ignored before sending, as an unhandled key arrives; the check that follows only
    // cares that the controls appeared.
    down.ignore();
    QCoreApplication::sendEvent(&window, &down);
    EXPECT_TRUE(controls->isVisible()); // a key shows them
    // They hide by themselves, and a pointer moving over the picture brings them back.
    EXPECT_TRUE(vktest::waitUntil([&] { return !controls->isVisible(); },
                                  std::chrono::milliseconds(PlayerControls::hideAfterMs + 2000)));
    // (100, 100) lies inside the view's 640x360 area.
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 100), QPointF(100, 100), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(videoViewOf(c), &move);
    EXPECT_TRUE(controls->isVisible());
    // As a small preview the view leaves every key alone.
    videoViewOf(c)->setGeometry(400, 20, 200, 112);
    QKeyEvent again(QEvent::KeyPress, Qt::Key_MediaTogglePlayPause, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &again);
    vktest::spin(300ms);
    EXPECT_TRUE(c.playing());
    videoViewOf(c)->setParent(nullptr);

    // With customControls true the view gets no built-in controls at all.
    MultiPlayerController &own = make("/media/hls/index.m3u8", true);
    own.start({});
    ASSERT_TRUE(vktest::waitUntil([&] { return videoViewOf(own) != nullptr; }, 10s));
    EXPECT_EQ(videoViewOf(own)->controls(), nullptr);
}
