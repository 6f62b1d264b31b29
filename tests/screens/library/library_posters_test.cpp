// Posters of the library grid over loopback: only the tiles in view (and one
// row more) are asked for, a few at a time; scrolled-away downloads stop;
// failures give the placeholder once; a second page reads the disk copy.
#include "test_server.h"

#include "library_page_support.h"
#include "png_bytes.h"

#include <QTemporaryDir>

#include <httplib.h>

#include <atomic>
#include <set>

using namespace vk;
using namespace libtest;
using namespace std::chrono_literals;

namespace {

std::string png(QColor colour)
{
    return vktest::pngBytes(QSize(40, 60), colour);
}

QList<MediaCatalogItemPtr> posterItems(const vktest::TestServer &server, int count)
{
    QList<MediaCatalogItemPtr> out;
    for (int n = 0; n < count; ++n)
        out << std::make_shared<MediaCatalogItem>(
            QStringLiteral("Film %1").arg(n), server.url(QStringLiteral("/p/%1.png").arg(n)).toString(), itemUrl(n),
            QStringLiteral("Films"), QStringLiteral("movie"), QList<MediaEpisodePtr>{}, AttributeMap{}, QString());
    return out;
}

// The poster numbers the server was asked for.
std::set<int> asked(const vktest::TestServer &server)
{
    std::set<int> out;
    for (const auto &request : server.requests()) {
        if (request.path.rfind("/p/", 0) == 0)
            out.insert(std::stoi(request.path.substr(3)));
    }
    return out;
}

class LibraryPostersTest : public LibraryPageTest {
protected:
    void SetUp() override
    {
        LibraryPageTest::SetUp();
        // Nothing kept in memory: a second look has to come from the disk.
        loader = std::make_unique<NetworkImageLoader>(cache.path(), 0);
        MediaLibraryScreen::setPosterLoader(loader.get());
    }
    void TearDown() override
    {
        LibraryPageTest::TearDown();
        loader.reset();
    }
    QTemporaryDir cache;
    std::unique_ptr<NetworkImageLoader> loader;
};

} // namespace

TEST_F(LibraryPostersTest, VisibleTilesOnlyFailuresOnceSecondOpenFromDisk)
{
    vktest::TestServer server;
    const std::string good = png(Qt::red);
    server.fallback([&](const httplib::Request &request, httplib::Response &response) {
        if (request.path == "/p/1.png") {
            response.status = 404;
        } else if (request.path == "/p/2.png") {
            response.set_content("this is no picture", "image/png");
        } else {
            response.set_content(good, "image/png");
        }
    });
    MediaLibraryScreen *page = open(true, posterItems(server, 30), {});
    // Rows 0 and 1 are in view at 1280x720, row 2 is the one asked for ahead.
    ASSERT_TRUE(vktest::waitUntil([&] { return asked(server).size() == 9 && page->posterRequestsInFlight() == 0; }));
    vktest::spin(100ms);
    EXPECT_EQ(asked(server), std::set<int>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(page->failedPosters(),
              QSet<QString>({posterItems(server, 3).at(1)->poster(), posterItems(server, 3).at(2)->poster()}));
    // The failed tiles paint their placeholder: the picture area is not red.
    const QImage shot = root->grab().toImage();
    const auto centreOf = [&](int tile) {
        const QRectF r = page->tileRect(tile);
        return harness->toWindow(QPointF(r.center().x(), r.top() + r.height() * 0.3));
    };
    EXPECT_EQ(shot.pixelColor(centreOf(0)), QColor(Qt::red));
    EXPECT_NE(shot.pixelColor(centreOf(1)), QColor(Qt::red));
    EXPECT_NE(shot.pixelColor(centreOf(2)), QColor(Qt::red));

    // Walking down asks for the new rows; the failures are not asked again.
    press(Qt::Key_Right);
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Down);
    // The new rows' requests start after the scroll: wait for them before
    // going back, or a slow machine goes back before the grid has settled.
    ASSERT_TRUE(vktest::waitUntil([&] { return asked(server).count(12) > 0; }));
    press(Qt::Key_Up);
    for (int i = 0; i < 2; ++i)
        press(Qt::Key_Up);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->posterRequestsInFlight() == 0; }));
    vktest::spin(100ms);
    EXPECT_EQ(server.hits("/p/1.png"), 1);
    EXPECT_EQ(server.hits("/p/2.png"), 1);
    EXPECT_GT(asked(server).count(12), 0u);
    EXPECT_EQ(asked(server).count(20), 0u);

    // A page opened anew reads the pictures from the disk.
    navigator().remove(page);
    const int before = server.hits("/p/0.png");
    MediaLibraryScreen *again = open(true, posterItems(server, 30), {});
    const auto againCentreOf = [&](int tile) {
        const QRectF r = again->tileRect(tile);
        return harness->toWindow(QPointF(r.center().x(), r.top() + r.height() * 0.3));
    };
    // The disk copy is decoded off the UI thread: wait until it is painted.
    EXPECT_TRUE(vktest::waitUntil([&] {
        again->repaint();
        return again->posterRequestsInFlight() == 0 && again->laidOutTiles().size() == 6 &&
               root->grab().toImage().pixelColor(againCentreOf(0)) == QColor(Qt::red);
    }));
    EXPECT_EQ(server.hits("/p/0.png"), before);
}

