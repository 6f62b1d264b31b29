// The library page driven by keys and the pointer in the real app root, with
// the real store, PIN pad and keyring of a throw-away profile.
#include "library_page_support.h"
#include "log_capture.h"
#include "ui/poster_card.h"

#include <QTest>

using namespace vk;
using namespace libtest;
using namespace std::chrono_literals;

namespace {

// "side 1 | All", "grid 3 | All", "bar MOVIES | All": where the key cursor is
// and which row is selected.
QString describe(MediaLibraryScreen *page)
{
    // Focus is checked in the order search field, section bar, sidebar, and the grid is what
    // remains, so "grid N" means none of the other three holds the cursor.
    QString where;
    if (page->searchField()->hasFocus())
        where = QStringLiteral("search");
    else if (page->sectionBarFocused())
        where = QStringLiteral("bar ") + MediaSectionBar::label(*page->sectionBarCursor());
    else if (page->sidebarFocused())
        where = QStringLiteral("side %1").arg(page->sidebarIndex());
    else
        where = QStringLiteral("grid %1").arg(page->gridIndex());
    QString selected;
    for (const auto &row : page->sidebarRows()) {
        if (row.selected)
            selected = row.label;
    }
    return where + QStringLiteral(" | ") + selected;
}

struct Step {
    Qt::Key key;
    const char *expected;
};

} // namespace

// A fresh movie page starts with the cursor on the sidebar's All row, not in the grid.
TEST_F(LibraryPageTest, OpensOnAllWithNoPosterFramed)
{
    MediaLibraryScreen *page = open();
    EXPECT_EQ(describe(page), QStringLiteral("side 1 | All"));
    const auto rows = page->sidebarRows();
    // Three fixed rows (Recently Watched, All, FAVOURITES) come before the five movie categories;
    // All counts the five eligible items.
    ASSERT_EQ(rows.size(), 8);
    const std::pair<const char *, int> expected[] = {{"Recently Watched", 0}, {"All", 5},          {"FAVOURITES", 0},
                                                     {"Westerns", 1},         {"Empty Listed", 0}, {"Sci-Fi Movies", 2},
                                                     {"MOVIES", 1},           {"Film Shows", 1}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(rows[i].label, QString::fromUtf8(expected[i].first));
        EXPECT_EQ(rows[i].count, expected[i].second) << i;
    }
    // The store knows the page's categories.
    EXPECT_TRUE(AppMediaSettings::categories(MediaCategoryKind::movie).contains(QStringLiteral("Film Shows")));
    // Two rows: the second only partly in view at 1280x720.
    EXPECT_EQ(page->laidOutTiles(), QList<int>({0, 1, 2, 3, 4}));
}

// With no items only the three fixed rows remain, all counting zero, and the layout gains an
// "empty" area in place of tiles.
TEST_F(LibraryPageTest, EmptyCatalogueShowsNoContentAndTheFixedRows)
{
    MediaLibraryScreen *page = open(true, {}, {});
    const auto rows = page->sidebarRows();
    ASSERT_EQ(rows.size(), 3);
    for (const auto &row : rows)
        EXPECT_EQ(row.count, 0);
    EXPECT_TRUE(page->pageLayout().has(QStringLiteral("empty")));
    // Right into the empty grid, Enter there does nothing, Left comes back.
    for (const Step &step : std::initializer_list<Step>{
             {Qt::Key_Right, "grid 0 | All"}, {Qt::Key_Return, "grid 0 | All"}, {Qt::Key_Left, "side 1 | All"}}) {
        // Enter on the empty grid leaves the cursor at grid 0 and opens nothing; Left returns to
        // the selected sidebar row.
        press(step.key);
        EXPECT_EQ(describe(page), QString::fromUtf8(step.expected));
    }
    // opened holds each item the page asked to open; none here.
    EXPECT_TRUE(opened.empty());
}

