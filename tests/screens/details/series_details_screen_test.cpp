/*
 * Tests SeriesDetailsScreen, first through its static episode label and address helpers, then as a
 * live page driven by key presses against the test server's get_series_info reply. The
 * SeriesDetails fixture pushes a page whose play callback appends "title|url" to plays, so a test
 * can check what would have played without a player. openLoaded waits until the page has its
 * SeriesInfo and has stopped loading. TearDown clears the static loader so one that answering()
 * installed cannot reach later tests. clicks, from the support fixture, grows by one for each key
 * the page passes on to the root, which is how these tests tell handled keys from unhandled ones.
 */
#include "details_test_support.h"
#include "log_capture.h"
#include "sources/playlist_cache.h"
#include "sources/playlist_parser.h"
#include "ui/kestrova_theme.h"
#include "ui/text_painter.h"

#include <QPaintEvent>

using namespace vk;
using namespace detailstest;

namespace {

// Builds a shared const episode. The fifth field stays empty, and the extension defaults to empty,
// which episodeAddress turns into ".mp4".
SeriesEpisodePtr episode(QString id, QString title, QString number, QString season, QString extension = {})
{
    return std::make_shared<const SeriesEpisode>(std::move(id), std::move(title), std::move(number), std::move(season),
                                                 QString(), std::move(extension));
}

// A get_series_info reply: seasons in the order given, episodes per season key.
std::string seriesBody(const QStringList &seasons, const QList<QPair<QString, int>> &episodes,
                       QJsonObject info = QJsonObject{{"name", "Show"}})
{
    // Seasons are appended in the order given, not sorted, so a test can feed "2", "10", "1" and
    // check the page's own ordering.
    QJsonArray seasonArray;
    for (const QString &number : seasons)
        seasonArray.append(QJsonObject{{"season_number", number}});
    QJsonObject episodeMap;
    // Each episode id is the season key followed by 100 + i. For key "1" and i = 6 that gives
    // "1106", the id the playback test looks for in the request path.
    for (const auto &[key, count] : episodes) {
        QJsonArray list;
        // Episodes are numbered from 1 up to count and titled "Ep i". All of them use the mkv
        // container.
        for (int i = 1; i <= count; ++i)
            list.append(QJsonObject{{"id", key + QString::number(100 + i)},
                                    {"episode_num", i},
                                    {"title", QStringLiteral("Ep %1").arg(i)},
                                    {"container_extension", "mkv"}});
        episodeMap.insert(key, list);
    }
    // Returned as std::string so answerSeries can serve it as the reply body.
    return QJsonDocument(QJsonObject{{"info", info}, {"seasons", seasonArray}, {"episodes", episodeMap}})
        .toJson()
        .toStdString();
}

// Season and episode numbers are padded to two digits, and a longer number such as 123 is kept
// whole. An empty episode number leaves the title alone.
TEST(SeriesTables, EpisodeLabels)
{
    struct Case {
        SeriesEpisodePtr episode;
        const char *label;
    };
    const Case cases[] = {
        {episode("1", "Pilot", "2", "1"), "S01E02  Pilot"},
        {episode("1", "Far", "123", "10"), "S10E123  Far"},
        {episode("1", "Special", "", "3"), "Special"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SeriesDetailsScreen::episodeLabel(*c.episode), c.label);
}

// Any episode address that has no usable server falls back to "xtream-episode:<id>.<ext>". With an
// http server, the address is built as /series/<user>/<password>/<id>.<ext>, with the credentials
// percent-encoded.
TEST(SeriesTables, EpisodeAddresses)
{
    struct Case {
        const char *name;
        SeriesEpisodePtr episode;
        QString server;
        QString address;
    };
    const Case cases[] = {
        {"no server, no extension", episode("77", "T", "1", "1"), "", "xtream-episode:77.mp4"},
        {"no server", episode("77", "T", "1", "1", "mkv"), "", "xtream-episode:77.mkv"},
        {"a server that is no address", episode("77", "T", "1", "1", "mkv"), "no-scheme", "xtream-episode:77.mkv"},
        {"built on the server, credentials encoded", episode("77", "T", "1", "1"), "http://srv:8080",
         "http://srv:8080/series/us%40er/p%3Ass/77.mp4"},
    };
    for (const Case &c : cases) {
        // A fresh session for each case. The null first argument is passed through as it stands.
        const PlaylistSession session(nullptr, c.server, kCredentials);
        EXPECT_EQ(SeriesDetailsScreen::episodeAddress(*c.episode, &session), c.address) << c.name;
    }
    // A null session takes the same fallback as a missing server, and the extension still defaults
    // to mp4.
    EXPECT_EQ(SeriesDetailsScreen::episodeAddress(*episode("77", "T", "1", "1"), nullptr), "xtream-episode:77.mp4")
        << "no session";
}

class SeriesDetails : public DetailsTest {
protected:
    // The series_id of 42 is the value the first loading test looks for in the request query.
    MediaCatalogItemPtr series(QString rating = QStringLiteral("7.7"))
    {
        return makeItem(QStringLiteral("Item show"), QStringLiteral("series"), {{"series_id", "42"}}, std::move(rating),
                        QStringLiteral("xtream-series:42"));
    }
    // The loader is static, so it is reset before the base TearDown. Without this, one test's
    // answering() loader would serve every later test.
    void TearDown() override
    {
        SeriesDetailsScreen::setSeriesInfoLoader({});
        DetailsTest::TearDown();
    }
    // The play callback does nothing but record, so the page stays on top after Enter.
    SeriesDetailsScreen *open(MediaCatalogItemPtr item, QString serverUrl = {})
    {
        auto *page = new SeriesDetailsScreen(std::move(item), session(std::move(serverUrl)),
                                             [this](MediaEpisodePtr played) -> QCoro::Task<void> {
                                                 // Each play is recorded as "title|url", for example
                                                 // "Ep 1|<address>".
                                                 plays << played->title() + u'|' + played->url();
                                                 co_return;
                                             });
        return push(page);
    }
    // Answers with status 200 and opens the page on the test server, then waits for both the info
    // and the end of loading. EXPECT rather than ASSERT lets the helper still return the page.
    SeriesDetailsScreen *openLoaded(const std::string &body)
    {
        answerSeries(200, body);
        auto *page = open(series(), base());
        EXPECT_TRUE(vktest::waitUntil([&] { return page->seriesInfo() != nullptr && !page->loading(); }));
        return page;
    }
    // Escape is the way the page leaves. ASSERT inside a void helper stops only this helper, so
    // the caller goes on.
    void close(SeriesDetailsScreen *page)
    {
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().isOnStack(page); }));
    }
    // A lookup that answers a made-up SeriesInfo (what no server reply can give).
    static SeriesDetailsScreen::SeriesInfoLoader answering(SeriesInfoPtr info)
    {
        // Hands the page a SeriesInfo directly, bypassing the JSON parsing. Each call copies the
        // shared pointer the lambda captured.
        return [info](MediaCatalogItemPtr) -> QCoro::Task<SeriesInfoPtr> { co_return SeriesInfoPtr(info); };
    }

    QStringList plays;
};

