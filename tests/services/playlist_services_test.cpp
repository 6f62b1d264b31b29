/*
 * Exercises PlaylistServices against an in-process test portal: restoring saved lists from older
 * key-value layouts into secure-store records, rebuilding the list from the portal, surviving
 * portal failures, and staying consistent when saves, deletes and syncs overlap. Every test runs
 * on the ServiceStoreTest fixture. SetUp gives it a fresh profile file and portal. open() creates
 * and starts the state while collecting its messages. TearDown ends the state and resets the
 * secure store, the cache, the request limit, the sync interval and the key-value store, so static
 * settings changed by one test do not reach the next. The parameterized suites run table cases
 * through one shared body, calling each case's prepare before open and its check after.
 */
#include "async_test.h"
#include "failing_secure_store.h"
#include "test_portal.h"
#include "test_profile.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "counting_secure_store.h"
#include "log_capture.h"
#include "playlist_sources.h"
#include "qstring_printer.h"
#include "services/device_manager.h"
#include "services/playlist_services.h"
#include "services/playlist_sync_api.h"
#include "services/saved_service_lookup.h"
#include "services/service_record.h"
#include "sources/playlist_cache.h"
#include "stored_values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

using namespace vk;
using namespace std::chrono_literals;
using Playlist = vktest::TestPortal::Playlist;
using Fault = vktest::TestPortal::Fault;

namespace {

using vktest::kKey;
using vktest::kMac;
using vktest::kv;
using vktest::putRecord;
using vktest::record;
using vktest::secure;
using vktest::shownList;
using vktest::stored;
using vktest::storedList;

// Sits in records: no message or log line may ever hold it.
const QString kSecret = QStringLiteral("Pw5ecret77");

// Lists the names the test portal holds for the fixed mac and key, in portal order, so saves,
// deletes and uploads can be checked by what the portal ends up with.
QStringList portalNames(const vktest::TestPortal &portal)
{
    QStringList out;
    for (const Playlist &p : portal.playlists(kMac, kKey))
        out.append(QString::fromStdString(p.name));
    return out;
}

class ServiceStoreTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Each test starts from a fresh profile file; the path is kept so a test can reopen the
        // same file later, as a restart would.
        storePath = vktest::freshServiceProfile("service-store.sqlite");
        portal.emplace();
    }
    void TearDown() override
    {
        // The state is ended before the spin, and the spin comes before the portal is destroyed,
        // so work the state still had in flight gets a moment to settle while its portal still
        // exists.
        close();
        vktest::spin(20ms);
        portal.reset();
        // Clearing the backend must come before removeAll, so the clearing does not run through a
        // failing or counting backend a test installed.
        SecureStore::setBackend(nullptr);
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        // Fault and timer tests shorten these static settings; putting them back keeps later tests
        // on the normal request limit and sync interval.
        PlaylistSyncApi::setRequestLimit(15000ms);
        PlaylistServices::setSyncInterval(PlaylistServices::defaultSyncInterval);
        KeyValueStore::reopen();
    }

    PlaylistServices &open(QString url = {}, QString credentials = {})
    {
        // Each open replaces the shared state; a test that opens twice closes first so the old
        // state is ended.
        state = PlaylistServices::create(std::move(url), std::move(credentials));
        // The message signal is connected before start(), so messages emitted by the restore
        // during start are captured too.
        QObject::connect(state.get(), &PlaylistServices::message,
                         [this](const QString &text) { messages.append(text); });
        state->start();
        return *state;
    }
    void close()
    {
        // end() is what stops the state's work; dropping the pointer alone is not enough while a
        // pending sync still holds a reference to it.
        if (state)
            state->end();
        state.reset();
    }
    // Idle means neither restoring nor syncing; it needs an open state, since it dereferences
    // state without a check.
    bool idle() const { return !state->isRestoring() && !state->isSyncing(); }
    void waitIdle()
    {
        // An ASSERT inside a helper returns only from the helper, so on a timeout the failure is
        // recorded but the calling test goes on.
        ASSERT_TRUE(vktest::waitUntil([this] { return idle(); }));
    }

    // Nothing of a record's password in what the user or the log sees.
    void noSecretShown()
    {
        // Both channels are scanned: the texts the state emitted for the user and every captured
        // log line.
        for (const QString &line : messages + log.lines())
            EXPECT_FALSE(line.contains(kSecret)) << line.toStdString();
    }

    // Kept for KeyValueStore::reopen, which lets a test read back exactly what a restart would
    // find on disk.
    QString storePath;
    std::optional<vktest::TestPortal> portal;
    std::shared_ptr<PlaylistServices> state;
    // Every message the state emitted since open, in order; tests compare it whole or by index.
    QStringList messages;
    // Captures log lines for the whole fixture lifetime, across a close and a reopen.
    vktest::LogCapture log;
};

// ---- restore ----

struct ServiceRestoreCase {
    // Used both as the generated test name and by PrintTo.
    const char *name;
    // Writes the older stored layout into the key-value store; it runs before open so the restore
    // sees it.
    std::function<void()> prepare;
    // Runs once the restore has finished, with the fixture so it can read the state and the
    // collected messages.
    std::function<void(ServiceStoreTest &)> check;
};

// Lets gtest print a case by its name rather than dumping the bytes of a struct that holds
// std::function members.
void PrintTo(const ServiceRestoreCase &c, std::ostream *out)
{
    *out << c.name;
}

class ServiceRestoreTest : public ServiceStoreTest, public ::testing::WithParamInterface<ServiceRestoreCase> {};

TEST_P(ServiceRestoreTest, RestoresTheSavedList)
{
    // The start sync never gets its list, so what is seen is the restore's alone.
    portal->faultOn("get_lists", 1, Fault{.kind = Fault::stall});
    // Prepare must run after the stall is armed but before open, because start() restores
    // immediately.
    GetParam().prepare();
    // This url and these credentials are what ActiveFoundByTheShownPlaylist matches against: its
    // stored active id names no entry, and entry b's record holds this url with user u and
    // password p.
    open(QStringLiteral("http://shown.example/get.php"), QStringLiteral("u:p"));
    // Waits for the restore only; the start sync stays stalled on its list and never finishes
    // inside the test.
    ASSERT_TRUE(vktest::waitUntil([this] { return !state->isRestoring(); }));
    // Gives signals emitted just after the restore time to reach the collected messages.
    vktest::spin(20ms);
    // The stalled start sync may add its failure message; removing it leaves only what the restore
    // itself said.
    messages.removeAll(QStringLiteral("No se pudo sincronizar con el servidor"));
    GetParam().check(*this);
    noSecretShown();
}