// With no items there is no grid row to go up from: the sidebar's top row
// leads to the section bar and the search instead, keys alone.
TEST_F(LibraryPageTest, WithNoItemsUpFromTheSidebarsTopRowReachesTheSectionBarAndTheSearch)
{
    MediaLibraryScreen *page = open(false, {}, {});
    // Up from the sidebar's top row goes to the bar and then the search; Down from the bar enters
    // the empty grid at 0, and Left from there returns to sidebar row 0.
    for (const Step &step : std::initializer_list<Step>{{Qt::Key_Up, "side 0 | Recently Watched"},
                                                        {Qt::Key_Up, "bar SERIES | Recently Watched"},
                                                        {Qt::Key_Down, "grid 0 | Recently Watched"},
                                                        {Qt::Key_Left, "side 0 | Recently Watched"},
                                                        {Qt::Key_Up, "bar SERIES | Recently Watched"},
                                                        {Qt::Key_Up, "search | Recently Watched"}}) {
        pressAndSettle(page, step.key);
        ASSERT_EQ(describe(page), QString::fromUtf8(step.expected)) << "after key " << step.key;
    }
}

// Walks the 5 items in a three-column grid, row by row: index = row × 3 + column, so 1 is row 0
// column 1 and Down from it reaches 4; Down from 2 would be 5, which does not exist, so the cursor
// stays.
TEST_F(LibraryPageTest, KeyWalkOverTheEdges)
{
    MediaLibraryScreen *page = open();
    // Edges never wrap: Left from the first column goes to the selected sidebar row, Up from the
    // grid's top row to the section bar and from there to the search; Down from the bar goes back
    // to the tile it left and from the field to the first result.
    const Step walk[] = {
        {Qt::Key_Left, "side 1 | All"}, // nothing left of the sidebar
        {Qt::Key_Right, "grid 0 | All"},
        {Qt::Key_Right, "grid 1 | All"},
        {Qt::Key_Right, "grid 2 | All"},
        {Qt::Key_Right, "grid 2 | All"}, // third column: no wrap
        {Qt::Key_Down, "grid 2 | All"},  // 5 is not there
        {Qt::Key_Left, "grid 1 | All"},
        {Qt::Key_Down, "grid 4 | All"},
        {Qt::Key_Right, "grid 4 | All"}, // the last item
        {Qt::Key_Down, "grid 4 | All"},
        {Qt::Key_Left, "grid 3 | All"},
        {Qt::Key_Left, "side 1 | All"}, // first column: to the selected row
        {Qt::Key_Up, "side 0 | Recently Watched"},
        {Qt::Key_Up, "side 0 | Recently Watched"},
        {Qt::Key_Down, "side 1 | All"},
        {Qt::Key_Down, "side 2 | FAVOURITES"},
        {Qt::Key_Down, "side 3 | Westerns"},
        {Qt::Key_Down, "side 4 | Empty Listed"},
        {Qt::Key_Down, "side 5 | Sci-Fi Movies"},
        {Qt::Key_Down, "side 6 | MOVIES"},
        {Qt::Key_Down, "side 7 | Film Shows"},
        {Qt::Key_Down, "side 7 | Film Shows"}, // stops at the last category
        {Qt::Key_Right, "grid 0 | Film Shows"},
        {Qt::Key_Up, "bar MOVIES | Film Shows"}, // above the top row: the section bar
        {Qt::Key_Left, "bar LIVE | Film Shows"},
        {Qt::Key_Left, "bar LIVE | Film Shows"},
        {Qt::Key_Down, "grid 0 | Film Shows"}, // back where it left
        {Qt::Key_Up, "bar MOVIES | Film Shows"},
        {Qt::Key_Up, "search | Film Shows"}, // above the section bar: the search field
        {Qt::Key_Up, "search | Film Shows"},
        {Qt::Key_Down, "grid 0 | Film Shows"}, // out of the field, onto the first result
        {Qt::Key_Left, "side 7 | Film Shows"},
    };
    // Each step is checked before the next key, so a failure names the first key that went wrong.
    for (const Step &step : walk) {
        pressAndSettle(page, step.key);
        ASSERT_EQ(describe(page), QString::fromUtf8(step.expected)) << "after key " << step.key;
    }
}