// A 300 ms delay on the reply keeps the page in its loading state long enough to check that the
// spinner is its only rectangle.
TEST_F(SeriesDetails, WhileLoadingOnlyASpinnerThenSortedSeasonsAndTheFirstSeasonsTiles)
{
    answerSeries(200,
                 seriesBody({"2", "10", "1"}, {{"1", 3}, {"2", 2}, {"10", 1}},
                            QJsonObject{{"name", ""}, {"genre", "Drama"}, {"plot", "Plot"}}),
                 300ms);
    auto *page = open(series(), base());
    ASSERT_TRUE(page->loading());
    ASSERT_EQ(page->pageLayout().rects().size(), 1u);
    EXPECT_TRUE(page->pageLayout().has("spinner"));
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->loading(); }));
    // Seasons are sorted by number, not as text: "2", "10", "1" becomes 1, 2, 10, where text order
    // would give 1, 10, 2. The first season in that order is then selected.
    EXPECT_EQ(page->seasonLabels(), (QStringList{"Estación 1", "Estación 2", "Estación 10"}));
    EXPECT_EQ(page->selectedSeason(), "1");
    EXPECT_EQ(page->tileTitles(), (QStringList{"S01E01  Ep 1", "S01E02  Ep 2", "S01E03  Ep 3"}));
    EXPECT_EQ(page->title(), "Item show"); // an empty name keeps the item's title
    // Chips from the details alone: no fallback to the item's rating.
    EXPECT_EQ(page->chips(), QStringList{"Drama"});
    EXPECT_TRUE(page->pageLayout().has("selector"));
    // The lookup must have gone to player_api.php carrying the series' own id.
    EXPECT_EQ(server.last("/player_api.php").query.find("series_id=42") != std::string::npos, true);
}

