/*
 * Drives the movie details page inside the real app root, against the loopback server from the
 * shared fixture. Each test builds an item with makeItem and, where needed, sets the get_vod_info
 * reply with vodBody. It opens the page through open(), which pushes the page and wires the play
 * and trailer actions to append addresses to plays and trailers. It then presses keys through the
 * harness and reads title, chips, controls and focusedControl back. Resume and favourite state
 * live in KeyValueStore and reach the page through AppMediaSettings, so tests write the store
 * first and then await initialize. Looping tests close each page with Escape and wait until it
 * leaves the stack before the next case.
 */
#include "details_test_support.h"
#include "log_capture.h"

using namespace vk;
using namespace detailstest;

namespace {

// Builds a get_vod_info reply: an info object with a fixed genre, plot and release date, plus an
// empty movie_data. The chips the tests expect come out of genre, rating and date in that order,
// e.g. {"Drama", "★ 8.4", "2021-03-04"}. An empty trailer or backdrop string gives the page
// nothing to show for it.
std::string vodBody(const QString &name, const QString &rating, const QString &trailer = {},
                    const QString &backdrop = {}, const QString &plot = QStringLiteral("A plot."))
{
    QJsonObject info{{"name", name},
                     {"rating", rating},
                     {"genre", "Drama"},
                     {"plot", plot},
                     {"releasedate", "2021-03-04"},
                     {"trailer", trailer},
                     {"backdrop_path", backdrop}};
    return QJsonDocument(QJsonObject{{"info", info}, {"movie_data", QJsonObject{}}}).toJson().toStdString();
}

class MovieDetails : public DetailsTest {
protected:
    // The stream_id attribute is what lets the page ask the server for details; an item built
    // without it makes no request at all, as the last refused-request case checks. The default
    // rating 6.1 shows as the chip "★ 6.1".
    MediaCatalogItemPtr movie(QString rating = QStringLiteral("6.1"), QString url = QStringLiteral("http://h/m.mkv"))
    {
        return makeItem(QStringLiteral("Item title"), QStringLiteral("movie"), {{"stream_id", "5001"}},
                        std::move(rating), std::move(url));
    }
    // Passing no session gives the page no playlist to load details through, so it stays on the
    // item's own data and never hits the server. Both actions record the address and complete at
    // once, so a test can check plays or trailers a few milliseconds after Enter.
    MovieDetailsScreen *open(MediaCatalogItemPtr item, bool withSession = true)
    {
        auto *page = new MovieDetailsScreen(
            std::move(item), withSession ? session() : nullptr,
            [this](MediaCatalogItemPtr played) -> QCoro::Task<void> {
                plays << played->url();
                co_return;
            },
            [this](QString trailer) -> QCoro::Task<void> {
                trailers << trailer;
                co_return;
            });
        push(page);
        return page;
    }
    // Returns false on timeout rather than failing, so callers wrap it in ASSERT_TRUE and stop the
    // case there.
    static bool loaded(const MovieDetailsScreen *page)
    {
        return vktest::waitUntil([&] { return !page->loading(); });
    }

    void close(MovieDetailsScreen *page)
    {
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().isOnStack(page); }));
    }

    // Addresses handed to the play action, in the order Enter triggered them; cases clear it where
    // they compare whole lists.
    QStringList plays;
    QStringList trailers;
};

// With no session there is no details load, so no spinner, no trailer and no request. The controls
// are the bare row of start and star, with back below.
TEST_F(MovieDetails, WithoutADetailsActionTheItemsOwnDataShowsWithoutSpinnerOrTrailer)
{
    auto *page = open(movie(), false);
    vktest::spin(100ms);
    EXPECT_FALSE(page->loading());
    EXPECT_FALSE(page->pageLayout().has("spinner"));
    EXPECT_EQ(page->title(), "Item title");
    EXPECT_EQ(page->chips(), QStringList{"★ 6.1"});
    EXPECT_EQ(page->controls(), (QStringList{"start", "star", "back"}));
    EXPECT_EQ(page->focusedControl(), "start");
    EXPECT_EQ(server.totalHits(), 0);
}