TEST_F(LibraryPostersTest, TheRowAskedAheadFollowsTheCursor)
{
    vktest::TestServer server;
    const std::string good = png(Qt::red);
    server.fallback(
        [&](const httplib::Request &, httplib::Response &response) { response.set_content(good, "image/png"); });
    const QList<MediaCatalogItemPtr> list = posterItems(server, 30);
    MediaLibraryScreen *page = open(true, list, {});
    const auto held = [&] {
        std::set<int> out;
        for (const QString &address : page->heldPosters())
            out.insert(QUrl(address).path().mid(3).chopped(4).toInt());
        return out;
    };
    // The rows' requests start once the grid has scrolled: wait for the
    // set itself, not for a moment with none in flight.
    const auto settlesOn = [&](const std::set<int> &want) {
        vktest::waitUntil([&] { return page->posterRequestsInFlight() == 0 && held() == want; });
        return held();
    };
    // Down to row 6: rows 5 and 6 in view, row 7 below held ahead.
    press(Qt::Key_Right);
    for (int i = 0; i < 6; ++i)
        press(Qt::Key_Down);
    const std::set<int> down{15, 16, 17, 18, 19, 20, 21, 22, 23};
    EXPECT_EQ(settlesOn(down), down);
    // Up to row 5: rows 5 and 6 in view, now row 4 above instead.
    press(Qt::Key_Up);
    const std::set<int> up{12, 13, 14, 15, 16, 17, 18, 19, 20};
    EXPECT_EQ(settlesOn(up), up);
}

TEST_F(LibraryPostersTest, AFewAtOnceAndScrolledAwayDownloadsStop)
{
    vktest::TestServer server;
    std::atomic<int> answering{0}, most{0};
    server.fallback([&](const httplib::Request &, httplib::Response &response) {
        const int now = ++answering;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Answers only once the server stops, unless the client goes first.
        server.sleepUnlessStopping(20s);
        --answering;
        response.status = 503;
    });
    MediaLibraryScreen *page = open(true, posterItems(server, 60), {});
    ASSERT_TRUE(vktest::waitUntil([&] { return loader->downloads() == MediaLibraryScreen::maxPosterRequests; }));
    // Started is not yet arrived: wait until the server holds all four.
    ASSERT_TRUE(vktest::waitUntil([&] { return answering.load() == MediaLibraryScreen::maxPosterRequests; }));
    // A fifth, had one been started, has this long to show.
    vktest::spin(200ms);
    EXPECT_EQ(most.load(), MediaLibraryScreen::maxPosterRequests);
    EXPECT_EQ(asked(server), std::set<int>({0, 1, 2, 3}));
    // Far down the grid the first row's downloads are let go and new ones start.
    press(Qt::Key_Right);
    for (int i = 0; i < 15; ++i)
        press(Qt::Key_Down);
    ASSERT_EQ(page->gridIndex(), 45);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->laidOutTiles().value(0) == 42; }));
    // Every row passed on the way was asked for and let go again. The server
    // never answers (and its few threads stay busy with the first requests),
    // so only aborted downloads can have ended.
    vktest::spin(100ms);
    EXPECT_EQ(page->posterRequestsInFlight(), MediaLibraryScreen::maxPosterRequests);
    EXPECT_LE(loader->downloads(), MediaLibraryScreen::maxPosterRequests);
    const auto all = posterItems(server, 60);
    for (const QString &address : page->heldPosters()) {
        const int n = int(std::find_if(all.begin(), all.end(), [&](const auto &i) { return i->poster() == address; }) -
                          all.begin());
        EXPECT_GE(n, 42) << n;
    }
    // Closing the page lets go of the rest.
    navigator().remove(page);
    EXPECT_TRUE(vktest::waitUntil([&] { return loader->downloads() == 0; }));
    server.stop();
}

