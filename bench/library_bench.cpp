// The Movies hub over a big Xtream catalogue: a loopback provider with 120k
// movies, 30k series and 400 categories (one of 20k items), posters on
// loopback (1 in 50 failing), loaded by UniversalPlaylistParser::load, shown
// at 1920 x 1080. Keys are delivered every 33 ms, as a held key repeats, and
// each is timed from delivery to the end of its repaint.
#include "bench_util.h"

#include "screens/movies_series_screens/media_library_screen.h"
#include "screens/sections/section_hub.h"
#include "services/stream_headers.h"
#include "shell/velmora_app.h"
#include "sources/playlist_parser.h"
#include "ui/page_navigator.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QThread>

#include <QCoroTask>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace vk;
using vkbench::spin;
using vkbench::spinUntil;

namespace {

const int kMovies = 120000, kSeries = 30000, kCategories = 400, kBigCategory = 20000;

std::string categoriesReply(int count, int first)
{
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += "{\"category_id\":\"" + std::to_string(first + i) + "\",\"category_name\":\"Categoría " +
               std::to_string(first + i) + "\",\"parent_id\":0}";
    }
    return out + "]";
}

std::string vodReply(const std::string &base)
{
    std::string out;
    out.reserve(40 * 1024 * 1024);
    out += '[';
    for (int i = 0; i < kMovies; ++i) {
        const std::string n = std::to_string(1000000 + i);
        // The first 20k in one category, the rest spread over the others.
        const int category = i < kBigCategory ? 100 : 101 + i % (kCategories - 1);
        if (i)
            out += ',';
        out += "{\"num\":" + std::to_string(i + 1) + ",\"name\":\"Película de prueba " + n +
               " (2024)\",\"stream_type\":\"movie\",\"stream_id\":" + n + ",\"stream_icon\":\"" + base + "/p/" +
               std::to_string(i) + ".png\",\"rating\":\"7.1\",\"category_id\":\"" + std::to_string(category) +
               "\",\"container_extension\":\"mkv\"}";
    }
    return out + "]";
}

std::string seriesReply(const std::string &base)
{
    std::string out = "[";
    for (int i = 0; i < kSeries; ++i) {
        if (i)
            out += ',';
        out += "{\"num\":" + std::to_string(i + 1) + ",\"name\":\"Serie " + std::to_string(i) +
               "\",\"series_id\":" + std::to_string(7000000 + i) + ",\"cover\":\"" + base + "/p/s" + std::to_string(i) +
               ".png\",\"category_id\":\"" + std::to_string(600 + i % 100) + "\"}";
    }
    return out + "]";
}

std::string posterBytes()
{
    QImage image(200, 300, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(std::min<double>(double(values.size() - 1), p * double(values.size() - 1) + 0.5))];
}