TEST_F(MovieDetails, AFailedOrRefusedDetailsRequestKeepsTheItemsDataAndShowsNoText)
{
    struct Case {
        const char *name;
        int status;
        std::string body;
        bool withId;
    };
    // Three failing replies and one item that never asks. The 500 body carries a marker string so
    // the log check below can prove the body text is not written out.
    const Case cases[] = {
        {"server error", 500, R"({"error":"secret-token"})", true},
        {"bad json", 200, "{not json", true},
        {"not an object", 200, "[1,2]", true},
        {"no stream id: no request", 200, vodBody("Other", "9"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the server's hit counts so each case's request count starts from zero.
        server.resetRecords();
        answerVod(c.status, c.body);
        // Captures only while this case runs, since it is destroyed at the end of each loop pass.
        vktest::LogCapture log;
        auto item = c.withId ? movie() : makeItem("Item title", "movie", {}, "6.1", "http://h/m.mkv");
        auto *page = open(item);
        ASSERT_TRUE(loaded(page));
        EXPECT_EQ(page->vodInfo(), nullptr);
        EXPECT_EQ(page->title(), "Item title");
        EXPECT_EQ(page->chips(), QStringList{"★ 6.1"});
        EXPECT_EQ(page->plot(), "");
        EXPECT_EQ(page->controls(), (QStringList{"start", "star", "back"}));
        EXPECT_EQ(server.hits("/player_api.php"), c.withId ? 1 : 0);
        // The log names the failure's kind, never its text (a body or an address with the password).
        for (const QString &line : log.lines()) {
            EXPECT_FALSE(line.contains("secret-token")) << line.toStdString();
            // The fixture's credentials contain this password piece. It is checked both raw and
            // with the colon percent-encoded as %3A, the form it takes inside a request address.
            EXPECT_FALSE(line.contains("p:ss") || line.contains("p%3Ass")) << line.toStdString();
        }
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().isOnStack(page); }));
    }
}

TEST_F(MovieDetails, NameAndRatingFallBackToTheItemsWhenEmpty)
{
    struct Case {
        const char *name;
        QString vodName, vodRating, itemRating;
        QString title;
        QStringList chips;
    };
    // Empty server name falls back to the item title, and an empty server rating falls back to the
    // item's rating. With neither rating present, the rating chip is dropped and only genre and
    // date stay.
    const Case cases[] = {
        {"both given", "Server name", "8.4", "6.1", "Server name", {"Drama", "★ 8.4", "2021-03-04"}},
        {"empty name", "", "8.4", "6.1", "Item title", {"Drama", "★ 8.4", "2021-03-04"}},
        {"empty rating", "Server name", "", "6.1", "Server name", {"Drama", "★ 6.1", "2021-03-04"}},
        {"no rating anywhere", "Server name", "", "", "Server name", {"Drama", "2021-03-04"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answerVod(200, vodBody(c.vodName, c.vodRating));
        auto *page = open(movie(c.itemRating));
        // Waits for vodInfo rather than loaded(), so each case reads the page only after the
        // server's data was applied.
        ASSERT_TRUE(vktest::waitUntil([&] { return page->vodInfo() != nullptr; }));
        EXPECT_EQ(page->title(), c.title);
        EXPECT_EQ(page->chips(), c.chips);
        EXPECT_EQ(page->plot(), "A plot.");
        EXPECT_FALSE(page->loading());
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().isOnStack(page); }));
    }
}

TEST_F(MovieDetails, TheTrailerControlShowsOnlyForAnAddressThePlayerTakesAndPlaysIt)
{
    struct Case {
        QString value;
        QString played; // empty: no control
    };
    // Only the https address, after its surrounding spaces are trimmed, gets a control. An empty
    // value, a bare token and a file: address all get none, and Enter then lands on the star and
    // plays no trailer.
    const Case cases[] = {
        {"", ""},
        {"dQw4w9WgXcQ", ""},
        {" https://host/t.mp4 ", "https://host/t.mp4"},
        {"file:///x", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        trailers.clear();
        answerVod(200, vodBody("N", "1", c.value));
        auto *page = open(movie());
        ASSERT_TRUE(vktest::waitUntil([&] { return page->vodInfo() != nullptr; }));
        EXPECT_EQ(page->controls().contains("trailer"), !c.played.isEmpty());
        // Right from "start" reaches the trailer when there is one, else the star.
        press(Qt::Key_Right);
        EXPECT_EQ(page->focusedControl(), c.played.isEmpty() ? "star" : "trailer");
        press(Qt::Key_Return);
        vktest::spin(20ms);
        EXPECT_EQ(trailers, c.played.isEmpty() ? QStringList() : QStringList{c.played});
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().isOnStack(page); }));
    }
}