// Keys "2" then "1" with no season list. The page picks the first key as given, "2", not the
// smallest, and shows no selector because there are no seasons to choose.
TEST_F(SeriesDetails, TheFirstKeyIsTakenInTheServersOrderWhenThereAreNoSeasons)
{
    // Keys "2" then "1" and no season list: only an action can give that (a reply's keys become seasons).
    const auto info = std::make_shared<const SeriesInfo>(
        "S", "", "", "", "", "", QList<SeriesSeason>{},
        QList<QPair<QString, QList<SeriesEpisodePtr>>>{{"2", {episode("20", "Two", "1", "2")}},
                                                       {"1", {episode("10", "One", "1", "1")}}});
    SeriesDetailsScreen::setSeriesInfoLoader(answering(info));
    auto *page = open(series());
    ASSERT_TRUE(vktest::waitUntil([&] { return page->seriesInfo() != nullptr; }));
    EXPECT_EQ(page->selectedSeason(), "2");
    EXPECT_EQ(page->tileTitles(), QStringList{"S02E01  Two"});
    EXPECT_FALSE(page->pageLayout().has("selector"));
    // Up at the top row has no selector to reach: it goes on to the root.
    const int before = clicks;
    press(Qt::Key_Up);
    EXPECT_EQ(clicks, before + 1);
    EXPECT_EQ(page->zone(), SeriesDetailsScreen::Zone::grid);
}

// Traces the grid at five tiles a row, with 12 episodes on rows 0–4, 5–9 and 10–11.
TEST_F(SeriesDetails, TheTwelveEpisodeGridMovesAcrossRowEndsAndByRowsOfFive)
{
    auto *page = openLoaded(seriesBody({"1"}, {{"1", 12}}));
    ASSERT_EQ(page->currentEpisodeCount(), 12);
    struct Step {
        Qt::Key key;
        int index;
        bool handled;
    };
    // Left at index 0 and Right at 11, the last tile, go unhandled. Down moves by 5 only when that
    // index exists, so 6 goes to 11 but 9 cannot go to 14 and stays put. Left and Right cross row
    // ends: 10 goes to 9, 4 to 5, and 9 to 10.
    const Step steps[] = {
        {Qt::Key_Left, 0, false},  {Qt::Key_Right, 1, true},   {Qt::Key_Down, 6, true},  {Qt::Key_Down, 11, true},
        {Qt::Key_Down, 11, false}, {Qt::Key_Right, 11, false}, {Qt::Key_Left, 10, true}, {Qt::Key_Left, 9, true},
        {Qt::Key_Down, 9, false},  {Qt::Key_Up, 4, true},      {Qt::Key_Right, 5, true}, {Qt::Key_Left, 4, true},
        {Qt::Key_Down, 9, true},   {Qt::Key_Right, 10, true},
    };
    for (const Step &step : steps) {
        const int before = clicks;
        press(step.key);
        EXPECT_EQ(page->episodeIndex(), step.index) << int(step.key);
        // A handled key leaves clicks unchanged. The message names the key and the index that was
        // expected.
        EXPECT_EQ(clicks == before, step.handled) << int(step.key) << " to " << step.index;
    }
    // The highlighted tile is the one painted focused and in view.
    const QRectF tile = page->tileRect(page->episodeIndex());
    EXPECT_TRUE(QRectF(QPointF(0, 0), page->layoutInput().size).contains(tile));
    EXPECT_TRUE(page->pageLayout().has("tile:10"));
}