// The page is built from a hand-made config rather than open() so the section callback can be
// captured into reported.
TEST_F(LibraryPageTest, SectionBarKeysReportTheSectionAndTheFrameLeavesTheTiles)
{
    std::vector<MediaLibrarySection> reported;
    MediaLibraryConfig config;
    config.kind = MediaLibraryKind::movies;
    config.session = session(true);
    config.section = MediaLibrarySection::movies;
    config.onSectionChanged = [&](MediaLibrarySection s) { reported.push_back(s); };
    auto *page = new MediaLibraryScreen(std::move(config));
    navigator().push(page);
    // Keys only reach the page once it holds focus, which arrives after the push.
    ASSERT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
    // Right enters the grid at 0 and Up goes on to the section bar, whose cursor starts on the
    // configured section.
    press(Qt::Key_Right);
    press(Qt::Key_Up);
    EXPECT_EQ(describe(page), QStringLiteral("bar MOVIES | All"));
    press(Qt::Key_Return); // the selected one: nothing
    EXPECT_TRUE(reported.empty());
    // Right moves the bar's cursor from MOVIES to SERIES; Enter there reports that section exactly
    // once.
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], MediaLibrarySection::series);
}

TEST_F(LibraryPageTest, SearchFindsWithinTheRowAndKeysInTheFieldNeverMoveTheGrid)
{
    MediaLibraryScreen *page = open();
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    ASSERT_EQ(describe(page), QStringLiteral("grid 1 | All"));
    // Clicking the search area gives the field focus, which arrives asynchronously.
    click(page->pageLayout().rect(QStringLiteral("search")).center());
    ASSERT_TRUE(vktest::waitUntil([&] { return page->searchField()->hasFocus(); }));
    // Typed straight into the field; the spaces around star are ignored when matching, as both
    // titles containing star show up.
    QTest::keyClicks(page->searchField(), QStringLiteral(" star "));
    EXPECT_EQ(titles(page->visibleItems()), QStringList({"Lone Star", "STARGATE"}));
    // Typing put the highlight back on the first tile and left the cursor in the grid.
    EXPECT_EQ(page->gridIndex(), 0);
    EXPECT_FALSE(page->sidebarFocused());
    // With the field focused, Up, Left and Right all leave the cursor in the search field.
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Left, Qt::Key_Right}) {
        press(key);
        EXPECT_EQ(describe(page), QStringLiteral("search | All")) << key;
    }
    // Enter submits and hands the keys back to the page; nothing is opened.
    press(Qt::Key_Return);
    EXPECT_TRUE(page->hasFocus());
    // The query is kept as typed, spaces included.
    EXPECT_EQ(page->searchQuery(), QStringLiteral(" star "));
    // A short pause gives any queued open a chance to happen before checking that none did.
    vktest::spin(50ms);
    EXPECT_TRUE(opened.empty());
    // The search stays when another row is selected, and applies there.
    press(Qt::Key_Left);
    press(Qt::Key_Down);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->sidebarIndex() == 2; }));
    press(Qt::Key_Down);
    ASSERT_TRUE(vktest::waitUntil([&] { return describe(page) == QStringLiteral("side 3 | Westerns"); }));
    // The query " star " still applies: of Westerns' items only Lone Star matches.
    EXPECT_EQ(titles(page->visibleItems()), QStringList({"Lone Star"}));
    // The clear button empties it.
    click(page->pageLayout().rect(QStringLiteral("searchClear")).center());
    EXPECT_EQ(page->searchQuery(), QString());
    EXPECT_EQ(page->searchField()->text(), QString());
    // Once the query is empty the clear button's area is gone from the layout.
    EXPECT_FALSE(page->pageLayout().has(QStringLiteral("searchClear")));
    // Escape while typing leaves the field; a second one closes the page.
    click(page->pageLayout().rect(QStringLiteral("search")).center());
    QTest::keyClicks(page->searchField(), QStringLiteral("al"));
    // Held as a QPointer so the stack checks stay meaningful once the page has been closed.
    const QPointer<MediaLibraryScreen> watched(page);
    // The first Escape only takes focus out of the field and keeps the query "al".
    press(Qt::Key_Escape);
    EXPECT_TRUE(navigator().isOnStack(watched));
    EXPECT_TRUE(page->hasFocus());
    EXPECT_EQ(page->searchQuery(), QStringLiteral("al"));
    press(Qt::Key_Escape);
    EXPECT_FALSE(navigator().isOnStack(watched));
}