TEST_F(MovieDetails, TheBackdropTintsThePageAndOneThatFailsIsLeftOut)
{
    server.fixed("/red.png", 200, pngBytes(qRgb(255, 0, 0), QSize(160, 90)), "image/png");
    // Grabs the whole root and reads the red channel of the window pixel at (8, 8), near the
    // corner the backdrop covers.
    const auto cornerRed = [this] { return qRed(root->grab().toImage().pixel(8, 8)); };

    // This path has no fixed route on the server, so the backdrop download fails; the corner
    // measured on this page is the untinted baseline.
    answerVod(200, vodBody("N", "1", {}, base() + "/missing.png"));
    auto *failed = open(movie());
    ASSERT_TRUE(vktest::waitUntil([&] { return failed->vodInfo() != nullptr; }));
    ASSERT_TRUE(vktest::waitUntil([&] { return server.hits("/missing.png") == 1; }));
    // Leaves time for any paint after the failed download, so backdropShown and the baseline are
    // read once the page has settled.
    vktest::spin(100ms);
    EXPECT_FALSE(failed->backdropShown());
    const int plain = cornerRed();
    press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().isOnStack(failed); }));

    answerVod(200, vodBody("N", "1", {}, base() + "/red.png"));
    auto *page = open(movie());
    ASSERT_TRUE(vktest::waitUntil([&] { return page->backdropShown(); }));
    vktest::spin(350ms); // the push's zoom
    // Red at 0.18 over the dark backdrop: about 46 more in the red channel.
    const int tinted = cornerRed();
    EXPECT_GT(tinted - plain, 30);
    EXPECT_LT(tinted - plain, 60);
}

TEST_F(MovieDetails, TheResumeControlFollowsAutoResumeAndTheStoredPosition)
{
    const QString url = QStringLiteral("http://h/m.mkv");
    struct Case {
        const char *name;
        std::optional<int> stored;
        bool autoResume;
        QString label;
    };
    // 125 seconds is 2 minutes 5 seconds, hence "02:05". A zero position, a missing one, or auto
    // resume switched off each give no resume control.
    const Case cases[] = {
        {"125 s, on", 125, true, "Resume from 02:05"},
        {"125 s, off", 125, false, ""},
        {"0 s, on", 0, true, ""},
        {"absent, on", std::nullopt, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject positions;
        // With no stored value the key still holds an empty JSON object, so an earlier case's
        // position cannot carry over.
        if (c.stored)
            positions.insert(url, *c.stored);
        KeyValueStore::instance().setString(AppMediaSettings::resumePositionsKey,
                                            QString::fromUtf8(QJsonDocument(positions).toJson()));
        vktest::await(AppMediaSettings::setAutoResume(c.autoResume));
        // Runs after the store write and the auto-resume change so the settings read both afresh
        // before the page opens.
        vktest::await(AppMediaSettings::initialize());
        plays.clear();
        auto *page = open(movie(), false);
        EXPECT_EQ(page->resumeLabel(), c.label);
        EXPECT_EQ(page->controls().contains("resume"), !c.label.isEmpty());
        // The cursor starts on the row's first control; Enter plays the item either way.
        EXPECT_EQ(page->focusedControl(), c.label.isEmpty() ? "start" : "resume");
        press(Qt::Key_Return);
        vktest::spin(20ms);
        EXPECT_EQ(plays, QStringList{url});
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().isOnStack(page); }));
    }

    // Switched while open: the control goes and comes back, the cursor keeps its own control.
    KeyValueStore::instance().setString(AppMediaSettings::resumePositionsKey, QStringLiteral("{\"%1\": 125}").arg(url));
    vktest::await(AppMediaSettings::setAutoResume(true));
    vktest::await(AppMediaSettings::initialize());
    auto *page = open(movie(), false);
    ASSERT_EQ(page->controls(), (QStringList{"resume", "start", "star", "back"}));
    // Two Rights from the first control: resume, then start, then star.
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    ASSERT_EQ(page->focusedControl(), "star");
    vktest::await(AppMediaSettings::setAutoResume(false));
    EXPECT_EQ(page->controls(), (QStringList{"start", "star", "back"}));
    EXPECT_EQ(page->focusedControl(), "star");
    vktest::await(AppMediaSettings::setAutoResume(true));
    EXPECT_EQ(page->controls(), (QStringList{"resume", "start", "star", "back"}));
    EXPECT_EQ(page->focusedControl(), "star");
    // With the cursor on it, switching off gives the cursor to the row's first.
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    ASSERT_EQ(page->focusedControl(), "resume");
    // The cursor was on the control that goes away, so it moves to start, the row's new first
    // control.
    vktest::await(AppMediaSettings::setAutoResume(false));
    EXPECT_EQ(page->focusedControl(), "start");
}

