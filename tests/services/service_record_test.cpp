#include "async_test.h"
#include "test_portal.h"
#include "test_profile.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "log_capture.h"
#include "playlist_sources.h"
#include "services/active_playlist.h"
#include "services/device_manager.h"
#include "services/playlist_services.h"
#include "services/playlist_sync_api.h"
#include "services/saved_service_lookup.h"
#include "services/service_record.h"
#include "sources/playlist_cache.h"
#include "stored_values.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;
using Playlist = vktest::TestPortal::Playlist;
using Fault = vktest::TestPortal::Fault;

namespace {

using vktest::kKey;
using vktest::kMac;
using vktest::kv;
using vktest::secure;
using vktest::stored;
using vktest::storedList;

const QString kSecret = QStringLiteral("Pw5ecret77");
const QString kCode = QStringLiteral("Cod1go42");

// Reads the stored JSON through the test helper and parses it. Returns nullopt when the helper
// finds no record for id, so callers that dereference the result rely on the record existing.
std::optional<ServiceRecord> record(const QString &id)
{
    const std::optional<QJsonObject> object = vktest::record(id);
    if (!object)
        return std::nullopt;
    return ServiceRecord::fromJson(*object);
}

// What only this device knows of a service.
struct DeviceFields {
    QString userAgent;
    QString referrer;
    QString expiryDate;
    // The defaulted comparison lets EXPECT_EQ compare all three fields at once, and PrintTo below
    // shows them on failure.
    bool operator==(const DeviceFields &) const = default;
};

// gtest finds this through argument-dependent lookup in the same namespace, so a failed comparison
// prints the three fields separated by bars.
void PrintTo(const DeviceFields &f, std::ostream *out)
{
    *out << f.userAgent.toStdString() << " | " << f.referrer.toStdString() << " | " << f.expiryDate.toStdString();
}

DeviceFields deviceFields(const QString &id)
{
    const std::optional<ServiceRecord> r = record(id);
    return r ? DeviceFields{r->userAgent, r->referrer, r->expiryDate} : DeviceFields{"<none>", "", ""};
}

// These device-only values are seeded into record a by portalService and into the old inline list
// of the migration case. Every writer case must end with them intact.
const DeviceFields kKnown{QStringLiteral("MyBox/3.1"), QStringLiteral("https://portal.example/"),
                          QStringLiteral("2031-05-06")};

class RecordWritersTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Each test, and each table case through its explicit TearDown/SetUp pair, starts from a
        // fresh profile database and a new fake portal.
        vktest::freshServiceProfile("service-records.sqlite");
        portal.emplace();
    }
    void TearDown() override
    {
        // Ending the services before dropping them stops their work in flight. The short spin then
        // lets queued signals and deletions run before the portal they talk to is destroyed.
        if (state)
            state->end();
        state.reset();
        vktest::spin(20ms);
        portal.reset();
        // This clears what a case left in the keyring and cache and restores the request limit the
        // Slow case lowers, so one case's state does not reach the next.
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        PlaylistSyncApi::setRequestLimit(15000ms);
        KeyValueStore::reopen();
    }

    PlaylistServices &open()
    {
        state = PlaylistServices::create({}, {});
        // message is connected before start, so messages emitted while restoring are collected
        // too.
        QObject::connect(state.get(), &PlaylistServices::message,
                         [this](const QString &text) { messages.append(text); });
        state->start();
        // Blocks until the start-up restore and any sync settle, so tests begin from a quiet
        // state.
        EXPECT_TRUE(vktest::waitUntil([this] { return !state->isRestoring() && !state->isSyncing(); }));
        return *state;
    }
    // One portal-held service "a" (portal id 5) that the device knows more of.
    void portalService(const std::string &portalName = "Casa")
    {
        // On the portal side there is one list with portal id 5 under portalName. Passing a new
        // name lets a test see whether a writer took the portal's name.
        portal->setPlaylists(kMac, kKey, {{.id = "5", .name = portalName, .type = "m3u", .url = "http://a.example"}});
        // The device list links local id a to portal id 5 through serverId, which is what makes a
        // writer treat it as a portal-held service.
        kv().setString(active_keys::services, R"([{"id":"a","name":"Casa","type":"m3u","serverId":"5"}])");
        // The keyring record adds the three fields the portal does not hold; the tests then check
        // that they survive each rewrite.
        vktest::await(ServiceRecord::write("a", ServiceRecord{.name = "Casa",
                                                              .url = "http://a.example",
                                                              .type = "m3u",
                                                              .userAgent = kKnown.userAgent,
                                                              .referrer = kKnown.referrer,
                                                              .expiryDate = kKnown.expiryDate}));
    }
    const PlaylistServiceEntry *entry(const QString &id) const
    {
        // Linear search by local id. It returns nullptr when no entry has that id, which the tests
        // check with ASSERT_TRUE before reading members.
        for (const PlaylistServiceEntry &e : state->services()) {
            if (e.id == id)
                return &e;
        }
        return nullptr;
    }
    void noSecretShown()
    {
        // Scans both the user-visible messages collected since open and the captured log lines.
        for (const QString &line : messages + log.lines()) {
            EXPECT_FALSE(line.contains(kSecret)) << line.toStdString();
            EXPECT_FALSE(line.contains(kCode)) << line.toStdString();
        }
    }

    std::optional<vktest::TestPortal> portal;
    std::shared_ptr<PlaylistServices> state;
    QStringList messages;
    vktest::LogCapture log;
};