TEST_F(LibraryPageTest, RefusedPinKeepsCursorAndSelectionAdultItemFromAllAsks)
{
    // A PIN, PIN protection on and the adult block off: the Adult 18+ row and Night Shift are
    // listed, and reaching them asks for the PIN.
    vktest::await(AppParentalControls::savePin(QStringLiteral("2580")));
    vktest::await(AppParentalControls::setPinProtection(true));
    vktest::await(AppParentalControls::setBlockAdultContent(false));
    MediaLibraryScreen *page = open();
    // Rows: ... 5 Sci-Fi Movies, 6 Adult 18+.
    for (int row = 2; row <= 5; ++row) {
        press(Qt::Key_Down);
        ASSERT_TRUE(vktest::waitUntil([&] { return page->sidebarIndex() == row; }));
    }
    ASSERT_EQ(describe(page), QStringLiteral("side 5 | Sci-Fi Movies"));
    press(Qt::Key_Right);
    ASSERT_EQ(describe(page), QStringLiteral("grid 0 | Sci-Fi Movies"));
    // Back to the sidebar on row 5, then Down onto the adult row, which brings up the PIN pad.
    press(Qt::Key_Left);
    press(Qt::Key_Down);
    PinEntryDialog *dialog = pinDialog();
    ASSERT_TRUE(dialog);
    // A wrong PIN shows the error and keeps the pad open for another try.
    harness->typeDigits("1111");
    EXPECT_EQ(dialog->error(), QStringLiteral("Incorrect PIN"));
    EXPECT_TRUE(dialog->isVisible());
    press(Qt::Key_Escape);
    ASSERT_TRUE(pinDialogGone());
    ASSERT_TRUE(vktest::waitUntil([&] { return page->message()->visible(); }));
    EXPECT_EQ(page->message()->text(), QStringLiteral("Access denied"));
    // The cursor stays on the adult row while the selection stays on Sci-Fi Movies, the row chosen
    // before.
    EXPECT_EQ(describe(page), QStringLiteral("side 6 | Sci-Fi Movies"));
    EXPECT_TRUE(navigator().isOnStack(page));

    // From "All" the adult item sits among the others: opening it asks.
    click(page->rowRect(1).center());
    ASSERT_TRUE(vktest::waitUntil([&] { return describe(page) == QStringLiteral("side 1 | All"); }));
    // Night Shift sits at index 3, the first column of the grid's second row, so Right then Down
    // reaches it.
    ASSERT_EQ(titles(page->visibleItems()).indexOf(QStringLiteral("Night Shift")), 3);
    press(Qt::Key_Right);
    press(Qt::Key_Down);
    ASSERT_EQ(describe(page), QStringLiteral("grid 3 | All"));
    press(Qt::Key_Return);
    ASSERT_TRUE(pinDialog());
    // Cancelling the pad opens nothing and writes no history.
    press(Qt::Key_Escape);
    ASSERT_TRUE(pinDialogGone());
    vktest::spin(50ms);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(AppMediaSettings::channelHistory().size(), 0);
    press(Qt::Key_Return);
    ASSERT_TRUE(pinDialog());
    harness->typeDigits("2580");
    ASSERT_TRUE(vktest::waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.back().item->title(), QStringLiteral("Night Shift"));
    // A movie of an ordinary category opens without a word.
    press(Qt::Key_Escape); // the details stand-in
    ASSERT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
    // Up from index 3 goes to index 0, Lone Star, which opens with no PIN asked.
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened.back().item->title(), QStringLiteral("Lone Star"));
    EXPECT_FALSE(root->findChild<PinEntryDialog *>() && root->findChild<PinEntryDialog *>()->isVisible());
}