TEST_F(MovieDetails, KeysMoveAHighlightOverTheControlsAndBack)
{
    answerVod(200, vodBody("N", "1", "http://host/t.mp4"));
    auto *page = open(movie());
    ASSERT_TRUE(vktest::waitUntil([&] { return page->controls().contains("trailer"); }));
    struct Step {
        Qt::Key key;
        const char *focus;
        bool handled;
    };
    // Each step gives the key, the expected highlight and whether the page consumed it. The row is
    // start, trailer, star, with back below. Moving off an edge is not handled. Up from back
    // returns to the row control it came from: star in the first visit, trailer in the last.
    const Step steps[] = {
        {Qt::Key_Left, "start", false},  {Qt::Key_Up, "start", false},   {Qt::Key_Right, "trailer", true},
        {Qt::Key_Right, "star", true},   {Qt::Key_Right, "star", false}, {Qt::Key_Down, "back", true},
        {Qt::Key_Down, "back", false},   {Qt::Key_Right, "back", false}, {Qt::Key_Up, "star", true},
        {Qt::Key_Left, "trailer", true}, {Qt::Key_Down, "back", true},   {Qt::Key_Up, "trailer", true},
    };
    for (const Step &step : steps) {
        // Clicks come from the click-sound hook set in SetUp, so an unchanged count means the page
        // consumed the key.
        const int before = clicks;
        press(step.key);
        EXPECT_EQ(page->focusedControl(), step.focus) << int(step.key);
        // A key the page leaves goes on to the root, which clicks.
        EXPECT_EQ(clicks == before, step.handled) << int(step.key) << " " << step.focus;
    }
    // From trailer, Down reaches back and Enter on it closes the page.
    press(Qt::Key_Down);
    press(Qt::Key_Return); // "Back"
    ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().isOnStack(page); }));
}

