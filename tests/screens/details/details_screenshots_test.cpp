// The details pages as a person sees them, with pictures from loopback:
// screenshots at both window sizes and in Arabic.
#include "details_test_support.h"

#include <QPainter>

using namespace vk;
using namespace detailstest;

namespace {

// A poster-like picture: a diagonal gradient between two colours.
std::string gradientPng(QColor from, QColor to, QSize size)
{
    // Fills the whole RGB32 image with a gradient from the top-left to the bottom-right corner. It
    // then draws a translucent white ring sized from the width alone, e.g. 200x300 gives a
    // 120-wide circle at (40, 75) with a pen about 6.7 wide. The painter is ended before the image
    // is encoded.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, size.width(), size.height());
    fill.setColorAt(0, from);
    fill.setColorAt(1, to);
    painter.fillRect(image.rect(), fill);
    painter.setPen(QPen(QColor(255, 255, 255, 120), size.width() / 30.0));
    painter.drawEllipse(QRectF(size.width() * 0.2, size.height() * 0.25, size.width() * 0.6, size.width() * 0.6));
    painter.end();
    return vktest::pngBytes(image);
}

class DetailsLook : public DetailsTest {
protected:
    // Registers fixed PNG replies: a 200x300 poster, a 480x270 backdrop and three 200x270 stills
    // at /still0.png to /still2.png. Each still's hue steps 70 degrees from the one before, and
    // its second colour lies 40 degrees further on.
    void servePictures()
    {
        server.fixed("/poster.png", 200, gradientPng(QColor(0x8a2be2), QColor(0x1e90ff), QSize(200, 300)), "image/png");
        server.fixed("/backdrop.png", 200, gradientPng(QColor(0xff8c00), QColor(0x2e8b57), QSize(480, 270)),
                     "image/png");
        for (int i = 0; i < 3; ++i)
            server.fixed(
                "/still" + std::to_string(i) + ".png", 200,
                gradientPng(QColor::fromHsv(i * 70, 160, 200), QColor::fromHsv(i * 70 + 40, 200, 90), QSize(200, 270)),
                "image/png");
    }
    // Waits until no picture download is in flight, then gives the push animation time, so a
    // screenshot shows every loaded picture and the page at rest.
    void settle()
    {
        vktest::waitUntil([] { return NetworkImageLoader::instance().downloads() == 0; });
        vktest::spin(400ms); // the push's zoom
    }
    // Waits for the new size to take effect, then spins so the page lays out and paints at that
    // size before the next screenshot.
    void resize(QSize size)
    {
        root->resize(size);
        vktest::waitUntil([&] { return root->size() == size; });
        vktest::spin(150ms);
    }
};

TEST_F(DetailsLook, ScreenshotsOfTheMoviePage)
{
    servePictures();
    // A stored position for the page's address, written as JSON before initialize reads it, so the
    // page opens with a resume control first in the row.
    KeyValueStore::instance().setString(AppMediaSettings::resumePositionsKey,
                                        QStringLiteral("{\"http://h/m.mkv\": 3725}"));
    vktest::await(AppMediaSettings::initialize());
    const QJsonObject info{{"name", "The Long Harbour"},
                           {"movie_image", base() + "/poster.png"},
                           {"backdrop_path", QJsonArray{base() + "/backdrop.png"}},
                           {"plot", "A harbour pilot who has never left her town takes one last ship out through the "
                                    "winter fog, and finds the crew is not what the papers said."},
                           {"genre", "Drama, Mystery"},
                           {"rating", "7.9"},
                           {"releasedate", "2023-11-02"},
                           {"trailer", "https://trailers.example/harbour.mp4"}};
    answerVod(200, QJsonDocument(QJsonObject{{"info", info}}).toJson().toStdString());
    auto *page =
        new MovieDetailsScreen(makeItem("Harbour", "movie", {{"stream_id", "9"}}, "6", "http://h/m.mkv"), session());
    push(page);
    // Both the details and the backdrop must be in, or the first screenshot could show the item's
    // bare data or no backdrop.
    ASSERT_TRUE(vktest::waitUntil([&] { return page->vodInfo() && page->backdropShown(); }));
    EXPECT_EQ(page->controls(), (QStringList{"resume", "start", "trailer", "star", "back"}));
    // Moves the highlight from resume to start, so the screenshot shows it away from the first
    // control.
    press(Qt::Key_Right);
    settle();
    harness->screenshot("movie-details-1280x720");
    resize(QSize(1920, 1080));
    harness->screenshot("movie-details-1920x1080");
}

TEST_F(DetailsLook, ScreenshotsOfTheSeriesPage)
{
    servePictures();
    QJsonArray seasons;
    QJsonObject episodes;
    const char *titles[] = {"Pilot", "The Lighthouse", "Low Tide", "Northern Passage",
                            "Salt",  "Fog Bell",       "Anchors",  "Tidewater"};
    for (int s = 1; s <= 3; ++s) {
        seasons.append(QJsonObject{{"season_number", s}});
        QJsonArray list;
        // Episode ids are the season times 100 plus the number, e.g. season 2 episode 3 is "203".
        // Episodes 3 and 7 (e % 4 == 3) get no picture. The others cycle the stills by e % 3, so
        // episode 1 uses still1 and episode 6 uses still0.
        for (int e = 1; e <= 8; ++e)
            list.append(QJsonObject{
                {"id", QString::number(s * 100 + e)},
                {"episode_num", e},
                {"title", titles[e - 1]},
                {"info", QJsonObject{{"movie_image",
                                      e % 4 == 3 ? QString() : base() + QStringLiteral("/still%1.png").arg(e % 3)}}}});
        episodes.insert(QString::number(s), list);
    }
    const QJsonObject info{{"name", "Harbour Lights"},
                           {"cover", base() + "/poster.png"},
                           {"plot", "Three winters in a fishing town at the edge of the map, where every storm brings "
                                    "someone new to the harbour and takes someone away. The lighthouse keeper keeps "
                                    "a ledger of both, and the ledger does not add up."},
                           {"genre", "Drama"},
                           {"rating", "8.2"},
                           {"releasedate", "2022-01-15"}};
    answerSeries(200, QJsonDocument(QJsonObject{{"info", info}, {"seasons", seasons}, {"episodes", episodes}})
                          .toJson()
                          .toStdString());
    auto *page = new SeriesDetailsScreen(makeItem("Harbour", "series", {{"series_id", "4"}}), session());
    push(page);
    // Eight episodes listed means the first season's episodes are on the page before any key is
    // pressed.
    ASSERT_TRUE(vktest::waitUntil([&] { return page->currentEpisodeCount() == 8; }));
    press(Qt::Key_Right);
    settle();
    // At least one episode picture was asked for, so the screenshot is not taken before any still
    // could arrive.
    EXPECT_GT(page->picturesRequested(), 0);
    harness->screenshot("series-details-1280x720");
    resize(QSize(1920, 1080));
    // Settles again because the larger window may lay out and request pictures anew.
    settle();
    harness->screenshot("series-details-1920x1080");
    resize(QSize(1280, 720));
    // TearDown chooses English again, so this choice does not carry into other tests.
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    press(Qt::Key_Down);
    settle();
    // After Up, Enter and Down the season list must exist, so the Arabic screenshot shows it open.
    ASSERT_NE(page->seasonList(), nullptr);
    harness->screenshot("series-details-ar-1280x720");
}

} // namespace