// An adult category between two others: whatever the answer to its PIN,
// Down goes on to the next row and asks nothing there.
TEST_F(LibraryPageTest, TheAdultRowInTheMiddleNeverTrapsTheCursor)
{
    vktest::await(AppParentalControls::savePin(QStringLiteral("2580")));
    vktest::await(AppParentalControls::setPinProtection(true));
    vktest::await(AppParentalControls::setBlockAdultContent(false));
    struct Case {
        const char *name;
        const char *typed; // null: Escape at once
        bool cancelAfter;
        const char *onAdultRow;
    };
    // Cancelling at once, or after a wrong PIN, leaves the cursor on the adult row with the
    // selection still on Westerns and shows the message; the right PIN selects the adult row with
    // no message.
    const Case cases[] = {
        {"cancel", nullptr, true, "side 4 | Westerns"},
        {"wrong PIN, then cancel", "1111", true, "side 4 | Westerns"},
        {"right PIN", "2580", false, "side 4 | Adult 18+"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Playlist order puts the rows at 3 Westerns, 4 Adult 18+ and 5 Sci-Fi Movies, after the
        // three fixed rows.
        MediaLibraryScreen *page = open(
            true, items(), {QStringLiteral("Westerns"), QStringLiteral("Adult 18+"), QStringLiteral("Sci-Fi Movies")});
        for (int row = 2; row <= 3; ++row)
            pressAndSettle(page, Qt::Key_Down);
        ASSERT_EQ(describe(page), QStringLiteral("side 3 | Westerns"));
        press(Qt::Key_Down);
        ASSERT_TRUE(pinDialog());
        if (c.typed)
            harness->typeDigits(c.typed);
        if (c.cancelAfter)
            press(Qt::Key_Escape);
        ASSERT_TRUE(pinDialogGone());
        // Waits until the PIN's answer has been applied to the selection before reading where the
        // cursor is.
        ASSERT_TRUE(vktest::waitUntil([&] { return page->selectionsPending() == 0; }));
        EXPECT_EQ(describe(page), QString::fromUtf8(c.onAdultRow));
        EXPECT_EQ(page->message()->visible(), c.cancelAfter);
        // Whatever the answer, Down leaves the adult row for Sci-Fi Movies and brings up no second
        // pad.
        pressAndSettle(page, Qt::Key_Down);
        EXPECT_EQ(describe(page), QStringLiteral("side 5 | Sci-Fi Movies"));
        EXPECT_FALSE(root->findChild<PinEntryDialog *>() && root->findChild<PinEntryDialog *>()->isVisible());
        // The page is removed and its deferred deletion delivered, so the next case opens a new
        // page with the old one gone.
        navigator().remove(page);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(LibraryPageTest, StaleMemosStepByStep)
{
    MediaLibraryScreen *page = open();
    // Sidebar rows as label=count joined by commas, in their order.
    const auto rowsText = [&] {
        QStringList out;
        for (const auto &row : page->sidebarRows())
            out << QStringLiteral("%1=%2").arg(row.label).arg(row.count);
        return out.join(QLatin1Char(','));
    };
    const auto tiles = [&] { return titles(page->visibleItems()).join(QLatin1Char(',')); };
    struct Stage {
        const char *name;
        std::function<void()> act;
        const char *rows;
        const char *tiles;
    };
    // Each stage acts on the settings or the page, then expects rows and tiles: hiding Sci-Fi
    // Movies drops its row and both its items (All 5 to 3); lifting the block adds Adult 18+ and
    // Night Shift (All 4); a favourite from another list counts nothing; a search narrows tiles
    // but no counts; hiding Westerns drops Lone Star, so FAVOURITES goes back to 0.
    const Stage stages[] = {
        {"start", [] {},
         "Recently Watched=0,All=5,FAVOURITES=0,Westerns=1,Empty Listed=0,Sci-Fi Movies=2,MOVIES=1,Film Shows=1",
         "Lone Star,STARGATE,Alien,Blank Group,Film Show Both"},
        {"hide Sci-Fi",
         [] {
             vktest::await(
                 AppMediaSettings::saveHiddenCategories(MediaCategoryKind::movie, {QStringLiteral("Sci-Fi Movies")}));
         },
         "Recently Watched=0,All=3,FAVOURITES=0,Westerns=1,Empty Listed=0,MOVIES=1,Film Shows=1",
         "Lone Star,Blank Group,Film Show Both"},
        {"block off", [] { vktest::await(AppParentalControls::setBlockAdultContent(false)); },
         "Recently Watched=0,All=4,FAVOURITES=0,Westerns=1,Empty Listed=0,Adult 18+=1,MOVIES=1,Film Shows=1",
         "Lone Star,Night Shift,Blank Group,Film Show Both"},
        {"favourite Lone Star", [&] { page->toggleFavourite(page->visibleItems().at(0)); },
         "Recently Watched=0,All=4,FAVOURITES=1,Westerns=1,Empty Listed=0,Adult 18+=1,MOVIES=1,Film Shows=1",
         "Lone Star,Night Shift,Blank Group,Film Show Both"},
        {"another playlist's favourite counts nothing here",
         [] {
             vktest::await(
                 AppMediaSettings::toggleFavourite(MediaCategoryKind::movie, QStringLiteral("http://other/film.mkv")));
         },
         "Recently Watched=0,All=4,FAVOURITES=1,Westerns=1,Empty Listed=0,Adult 18+=1,MOVIES=1,Film Shows=1",
         "Lone Star,Night Shift,Blank Group,Film Show Both"},
        {"history",
         [&] {
             // Opening the third visible tile, Blank Group, writes history; popping the details
             // page returns to the library.
             vktest::await(page->openItem(page->visibleItems().at(2)));
             navigator().pop(); // the details page
             ASSERT_TRUE(vktest::waitUntil([&] { return page->isVisible(); }));
         },
         "Recently Watched=1,All=4,FAVOURITES=1,Westerns=1,Empty Listed=0,Adult 18+=1,MOVIES=1,Film Shows=1",
         "Lone Star,Night Shift,Blank Group,Film Show Both"},
        {"search", [&] { QTest::keyClicks(page->searchField(), QStringLiteral("n")); },
         "Recently Watched=1,All=4,FAVOURITES=1,Westerns=1,Empty Listed=0,Adult 18+=1,MOVIES=1,Film Shows=1",
         "Lone Star,Night Shift,Blank Group"},
        {"hide Westerns: its favourite is not listed, so not counted",
         [] {
             vktest::await(AppMediaSettings::saveHiddenCategories(
                 MediaCategoryKind::movie, {QStringLiteral("Sci-Fi Movies"), QStringLiteral("Westerns")}));
         },
         "Recently Watched=1,All=3,FAVOURITES=0,Empty Listed=0,Adult 18+=1,MOVIES=1,Film Shows=1",
         "Night Shift,Blank Group"},
    };
    for (const Stage &stage : stages) {
        stage.act();
        // Lets the change notifications queued by the stage reach the page before it is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(rowsText(), QString::fromUtf8(stage.rows)) << stage.name;
        EXPECT_EQ(tiles(), QString::fromUtf8(stage.tiles)) << stage.name;
        // What is laid out follows too, not only what is asked for.
        QList<int> expected;
        // Six tiles fit in two rows of three, so the laid-out tiles are the first min(count, 6)
        // indices: 4 visible items give 0 to 3.
        for (int i = 0; i < std::min<int>(int(page->visibleItems().size()), 6); ++i)
            expected << i;
        EXPECT_EQ(page->laidOutTiles(), expected) << stage.name;
    }
    // The favourites row lists nothing now that Lone Star's category is hidden.
    click(page->rowRect(2).center());
    ASSERT_TRUE(vktest::waitUntil([&] { return page->selection().row == LibrarySelection::Row::favourites; }));
    EXPECT_EQ(tiles(), QString());
    EXPECT_EQ(page->sidebarRows()[2].count, 0);
    // Left from the grid with the selected category gone lands on "All".
    click(page->rowRect(6).center()); // Film Shows
    ASSERT_TRUE(vktest::waitUntil([&] { return describe(page) == QStringLiteral("side 6 | Film Shows"); }));
    press(Qt::Key_Right);
    // Film Shows is hidden while the cursor is in its grid, so the Left that follows has no row of
    // that name to return to.
    vktest::await(AppMediaSettings::saveHiddenCategories(
        MediaCategoryKind::movie,
        {QStringLiteral("Sci-Fi Movies"), QStringLiteral("Westerns"), QStringLiteral("Film Shows")}));
    press(Qt::Key_Left);
    EXPECT_EQ(page->sidebarIndex(), 1);
}

TEST_F(LibraryPageTest, OpeningMovesTheItemToTheTopOfRecentlyWatched)
{
    MediaLibraryScreen *page = open();
    const QList<MediaCatalogItemPtr> items = page->visibleItems().toList();
    // Lone Star is opened first and Alien second, so Alien is the newest in the history.
    vktest::await(page->openItem(items.at(0)));
    vktest::await(page->openItem(items.at(2)));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened.back().movie);
    ASSERT_TRUE(opened.back().session);
    // The open passes the movie flag and a session along with the item.
    EXPECT_EQ(opened.back().session->serverUrl(), QStringLiteral("http://127.0.0.1:9"));
    navigator().pop();
    navigator().pop();
    ASSERT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
    click(page->rowRect(0).center());
    ASSERT_TRUE(vktest::waitUntil([&] { return page->selection().row == LibrarySelection::Row::history; }));
    EXPECT_EQ(titles(page->visibleItems()), QStringList({"Alien", "Lone Star"}));
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    ASSERT_EQ(describe(page), QStringLiteral("grid 1 | Recently Watched"));
    // Enter on Lone Star at grid 1 opens it again, which moves it to the history's front.
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return opened.size() == 3; }));
    // The highlight followed Lone Star to the front.
    EXPECT_EQ(titles(page->visibleItems()), QStringList({"Lone Star", "Alien"}));
    // The cursor stays in the grid at index 0 rather than falling back to the sidebar.
    EXPECT_EQ(page->gridIndex(), 0);
    EXPECT_FALSE(page->sidebarFocused());
}