namespace {

// A poster-like picture: a vertical gradient of a hue with a band.
std::string poster(int hue)
{
    QImage image(200, 300, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, 0, 300);
    fill.setColorAt(0, QColor::fromHsv(hue, 160, 230));
    fill.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 200, 60));
    painter.fillRect(image.rect(), fill);
    painter.fillRect(QRect(0, 200, 200, 14), QColor(255, 255, 255, 90));
    painter.end();
    return vktest::pngBytes(image);
}

} // namespace

TEST_F(LibraryPostersTest, Screenshots)
{
    vktest::TestServer server;
    server.fallback([&](const httplib::Request &request, httplib::Response &response) {
        const int n = std::stoi(request.path.substr(3));
        if (n == 4) {
            response.status = 404; // one placeholder
            return;
        }
        response.set_content(poster(n * 47 % 360), "image/png");
    });
    const char *names[] = {"Lone Star",       "Stargate",      "Night Train",     "Blue Harbour",
                           "The Quiet Field", "Paper Moons",   "Desert Wind",     "City Lights",
                           "Cold River",      "North Station", "Summer of Glass", "The Long Evening"};
    QList<MediaCatalogItemPtr> list;
    for (int n = 0; n < 12; ++n) {
        const bool series = n % 2;
        list << std::make_shared<MediaCatalogItem>(QString::fromUtf8(names[n]),
                                                   server.url(QStringLiteral("/p/%1.png").arg(n)).toString(),
                                                   itemUrl(n), QString::fromUtf8(n % 3 ? "Drama" : "Adventure"),
                                                   series ? QStringLiteral("series") : QStringLiteral("movie"),
                                                   QList<MediaEpisodePtr>{}, AttributeMap{}, QString());
        list << std::make_shared<MediaCatalogItem>(QString::fromUtf8(names[n]),
                                                   server.url(QStringLiteral("/p/%1.png").arg(n)).toString(),
                                                   itemUrl(100 + n), QString::fromUtf8(n % 3 ? "Drama" : "Adventure"),
                                                   series ? QStringLiteral("movie") : QStringLiteral("series"),
                                                   QList<MediaEpisodePtr>{}, AttributeMap{}, QString());
    }
    const QStringList categories{QStringLiteral("Adventure"), QStringLiteral("Drama"), QStringLiteral("Comedy")};
    const auto settle = [&](MediaLibraryScreen *page) {
        vktest::waitUntil([&] {
            page->repaint();
            return page->posterRequestsInFlight() == 0 && !page->heldPosters().isEmpty();
        });
        AnimationClock::instance().freeze(AnimationClock::instance().now() + 500);
        vktest::spin(100ms);
        page->repaint();
    };
    for (const QSize windowSize : {QSize(1280, 720), QSize(1920, 1080)}) {
        harness.reset();
        harness.emplace(*root, windowSize);
        MediaLibraryScreen *page = open(true, list, categories);
        page->toggleFavourite(page->visibleItems().at(1));
        press(Qt::Key_Right);
        press(Qt::Key_Right);
        settle(page);
        harness->screenshot(windowSize.width() == 1280 ? "library-movies-1280x720" : "library-movies-1920x1080");
        AnimationClock::instance().unfreeze();
        navigator().remove(page);
    }
    harness.reset();
    harness.emplace(*root, QSize(1280, 720));
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    MediaLibraryScreen *page = open(false, list, categories);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    vktest::waitUntil([&] { return page->selectionsPending() == 0; });
    press(Qt::Key_Right);
    settle(page);
    harness->screenshot("library-series-ar-1280x720");
    AnimationClock::instance().unfreeze();
}