// A coroutine of its own: the arguments live in its frame (a lambda's
// captures would go with the lambda).
QCoro::Task<void> loadCatalogue(QString source, ParsedPlaylistPtr *playlist, bool *done)
{
    QString failure;
    try {
        auto init = UniversalPlaylistParser::initialize();
        co_await std::move(init);
        auto task = StreamHeaders::loadPlaylist(source, QStringLiteral("bench:secret"));
        *playlist = co_await std::move(task);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty())
        std::fprintf(stderr, "load failed: %s\n", failure.toUtf8().constData());
    *done = true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string vod = vodReply(base), series = seriesReply(base), poster = posterBytes();
    const std::string account =
        R"({"user_info":{"username":"bench","auth":1,"status":"Active","exp_date":"1893456000"},)"
        R"("server_info":{"url":"127.0.0.1","port":")" +
        std::to_string(port) + R"("}})";
    std::atomic<int> postersServed{0};
    server.Get("/player_api.php", [&](const httplib::Request &req, httplib::Response &res) {
        const std::string action = req.has_param("action") ? req.get_param_value("action") : "";
        // No idle connection to go stale while the client parses a big list.
        res.set_header("Connection", "close");
        if (action.empty())
            res.set_content(account, "application/json");
        else if (action == "get_live_categories")
            res.set_content(categoriesReply(1, 1), "application/json");
        else if (action == "get_vod_categories")
            res.set_content(categoriesReply(kCategories, 100), "application/json");
        else if (action == "get_series_categories")
            res.set_content(categoriesReply(100, 600), "application/json");
        else if (action == "get_live_streams")
            res.set_content("[]", "application/json");
        else if (action == "get_vod_streams" || action == "get_series") {
            // In chunks, so a slow reader never trips the server's write timeout.
            const std::string *body = action == "get_vod_streams" ? &vod : &series;
            res.set_content_provider(body->size(), "application/json",
                                     [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                         sink.write(body->data() + offset, std::min<size_t>(length, 256 * 1024));
                                         return true;
                                     });
        } else
            res.status = 404;
    });
    server.Get(R"(/p/(s?)(\d+)\.png)", [&](const httplib::Request &req, httplib::Response &res) {
        if (std::stoi(req.matches[2]) % 50 == 7) {
            res.status = 404;
            return;
        }
        ++postersServed;
        res.set_content(poster, "image/png");
    });
    std::thread serving([&] { server.listen_after_bind(); });

    ParsedPlaylistPtr playlist;
    bool done = false;
    auto loading = loadCatalogue(QString::fromStdString(base), &playlist, &done);
    if (!spinUntil([&] { return done; }, 120000, 5) || !playlist) {
        std::fprintf(stderr, "the catalogue did not load\n");
        server.stop();
        serving.join();
        return 1;
    }

    VelmoraApp root;
    root.resize(1920, 1080);
    root.show();
    root.start();
    root.navigator()->setAnimated(false);
    spin(300, 5);

    auto session =
        std::make_shared<const PlaylistSession>(playlist, QString::fromStdString(base), QStringLiteral("bench:secret"));
    QElapsedTimer opening;
    opening.start();
    auto *hub = new SectionHub(std::move(session), MediaLibrarySection::movies);
    MediaLibraryScreen *page = hub->moviesPage();
    double openMs = -1;
    QObject::connect(page, &KestrovaCanvasWidget::painted, page, [&] {
        if (openMs < 0)
            openMs = double(opening.nsecsElapsed()) / 1e6;
    });
    root.navigator()->push(hub);
    spinUntil([&] { return openMs >= 0; }, 10000, 5);
    spinUntil([&] { return page->posterRequestsInFlight() == 0; }, 5000, 5);

    const auto key = [&](QWidget *target, Qt::Key k, const QString &text = {}) {
        return vkbench::timeMs([&] {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
            QCoreApplication::sendEvent(target, &press);
            page->repaint();
        });
    };

    // Into the grid, then 1,500 moves: 400 rows down, 400 up, and again.
    key(page, Qt::Key_Right);
    std::vector<double> nav;
    for (int i = 0; i < 1500; ++i) {
        const bool down = (i / 400) % 2 == 0;
        nav.push_back(key(page, down ? Qt::Key_Down : Qt::Key_Up));
        spin(33, 5);
        if (i % 50 == 49)
            spinUntil([&] { return page->posterRequestsInFlight() == 0; }, 5000, 5);
    }

    // The sidebar: 60 moves, each selects its row (and runs the parental check).
    key(page, Qt::Key_Left);
    std::vector<double> category;
    for (int i = 0; i < 60; ++i) {
        category.push_back(vkbench::timeMs([&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QCoreApplication::sendEvent(page, &press);
            spinUntil([&] { return page->selectionsPending() == 0; }, 5000, 5);
            page->repaint();
        }));
        spin(33, 5);
    }

    // Search over "All": three letters typed, the slowest of them, 20 times.
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
        for (int i = 0; i < 80 && page->sidebarIndex() > 1; ++i) {
            QCoreApplication::sendEvent(page, &press);
            spinUntil([&] { return page->selectionsPending() == 0; }, 5000, 5);
        }
    }
    std::vector<double> search;
    QLineEdit *field = page->searchField();
    for (int run = 0; run < 20; ++run) {
        field->setFocus();
        double slowest = 0;
        for (const char *letter : {"p", "e", "l"})
            slowest = std::max(slowest, key(field, Qt::Key_P, QString::fromLatin1(letter)));
        search.push_back(slowest);
        page->clearSearch();
        spin(33, 5);
    }
    const int shownPosters = postersServed.load();
    const double peak = vkbench::peakResidentMb();

    root.navigator()->remove(hub);
    spin(100, 5);
    server.stop();
    serving.join();
    vkbench::report(QStringLiteral("library"), {{QStringLiteral("nav_p95_ms"), percentile(nav, 0.95)},
                                                {QStringLiteral("category_ms"), percentile(category, 0.95)},
                                                {QStringLiteral("search_ms"), vkbench::median(search)},
                                                {QStringLiteral("peak_mb"), peak},
                                                {QStringLiteral("open_ms"), openMs},
                                                {QStringLiteral("posters"), double(shownPosters)}});
    return 0;
}