TEST_F(LibraryPageTest, ReadOnlyStoreStillOpensTheDetailsPage)
{
    MediaLibraryScreen *page = open();
    const QString path = vktest::TestProfile::freshStorePath("library-readonly.sqlite");
    // The fresh file is created writable first, then reopened read only, so the history write on
    // Enter fails.
    KeyValueStore::reopen(path);
    KeyValueStore::reopen(path, KeyValueStore::Mode::ReadOnly);
    vktest::LogCapture log;
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0].item->title(), QStringLiteral("Lone Star"));
    const QString lines = log.lines().join(QLatin1Char('\n'));
    // The failed write is logged with its exception's name, and the open goes ahead regardless.
    EXPECT_TRUE(lines.contains(QStringLiteral("Library history write failed: StorageException")))
        << lines.toStdString();
    // The log line leaves out the server's address.
    EXPECT_FALSE(lines.contains(QStringLiteral("127.0.0.1"))) << lines.toStdString();
    // Enter still works afterwards.
    press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    EXPECT_TRUE(vktest::waitUntil([&] { return opened.size() == 2; }));
    // Reopened writable so later code does not run against the read-only store.
    KeyValueStore::reopen(path);
}

TEST_F(LibraryPageTest, PageClosedDuringTheHistoryWritePushesNothing)
{
    MediaLibraryScreen *page = open();
    // The write announces its change before it completes: the page is closed right there.
    QObject closer;
    // Closes the page from inside the store's change signal, while openItem is still waiting for
    // its write.
    AppMediaSettings::revision.subscribe(&closer, [&] {
        if (navigator().isOnStack(page))
            navigator().remove(page);
    });
    vktest::await(page->openItem(page->visibleItems().at(0)));
    // The write still lands, but the closed page pushes no details page, leaving the navigator one
    // page deep.
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(navigator().depth(), 1);
    EXPECT_EQ(AppMediaSettings::channelHistory().size(), 1);
}