TEST_F(SeriesDetails, TheSeasonSelectorByKeysAndEscapeClosingOnlyItsList)
{
    // Season 1 has 7 episodes, season 2 has 2, and season 3 has no key in the episode map.
    auto *page = openLoaded(seriesBody({"1", "2", "3"}, {{"1", 7}, {"2", 2}}));
    // Down then Right gives 0 → 5 → 6. Two Ups then go 6 → 1, and from the top row on to the
    // selector.
    press(Qt::Key_Down);
    press(Qt::Key_Right);
    ASSERT_EQ(page->episodeIndex(), 6);
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    EXPECT_EQ(page->zone(), SeriesDetailsScreen::Zone::selector);
    press(Qt::Key_Return);
    ASSERT_NE(page->seasonList(), nullptr);
    // The list opens with its cursor on the selected season, which here is the first.
    EXPECT_EQ(page->seasonList()->cursor(), 0);
    // Escape closes the list, not the page.
    press(Qt::Key_Escape);
    EXPECT_EQ(page->seasonList(), nullptr);
    EXPECT_TRUE(navigator().isOnStack(page));
    // Reopening and moving Down picks season 2. Choosing a season closes the list and resets the
    // grid to index 0.
    press(Qt::Key_Return);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_EQ(page->seasonList(), nullptr);
    EXPECT_EQ(page->selectedSeason(), "2");
    EXPECT_EQ(page->episodeIndex(), 0);
    EXPECT_EQ(page->tileTitles(), (QStringList{"S02E01  Ep 1", "S02E02  Ep 2"}));
    press(Qt::Key_Down);
    EXPECT_EQ(page->zone(), SeriesDetailsScreen::Zone::grid);
    press(Qt::Key_Right);
    EXPECT_EQ(page->episodeIndex(), 1);

    // A season without episodes: nothing to play, Enter goes on.
    press(Qt::Key_Up);
    // The list reopens on season 2, so one Down reaches season 3, which has no episodes.
    press(Qt::Key_Return);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_EQ(page->selectedSeason(), "3");
    EXPECT_EQ(page->areaText(), "No episodes found");
    const int before = clicks;
    // With an empty grid below, Down goes unhandled and focus stays on the selector.
    press(Qt::Key_Down); // no grid to go to
    EXPECT_EQ(page->zone(), SeriesDetailsScreen::Zone::selector);
    EXPECT_EQ(clicks, before + 1);
    EXPECT_TRUE(plays.isEmpty());
}

TEST_F(SeriesDetails, EnterOnAnEmptyGridIsIgnored)
{
    // No seasons and no episodes at all. Enter finds nothing to play and passes on to the root.
    auto *page = openLoaded(seriesBody({}, {}));
    EXPECT_EQ(page->areaText(), "No episodes found");
    const int before = clicks;
    press(Qt::Key_Return);
    EXPECT_EQ(clicks, before + 1);
    EXPECT_TRUE(plays.isEmpty());
}

TEST_F(SeriesDetails, AFailureShowsOnlyTheFixedTextAndNoSelector)
{
    struct Case {
        const char *name;
        int status;
        std::string body;
    };
    // One case is a server error with a body that must not appear in the logs. The other is a 200
    // reply with JSON that cannot be parsed.
    const Case cases[] = {{"server error", 500, "secret-token"}, {"bad json", 200, "{"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Scoped to the case, so only this page's log lines are checked.
        vktest::LogCapture log;
        answerSeries(c.status, c.body);
        auto *page = open(series(), base());
        ASSERT_TRUE(vktest::waitUntil([&] { return page->errorText().has_value(); }));
        EXPECT_EQ(page->areaText(), SeriesDetailsScreen::loadFailedText());
        EXPECT_TRUE(page->chips().isEmpty());
        EXPECT_FALSE(page->pageLayout().has("selector"));
        EXPECT_FALSE(page->loading());
        // No log line may hold the reply body, nor the password either plain or percent-encoded.
        for (const QString &line : log.lines()) {
            EXPECT_FALSE(line.contains("secret-token")) << line.toStdString();
            EXPECT_FALSE(line.contains("p:ss") || line.contains("p%3Ass")) << line.toStdString();
        }
        // The page is closed before the next case opens another one.
        close(page);
    }
}

TEST_F(SeriesDetails, AnM3uSeriesPlaysItsEpisodeFreshAndFromTheCacheWithoutARequest)
{
    // A one-entry M3U whose "Series:" group makes the parser produce a series item with its
    // episode inside.
    server.route("/list.m3u", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("#EXTM3U\n#EXTINF:-1 group-title=\"Series: Drama\",Show S01 E01\n"
                        "http://127.0.0.1:9/series/show/s01e01.mp4\n",
                        "audio/x-mpegurl");
        res.set_header("Connection", "close");
    });
    const auto fresh = vktest::await(UniversalPlaylistParser::load(base() + "/list.m3u", QString(), {}));
    MediaCatalogItemPtr item;
    for (const auto &candidate : fresh->items()) {
        if (candidate->type() == "series")
            item = candidate;
    }
    ASSERT_TRUE(item);
    // A round trip through the cache gives a second item for the same series, one that carries no
    // episodes.
    vktest::await(PlaylistCache::save(fresh));
    const auto cached = vktest::await(PlaylistCache::load());
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->items().size(), 1);
    ASSERT_TRUE(cached->items().first()->episodes().isEmpty()); // the cache keeps no episodes

    // Both items, the freshly parsed one and the cached one, must reach one episode and play the
    // M3U address.
    for (const MediaCatalogItemPtr &opened : {item, cached->items().first()}) {
        // Server records are cleared for each item, so totalHits counts only what opening and
        // playing that item asked for. For both items it must stay at zero.
        server.resetRecords();
        plays.clear();
        auto *page = open(opened, base());
        ASSERT_TRUE(vktest::waitUntil([&] { return page->currentEpisodeCount() == 1; }));
        EXPECT_FALSE(page->errorText().has_value());
        press(Qt::Key_Return);
        // Lets the play coroutine run before plays is checked.
        vktest::spin(20ms);
        EXPECT_EQ(plays, QStringList{"Show S01 E01|http://127.0.0.1:9/series/show/s01e01.mp4"});
        EXPECT_EQ(server.totalHits(), 0);
        close(page);
    }
}

