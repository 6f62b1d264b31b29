// The live page over 100k generated channels (--n N for another count, at
// least 10) in one category per 50 channels (2,000 at 100k; some adult, some
// hidden), a 50-entry history, logos and streams on loopback, at 1280 x 720.
// nav_p95_ms: key press to painted frame for 300 list Downs 33 ms apart (95th
// percentile); category_ms: the same for 50 sidebar Downs over categories;
// search_ms: three letters typed (matching ~1 %), first press to the frame
// after the third (median); base_mb: resident once the catalogue is built and
// one stream has played (still in memory), before the page opens; peak_mb:
// the high-water mark from the page's opening on. With fewer channels or
// categories than that, as many Downs as there are rows below.
//   bench/run live [--n N]
#include "bench_util.h"

#include "base/key_value_store.h"
#include "base/malloc_arenas.h"
#include "bench_catalogue.h"
#include "loopback_server.h"
#include "playback/mpv_library.h"
#include "playback/mpv_player.h"
#include "playback/multi_player.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "screens/live_tv/inline_preview.h"
#include "screens/live_tv/live_tv_screen.h"
#include "services/stream_headers.h"
#include "throw_away_home.h"
#include "ui/kestrova_viewport.h"
#include "ui/page_navigator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>

#include <QCoroTask>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace vk;
using vkbench::percentile95;
using vkbench::spin;
using vkbench::spinUntil;

namespace {

QString makeMedia()
{
    return vkbench::makeHlsMedia("live", "testsrc2=s=640x360:r=25:d=60", QString(), 25, 1);
}

// Streams under /chN/, logos under /logo/N.png.
struct Server : vkbench::LoopbackServer {
    explicit Server(const QString &dir)
    {
        serveFolder(dir, R"(/ch\d+/)");
        const std::string logoBody = vkbench::solidPng(64, 64, QColor(40, 140, 220), QImage::Format_ARGB32);
        http.Get(R"(/logo/\d+\.png)", [logoBody](const httplib::Request &, httplib::Response &res) {
            res.set_content(logoBody, "image/png");
        });
        http.new_task_queue = [] { return new httplib::ThreadPool(32); };
        start();
    }
};

void sendKey(QWidget *to, int key, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(to, &release);
}

// Key press to the page's next painted frame.
double pressTimed(LiveTvScreen &page, QWidget *to, int key, const QString &text = {})
{
    bool painted = false;
    const auto connection = QObject::connect(&page, &KestrovaCanvasWidget::painted, [&] { painted = true; });
    QElapsedTimer t;
    t.start();
    sendKey(to, key, text);
    if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE"))
        std::fprintf(stderr, "key handled in %.1f ms\n", double(t.nsecsElapsed()) / 1e6);
    spinUntil([&] { return painted; }, 2000);
    QObject::disconnect(connection);
    return double(t.nsecsElapsed()) / 1e6;
}

template <typename T>
void run(QCoro::Task<T> task)
{
    bool done = false;
    [](QCoro::Task<T> t, bool &flag) -> QCoro::Task<void> {
        co_await std::move(t);
        flag = true;
    }(std::move(task), done);
    spinUntil([&] { return done; }, 30000);
}

} // namespace

