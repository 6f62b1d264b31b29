/*
 * Drives the whole app, as the entry builds it, through a screen harness with remote keys from the
 * home page, and checks the navigator's page stack and which page holds focus. SetUp gives each
 * test a fresh key-value store, an empty secure store and a device identity, registers the pages,
 * freezes the animation clock and only then builds the app and its harness. TearDown undoes these
 * steps in reverse. Each test must call startHome before pressing keys, and every check waits for
 * focus as well as the top page, because focus can move after a page is pushed.
 */
#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "home_started.h"
#include "playlist_sources.h"
#include "prefs/app_media_settings.h"
#include "registered_pages.h"
#include "screens/home/home_screen.h"
#include "screens/library/media_library_screen.h"
#include "screens/live_tv/live_tv_screen.h"
#include "screens/playlist_manager/change_server_screen.h"
#include "screens/sections/section_hub.h"
#include "screens/settings/about_screen.h"
#include "screens/settings/accessibility_screen.h"
#include "screens/settings/account_language_screens.h"
#include "screens/settings/parental_pin_screen.h"
#include "screens/settings/settings_screen.h"
#include "screens/settings/software_update_screen.h"
#include "screens/settings/storage_screen.h"
#include "services/active_playlist.h"
#include "services/device_manager.h"
#include "services/saved_service_lookup.h"
#include "shell/data_reset.h"
#include "shell/page_registry.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "sources/playlist_cache.h"
#include "ui/animation_clock.h"
#include "ui/page_navigator.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// The app as the entry wires it, driven by a remote's keys from the home.
class PageRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh store file per test keeps values one test writes, such as the active server or
        // favourites, out of the next test.
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("page-registry.sqlite"));
        // await blocks until the asynchronous removal has finished, so the app never starts while
        // old secure records are still there.
        vktest::await(SecureStore::removeAll());
        // The identity is already in the store before the app is constructed.
        KeyValueStore::instance().setString(DeviceManager::identityKey,
                                            QStringLiteral(R"({"mac":"02:AA:BB:CC:DD:01","key":"12345678"})"));
        // Pages are registered before VelmoraApp exists. TearDown forgets them again.
        registerPages();
        // The shared animation clock stays frozen for the whole test, and TearDown unfreezes it.
        AnimationClock::instance().freeze(1000);
        root = std::make_unique<VelmoraApp>();
        // The harness is an optional, so TearDown can destroy it before the app it was built on.
        harness.emplace(*root);
    }
    void TearDown() override
    {
        vktest::forgetRegisteredPages();
        // The harness goes first because it refers to root.
        harness.reset();
        root.reset();
        // Runs pending deleteLater deletions now, so no widget of this test outlives the store it
        // used.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AnimationClock::instance().unfreeze();
        // Reopens the store without the test's file path.
        KeyValueStore::reopen();
    }
    void startHome()
    {
        root->start();
        // A failed ASSERT here only leaves this helper.
        ASSERT_TRUE(vktest::shownHome<HomeScreen>(*root));
    }
    QWidget *top() const { return root->navigator()->top(); }
    void press(Qt::Key key, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            // Each key goes through the harness, then a short wait lets the event loop handle it
            // before the next key.
            harness->press(key);
            QTest::qWait(1);
        }
    }
    template <typename Page>
    bool topIs()
    {
        // Waits up to 4s for the top page to be a Page and to have focus. A page can be on top
        // before its focus arrives, and the next key would miss it.
        return vktest::waitUntil([&] { return qobject_cast<Page *>(top()) != nullptr && top()->hasFocus(); }, 4s);
    }

    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
};

TEST_F(PageRegistryTest, TheRemoteReachesEverySettingsPageFromTheHomeAndComesBack)
{
    startHome();

    press(Qt::Key_Right, 4); // Live TV, Movies, Series, Change Server, Settings
    press(Qt::Key_Return);
    ASSERT_TRUE(topIs<SettingsScreen>());
    // Kept so each step can check that Escape returned to this very settings page.
    auto *settings = qobject_cast<SettingsScreen *>(top());

    // Each step: the keys that move from the card left before to the next
    // one, the page that card opens; Escape comes back to the grid.
    struct Step {
        // Pressed in order, starting from the card the previous step opened. Escape leaves focus
        // there.
        std::vector<Qt::Key> keys;
        const char *name;
        // Waits for the page that card should open.
        std::function<bool()> opened;
    };
    // Movement is relative. Language is one Right from the first card. Four Downs from Language
    // reach Parental PIN. One Left from there reaches Accessibility, and so on.
    const std::vector<Step> steps{
        {{Qt::Key_Right}, "Language", [&] { return topIs<LanguageScreen>(); }},
        {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down},
         "Parental PIN",
         [&] { return topIs<ParentalPinScreen>(); }},
        {{Qt::Key_Left}, "Accessibility", [&] { return topIs<AccessibilityScreen>(); }},
        {{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right},
         "Software Update",
         [&] { return topIs<SoftwareUpdateScreen>(); }},
        {{Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Down}, "About", [&] { return topIs<AboutScreen>(); }},
    };
    for (const Step &step : steps) {
        // Puts the step's name into any failure message in this iteration.
        SCOPED_TRACE(step.name);
        for (Qt::Key key : step.keys)
            press(key);
        press(Qt::Key_Return);
        ASSERT_TRUE(step.opened());
        // Three pages are expected: the home's page, settings and the opened page.
        EXPECT_EQ(root->navigator()->pages().size(), 3);
        press(Qt::Key_Escape);
        // Both top and focus must be back on settings, or the next step's keys would land
        // somewhere else.
        ASSERT_TRUE(vktest::waitUntil([&] { return top() == settings && settings->hasFocus(); }, 4s));
    }
    press(Qt::Key_Escape);
    // A second Escape leaves settings, so only the home's page remains.
    EXPECT_TRUE(vktest::waitUntil([&] { return root->navigator()->pages().size() == 1; }, 4s));
}

