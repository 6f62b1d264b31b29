// Time to first frame: from MultiPlayerController::start to the first frame
// the video surface renders, on a loopback HLS stream, against bare libmpv
// with the same settings opening the same address, and the playback page
// pushed through the navigator to its surface's first frame (runs rotate
// the order of the three).
#include "bench_util.h"

#include "loopback_server.h"
#include "playback/iptv_player.h"
#include "playback/mpv_library.h"
#include "playback/multi_player.h"
#include "screens/playback/media_playback_screen.h"
#include "services/stream_headers.h"
#include "throw_away_home.h"
#include "ui/kestrova_viewport.h"
#include "ui/page_navigator.h"
#include "ui/video_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace vk;

namespace {

constexpr int kRuns = 9;
const QSize kSurface(640, 360);

QString makeMedia()
{
    return vkbench::makeHlsMedia("zap", "testsrc2=s=1280x720:r=25:d=10", "sine=frequency=440:duration=10", 50, 2);
}

// Serves the media folder from memory on a loopback port.
struct Server : vkbench::LoopbackServer {
    explicit Server(const QString &dir)
    {
        serveFolder(dir, "/");
        start();
    }
};

double ours(const QString &url, QWidget &window)
{
    QElapsedTimer clock;
    MultiPlayerController controller(url);
    clock.start();
    // As the pages start it: the header read counts, as it did inside start().
    [](QPointer<MultiPlayerController> c) -> QCoro::Task<void> {
        auto read = StreamHeaders::forActiveService(c->url());
        HttpHeaders headers = co_await std::move(read);
        if (c && !c->disposed())
            c->start(std::move(headers));
    }(&controller);
    double ms = -1;
    bool placed = false;
    while (clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        VideoView *view = videoViewOf(controller);
        if (!placed && view) {
            view->setParent(&window);
            view->setGeometry(QRect(QPoint(0, 0), kSurface));
            view->show();
            placed = true;
        }
        if (view && view->framesRendered() > 0) {
            ms = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
        if (controller.failed())
            break;
    }
    if (VideoView *view = videoViewOf(controller))
        view->setParent(nullptr);
    bool done = false;
    [](MultiPlayerController &c, bool &flag) -> QCoro::Task<void> {
        auto dispose = c.dispose();
        co_await std::move(dispose);
        flag = true;
    }(controller, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    MpvCore::waitForTeardowns();
    return ms;
}

// The live playback page: pushed (with the navigator's zoom) until its
// surface shows the first frame; then popped and its engine disposed.
double page(const QString &url, PageNavigator &navigator)
{
    bool disposed = false;
    QElapsedTimer clock;
    clock.start();
    auto *screen = new MediaPlaybackScreen(QStringLiteral("Zap"), url, true, [&disposed](QCoro::Task<void> disposal) {
        [](QCoro::Task<void> task, bool &flag) -> QCoro::Task<void> {
            co_await std::move(task);
            flag = true;
        }(std::move(disposal), disposed);
    });
    navigator.push(screen);
    double ms = -1;
    while (clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const MultiPlayerController *controller = screen->controller();
        const VideoView *view = controller ? videoViewOf(*controller) : nullptr;
        if (view && view->framesRendered() > 0) {
            ms = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
        if (screen->failed())
            break;
    }
    navigator.remove(screen);
    while (!disposed)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    MpvCore::waitForTeardowns();
    return ms;
}

// libmpv alone: the same creation settings and properties, set directly, a
// software render context of the same size, the same address and headers.
double bare(const QString &url, const HttpHeaders &headers)
{
    const MpvApi &api = MpvLibrary::load();
    QElapsedTimer clock;
    clock.start();
    mpv_handle *h = api.create();
    for (const auto &[name, value] :
         {std::pair{"title", "VELMORA"},
          {"audio-client-name", "VELMORA"},
          {"demuxer-max-bytes", "67108864"},
          {"vo", "null"},
          {"demuxer-lavf-o", "protocol_whitelist=[udp,rtp,tcp,tls,data,file,http,https,crypto]"},
          {"stream-lavf-o", "protocol_whitelist=[udp,rtp,tcp,tls,data,file,http,https,crypto]"},
          {"config", "no"},
          {"load-scripts", "no"},
          {"ytdl", "no"},
          {"input-default-bindings", "no"},
          {"input-vo-keyboard", "no"},
          {"terminal", "no"},
          {"osc", "no"}})
        api.set_option_string(h, name, value);
    api.initialize(h);
    for (const auto &[name, value] : IptvPlayer::propertiesFor(false))
        api.set_property_string(h, name.toUtf8().constData(), value.toUtf8().constData());
    QStringList lines;
    for (const auto &[name, value] : headers)
        lines << QString::fromUtf8(name + ": " + value);
    api.set_property_string(h, "http-header-fields", lines.join(',').toUtf8().constData());

    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context *rc = nullptr;
    api.render_context_create(&rc, h, params);
    api.set_property_string(h, "vo", "libmpv");
    struct Wake {
        std::mutex m;
        std::condition_variable cv;
        bool flag = false;
    } wake;
    api.render_context_set_update_callback(
        rc,
        [](void *d) {
            auto *w = static_cast<Wake *>(d);
            std::lock_guard lock(w->m);
            w->flag = true;
            w->cv.notify_one();
        },
        &wake);
    const QByteArray address = url.toUtf8();
    const char *cmd[] = {"loadfile", address.constData(), nullptr};
    api.set_wakeup_callback(h, nullptr, nullptr);
    mpv_node args[2];
    args[0].format = MPV_FORMAT_STRING;
    args[0].u.string = const_cast<char *>(cmd[0]);
    args[1].format = MPV_FORMAT_STRING;
    args[1].u.string = const_cast<char *>(cmd[1]);
    mpv_node_list list{2, args, nullptr};
    mpv_node command;
    command.format = MPV_FORMAT_NODE_ARRAY;
    command.u.list = &list;
    api.command_node_async(h, 1, &command);

    std::vector<unsigned char> pixels(size_t(kSurface.width() * kSurface.height() * 4));
    double ms = -1;
    while (clock.elapsed() < 20000) {
        {
            std::unique_lock lock(wake.m);
            wake.cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return wake.flag; });
            wake.flag = false;
        }
        while (api.wait_event(h, 0)->event_id != MPV_EVENT_NONE) {
        }
        if (api.render_context_update(rc) & MPV_RENDER_UPDATE_FRAME) {
            int size[2] = {kSurface.width(), kSurface.height()};
            size_t stride = size_t(kSurface.width() * 4);
            mpv_render_param render[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                         {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char *>("bgr0")},
                                         {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                         {MPV_RENDER_PARAM_SW_POINTER, pixels.data()},
                                         {MPV_RENDER_PARAM_INVALID, nullptr}};
            api.render_context_render(rc, render);
            ms = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
    }
    api.render_context_free(rc);
    api.terminate_destroy(h);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    // A throw-away profile: the request headers read the stores.
    const vkbench::ThrowAwayHome home(vkbench::ThrowAwayHome::DataAndConfig);
    QApplication app(argc, argv);
    MpvLibrary::load();
    const QString dir = makeMedia();
    Server server(dir);
    const QString url = QStringLiteral("http://127.0.0.1:%1/index.m3u8").arg(server.port);
    QWidget window;
    window.resize(kSurface);
    window.show();
    auto *navigator = new PageNavigator;
    KestrovaViewport pages(navigator);
    pages.resize(kSurface);
    pages.show();

    bool got = false;
    HttpHeaders headers;
    [](const QString &u, HttpHeaders &out, bool &flag) -> QCoro::Task<void> {
        auto build = StreamHeaders::forActiveService(u);
        out = co_await std::move(build);
        flag = true;
    }(url, headers, got);
    while (!got)
        QCoreApplication::processEvents();

    // One of each first, not counted: caches and libraries warm up.
    ours(url, window);
    bare(url, headers);
    page(url, *navigator);
    std::vector<double> oursMs, bareMs, pageMs;
    const std::function<void()> arms[] = {
        [&] { oursMs.push_back(ours(url, window)); },
        [&] { bareMs.push_back(bare(url, headers)); },
        [&] { pageMs.push_back(page(url, *navigator)); },
    };
    for (int i = 0; i < kRuns; ++i) {
        for (int k = 0; k < 3; ++k)
            arms[(i + k) % 3]();
        std::fprintf(stderr, "run %d: ours %.1f ms, bare %.1f ms, page %.1f ms\n", i + 1, oursMs.back(), bareMs.back(),
                     pageMs.back());
    }
    const double o = vkbench::median(oursMs), b = vkbench::median(bareMs), p = vkbench::median(pageMs);
    vkbench::report("zap", {{"ours_ms", o},
                            {"bare_ms", b},
                            {"ratio", b > 0 ? o / b : 0},
                            {"page_ms", p},
                            {"page_ratio", b > 0 ? p / b : 0}});
    return 0;
}