TEST_F(SeriesDetails, ADelayedReplyAfterEscapeWhileLoadingChangesNothing)
{
    answerSeries(200, seriesBody({"1"}, {{"1", 2}}), 300ms);
    auto *page = open(series(), base());
    ASSERT_TRUE(page->loading());
    // The support helper presses Escape while the 300 ms reply is still pending and checks the
    // page against the late answer.
    escapeBeforeTheReply(page);
}

TEST_F(SeriesDetails, AHeldEnterThatOpenedThePageAndItsListChoosesNothing)
{
    auto *page = openLoaded(seriesBody({"1", "2"}, {{"1", 2}, {"2", 2}}));
    // Auto-repeat presses of Enter, as when the key that opened the page is still held, must not
    // play an episode.
    repeat(Qt::Key_Return);
    repeat(Qt::Key_Return);
    vktest::spin(20ms);
    EXPECT_TRUE(plays.isEmpty());
    press(Qt::Key_Up);
    // A real key-down opens the list. Its repeats belong to the same press and must neither choose
    // nor close.
    keyDown(Qt::Key_Return); // opens the list
    ASSERT_NE(page->seasonList(), nullptr);
    press(Qt::Key_Down);
    repeat(Qt::Key_Return); // still the same press: the list stays
    EXPECT_NE(page->seasonList(), nullptr);
    keyUp(Qt::Key_Return);
    // Only a press after the release chooses, and Down from season 1 gives season 2.
    press(Qt::Key_Return);
    EXPECT_EQ(page->selectedSeason(), "2");
}

TEST_F(SeriesDetails, AnEpisodePlaysThroughThePlaybackPageAtItsBuiltAddressAndBackReturnsToTheTile)
{
    answerSeries(200, seriesBody({"1"}, {{"1", 7}}));
    // Unlike open(), this page plays through the support's player, so a playback page is pushed on
    // top.
    auto *page = new SeriesDetailsScreen(
        series(), session(), [play = openPlayer()](MediaEpisodePtr e) { return play(e->title(), e->url()); });
    push(page);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->currentEpisodeCount() == 7; }));
    // Down from 0 gives index 5, which is episode 6, id "1106".
    press(Qt::Key_Down);
    ASSERT_EQ(page->episodeIndex(), 5);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return playbackOnTop() != nullptr; }));
    EXPECT_EQ(playbackOnTop()->title(), "Ep 6");
    // As sent: the credentials encoded in the path.
    const auto requested = [&] {
        for (const auto &request : server.requests()) {
            if (request.target == "/series/us%40er/p%3Ass/1106.mkv")
                return true;
        }
        return false;
    };
    ASSERT_TRUE(vktest::waitUntil(requested, 10s));
    press(Qt::Key_Escape);
    // Back from playback restores focus, the tile index and the grid zone.
    ASSERT_TRUE(vktest::waitUntil([&] { return navigator().top() == page && page->hasFocus(); }));
    EXPECT_EQ(page->episodeIndex(), 5);
    EXPECT_EQ(page->zone(), SeriesDetailsScreen::Zone::grid);
}

TEST_F(SeriesDetails, InArabicLeftAndRightFollowTheMirroredGrid)
{
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    auto *page = openLoaded(seriesBody({"1"}, {{"1", 3}}));
    // In a right-to-left language, tile 1 lies to the left of tile 0, so Left moves forward and
    // Right moves back.
    ASSERT_LT(page->tileRect(1).right(), page->tileRect(0).left());
    press(Qt::Key_Left);
    EXPECT_EQ(page->episodeIndex(), 1);
    press(Qt::Key_Right);
    EXPECT_EQ(page->episodeIndex(), 0);
}

} // namespace

