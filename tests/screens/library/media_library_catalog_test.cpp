// Which items a library page shows, its sidebar rows and counts, against the
// real media state store and parental rules in a throw-away profile.
#include "async_test.h"
#include "test_profile.h"

#include "base/key_value_store.h"
#include "library_fixture.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "screens/library/media_library_catalog.h"

#include <gtest/gtest.h>

using namespace vk;
using libtest::titles;

namespace {

// Only the group and the type differ between the items built here; title, address and the rest are
// the same each time, so each case below varies in those two strings alone.
MediaCatalogItem item(const char *group, const char *type)
{
    return MediaCatalogItem(QStringLiteral("t"), {}, QStringLiteral("http://127.0.0.1:9/x"), QString::fromUtf8(group),
                            QString::fromUtf8(type), {}, {}, {});
}

// Each test gets a fresh store file with media settings and parental controls started on it and
// adult content blocked, so the expected rows leave the adult category and its item out until a
// test lifts the block.
class LibraryCatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store is reopened first so that both initialisations read the new, empty profile and
        // not whatever an earlier test left behind.
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("library-catalog.sqlite"));
        vktest::await(AppMediaSettings::initialize());
        vktest::await(AppParentalControls::initialize());
        vktest::await(AppParentalControls::setBlockAdultContent(true));
    }
    void TearDown() override { KeyValueStore::reopen(); }

    // Flattens the catalog's groups into name and count pairs in their given order, so one vector
    // comparison checks order, names and counts together.
    static std::vector<std::pair<QString, int>> rows(MediaLibraryCatalog &catalog)
    {
        std::vector<std::pair<QString, int>> out;
        for (const auto &group : catalog.groups())
            out.emplace_back(group.name, group.count);
        return out;
    }
};

} // namespace

// Kind rules as the cases show them: the type decides when it reads movie or series, with spaces
// and case ignored; an empty or unknown type such as episode or live leaves it to the group's
// words; a group with words of both kinds lands on both pages, one with neither on none.
TEST(LibraryKind, TypeDecidesElseTheGroupsWords)
{
    struct Case {
        const char *group;
        const char *type;
        bool movie, series;
    };
    const Case cases[] = {
        {"Anything", " Movie", true, false},
        {"Anything", "SERIES ", false, true},
        {"Movies", "series", false, true},      // the type wins over the group
        {"Kids Shows", "episode", false, true}, // an unknown type falls to the group
        {"Top Films", "", true, false},
        {"VOD Latest", "", true, false},
        {"Drama Series", "", false, true},
        {"Film Shows", "", true, true}, // words of both kinds: both pages
        {"News", "", false, false},
        {"", "", false, false},
        {"Movies", "live", true, false},
    };
    for (const Case &c : cases) {
        const MediaCatalogItem it = item(c.group, c.type);
        EXPECT_EQ(MediaLibraryCatalog::isOfKind(it, true), c.movie) << c.group << "/" << c.type;
        EXPECT_EQ(MediaLibraryCatalog::isOfKind(it, false), c.series) << c.group << "/" << c.type;
    }
    // Each tuple is the group, the page (true for movies) and the category expected: the group
    // trimmed, or when it is empty or only whitespace, the page's own upper-case name.
    const std::tuple<const char *, bool, const char *> categories[] = {
        {"  Westerns ", true, "Westerns"}, {"", true, "MOVIES"}, {" \t", false, "SERIES"}, {"Drama", false, "Drama"}};
    for (const auto &[group, movies, category] : categories)
        EXPECT_EQ(MediaLibraryCatalog::categoryFor(item(group, ""), movies), QString::fromUtf8(category)) << group;
}

