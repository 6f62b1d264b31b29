// The live preview under moving highlights: 40 loopback HLS channels on the
// rows-and-preview page, software rendering. (a) 40 moves 33 ms apart, as a
// held key; (b) 10 moves 1.5 s apart while playing; (c) moves while every
// open stalls. move_p95_ms: key press to the page's next painted frame in
// (b) and (c); stall_max_ms: the longest gap of a 5 ms UI-thread timer over
// the whole run; frame_ms: last key of (a) to the preview's first frame
// (median of the runs).
#include "bench_util.h"

#include "live_preview_test_page.h"
#include "loopback_server.h"
#include "playback/mpv_library.h"
#include "playback/mpv_player.h"
#include "playback/multi_player.h"
#include "throw_away_home.h"
#include "ui/kestrova_viewport.h"
#include "ui/page_navigator.h"
#include "ui/video_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace vk;
using vkbench::percentile95;
using vkbench::spin;
using vkbench::spinUntil;

namespace {

constexpr int kChannels = 40;
constexpr int kRuns = 3;

QString makeMedia()
{
    return vkbench::makeHlsMedia("preview", "testsrc2=s=640x360:r=25:d=30", "sine=frequency=440:duration=30", 25, 1);
}

// Every channel under /chN/, the same media; /stallN/ never answers.
struct Server : vkbench::LoopbackServer {
    std::atomic<bool> stopping{false};
    explicit Server(const QString &dir)
    {
        serveFolder(dir, R"(/ch\d+/)");
        http.Get(R"(/stall\d+/index.m3u8)", [this](const httplib::Request &, httplib::Response &res) {
            for (int i = 0; i < 400 && !stopping; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            res.status = 503;
        });
        http.new_task_queue = [] { return new httplib::ThreadPool(64); };
        start();
    }
    // Before the base stops the server: a stalled reply ends at once.
    ~Server() { stopping = true; }
};

QList<LiveTvChannelPtr> channels(int port, const char *prefix)
{
    QList<LiveTvChannelPtr> out;
    for (int i = 0; i < kChannels; ++i) {
        const QString url = QStringLiteral("http://127.0.0.1:%1/%2%3/index.m3u8").arg(port).arg(prefix).arg(i);
        out.append(std::make_shared<LiveTvChannel>(QStringLiteral("Channel %1").arg(i + 1), QString(), url,
                                                   QStringLiteral("Bench"), AttributeMap(), QString::number(i + 1),
                                                   QString(), QString()));
    }
    return out;
}

// Key press to the page's next paint.
double pressDown(LivePreviewTestPage &page)
{
    bool painted = false;
    const auto connection = QObject::connect(&page, &KestrovaCanvasWidget::painted, [&] { painted = true; });
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(&page, &press);
    if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE"))
        std::fprintf(stderr, "key handled in %.1f ms\n", double(t.nsecsElapsed()) / 1e6);
    spinUntil([&] { return painted; }, 2000);
    QObject::disconnect(connection);
    return double(t.nsecsElapsed()) / 1e6;
}

bool showingFrame(LivePreviewTestPage &page)
{
    VideoView *view = page.preview() ? page.preview()->view() : nullptr;
    return view && view->framesRendered() > 0;
}

} // namespace

int main(int argc, char **argv)
{
    const vkbench::ThrowAwayHome home(vkbench::ThrowAwayHome::DataAndConfig);
    QApplication app(argc, argv);
    MpvLibrary::load();
    Server server(makeMedia());
    auto *navigator = new PageNavigator;
    KestrovaViewport pages(navigator);
    pages.resize(1280, 720);
    pages.show();

    // The UI thread's longest gap between two ticks of a 5 ms timer.
    double stallMax = 0;
    QElapsedTimer tick;
    tick.start();
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        stallMax = std::max(stallMax, double(tick.nsecsElapsed()) / 1e6);
        tick.restart();
    });

    std::vector<double> moves, frames;
    for (int run = 0; run < kRuns; ++run) {
        // (a) a held key.
        auto *page = new LivePreviewTestPage(channels(server.port, "ch"));
        navigator->push(page);
        spinUntil([&] { return !navigator->transitionRunning() && showingFrame(*page); }, 20000);
        if (run == 0) {
            tick.restart();
            watch.start(5);
        }
        for (int i = 0; i < kChannels - 1; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
            QCoreApplication::sendEvent(page, &press);
            spin(33);
        }
        QElapsedTimer sinceLast;
        sinceLast.start();
        if (spinUntil([&] { return showingFrame(*page); }, 20000))
            frames.push_back(double(sinceLast.nsecsElapsed()) / 1e6);

        // (b) moves while playing.
        page->setChannelIndex(0);
        spinUntil([&] { return showingFrame(*page); }, 20000);
        for (int i = 0; i < 10; ++i) {
            moves.push_back(pressDown(*page));
            if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE"))
                std::fprintf(stderr, "(b) move %.1f ms, stall so far %.1f ms\n", moves.back(), stallMax);
            spin(1500);
        }
        navigator->remove(page);
        spin(300);

        // (c) moves while every open stalls.
        auto *stalled = new LivePreviewTestPage(channels(server.port, "stall"));
        navigator->push(stalled);
        spinUntil([&] { return !navigator->transitionRunning(); }, 5000);
        spin(500);
        for (int i = 0; i < 10; ++i) {
            moves.push_back(pressDown(*stalled));
            if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE"))
                std::fprintf(stderr, "(c) move %.1f ms, stall so far %.1f ms\n", moves.back(), stallMax);
            spin(400);
        }
        navigator->remove(stalled);
        spin(300);
        std::fprintf(stderr, "run %d: frame %.1f ms, players alive %d\n", run + 1, frames.empty() ? -1 : frames.back(),
                     MpvPlayer::liveCount());
    }
    watch.stop();
    spinUntil([] { return MpvPlayer::liveCount() == 0; }, 10000);
    MpvCore::waitForTeardowns();
    vkbench::report(
        "preview",
        {{"move_p95_ms", percentile95(moves)}, {"stall_max_ms", stallMax}, {"frame_ms", vkbench::median(frames)}});
    return 0;
}
