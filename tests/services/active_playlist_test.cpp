/*
 * Drives ActivePlaylist against local test servers: restoring the stored active service at start,
 * with portal reconciliation; loading M3U and Xtream sources; judging expiry; the timed and
 * foreground update schedule; the manual reload; and races where a later load, or the owner
 * leaving, must stop an earlier operation. All cases share process-wide state: the KeyValueStore
 * singleton, the SecureStore and its backend, the playlist cache file, and the static request
 * limit, check interval and update mode. So the fixture builds a fresh profile before each test,
 * and its TearDown puts each of these back. make() creates the object under test and records its
 * message and changed signals for the checks.
 */
#include "async_test.h"
#include "test_portal.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "decrypt_failing_secure_store.h"
#include "log_capture.h"
#include "playlist_sources.h"
#include "prefs/app_media_settings.h"
#include "qstring_printer.h"
#include "services/active_playlist.h"
#include "services/device_manager.h"
#include "services/playlist_sync_api.h"
#include "services/saved_service_lookup.h"
#include "sources/playlist_cache.h"
#include "sources/playlist_parser.h"
#include "stored_values.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

using vktest::M3uSource;
using vktest::secure;
using vktest::stored;
using vktest::XtreamSource;

// The portal's playlists are filed under this MAC and key pair in portalLists and in the race
// test. The decrypt test stores the same pair as the device keys.
const QString kMac = QStringLiteral("02:AA:BB:CC:DD:01");
const QString kKey = QStringLiteral("12345678");
// Sits in get.php addresses and records: no log line may ever hold it.
const QString kSecret = QStringLiteral("Pw5ecret77");

// Every helper and test reaches the one process-wide store through this. TearDown reopens it after
// each test.
KeyValueStore &kv()
{
    return KeyValueStore::instance();
}

// Builds a catalogue with one live channel "<name> Uno" in the News group and, unless items are
// given, one movie "<name> Cine". Tests tell which catalogue is showing by that first channel
// name: "Cached Uno" for the cache, "Fuente Uno" for the source.
ParsedPlaylistPtr catalogueNamed(const QString &name, QList<MediaCatalogItemPtr> items = {})
{
    QList<LiveTvChannelPtr> channels{std::make_shared<const LiveTvChannel>(
        name + QStringLiteral(" Uno"), QString(), QStringLiteral("http://media.example/live/cached/1.ts"),
        QStringLiteral("News"), AttributeMap(), QString(), QString(), QString())};
    if (items.isEmpty()) {
        items.append(std::make_shared<const MediaCatalogItem>(
            name + QStringLiteral(" Cine"), QString(), QStringLiteral("http://media.example/movie/cached/2.mkv"),
            QStringLiteral("Cine"), QStringLiteral("movie"), QList<MediaEpisodePtr>(), AttributeMap(), QString()));
    }
    return std::make_shared<const ParsedPlaylist>(std::move(channels), std::move(items), CategoryMap(), std::nullopt,
                                                  std::nullopt);
}

// Writes the file that PlaylistCache::load reads, so a restore can show this catalogue before any
// reload.
void writeCache(const ParsedPlaylistPtr &catalogue)
{
    ASSERT_TRUE(PlaylistCache::writeFile(*catalogue, PlaylistCache::filePath()));
}

// Gives an empty string when nothing is loaded, so it can be compared before any load without
// reading an empty list.
QString firstChannel(const ActivePlaylist &playlist)
{
    return playlist.liveChannels().isEmpty() ? QString() : playlist.liveChannels().first()->name();
}

// Reads the cache file back; it is empty when there is no file or no channel. Callers poll it with
// waitUntil, since the cache may be written after the awaited load has returned.
QString cachedFirstChannel()
{
    const ParsedPlaylistPtr cached = vktest::await(PlaylistCache::load());
    return cached && !cached->channels().isEmpty() ? cached->channels().first()->name() : QString();
}

// The keys of an active M3U service whose address is stored.
void storeActiveM3u(const QString &url, const QString &id = QStringLiteral("svcA"))
{
    // Also seeds counts of 3, 2 and 1 and a fixed last refresh time. Some cases check these stay
    // untouched, or are shown when no catalogue can be loaded.
    kv().setString(active_keys::id, id);
    kv().setString(active_keys::name, QStringLiteral("Casa"));
    kv().setString(active_keys::server, url);
    kv().setString(active_keys::username, QString());
    kv().setString(active_keys::expires, QStringLiteral("2030-01-01"));
    kv().setString(active_keys::expDate, QStringLiteral("2030-01-01"));
    kv().setInt(active_keys::liveCount, 3);
    kv().setInt(active_keys::movieCount, 2);
    kv().setInt(active_keys::seriesCount, 1);
    kv().setInt(active_keys::lastRefreshMs, 1700000000000);
}

// A saved service the portal knows as 77, beside one it does not.
void storePortalService(const QString &url)
{
    // svcA is tied to the portal's playlist 77 and svcB has no serverId. svcA's secure record
    // carries user agent UA/1, which the PortalFound case expects to survive the record's rewrite.
    kv().setString(active_keys::services, QStringLiteral(R"([{"id":"svcA","name":"Casa","type":"m3u","serverId":"77"},)"
                                                         R"({"id":"svcB","name":"Otra","type":"xtream"}])"));
    vktest::await(SecureStore::write(SavedServiceLookup::recordKey(QStringLiteral("svcA")),
                                     QStringLiteral(R"({"name":"Casa","url":")") + url +
                                         QStringLiteral(R"(","username":"","password":"","credentials":"",)"
                                                        R"("type":"m3u","userAgent":"UA/1"})")));
}

// Set once the background task has ended, whether it returned or threw.
struct Running {
    bool done = false;
};

// Swallows any exception so that done is set in every outcome and a waiting test never hangs on a
// failed task.
QCoro::Task<void> track(QCoro::Task<void> task, std::shared_ptr<Running> running)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
    running->done = true;
}

// Starts the task without awaiting it and hands back the shared flag, which the test polls with
// waitUntil.
std::shared_ptr<Running> runInBackground(QCoro::Task<void> task)
{
    auto running = std::make_shared<Running>();
    track(std::move(task), running);
    return running;
}

class ActivePlaylistTest : public ::testing::Test {
public:
    // Each test gets its own profile database, so no stored key carries over from an earlier test.
    void SetUp() override { vktest::freshServiceProfile("active-playlist.sqlite"); }
    void TearDown() override
    {
        // The object goes first, and the short spin lets its pending work settle before the stores
        // it writes to are emptied.
        playlist.reset();
        vktest::spin(20ms);
        SecureStore::setBackend(nullptr);
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        // Some tests shorten the request limit, the check interval or the update mode, all
        // process-wide, so each is set back to its default here.
        PlaylistSyncApi::setRequestLimit(15000ms);
        ActivePlaylist::setUpdateCheckInterval(ActivePlaylist::updateCheckInterval);
        vktest::await(AppMediaSettings::choosePlaylistUpdateMode(PlaylistUpdateMode::automatic));
        KeyValueStore::reopen();
    }

