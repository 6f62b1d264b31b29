// The movie and series hubs: three pages built once, switched by the section
// bar, each keeping its state; Back closes the whole hub.
#include "base/errors.h"
#include "library_page_support.h"

using namespace vk;
using namespace libtest;
using namespace std::chrono_literals;

namespace {

// Fixture on top of LibraryPageTest that opens a movies hub on the navigator and drives its
// section bar with keys, the way a user reaches the bar from a page's grid.
class LibraryHubTest : public LibraryPageTest {
protected:
    // Without a section the screen is built as a hub holding all three pages (first test); with
    // one it holds only a movies page that shows that section on its bar (second test). It returns
    // once the current page has focus, so the key presses that follow reach that page.
    MoviesScreen *openMovies(std::optional<MediaLibrarySection> section = std::nullopt)
    {
        MoviesScreenConfig config;
        config.items = items();
        config.categories = movieCategories();
        // This series category list is what the series page later shows as its fourth sidebar row.
        config.otherCategories.insert(MediaCategoryKind::series, {QStringLiteral("Drama Series")});
        // The server address and credentials go to the hub, and the first test checks that they
        // reach the series page's config as well.
        config.serverUrl = QStringLiteral("http://127.0.0.1:9");
        config.credentials = QStringLiteral("user:pass");
        config.section = section;
        auto *hub = new MoviesScreen(std::move(config));
        navigator().push(hub);
        // EXPECT rather than ASSERT: a focus timeout is reported, but the hub is still returned.
        EXPECT_TRUE(vktest::waitUntil([&] { return hub->currentPage() && hub->currentPage()->hasFocus(); }));
        return hub;
    }
    // Up from the grid's first row to the bar, along it, Enter.
    void switchWithKeys(int steps)
    {
        // Right and then Up take the cursor from the grid onto the section bar.
        press(Qt::Key_Right);
        press(Qt::Key_Up);
        // The sign picks the direction and the magnitude gives the count: +1 is one Right and -2
        // is two Lefts. With the bar order the tests rely on (live, movies, series), +1 from
        // movies lands on series and -2 from series lands on live.
        for (int i = 0; i < std::abs(steps); ++i)
            press(steps < 0 ? Qt::Key_Left : Qt::Key_Right);
        press(Qt::Key_Return);
    }
};

} // namespace

TEST_F(LibraryHubTest, SectionBarSwitchesPagesThatKeepTheirState)
{
    MoviesScreen *hub = openMovies();
    ASSERT_TRUE(hub->isHub());
    EXPECT_EQ(hub->currentSection(), MediaLibrarySection::movies);
    MediaLibraryScreen *movies = hub->moviesPage();
    MediaLibraryScreen *series = hub->seriesPage();
    ASSERT_TRUE(movies && series && hub->page(MediaLibrarySection::live));
    EXPECT_TRUE(movies->isMovies());
    EXPECT_FALSE(series->isMovies());
    // Favourites the second visible item. After the round trip through the other pages, the test
    // expects exactly that item's URL among the favourites and a count of 1 on the third sidebar
    // row.
    movies->toggleFavourite(movies->visibleItems().at(1));
    // Baseline for the movies catalogue's computation count. It is compared after the store
    // changes while the page is hidden, and again after the page is shown.
    const int computed = movies->catalog().eligibleComputations();
    // The hidden series page has not gone through the list yet: the
    // categories only its items carry are not registered.
    EXPECT_TRUE(AppMediaSettings::categories(MediaCategoryKind::movie).contains(QStringLiteral("Sci-Fi Movies")));
    EXPECT_FALSE(AppMediaSettings::categories(MediaCategoryKind::series).contains(QStringLiteral("Kids Shows")));

    switchWithKeys(+1);
    ASSERT_TRUE(vktest::waitUntil([&] { return hub->currentSection() == MediaLibrarySection::series; }));
    ASSERT_TRUE(vktest::waitUntil([&] { return series->hasFocus(); }));
    // Showing the series page is what registers the categories that only its items carry.
    EXPECT_TRUE(AppMediaSettings::categories(MediaCategoryKind::series).contains(QStringLiteral("Kids Shows")));
    EXPECT_FALSE(movies->isVisible());
    EXPECT_EQ(titles(series->visibleItems()),
              QStringList({"Breaking Ground", "Kids Show", "Series In Movies", "Film Show Both"}));
    EXPECT_EQ(series->sidebarRows()[3].label, QStringLiteral("Drama Series"));
    // The series page of the movies hub can reach the server (else episodes get unusable addresses).
    EXPECT_EQ(series->config().serverUrl, QStringLiteral("http://127.0.0.1:9"));
    EXPECT_EQ(series->config().credentials, QStringLiteral("user:pass"));

    // A hidden page works nothing out when the store changes.
    vktest::await(AppMediaSettings::saveHiddenCategories(MediaCategoryKind::movie, {QStringLiteral("Westerns")}));
    // Lets queued notifications from the store save arrive before the count is read. An unchanged
    // count then means the hidden page ignored them, not that it had not heard of them yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(movies->catalog().eligibleComputations(), computed);

    switchWithKeys(-2); // to LIVE
    ASSERT_TRUE(vktest::waitUntil([&] { return hub->currentSection() == MediaLibrarySection::live; }));
    ASSERT_TRUE(vktest::waitUntil([&] { return hub->page(MediaLibrarySection::live)->hasFocus(); }));
    press(Qt::Key_Right); // the live stand-in's bar has the cursor from the start
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return hub->currentSection() == MediaLibrarySection::movies; }));
    ASSERT_TRUE(vktest::waitUntil([&] { return movies->hasFocus(); }));
    // Showing the movies page again costs exactly one computation, which catches up on the
    // hidden-category change made while it was away.
    EXPECT_EQ(movies->catalog().eligibleComputations(), computed + 1);
    EXPECT_EQ(movies->favouriteUrls(), QSet<QString>({itemUrl(1)}));
    EXPECT_EQ(movies->sidebarRows()[2].count, 1);

    // Back on any page closes the whole hub.
    const QPointer<MoviesScreen> watched(hub);
    press(Qt::Key_Escape);
    EXPECT_FALSE(navigator().isOnStack(watched));
}

