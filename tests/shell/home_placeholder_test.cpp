/*
 * Tests how the home page restores a saved active playlist at start. Each test gets a fresh
 * key-value store, clears the secure store and the playlist cache, and writes a device identity.
 * It then builds the app root and a screen harness; TearDown takes them down in reverse order. The
 * Source helper serves a two-entry M3U on loopback after a set delay and counts its hits, so a
 * test can tell whether the home fetched the list and when. One test checks that the cached
 * catalogue shows first, the fresh list replaces it, and a return to the foreground fetches again;
 * the other checks that a data reset made while a portal lookup is pending leaves every store
 * empty and the source unfetched.
 */
#include "async_test.h"
#include "screen_harness.h"
#include "test_portal.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "home_started.h"
#include "services/active_playlist.h"
#include "services/device_manager.h"
#include "services/saved_service_lookup.h"
#include "shell/home_placeholder.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "sources/playlist_cache.h"
#include "ui/page_navigator.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Every helper and test uses this one singleton store, which SetUp reopens on a fresh file for
// each test.
KeyValueStore &kv()
{
    return KeyValueStore::instance();
}

// A loopback M3U source answering after a delay, named after `name`.
class Source {
public:
    // The body holds one News entry and one Cine entry, both built from `name`: for "Fuente" the
    // first channel is "Fuente Uno", which the first test waits for.
    Source(std::string name, std::chrono::milliseconds delay)
    {
        const std::string body = "#EXTM3U\n#EXTINF:-1 group-title=\"News\"," + name +
                                 " Uno\nhttp://media.example/live/1.ts\n#EXTINF:-1 group-title=\"Cine\"," + name +
                                 " Cine\nhttp://media.example/movie/2.mkv\n";
        server.route("/list.m3u", [this, body, delay](const httplib::Request &, httplib::Response &res) {
            // Each reply is held for `delay`, so a test can look at the home while the fetch is
            // still outstanding; 1500ms in the first test keeps the cached catalogue in view.
            server.sleepUnlessStopping(delay);
            res.set_header("Connection", "close");
            res.set_content(body, "audio/x-mpegurl");
        });
    }
    QString url() const { return server.url(QStringLiteral("/list.m3u")).toString(); }
    int hits() const { return server.hits("/list.m3u"); }

    vktest::TestServer server;
};

// Writes the id, name and server the restore reads; the first test checks that playlistName() and
// playlistUrl() come back as "Casa" and this url.
void storeActiveM3u(const QString &url)
{
    kv().setString(active_keys::id, QStringLiteral("svcA"));
    kv().setString(active_keys::name, QStringLiteral("Casa"));
    kv().setString(active_keys::server, url);
}

// One channel named "Cached Uno", a name no Source serves, so the test can tell cached channels
// from fetched ones.
void writeCachedCatalogue()
{
    QList<LiveTvChannelPtr> channels{std::make_shared<const LiveTvChannel>(
        QStringLiteral("Cached Uno"), QString(), QStringLiteral("http://media.example/live/9.ts"),
        QStringLiteral("News"), AttributeMap(), QString(), QString(), QString())};
    const ParsedPlaylist cached(channels, {}, CategoryMap(), std::nullopt, std::nullopt);
    ASSERT_TRUE(PlaylistCache::writeFile(cached, PlaylistCache::filePath()));
}

QString firstChannel(const ActivePlaylist &playlist)
{
    // Returns an empty string while no live channels are loaded, so waitUntil predicates can call
    // it before the first load finishes.
    return playlist.liveChannels().isEmpty() ? QString() : playlist.liveChannels().first()->name();
}