TEST_F(LibraryPageTest, FavouritesSurviveRestyleAndTheDetailsRoundTrip)
{
    MediaLibraryScreen *page = open();
    // The star of the first tile.
    PosterCard card;
    card.onToggleFavourite = [] {};
    // A standalone card laid out in tile 0's rect at scale 1.0 gives the star's centre.
    const QPointF star = card.layout(page->tileRect(0), 1.0, false).star.center();
    // Repaints first so the grabbed window shows the page's current state, then reads the star's
    // pixel.
    const auto starColour = [&] {
        page->repaint();
        return root->grab().toImage().pixelColor(harness->toWindow(star));
    };
    const QColor outlined = starColour();
    click(star);
    EXPECT_EQ(page->favouriteUrls(), QSet<QString>({itemUrl(0)}));
    // The painted tile follows (not a picture kept from before): a gold star.
    const QColor gold = starColour();
    // Gold here means red above 200 and blue below 140, and not the outlined colour of before.
    EXPECT_GT(gold.red(), 200);
    EXPECT_LT(gold.blue(), 140);
    EXPECT_NE(gold, outlined);
    // Switching to Arabic mirrors the page; the favourite and its count survive, and the row label
    // is the translated one.
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    ASSERT_TRUE(vktest::waitUntil([&] { return page->layoutDirection() == Qt::RightToLeft; }));
    EXPECT_EQ(page->favouriteUrls().size(), 1);
    EXPECT_EQ(page->sidebarRows()[2].label, AppLanguage::translate(QStringLiteral("FAVOURITES")));
    EXPECT_EQ(page->sidebarRows()[2].count, 1);
    // Under Arabic the first tile is at the right, beside the sidebar: Left
    // goes from the sidebar into the grid and on to the tile drawn on its left.
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    EXPECT_EQ(page->gridIndex(), 1);
    EXPECT_GT(page->tileRect(0).center().x(), page->tileRect(1).center().x());
    EXPECT_GT(page->rowRect(1).center().x(), page->tileRect(0).center().x());
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return opened.size() == 1; }));
    press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
    EXPECT_EQ(page->favouriteUrls(), QSet<QString>({itemUrl(0)}));
    // Another session's list keeps them too, and is registered again.
    auto more = items();
    more << std::make_shared<MediaCatalogItem>(QStringLiteral("Late Film"), QString(), itemUrl(42),
                                               QStringLiteral("Late Films"), QStringLiteral("movie"),
                                               QList<MediaEpisodePtr>{}, AttributeMap{}, QString());
    // A new session with six items, one in the new category Late Films, keeps the favourite,
    // registers that category and lets All count 6.
    page->setSession(session(true, more));
    EXPECT_EQ(page->favouriteUrls().size(), 1);
    EXPECT_TRUE(AppMediaSettings::categories(MediaCategoryKind::movie).contains(QStringLiteral("Late Films")));
    EXPECT_EQ(page->sidebarRows()[1].count, 6);
}