    ActivePlaylist &make()
    {
        // The owner callback reads shown on every call, so a test can set it to false to act as a
        // page that has left the stack. Calling make again destroys the previous object.
        playlist = std::make_unique<ActivePlaylist>([this] { return shown; });
        QObject::connect(playlist.get(), &ActivePlaylist::message,
                         [this](const QString &text) { messages.append(text); });
        // Appends the first channel each time a loaded catalogue is announced, which lets a case
        // see the order: cache first, then reload.
        QObject::connect(playlist.get(), &ActivePlaylist::changed, [this] {
            if (playlist->playlistLoaded())
                seenCatalogues.append(firstChannel(*playlist));
        });
        return *playlist;
    }

    bool shown = true;
    std::unique_ptr<ActivePlaylist> playlist;
    QStringList messages;
    QStringList seenCatalogues;
    vktest::LogCapture log;
};

// ---- the restore ----

struct RestoreCase {
    // A restore case has a name, a prepare step run before the object exists to seed stores, cache
    // and portal, and a check run after the restore has been awaited.
    const char *name;
    std::function<void(ActivePlaylistTest &, M3uSource &)> prepare;
    std::function<void(ActivePlaylistTest &, M3uSource &)> check;
};

// Lets gtest print a failing parameter by its case name.
void PrintTo(const RestoreCase &c, std::ostream *out)
{
    *out << c.name;
}

// Each holds the portal one restore case needs. RestoreTest::TearDown resets both, so no server
// outlives its case.
std::optional<vktest::TestPortal> g_portal;
std::optional<vktest::RefusingPortal> g_refusingPortal;

// emplace destroys any earlier portal before the new one is built and given its playlists.
void portalLists(std::vector<vktest::TestPortal::Playlist> playlists)
{
    g_portal.emplace();
    g_portal->setPlaylists(kMac.toStdString(), kKey.toStdString(), std::move(playlists));
}

// The stored service was restored and its source asked once.
void restoredFromSource(ActivePlaylistTest &t, M3uSource &source)
{
    EXPECT_EQ(t.playlist->playlistUrl(), source.url());
    EXPECT_EQ(source.hits(), 1);
    EXPECT_EQ(firstChannel(*t.playlist), QStringLiteral("Fuente Uno"));
}

// Exactly one reconciliation line is logged, and it ends with the expected exception kind.
void reconciliationLogged(ActivePlaylistTest &t, const char *kind)
{
    EXPECT_EQ(t.log.linesStartingWith(QStringLiteral("Server playlist reconciliation unavailable: ")),
              QStringList{QStringLiteral("Server playlist reconciliation unavailable: ") + QLatin1String(kind)});
}

class RestoreTest : public ActivePlaylistTest, public ::testing::WithParamInterface<RestoreCase> {
protected:
    // Portals are stopped before the base TearDown clears the stores.
    void TearDown() override
    {
        g_portal.reset();
        g_refusingPortal.reset();
        ActivePlaylistTest::TearDown();
    }
};

TEST_P(RestoreTest, RestoresTheStoredServiceThenReloadsIt)
{
    const RestoreCase &c = GetParam();
    M3uSource source("Fuente");
    c.prepare(*this, source);
    ActivePlaylist &p = make();
    vktest::await(p.restorePlaylistAndUpdateSchedule());
    c.check(*this, source);
    // This holds for every case, including those whose addresses, passwords or portal answers
    // carry kSecret.
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(kSecret)) << line.toStdString();
}

// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreTest,
    ::testing::Values(
        RestoreCase{"FirstStart", [](auto &, auto &) {},
                    [](ActivePlaylistTest &t, M3uSource &source) {
                        // Nothing is stored, so the restore leaves no address, and a later update
                        // check neither asks the source nor sends a message.
                        EXPECT_TRUE(t.playlist->playlistUrl().isEmpty());
                        EXPECT_FALSE(t.playlist->playlistLoaded());
                        vktest::await(t.playlist->maybeUpdatePlaylist());
                        EXPECT_EQ(source.hits(), 0);
                        EXPECT_TRUE(t.messages.isEmpty());
                    }},
        RestoreCase{"M3uWithServer",
                    [](auto &, M3uSource &source) {
                        storeActiveM3u(source.url());
                        writeCache(catalogueNamed(QStringLiteral("Cached")));
                    },
                    [](ActivePlaylistTest &t, M3uSource &source) {
                        EXPECT_EQ(t.seenCatalogues.value(0), QStringLiteral("Cached Uno")) << "the cache at once";
                        EXPECT_EQ(t.seenCatalogues.last(), QStringLiteral("Fuente Uno")) << "then the reload";
                        restoredFromSource(t, source);
                        // An M3U service with an empty username gives empty credentials.
                        EXPECT_TRUE(t.playlist->playlistCredentials().isEmpty());
                        EXPECT_EQ(t.playlist->playlistName(), QStringLiteral("Casa"));
                        // The flag is clear once the restore's reload has ended.
                        EXPECT_FALSE(t.playlist->refreshInProgress());
                        // The reloaded catalogue also replaces the cache written in prepare.
                        EXPECT_TRUE(vktest::waitUntil([] { return cachedFirstChannel() == u"Fuente Uno"; }));
                    }},
        RestoreCase{"NoServerButARecord",
                    [](auto &, M3uSource &source) {
                        // Only the id and a secure record exist, so the address comes from the
                        // record's url.
                        kv().setString(active_keys::id, QStringLiteral("svcA"));
                        vktest::await(SecureStore::write(SavedServiceLookup::recordKey(QStringLiteral("svcA")),
                                                         QStringLiteral(R"({"url":")") + source.url() +
                                                             QStringLiteral(R"(","username":"","password":""})")));
                    },
                    [](ActivePlaylistTest &t, M3uSource &source) {
                        restoredFromSource(t, source);
                        // No expiry was stored, so N/A shows.
                        EXPECT_EQ(t.playlist->playlistExpiresAt(), QStringLiteral("N/A"));
                    }},
        RestoreCase{"NoServerAndNoRecord",
                    [](auto &, auto &) { kv().setString(active_keys::id, QStringLiteral("svcA")); },
                    [](ActivePlaylistTest &t, M3uSource &source) {
                        // An id with neither a server key nor a record is removed, and nothing is
                        // loaded.
                        EXPECT_FALSE(kv().contains(active_keys::id));
                        EXPECT_TRUE(t.playlist->playlistUrl().isEmpty());
                        EXPECT_EQ(source.hits(), 0);
                    }},
        RestoreCase{"EmptyUrl",
                    [](auto &, auto &) {
                        kv().setString(active_keys::id, QStringLiteral("svcA"));
                        vktest::await(SecureStore::write(SavedServiceLookup::recordKey(QStringLiteral("svcA")),
                                                         QStringLiteral(R"({"url":"","username":"u"})")));
                    },
                    [](ActivePlaylistTest &t, M3uSource &) {
                        // A record whose url is empty is handled like no record: the id is removed
                        // too.
                        EXPECT_FALSE(kv().contains(active_keys::id));
                        EXPECT_TRUE(t.playlist->playlistUrl().isEmpty());
                    }},
        RestoreCase{"PortalGone",
                    [](auto &, M3uSource &source) {
                        storeActiveM3u(source.url());
                        storePortalService(source.url());
                        kv().setString(active_keys::password, QStringLiteral("plain-copy"));
                        vktest::await(SecureStore::write(active_keys::password, kSecret));
                        writeCache(catalogueNamed(QStringLiteral("Cached")));
                        // The portal lists only playlist 12, so svcA's serverId 77 is no longer
                        // there.
                        portalLists({{"12", "Otra", "m3u", "http://other.example/list.m3u"}});
                    },
                    [](ActivePlaylistTest &t, M3uSource &source) {
                        // svcA's entry is dropped; svcB's stays as it was.
                        EXPECT_EQ(stored(active_keys::services),
                                  QStringLiteral(R"([{"id":"svcB","name":"Otra","type":"xtream"}])"));
                        // Its name and expiry go with it: the next service shows its own.
                        for (const QString &key :
                             {active_keys::id, active_keys::name, active_keys::server, active_keys::username,
                              active_keys::password, active_keys::expDate, active_keys::expires})
                            EXPECT_FALSE(kv().contains(key)) << key.toStdString();
                        // Both the plain password key written in prepare and the secure copy
                        // holding kSecret are removed, along with svcA's record and the cache
                        // file.
                        EXPECT_EQ(secure(active_keys::password), std::nullopt);
                        EXPECT_EQ(secure(SavedServiceLookup::recordKey(QStringLiteral("svcA"))), std::nullopt);
                        EXPECT_FALSE(QFileInfo::exists(PlaylistCache::filePath()));
                        // Counts and the last refresh time are left untouched.
                        EXPECT_EQ(kv().getInt(active_keys::liveCount), 3);
                        EXPECT_EQ(kv().getInt(active_keys::seriesCount), 1);
                        EXPECT_EQ(kv().getInt(active_keys::lastRefreshMs), 1700000000000);
                        EXPECT_TRUE(t.playlist->playlistUrl().isEmpty());
                        EXPECT_FALSE(t.playlist->playlistLoaded());
                        EXPECT_EQ(source.hits(), 0);
                        // The portal is asked for its lists exactly once.
                        EXPECT_EQ(g_portal->requests("get_lists"), 1);
                    }},
        RestoreCase{"PortalFound",
                    [](auto &, M3uSource &source) {
                        storeActiveM3u(QStringLiteral("http://old.example/list.m3u"));
                        storePortalService(QStringLiteral("http://old.example/list.m3u"));
                        // Playlist 77 now has the source's address and the protection flag set;
                        // playlist 12 is unrelated.
                        portalLists({{"12", "Otra", "m3u", "http://other.example/list.m3u"},
                                     {"77", "Casa Portal", "m3u", source.url().toStdString(), "", "", true}});
                    },
                    [](ActivePlaylistTest &t, M3uSource &source) {
                        // The portal's playlist, and the user agent only this device knew.
                        EXPECT_EQ(secure(SavedServiceLookup::recordKey(QStringLiteral("svcA"))),
                                  QStringLiteral(R"({"name":"Casa Portal","url":")") + source.url() +
                                      QStringLiteral(R"(","username":"","password":"","credentials":"","type":"m3u",)"
                                                     R"("userAgent":"UA/1","referrer":"","expiryDate":"",)"
                                                     R"("protectionRequired":true})"));
                        // The active server key follows the portal's address, so the reload
                        // reaches the source instead of old.example.
                        EXPECT_EQ(stored(active_keys::server), source.url());
                        EXPECT_EQ(stored(active_keys::services),
                                  QStringLiteral(R"([{"id":"svcA","name":"Casa","type":"m3u","serverId":"77"},)"
                                                 R"({"id":"svcB","name":"Otra","type":"xtream"}])"))
                            << "the entry is left as it was";
                        restoredFromSource(t, source);
                        // The reload names the service after its entry.
                        EXPECT_EQ(stored(active_keys::name), QStringLiteral("Casa"));
                        EXPECT_EQ(stored(active_keys::id), QStringLiteral("svcA"));
                    }},
        RestoreCase{"PortalFoundXtream",
                    [](auto &, auto &) {
                        storeActiveM3u(QStringLiteral("http://old.example/list.m3u"));
                        storePortalService(QStringLiteral("http://old.example/list.m3u"));
                        // The portal gives svcA an Xtream account at an address that refuses
                        // connections, so the record and keys are rewritten but the reload fails.
                        // The request limit is lowered to 2000ms for this case.
                        PlaylistSyncApi::setRequestLimit(2000ms);
                        portalLists({{"77", "Sala", "xtream", vktest::refusingAddress().toStdString(), "ana",
                                      kSecret.toStdString()}});
                    },
                    [](ActivePlaylistTest &t, auto &) {
                        const QString record = secure(SavedServiceLookup::recordKey(QStringLiteral("svcA"))).value();
                        // Credentials are composed as username:password from the portal's fields
                        // and stored in the rewritten record.
                        EXPECT_TRUE(record.contains(QStringLiteral(R"("username":"ana","password":")") + kSecret +
                                                    QStringLiteral(R"(","credentials":"ana:)") + kSecret))
                            << record.toStdString();
                        EXPECT_EQ(stored(active_keys::username), QStringLiteral("ana"));
                        EXPECT_FALSE(kv().contains(active_keys::password)) << "the password is kept securely";
                        EXPECT_EQ(secure(active_keys::password), kSecret);
                        EXPECT_EQ(t.playlist->playlistCredentials(), QStringLiteral("ana:") + kSecret);
                        EXPECT_EQ(t.log.linesStartingWith(QStringLiteral("Playlist refresh failed: ")).size(), 1);
                    }},
        RestoreCase{"PortalRefused",
                    [](auto &, M3uSource &source) {
                        storeActiveM3u(source.url());
                        storePortalService(source.url());
                        // Connecting to the portal is refused. Reconciliation is logged as
                        // ClientException, and the stored service still restores.
                        g_refusingPortal.emplace();
                    },
                    [](ActivePlaylistTest &t, M3uSource &source) {
                        reconciliationLogged(t, "ClientException");
                        restoredFromSource(t, source);
                    }},
        RestoreCase{"PortalFails",
                    [](auto &, M3uSource &source) {
                        storeActiveM3u(source.url());
                        storePortalService(source.url());
                        portalLists({});
                        // An HTTP 500 from the portal is logged as StateError.
                        g_portal->failWith(500);
                    },
                    [](ActivePlaylistTest &t, M3uSource &source) {
                        reconciliationLogged(t, "StateError");
                        restoredFromSource(t, source);
                    }},
        RestoreCase{"PortalStalls",
                    [](auto &, M3uSource &source) {
                        storeActiveM3u(source.url());
                        storePortalService(source.url());
                        // The portal never answers, and the 300ms limit turns that into
                        // TimeoutException. The restore then carries on with the stored service.
                        PlaylistSyncApi::setRequestLimit(300ms);
                        portalLists({});
                        g_portal->stall();
                    },
                    [](ActivePlaylistTest &t, M3uSource &source) {
                        reconciliationLogged(t, "TimeoutException");
                        restoredFromSource(t, source);
                    }},
        // "N/A" or nothing shown while the last real expiry is kept: the real date shows.
        RestoreCase{"NoExpiryStoredWithARealOne",
                    [](auto &, auto &) {
                        // The address carries kSecret in its query, so the suite's log check also
                        // covers a failing get.php request.
                        storeActiveM3u(vktest::refusingAddress(QStringLiteral("/get.php?username=ana&password=") +
                                                               kSecret + QStringLiteral("&type=m3u")));
                        kv().setString(active_keys::expires, QStringLiteral("N/A"));
                        kv().setString(active_keys::expDate, QStringLiteral("2020-05-06"));
                    },
                    [](ActivePlaylistTest &t, auto &) {
                        // The N/A value gives way to the stored expDate. That date is in the past,
                        // so the playlist counts as expired.
                        EXPECT_EQ(t.playlist->playlistExpiresAt(), QStringLiteral("2020-05-06"));
                        EXPECT_TRUE(t.playlist->isPlaylistExpired());
                        // The refusing address makes the reload fail exactly once.
                        EXPECT_EQ(t.log.linesStartingWith(QStringLiteral("Playlist refresh failed: ")),
                                  QStringList{QStringLiteral("Playlist refresh failed: ClientException")});
                    }},
        RestoreCase{"EmptyExpiryStoredWithARealOne",
                    [](auto &, auto &) {
                        storeActiveM3u(vktest::refusingAddress(QStringLiteral("/list.m3u")));
                        kv().setString(active_keys::expires, QString());
                        kv().setString(active_keys::expDate, QStringLiteral("2031-05-06"));
                    },
                    [](ActivePlaylistTest &t, auto &) {
                        // With the reload failing and no cache, the shown counts are the stored
                        // ones.
                        EXPECT_EQ(t.playlist->playlistExpiresAt(), QStringLiteral("2031-05-06"));
                        EXPECT_EQ(t.playlist->liveCount(), 3) << "the stored counts";
                        EXPECT_EQ(t.playlist->movieCount(), 2);
                    }}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- loading ----

TEST_F(ActivePlaylistTest, AnM3uLoadStoresItsKeysAndMatchesTheSavedService)
{
    M3uSource source("Fuente");
    // The entry name has spaces around it; the stored and shown name is the trimmed "Lista A".
    kv().setString(active_keys::services, QStringLiteral(R"([{"id":"m3uA","name":"  Lista A "}])"));
    vktest::await(
        SecureStore::write(SavedServiceLookup::recordKey(QStringLiteral("m3uA")),
                           QStringLiteral(R"({"url":")") + source.url() + QStringLiteral(R"(","credentials":""})")));
    // The load removes both legacy keys.
    kv().setString(active_keys::legacyUrl, QStringLiteral("http://old.example"));
    kv().setString(active_keys::legacyCredentials, QStringLiteral("a:b"));
    ActivePlaylist &p = make();
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const PlaylistLoadResult result = vktest::await(p.loadPlaylist(source.url(), QString()));
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(result.expiresAt, std::nullopt);

    // The url and credentials are kept together as one JSON record in the secure store.
    EXPECT_EQ(secure(active_keys::secrets),
              QStringLiteral(R"({"url":")") + source.url() + QStringLiteral(R"(","credentials":""})"));
    EXPECT_FALSE(kv().contains(active_keys::legacyUrl));
    EXPECT_FALSE(kv().contains(active_keys::legacyCredentials));
    // The saved service whose record has this url and empty credentials becomes the active id.
    EXPECT_EQ(stored(active_keys::id), QStringLiteral("m3uA"));
    EXPECT_EQ(stored(active_keys::name), QStringLiteral("Lista A"));
    // An M3U load has no expiry: N/A is stored, and expDate is removed.
    EXPECT_EQ(stored(active_keys::expires), QStringLiteral("N/A"));
    EXPECT_FALSE(kv().contains(active_keys::expDate));
    // The load time is at or after the moment taken before the load.
    EXPECT_GE(kv().getInt(active_keys::lastRefreshMs).value_or(0), before);
    EXPECT_EQ(kv().getInt(active_keys::liveCount), 1);
    EXPECT_EQ(kv().getInt(active_keys::movieCount), 1);
    EXPECT_EQ(kv().getInt(active_keys::seriesCount), 1);

    EXPECT_EQ(p.playlistUrl(), source.url());
    EXPECT_EQ(p.playlistName(), QStringLiteral("Lista A"));
    EXPECT_EQ(p.playlistExpiresAt(), QStringLiteral("N/A"));
    EXPECT_FALSE(p.isPlaylistExpired());
    EXPECT_EQ(firstChannel(p), QStringLiteral("Fuente Uno"));
    // Categories come from the groups of the loaded catalogue.
    EXPECT_EQ(AppMediaSettings::categories(MediaCategoryKind::live), QStringList{QStringLiteral("News")});
    EXPECT_EQ(AppMediaSettings::categories(MediaCategoryKind::movie), QStringList{QStringLiteral("Cine")});
    EXPECT_EQ(AppMediaSettings::categories(MediaCategoryKind::series), QStringList{QStringLiteral("Dramas")});
    EXPECT_TRUE(vktest::waitUntil([] { return cachedFirstChannel() == u"Fuente Uno"; }));
}

TEST_F(ActivePlaylistTest, AnM3uLoadAsksWithTheActiveServicesAgentAndReferrer)
{
    M3uSource source("Fuente");
    // The active id points at a record that carries only an agent and a referrer.
    kv().setString(active_keys::id, QStringLiteral("svc1"));
    vktest::await(
        SecureStore::write(SavedServiceLookup::recordKey(QStringLiteral("svc1")),
                           QStringLiteral(R"({"userAgent":"MyBox/2.0","referrer":"https://portal.example/"})")));
    ActivePlaylist &p = make();
    EXPECT_TRUE(vktest::await(p.loadPlaylist(source.url(), QString())).applied);
    const auto request = source.server.last("/list.m3u");
    EXPECT_EQ(request.header("User-Agent"), "MyBox/2.0");
    EXPECT_EQ(request.header("Accept"), "*/*");
    EXPECT_EQ(request.header("Referer"), "https://portal.example/");
    // Origin is the source server's base, not the referrer.
    EXPECT_EQ(request.header("Origin"), source.server.base().toStdString());
}

TEST_F(ActivePlaylistTest, AnXtreamLoadTakesTheAccountsNameAndExpiry)
{
    XtreamSource xtream;
    const QString credentials = QStringLiteral("bob:s3cr3t");
    // The account's expiry timestamp is compared as its ISO local date.
    const QString expiry = QDateTime::fromSecsSinceEpoch(1767225600).date().toString(Qt::ISODate);
    struct Case {
        const char *name;
        QString savedName;  // the matching service's entry name; empty: no service
        QString storedName; // active_playlist_name before
        QString expectName;
    };
    const Case cases[] = {
        {"FromTheService", QStringLiteral(" Sala "), QStringLiteral("Viejo"), QStringLiteral("Sala")},
        // The stored name belongs to the source shown before (none here).
        {"NotAnotherSourcesStoredName", QString(), QStringLiteral("Viejo"), QStringLiteral("bob")},
        {"AccountName", QString(), QString(), QStringLiteral("bob")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kv().remove(active_keys::services);
        kv().remove(active_keys::id);
        // Each pass removes the services and the id, and keeps only the case's stored name.
        kv().setString(active_keys::name, c.storedName);
        if (!c.savedName.isEmpty()) {
            kv().setString(active_keys::services,
                           QStringLiteral(R"([{"id":"xt","name":")") + c.savedName + QStringLiteral("\"}]"));
            vktest::await(SecureStore::write(SavedServiceLookup::recordKey(QStringLiteral("xt")),
                                             QStringLiteral(R"({"url":")") + xtream.base() +
                                                 QStringLiteral(R"(","username":"bob","password":"s3cr3t"})")));
        }
        ActivePlaylist &p = make();
        const PlaylistLoadResult result = vktest::await(p.loadPlaylist(xtream.base(), credentials));
        // The account's expiry is returned, and it is stored both as expires and as expDate.
        EXPECT_EQ(result.expiresAt, expiry);
        EXPECT_EQ(stored(active_keys::name), c.expectName);
        EXPECT_EQ(stored(active_keys::expires), expiry);
        EXPECT_EQ(stored(active_keys::expDate), expiry);
        EXPECT_EQ(p.playlistCredentials(), credentials);
        EXPECT_EQ(secure(active_keys::secrets),
                  QStringLiteral(R"({"url":")") + xtream.base() + QStringLiteral(R"(","credentials":"bob:s3cr3t"})"));
        EXPECT_EQ(stored(active_keys::id), c.savedName.isEmpty() ? QStringLiteral("<absent>") : QStringLiteral("xt"));
        EXPECT_GT(p.liveCount(), 0);
        EXPECT_GT(p.seriesCount(), 0);
    }

    // A reload of the shown source whose account no longer gives an expiry
    // has none: the old date would keep Live TV shut. The name stays.
    kv().remove(active_keys::services);
    kv().remove(active_keys::id);
    ActivePlaylist &p = make();
    // 2020-01-06: an account that has run out shuts Live TV.
    xtream.setAccount(R"({"user_info":{"username":"bob","auth":1,"status":"Active","exp_date":"1578300000"}})");
    vktest::await(p.loadPlaylist(xtream.base(), credentials));
    // The first reload gives an account date in the past, so the playlist counts as expired.
    EXPECT_TRUE(p.isPlaylistExpired());
    xtream.setAccount(R"({"user_info":{"username":"bob","auth":1,"status":"Active","exp_date":null}})");
    kv().setString(active_keys::expDate, QStringLiteral("2029-02-03"));
    kv().setString(active_keys::name, QStringLiteral("Viejo"));
    // With no date from the account, N/A is returned. expDate, set just before, is overwritten
    // with an empty value, and the expired state clears.
    EXPECT_EQ(vktest::await(p.loadPlaylist(xtream.base(), credentials)).expiresAt, QStringLiteral("N/A"));
    EXPECT_EQ(stored(active_keys::expires), QStringLiteral("N/A"));
    EXPECT_EQ(stored(active_keys::expDate), QString());
    EXPECT_EQ(p.playlistExpiresAt(), QStringLiteral("N/A"));
    EXPECT_FALSE(p.isPlaylistExpired());
    // The same source is reloaded, so the stored name set just before is kept.
    EXPECT_EQ(p.playlistName(), QStringLiteral("Viejo"));

    // Another source without a saved service and without an expiry shows none.
    ActivePlaylist &other = make();
    EXPECT_EQ(vktest::await(other.loadPlaylist(xtream.base(), QStringLiteral("eva:pw"))).expiresAt,
              QStringLiteral("N/A"));
    EXPECT_EQ(stored(active_keys::expires), QStringLiteral("N/A"));
    EXPECT_EQ(other.playlistExpiresAt(), QStringLiteral("N/A"));
    // With other credentials and no saved service, the account's username names it, and no expiry
    // shows.
    EXPECT_EQ(other.playlistName(), QStringLiteral("bob"));
}

TEST_F(ActivePlaylistTest, AServiceWhoseCredentialsReadAsAColonNeverMatchesAnM3uLoad)
{
    M3uSource source("Fuente");
    kv().setString(active_keys::services, QStringLiteral(R"([{"id":"m3uA","name":"Lista A"}])"));
    // The empty username and password make the credentials a lone colon, which does not equal the
    // load's empty credentials. So the id set before is left as it is.
    vktest::await(SecureStore::write(SavedServiceLookup::recordKey(QStringLiteral("m3uA")),
                                     QStringLiteral(R"({"url":")") + source.url() +
                                         QStringLiteral(R"(","username":"","password":""})")));
    kv().setString(active_keys::id, QStringLiteral("before"));
    ActivePlaylist &p = make();
    vktest::await(p.loadPlaylist(source.url(), QString()));
    EXPECT_EQ(stored(active_keys::id), QStringLiteral("before"));
}

TEST_F(ActivePlaylistTest, MoviesAndSeriesAreToldApartByTypeThenByGroup)
{
    struct Case {
        QString type;
        QString group;
        bool movie;
        bool series;
        const char *record; // the channel record's type, or none
    };
    // An explicit "series" type wins over a group naming movies, and " Movie " matches despite its
    // spaces and capital. With no type the group decides, and Documentaries is neither and gets no
    // record. "clip" under "VOD Series" passes both checks, yet it is recorded as a movie.
    const Case cases[] = {
        {QStringLiteral("series"), QStringLiteral("Movies of the week"), false, true, "series"},
        {QStringLiteral(""), QStringLiteral("Film Classics"), true, false, "movie"},
        {QStringLiteral(""), QStringLiteral("Documentaries"), false, false, nullptr},
        {QStringLiteral(" Movie "), QStringLiteral("Late Show"), true, false, "movie"},
        {QStringLiteral(""), QStringLiteral("Late Show"), false, true, "series"},
        {QStringLiteral("clip"), QStringLiteral("VOD Series"), true, true, "movie"},
    };
    QList<MediaCatalogItemPtr> items;
    for (const Case &c : cases) {
        auto item = std::make_shared<const MediaCatalogItem>(
            c.group, QString(), QStringLiteral("http://media.example/") + c.group, c.group, c.type,
            QList<MediaEpisodePtr>(), AttributeMap(), QString());
        EXPECT_EQ(ActivePlaylist::isMovieItem(*item), c.movie) << c.group.toStdString();
        EXPECT_EQ(ActivePlaylist::isSeriesItem(*item), c.series) << c.group.toStdString();
        items.append(item);
    }
    // Through the cache, which keeps any type text, as the restore shows it.
    storeActiveM3u(vktest::refusingAddress(QStringLiteral("/list.m3u")));
    // A stored series count of 9 is replaced by the count taken from the catalogue.
    kv().setInt(active_keys::seriesCount, 9);
    writeCache(catalogueNamed(QStringLiteral("Cached"), items));
    ActivePlaylist &p = make();
    vktest::await(p.restorePlaylistAndUpdateSchedule());
    ASSERT_TRUE(p.playlistLoaded());
    QStringList records;
    for (const AppChannelRecord &record : p.channelRecords())
        records.append(record.name() + QStringLiteral("=") + record.type());
    // Records follow catalogue order, with the live channel first; the Documentaries item has no
    // record.
    EXPECT_EQ(records, (QStringList{QStringLiteral("Cached Uno=live"), QStringLiteral("Movies of the week=series"),
                                    QStringLiteral("Film Classics=movie"), QStringLiteral("Late Show=movie"),
                                    QStringLiteral("Late Show=series"), QStringLiteral("VOD Series=movie")}));
    EXPECT_EQ(p.liveCount(), 1);
    // Three items are recorded as movies: Film Classics, the first Late Show and VOD Series.
    EXPECT_EQ(p.movieCount(), 3);
    EXPECT_EQ(p.seriesCount(), 1) << "only the type \"series\" counts";
    // The series categories hold the group of each item isSeriesItem accepts, including the clip
    // recorded as a movie.
    EXPECT_EQ(
        AppMediaSettings::categories(MediaCategoryKind::series),
        (QStringList{QStringLiteral("Movies of the week"), QStringLiteral("Late Show"), QStringLiteral("VOD Series")}));
}

TEST_F(ActivePlaylistTest, ASecretsWriteThatCannotDecryptRebuildsTheStoreAndWritesAgain)
{
    M3uSource source("Fuente");
    // Device keys stored beforehand must still read back after the store is rebuilt.
    kv().setString(active_keys::deviceMac, kMac);
    kv().setString(active_keys::deviceKey, kKey);
    // This backend fails to decrypt. The load must still apply, by rebuilding the store and
    // writing again.
    SecureStore::setBackend(std::make_shared<vktest::DecryptFailingSecureStoreBackend>());
    ActivePlaylist &p = make();
    EXPECT_TRUE(vktest::await(p.loadPlaylist(source.url(), QString())).applied);
    // Back on the default backend, both the secrets and the device key read back.
    SecureStore::setBackend(nullptr);
    EXPECT_EQ(secure(active_keys::secrets),
              QStringLiteral(R"({"url":")") + source.url() + QStringLiteral(R"(","credentials":""})"));
    EXPECT_EQ(secure(active_keys::deviceKey), kKey);
}

// ---- expiry ----

TEST_F(ActivePlaylistTest, ExpiryCountsCalendarDaysInLocalTime)
{
    const QDate today = QDate::currentDate();
    struct Case {
        QString stored;
        bool expired;
    };
    // Days count in the local calendar. Today is not expired and yesterday is, whatever the time
    // part, and surrounding spaces are ignored. N/A or unreadable text never expires.
    const Case cases[] = {
        {today.addDays(1).toString(Qt::ISODate), false},
        {today.toString(Qt::ISODate), false},
        {QStringLiteral(" ") + today.addDays(-1).toString(Qt::ISODate) + QStringLiteral(" "), true},
        {today.toString(Qt::ISODate) + QStringLiteral("T23:59:59"), false},
        {today.addDays(-1).toString(Qt::ISODate) + QStringLiteral(" 00:00:01"), true},
        {QStringLiteral("N/A"), false},
        {QStringLiteral("soon"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        // Each pass restores with the case's expires value; the refusing address makes the reload
        // fail.
        storeActiveM3u(vktest::refusingAddress(QStringLiteral("/list.m3u")));
        kv().setString(active_keys::expires, c.stored);
        ActivePlaylist &p = make();
        vktest::await(p.restorePlaylistAndUpdateSchedule());
        ASSERT_FALSE(p.playlistUrl().isEmpty());
        EXPECT_EQ(p.isPlaylistExpired(), c.expired);
    }
    // A UTC timestamp maps to its local date, which depends on the machine's zone.
    EXPECT_EQ(ActivePlaylist::expiryDateOf(QStringLiteral("2026-03-04T01:30:00Z")),
              QDateTime(QDate(2026, 3, 4), QTime(1, 30), Qt::UTC).toLocalTime().date());
    // No address, no expiry.
    EXPECT_FALSE(make().isPlaylistExpired());
}

// ---- the schedule ----

struct ScheduleCase {
    const char *name;
    PlaylistUpdateMode mode;
    std::optional<std::chrono::hours> lastAgo; // negative: ahead of the clock
    // When true, the check runs with a refresh already marked as running.
    bool refreshRunning;
    // Whether the check should ask the source a second time.
    bool reloads;
};

void PrintTo(const ScheduleCase &c, std::ostream *out)
{
    *out << c.name;
}

class ScheduleTest : public ActivePlaylistTest, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(ScheduleTest, ReloadsOnlyWhenTheLastLoadIsOlderThanTheModeAllows)
{
    const ScheduleCase &c = GetParam();
    M3uSource source("Fuente");
    ActivePlaylist &p = make();
    // The first load gives the source one hit.
    vktest::await(p.loadPlaylist(source.url(), QString()));
    vktest::await(AppMediaSettings::choosePlaylistUpdateMode(c.mode));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The last load is put lastAgo hours back; 48h, for example, means now minus 172800000 ms.
    // nullopt removes the key, as if nothing had ever been loaded.
    if (c.lastAgo)
        kv().setInt(active_keys::lastRefreshMs, now - std::chrono::milliseconds(*c.lastAgo).count());
    else
        kv().remove(active_keys::lastRefreshMs);
    if (c.refreshRunning)
        p.setPlaylistRefreshInProgress(true);
    // A reload shows up as the new name in the first channel.
    source.setName("Nueva");

    vktest::await(p.maybeUpdatePlaylist());
    EXPECT_EQ(source.hits(), c.reloads ? 2 : 1);
    EXPECT_EQ(messages, c.reloads ? QStringList{QStringLiteral("Playlist Loaded")} : QStringList());
    EXPECT_EQ(firstChannel(p), c.reloads ? QStringLiteral("Nueva Uno") : QStringLiteral("Fuente Uno"));
    if (c.reloads) {
        EXPECT_GE(kv().getInt(active_keys::lastRefreshMs).value_or(0), now);
    }
    // The check neither clears a flag the test set nor leaves a flag of its own set.
    EXPECT_EQ(p.refreshInProgress(), c.refreshRunning);
}

// 47h against 48h and 23h against 25h mark each mode's limit, and 48h itself is due. Automatic
// mode reloads with no stored time; every-open mode does not here; a running refresh blocks the
// reload; and a stored time ahead of the clock still reloads.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleTest,
    ::testing::Values(ScheduleCase{"EveryTwoDays47h", PlaylistUpdateMode::everyTwoDays, 47h, false, false},
                      ScheduleCase{"EveryTwoDays48h", PlaylistUpdateMode::everyTwoDays, 48h, false, true},
                      ScheduleCase{"Daily23h", PlaylistUpdateMode::daily, 23h, false, false},
                      ScheduleCase{"Daily25h", PlaylistUpdateMode::daily, 25h, false, true},
                      ScheduleCase{"AutomaticNeverLoaded", PlaylistUpdateMode::automatic, std::nullopt, false, true},
                      ScheduleCase{"EveryOpenNeverLoaded", PlaylistUpdateMode::everyOpen, std::nullopt, false, false},
                      ScheduleCase{"RefreshRunning", PlaylistUpdateMode::automatic, std::nullopt, true, false},
                      // A clock set wrong and then right: the stored time is ahead of now.
                      ScheduleCase{"LastLoadInTheFuture", PlaylistUpdateMode::automatic, -5h, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ActivePlaylistTest, AFailingDailySourceTriesAgainAtEveryCheckWithAMessageEachTime)
{
    M3uSource source("Fuente");
    ActivePlaylist &p = make();
    vktest::await(p.loadPlaylist(source.url(), QString()));
    vktest::await(AppMediaSettings::choosePlaylistUpdateMode(PlaylistUpdateMode::daily));
    // A last refresh this old makes every check due.
    kv().setInt(active_keys::lastRefreshMs, 1700000000000);
    source.setStatus(500);
    // Checks run every 100ms after start, so three failures come quickly.
    ActivePlaylist::setUpdateCheckInterval(100ms);
    p.start();
    ASSERT_TRUE(vktest::waitUntil([&] { return messages.size() >= 3; }));
    for (const QString &message : messages)
        EXPECT_EQ(message, QStringLiteral("Could not update playlist: Playlist request failed with HTTP 500."));
    EXPECT_EQ(kv().getInt(active_keys::lastRefreshMs), 1700000000000) << "the time is left for the next check";
    // One hit is the first load; at least three more are the failed tries.
    EXPECT_GE(source.hits(), 4);
}

TEST_F(ActivePlaylistTest, ComingBackToTheForegroundChecksTheSchedule)
{
    M3uSource source("Fuente");
    ActivePlaylist &p = make();
    vktest::await(p.loadPlaylist(source.url(), QString()));
    p.start();
    // Returning to the foreground right after a load finds nothing due.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    vktest::spin(100ms);
    EXPECT_EQ(source.hits(), 1) << "loaded a moment ago";

    // Now the last load is old, so the next return to the foreground is due.
    kv().setInt(active_keys::lastRefreshMs, 1700000000000);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    vktest::spin(100ms);
    EXPECT_EQ(source.hits(), 1) << "only a return to the foreground counts";
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(vktest::waitUntil([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages, QStringList{QStringLiteral("Playlist Loaded")});
    EXPECT_EQ(source.hits(), 2);
}

// ---- the manual reload ----

TEST_F(ActivePlaylistTest, TheManualReloadGivesItsFailure)
{
    ActivePlaylist &p = make();
    // With no playlist, the reload returns this message and asks no source.
    EXPECT_EQ(vktest::await(p.reloadPlaylist()), QStringLiteral("No playlist is loaded."));

    M3uSource source("Fuente");
    vktest::await(p.loadPlaylist(source.url(), QString()));
    // The delay keeps the reload running while the refresh flag is checked.
    source.setDelay(300ms);
    source.setName("Nueva");
    std::optional<QString> failure = QStringLiteral("<running>");
    // The coroutine holds p and failure by reference; the test waits for done before leaving their
    // scope.
    auto running = runInBackground([](ActivePlaylist &p, std::optional<QString> &out) -> QCoro::Task<void> {
        auto reloading = p.reloadPlaylist();
        out = co_await std::move(reloading);
    }(p, failure));
    EXPECT_FALSE(p.refreshInProgress()) << "the manual reload is not a refresh";
    ASSERT_TRUE(vktest::waitUntil([&] { return running->done; }));
    // nullopt means the reload succeeded.
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(firstChannel(p), QStringLiteral("Nueva Uno"));

    source.setStatus(404);
    // A failed request comes back as its message text.
    EXPECT_EQ(vktest::await(p.reloadPlaylist()), QStringLiteral("Playlist request failed with HTTP 404."));
}

// ---- races ----

// B is connected in the manager while the restore waits for the portal's
// answer about A: whatever the portal says, B's keys, cache and catalogue stay.
TEST_F(ActivePlaylistTest, ASlowPortalAnswerAboutAChangesNothingOnceBIsConnected)
{
    // The same outcome is required whether or not the portal still lists A.
    for (const bool portalHasA : {false, true}) {
        SCOPED_TRACE(portalHasA ? "portal has A" : "portal lost A");
        // Each pass builds and clears its own profile; the fixture's SetUp and TearDown still run
        // once around the whole test.
        SetUp();
        M3uSource a("Casa");
        M3uSource b("Otra");
        storeActiveM3u(a.url());
        storePortalService(a.url());
        vktest::await(
            SecureStore::write(SavedServiceLookup::recordKey(QStringLiteral("svcB")),
                               QStringLiteral(R"({"url":")") + b.url() + QStringLiteral(R"(","credentials":""})")));
        vktest::TestPortal portal;
        std::vector<vktest::TestPortal::Playlist> lists;
        // When listed, A is playlist 77 at a new address with a password.
        if (portalHasA)
            lists.push_back({"77", "Casa Portal", "m3u", "http://moved.example/list.m3u", "", kSecret.toStdString()});
        portal.setPlaylists(kMac.toStdString(), kKey.toStdString(), lists);
        // The 800ms delay holds the portal's answer until B is connected.
        portal.setDelay(800ms);

        ActivePlaylist &p = make();
        auto restore = runInBackground(p.restorePlaylistAndUpdateSchedule());
        // The restore is now waiting on the portal's answer.
        ASSERT_TRUE(vktest::waitUntil([&] { return portal.requests("get_lists") == 1; }));

        // The manager's Connect of B: the load, then its keys.
        EXPECT_TRUE(vktest::await(p.loadPlaylist(b.url(), QString())).applied);
        kv().setString(active_keys::id, QStringLiteral("svcB"));
        kv().setString(active_keys::name, QStringLiteral("Otra"));
        kv().setString(active_keys::server, b.url());
        kv().setString(active_keys::username, QString());
        vktest::await(SavedServiceLookup::writeActivePassword(QStringLiteral("b-pw")));
        // B's catalogue reaches the cache before the portal answers.
        ASSERT_TRUE(vktest::waitUntil([] { return cachedFirstChannel() == u"Otra Uno"; }));

        ASSERT_TRUE(vktest::waitUntil([&] { return restore->done; }, 5s));
        vktest::spin(100ms);
        EXPECT_EQ(stored(active_keys::id), QStringLiteral("svcB"));
        EXPECT_EQ(stored(active_keys::name), QStringLiteral("Otra"));
        EXPECT_EQ(stored(active_keys::server), b.url());
        EXPECT_EQ(secure(active_keys::password), QStringLiteral("b-pw"));
        EXPECT_EQ(cachedFirstChannel(), QStringLiteral("Otra Uno"));
        EXPECT_EQ(p.playlistUrl(), b.url());
        EXPECT_EQ(firstChannel(p), QStringLiteral("Otra Uno"));
        EXPECT_TRUE(stored(active_keys::services).contains(u"svcA")) << "nothing of A written either";
        EXPECT_TRUE(secure(SavedServiceLookup::recordKey(QStringLiteral("svcA"))).value().contains(a.url()));
        // A's source is never asked.
        EXPECT_EQ(a.hits(), 0);
        TearDown();
    }
}

// A reload of A, slow at its source, while B is loaded and succeeds first.
TEST_F(ActivePlaylistTest, ASlowReloadOfAStopsQuietlyOnceALaterLoadOfBSucceeded)
{
    struct Case {
        const char *name;
        std::function<QCoro::Task<void>(ActivePlaylist &)> reload;
    };
    // Three ways to reload A, each run in the background while B loads.
    const Case cases[] = {
        {"ScheduledUpdate", [](ActivePlaylist &p) { return p.maybeUpdatePlaylist(); }},
        {"ManualReload",
         [](ActivePlaylist &p) -> QCoro::Task<void> {
             // A reload stopped by the later load is no failure.
             auto reloading = p.reloadPlaylist();
             EXPECT_EQ(co_await std::move(reloading), std::nullopt);
         }},
        {"RestoreReload", [](ActivePlaylist &p) { return p.loadActivePlaylist(p.playlistUrl(), QString()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        M3uSource a("Casa");
        M3uSource b("Otra");
        ActivePlaylist &p = make();
        vktest::await(p.loadPlaylist(a.url(), QString()));
        // With no stored time, the scheduled update is due.
        kv().remove(active_keys::lastRefreshMs);
        a.setName("Casa2");
        // A's second answer is slow and renamed, so a late write would show "Casa2 Uno".
        a.setDelay(600ms);

        auto reload = runInBackground(c.reload(p));
        // The second hit means A's reload is in flight.
        ASSERT_TRUE(vktest::waitUntil([&] { return a.hits() == 2; }));
        EXPECT_TRUE(vktest::await(p.loadPlaylist(b.url(), QString())).applied);
        ASSERT_TRUE(vktest::waitUntil([&] { return reload->done; }, 5s));
        vktest::spin(100ms);

        EXPECT_EQ(p.playlistUrl(), b.url());
        EXPECT_EQ(firstChannel(p), QStringLiteral("Otra Uno"));
        EXPECT_EQ(secure(active_keys::secrets),
                  QStringLiteral(R"({"url":")") + b.url() + QStringLiteral(R"(","credentials":""})"));
        EXPECT_EQ(cachedFirstChannel(), QStringLiteral("Otra Uno"));
        // The stopped reload sends no message, leaves no refresh flag and logs no failure.
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_FALSE(p.refreshInProgress());
        EXPECT_TRUE(log.linesStartingWith(QStringLiteral("Playlist refresh failed")).isEmpty());
        // The fixture carries over to the next pass, so its messages are cleared.
        messages.clear();
        TearDown();
    }
}

TEST_F(ActivePlaylistTest, AnOwnerThatLeftTheStackStopsEveryOperationAtItsNextAwait)
{
    M3uSource source("Fuente");
    storeActiveM3u(source.url());
    writeCache(catalogueNamed(QStringLiteral("Cached")));
    source.setDelay(400ms);
    ActivePlaylist &p = make();
    auto restore = runInBackground(p.restorePlaylistAndUpdateSchedule());
    // The restore's reload is now waiting on the delayed source.
    ASSERT_TRUE(vktest::waitUntil([&] { return source.hits() == 1; }));
    // A data reset: the page leaves the stack and the stores are emptied.
    shown = false;
    kv().clear();
    ASSERT_TRUE(vktest::waitUntil([&] { return restore->done; }, 5s));
    // Once the stores are emptied, nothing is written back.
    EXPECT_TRUE(kv().keys().isEmpty()) << kv().keys().join(u',').toStdString();
    EXPECT_EQ(secure(active_keys::secrets), std::nullopt);

    // Gone altogether while a load waits for its source.
    shown = true;
    auto load = runInBackground([](ActivePlaylist &owner, QString url) -> QCoro::Task<void> {
        auto task = owner.loadPlaylist(url, QString());
        co_await std::move(task);
    }(p, source.url()));
    ASSERT_TRUE(vktest::waitUntil([&] { return source.hits() == 2; }));
    // The object is destroyed while its load waits, and the load ends without writing any key.
    playlist.reset();
    ASSERT_TRUE(vktest::waitUntil([&] { return load->done; }, 5s));
    EXPECT_TRUE(kv().keys().isEmpty());
}

} // namespace
