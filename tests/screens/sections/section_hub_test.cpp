// The section hub: the live page and the two library pages over one session,
// built once, switched by the section bar, each keeping its state; Back
// closes the whole hub; the live page previews only while shown.
#include "test_media.h"
#include "test_server.h"

#include "base/errors.h"
#include "base/secure_store.h"
#include "playback/mpv_player.h"
#include "playlist_sources.h"
#include "screens/library/library_page_support.h"
#include "screens/live_tv/inline_preview.h"
#include "screens/live_tv/live_tv_screen.h"
#include "screens/sections/section_hub.h"
#include "services/active_playlist.h"
#include "sources/playlist_cache.h"

using namespace vk;
using namespace libtest;
using namespace std::chrono_literals;

namespace {

class SectionHubTest : public LibraryPageTest {
protected:
    PlaylistSessionPtr session(QList<LiveTvChannelPtr> channels = {})
    {
        return vktest::makeSession({.channels = std::move(channels),
                                    .items = items(),
                                    .categories = {{MediaCategoryKind::movie, movieCategories()},
                                                   {MediaCategoryKind::series, {QStringLiteral("Drama Series")}}},
                                    .serverUrl = QStringLiteral("http://127.0.0.1:9"),
                                    .credentials = QStringLiteral("user:pass")});
    }
    SectionHub *openHub(MediaLibrarySection start, PlaylistSessionPtr with = {})
    {
        auto *hub = new SectionHub(with ? std::move(with) : session(), start);
        navigator().push(hub);
        EXPECT_TRUE(vktest::waitUntil([&] { return hub->page(start)->hasFocus(); }));
        return hub;
    }
    // Up from the first row to the bar, along it, Enter.
    void switchWithKeys(int steps)
    {
        press(Qt::Key_Right);
        press(Qt::Key_Up);
        for (int i = 0; i < std::abs(steps); ++i)
            press(steps < 0 ? Qt::Key_Left : Qt::Key_Right);
        press(Qt::Key_Return);
    }
};

} // namespace

TEST_F(SectionHubTest, SectionBarSwitchesPagesThatKeepTheirState)
{
    SectionHub *hub = openHub(MediaLibrarySection::movies);
    EXPECT_EQ(hub->section(), MediaLibrarySection::movies);
    MediaLibraryScreen *movies = hub->moviesPage();
    MediaLibraryScreen *series = hub->seriesPage();
    ASSERT_TRUE(movies && series && hub->livePage());
    EXPECT_TRUE(movies->isMovies());
    EXPECT_FALSE(series->isMovies());
    movies->toggleFavourite(movies->visibleItems().at(1));
    const int computed = movies->catalog().eligibleComputations();
    // The hidden series page has not gone through the list yet: the
    // categories only its items carry are not registered.
    EXPECT_TRUE(AppMediaSettings::categories(MediaCategoryKind::movie).contains(QStringLiteral("Sci-Fi Movies")));
    EXPECT_FALSE(AppMediaSettings::categories(MediaCategoryKind::series).contains(QStringLiteral("Kids Shows")));

    switchWithKeys(+1);
    ASSERT_TRUE(vktest::waitUntil([&] { return hub->section() == MediaLibrarySection::series; }));
    ASSERT_TRUE(vktest::waitUntil([&] { return series->hasFocus(); }));
    EXPECT_TRUE(AppMediaSettings::categories(MediaCategoryKind::series).contains(QStringLiteral("Kids Shows")));
    EXPECT_FALSE(movies->isVisible());
    EXPECT_EQ(titles(series->visibleItems()),
              QStringList({"Breaking Ground", "Kids Show", "Series In Movies", "Film Show Both"}));
    EXPECT_EQ(series->sidebarRows()[3].label, QStringLiteral("Drama Series"));
    // Both pages hold the hub's session (its server gives the episodes their addresses).
    EXPECT_EQ(series->config().session, hub->session());
    EXPECT_EQ(movies->config().session, hub->session());

    // A hidden page works nothing out when the store changes.
    vktest::await(AppMediaSettings::saveHiddenCategories(MediaCategoryKind::movie, {QStringLiteral("Westerns")}));
    QCoreApplication::processEvents();
    EXPECT_EQ(movies->catalog().eligibleComputations(), computed);

    switchWithKeys(-2); // to LIVE
    ASSERT_TRUE(vktest::waitUntil([&] { return hub->section() == MediaLibrarySection::live; }));
    LiveTvScreen *live = hub->livePage();
    ASSERT_TRUE(vktest::waitUntil([&] { return live->hasFocus(); }));
    // No channels: the live page's bar is reached from its empty list.
    press(Qt::Key_Right);
    press(Qt::Key_Up);
    ASSERT_EQ(live->sectionKeyCursor(), MediaLibrarySection::live);
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return hub->section() == MediaLibrarySection::movies; }));
    ASSERT_TRUE(vktest::waitUntil([&] { return movies->hasFocus(); }));
    EXPECT_EQ(movies->catalog().eligibleComputations(), computed + 1);
    EXPECT_EQ(movies->favouriteUrls(), QSet<QString>({itemUrl(1)}));
    EXPECT_EQ(movies->sidebarRows()[2].count, 1);

    // Back on any page closes the whole hub.
    const QPointer<SectionHub> watched(hub);
    press(Qt::Key_Escape);
    EXPECT_FALSE(navigator().isOnStack(watched));
}