// Reset by keys from the home: the manager is the only page left.
TEST_F(PageRegistryTest, AResetFromTheStoragePageEndsOnTheManagerAlone)
{
    startHome();
    // Stored before the reset so the end of the test can check that the reset removed it.
    KeyValueStore::instance().setString(QStringLiteral("active_server"), QStringLiteral("http://127.0.0.1:9/list.m3u"));
    press(Qt::Key_Right, 4);
    press(Qt::Key_Return);
    ASSERT_TRUE(topIs<SettingsScreen>());
    press(Qt::Key_Down, 4);  // card 16
    press(Qt::Key_Right, 2); // card 18
    press(Qt::Key_Return);
    ASSERT_TRUE(topIs<StorageScreen>());
    press(Qt::Key_Down, 4); // Reset Data
    press(Qt::Key_Return);
    // The confirmation opens with Cancel focused.
    press(Qt::Key_Right); // from Cancel to the confirmation
    press(Qt::Key_Return);
    // Allows up to 8s for the reset to finish with the manager as the one page on the stack.
    ASSERT_TRUE(vktest::waitUntil(
        [&] { return root->navigator()->pages().size() == 1 && qobject_cast<ChangeServerScreen *>(top()) != nullptr; },
        8s));
    EXPECT_FALSE(KeyValueStore::instance().contains(QStringLiteral("active_server")));
}