TEST_F(LibraryCatalogTest, RowsAndCountsOfBothPages)
{
    // A movie page over the shared items with the playlist's movie categories; five items are
    // eligible while adult content is blocked.
    MediaLibraryCatalog movies(true, libtest::items(), libtest::movieCategories());
    EXPECT_EQ(titles(movies.eligibleItems()),
              QStringList({"Lone Star", "STARGATE", "Alien", "Blank Group", "Film Show Both"}));
    // The playlist's names first (blank and blocked ones skipped, an empty one
    // kept with 0), then the names only items carry.
    const std::vector<std::pair<QString, int>> movieRows = {
        {"Westerns", 1}, {"Empty Listed", 0}, {"Sci-Fi Movies", 2}, {"MOVIES", 1}, {"Film Shows", 1}};
    EXPECT_EQ(rows(movies), movieRows);
    // The store hears the names with the items' categories after them, repeats kept.
    EXPECT_EQ(movies.registrationList(),
              libtest::movieCategories() +
                  QStringList({"Westerns", "Sci-Fi Movies", "Sci-Fi Movies", "Adult 18+", "MOVIES", "Film Shows"}));

    // The series page gets only one playlist name, so its other rows come from names that only the
    // items carry.
    MediaLibraryCatalog series(false, libtest::items(), {QStringLiteral("Drama Series")});
    EXPECT_EQ(titles(series.eligibleItems()),
              QStringList({"Breaking Ground", "Kids Show", "Series In Movies", "Film Show Both"}));
    const std::vector<std::pair<QString, int>> seriesRows = {
        {"Drama Series", 1}, {"Kids Shows", 1}, {"Movies", 1}, {"Film Shows", 1}};
    EXPECT_EQ(rows(series), seriesRows);

    // With the block off the adult category and its item come back.
    vktest::await(AppParentalControls::setBlockAdultContent(false));
    // The catalog is told of the parental change by hand; the count then goes from 5 to 6 and
    // Adult 18+ takes its place among the playlist's names, after Sci-Fi Movies.
    movies.parentalChanged();
    EXPECT_EQ(movies.eligibleCount(), 6);
    EXPECT_EQ(rows(movies)[3], std::make_pair(QStringLiteral("Adult 18+"), 1));

    // With no items and no playlist names there are no groups at all, and even a default selection
    // with an empty query shows nothing.
    MediaLibraryCatalog empty(true, {}, {});
    EXPECT_EQ(empty.eligibleCount(), 0);
    EXPECT_TRUE(empty.groups().empty());
    EXPECT_TRUE(empty.visible({}, {}, {}).isEmpty());
}

TEST_F(LibraryCatalogTest, SearchAppliesWithinTheSelectedRow)
{
    MediaLibraryCatalog movies(true, libtest::items(), libtest::movieCategories());
    using Row = LibrarySelection::Row;
    struct Case {
        Row row;
        const char *group; // null: none
        const char *query;
        QStringList expected;
    };
    // The query is trimmed and matched without regard to case inside titles, and only within the
    // selected row; a group row naming an unknown group, or no group, yields nothing, and a
    // whitespace-only query filters nothing.
    const Case cases[] = {
        {Row::all, nullptr, " star ", {"Lone Star", "STARGATE"}},
        {Row::all, nullptr, "STAR", {"Lone Star", "STARGATE"}},
        {Row::all, nullptr, "stargate", {"STARGATE"}},
        {Row::group, "Westerns", "star", {"Lone Star"}},
        {Row::group, "Sci-Fi Movies", "", {"STARGATE", "Alien"}},
        {Row::group, "Gone", "", {}},
        {Row::group, nullptr, "", {}},
        {Row::favourites, nullptr, "", {"Alien"}},
        {Row::history, nullptr, "", {}},
        {Row::all, nullptr, "   ", {"Lone Star", "STARGATE", "Alien", "Blank Group", "Film Show Both"}},
    };
    // Two favourites, but item 3 is blocked, so the favourites row lists Alien alone.
    const QSet<QString> favourites{libtest::itemUrl(2), libtest::itemUrl(3)}; // Night Shift is blocked
    for (const Case &c : cases) {
        LibrarySelection selection{c.row, std::nullopt};
        if (c.group)
            selection.group = QString::fromUtf8(c.group);
        EXPECT_EQ(titles(movies.visible(selection, favourites, QString::fromUtf8(c.query))), c.expected)
            << c.query << " " << (c.group ? c.group : "-");
    }
    // Narrowing a query step by step gives what a fresh search gives.
    const LibrarySelection all{Row::all, std::nullopt};
    // Narrowing and widening queries on one catalog, then a query it never saw, must match what a
    // fresh search gives; "n" keeps titles with an n in any case and drops STARGATE and Film Show
    // Both.
    for (const char *q : {"a", "al", "ali", "al", ""})
        movies.visible(all, favourites, QString::fromUtf8(q));
    EXPECT_EQ(titles(movies.visible(all, favourites, QStringLiteral("n"))),
              QStringList({"Lone Star", "Alien", "Blank Group"}));
}