int main(int argc, char **argv)
{
    const vkbench::ThrowAwayHome home(vkbench::ThrowAwayHome::DataConfigAndCache);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--n"));
    const int channelCount = std::max(10, at >= 0 ? args.value(at + 1).toInt() : 100000);
    const int categoryCount = std::clamp(channelCount / 50, 1, 2000);
    // As the program's entry does before the first engine.
    capMallocArenas();
    MpvLibrary::load();
    KeyValueStore::reopen(home.path() + "/store.sqlite");
    Server server(makeMedia());

    const QList<LiveTvChannelPtr> channels = vkbench::makeLiveChannels(channelCount, categoryCount, server.port);
    QStringList categories;
    for (int c = 0; c < categoryCount; ++c)
        categories.append(vkbench::liveCategoryName(c));
    run(AppParentalControls::initialize());
    run(AppMediaSettings::initialize());
    // Adult rows shown (the block off, no PIN), 20 categories hidden.
    run(AppParentalControls::setBlockAdultContent(false));
    AppMediaSettings::registerCategories(MediaCategoryKind::live, categories);
    QStringList hidden;
    for (int c = 50; c < categoryCount; c += 100)
        hidden.append(vkbench::liveCategoryName(c));
    run(AppMediaSettings::saveHiddenCategories(MediaCategoryKind::live, hidden));
    for (int i = 0; i < 50; ++i) {
        const LiveTvChannel &channel = *channels[i * 997 % channelCount];
        run(AppMediaSettings::recordChannelHistory(
            AppChannelRecord(channel.url(), channel.name(), channel.group(), QStringLiteral("live"))));
    }

    auto *navigator = new PageNavigator;
    navigator->setAnimated(false);
    KestrovaViewport viewport(navigator);
    viewport.resize(1280, 720);
    viewport.show();
    // One stream plays before the page opens, long enough to fill its
    // buffers: the base holds the catalogue and one playing engine, as the
    // page does with its preview.
    double baseMb = 0;
    {
        MultiPlayerController warmup(channels[0]->url(), false);
        // As the pages start it, with the active service's headers (none here).
        HttpHeaders headers;
        run([](HttpHeaders &out, QString url) -> QCoro::Task<void> {
            out = co_await StreamHeaders::forActiveService(url);
        }(headers, channels[0]->url()));
        warmup.start(headers);
        spinUntil([&] { return warmup.playing(); }, 20000);
        spin(8000);
        baseMb = vkbench::residentMb();
        run(warmup.dispose());
    }
    spin(500);
    // The peak from here on (Linux: "5" resets the high-water mark).
    vkbench::resetPeak();

    LiveTvFields fields;
    fields.session = vkbench::makeLiveSession(channels, categories);
    fields.onSectionChanged = [](MediaLibrarySection) {};
    fields.onPlay = [](LiveTvChannelPtr) -> QCoro::Task<void> { co_return; };
    const bool preview = !qEnvironmentVariableIsSet("VK_BENCH_NO_PREVIEW");
    fields.previewEnabled = preview;
    QElapsedTimer opening;
    opening.start();
    auto *page = new LiveTvScreen(std::move(fields));
    navigator->push(page);
    spinUntil(
        [&] { return page->preview() && page->preview()->controller() && page->preview()->controller()->playing(); },
        20000);
    std::fprintf(stderr, "page open and playing in %.0f ms, %d list passes\n", double(opening.elapsed()),
                 page->lists().passes());

    const auto checkpoint = [&](const char *what) {
        std::fprintf(stderr, "%s: resident %.0f MB, peak %.0f MB, players %d\n", what, vkbench::residentMb(),
                     vkbench::peakResidentMb(), MpvPlayer::liveCount());
    };
    checkpoint("page open");
    // 300 list Downs, 33 ms apart.
    sendKey(page, Qt::Key_Right);
    spin(300);
    std::vector<double> nav;
    for (int i = 0; i < std::min(300, channelCount - 1); ++i) {
        nav.push_back(pressTimed(*page, page, Qt::Key_Down));
        spin(std::max(0, 33 - int(nav.back())));
    }
    spin(500);

    checkpoint("after the list Downs");
    // 50 sidebar Downs over categories (All, FAVOURITES first).
    sendKey(page, Qt::Key_Escape);
    sendKey(page, Qt::Key_Down);
    sendKey(page, Qt::Key_Down);
    spin(300);
    std::vector<double> category;
    for (int i = 0; i < std::min(50, categoryCount); ++i) {
        category.push_back(pressTimed(*page, page, Qt::Key_Down));
        spin(std::max(0, 33 - int(category.back())));
    }
    checkpoint("after the sidebar Downs");
    if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE")) {
        for (double v : category)
            std::fprintf(stderr, "%.1f ", v);
        std::fprintf(stderr, "\n");
    }
    // Back on "All" for the search (adult rows answer after the stores are read).
    for (int i = 0; i < 200 && page->sidebarIndex() != 1; ++i) {
        sendKey(page, Qt::Key_Up);
        spin(20);
    }
    spin(300);

    std::vector<double> search;
    QLineEdit *field = page->searchField();
    for (int round = 0; round < 7; ++round) {
        field->setFocus();
        spin(50);
        QElapsedTimer t;
        t.start();
        sendKey(field, Qt::Key_Z, QStringLiteral("z"));
        sendKey(field, Qt::Key_U, QStringLiteral("u"));
        pressTimed(*page, field, Qt::Key_L, QStringLiteral("l"));
        search.push_back(double(t.nsecsElapsed()) / 1e6);
        if (round == 0)
            std::fprintf(stderr, "search matches %d of %d\n", page->visibleCount(), channelCount);
        for (int i = 0; i < 3; ++i)
            sendKey(field, Qt::Key_Backspace);
        spin(400);
    }
    checkpoint("after the search");
    const double peakMb = vkbench::peakResidentMb();
    std::fprintf(stderr, "list passes %d, nav max %.1f ms, category max %.1f ms\n", page->lists().passes(),
                 *std::max_element(nav.begin(), nav.end()), *std::max_element(category.begin(), category.end()));

    navigator->remove(page);
    spinUntil([] { return MpvPlayer::liveCount() == 0; }, 10000);
    MpvCore::waitForTeardowns();
    vkbench::report("live", {{"nav_p95_ms", percentile95(nav)},
                             {"category_ms", percentile95(category)},
                             {"search_ms", vkbench::median(search)},
                             {"peak_mb", peakMb},
                             {"base_mb", baseMb}});
    return 0;
}