const ServiceRestoreCase kRestoreCases[] = {
    {"SinglePlaylistM3u",
     [] {
         // The older single-playlist layout: the active id, name and server each kept under their
         // own key-value entry.
         kv().setString(active_keys::id, "old1");
         kv().setString(active_keys::name, "Casa");
         kv().setString(active_keys::server, "http://m3u.example/get.php?password=" + kSecret);
     },
     [](ServiceStoreTest &t) {
         // Entries print as id, name, type and server id joined by bars, with a dash for a missing
         // member, as the cases below show.
         EXPECT_EQ(storedList(), QStringList{"old1|Casa|m3u|-"});
         EXPECT_EQ(shownList(*t.state), QStringList{"old1|Casa|m3u|-"});
         EXPECT_EQ(t.state->activeServiceId(), QString("old1"));
         // Without a username the migrated record is typed m3u, and empty username and password
         // members are still written.
         EXPECT_EQ(secure(PlaylistServices::secureServiceKey("old1")),
                   QString(R"({"name":"Casa","url":"http://m3u.example/get.php?password=Pw5ecret77",)"
                           R"("username":"","password":"","type":"m3u"})"));
         EXPECT_TRUE(t.messages.isEmpty());
     }},
    {"SinglePlaylistXtreamPasswordMovesFromKeyValueStore",
     [] {
         // With both a username and a password the migrated record is typed xtream.
         kv().setString(active_keys::id, "old2");
         kv().setString(active_keys::name, "Tele");
         kv().setString(active_keys::server, "http://xt.example:8080");
         kv().setString(active_keys::username, "ana");
         kv().setString(active_keys::password, kSecret);
     },
     [](ServiceStoreTest &t) {
         // The record says xtream, and so does the entry.
         EXPECT_EQ(storedList(), QStringList{"old2|Tele|xtream|-"});
         EXPECT_EQ(shownList(*t.state), QStringList{"old2|Tele|xtream|-"});
         const auto r = record("old2");
         ASSERT_TRUE(r);
         EXPECT_EQ(r->value("password").toString(), kSecret);
         EXPECT_EQ(r->value("username").toString(), "ana");
         EXPECT_EQ(r->value("type").toString(), "xtream");
         // The password leaves the plain key-value store and is kept in the secure store under the
         // same key.
         EXPECT_EQ(stored(active_keys::password), "<absent>");
         EXPECT_EQ(secure(active_keys::password), kSecret);
     }},
    {"SinglePlaylistWithAnEmptyKey",
     [] {
         // An empty name is not migrated: no list entry, no list value and no record are written.
         kv().setString(active_keys::id, "old3");
         kv().setString(active_keys::name, "");
         kv().setString(active_keys::server, "http://m3u.example/get.php");
     },
     [](ServiceStoreTest &t) {
         EXPECT_TRUE(t.state->services().isEmpty());
         EXPECT_EQ(stored(active_keys::services), "<absent>");
         EXPECT_EQ(record("old3"), std::nullopt);
     }},
    {"OlderListWithoutIds",
     [] {
         // Four objects without ids plus a bare number. The object with an empty name and the
         // number are dropped, and the one without a url but with credentials is kept.
         kv().setString(active_keys::services,
                        R"([{"name":"Uno","url":"http://a.example","username":"u1","password":"Pw5ecret77"},)"
                        R"({"name":"Dos","url":"http://b.example","userAgent":"UA/1","expiryDate":"2030-01-02"},)"
                        R"({"name":"","url":"http://c.example"},)"
                        R"({"name":"Tres","credentials":"x:y","referrer":"http://r.example"}, 7])");
     },
     [](ServiceStoreTest &t) {
         const QList<PlaylistServiceEntry> &list = t.state->services();
         ASSERT_EQ(list.size(), 3);
         // Each kept object receives a newly generated id, and the set shows all three are
         // distinct.
         const std::set<QString> ids{list[0].id, list[1].id, list[2].id};
         EXPECT_EQ(ids.size(), 3u);
         EXPECT_EQ(list[0].name, "Uno");
         // The type is derived from the record: Uno has a username and password and becomes
         // xtream, Dos has neither and becomes m3u.
         EXPECT_EQ(list[0].type, "xtream");
         EXPECT_EQ(list[1].type, "m3u");
         // Stored again, without types.
         EXPECT_EQ(storedList(),
                   (QStringList{list[0].id + "|Uno|-|-", list[1].id + "|Dos|-|-", list[2].id + "|Tres|-|-"}));
         EXPECT_EQ(record(list[0].id),
                   QJsonObject({{"url", "http://a.example"}, {"username", "u1"}, {"password", kSecret}}));
         EXPECT_EQ(record(list[1].id),
                   QJsonObject({{"url", "http://b.example"}, {"userAgent", "UA/1"}, {"expiryDate", "2030-01-02"}}));
         EXPECT_EQ(record(list[2].id), QJsonObject({{"credentials", "x:y"}, {"referrer", "http://r.example"}}));
         // serviceUrls maps each id to the url from its record.
         EXPECT_EQ(t.state->serviceUrls().value(list[1].id), "http://b.example");
     }},
    {"NotJson", [] { kv().setString(active_keys::services, "[{oops"); },
     [](ServiceStoreTest &t) {
         EXPECT_TRUE(t.state->services().isEmpty());
         ASSERT_EQ(t.messages.size(), 1);
         // One message: the fixed prefix followed by a non-empty parse reason.
         EXPECT_TRUE(t.messages[0].startsWith("Saved playlists could not be read: "));
         EXPECT_GT(t.messages[0].size(), QString("Saved playlists could not be read: ").size());
     }},
    {"JsonButNoArray", [] { kv().setString(active_keys::services, R"({"id":"a","name":"A"})"); },
     [](ServiceStoreTest &t) {
         EXPECT_TRUE(t.state->services().isEmpty());
         // Valid JSON that is not an array is rejected with its own reason.
         EXPECT_EQ(t.messages, QStringList{"Saved playlists could not be read: Saved playlist services are invalid."});
         // Every sync fails with the restore, so the value is never overwritten.
         ASSERT_TRUE(vktest::waitUntil([&t] { return t.idle(); }));
         // Together with the start sync this makes two syncs. Both fail with the restore's error
         // before any list request, so the stored value and the portal stay untouched.
         vktest::await(t.state->syncPlaylists());
         EXPECT_EQ(stored(active_keys::services), R"({"id":"a","name":"A"})");
         EXPECT_EQ(t.portal->requests("get_lists"), 0);
         EXPECT_EQ(t.log.linesStartingWith("Playlist synchronization failed: "),
                   QStringList(2, "Playlist synchronization failed: FormatException"));
     }},
    {"RecordsUnreadableOrMissing",
     [] {
         // Four entries whose records differ: a holds broken JSON, b an array rather than an
         // object, c is missing, and d is complete.
         kv().setString(active_keys::services,
                        R"([{"id":"a","name":"A"},{"id":"b","name":"B"},{"id":"c","name":"C"},{"id":"d","name":"D"}])");
         putRecord("a", "{\"password\":\"Pw5ecret77\"");
         putRecord("b", R"(["Pw5ecret77"])");
         putRecord("d", R"({"url":"http://d.example","username":"u","password":"p","type":"xtream"})");
     },
     [](ServiceStoreTest &t) {
         // Entries stay listed even when their record cannot be used; only d's type is known,
         // because only d's record was read.
         EXPECT_EQ(shownList(*t.state), (QStringList{"a|A|-|-", "b|B|-|-", "c|C|-|-", "d|D|xtream|-"}));
         // One message per bad record, in list order. Only a's reason includes parser text, so
         // only its prefix is checked.
         ASSERT_EQ(t.messages.size(), 3);
         EXPECT_TRUE(t.messages[0].startsWith("Saved playlist details are invalid: "));
         EXPECT_EQ(t.messages[1], "Saved playlist details are invalid: Saved service details are invalid.");
         EXPECT_EQ(t.messages[2], "Saved playlist details are unavailable: Saved service details are unavailable.");
         EXPECT_EQ(t.state->activeServiceId(), std::nullopt);
     }},
    {"ActiveFoundByTheShownPlaylist",
     [] {
         // The stored active id names no entry, so the active service has to be found through the
         // url and credentials given to open.
         kv().setString(active_keys::id, "gone");
         kv().setString(active_keys::services,
                        R"([{"id":"a","name":"A"},{"id":"b","name":"B","serverId":5},{"id":"c","name":"C"}])");
         putRecord("a", R"({"url":"http://other.example"})");
         putRecord("b", R"({"url":"http://shown.example/get.php","username":"u","password":"p"})");
         putRecord("c", R"({"url":"http://shown.example/get.php","credentials":"u:p"})");
     },
     [](ServiceStoreTest &t) {
         EXPECT_EQ(t.state->activeServiceId(), QString("b"));
         // A numeric server id shows as text. A credentials member alone leaves c typed m3u, while
         // b's username and password make it xtream.
         EXPECT_EQ(shownList(*t.state), (QStringList{"a|A|m3u|-", "b|B|xtream|5", "c|C|m3u|-"}));
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ServiceRestoreTest, ::testing::ValuesIn(kRestoreCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServiceStoreTest, KeyringFailingMidMigrationLeavesTheOldListAndEndsTheLoading)
{
    const QString older = R"([{"name":"Uno","url":"http://a.example","password":"Pw5ecret77"}])";
    kv().setString(active_keys::services, older);
    // The real keyring cannot be made to fail on demand.
    SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>(false, true));
    open();
    waitIdle();
    ASSERT_FALSE(messages.isEmpty());
    // The first message reports the secure store failing, not a format problem.
    EXPECT_EQ(messages[0], "Saved playlists could not be read: The secure store is unavailable.");
    EXPECT_TRUE(state->services().isEmpty());
    // The old value stays exactly as it was, so a later start can try the migration again, and no
    // list request is made after the failed restore.
    EXPECT_EQ(stored(active_keys::services), older);
    EXPECT_EQ(portal->requests("get_lists"), 0);
    noSecretShown();
}

TEST_F(ServiceStoreTest, KeyringFailingInTheFirstMigrationKeepsTheOldKeys)
{
    // The single-playlist layout again, this time failing on its first record write.
    kv().setString(active_keys::id, "old1");
    kv().setString(active_keys::name, "Casa");
    kv().setString(active_keys::server, "http://xt.example");
    kv().setString(active_keys::username, "ana");
    kv().setString(active_keys::password, kSecret);
    // The real keyring cannot be made to fail on demand.
    SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>(false, true));
    open();
    waitIdle();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages[0], "Saved playlists could not be read: The secure store is unavailable.");
    // No list names a record that was never written; the old keys still hold the password.
    EXPECT_EQ(stored(active_keys::services), "<absent>");
    // The password and server remain under their old keys because no list was ever written to
    // replace them.
    EXPECT_EQ(stored(active_keys::password), kSecret);
    EXPECT_EQ(stored(active_keys::server), "http://xt.example");
    noSecretShown();
}

TEST_F(ServiceStoreTest, NewIdsAreStrictlyIncreasingAndSkipTakenOnes)
{
    QString last;
    // Two thousand ids in a row must each parse in base 36 to more than the one before and contain
    // no uppercase.
    for (int i = 0; i < 2000; ++i) {
        const QString id = PlaylistServices::newServiceId();
        // Same length for decades, so text order is number order.
        ASSERT_GT(id.toLongLong(nullptr, 36), last.toLongLong(nullptr, 36));
        EXPECT_EQ(id, id.toLower());
        last = id;
    }
    // Marks the next million base-36 values after the last id as taken; newServiceId must step
    // past all of them.
    const qint64 next = last.toLongLong(nullptr, 36) + 1;
    QSet<QString> taken;
    for (qint64 v = next; v < next + 1000000; v += 1)
        taken.insert(QString::number(v, 36));
    const QString id = PlaylistServices::newServiceId(taken);
    EXPECT_FALSE(taken.contains(id));
}

TEST_F(ServiceStoreTest, RecordsAreWrittenInTheirOrder)
{
    // Positional construction follows the members' declared order, which is also the order toJson
    // writes them in.
    ServiceRecord d{"N", "http://u", "us", "pw", "us:pw", "xtream", true, "UA", "R", "2030-01-01"};
    EXPECT_EQ(d.toJson(), R"({"name":"N","url":"http://u","username":"us","password":"pw","credentials":"us:pw",)"
                          R"("type":"xtream","userAgent":"UA","referrer":"R","expiryDate":"2030-01-01",)"
                          R"("protectionRequired":true})");
    // Read back and written again, a record keeps exactly its members.
    const QString partial = R"({"url":"http://u","username":"us","password":"pw"})";
    // Members absent from the input stay absent in the output, and the order of those present is
    // kept.
    EXPECT_EQ(ServiceRecord::fromJson(QJsonDocument::fromJson(partial.toUtf8()).object()).toJson(), partial);
}

// ---- synchronisation ----

struct ServiceSyncCase {
    const char *name;
    // Unlike the restore cases, prepare gets the fixture so it can also set what the portal holds.
    std::function<void(ServiceStoreTest &)> prepare;
    std::function<void(ServiceStoreTest &)> check;
};

void PrintTo(const ServiceSyncCase &c, std::ostream *out)
{
    *out << c.name;
}

class ServiceSyncTest : public ServiceStoreTest, public ::testing::WithParamInterface<ServiceSyncCase> {};

TEST_P(ServiceSyncTest, RebuildsTheListFromThePortal)
{
    GetParam().prepare(*this);
    open();
    waitIdle();
    // Exactly one list request per case: the start sync, which each check then inspects.
    EXPECT_EQ(portal->requests("get_lists"), 1);
    GetParam().check(*this);
    noSecretShown();
}

void threeServices()
{
    // Server ids are given as text here; the records hold a placeholder name, a user agent and an
    // expiry date that the portal knows nothing of.
    kv().setString(active_keys::services, R"([{"id":"a","name":"A","type":"m3u","serverId":"1"},)"
                                          R"({"id":"b","name":"B","type":"m3u","serverId":"2"},)"
                                          R"({"id":"c","name":"C","type":"m3u","serverId":"3"}])");
    for (const char *id : {"a", "b", "c"})
        putRecord(id, QString(R"({"name":"x","url":"http://%1.example","userAgent":"UA","expiryDate":"2031-01-01"})")
                          .arg(QLatin1String(id)));
}

const ServiceSyncCase kSyncCases[] = {
    {"AddsRemovesRenamesReorders",
     [](ServiceStoreTest &t) {
         threeServices();
         // The portal renames server 3 and changes its url, adds 9 and 7, keeps 1, and drops 2,
         // which is b. The final order is taken from this list.
         t.portal->setPlaylists(kMac, kKey,
                                {{.id = "3", .name = "C nuevo", .type = "m3u", .url = "http://c2.example"},
                                 {.id = "9",
                                  .name = "D",
                                  .type = "xtream",
                                  .url = "http://d.example:80",
                                  .username = "du",
                                  .password = "Pw5ecret77",
                                  .protectedFlag = true},
                                 {.id = "7", .name = "E", .type = "m3u", .url = "http://e.example"},
                                 {.id = "1", .name = "A", .type = "m3u", .url = "http://a.example"}});
     },
     [](ServiceStoreTest &t) {
         const QList<PlaylistServiceEntry> &list = t.state->services();
         ASSERT_EQ(list.size(), 4);
         // The local list follows the portal's order: c first and a last, with new ids for the two
         // added playlists.
         EXPECT_EQ(list[0].id, "c");
         EXPECT_EQ(list[3].id, "a");
         EXPECT_NE(list[1].id, list[2].id);
         EXPECT_EQ(storedList(),
                   (QStringList{"c|C nuevo|m3u|3", list[1].id + "|D|xtream|9", list[2].id + "|E|m3u|7", "a|A|m3u|1"}));
         EXPECT_EQ(shownList(*t.state), storedList());
         // b's record and url entry go once its playlist is gone from the portal.
         EXPECT_EQ(record("b"), std::nullopt);
         EXPECT_FALSE(t.state->serviceUrls().contains("b"));
         EXPECT_EQ(t.state->serviceUrls().value("c"), "http://c2.example");
         for (const PlaylistServiceEntry &e : list)
             ASSERT_TRUE(record(e.id));
         // Credentials are built as username, colon, password: du with the secret gives "du:"
         // followed by the secret.
         EXPECT_EQ(record(list[1].id)->value("credentials").toString(), "du:" + kSecret);
         EXPECT_EQ(record(list[1].id)->value("protectionRequired"), QJsonValue(true));
         // An m3u playlist without a username gets an empty credentials string rather than no
         // member.
         EXPECT_EQ(record(list[2].id)->value("credentials").toString(), "");
         // The record's name follows the portal's name, replacing the placeholder.
         EXPECT_EQ(record("c")->value("name").toString(), "C nuevo");
     }},
    {"TwoLocalCopiesOfOnePlaylist",
     [](ServiceStoreTest &t) {
         // Two local entries point at the same server id 1; the first one keeps it.
         kv().setString(active_keys::services,
                        R"([{"id":"a","name":"A","serverId":"1"},{"id":"a2","name":"A bis","serverId":"1"}])");
         putRecord("a", R"({"url":"http://a.example"})");
         putRecord("a2", R"({"url":"http://a.example"})");
         t.portal->setPlaylists(kMac, kKey, {{.id = "1", .name = "A", .type = "m3u", .url = "http://a.example"}});
     },
     [](ServiceStoreTest &) {
         EXPECT_EQ(storedList(), QStringList{"a|A|m3u|1"});
         EXPECT_TRUE(record("a"));
         // Nothing lists the second copy any more: its record goes with it.
         EXPECT_EQ(record("a2"), std::nullopt);
     }},
    {"ActiveServiceRemovedThere",
     [](ServiceStoreTest &t) {
         threeServices();
         // Makes b the active service through the old single-playlist keys, with its password in
         // the secure store.
         kv().setString(active_keys::id, "b");
         kv().setString(active_keys::name, "B");
         kv().setString(active_keys::server, "http://b.example");
         kv().setString(active_keys::username, "bu");
         kv().setString(active_keys::expDate, "2029-05-05");
         vktest::await(SavedServiceLookup::writeActivePassword(kSecret));
         // Only its presence matters.
         QDir().mkpath(QFileInfo(PlaylistCache::filePath()).path());
         QFile cache(PlaylistCache::filePath());
         ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
         cache.write("cached");
         cache.close();
         // Server 2 is gone, so the active service vanishes during the sync.
         t.portal->setPlaylists(kMac, kKey, {{.id = "1", .name = "A", .type = "m3u", .url = "http://a.example"}});
     },
     [](ServiceStoreTest &) {
         EXPECT_EQ(storedList(), QStringList{"a|A|m3u|1"});
         // Every active key is cleared, along with the secure password and the cache file.
         for (const QString &key : {active_keys::id, active_keys::name, active_keys::server, active_keys::username,
                                    active_keys::expDate, active_keys::password})
             EXPECT_EQ(stored(key), "<absent>") << key.toStdString();
         EXPECT_EQ(secure(active_keys::password), std::nullopt);
         EXPECT_FALSE(QFile::exists(PlaylistCache::filePath()));
     }},
    {"MigratedServiceIsRegisteredByTheStartSync",
     [](ServiceStoreTest &t) {
         // A migrated service has no server id, so the start sync has to upload it.
         kv().setString(active_keys::id, "old1");
         kv().setString(active_keys::name, "Casa");
         kv().setString(active_keys::server, "http://xt.example:8080");
         kv().setString(active_keys::username, "ana");
         kv().setString(active_keys::password, kSecret);
         t.portal->setPlaylists(kMac, kKey, {{.id = "1", .name = "A", .type = "m3u", .url = "http://a.example"}});
     },
     [](ServiceStoreTest &t) {
         const std::vector<Playlist> there = t.portal->playlists(kMac, kKey);
         // The portal keeps its own playlist first and the uploaded one second.
         ASSERT_EQ(there.size(), 2u);
         EXPECT_EQ(there[1].password, kSecret.toStdString());
         EXPECT_EQ(there[1].username, "ana");
         EXPECT_EQ(there[1].type, "xtream");
         ASSERT_EQ(t.state->services().size(), 2);
         // The uploaded entry keeps its local id and takes the portal's id as its server id; it
         // also stays active with its password.
         EXPECT_EQ(storedList()[1], "old1|Casa|xtream|" + QString::fromStdString(there[1].id));
         EXPECT_EQ(stored(active_keys::id), "old1");
         EXPECT_EQ(secure(active_keys::password), kSecret);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ServiceSyncTest, ::testing::ValuesIn(kSyncCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServiceStoreTest, TheFirstSyncThatReachesThePortalUploadsAWaitingServiceOnce)
{
    // l has no server id and is active; a is already on the portal.
    kv().setString(active_keys::services,
                   R"([{"id":"l","name":"Local","type":"m3u"},{"id":"a","name":"A","serverId":"1"}])");
    putRecord("l", R"({"url":"http://l.example","password":"Pw5ecret77"})");
    putRecord("a", R"({"url":"http://a.example"})");
    kv().setString(active_keys::id, "l");
    portal->setPlaylists(kMac, kKey, {{.id = "1", .name = "A", .type = "m3u", .url = "http://a.example"}});
    // The start sync fails; the next timer tick registers it, and later ticks leave it be.
    portal->faultOn("get_lists", 1, Fault{});
    PlaylistServices::setSyncInterval(50ms);
    open();
    // At least three ticks after the failed one, which shows that later ticks do not upload l
    // again.
    ASSERT_TRUE(vktest::waitUntil([this] { return portal->requests("get_lists") >= 4 && idle(); }));
    EXPECT_EQ(portal->requests("add_list"), 1);
    // After the upload l is listed after a, with its type and a server id filled in, and its
    // record and active id are kept.
    EXPECT_EQ(storedList(), (QStringList{"a|A|m3u|1", "l|Local|xtream|1000"}));
    EXPECT_TRUE(record("l"));
    EXPECT_EQ(stored(active_keys::id), "l");
}

// A keyring write costs far more than a read: the sync writes only the
// records that differ from what the portal says, and keeps what only the
// device knows.
TEST_F(ServiceStoreTest, ASyncWritesOnlyTheRecordsThePortalChanged)
{
    const Playlist a{.id = "1", .name = "A", .type = "m3u", .url = "http://a.example"};
    const Playlist b{
        .id = "2", .name = "B", .type = "xtream", .url = "http://b.example:80", .username = "bu", .password = "pw"};
    const Playlist c{.id = "3", .name = "C", .type = "m3u", .url = "http://c.example"};
    // Builds the record JSON the same way a sync builds it from a portal playlist, so a's record
    // already equals what the sync would write.
    const auto asSynced = [](const Playlist &p) {
        ServerPlaylist shown;
        shown.name = QString::fromStdString(p.name);
        shown.type = QString::fromStdString(p.type);
        shown.url = QString::fromStdString(p.url);
        shown.username = QString::fromStdString(p.username);
        shown.password = QString::fromStdString(p.password);
        return ServiceRecord::fromPortal(shown).toJson();
    };
    kv().setString(active_keys::services, R"([{"id":"a","name":"A","type":"m3u","serverId":"1"},)"
                                          R"({"id":"b","name":"B","type":"xtream","serverId":"2"},)"
                                          R"({"id":"c","name":"C","type":"m3u","serverId":"3"},)"
                                          R"({"id":"d","name":"D","type":"m3u","serverId":"4"}])");
    putRecord("a", asSynced(a));
    // The same members in another order: the same record.
    putRecord(
        "b", QString::fromUtf8(
                 QJsonDocument(QJsonDocument::fromJson(asSynced(b).toUtf8()).object()).toJson(QJsonDocument::Compact)));
    // What an older save wrote: rewritten in the one member set, its user agent kept.
    putRecord("c", R"({"name":"C","type":"m3u","url":"http://c.example","username":"","password":"",)"
                   R"("credentials":"","userAgent":"UA","protectionRequired":false})");
    // d's stored url differs from the portal's, so d must be rewritten.
    putRecord("d", asSynced(Playlist{.id = "4", .name = "D", .type = "m3u", .url = "http://old.example"}));
    portal->setPlaylists(kMac, kKey,
                         {a, b, c, Playlist{.id = "4", .name = "D", .type = "m3u", .url = "http://new.example"},
                          Playlist{.id = "5", .name = "E", .type = "m3u", .url = "http://e.example"}});
    // Counts writes per key; installed before open so the start sync's writes are all seen.
    auto counting = std::make_shared<vktest::CountingSecureStoreBackend>();
    SecureStore::setBackend(counting);
    open();
    waitIdle();
    ASSERT_EQ(state->services().size(), 5);
    const QString e = state->services()[4].id;
    QHash<QString, int> records;
    for (auto it = counting->writes.cbegin(); it != counting->writes.cend(); ++it) {
        // The key for an empty id serves as the prefix shared by every record key.
        if (it.key().startsWith(PlaylistServices::secureServiceKey(QString())))
            records.insert(it.key(), it.value());
    }
    // One write each for c, d and the new e; a and b, unchanged, are never written.
    EXPECT_EQ(records, (QHash<QString, int>{{PlaylistServices::secureServiceKey("c"), 1},
                                            {PlaylistServices::secureServiceKey("d"), 1},
                                            {PlaylistServices::secureServiceKey(e), 1}}));
    EXPECT_EQ(record("c")->value("userAgent").toString(), "UA");
    EXPECT_EQ(record("d")->value("url").toString(), "http://new.example");
    EXPECT_EQ(record(e)->value("url").toString(), "http://e.example");
    EXPECT_EQ(record("b")->value("credentials").toString(), "bu:pw");
    EXPECT_EQ(state->serviceUrls().value("d"), "http://new.example");
    EXPECT_EQ(state->serviceUrls().value(e), "http://e.example");
}

// The services alone, with no page and no home: each operation returns what
// it did and names its moments; nothing waits for a dialog.
TEST_F(ServiceStoreTest, WithNoPageTheOperationsReturnWhatTheyDid)
{
    // A local m3u source; its hit count shows when a save or activation actually loads the list.
    vktest::M3uSource m3u("Fuente");
    open();
    waitIdle();
    QStringList events;
    // The signals are connected after the start sync, so events holds only what the calls below
    // cause.
    QObject::connect(state.get(), &PlaylistServices::serviceStored,
                     [&](const QString &id) { events.append("stored " + id); });
    QObject::connect(state.get(), &PlaylistServices::serviceSaved, [&] { events.append("saved"); });
    QObject::connect(state.get(), &PlaylistServices::serviceRemoved,
                     [&](const QString &id) { events.append("removed " + id); });

    // A save without a name is refused before any request is made.
    const PlaylistServices::SaveResult refused =
        vktest::await(state->saveService({.url = m3u.url()}, false, std::nullopt));
    EXPECT_FALSE(refused.saved);
    EXPECT_EQ(refused.error, QStringLiteral("Enter a service name."));
    EXPECT_EQ(m3u.hits(), 0) << "refused before any request";

    const PlaylistServices::SaveResult saved =
        vktest::await(state->saveService({.name = "Casa", .url = m3u.url()}, false, std::nullopt));
    EXPECT_TRUE(saved.saved);
    EXPECT_EQ(saved.error, std::nullopt);
    EXPECT_FALSE(state->isSaving());
    ASSERT_EQ(state->services().size(), 1);
    const PlaylistServiceEntry entry = state->services().first();
    EXPECT_EQ(state->activeServiceId(), entry.id);
    EXPECT_EQ(stored(active_keys::id), entry.id);
    // The stored signal comes before saved, and the new service becomes active both in memory and
    // in the key-value store.
    EXPECT_EQ(events, (QStringList{"stored " + entry.id, "saved"}));
    EXPECT_TRUE(messages.contains(QStringLiteral("Playlist Loaded")));
    EXPECT_EQ(portalNames(*portal), QStringList{"Casa"});

    // With no protection on this entry, access is allowed without asking.
    EXPECT_EQ(vktest::await(state->protectionCheck(entry)), PlaylistServices::Access::allowed);
    const int loads = m3u.hits();
    // Activation loads the list again, exactly once.
    EXPECT_TRUE(vktest::await(state->activateService(entry)));
    EXPECT_EQ(m3u.hits(), loads + 1);

    // Deleting the active service clears the active id in both places, emits removed last, and
    // removes the playlist from the portal.
    EXPECT_TRUE(vktest::await(state->deleteService(entry)));
    EXPECT_TRUE(state->services().isEmpty());
    EXPECT_EQ(state->activeServiceId(), std::nullopt);
    EXPECT_EQ(stored(active_keys::id), QStringLiteral("<absent>"));
    EXPECT_EQ(events.last(), "removed " + entry.id);
    EXPECT_TRUE(portalNames(*portal).isEmpty());
    noSecretShown();
}

TEST_F(ServiceStoreTest, TheLoadsOfASaveAndAnActivationAskWithTheActiveServicesAgentAndReferrer)
{
    vktest::M3uSource m3u("Fuente");
    open();
    waitIdle();
    // Reads a header from the most recent request for the list file.
    const auto sent = [&m3u](const char *name) { return m3u.server.last("/list.m3u").header(name); };
    // No service is active yet: the first save's load sends the defaults.
    ASSERT_TRUE(
        vktest::await(
            state->saveService(
                {.name = "Casa", .url = m3u.url(), .userAgent = "MyBox/2.0", .referrer = "https://portal.example/"},
                false, std::nullopt))
            .saved);
    // The load's headers come from the active service, not from the one being saved; with none
    // active yet, the default agent is sent.
    EXPECT_EQ(sent("User-Agent"), "VLC/3.0.21 LibVLC/3.0.21");
    ASSERT_EQ(state->activeServiceId(), state->services().first().id);

    // Casa is active now: its activation and the next save ask with its headers.
    EXPECT_TRUE(vktest::await(state->activateService(state->services().first())));
    // Once Casa is active its agent and referrer are sent, with Origin set to the source's base.
    EXPECT_EQ(sent("User-Agent"), "MyBox/2.0");
    EXPECT_EQ(sent("Referer"), "https://portal.example/");
    EXPECT_EQ(sent("Origin"), m3u.server.base().toStdString());
    const int loads = m3u.hits();
    // Otra sets no agent, yet its load still uses Casa's headers because Casa is active when the
    // load runs.
    ASSERT_TRUE(
        vktest::await(state->saveService({.name = "Otra", .url = m3u.url("copy=1")}, false, std::nullopt)).saved);
    EXPECT_EQ(m3u.hits(), loads + 1);
    EXPECT_EQ(sent("User-Agent"), "MyBox/2.0");
    EXPECT_EQ(sent("Referer"), "https://portal.example/");
}

TEST_F(ServiceStoreTest, TimerTicksWaitWhilePaused)
{
    PlaylistServices::setSyncInterval(30ms);
    open();
    waitIdle();
    EXPECT_EQ(state->loadedIdentity()->mac.toStdString(), kMac);
    // With a 30ms interval the 200ms spin would contain several ticks; while paused none of them
    // asks for lists.
    state->setSyncPaused(true);
    const int before = portal->requests("get_lists");
    vktest::spin(200ms);
    EXPECT_EQ(portal->requests("get_lists"), before);
    state->setSyncPaused(false);
    EXPECT_TRUE(vktest::waitUntil([&] { return portal->requests("get_lists") > before; }));
    // After end no more ticks fire; the short spin lets a sync already in flight finish before
    // counting.
    state->end();
    vktest::spin(50ms);
    const int atEnd = portal->requests("get_lists");
    vktest::spin(200ms);
    EXPECT_EQ(portal->requests("get_lists"), atEnd);
}

// ---- portal failures ----

struct ServiceSyncFaultCase {
    const char *name;
    Fault fault;
    // The exception name the sync failure is expected to log for this fault.
    const char *kind;
};

class ServiceSyncFaultTest : public ServiceStoreTest, public ::testing::WithParamInterface<ServiceSyncFaultCase> {};

TEST_P(ServiceSyncFaultTest, NothingIsWritten)
{
    threeServices();
    kv().setString(active_keys::id, "b");
    const QString before = stored(active_keys::services);
    // Had the list arrived it would have replaced all three services with Z, so unchanged values
    // prove nothing was written.
    portal->setPlaylists(kMac, kKey, {{.id = "9", .name = "Z", .type = "m3u", .url = "http://z.example"}});
    portal->faultOn("get_lists", 1, GetParam().fault);
    // Short enough that the stalled case ends as a timeout within waitIdle's wait.
    PlaylistSyncApi::setRequestLimit(300ms);
    open();
    waitIdle();
    EXPECT_EQ(stored(active_keys::services), before);
    EXPECT_EQ(stored(active_keys::id), "b");
    EXPECT_EQ(record("b")->value("userAgent").toString(), "UA");
    // A failed sync gives the user one message and logs one line naming the failure, and the
    // device key appears in no log line.
    EXPECT_EQ(messages, QStringList{"No se pudo sincronizar con el servidor"});
    EXPECT_EQ(log.linesStartingWith("Playlist synchronization failed: "),
              QStringList{QString("Playlist synchronization failed: ") + GetParam().kind});
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QString::fromStdString(kKey))) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceSyncFaultTest,
    ::testing::Values(ServiceSyncFaultCase{"Status500", Fault{}, "StateError"},
                      ServiceSyncFaultCase{"Stalled", Fault{.kind = Fault::stall}, "TimeoutException"},
                      ServiceSyncFaultCase{"NotJson", Fault{.status = 200, .body = "<html>"}, "FormatException"}),
    [](const auto &info) { return std::string(info.param.name); });

void threeUnregistered()
{
    // No server ids and no types in the list, so all three need uploading.
    kv().setString(active_keys::services, R"([{"id":"a","name":"A"},{"id":"b","name":"B"},{"id":"c","name":"C"}])");
    for (const char *id : {"a", "b", "c"})
        putRecord(id, QString(R"({"url":"http://%1.example","type":"m3u"})").arg(QLatin1String(id)));
}

TEST_F(ServiceStoreTest, AnUploadFailingMidwayAddsNothingTwice)
{
    threeUnregistered();
    // The second upload fails: A reaches the portal, and nothing from this sync is written
    // locally, not even A's server id.
    portal->faultOn("add_list", 2, Fault{});
    open();
    waitIdle();
    EXPECT_EQ(portalNames(*portal), QStringList{"A"});
    EXPECT_EQ(storedList(), (QStringList{"a|A|-|-", "b|B|-|-", "c|C|-|-"}));

    // The next sync leaves A on the portal just once, adds B and C, and fills in every server id
    // in portal order.
    vktest::await(state->syncPlaylists());
    EXPECT_EQ(portalNames(*portal), (QStringList{"A", "B", "C"}));
    const std::vector<Playlist> there = portal->playlists(kMac, kKey);
    ASSERT_EQ(there.size(), 3u);
    QStringList expected;
    for (int i = 0; i < 3; ++i)
        expected.append(QString("%1|%2|m3u|%3")
                            .arg(QChar('a' + i))
                            .arg(QChar('A' + i))
                            .arg(QString::fromStdString(there[size_t(i)].id)));
    EXPECT_EQ(storedList(), expected);
    EXPECT_EQ(shownList(*state), expected);
}

TEST_F(ServiceStoreTest, AQuitMidUploadLosesNothingAndAddsNothingTwice)
{
    kv().setString(active_keys::services, R"([{"id":"a","name":"A"}])");
    putRecord("a", R"({"url":"http://a.example","type":"xtream","username":"u","password":"Pw5ecret77"})");
    // The portal keeps the playlist but never answers, so the device never learns its server id.
    portal->faultOn("add_list", 1, Fault{.kind = Fault::storeThenStall});
    open();
    ASSERT_TRUE(vktest::waitUntil([this] { return portal->playlists(kMac, kKey).size() == 1; }));
    close();
    vktest::spin(50ms);
    // What a restart finds.
    KeyValueStore::reopen(storePath);
    EXPECT_EQ(storedList(), QStringList{"a|A|-|-"});

    open();
    waitIdle();
    const std::vector<Playlist> there = portal->playlists(kMac, kKey);
    ASSERT_EQ(there.size(), 1u);
    // The second run finds the already stored playlist instead of adding it again, and takes its
    // id as a's server id.
    EXPECT_EQ(portal->requests("add_list"), 1);
    EXPECT_EQ(storedList(), QStringList{"a|A|xtream|" + QString::fromStdString(there[0].id)});
    EXPECT_EQ(record("a")->value("password").toString(), kSecret);
}

// ---- overlapping operations ----

// What a save does, in short: registers on the portal, writes the record
// and the list under the store lock, makes it active, then syncs with upload.
QCoro::Task<void> saveLike(PlaylistServices &state, QString id, QString name)
{
    // The Unlocker releases the lock when its block closes, so the sync below starts with the lock
    // released.
    co_await state.storeLock().lock();
    {
        const AsyncMutex::Unlocker unlock(state.storeLock());
        PlaylistSyncApi api;
        auto add = api.addList(QString::fromStdString(kMac), QString::fromStdString(kKey),
                               {.name = name, .type = "m3u", .url = "http://" + id + ".example"});
        const ServerPlaylist added = co_await std::move(add);
        api.close();
        // The record keeps the url the portal answered with.
        ServiceRecord details{.name = name, .url = added.url, .type = "m3u"};
        auto write = ServiceRecord::write(id, details);
        co_await std::move(write);
        QList<PlaylistServiceEntry> list = state.services();
        // Prepended locally; the sync that follows puts the list into portal order, where the new
        // playlist comes last.
        list.prepend({id, name, "m3u", added.id});
        state.commitServices(list);
        KeyValueStore::instance().setString(active_keys::id, id);
    }
    auto sync = state.syncPlaylists();
    co_await std::move(sync);
}

// What a delete does: the portal first, then the record and the list.
QCoro::Task<void> deleteLike(PlaylistServices &state, QString id)
{
    // Here the lock is held for the whole delete. The entry must exist and carry a server id,
    // since both are dereferenced.
    co_await state.storeLock().lock();
    const AsyncMutex::Unlocker unlock(state.storeLock());
    QList<PlaylistServiceEntry> list = state.services();
    const auto it = std::find_if(list.begin(), list.end(), [&](const PlaylistServiceEntry &e) { return e.id == id; });
    PlaylistSyncApi api;
    auto remove = api.deleteList(QString::fromStdString(kMac), QString::fromStdString(kKey), *it->serverId);
    co_await std::move(remove);
    api.close();
    auto drop = SecureStore::remove(PlaylistServices::secureServiceKey(id));
    co_await std::move(drop);
    // The iterator is still valid because the local list is not touched across the awaits.
    list.erase(it);
    state.commitServices(list);
}

class ServiceRaceTest : public ServiceStoreTest {
public:
    void SetUp() override
    {
        ServiceStoreTest::SetUp();
        // Three services whose records and portal entries already agree, so the first sync changes
        // nothing.
        threeServices();
        portal->setPlaylists(kMac, kKey,
                             {{.id = "1", .name = "A", .type = "m3u", .url = "http://a.example"},
                              {.id = "2", .name = "B", .type = "m3u", .url = "http://b.example"},
                              {.id = "3", .name = "C", .type = "m3u", .url = "http://c.example"}});
        open();
        waitIdle();
        // The sync asked next waits for its list.
        portal->faultOn("get_lists", 2, Fault{.kind = Fault::delay, .wait = 300ms});
    }
};

TEST_F(ServiceRaceTest, ASaveInsideASyncKeepsItsService)
{
    auto sync = state->syncPlaylists();
    // Two list requests means the sync is now waiting for its delayed list.
    ASSERT_TRUE(vktest::waitUntil([this] { return portal->requests("get_lists") == 2; }));
    vktest::await(saveLike(*state, "n", "Nuevo"));
    vktest::await(std::move(sync));
    ASSERT_TRUE(vktest::waitUntil([this] { return idle(); }));
    const QStringList list = storedList();
    // The sync's list came from before the save, yet the new service survives and is last, with
    // its record and as the active service.
    ASSERT_EQ(list.size(), 4);
    EXPECT_TRUE(list[3].startsWith("n|Nuevo|m3u|"));
    EXPECT_EQ(shownList(*state), list);
    EXPECT_TRUE(record("n"));
    EXPECT_EQ(stored(active_keys::id), "n");
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ServiceRaceTest, ADeleteInsideASyncStaysDeleted)
{
    auto sync = state->syncPlaylists();
    ASSERT_TRUE(vktest::waitUntil([this] { return portal->requests("get_lists") == 2; }));
    // Deleted while the sync waited, b does not come back from the sync's older list.
    vktest::await(deleteLike(*state, "b"));
    vktest::await(std::move(sync));
    waitIdle();
    EXPECT_EQ(storedList(), (QStringList{"a|A|m3u|1", "c|C|m3u|3"}));
    EXPECT_EQ(shownList(*state), storedList());
    EXPECT_EQ(record("b"), std::nullopt);
    EXPECT_EQ(portalNames(*portal), (QStringList{"A", "C"}));
}

TEST_F(ServiceRaceTest, PressesDuringASyncGiveOneFollowUp)
{
    auto first = state->syncPlaylists();
    ASSERT_TRUE(vktest::waitUntil([this] { return portal->requests("get_lists") == 2; }));
    // Two more presses while one sync runs give a single follow-up sync.
    auto second = state->syncPlaylists();
    auto third = state->syncPlaylists();
    vktest::await(std::move(third));
    // The third press resolves when the follow-up has made its request; no further request comes
    // after.
    EXPECT_EQ(portal->requests("get_lists"), 3);
    vktest::await(std::move(second));
    vktest::await(std::move(first));
    waitIdle();
    EXPECT_EQ(portal->requests("get_lists"), 3);
}

TEST_F(ServiceRaceTest, ASyncEndedBeforeTheListArrivesWritesNothing)
{
    const QString before = stored(active_keys::services);
    // An empty portal list would remove every service if it were applied.
    portal->setPlaylists(kMac, kKey, {});
    auto sync = state->syncPlaylists();
    ASSERT_TRUE(vktest::waitUntil([this] { return portal->requests("get_lists") == 2; }));
    // The page lets go of the state at once; the pending sync holds it.
    state->end();
    state.reset();
    vktest::await(std::move(sync));
    EXPECT_EQ(stored(active_keys::services), before);
    EXPECT_TRUE(record("b"));
    EXPECT_TRUE(messages.isEmpty());
}

} // namespace