TEST_F(MovieDetails, TheStarIsTheFilmsStoredFavouriteTheLibrarysStarToo)
{
    // A store of its own path, so no favourite left by another test marks this film, and the same
    // file can be reopened below.
    const QString path = vktest::TestProfile::freshStorePath("star.sqlite");
    KeyValueStore::reopen(path);
    vktest::await(AppMediaSettings::initialize());
    const QString url = movie()->url();
    auto *page = open(movie(), false);
    // No session means no trailer, so one Right from start reaches the star.
    ASSERT_EQ(page->controls(), (QStringList{"start", "star", "back"}));
    EXPECT_FALSE(page->favourite());
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->favourite(); }));
    // Stored under the library's key, as the library's star stores it.
    EXPECT_EQ(KeyValueStore::instance().getStringList(AppMediaSettings::favouritesKey(MediaCategoryKind::movie)),
              QStringList{url});
    close(page);

    // A restart: the stored store read afresh.
    KeyValueStore::reopen(path);
    vktest::await(AppMediaSettings::initialize());
    page = open(movie(), false);
    EXPECT_TRUE(page->favourite());
    // The library's star (its own operation) unmarks it on the open page, which paints the change.
    const QRectF star = page->pageLayout().rect(QStringLiteral("control:star"));
    const auto starColour = [&] {
        vktest::spin(20ms);
        return root->grab().toImage().pixelColor(harness->toWindow(star.center() + QPointF(0, -star.height() / 4)));
    };
    const QColor gold = starColour();
    vktest::await(AppMediaSettings::toggleFavourite(MediaCategoryKind::movie, url));
    EXPECT_FALSE(page->favourite());
    EXPECT_NE(starColour(), gold);
    // A film of another address is not marked by this one.
    vktest::await(AppMediaSettings::toggleFavourite(MediaCategoryKind::movie, url));
    close(page);
    page = open(movie({}, QStringLiteral("http://h/other.mkv")), false);
    EXPECT_FALSE(page->favourite());
}

TEST_F(MovieDetails, InArabicLeftAndRightFollowTheMirroredRow)
{
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    auto *page = open(movie(), false);
    const QRectF start = page->pageLayout().rect("control:start");
    const QRectF star = page->pageLayout().rect("control:star");
    // In the mirrored row the star sits left of start, so Left moves toward it and Right moves
    // back.
    ASSERT_LT(star.right(), start.left()); // the star sits to the left
    press(Qt::Key_Left);
    EXPECT_EQ(page->focusedControl(), "star");
    press(Qt::Key_Right);
    EXPECT_EQ(page->focusedControl(), "start");
}

TEST_F(MovieDetails, TheHighlightKeepsItsControlWhenTheTrailerArrivesAndALongPlotScrollsIntoView)
{
    QString plot;
    for (int i = 0; i < 120; ++i)
        plot += QStringLiteral("A sentence of a very long plot that goes on. ");
    // 120 repeats make a plot far taller than the window. The 400 ms delay keeps the page loading
    // while keys are pressed, so Right reaches the star before the trailer control exists.
    answerVod(200, vodBody("N", "1", "http://host/t.mp4", {}, plot), 400ms);
    auto *page = open(movie());
    ASSERT_TRUE(page->loading());
    EXPECT_TRUE(page->pageLayout().has("spinner"));
    press(Qt::Key_Right);
    ASSERT_EQ(page->focusedControl(), "star");
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->loading(); }));
    // The trailer is inserted between start and star, yet the highlight stays on star instead of
    // keeping its old index.
    EXPECT_EQ(page->controls(), (QStringList{"start", "trailer", "star", "back"}));
    EXPECT_EQ(page->focusedControl(), "star");
    EXPECT_FALSE(page->pageLayout().has("spinner"));
    const double height = page->layoutInput().size.height();
    // Both the star and, after Down, back must lie inside the window height; the positive offset
    // shows the page scrolled past the plot to reach them.
    for (const char *control : {"star", "back"}) {
        if (QString(control) == "back")
            press(Qt::Key_Down);
        const QRectF rect = page->pageLayout().rect(QStringLiteral("control:") + control);
        EXPECT_GT(rect.top(), 0) << control;
        EXPECT_LT(rect.bottom(), height) << control;
    }
    EXPECT_GT(page->scrollOffset(), 0);
}

TEST_F(MovieDetails, AHeldEnterThatOpenedThePagePlaysNothing)
{
    auto *page = open(movie(), false);
    // Repeats with no press on this page come from a key held down on the page below, so none of
    // them plays.
    for (int i = 0; i < 5; ++i)
        repeat(Qt::Key_Return);
    vktest::spin(20ms);
    EXPECT_TRUE(plays.isEmpty());
    EXPECT_TRUE(navigator().isOnStack(page));
    // Its own press counts, and so do the repeats after it, until the key goes up.
    keyDown(Qt::Key_Return);
    repeat(Qt::Key_Return);
    keyUp(Qt::Key_Return);
    repeat(Qt::Key_Return);
    vktest::spin(20ms);
    // The press and the one repeat before release give two plays; the repeat after release adds
    // none.
    EXPECT_EQ(plays.size(), 2);
}