TEST_F(SeriesDetails, ScrollingKeepsWholeDevicePixelsSoKeptTilesFitAgain)
{
    // A fractional canvas scale (1280 pixels for 1000 units): a scroll in canvas units lands between pixels
    // unless it is rounded, and then no kept tile picture fits its tile after the move.
    auto *page = openLoaded(seriesBody({"1"}, {{"1", 40}}));
    // The test needs a fractional scale. A whole scale would round every offset anyway and prove
    // nothing.
    const double scale = page->canvasScale();
    ASSERT_NE(scale, std::floor(scale));
    // Forty episodes make 8 rows, so these moves scroll down and back.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down,
                              Qt::Key_Up, Qt::Key_Up, Qt::Key_Up}) {
        press(key);
        // The scroll offset in device pixels must be whole, to within 1e-6.
        const double pixels = page->scrollOffset() * scale;
        EXPECT_NEAR(pixels, std::round(pixels), 1e-6) << page->episodeIndex();
        // The cursor's tile stays in view.
        const QRectF tile = page->tileRect(page->episodeIndex());
        EXPECT_TRUE(QRectF(QPointF(0, 0), page->layoutInput().size).contains(tile)) << page->episodeIndex();
    }
    // At least one move must have scrolled, or the rounding checks above would all have run at
    // offset 0.
    EXPECT_GT(page->scrollOffset(), 0);
}

namespace {

// The colour the page shows at a canvas point.
QColor shownAt(SeriesDetailsScreen &page, QPointF canvasPoint)
{
    // Grabs the whole widget in device pixels and maps the canvas point by the scale, truncating
    // toward zero.
    const QImage shot = page.grab().toImage();
    const double scale = page.canvasScale();
    return shot.pixelColor(QPoint(int(canvasPoint.x() * scale), int(canvasPoint.y() * scale)));
}

bool near(const QColor &shown, QRgb wanted)
{
    // Each channel must be within 39 of the wanted value either way. Alpha is ignored.
    const QColor w = QColor::fromRgb(wanted);
    return std::abs(shown.red() - w.red()) < 40 && std::abs(shown.green() - w.green()) < 40 &&
           std::abs(shown.blue() - w.blue()) < 40;
}

} // namespace

TEST_F(SeriesDetails, TilesPutTogetherFromKeptPartsShowTheirOwnPictureHighlightAndSeason)
{
    // Tiles are drawn from kept pictures of their parts (picture, frame, title): a highlight that moves,
    // moves back, or a season chosen must still show what belongs there, not a part kept for another tile.
    server.fixed("/red.png", 200, pngBytes(0xFFD02020), "image/png");
    server.fixed("/blue.png", 200, pngBytes(0xFF2040D0), "image/png");
    QJsonObject episodes;
    for (const QString &season : {QStringLiteral("1"), QStringLiteral("2")}) {
        QJsonArray list;
        for (int i = 1; i <= 3; ++i)
            list.append(QJsonObject{
                {"id", season + QString::number(i)},
                {"episode_num", i},
                {"title", QStringLiteral("Ep %1").arg(i)},
                {"info", QJsonObject{{"movie_image", base() + (season == u"1" ? "/red.png" : "/blue.png")}}}});
        episodes.insert(season, list);
    }
    // Season numbers are given as JSON integers here, while seriesBody uses strings. Selecting
    // season "2" still works.
    const QJsonArray seasons{QJsonObject{{"season_number", 1}}, QJsonObject{{"season_number", 2}}};
    auto *page = openLoaded(
        QJsonDocument(
            QJsonObject{{"info", QJsonObject{{"name", "Show"}}}, {"seasons", seasons}, {"episodes", episodes}})
            .toJson()
            .toStdString());
    // Recomputes a tile's picture rectangle with the PosterCard layout, using a scale of 1.0 and
    // no focus.
    const auto pictureOf = [&](int index) { return PosterCard{}.layout(page->tileRect(index), 1.0, false).picture; };
    // The middle of a tile's picture, and a point inside its frame on the left edge.
    const auto middle = [&](int index) { return shownAt(*page, pictureOf(index).center()); };
    // 1.2 units in from the picture's left edge, where the focus frame shows the accent colour.
    const auto edge = [&](int index) {
        const QRectF picture = pictureOf(index);
        return shownAt(*page, QPointF(picture.left() + 1.2, picture.center().y()));
    };
    const QRgb red = 0xFFD02020, blue = 0xFF2040D0, accent = KestrovaColors::accent;
    // Waits for the pictures to load. Before any move, only tile 0 has the accent.
    ASSERT_TRUE(vktest::waitUntil([&] { return near(middle(0), red) && near(middle(2), red); }));
    EXPECT_TRUE(near(edge(0), accent));
    EXPECT_FALSE(near(edge(1), accent));

    // After each move exactly one tile shows the accent, and every tile keeps its red picture.
    for (const auto &[key, focused] : {std::pair{Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Left, 1}}) {
        press(key);
        for (int index = 0; index < 3; ++index) {
            EXPECT_EQ(near(edge(index), accent), index == focused)
                << "tile " << index << " after a move to " << focused;
            EXPECT_TRUE(near(middle(index), red)) << index;
        }
    }

    // Season 2 by keys: its own pictures, and no highlight in the grid while the selector has it.
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    ASSERT_EQ(page->selectedSeason(), "2");
    // Pictures kept for season 1 must not show for season 2. While the selector has focus, no tile
    // is highlighted.
    EXPECT_TRUE(vktest::waitUntil([&] { return near(middle(0), blue) && near(middle(1), blue); }));
    EXPECT_FALSE(near(edge(0), accent));
    press(Qt::Key_Down);
    EXPECT_TRUE(near(edge(0), accent));
    EXPECT_TRUE(near(middle(0), blue));
}