// Every writer that rewrites a record the portal also holds keeps the user
// agent, the referrer and the expiry: the provider may need that agent.
TEST_F(RecordWritersTest, PortalWritersKeepWhatOnlyTheDeviceKnows)
{
    struct Case {
        const char *name;
        std::function<void(RecordWritersTest &)> prepare;
        // The id is returned by the case rather than fixed, because the migrated service gets its
        // id only during the sync.
        std::function<QString(RecordWritersTest &)> run; // the service's id afterwards
    };
    const Case cases[] = {
        {"Sync", [](RecordWritersTest &t) { t.portalService("Casa nueva"); },
         [](RecordWritersTest &t) {
             // The portal renamed the list, so the record must take the new name while keeping the
             // device fields.
             t.open();
             vktest::await(t.state->syncPlaylists());
             EXPECT_EQ(record("a")->name, "Casa nueva") << "the portal's name is taken";
             return QStringLiteral("a");
         }},
        {"Reconcile", [](RecordWritersTest &t) { t.portalService("Casa nueva"); },
         [](RecordWritersTest &) {
             // Reconcile works from the active id alone, without a running PlaylistServices, so
             // the id is set in the store before the call.
             kv().setString(active_keys::id, "a");
             ActivePlaylist home{ActivePlaylist::StillShown{}};
             EXPECT_TRUE(vktest::await(home.reconcileActivePlaylistWithServer("a")));
             EXPECT_EQ(record("a")->name, "Casa nueva");
             return QStringLiteral("a");
         }},
        {"MigratedServiceAtItsFirstSync",
         [](RecordWritersTest &) {
             // An older list: no ids, the record's members inline.
             kv().setString(active_keys::services,
                            QStringLiteral(R"([{"name":"Vieja","url":"http://old.example/a.m3u","userAgent":")") +
                                kKnown.userAgent + R"(","referrer":")" + kKnown.referrer + R"(","expiryDate":")" +
                                kKnown.expiryDate + "\"}]");
         },
         [](RecordWritersTest &t) {
             // The old inline list has no id or serverId. The first sync is expected to upload it
             // with exactly one add_list, after which the entry carries a serverId.
             t.open();
             vktest::await(t.state->syncPlaylists());
             EXPECT_EQ(t.portal->requests("add_list"), 1);
             EXPECT_TRUE(t.state->services().value(0).hasServerId());
             return t.state->services().value(0).id;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // On the first pass state is still null, so TearDown only clears stores that the fixture's
        // SetUp has just created.
        TearDown();
        SetUp();
        c.prepare(*this);
        const QString id = c.run(*this);
        // The three fields, compared as one, must match what the device stored before the writer
        // ran.
        EXPECT_EQ(deviceFields(id), kKnown);
    }
}

// A portal that cannot take a save now (a status of 500, a reply that is not
// its JSON, no answer in time) gets it at the next sync, once, with the
// protection code typed; the code waits in the keyring only until then.
TEST_F(RecordWritersTest, ASaveThePortalCannotTakeIsUploadedLaterOnce)
{
    struct Case {
        const char *name;
        // breakPortal makes only the first add_list of a fresh portal fail. The Slow case also
        // lowers the request limit so the stall turns into a time-out quickly.
        std::function<void(vktest::TestPortal &)> breakPortal;
    };
    // Only the save's own request fails: the portal is back for the next sync.
    const Case cases[] = {
        {"Status500", [](vktest::TestPortal &p) { p.faultOn("add_list", 1, Fault{.status = 500}); }},
        {"NotJson",
         [](vktest::TestPortal &p) {
             p.faultOn("add_list", 1, Fault{.status = 200, .body = "<html>maintenance</html>"});
         }},
        {"Slow",
         [](vktest::TestPortal &p) {
             // 300 ms against the 15000 ms restored later keeps the stalled request from holding
             // up the test.
             PlaylistSyncApi::setRequestLimit(300ms);
             p.faultOn("add_list", 1, Fault{.kind = Fault::stall});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Serves a playlist locally, so the save can read its source while only the portal
        // misbehaves.
        vktest::M3uSource source("Fuente");
        open();
        c.breakPortal(*portal);
        // The save reports success despite the failed upload. The service is kept as waiting, and
        // the typed code goes into its keyring record.
        const auto saved = vktest::await(
            state->saveService({.name = "Casa", .url = source.url(), .protectionCode = kCode}, false, std::nullopt));
        EXPECT_TRUE(saved.saved) << saved.error.value_or(QString()).toStdString();
        ASSERT_EQ(state->services().size(), 1);
        const QString id = state->services().front().id;
        EXPECT_TRUE(state->services().front().waiting());
        EXPECT_EQ(record(id)->pendingProtectionCode, kCode) << "kept beside the service";
        // Every plain key-value entry is checked, so the code may appear only in the keyring
        // record.
        for (const QString &key : kv().keys())
            EXPECT_FALSE(kv().getString(key).value_or(QString()).contains(kCode)) << key.toStdString();
        // Saved again, still out of reach, with the code field left empty: the kept code stays.
        c.breakPortal(*portal);
        // The second save makes the next add_list request, so a fault is scheduled for the current
        // count plus one. Slow stalls again, while the other kinds reuse a 500.
        portal->faultOn("add_list", portal->requests("add_list") + 1,
                        c.name == std::string("Slow") ? Fault{.kind = Fault::stall} : Fault{.status = 500});
        // This save has no protectionCode and passes the existing id. An empty field here must not
        // clear the pending code.
        const auto again =
            vktest::await(state->saveService({.name = "Casa", .url = source.url()}, false, std::optional<QString>(id)));
        EXPECT_TRUE(again.saved);
        EXPECT_EQ(record(id)->pendingProtectionCode, kCode);

        // The portal is back: the next sync sends it with its code.
        PlaylistSyncApi::setRequestLimit(15000ms);
        // The limit was restored just before, so this sync's requests can finish.
        vktest::await(state->syncPlaylists());
        const std::vector<Playlist> held = portal->playlists(kMac, kKey);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held.front().protectionCode, kCode.toStdString());
        EXPECT_EQ(portal->requests("add_list"), 3) << "the two saves', then the upload";
        EXPECT_FALSE(state->services().front().waiting());
        EXPECT_EQ(record(id)->pendingProtectionCode, QString()) << "the portal has it now";
        // The raw keyring value is checked too, not only the parsed field, so no copy of the code
        // remains after the upload.
        EXPECT_FALSE(secure(ServiceRecord::key(id))->contains(kCode));

        // A second sync must not send the list again. The add_list count stays at 3 and the device
        // list keeps a single entry.
        vktest::await(state->syncPlaylists());
        EXPECT_EQ(portal->requests("add_list"), 3) << "uploaded once";
        EXPECT_EQ(storedList().size(), 1);
        noSecretShown();
    }
}

// An edit of a service the portal holds, made while it is out of reach, waits
// on the device and goes up with edit_list before the portal's list is applied.
TEST_F(RecordWritersTest, AnEditWhileThePortalIsDownSurvivesTheNextSync)
{
    vktest::M3uSource source("Fuente");
    portalService();
    open();
    // With every request failing at 503, the edit's own edit_list call fails. The edit is then
    // kept as editPending with its serverId.
    portal->failWith(503);
    const auto saved = vktest::await(state->saveService(
        {.name = "Casa editada", .url = source.url(), .userAgent = kKnown.userAgent}, false, QStringLiteral("a")));
    EXPECT_TRUE(saved.saved) << saved.error.value_or(QString()).toStdString();
    ASSERT_TRUE(entry("a"));
    EXPECT_TRUE(entry("a")->editPending);
    EXPECT_EQ(entry("a")->serverId, QString("5"));
    // The flag is checked in the persisted services list as well as in memory.
    EXPECT_TRUE(kv().getString(active_keys::services)->contains("editPending"));

    // A sync that still cannot reach it changes nothing.
    vktest::await(state->syncPlaylists());
    EXPECT_TRUE(entry("a")->editPending);

    // failWith(0) clears the failure. The sync must send edit_list before it applies the portal's
    // list, or the portal's old name would replace the edit.
    portal->failWith(0);
    vktest::await(state->syncPlaylists());
    EXPECT_EQ(portal->requests("edit_list"), 2) << "the failed try, then the one that went up";
    const std::vector<Playlist> held = portal->playlists(kMac, kKey);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held.front().name, "Casa editada");
    EXPECT_EQ(held.front().url, source.url().toStdString());
    EXPECT_EQ(entry("a")->name, "Casa editada");
    EXPECT_FALSE(entry("a")->editPending);
    // The device record takes the new url, while the user agent passed with the save stays as it
    // was.
    EXPECT_EQ(record("a")->url, source.url());
    EXPECT_EQ(record("a")->userAgent, kKnown.userAgent);
    noSecretShown();
}

// A service waiting for upload whose keyring record is gone can still go.
TEST_F(RecordWritersTest, AWaitingServiceWithoutItsRecordIsDeleted)
{
    // Runs once with the portal reachable and once failing. A waiting service has no portal copy,
    // so deletion must succeed either way.
    for (const bool portalUp : {true, false}) {
        SCOPED_TRACE(portalUp ? "portal up" : "portal down");
        TearDown();
        SetUp();
        // The entry has neither a serverId nor a keyring record, which is the state under test.
        kv().setString(active_keys::services, R"([{"id":"w","name":"Sin registro","type":"m3u"}])");
        open();
        if (!portalUp)
            portal->failWith(500);
        // Deletion must succeed and leave both the in-memory list and the stored list empty.
        EXPECT_TRUE(vktest::await(state->deleteService(state->services().value(0))));
        EXPECT_TRUE(state->services().isEmpty());
        EXPECT_EQ(storedList(), QStringList());
    }
}

// At start: records no list names go (a save killed between its record and
// its list write leaves one: the test writes that state directly), the list
// a damaged settings store lost comes back, and nothing else is touched.
TEST_F(RecordWritersTest, TheStartCheckRemovesOrphansAndRecoversALostList)
{
    // Seeds two service records and one unrelated keyring entry. The parental PIN must outlive
    // every case, showing the check touches only service records.
    const auto keyring = [] {
        vktest::await(ServiceRecord::write("a", ServiceRecord{.name = "Casa", .url = "http://a.example"}));
        // x carries credentials and an explicit :80 port, so the recovery pass can compare the
        // exact address and password later.
        vktest::await(ServiceRecord::write("x", ServiceRecord{.name = "Tele",
                                                              .url = "http://x.example:80",
                                                              .username = "ana",
                                                              .password = kSecret,
                                                              .credentials = "ana:" + kSecret,
                                                              .type = "xtream"}));
        vktest::await(SecureStore::write(active_keys::parentalPin, "1234"));
    };
    struct Case {
        const char *name;
        std::optional<QString> list;
        bool activeId;
        // recovered is the count checkRecordsAtStart returns, records lists which of a and x
        // remain, and listAfter is what storedList() reads back afterwards.
        int recovered;
        QStringList records; // what is left of a and x
        QStringList listAfter;
    };
    // x is an orphan when the list names only a. A list that does not parse or is not an array
    // removes nothing. A missing list is rebuilt from both records, returning 2. When an older
    // active-id key exists, the missing list is left for the migration and 0 is returned.
    const Case cases[] = {
        {"OrphanRemoved",
         QStringLiteral(R"([{"id":"a","name":"Casa","type":"m3u"}])"),
         false,
         0,
         {"a"},
         {"a|Casa|m3u|-"}},
        {"UnreadableListRemovesNothing", QStringLiteral("not json"), false, 0, {"a", "x"}, {}},
        {"ListThatIsNoArrayRemovesNothing", QStringLiteral(R"({"id":"a"})"), false, 0, {"a", "x"}, {}},
        {"LostListRecovered", std::nullopt, false, 2, {"a", "x"}, {"a|Casa|m3u|-", "x|Tele|xtream|-"}},
        {"OlderKeysAreTheMigrationsToRead", std::nullopt, true, 0, {"a", "x"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        keyring();
        if (c.list)
            kv().setString(active_keys::services, *c.list);
        if (c.activeId)
            kv().setString(active_keys::id, "old");
        // The check runs on its own, before any PlaylistServices exists, as it does at start.
        EXPECT_EQ(vktest::await(PlaylistServices::checkRecordsAtStart()), c.recovered);
        QStringList left;
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("x")}) {
            if (record(id))
                left.append(id);
        }
        EXPECT_EQ(left, c.records);
        EXPECT_EQ(storedList(), c.listAfter);
        EXPECT_EQ(secure(active_keys::parentalPin), QString("1234")) << "nothing else in the keyring";
    }
    // The recovered list restores with its records' addresses.
    TearDown();
    SetUp();
    keyring();
    EXPECT_EQ(vktest::await(PlaylistServices::checkRecordsAtStart()), 2);
    // The failing portal keeps the start sync from changing anything. The address and password
    // seen therefore come from the recovered list and record alone.
    portal->failWith(500);
    open();
    EXPECT_EQ(state->serviceUrls().value("x"), "http://x.example:80");
    EXPECT_EQ(record("x")->password, kSecret);
}

} // namespace