// With a section set, the screen is no hub: it builds only the movies page and hands the section
// on to that page's bar.
TEST_F(LibraryHubTest, WithASectionThePageStandsAlone)
{
    MoviesScreen *hub = openMovies(MediaLibrarySection::live);
    EXPECT_FALSE(hub->isHub());
    ASSERT_TRUE(hub->moviesPage());
    EXPECT_FALSE(hub->seriesPage());
    EXPECT_FALSE(hub->page(MediaLibrarySection::live));
    // The bar shows the host's section as given.
    EXPECT_EQ(hub->moviesPage()->config().section, MediaLibrarySection::live);
}

// The hub supplies loader actions to its pages. Called with the item at index 5, they throw
// StateError with a fixed text instead of reaching a server.
TEST_F(LibraryHubTest, HubLoadersWithoutAnIdFailWithTheirTexts)
{
    MoviesScreen *hub = openMovies();
    const MediaLibraryActions &actions = hub->seriesPage()->config().actions;
    ASSERT_TRUE(actions.onLoadSeriesInfo && actions.onLoadSeriesEpisodes && actions.onPlayEpisode);
    const auto item = items().at(5);
    // ADD_FAILURE marks the case where the awaited task returns instead of throwing.
    try {
        vktest::await(actions.onLoadSeriesInfo(item));
        ADD_FAILURE() << "no failure";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Series details are unavailable."));
    }
    EXPECT_THROW(vktest::await(actions.onLoadSeriesEpisodes(item)), StateError);

    // A series hub starts on its series section, and the VOD loader of its movies page fails the
    // same way, with the movie text.
    SeriesScreenConfig config;
    config.items = items();
    auto *seriesHub = new SeriesScreen(std::move(config));
    navigator().push(seriesHub);
    ASSERT_TRUE(seriesHub->moviesPage());
    EXPECT_EQ(seriesHub->currentSection(), MediaLibrarySection::series);
    try {
        vktest::await(seriesHub->moviesPage()->config().actions.onLoadVodInfo(items().at(0)));
        ADD_FAILURE() << "no failure";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Movie details are unavailable."));
    }
}

// The live page is made through a static factory on MediaLibraryHub. This factory records the
// LiveSectionRequest it is given and returns a new DetailsStandIn.
TEST_F(LibraryHubTest, LivePageFactoryGetsThePreviewSwitch)
{
    std::optional<LiveSectionRequest> request;
    MediaLibraryHub::setLivePageFactory([&](LiveSectionRequest r) {
        request = r;
        return new DetailsStandIn({});
    });
    MoviesScreen *hub = openMovies();
    // The factory is called while the hub is being built, before openMovies returns.
    ASSERT_TRUE(request);
    EXPECT_EQ(request->liveCategories, QStringList());
    EXPECT_FALSE(request->previewEnabled());
    // Invoking the request's section callback switches the hub. previewEnabled turns true once
    // live is the current section, so it follows the hub's section rather than a value fixed at
    // creation.
    request->onSectionChanged(MediaLibrarySection::live);
    ASSERT_TRUE(vktest::waitUntil([&] { return hub->currentSection() == MediaLibrarySection::live; }));
    EXPECT_TRUE(request->previewEnabled());
}