TEST_F(SectionHubTest, TheLoadersGoThroughTheSession)
{
    SectionHub *hub = openHub(MediaLibrarySection::series);
    EXPECT_EQ(hub->section(), MediaLibrarySection::series);
    ASSERT_TRUE(hub->seriesPage()->config().actions.onPlayEpisode);
    // The details pages get the hub's session and load through it.
    for (MediaLibraryScreen *library : {hub->moviesPage(), hub->seriesPage()})
        EXPECT_EQ(library->config().session, hub->session());
    const PlaylistSession &session = *hub->session();
    const auto item = items().at(5);
    try {
        vktest::await(session.loadSeriesInfo(item));
        ADD_FAILURE() << "no failure";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Series details are unavailable."));
    }
    EXPECT_THROW(vktest::await(session.loadSeriesEpisodes(item)), StateError);
    try {
        vktest::await(session.loadVodInfo(items().at(0)));
        ADD_FAILURE() << "no failure";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Movie details are unavailable."));
    }
}

TEST_F(SectionHubTest, TheLivePagePreviewsOnlyWhileShown)
{
    InlinePreview::setSettleTimeForTests(50ms);
    vktest::TestServer server;
    QList<LiveTvChannelPtr> channels;
    for (int i = 0; i < 2; ++i) {
        vktest::TestMedia::instance().serve(server, "/ch" + std::to_string(i));
        channels.append(std::make_shared<LiveTvChannel>(
            QStringLiteral("Channel %1").arg(i), QString(),
            server.url(QStringLiteral("/ch%1/hls/index.m3u8").arg(i)).toString(), QStringLiteral("News"),
            AttributeMap(), QString::number(100 + i), QString(), QString()));
    }
    SectionHub *hub = openHub(MediaLibrarySection::live, session(channels));
    LiveTvScreen *live = hub->livePage();
    EXPECT_TRUE(live->previewActive());
    press(Qt::Key_Right);
    press(Qt::Key_Down);
    ASSERT_TRUE(vktest::waitUntil([&] { return live->preview() && live->preview()->controller(); }, 5s));
    hub->setSection(MediaLibrarySection::movies);
    EXPECT_FALSE(live->isVisible());
    EXPECT_FALSE(live->previewActive());
    EXPECT_TRUE(hub->moviesPage()->isVisible());
    EXPECT_EQ(live->preview(), nullptr);
    EXPECT_TRUE(vktest::waitUntil([] { return MpvPlayer::liveCount() == 0; }, 10s));
    hub->setSection(MediaLibrarySection::live);
    EXPECT_EQ(live->channelIndex(), 1) << "the page kept its cursor";
    ASSERT_TRUE(vktest::waitUntil([&] { return live->preview() && live->preview()->controller(); }, 5s));
    navigator().remove(hub);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(vktest::waitUntil([] { return MpvPlayer::liveCount() == 0; }, 10s));
    InlinePreview::setSettleTimeForTests(250ms);
}

// The pages read the session they were opened on and nothing else: after the
// active playlist reloads, a hub opened before keeps the whole load it was
// opened on and one opened after shows the new load in all three pages; the
// live page's refresh ring follows the playlist's flag through the session.
TEST_F(SectionHubTest, EachHubShowsTheLoadItWasOpenedOn)
{
    vktest::M3uSource source("Alta");
    {
        ActivePlaylist playlist([] { return true; });
        vktest::await(playlist.loadPlaylist(source.url(), QString()));
        SectionHub *before = openHub(MediaLibrarySection::live, playlist.session());
        source.setName("Baja");
        ASSERT_EQ(vktest::await(playlist.reloadPlaylist()), std::nullopt);
        SectionHub *after = openHub(MediaLibrarySection::live, playlist.session());
        ASSERT_NE(before->session(), after->session());

        const auto shown = [](SectionHub *hub) {
            QStringList names;
            LiveTvScreen *live = hub->livePage();
            for (int i = 0; i < live->visibleCount(); ++i)
                names << live->visibleAt(i)->name();
            return names + titles(hub->moviesPage()->visibleItems()) + titles(hub->seriesPage()->visibleItems());
        };
        EXPECT_EQ(shown(before), (QStringList{"Alta Uno", "Alta Cine", "Alta Serie"}));
        EXPECT_EQ(shown(after), (QStringList{"Baja Uno", "Baja Cine", "Baja Serie"}));

        EXPECT_FALSE(after->livePage()->refreshRingTurning());
        playlist.setPlaylistRefreshInProgress(true);
        EXPECT_TRUE(after->livePage()->refreshRingTurning());
        EXPECT_TRUE(before->livePage()->refreshRingTurning());
        playlist.setPlaylistRefreshInProgress(false);
        EXPECT_FALSE(after->livePage()->refreshRingTurning());

        // The pages go before the playlist whose flag they follow.
        for (SectionHub *hub : {after, before})
            navigator().remove(hub);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    vktest::await(SecureStore::removeAll());
    vktest::await(PlaylistCache::clear());
}
