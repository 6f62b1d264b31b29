// The series details page over a large loopback series: 40 seasons of 100
// episodes (about 4 MB of get_series_info), every episode with its own
// picture on loopback, at 1920x1080 offscreen. open_ms: push to the first
// frame with season 1's tiles (median of 10 opens); nav_p95_ms: key press to
// the next frame over 1,000 moves through a season; season_ms: the last
// Enter of a season chosen by keys to the frame with its tiles (p95 of 40);
// peak_mb; pictures: episode pictures the server was asked for in the run.
#include "bench_util.h"

#include "loopback_server.h"
#include "screens/details/series_details_screen.h"
#include "sources/playlist_parser.h"
#include "throw_away_home.h"
#include "ui/kestrova_viewport.h"
#include "ui/page_navigator.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace vk;
using vkbench::percentile95;
using vkbench::spin;
using vkbench::spinUntil;

namespace {

// The season and open loops in main count on every season having exactly kEpisodes episodes; the
// two together set the reply size and the number of pictures.
constexpr int kSeasons = 40;
constexpr int kEpisodes = 100;
constexpr int kOpens = 10;
constexpr int kMoves = 1000;

// One 180x240 gradient PNG, encoded once and served for every episode picture address.
std::string pictureBytes()
{
    QImage image(180, 240, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, 180, 240);
    fill.setColorAt(0, QColor(0x3050a0));
    fill.setColorAt(1, QColor(0x10a070));
    painter.fillRect(image.rect(), fill);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Episode ids are season × 1000 + episode, so season 3 episode 7 is 3007; they stay unique while
// kEpisodes is below 1000. Each movie_image points at this server's /img route, where requests are
// counted.
std::string seriesReply(int port)
{
    QJsonArray seasons;
    QJsonObject episodes;
    for (int s = 1; s <= kSeasons; ++s) {
        seasons.append(QJsonObject{{"season_number", s}, {"name", QStringLiteral("Season %1").arg(s)}});
        QJsonArray list;
        for (int e = 1; e <= kEpisodes; ++e) {
            const QString id = QString::number(s * 1000 + e);
            list.append(QJsonObject{
                {"id", id},
                {"episode_num", e},
                {"season", s},
                {"title", QStringLiteral("Episode %1 of season %2, a longer title").arg(e).arg(s)},
                {"container_extension", "mkv"},
                {"info",
                 QJsonObject{{"movie_image", QStringLiteral("http://127.0.0.1:%1/img/%2.png").arg(port).arg(id)},
                             {"plot", QStringLiteral("The plot of episode %1, told at some length so the reply "
                                                     "weighs what a real one does on a large server: who "
                                                     "comes back, who leaves, what the storm took and what "
                                                     "the harbour kept, and a last line that runs on.")
                                          .arg(id)},
                             {"cover_big", QStringLiteral("http://127.0.0.1:%1/big/%2.jpg").arg(port).arg(id)},
                             {"releasedate", "2020-01-01"},
                             {"tmdb_id", QString::number(900000 + s * 1000 + e)},
                             {"duration", "00:45:00"},
                             {"rating", 7.5}}},
                {"added", "1700000000"},
                {"direct_source", ""},
                {"custom_sid", QStringLiteral("sid-%1").arg(id)}});
        }
        // Episodes are keyed by the season number as a string, one array per season.
        episodes.insert(QString::number(s), list);
    }
    const QJsonObject info{{"name", "Bench series"}, {"plot", "A long series."}, {"genre", "Drama"}, {"rating", "8"}};
    return QJsonDocument(QJsonObject{{"info", info}, {"seasons", seasons}, {"episodes", episodes}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// The reply is built in the constructor body because it needs the port that the base gives;
// start() comes last so every route exists before requests arrive.
struct Server : vkbench::LoopbackServer {
    std::string reply;
    // Atomic because the picture handler runs on the server's pool threads.
    std::atomic<int> pictures{0};
    Server()
    {
        reply = seriesReply(port);
        const std::string picture = pictureBytes();
        // Sent as stored: a JSON type would have httplib compress 4 MB on every open, which is
        // the server's time, not the page's.
        http.Get("/player_api.php", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(reply, "application/octet-stream");
        });
        // Only /img/ addresses with a numeric name match, so just episode pictures are counted.
        http.Get(R"(/img/\d+\.png)", [this, picture](const httplib::Request &, httplib::Response &res) {
            ++pictures;
            res.set_content(picture, "image/png");
        });
        // A pool of 16 threads lets many picture requests be served at once.
        http.new_task_queue = [] { return new httplib::ThreadPool(16); };
        start();
    }
};

// Key press to the page's next paint that `ready` accepts.
double pressTimed(SeriesDetailsScreen &page, Qt::Key key, const std::function<bool()> &ready = {})
{
    // Listens for painted before the key goes out, so the frame it causes cannot be missed. A
    // frame counts only when ready, if given, accepts the page's state, so the time runs to the
    // first frame showing the result.
    bool painted = false;
    const auto connection = QObject::connect(&page, &KestrovaCanvasWidget::painted, [&] {
        if (!ready || ready())
            painted = true;
    });
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&page, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&page, &release);
    // Used only in the verbose log, to split handling time from paint time.
    const double handled = double(t.nsecsElapsed()) / 1e6;
    spinUntil([&] { return painted; }, 5000);
    if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE"))
        std::fprintf(stderr, "key %d handled %.2f ms, painted %.2f ms\n", key, handled, double(t.nsecsElapsed()) / 1e6);
    QObject::disconnect(connection);
    // From before the press to the accepted frame; if none comes, about 5000 ms once spinUntil
    // gives up.
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Constructed first and destroyed last, so it outlives the application, the server and every
    // page.
    const vkbench::ThrowAwayHome home(vkbench::ThrowAwayHome::DataConfigAndCache);
    QApplication app(argc, argv);
    Server server;
    std::fprintf(stderr, "details: reply %.1f MB\n", double(server.reply.size()) / 1e6);
    auto *navigator = new PageNavigator;
    navigator->setAnimated(false);
    KestrovaViewport pages(navigator);
    pages.resize(1920, 1080);
    pages.show();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port);
    AttributeMap::Builder attributes;
    attributes.set(QStringLiteral("series_id"), QStringLiteral("1"));
    const auto item =
        std::make_shared<const MediaCatalogItem>("Bench series", QString(), "xtream-series:1", "Bench", "series",
                                                 QList<MediaEpisodePtr>{}, attributes.build(), QString());
    // The session has a null catalogue, the loopback base address and a credential string, so the
    // page fetches series details from this server.
    const auto session = std::make_shared<const PlaylistSession>(nullptr, base, QStringLiteral("bench:pw"));

    std::vector<double> opens;
    SeriesDetailsScreen *page = nullptr;
    for (int run = 0; run < kOpens; ++run) {
        // Each later run removes the previous page and waits until it is deleted before pushing a
        // new one.
        if (page) {
            const QPointer<SeriesDetailsScreen> old(page);
            navigator->remove(page);
            // No exec() runs here, so the navigator's deleteLater is delivered by hand.
            spinUntil(
                [&] {
                    // Delivers pending deferred deletes; the QPointer turns null once the page is
                    // destroyed.
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                    return old.isNull();
                },
                2000);
            if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE"))
                std::fprintf(stderr, "closed page %s\n", old.isNull() ? "freed" : "still alive");
        }
        page = new SeriesDetailsScreen(item, session);
        bool shown = false;
        // shown is set only on a frame where season 1 is selected with all its episodes; the
        // connection's context is the page, so it ends when the page is deleted.
        QObject::connect(page, &KestrovaCanvasWidget::painted, page, [&shown, page] {
            if (page->currentEpisodeCount() == kEpisodes && page->selectedSeason() == u"1")
                shown = true;
        });
        QElapsedTimer t;
        t.start();
        // The clock starts before the push, so open time covers the fetch, parsing and first
        // frames.
        navigator->push(page);
        if (!spinUntil([&] { return shown; }, 20000)) {
            std::fprintf(stderr, "details: season 1 never showed\n");
            return 1;
        }
        opens.push_back(double(t.nsecsElapsed()) / 1e6);
        if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE"))
            std::fprintf(stderr, "open %d: %.1f ms, resident %.0f MB\n", run + 1, opens.back(), vkbench::residentMb());
    }
    // Lets pending work from the last open settle before the key timings start.
    spin(300);
    if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE"))
        std::fprintf(stderr, "after the opens: peak %.0f MB, now %.0f MB\n", vkbench::peakResidentMb(),
                     vkbench::residentMb());

    if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE")) {
        for (int i = 0; i < 5; ++i)
            std::fprintf(stderr, "full repaint %.2f ms\n", vkbench::timeMs([&] { page->repaint(); }));
    }
    std::vector<double> moves;
    for (int i = 0; i < kMoves; ++i) {
        // Along the season and back: Right to its end, then Left to its start.
        const bool forward = (i / (kEpisodes - 1)) % 2 == 0;
        // Every 99 moves the direction flips: i = 0 to 98 press Right, 99 to 197 press Left, and
        // so on.
        moves.push_back(pressTimed(*page, forward ? Qt::Key_Right : Qt::Key_Left));
    }

    std::vector<double> seasons;
    for (int choice = 1; choice <= kSeasons; ++choice) {
        // From the grid's first row: Up to the selector, its list, one down (or back to the first), Enter.
        while (page->episodeIndex() >= SeriesDetailsScreen::columns)
            pressTimed(*page, Qt::Key_Up);
        // The Up presses above reach the grid's first row; this Up reaches the season selector,
        // and Return opens its list.
        pressTimed(*page, Qt::Key_Up);
        pressTimed(*page, Qt::Key_Return);
        const int target = choice % kSeasons; // 1, 2, ... 39, then back to the first
        // Without a list the cursor is taken as 0.
        const int cursor = page->seasonList() ? page->seasonList()->cursor() : 0;
        // Moves the cursor |target - cursor| steps toward target. Example: cursor 0 and target 1
        // take one Down.
        const Qt::Key key = target > cursor ? Qt::Key_Down : Qt::Key_Up;
        for (int k = 0; k < std::abs(target - cursor); ++k)
            pressTimed(*page, key);
        // List positions count from 0 and season numbers from 1, so position 1 is season "2".
        const QString wanted = QString::number(target + 1);
        // This Enter's time runs until a frame shows the chosen season with all its episodes.
        seasons.push_back(pressTimed(*page, Qt::Key_Return, [&] {
            return page->selectedSeason() == wanted && page->currentEpisodeCount() == kEpisodes;
        }));
        // One Down after each choice, so the next round's Up presses start from the grid.
        pressTimed(*page, Qt::Key_Down);
    }
    // Lets requests still in flight reach the server before the picture count is read.
    spin(500);

    vkbench::report("details", {{"open_ms", vkbench::median(opens)},
                                {"nav_p95_ms", percentile95(moves)},
                                {"season_ms", percentile95(seasons)},
                                {"peak_mb", vkbench::peakResidentMb()},
                                {"pictures", double(server.pictures.load())}});
    return 0;
}