// The search field follows the window and the reading direction, and key
// presses leave its styling as it is (it is not styled again on each one).
TEST_F(LibraryPageTest, SearchFieldFollowsSizeAndDirectionNotKeys)
{
    MediaLibraryScreen *page = open();
    QLineEdit *field = page->searchField();
    // Counting this rule shows whether the style sheet was built once or added to again; it must
    // appear exactly once after every change.
    const auto rule = QStringLiteral("background:transparent");
    const QRect small = field->geometry();
    EXPECT_EQ(field->styleSheet().count(rule), 1);

    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up})
        press(key);
    // Key presses move the cursor but leave the field's size and style sheet alone.
    EXPECT_EQ(field->geometry(), small);
    EXPECT_EQ(field->styleSheet().count(rule), 1);

    harness->window().resize(1920, 1080);
    // The field follows the resize after a delay; it must grow by more than 30 percent of its old
    // width.
    ASSERT_TRUE(vktest::waitUntil([&] { return field->geometry().width() > small.width() * 1.3; }));
    const QRect large = field->geometry();
    // Reads the pixel size when set, else the point size, to compare the font across the language
    // change.
    const int fontSize = field->font().pixelSize() > 0 ? field->font().pixelSize() : int(field->font().pointSizeF());
    EXPECT_EQ(field->styleSheet().count(rule), 1);

    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    ASSERT_TRUE(vktest::waitUntil([&] { return field->layoutDirection() == Qt::RightToLeft; }));
    // Mirrored: the field moves (the brand is now at its right).
    EXPECT_NE(field->geometry().left(), large.left());
    EXPECT_EQ(field->font().pixelSize() > 0 ? field->font().pixelSize() : int(field->font().pointSizeF()), fontSize);
    EXPECT_EQ(field->styleSheet().count(rule), 1);
}