namespace {

// Formats a rectangle as "x,y wxh" for the failure messages.
std::string rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// The area of each paint the widget gets.
struct PaintWatch : QObject {
    // Watches the widget through an event filter. Returning false lets each paint go through while
    // its region is gathered into painted.
    explicit PaintWatch(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted |= static_cast<QPaintEvent *>(event)->region();
        return false;
    }
    QRegion painted;
};

} // namespace

TEST_F(SeriesDetails, AMoveInsideTheViewRepaintsItsTwoTilesAlone)
{
    // Tiles sit on whole device pixels, a little off their place: a move along a row in view must not take
    // that for leaving the view and lay out and paint the whole page again (at every sizes' rounding).
    auto *page = openLoaded(seriesBody({"1"}, {{"1", 60}}));
    // The root's start (its splash and gate below the page) may still tick and repaint for a moment.
    ASSERT_TRUE(vktest::waitUntil([] { return AnimationClock::instance().subscriberCount() == 0; }, 5s));
    // Three window sizes, each rounding the canvas to device pixels in its own way.
    for (const QSize size : {QSize(1280, 720), QSize(1920, 1080), QSize(1366, 768)}) {
        root->resize(size);
        // Resizing goes through the root. The spin lets the paints from the resize settle before
        // watching starts.
        ASSERT_TRUE(vktest::waitUntil([&] { return page->size() == size; }));
        vktest::spin(50ms);
        const double scale = page->canvasScale();
        // Down the rows and back up, along each row on the way.
        for (const Qt::Key vertical : {Qt::Key_Down, Qt::Key_Up}) {
            for (int row = 0; row < 8; ++row) {
                {
                    // The row's move is painted (a scroll paints the whole page) before the moves along it.
                    PaintWatch scrolled(page);
                    press(vertical);
                    ASSERT_TRUE(vktest::waitUntil([&] { return !scrolled.painted.isEmpty(); }));
                }
                // Right, Right, Left, Left returns to the same column, so each row runs the same
                // four moves.
                for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Left}) {
                    const double before = page->scrollOffset();
                    // The current tile in device pixels before the move. It is compared with the
                    // tile after the move.
                    const QRect from = page->mapper().toPixels(page->tileRect(page->episodeIndex())).toAlignedRect();
                    PaintWatch watch(page);
                    press(key);
                    ASSERT_TRUE(vktest::waitUntil([&] { return !watch.painted.isEmpty(); }));
                    const QRect to = page->mapper().toPixels(page->tileRect(page->episodeIndex())).toAlignedRect();
                    // A move along a visible row must not scroll.
                    EXPECT_EQ(page->scrollOffset(), before) << page->episodeIndex() << " at " << size.width();
                    // The two tiles and their highlight's margin.
                    EXPECT_TRUE((from | to).adjusted(-14, -14, 14, 14).contains(watch.painted.boundingRect()))
                        << page->episodeIndex() << " at " << size.width() << " painted "
                        << rectText(watch.painted.boundingRect()) << " tiles " << rectText(from | to);
                    const QRectF tile = page->tileRect(page->episodeIndex());
                    // Tile origins must also fall on whole device pixels at this size.
                    EXPECT_NEAR(tile.left() * scale, std::round(tile.left() * scale), 1e-6);
                    EXPECT_NEAR(tile.top() * scale, std::round(tile.top() * scale), 1e-6);
                }
            }
        }
    }
}