class HomePlaceholderTest : public ::testing::Test {
protected:
    // The root is only constructed here; start() waits for startHome(), so each test can seed the
    // store and the cache before the app reads them.
    void SetUp() override
    {
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("home-placeholder.sqlite"));
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        DeviceStorage::resetForTesting();
        kv().setString(DeviceManager::identityKey, QStringLiteral(R"({"mac":"02:AA:BB:CC:DD:01","key":"12345678"})"));
        root = std::make_unique<VelmoraApp>();
        harness.emplace(*root);
    }
    void TearDown() override
    {
        // The harness is built on the root, so it goes first; the posted DeferredDelete events are
        // then flushed so that no deleteLater'd object outlives the stores cleared below.
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        KeyValueStore::reopen();
    }
    // The home once the splash is over.
    ActivePlaylist *startHome()
    {
        root->start();
        HomePlaceholder *home = vktest::startedHome<HomePlaceholder>(*root);
        EXPECT_TRUE(home);
        // Returns null when no started home was found, and the EXPECT above records the failure;
        // callers ASSERT on the result.
        return home ? home->activePlaylist() : nullptr;
    }

    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
};

} // namespace

TEST_F(HomePlaceholderTest, RestoresTheSavedServiceAndItsCacheAtStartThenReloadsIt)
{
    Source source("Fuente", 1500ms);
    storeActiveM3u(source.url());
    writeCachedCatalogue();
    ActivePlaylist *playlist = startHome();
    ASSERT_TRUE(playlist);

    // playlistLoaded() turns true from the cache while the 1500ms fetch is still pending, which is
    // why the first channel is still the cached one.
    ASSERT_TRUE(vktest::waitUntil([&] { return playlist->playlistLoaded(); }));
    EXPECT_EQ(firstChannel(*playlist), QStringLiteral("Cached Uno")) << "the cache first";
    EXPECT_EQ(playlist->playlistUrl(), source.url());
    EXPECT_EQ(playlist->playlistName(), QStringLiteral("Casa"));
    EXPECT_TRUE(vktest::waitUntil([&] { return source.hits() == 1; }));
    // The notifier stays set while the refresh is outstanding and is cleared once the fetched list
    // replaces the cache.
    EXPECT_TRUE(playlist->refreshNotifier().get());

    // The 5s timeout leaves room for the 1500ms reply delay.
    ASSERT_TRUE(vktest::waitUntil([&] { return firstChannel(*playlist) == u"Fuente Uno"; }, 5s));
    EXPECT_FALSE(playlist->refreshNotifier().get());

    // Back in the foreground after a day: the schedule reloads.
    kv().setInt(active_keys::lastRefreshMs, 1700000000000);
    // Inactive is sent first so the Active emission is a real change of state.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(vktest::waitUntil([&] { return source.hits() == 2; }));
}

TEST_F(HomePlaceholderTest, ADataResetStopsARestoreThatWaitsForThePortal)
{
    Source source("Fuente", 0ms);
    storeActiveM3u(source.url());
    // The saved service carries a serverId, so the restore looks it up on the portal (the
    // get_lists request awaited below) before it loads anything.
    kv().setString(active_keys::services,
                   QStringLiteral(R"([{"id":"svcA","name":"Casa","type":"m3u","serverId":"77"}])"));
    writeCachedCatalogue();
    vktest::TestPortal portal;
    // The portal holds its reply for 1500ms, so the reset below lands while that request is still
    // pending.
    portal.setDelay(1500ms);
    ASSERT_TRUE(startHome());
    ASSERT_TRUE(vktest::waitUntil([&] { return portal.requests("get_lists") == 1; }));

    // What the storage screen's reset does: empty stores, the manager as the only page.
    kv().clear();
    vktest::await(SecureStore::removeAll());
    root->navigator()->replaceAll(new QWidget);

    // The portal no longer lists the service; the restore must not act on it.
    vktest::spin(2000ms);
    EXPECT_TRUE(kv().keys().isEmpty()) << kv().keys().join(u',').toStdString();
    EXPECT_TRUE(QFileInfo::exists(PlaylistCache::filePath())) << "the cache is left alone";
    // No hit means the restore never went on to fetch the M3U for the service after the reset.
    EXPECT_EQ(source.hits(), 0);
}