TEST_F(MovieDetails, ALateReplyAfterEscapeChangesNothing)
{
    // Delayed past the Escape, so the reply arrives after the page has closed.
    answerVod(200, vodBody("Late", "9"), 300ms);
    auto *page = open(movie());
    ASSERT_TRUE(page->loading());
    escapeBeforeTheReply(page);
}

TEST_F(MovieDetails, PlayingGoesThroughThePlaybackPageAndBackReturnsToTheControl)
{
    const QString url = server.url("/movie/m.mkv").toString();
    // The play action pushes the real playback page and completes only when that page closes, as
    // openPlayer describes.
    auto *page = new MovieDetailsScreen(movie({}, url), nullptr, [play = openPlayer()](MediaCatalogItemPtr item) {
        return play(item->title(), item->url());
    });
    push(page);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return playbackOnTop() != nullptr; }));
    EXPECT_EQ(playbackOnTop()->title(), "Item title");
    EXPECT_EQ(playbackOnTop()->url(), url);
    // Up to 10 s for the player to request the address from the test server, proof that playback
    // really started.
    ASSERT_TRUE(vktest::waitUntil([&] { return server.hits("/movie/m.mkv") >= 1; }, 10s));
    press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return navigator().top() == page && page->hasFocus(); }));
    EXPECT_EQ(page->focusedControl(), "start");
}

TEST_F(MovieDetails, BackFromThePlayerPutsTheCursorOnResumeSoOneOkGoesOn)
{
    const QString url = server.url("/movie/m.mkv").toString();
    struct Case {
        const char *name;
        std::optional<int> storedBefore; // a position the film had when the page opened
        int movesBeforeOk;               // Right presses: 0 plays the row's first control
    };
    // Cases differ in where the film started from: nothing stored, resume from 300 s, or Right to
    // start over despite 300 s. In every case the cursor must come back on resume.
    const Case cases[] = {
        {"first play from the start", std::nullopt, 0},
        {"resumed", 300, 0},
        {"started over", 300, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first so the first case opens with no stored position and therefore no resume
        // control.
        KeyValueStore::instance().remove(AppMediaSettings::resumePositionsKey);
        if (c.storedBefore)
            KeyValueStore::instance().setString(AppMediaSettings::resumePositionsKey,
                                                QStringLiteral("{\"%1\": %2}").arg(url).arg(*c.storedBefore));
        vktest::await(AppMediaSettings::initialize());
        auto *page = new MovieDetailsScreen(movie({}, url), nullptr, [play = openPlayer()](MediaCatalogItemPtr item) {
            return play(item->title(), item->url());
        });
        push(page);
        for (int i = 0; i < c.movesBeforeOk; ++i)
            press(Qt::Key_Right);
        press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil([&] { return playbackOnTop() != nullptr; }));
        // The position the player records while the film plays (this address
        // has no film, so the test records it in the player's stead).
        vktest::await(AppMediaSettings::recordResumePosition(url, 125s, 600s, false));
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return navigator().top() == page && page->hasFocus(); }));
        EXPECT_EQ(page->resumeLabel(), "Resume from 02:05");
        EXPECT_EQ(page->focusedControl(), "resume");
        // One OK resumes at the recorded point.
        press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil([&] { return playbackOnTop() != nullptr; }));
        // The resume control starts the player at the recorded 125 s, not at the 300 s stored
        // before.
        EXPECT_EQ(playbackOnTop()->startPosition(), 125s);
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return navigator().top() == page && page->hasFocus(); }));
        // The user's own move holds once made: Back from a start over keeps no hold on it.
        press(Qt::Key_Right);
        EXPECT_EQ(page->focusedControl(), "start");
        // A later recorded position does not move the cursor; only the return from the player puts
        // it on resume.
        vktest::await(AppMediaSettings::recordResumePosition(url, 130s, 600s, false));
        EXPECT_EQ(page->focusedControl(), "start");
        close(page);
    }
}

} // namespace
