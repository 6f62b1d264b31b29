// The Movies hub over a big Xtream catalogue: a loopback provider with 120k
// movies, 30k series and 400 categories (one of 20k items), posters on
// loopback (1 in 50 failing), loaded by UniversalPlaylistParser::load, shown
// at 1920 x 1080. Keys are delivered every 33 ms, as a held key repeats, and
// each is timed from delivery to the end of its repaint.
#include "bench_util.h"

#include "bench_catalogue.h"
#include "screens/library/media_library_screen.h"
#include "screens/sections/section_hub.h"
#include "shell/velmora_app.h"
#include "ui/page_navigator.h"
#include "xtream_provider.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QThread>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>

using namespace vk;
using vkbench::spin;
using vkbench::spinUntil;

namespace {

// Catalogue sizes for the loopback provider: 120,000 movies over 400 VOD categories and 30,000
// series.
const int kMovies = 120000, kSeries = 30000, kCategories = 400, kBigCategory = 20000;

// Nearest-rank percentile on a sorted copy: the index is p*(n-1) + 0.5 truncated and capped at
// n-1. For 1,500 moves at 0.95 that is 1424.55, so index 1424; an empty list gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(std::min<double>(double(values.size() - 1), p * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    vkbench::XtreamProvider server;
    const std::string base = server.base();
    server.liveCategories = vkbench::xtreamCategoriesReply(1, 1);
    server.vodCategories = vkbench::xtreamCategoriesReply(kCategories, 100);
    server.seriesCategories = vkbench::xtreamCategoriesReply(100, 600);
    server.vod = vkbench::libraryVodReply(base, kMovies, kBigCategory, kCategories);
    server.series = vkbench::librarySeriesReply(base, kSeries);
    // Every poster is the same 200 x 300 solid PNG, so decoding costs the same for each request.
    server.poster = vkbench::solidPng(200, 300, QColor(40, 90, 160), QImage::Format_RGB32);
    server.start();

    ParsedPlaylistPtr playlist;
    bool done = false;
    // Loading runs through the event loop; the spin gives it up to two minutes and fails if it
    // ends without a playlist.
    auto loading = vkbench::loadCatalogue(QString::fromStdString(base), &playlist, &done);
    if (!spinUntil([&] { return done; }, 120000, 5) || !playlist) {
        std::fprintf(stderr, "the catalogue did not load\n");
        return 1;
    }

    VelmoraApp root;
    root.resize(1920, 1080);
    root.show();
    root.start();
    // With animation off the hub appears at once, so the open time ends at the page's first paint
    // rather than after a transition.
    root.navigator()->setAnimated(false);
    spin(300, 5);

    auto session =
        std::make_shared<const PlaylistSession>(playlist, QString::fromStdString(base), QStringLiteral("bench:secret"));
    QElapsedTimer opening;
    opening.start();
    auto *hub = new SectionHub(std::move(session), MediaLibrarySection::movies);
    MediaLibraryScreen *page = hub->moviesPage();
    double openMs = -1;
    // Only the first painted signal sets openMs; if none arrives within the 10 s wait it stays -1.
    QObject::connect(page, &KestrovaCanvasWidget::painted, page, [&] {
        if (openMs < 0)
            openMs = double(opening.nsecsElapsed()) / 1e6;
    });
    root.navigator()->push(hub);
    spinUntil([&] { return openMs >= 0; }, 10000, 5);
    // Waits for the first screen's posters before timing keys, so their loads do not overlap the
    // first moves.
    spinUntil([&] { return page->posterRequestsInFlight() == 0; }, 5000, 5);

    // Times synchronous delivery of one key plus a forced repaint of the page, even when the key
    // goes to the search field, since the results are drawn on the page.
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
        // i / 400 alternates: moves 0-399 go down, 400-799 up, 800-1199 down and 1200-1499 up.
        const bool down = (i / 400) % 2 == 0;
        nav.push_back(key(page, down ? Qt::Key_Down : Qt::Key_Up));
        // 33 ms between keys, about 30 a second, as a held key repeats.
        spin(33, 5);
        // At i = 49, 99 and so on, the run waits up to 5 s for posters to drain, outside any timed
        // span.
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
            // The timed span includes the wait until no selection is pending, so the category time
            // covers the selection's whole work, not only the key.
            spinUntil([&] { return page->selectionsPending() == 0; }, 5000, 5);
            page->repaint();
        }));
        spin(33, 5);
    }

    // Search over "All": three letters typed, the slowest of them, 20 times.
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
        // Up presses, at most 80, until the sidebar index is 1 or less; each waits for its
        // selection to finish.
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
        // Clearing between runs makes each of the 20 start from an empty query.
        page->clearSearch();
        spin(33, 5);
    }
    const int shownPosters = server.postersServed.load();
    const double peak = vkbench::peakResidentMb();

    root.navigator()->remove(hub);
    spin(100, 5);
    vkbench::report(QStringLiteral("library"), {{QStringLiteral("nav_p95_ms"), percentile(nav, 0.95)},
                                                {QStringLiteral("category_ms"), percentile(category, 0.95)},
                                                {QStringLiteral("search_ms"), vkbench::median(search)},
                                                {QStringLiteral("peak_mb"), peak},
                                                {QStringLiteral("open_ms"), openMs},
                                                {QStringLiteral("posters"), double(shownPosters)}});
    return 0;
}