TEST_F(LibraryCatalogTest, HistoryKeepsEligibleItemsOfTheKindNewestFirst)
{
    MediaLibraryCatalog movies(true, libtest::items(), libtest::movieCategories());
    EXPECT_EQ(movies.historyCount(), 0);
    // Writes one history record for item n's address under the given type, waiting until the store
    // has it.
    const auto record = [](int n, const char *type) {
        vktest::await(AppMediaSettings::recordChannelHistory(
            AppChannelRecord(libtest::itemUrl(n), QStringLiteral("x"), QString(), QString::fromUtf8(type))));
    };
    // Of these six records only items 0 and 2 qualify: item 3 is blocked, item 5's address belongs
    // to no movie item, and item 1 was recorded as a series; recording 0 again puts it ahead of 2.
    record(0, "movie");
    record(3, "movie");  // blocked
    record(5, "movie");  // a series address under the movie type: no movie item has it
    record(1, "series"); // of the other kind
    record(2, "movie");
    record(0, "movie"); // again: to the front
    movies.mediaSettingsChanged();
    EXPECT_EQ(titles(movies.history()), QStringList({"Lone Star", "Alien"}));
    // Only the history moved: who is eligible was not worked out again.
    EXPECT_EQ(movies.eligibleComputations(), 1);
}

TEST_F(LibraryCatalogTest, TwoItemsOfOneAddressMapToTheLastEligible)
{
    QList<MediaCatalogItemPtr> list;
    // Each item's group is its own title, so hiding the category Second hides only the second item
    // while both keep the one address.
    for (const char *title : {"First", "Second"})
        list << std::make_shared<MediaCatalogItem>(QString::fromUtf8(title), QString(), QStringLiteral("http://h/same"),
                                                   QString::fromUtf8(title), QStringLiteral("movie"),
                                                   QList<MediaEpisodePtr>{}, AttributeMap{}, QString());
    MediaLibraryCatalog movies(true, list, {});
    vktest::await(AppMediaSettings::recordChannelHistory(
        AppChannelRecord(QStringLiteral("http://h/same"), QStringLiteral("x"), QString(), QStringLiteral("movie"))));
    // The shared address resolves to the later of the two eligible items.
    EXPECT_EQ(titles(movies.history()), QStringList({"Second"}));
    // With the last one's category hidden, the one before stands in.
    AppMediaSettings::registerCategories(MediaCategoryKind::movie, {QStringLiteral("First"), QStringLiteral("Second")});
    vktest::await(AppMediaSettings::saveHiddenCategories(MediaCategoryKind::movie, {QStringLiteral("Second")}));
    movies.mediaSettingsChanged();
    EXPECT_EQ(titles(movies.history()), QStringList({"First"}));
    // Hiding a category changes who is eligible, so this time the eligible set was worked out
    // again, unlike after a history-only change.
    EXPECT_EQ(movies.eligibleComputations(), 2);
}