// A star set on a channel and on a film outlives the page and a restart, is
// counted by the storage page, and goes with Reset Data.
TEST_F(PageRegistryTest, FavouritesOutliveThePageAndARestartAndGoWithAReset)
{
    // A loopback M3U source. Its url is stored below as saved service "s".
    vktest::M3uSource source("Fav");
    KeyValueStore &kv = KeyValueStore::instance();
    // The service list, active id and name point at "s". The record in the secure store carries
    // the source's url.
    kv.setString(active_keys::services, QStringLiteral(R"([{"id":"s","name":"Casa","type":"m3u"}])"));
    kv.setString(active_keys::id, QStringLiteral("s"));
    kv.setString(active_keys::name, QStringLiteral("Casa"));
    vktest::await(SecureStore::write(SavedServiceLookup::recordKey(QStringLiteral("s")),
                                     QStringLiteral(R"({"name":"Casa","type":"m3u","url":"%1"})").arg(source.url())));
    // Starts the app and waits until the home's playlist has loaded and no refresh is running, so
    // the live and movie pages have items.
    const auto startLoaded = [&] {
        startHome();
        // The first page is the startup gate, and the home is its content. If either is missing,
        // home stays null and the ASSERT fails.
        auto *gate = qobject_cast<StartupGate *>(root->navigator()->pages().value(0));
        auto *home = gate ? qobject_cast<HomeScreen *>(gate->content()) : nullptr;
        ASSERT_TRUE(home);
        ASSERT_TRUE(vktest::waitUntil(
            [&] { return home->activePlaylist()->playlistLoaded() && !home->activePlaylist()->refreshInProgress(); },
            6s));
    };
    // Return on the focused card, Live TV right after start, opens the section hub. Returns its
    // live page, or nullptr if no hub shows within 4s.
    const auto openLive = [&]() -> LiveTvScreen * {
        press(Qt::Key_Return);
        if (!vktest::waitUntil([&] { return qobject_cast<SectionHub *>(top()) != nullptr; }, 4s))
            return nullptr;
        return qobject_cast<SectionHub *>(top())->livePage();
    };
    // One Right moves from Live TV to Movies. Focus stays on Movies after the hub closes.
    const auto openMovies = [&]() -> MediaLibraryScreen * {
        press(Qt::Key_Right);
        press(Qt::Key_Return);
        if (!vktest::waitUntil([&] { return qobject_cast<SectionHub *>(top()) != nullptr; }, 4s))
            return nullptr;
        return qobject_cast<SectionHub *>(top())->moviesPage();
    };
    const auto backHome = [&] {
        press(Qt::Key_Escape);
        // Back on the home means one page on the stack, holding focus.
        ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->pages().size() == 1 && top()->hasFocus(); }, 4s));
    };

    startLoaded();
    LiveTvScreen *live = openLive();
    ASSERT_TRUE(live);
    ASSERT_GT(live->visibleCount(), 0);
    const QString channel = live->visibleAt(0)->url();
    // Stars the first visible channel, whose url was read just above.
    live->toggleFavourite(0);
    EXPECT_EQ(live->favouriteUrls(), QSet<QString>{channel});
    backHome();
    MediaLibraryScreen *movies = openMovies();
    ASSERT_TRUE(movies);
    ASSERT_FALSE(movies->visibleItems().isEmpty());
    const QString film = movies->visibleItems().at(0)->url();
    movies->toggleFavourite(movies->visibleItems().at(0));
    backHome();

    // A restart reads them from the store again.
    harness.reset();
    // The app is destroyed and its deferred deletions flushed, so the next checks read only what
    // reached the store.
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(kv.getStringList(AppMediaSettings::favouritesKey(MediaCategoryKind::live)), QStringList{channel});
    EXPECT_EQ(kv.getStringList(AppMediaSettings::favouritesKey(MediaCategoryKind::movie)), QStringList{film});
    // A new app and harness on the same store stand for the restart.
    root = std::make_unique<VelmoraApp>();
    harness.emplace(*root);
    startLoaded();
    live = openLive();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->favouriteUrls(), QSet<QString>{channel});
    backHome();
    movies = openMovies();
    ASSERT_TRUE(movies);
    EXPECT_EQ(movies->favouriteUrls(), QSet<QString>{film});
    // After the restart, the movies sidebar's third row is expected to count 1.
    EXPECT_EQ(movies->sidebarRows().at(2).count, 1);
    backHome();

    // openMovies left focus on the Movies card. Left brings it back to Live TV, so four Rights
    // reach Settings as in the other tests.
    press(Qt::Key_Left); // from Movies back to Live TV
    press(Qt::Key_Right, 4);
    press(Qt::Key_Return);
    ASSERT_TRUE(topIs<SettingsScreen>());
    press(Qt::Key_Down, 4);  // card 16
    press(Qt::Key_Right, 2); // card 18
    press(Qt::Key_Return);
    ASSERT_TRUE(topIs<StorageScreen>());
    auto *storage = qobject_cast<StorageScreen *>(top());
    // Storage counts are computed asynchronously, so read them only after countsPending clears.
    ASSERT_TRUE(vktest::waitUntil([&] { return !storage->countsPending(); }));
    // Index 1 is expected to be 2, for one starred channel plus one starred film.
    EXPECT_EQ(storage->counts()[1], 2);
    press(Qt::Key_Down, 4); // Reset Data
    press(Qt::Key_Return);
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil(
        [&] { return root->navigator()->pages().size() == 1 && qobject_cast<ChangeServerScreen *>(top()) != nullptr; },
        8s));
    // Series is checked too, though nothing in it was starred. The reset must leave no favourites
    // key for any category.
    for (const MediaCategoryKind kind :
         {MediaCategoryKind::live, MediaCategoryKind::movie, MediaCategoryKind::series}) {
        EXPECT_TRUE(AppMediaSettings::favouriteUrls(kind).isEmpty());
        EXPECT_FALSE(kv.contains(AppMediaSettings::favouritesKey(kind)));
    }
    // This test loaded a real playlist, and SetUp does not clear the cache.
    vktest::await(PlaylistCache::clear());
}

// The Live TV, Movies and Series cards open one hub at their section; only
// the shown live page previews.
TEST_F(PageRegistryTest, TheCardsOpenTheSectionHubAtTheirSection)
{
    startHome();
    // Right presses from the card the previous iteration left selected. Live TV needs none, and
    // after Escape each next card is one Right further on.
    const std::pair<int, MediaLibrarySection> cards[] = {
        {0, MediaLibrarySection::live}, {1, MediaLibrarySection::movies}, {1, MediaLibrarySection::series}};
    for (const auto &[rights, section] : cards) {
        press(Qt::Key_Right, rights);
        press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil([&] { return qobject_cast<SectionHub *>(top()) != nullptr; }, 4s));
        auto *hub = qobject_cast<SectionHub *>(top());
        EXPECT_EQ(hub->section(), section);
        // One hub holds all three section pages, whichever card opened it.
        ASSERT_TRUE(hub->livePage() && hub->moviesPage() && hub->seriesPage());
        EXPECT_EQ(hub->page(section)->isVisible(), true);
        // Only a hub opened at the live section should have its live preview running.
        EXPECT_EQ(hub->livePage()->previewActive(), section == MediaLibrarySection::live);
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->pages().size() == 1; }, 4s));
    }
}

} // namespace