TEST_F(SeriesDetails, AnEpisodeLeftPartWayShowsWhereAndOffersResumeOrStartOverByKeys)
{
    answerSeries(200, seriesBody({"1"}, {{"1", 3}}));
    auto *page = new SeriesDetailsScreen(
        series(), session(), [play = openPlayer()](MediaEpisodePtr e) { return play(e->title(), e->url()); });
    push(page);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->currentEpisodeCount() == 3; }));
    // The second tile's address is built on the test server with encoded credentials and id
    // "1102".
    const QString second = page->tileAddress(1);
    ASSERT_EQ(second, base() + "/series/us%40er/p%3Ass/1102.mkv");
    EXPECT_FALSE(page->tilePosition(1));

    // A position recorded (as the player records it) shows on its tile at once.
    vktest::await(AppMediaSettings::recordResumePosition(second, 125s, 1200s, false));
    EXPECT_EQ(page->tilePosition(1), 125s);
    EXPECT_FALSE(page->tilePosition(0));
    {
        // Records the text drawn in one repaint. Only the second tile's position, 125 s = 02:05,
        // is drawn as a number.
        text::Recorder recorder;
        page->repaint();
        QStringList numbers;
        for (const text::DrawnText &drawn : recorder.drawn()) {
            if (drawn.role == text::Role::Number)
                numbers << drawn.text;
        }
        EXPECT_EQ(numbers, QStringList{"02:05"});
    }

    struct Case {
        const char *name;
        std::vector<Qt::Key> keys; // inside the choice, before Enter
        std::chrono::seconds startsAt;
    };
    // Resume is highlighted first, and Down moves to start over. Left and Right leave the
    // highlight as it is.
    const Case cases[] = {
        {"resume is the highlight", {}, 125s},
        {"down to start over", {Qt::Key_Down}, 0s},
        {"down and back up", {Qt::Key_Down, Qt::Key_Up}, 125s},
        {"left and right change nothing", {Qt::Key_Left, Qt::Key_Right}, 125s},
    };
    press(Qt::Key_Right);
    ASSERT_EQ(page->episodeIndex(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Enter on a tile with a position opens the choice instead of playing.
        press(Qt::Key_Return);
        ASSERT_NE(page->startChoice(), nullptr);
        EXPECT_EQ(page->startChoice()->resumeLabel(), "Resume from 02:05");
        EXPECT_EQ(playbackOnTop(), nullptr);
        for (const Qt::Key key : c.keys)
            press(key);
        press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil([&] { return playbackOnTop() != nullptr; }));
        EXPECT_EQ(page->startChoice(), nullptr);
        EXPECT_EQ(playbackOnTop()->url(), second);
        EXPECT_EQ(playbackOnTop()->startPosition(), c.startsAt);
        // Each case ends back on the page with focus and the second tile still selected.
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return navigator().top() == page && page->hasFocus(); }));
        EXPECT_EQ(page->episodeIndex(), 1);
    }

    // Escape closes the choice alone; an episode without a position plays at once.
    press(Qt::Key_Return);
    ASSERT_NE(page->startChoice(), nullptr);
    // Escape closes only the choice, and nothing plays.
    press(Qt::Key_Escape);
    EXPECT_EQ(page->startChoice(), nullptr);
    EXPECT_TRUE(navigator().isOnStack(page));
    EXPECT_EQ(playbackOnTop(), nullptr);
    // Tile 0 has no position, so Enter plays it at once from 0 s.
    press(Qt::Key_Left);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return playbackOnTop() != nullptr; }));
    EXPECT_EQ(playbackOnTop()->startPosition(), 0s);
    press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return navigator().top() == page && page->hasFocus(); }));

    // With auto-resume off the mark goes and the episode plays from its start without asking.
    vktest::await(AppMediaSettings::setAutoResume(false));
    EXPECT_FALSE(page->tilePosition(1));
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    EXPECT_EQ(page->startChoice(), nullptr);
    ASSERT_TRUE(vktest::waitUntil([&] { return playbackOnTop() != nullptr; }));
    EXPECT_EQ(playbackOnTop()->startPosition(), 0s);
    press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return navigator().top() == page && page->hasFocus(); }));
}
