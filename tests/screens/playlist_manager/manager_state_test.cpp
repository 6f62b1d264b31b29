/*
 * Exercises the playlist manager's state against a local test portal, test M3U and Xtream sources,
 * the key-value store and the secure store: saving the add/edit form, deleting, Connect, the
 * protection-code check, and copy, export, edit and view access. The ServiceOpsTest fixture gives
 * each test a fresh profile and portal, and opens a ManagerState whose message sink, page closer
 * and code dialog feed plain counters and lists, optionally through an ActivePlaylist standing in
 * for the home. Parameterised suites hold each case as data plus prepare, act and check callbacks
 * that run at fixed points of one shared test body. Checks read what the portal recorded, the
 * stored keys and the secure records, and many cases end by asserting that no typed secret reached
 * a message, a log line or the form error.
 */
#include "async_test.h"
#include "failing_secure_store.h"
#include "test_portal.h"
#include "test_profile.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "log_capture.h"
#include "playlist_sources.h"
#include "prefs/app_language.h"
#include "qstring_printer.h"
#include "screens/playlist_manager/manager_state.h"
#include "services/active_playlist.h"
#include "services/device_manager.h"
#include "services/playlist_sync_api.h"
#include "services/saved_service_lookup.h"
#include "sources/playlist_cache.h"
#include "sources/playlist_parser.h"
#include "stored_values.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMimeData>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace vk;
using namespace std::chrono_literals;
using Playlist = vktest::TestPortal::Playlist;
using Fault = vktest::TestPortal::Fault;

namespace {

using vktest::kKey;
using vktest::kMac;
using vktest::kv;
using vktest::putRecord;
using vktest::secure;
using vktest::shownList;
using vktest::stored;
using vktest::storedList;

// Typed into forms and kept in records: never in a message or a log line.
const QString kSecret = QStringLiteral("Pw5ecret77");
const QString kCode = QStringLiteral("C0de4321");
// The exact sync-failure message text; save tests drop it from the messages because they force the
// sync after a save to fail on purpose.
const QString kSyncFailed = QStringLiteral("No se pudo sincronizar con el servidor");

// The raw text of a service's secure record, under the key PlaylistServices derives from the id,
// or nullopt when there is none; comparing the text checks key order and empty fields, which the
// parsed record hides.
std::optional<QString> recordText(const QString &id)
{
    return secure(PlaylistServices::secureServiceKey(id));
}

// Empty when there is none.
QJsonObject record(const QString &id)
{
    // Parsed form of the same record, so a check can read single members without caring about
    // order.
    return vktest::record(id).value_or(QJsonObject());
}

// Shared fixture: SetUp only prepares the profile and the portal, and the state exists once a test
// calls open(). Tests that loop over cases call SetUp and TearDown themselves, once per case.
class ServiceOpsTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // A fresh profile database for each test, so no stored list, key or record leaks between
        // tests.
        vktest::freshServiceProfile("service-ops.sqlite");
        portal.emplace();
    }
    // Undoes every global that the tests change, in an order that lets the state and the home
    // finish before the portal they talk to goes away.
    void TearDown() override
    {
        // The state is ended before it is released, so that its syncs and timers stop while the
        // portal still exists.
        if (state)
            state->end();
        state.reset();
        home.reset();
        // Lets queued events and late replies run out before the portal is destroyed.
        vktest::spin(20ms);
        portal.reset();
        // Puts back the default secure-store backend after cases that install a failing or
        // unreachable one.
        SecureStore::setBackend(nullptr);
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        // Restores the portal request limit and the M3U load limit that timeout cases shorten.
        PlaylistSyncApi::setRequestLimit(15000ms);
        UniversalPlaylistParser::setM3uRequestLimit(60000ms);
        // Cases that test translations switch the language, so each test starts again in English.
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        KeyValueStore::reopen();
    }

    // The manager's state as the page makes it; with the home's loader
    // when `throughHome` (every load then lands in the home too).
    ManagerState &open(bool throughHome = false)
    {
        // Left at its defaults unless throughHome is set, so the manager then loads playlists with
        // its own loader.
        PlaylistManagerRequest request;
        if (throughHome) {
            // The home the loads land in; the predicate passed here returns true whenever it is
            // asked.
            home = std::make_unique<ActivePlaylist>([] { return true; });
            request.onLoadPlaylist = [this](QString url, QString credentials) {
                return home->loadPlaylist(std::move(url), std::move(credentials));
            };
            // Applying a playlist that has already been parsed also goes through the home, so the
            // home's name, address and credentials follow every save and Connect.
            request.onApplyPlaylist = [this](QString url, QString credentials, ParsedPlaylistPtr playlist) {
                return home->applyPlaylist(std::move(url), std::move(credentials), std::move(playlist));
            };
        }
        state = ManagerState::create(request);
        // Messages the user would see are collected in order, so checks can compare the whole
        // list.
        state->setMessageSink([this](const QString &text) { messages.append(text); });
        state->setPageCloser([this] { ++pageCloses; });
        // The code dialog counts each time it is asked and returns codeAnswer; a nullopt answer
        // acts as a cancelled dialog.
        state->setCodeDialog([this]() -> QCoro::Task<std::optional<QString>> {
            ++dialogs;
            co_return std::optional<QString>(codeAnswer);
        });
        state->start();
        // Waits until the restore and the first sync have settled, so no test acts while the
        // start-up work is still changing the list.
        EXPECT_TRUE(vktest::waitUntil(
            [this] { return !state->playlistServices().isRestoring() && !state->playlistServices().isSyncing(); }));
        // Drops messages from the start-up, such as a failed start sync, so checks see only what
        // the test caused.
        messages.clear();
        return *state;
    }
    void fill(ServiceFormTexts texts, bool xtream)
    {
        state->setFormShown(true);
        state->formTexts() = std::move(texts);
        state->setXtreamForm(xtream);
    }
    // Waits for the whole save, including the sync that follows it, before the test goes on.
    void save() { vktest::await(state->saveCurrentService()); }

    // The portal's view of one action's requests: query and form body together.
    std::vector<QUrlQuery> calls(const std::string &action) const
    {
        // Each request to the portal's api.php has its query and its decoded form body merged into
        // one QUrlQuery, so a check reads a parameter the same way wherever it was sent; for
        // example a POST with action=add_list in the query and lista_password in the body gives
        // one query holding both.
        std::vector<QUrlQuery> out;
        for (const vktest::TestServer::Recorded &r : portal->server.requestsTo("/api.php")) {
            QUrlQuery q(QString::fromStdString(r.query));
            const QUrlQuery body(QString::fromStdString(r.body));
            for (const auto &item : body.queryItems(QUrl::FullyDecoded))
                q.addQueryItem(item.first, item.second);
            // Only requests whose action matches are kept, in the order the portal received them.
            if (q.queryItemValue("action") == QString::fromStdString(action))
                out.push_back(q);
        }
        return out;
    }
    // The playlists the portal holds for the test device's MAC and key.
    std::vector<Playlist> portalLists() const { return portal->playlists(kMac, kKey); }
    PlaylistServiceEntry entry(const QString &id) const
    {
        // Looks up the entry as the manager shows it; when the id is missing the test is marked
        // failed and an empty entry is returned, so the test still runs on.
        for (const PlaylistServiceEntry &e : state->playlistServices().services()) {
            if (e.id == id)
                return e;
        }
        ADD_FAILURE() << "no entry " << id.toStdString();
        return {};
    }

    // No secret the user typed in what the user or the log sees.
    void noSecretShown()
    {
        // Scans the collected messages and every captured log line together.
        for (const QString &line : messages + log.lines()) {
            EXPECT_FALSE(line.contains(kSecret)) << line.toStdString();
            EXPECT_FALSE(line.contains(kCode)) << line.toStdString();
        }
        // The form error is checked only when a state exists and it holds an error.
        if (state && state->formError()) {
            EXPECT_FALSE(state->formError()->contains(kSecret));
            EXPECT_FALSE(state->formError()->contains(kCode));
        }
    }

    // Optional, so a test can destroy the portal to make it unreachable and build a new one later
    // to bring it back.
    std::optional<vktest::TestPortal> portal;
    std::unique_ptr<ActivePlaylist> home;
    std::shared_ptr<ManagerState> state;
    QStringList messages;
    // Counts calls to the page closer, that is how many times a Connect closed the page.
    int pageCloses = 0;
    int dialogs = 0;
    // The code dialog's answer; tests set it before calling anything that asks for a code.
    std::optional<QString> codeAnswer;
    vktest::LogCapture log;
};

// ---- focus ----

// The restore focuses the active service; a sync that follows keeps the focus.
TEST_F(ServiceOpsTest, TheRestoreFocusesTheActiveService)
{
    // The active id names the second of three saved services, so the focused tile must move to
    // index 1 and not stay on the first tile.
    kv().setString(active_keys::id, QStringLiteral("b"));
    kv().setString(active_keys::services,
                   QStringLiteral(R"([{"id":"a","name":"A"},{"id":"b","name":"B"},{"id":"c","name":"C"}])"));
    for (const char *id : {"a", "b", "c"})
        putRecord(QString::fromLatin1(id), QJsonObject{{"url", QStringLiteral("http://%1.example/list.m3u").arg(id)}});
    open();
    EXPECT_EQ(state->playlistServices().activeServiceId(), QStringLiteral("b"));
    EXPECT_EQ(state->focusedTile(), 1);
}

// ---- save ----

struct SaveCase {
    // Names the case in test names and in failure output.
    const char *name;
    // Runs before open(), so it can set up the stored list, records and portal state that the
    // restore reads.
    std::function<void(ServiceOpsTest &)> prepare; // before the state opens
    std::function<void(ServiceOpsTest &)> act;     // fills the form (and more)
    std::function<void(ServiceOpsTest &)> check;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const SaveCase &c, std::ostream *out)
{
    *out << c.name;
}

// Each save case runs twice: with the manager's own loader and through the home. Both sources live
// as long as one test.
class SaveTest : public ServiceOpsTest, public ::testing::WithParamInterface<std::tuple<SaveCase, bool>> {
public:
    vktest::M3uSource m3u{"Fuente"};
    vktest::XtreamSource xtream;
};

TEST_P(SaveTest, SavesTheForm)
{
    // Shared body: prepare, open, arm the failing sync, act, save, then the case's own check and
    // the checks common to every save.
    const SaveCase &c = std::get<0>(GetParam());
    if (c.prepare)
        c.prepare(*this);
    open(std::get<1>(GetParam()));
    // The sync that ends a save fails, so that the records read are the save's own.
    portal->faultOn("get_lists", portal->requests("get_lists") + 1, Fault{});
    c.act(*this);
    save();
    // That failed sync posts its own message; removing it leaves only the messages of the save
    // itself.
    messages.removeAll(kSyncFailed);
    c.check(*this);
    EXPECT_FALSE(state->playlistServices().isSaving());
    noSecretShown();
}

// A successful save: form closed and empty, the message, one service first and active.
void savedAs(ServiceOpsTest &t, const QString &id)
{
    // No error, a closed and emptied form, a single success message, the new service first, active
    // and focused, and no service being edited.
    EXPECT_EQ(t.state->formError(), std::nullopt);
    EXPECT_FALSE(t.state->formShown());
    EXPECT_EQ(t.state->formTexts(), ServiceFormTexts{});
    EXPECT_EQ(t.messages, QStringList{"Playlist Loaded"});
    ASSERT_FALSE(t.state->playlistServices().services().isEmpty());
    EXPECT_EQ(t.state->playlistServices().services().first().id, id);
    EXPECT_EQ(t.state->playlistServices().activeServiceId(), id);
    EXPECT_EQ(t.state->focusedTile(), 0);
    EXPECT_EQ(t.state->editingServiceId(), std::nullopt);
    // The active id is also persisted in the store, so a later start would pick the same service.
    EXPECT_EQ(stored(active_keys::id), id);
}

// A new service goes to the front of the list, so the first entry's id is the id the save just
// made; empty when the list is empty.
QString newId(ServiceOpsTest &t)
{
    return t.state->playlistServices().services().isEmpty() ? QString()
                                                            : t.state->playlistServices().services().first().id;
}

// A saved M3U service the portal knows as 77, behind one it knows as 50.
void twoPortalServices(SaveTest &t)
{
    // The portal lists 50 then 77, while the device lists b then a, and a's address is the M3U
    // source's, so a form with that address matches a.
    t.portal->setPlaylists(kMac, kKey,
                           {Playlist{.id = "50", .name = "Otra", .type = "m3u", .url = "http://otra.example/a.m3u"},
                            Playlist{.id = "77", .name = "Vieja", .type = "m3u", .url = t.m3u.url().toStdString()}});
    kv().setString(active_keys::services, R"([{"id":"b","name":"Otra","type":"m3u","serverId":"50"},)"
                                          R"({"id":"a","name":"Vieja","type":"m3u","serverId":"77"}])");
    putRecord("b", {{"name", "Otra"}, {"url", "http://otra.example/a.m3u"}, {"type", "m3u"}});
    putRecord("a", {{"name", "Vieja"}, {"url", t.m3u.url()}, {"type", "m3u"}});
}

const SaveCase kSaveCases[] = {
    {"NewM3u", nullptr,
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         // Every text is padded with spaces; the check expects each one saved trimmed.
         t.fill({.name = " Casa ", .url = " " + s.m3u.url() + " ", .userAgent = " UA/2 ", .referrer = " http://r/ "},
                false);
     },
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         const QString id = newId(t);
         savedAs(t, id);
         // Stored entries read id|name|type|serverId; 1000 is the server id these checks expect
         // the test portal to give a newly added list.
         EXPECT_EQ(storedList(), QStringList{id + "|Casa|m3u|1000"});
         // The full record text: fields never typed are saved as empty strings, and
         // protectionRequired is false without a code.
         EXPECT_EQ(recordText(id), QString(R"({"name":"Casa","url":")") + s.m3u.url() +
                                       R"(","username":"","password":"","credentials":"","type":"m3u",)"
                                       R"("userAgent":"UA/2","referrer":"http://r/","expiryDate":"",)"
                                       R"("protectionRequired":false})");
         EXPECT_EQ(stored(active_keys::name), "Casa");
         EXPECT_EQ(stored(active_keys::server), s.m3u.url());
         EXPECT_EQ(stored(active_keys::username), "");
         // The active password is written to the secure store as an empty string, not left absent.
         EXPECT_EQ(secure(active_keys::password).value_or("<absent>"), "");
         ASSERT_EQ(t.calls("add_list").size(), 1u);
         // With no protection code typed, the add still sends lista_password, empty.
         EXPECT_EQ(t.calls("add_list")[0].queryItemValue("lista_password"), "");
         // The source is fetched once: the save's load is the only fetch.
         EXPECT_EQ(s.m3u.hits(), 1);
     }},
    {"NewXtreamKeepsThePasswordAsTyped", nullptr,
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         // Username and password are both padded; the check expects only the username trimmed.
         t.fill({.name = "Tele", .url = s.xtream.base(), .username = " ana ", .password = " " + kSecret + " "}, true);
     },
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         const QString id = newId(t);
         savedAs(t, id);
         const QJsonObject r = record(id);
         EXPECT_EQ(r.value("type").toString(), "xtream");
         EXPECT_EQ(r.value("url").toString(), s.xtream.base());
         EXPECT_EQ(r.value("username").toString(), "ana");
         EXPECT_EQ(r.value("password").toString(), " " + kSecret + " ");
         // Credentials join the trimmed username, a colon and the password exactly as typed: "ana"
         // and " Pw5ecret77 " give "ana: Pw5ecret77 ".
         EXPECT_EQ(r.value("credentials").toString(), "ana: " + kSecret + " ");
         EXPECT_EQ(stored(active_keys::server), s.xtream.base());
         EXPECT_EQ(stored(active_keys::username), "ana");
         EXPECT_EQ(secure(active_keys::password), " " + kSecret + " ");
         ASSERT_EQ(t.portalLists().size(), 1u);
         // Joined as QStrings: GCC 12 at -O3 warns falsely on "literal" + std::string&&
         // (-Wrestrict inside libstdc++, its bug 105329).
         EXPECT_EQ(t.portalLists()[0].password, (" " + kSecret + " ").toStdString());
     }},
    {"TheAddressOfASavedServiceUpdatesIt", [](ServiceOpsTest &t) { twoPortalServices(static_cast<SaveTest &>(t)); },
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         // Focus on the second tile, service a, whose address matches the padded form address once
         // it is trimmed, so the save has to update a rather than add.
         t.state->setFocusedTile(1);
         t.fill({.name = "Nueva", .url = "  " + s.m3u.url() + "  "}, false);
     },
     [](ServiceOpsTest &t) {
         savedAs(t, "a");
         EXPECT_EQ(t.calls("add_list").size(), 0u);
         ASSERT_EQ(t.calls("edit_list").size(), 1u);
         // The update goes to a's server id, 77, with no add_list.
         EXPECT_EQ(t.calls("edit_list")[0].queryItemValue("id"), "77");
         // The updated service moves to the front and keeps its id and server id.
         EXPECT_EQ(storedList(), (QStringList{"a|Nueva|m3u|77", "b|Otra|m3u|50"}));
         // The portal's own order is unchanged, so 77 is still its second list and now carries the
         // new name.
         EXPECT_EQ(t.portalLists()[1].name, "Nueva");
     }},
    {"ASecondXtreamAccountOnTheSameServerIsAServiceOfItsOwn",
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         // The portal and the device already hold account ana on the Xtream server the form will
         // name.
         t.portal->setPlaylists(kMac, kKey,
                                {Playlist{.id = "77",
                                          .name = "Ana",
                                          .type = "xtream",
                                          .url = s.xtream.base().toStdString(),
                                          .username = "ana",
                                          .password = "pa"}});
         kv().setString(active_keys::services, R"([{"id":"a","name":"Ana","type":"xtream","serverId":"77"}])");
         putRecord("a", {{"name", "Ana"},
                         {"url", s.xtream.base()},
                         {"username", "ana"},
                         {"password", "pa"},
                         {"credentials", "ana:pa"},
                         {"type", "xtream"}});
     },
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         // Same server, other user name: this must become a new service, not an edit of a.
         t.fill({.name = "Eva", .url = s.xtream.base(), .username = "eva", .password = kSecret}, true);
     },
     [](ServiceOpsTest &t) {
         const QString id = newId(t);
         EXPECT_NE(id, "a");
         savedAs(t, id);
         // The new service comes first with the portal's new id, and a keeps its place, its record
         // and its portal account.
         EXPECT_EQ(storedList(), (QStringList{id + "|Eva|xtream|1000", "a|Ana|xtream|77"}));
         EXPECT_EQ(t.calls("edit_list").size(), 0u);
         EXPECT_EQ(record("a").value("username").toString(), "ana");
         EXPECT_EQ(t.portalLists()[0].username, "ana");
     }},
    {"AnEditSendsTheVerifiedCodeOnce",
     [](ServiceOpsTest &t) {
         // A protected portal list whose code the dialog will give when asked.
         auto &s = static_cast<SaveTest &>(t);
         t.portal->setPlaylists(kMac, kKey,
                                {Playlist{.id = "77",
                                          .name = "Vieja",
                                          .type = "m3u",
                                          .url = s.m3u.url().toStdString(),
                                          .protectedFlag = true,
                                          .protectionCode = kCode.toStdString()}});
         kv().setString(active_keys::services, R"([{"id":"a","name":"Vieja","type":"m3u","serverId":"77"}])");
         putRecord("a", {{"name", "Vieja"}, {"url", s.m3u.url()}, {"type", "m3u"}, {"protectionRequired", true}});
         t.codeAnswer = kCode;
     },
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         // The protection check verifies the code with the portal and keeps it for a; the save
         // that follows is an edit of a.
         ASSERT_TRUE(vktest::await(t.state->authorizeService(t.entry("a"))));
         t.state->setEditingServiceId(QStringLiteral("a"));
         t.fill({.name = "Editada", .url = s.m3u.url()}, false);
     },
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         savedAs(t, "a");
         ASSERT_EQ(t.calls("edit_list").size(), 1u);
         // The kept code goes out as access_code, while lista_password stays empty because the
         // form holds no new code.
         EXPECT_EQ(t.calls("edit_list")[0].queryItemValue("access_code"), kCode);
         EXPECT_EQ(t.calls("edit_list")[0].queryItemValue("lista_password"), "");
         // The kept code is dropped once the edit has used it.
         EXPECT_TRUE(t.state->playlistServices().accessCodes().isEmpty());
         // The next save of that service goes without it, and the portal refuses.
         t.state->setEditingServiceId(QStringLiteral("a"));
         t.fill({.name = "Otra vez", .url = s.m3u.url()}, false);
         t.save();
         ASSERT_EQ(t.calls("edit_list").size(), 2u);
         // The second edit sends an empty access_code, so the portal's refusal becomes the form
         // error.
         EXPECT_EQ(t.calls("edit_list")[1].queryItemValue("access_code"), "");
         EXPECT_EQ(t.state->formError(),
                   QString("The playlist portal could not be reached: Playlist API rejected the request"));
     }},
    {"ATypedProtectionCodeIsSentAndNeverStored", nullptr,
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         // A padded code is sent trimmed and is not stored anywhere: the record only marks the
         // service as protected.
         t.fill({.name = "Casa", .url = s.m3u.url(), .protectionCode = " " + kCode + " "}, false);
     },
     [](ServiceOpsTest &t) {
         const QString id = newId(t);
         savedAs(t, id);
         ASSERT_EQ(t.calls("add_list").size(), 1u);
         EXPECT_EQ(t.calls("add_list")[0].queryItemValue("lista_password"), kCode);
         EXPECT_EQ(record(id).value("protectionRequired"), QJsonValue(true));
         EXPECT_FALSE(recordText(id).value_or(QString()).contains(kCode));
         // Every key in the key-value store is searched for the code, except the three counts and
         // the last-refresh time.
         for (const QString &key : kv().keys()) {
             if (key != active_keys::liveCount && key != active_keys::movieCount && key != active_keys::seriesCount &&
                 key != active_keys::lastRefreshMs) {
                 EXPECT_FALSE(kv().getString(key).value_or(QString()).contains(kCode)) << key.toStdString();
             }
         }
     }},
    {"TheRecordHoldsWhatThePortalAnswered", nullptr,
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         // Left over on the M3U tab: the portal keeps no account for an M3U list.
         t.fill({.name = "Casa", .url = s.m3u.url(), .username = "x", .password = "y"}, false);
     },
     [](ServiceOpsTest &t) {
         const QString id = newId(t);
         savedAs(t, id);
         const QJsonObject r = record(id);
         EXPECT_EQ(r.value("username").toString(), "");
         EXPECT_EQ(r.value("password").toString(), "");
         EXPECT_EQ(r.value("credentials").toString(), "");
     }},
    {"OnlyAPassword", nullptr,
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         // On the Xtream tab a blank user name gives credentials made of a colon and the password,
         // and the type follows the tab even though the address is an M3U source's.
         t.fill({.name = "Casa", .url = s.m3u.url(), .username = "  ", .password = kSecret}, true);
     },
     [](ServiceOpsTest &t) {
         const QString id = newId(t);
         savedAs(t, id);
         EXPECT_EQ(record(id).value("credentials").toString(), ":" + kSecret);
         EXPECT_EQ(record(id).value("type").toString(), "xtream");
     }},
    {"AFailedLoadStoresNothing", nullptr,
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         // The source answers 500, so the load fails before anything reaches the portal.
         s.m3u.setStatus(500);
         t.fill({.name = "Casa", .url = s.m3u.url(), .password = kSecret}, false);
     },
     [](ServiceOpsTest &t) {
         ASSERT_TRUE(t.state->formError());
         EXPECT_TRUE(t.state->formError()->startsWith("Could not load playlist: "));
         EXPECT_TRUE(t.state->formShown());
         // The failed save keeps the form open with what was typed, password included.
         EXPECT_EQ(t.state->formTexts().password, kSecret);
         EXPECT_TRUE(t.messages.isEmpty());
         EXPECT_TRUE(storedList().isEmpty());
         EXPECT_EQ(t.portal->requests("add_list"), 0);
         // stored() reports a key that is not there as "<absent>": no service was activated.
         EXPECT_EQ(stored(active_keys::id), "<absent>");
     }},
    {"AFailedAddListLeavesListAndRecords", [](ServiceOpsTest &t) { twoPortalServices(static_cast<SaveTest &>(t)); },
     [](ServiceOpsTest &t) {
         // A refusal: a portal in trouble (5xx) would have the service saved here.
         t.portal->faultOn("add_list", 1, Fault{.status = 403});
         // The first address points at a port nothing listens on; the line below replaces it
         // before the save.
         t.fill({.name = "Casa", .url = "http://127.0.0.1:1/nueva.m3u"}, false);
         // The load works (it is another address of the same source).
         auto &s = static_cast<SaveTest &>(t);
         // The final address is the source with an extra query, so it differs from a's address and
         // the save is an add, which the portal refuses.
         t.state->formTexts().url = s.m3u.url(QStringLiteral("nueva=1"));
     },
     [](ServiceOpsTest &t) {
         EXPECT_EQ(t.state->formError(), QString("The playlist portal could not be reached: Playlist API HTTP 403"));
         // The stored list keeps both services in their old order, and a's record keeps its name.
         EXPECT_EQ(storedList(), (QStringList{"b|Otra|m3u|50", "a|Vieja|m3u|77"}));
         EXPECT_EQ(record("a").value("name").toString(), "Vieja");
         EXPECT_EQ(t.state->playlistServices().services().size(), 2);
     }},
    {"ARefusedKeyringWrite", nullptr,
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         // A keyring that refuses writes cannot be made on demand.
         SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>(false, true));
         t.fill({.name = "Casa", .url = s.m3u.url()}, false);
     },
     [](ServiceOpsTest &t) {
         EXPECT_EQ(t.state->formError(), QString("Could not load playlist: The secure store is unavailable."));
         EXPECT_TRUE(storedList().isEmpty());
         EXPECT_TRUE(t.state->playlistServices().services().isEmpty());
         EXPECT_TRUE(t.state->formShown());
     }},
    {"AKeyringOutOfReach", nullptr,
     [](ServiceOpsTest &t) {
         auto &s = static_cast<SaveTest &>(t);
         // A secure store that cannot be reached at all.
         SecureStore::setBackend(std::make_shared<vktest::UnreachableSecureStoreBackend>());
         t.fill({.name = "Casa", .url = s.m3u.url()}, false);
     },
     [](ServiceOpsTest &t) {
         // The keyring's own sentence: the playlist itself loaded.
         EXPECT_EQ(t.state->formError(),
                   QString("The system keyring is not available, so saved passwords cannot be read."));
         EXPECT_TRUE(storedList().isEmpty());
         EXPECT_TRUE(t.state->formShown());
     }},
};

// Every save case under both loaders, named with a suffix such as NewM3u_ThroughHome or
// NewM3u_LoaderAlone.
INSTANTIATE_TEST_SUITE_P(Cases, SaveTest, ::testing::Combine(::testing::ValuesIn(kSaveCases), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_ThroughHome" : "_LoaderAlone");
                         });

// A form that must be refused before any request: name, address and the exact error expected.
struct ValidationCase {
    const char *name;
    QString serviceName;
    QString url;
    const char *error;
};

class SaveValidationTest : public ServiceOpsTest, public ::testing::WithParamInterface<ValidationCase> {};

// The refusal leaves the form open, clears the saving flag and sends no add_list.
TEST_P(SaveValidationTest, RefusesBeforeAnyRequest)
{
    open();
    // The Xtream tab with a password, so the refusal also has to come before any use of the
    // credentials.
    fill({.name = GetParam().serviceName, .url = GetParam().url, .password = kSecret}, true);
    save();
    EXPECT_EQ(state->formError(), QString(GetParam().error));
    EXPECT_FALSE(state->playlistServices().isSaving());
    EXPECT_EQ(portal->requests("add_list"), 0);
    EXPECT_TRUE(state->formShown());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveValidationTest,
    ::testing::Values(ValidationCase{"NoName", "", "http://a.example/", "Enter a service name."},
                      ValidationCase{"BlankName", " \t ", "http://a.example/", "Enter a service name."},
                      ValidationCase{"BlankAddress", "Casa", "   ", "Enter a playlist or Xtream server URL."}),
    [](const auto &info) { return std::string(info.param.name); });

// The validation error, the load error's prefix and the success message all follow the chosen
// language.
TEST_F(ServiceOpsTest, SaveTextsAreTranslated)
{
    vktest::await(AppLanguage::choose(QStringLiteral("Español")));
    vktest::M3uSource m3u("Fuente");
    open();
    fill({.name = "Casa", .url = " "}, false);
    save();
    EXPECT_EQ(state->formError(), QString("Introduce la URL de una lista o de un servidor Xtream."));
    // With the source answering 404 the load fails, leaving the form and its texts in place.
    m3u.setStatus(404);
    fill({.name = "Casa", .url = m3u.url()}, false);
    save();
    ASSERT_TRUE(state->formError());
    EXPECT_TRUE(state->formError()->startsWith("No se pudo cargar la lista: "));
    m3u.setStatus(200);
    // The same form is saved again once the source answers 200.
    save();
    EXPECT_EQ(messages.first(), "Lista cargada");
}

TEST_F(ServiceOpsTest, TwoPressesMakeOneSave)
{
    vktest::M3uSource m3u("Fuente");
    // The delay keeps the first save running while the second press arrives.
    m3u.setDelay(200ms);
    open();
    fill({.name = "Casa", .url = m3u.url()}, false);
    auto first = state->saveCurrentService();
    EXPECT_TRUE(state->playlistServices().isSaving());
    // The second press returns without a second load or add.
    vktest::await(state->saveCurrentService());
    vktest::await(std::move(first));
    EXPECT_EQ(portal->requests("add_list"), 1);
    EXPECT_EQ(m3u.hits(), 1);
    EXPECT_EQ(state->playlistServices().services().size(), 1);
}

// A save works on the texts as they were when it started: changes to the form while it runs do not
// reach it.
TEST_F(ServiceOpsTest, ASaveWorksOnTheFormAsItWasWhenPressed)
{
    vktest::M3uSource m3u("Fuente");
    // The delay leaves time to close and reopen the form while the load is still running.
    m3u.setDelay(300ms);
    portal->setPlaylists(kMac, kKey, {Playlist{.id = "50", .name = "Otra", .type = "m3u", .url = "http://otra/a.m3u"}});
    kv().setString(active_keys::services, R"([{"id":"b","name":"Otra","type":"m3u","serverId":"50"}])");
    putRecord("b", {{"name", "Otra"}, {"url", "http://otra/a.m3u"}, {"type", "m3u"}});
    open();
    fill({.name = "Casa", .url = m3u.url(), .password = kSecret}, false);
    auto saving = state->saveCurrentService();
    // Meanwhile the form closes and opens on the other service.
    state->closeForm();
    state->setEditingServiceId(QStringLiteral("b"));
    // The reopened form edits b, yet no edit_list is sent and b's record keeps its name.
    fill({.name = "Cambiada", .url = "http://cambiada/x.m3u"}, false);
    vktest::await(std::move(saving));
    EXPECT_EQ(portal->requests("edit_list"), 0);
    // After the sync the list is in the portal's order.
    ASSERT_EQ(state->playlistServices().services().size(), 2);
    const QString id = state->playlistServices().services().last().id;
    EXPECT_NE(id, "b");
    // The saved record holds the name typed before the form changed.
    EXPECT_EQ(record(id).value("name").toString(), "Casa");
    EXPECT_EQ(record("b").value("name").toString(), "Otra");
}

// A restart reads the new active service from the keys and the secure store alone: no portal, and
// nothing from the service that was active before.
TEST_F(ServiceOpsTest, AfterASaveAFreshStartLoadsTheNewServiceWithoutThePortal)
{
    vktest::M3uSource oldSource("Vieja");
    vktest::XtreamSource xtream;
    // An older active service whose address and password sit in the active keys.
    kv().setString(active_keys::id, "old");
    kv().setString(active_keys::name, "Vieja");
    // The old service's address carries its password in its query.
    kv().setString(active_keys::server, oldSource.url(QStringLiteral("password=old")));
    kv().setString(active_keys::username, "viejo");
    // Writes the old active password into the secure store.
    vktest::await(SavedServiceLookup::writeActivePassword(QStringLiteral("old")));
    open(true);
    fill({.name = "Tele", .url = xtream.base(), .username = "ana", .password = kSecret}, true);
    save();
    ASSERT_EQ(state->formError(), std::nullopt);
    state->end();
    state.reset();
    home.reset();

    portal.reset();
    // From here on the restart can reach no portal.
    const vktest::RefusingPortal refusing;
    // Xtream requests made so far, so the restart's own requests can be told apart.
    const int before = int(xtream.server.requestsTo("/player_api.php").size());
    ActivePlaylist restarted([] { return true; });
    restarted.start();
    ASSERT_TRUE(vktest::waitUntil([&] { return restarted.playlistLoaded() && !restarted.refreshInProgress(); }));
    // Leaves time for late requests before they are counted.
    vktest::spin(50ms);
    EXPECT_EQ(restarted.playlistUrl(), xtream.base());
    // The credentials come back as saved: user, colon, and the password from the secure store.
    EXPECT_EQ(restarted.playlistCredentials(), "ana:" + kSecret);
    EXPECT_EQ(restarted.playlistName(), "Tele");
    EXPECT_GT(int(xtream.server.requestsTo("/player_api.php").size()), before);
    // The old service's address is never fetched.
    EXPECT_EQ(oldSource.hits(), 0);
}

// What the home shows after each save and Connect: the active service's own
// name and expiry, never those of the service active before it.
TEST_F(ServiceOpsTest, TheHomeShowsTheActiveServicesOwnNameAndExpiry)
{
    vktest::M3uSource casa("Casa");
    vktest::M3uSource tercera("Tercera");
    vktest::XtreamSource xtream; // its account expired on 2026-01-01
    // The expiry date the home is expected to show, formatted from epoch seconds as an ISO date.
    const QString expired = QDateTime::fromSecsSinceEpoch(1767225600).date().toString(Qt::ISODate);
    struct Shown {
        QString name;
        QString expires;
        bool expired;
    };
    // Checks the home's name, expiry text and expired flag together with the name and expiry
    // stored in the keys.
    const auto shows = [](const ActivePlaylist &p, const Shown &want) {
        EXPECT_EQ(p.playlistName(), want.name);
        EXPECT_EQ(p.playlistExpiresAt(), want.expires);
        EXPECT_EQ(p.isPlaylistExpired(), want.expired);
        EXPECT_EQ(stored(active_keys::name), want.name);
        EXPECT_EQ(stored(active_keys::expires), want.expires);
    };
    // Ends the manager, destroys the home and starts a new one that can only use what was stored.
    const auto restarted = [&](const Shown &want) {
        state->end();
        state.reset();
        home.reset();
        ActivePlaylist again([] { return true; });
        again.start();
        ASSERT_TRUE(vktest::waitUntil([&] { return again.playlistLoaded() && !again.refreshInProgress(); }));
        shows(again, want);
    };

    open(true);
    fill({.name = "Casa", .url = casa.url()}, false);
    save();
    ASSERT_EQ(state->formError(), std::nullopt);
    // An M3U service has no account, so it shows "N/A" and is not expired.
    shows(*home, {"Casa", "N/A", false});

    fill({.name = "Tele", .url = xtream.base(), .username = "ana", .password = kSecret}, true);
    save();
    ASSERT_EQ(state->formError(), std::nullopt);
    shows(*home, {"Tele", expired, true});
    // The id of the Xtream service, kept for the Connect at the end.
    const QString tele = stored(active_keys::id);

    // Saved while an expired account is active.
    fill({.name = "Tercera", .url = tercera.url()}, false);
    save();
    ASSERT_EQ(state->formError(), std::nullopt);
    shows(*home, {"Tercera", "N/A", false});
    // The expired account's date is cleared from the keys when another service becomes active.
    EXPECT_EQ(stored(active_keys::expDate), "");
    restarted({"Tercera", "N/A", false});

    // A new manager with a home, for Connect after the restart.
    open(true);
    vktest::await(state->activateService(entry(tele)));
    shows(*home, {"Tele", expired, true});
    restarted({"Tele", expired, true});
}

// ---- a portal out of reach ----

const QString kOnDevice = QStringLiteral("Saved on this device; it will be sent to the portal when it can be reached");

// A portal that cannot be reached keeps the save on the device: the service
// plays, survives a restart, and the first sync that reaches the portal
// registers it once, under the same id.
TEST_F(ServiceOpsTest, APortalOutOfReachKeepsTheSaveOnTheDeviceUntilASyncUploadsIt)
{
    struct Case {
        const char *name;
        QString endpoint;
    };
    // One address that refuses the connection and one host name that never resolves.
    const Case cases[] = {
        {"Refused", vktest::refusingAddress(QStringLiteral("/api.php"))},
        {"NameNotFound", QStringLiteral("http://portal.invalid/api.php")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh profile and portal, so the loop calls SetUp and, at the end,
        // TearDown itself.
        SetUp();
        vktest::M3uSource casa("Casa");
        portal.reset();
        // The portal address now points at the unreachable endpoint; the shorter limit keeps a
        // failing request brief.
        qputenv("VK_PORTAL_ENDPOINT", c.endpoint.toUtf8());
        PlaylistSyncApi::setRequestLimit(3000ms);
        open(true);
        fill({.name = "Casa", .url = casa.url()}, false);
        save();
        EXPECT_EQ(state->formError(), std::nullopt);
        EXPECT_EQ(messages, QStringList{kOnDevice});
        ASSERT_EQ(state->playlistServices().services().size(), 1);
        const PlaylistServiceEntry saved = state->playlistServices().services().first();
        // With no server id the stored entry ends in "-".
        EXPECT_FALSE(saved.hasServerId());
        EXPECT_EQ(storedList(), QStringList{saved.id + "|Casa|m3u|-"});
        EXPECT_EQ(stored(active_keys::id), saved.id);
        EXPECT_EQ(home->playlistName(), "Casa");
        EXPECT_EQ(home->playlistUrl(), casa.url());
        EXPECT_TRUE(home->playlistLoaded());

        state->end();
        state.reset();
        home.reset();
        {
            // The restarted home is destroyed at the end of this block, before the portal comes
            // back.
            ActivePlaylist restarted([] { return true; });
            restarted.start();
            ASSERT_TRUE(
                vktest::waitUntil([&] { return restarted.playlistLoaded() && !restarted.refreshInProgress(); }));
            EXPECT_EQ(restarted.playlistName(), "Casa");
            EXPECT_EQ(restarted.playlistUrl(), casa.url());
        }

        // The portal is back: the first sync uploads it, later ones leave it be.
        portal.emplace();
        // A short sync interval makes several syncs run while the test waits.
        PlaylistServices::setSyncInterval(40ms);
        open();
        // Three get_lists leave room for the upload and at least one sync after it.
        ASSERT_TRUE(vktest::waitUntil(
            [&] { return portal->requests("get_lists") >= 3 && !state->playlistServices().isSyncing(); }));
        EXPECT_EQ(portal->requests("add_list"), 1);
        // Uploaded once, the service gets the portal's id and keeps its own id and its place as
        // active.
        EXPECT_EQ(storedList(), QStringList{saved.id + "|Casa|m3u|1000"});
        EXPECT_EQ(stored(active_keys::id), saved.id);
        ASSERT_EQ(portalLists().size(), 1u);
        EXPECT_EQ(portalLists()[0].url, casa.url().toStdString());
        // Puts back the default interval before the next case.
        PlaylistServices::setSyncInterval(PlaylistServices::defaultSyncInterval);
        TearDown();
    }
}

// An add that times out (the portal stalls) is a save on the device too;
// the manager's next timer sync registers it.
TEST_F(ServiceOpsTest, ATimedOutAddIsUploadedByTheNextTimerSync)
{
    vktest::M3uSource casa("Casa");
    PlaylistServices::setSyncInterval(40ms);
    open(true);
    // The portal stalls on the first add_list and the request limit ends it after 300 ms.
    PlaylistSyncApi::setRequestLimit(300ms);
    portal->faultOn("add_list", 1, Fault{.kind = Fault::stall});
    fill({.name = "Casa", .url = casa.url()}, false);
    save();
    EXPECT_EQ(state->formError(), std::nullopt);
    EXPECT_TRUE(messages.contains(kOnDevice));
    const QString id = stored(active_keys::id);
    // Waits until a timer sync has registered the service with the portal.
    ASSERT_TRUE(vktest::waitUntil(
        [&] { return portalLists().size() == 1 && state->playlistServices().services().first().hasServerId(); }));
    const int adds = portal->requests("add_list");
    const int lists = portal->requests("get_lists");
    // Two more syncs pass without a second add and without a new id.
    ASSERT_TRUE(vktest::waitUntil([&] { return portal->requests("get_lists") >= lists + 2; }));
    EXPECT_EQ(portal->requests("add_list"), adds);
    EXPECT_EQ(portalLists().size(), 1u);
    EXPECT_EQ(state->playlistServices().services().first().id, id);
    EXPECT_EQ(stored(active_keys::id), id);
    PlaylistServices::setSyncInterval(PlaylistServices::defaultSyncInterval);
}

// A portal that answers "no" (a failure status, a wrong protection code)
// refuses the save, and nothing of it stays: no cache, no secret, no keys,
// the service active before still active and shown.
TEST_F(ServiceOpsTest, APortalRefusalLeavesThePreviousServiceAsItWas)
{
    struct Case {
        const char *name;
        bool protectedService;
        const char *error;
    };
    const Case cases[] = {
        {"Http403", false, "The playlist portal could not be reached: Playlist API HTTP 403"},
        {"WrongProtectionCode", true, "The playlist portal could not be reached: Playlist API rejected the request"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        vktest::M3uSource vieja("Vieja");
        vktest::M3uSource nueva("Nueva");
        open(true);
        // First a service that saves and loads, protected by the code when the case needs it, so
        // its cache and keys exist before the refusal.
        fill({.name = "Vieja", .url = vieja.url(), .protectionCode = c.protectedService ? kCode : QString()}, false);
        save();
        ASSERT_EQ(state->formError(), std::nullopt);
        const QString oldId = stored(active_keys::id);
        // The first channel's name in the playlist cache, or empty when there is no cache or it
        // holds no channel.
        const auto cachedFirst = [] {
            const ParsedPlaylistPtr cached = vktest::await(PlaylistCache::load());
            return cached && !cached->channels().isEmpty() ? cached->channels().first()->name() : QString();
        };
        // Waits for the cache to hold Vieja's first channel.
        ASSERT_TRUE(vktest::waitUntil([&] { return cachedFirst() == "Vieja Uno"; }));
        // Integer keys are read as numbers and the others as strings, so every value compares as
        // text.
        const auto valueOf = [](const QString &key) {
            return kv().typeOf(key) == KeyValueStore::Type::Int ? QString::number(kv().getInt(key).value_or(0))
                                                                : kv().getString(key).value_or(QString());
        };
        const QStringList keysBefore = kv().keys();
        QMap<QString, QString> before;
        for (const QString &key : keysBefore) {
            // The last-refresh time and the device identity are left out of the comparison.
            if (key != active_keys::lastRefreshMs && key != DeviceManager::identityKey)
                before.insert(key, valueOf(key));
        }
        const std::optional<QString> secretsBefore = secure(active_keys::secrets);
        messages.clear();

        if (c.protectedService) {
            // An edit without the code the portal asks for.
            state->setEditingServiceId(oldId);
        } else {
            // Otherwise the next add_list gets a 403.
            portal->faultOn("add_list", portal->requests("add_list") + 1, Fault{.status = 403});
        }
        fill({.name = "Nueva", .url = nueva.url(), .password = kSecret}, false);
        save();
        EXPECT_EQ(state->formError(), QString(c.error));
        EXPECT_TRUE(state->formShown());
        EXPECT_TRUE(messages.isEmpty());
        // Gives any late write time to happen before the store is compared.
        vktest::spin(100ms);
        // The set of keys and each compared value are the same as before the refused save.
        EXPECT_EQ(kv().keys(), keysBefore);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_EQ(valueOf(it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(secure(active_keys::secrets), secretsBefore);
        EXPECT_EQ(cachedFirst(), "Vieja Uno");
        EXPECT_EQ(state->playlistServices().services().size(), 1);
        EXPECT_EQ(state->playlistServices().activeServiceId(), oldId);
        EXPECT_EQ(home->playlistName(), "Vieja");
        EXPECT_EQ(home->playlistUrl(), vieja.url());
        EXPECT_EQ(record(oldId).value("url").toString(), vieja.url());
        noSecretShown();
        TearDown();
    }
}

// No portal in this build (an empty endpoint): services live on the device.
TEST_F(ServiceOpsTest, WithoutAPortalSaveConnectAndDeleteWorkOnTheDevice)
{
    // Services saved with no portal configured: save, Connect and delete work on the device alone.
    vktest::M3uSource casa("Casa");
    vktest::M3uSource otra("Otra");
    portal.reset();
    // An empty endpoint means no portal is configured.
    qputenv("VK_PORTAL_ENDPOINT", QByteArray());
    ASSERT_FALSE(PlaylistSyncApi::portalConfigured());
    open(true);
    fill({.name = "Casa", .url = casa.url()}, false);
    save();
    EXPECT_EQ(state->formError(), std::nullopt);
    EXPECT_EQ(messages, QStringList{"Playlist Loaded"});
    fill({.name = "Otra", .url = otra.url()}, false);
    save();
    ASSERT_EQ(state->playlistServices().services().size(), 2);
    // The second save went to the front, so Casa is now at index 1.
    const PlaylistServiceEntry first = state->playlistServices().services().at(1);
    EXPECT_EQ(first.name, "Casa");
    EXPECT_FALSE(first.hasServerId());
    EXPECT_EQ(home->playlistName(), "Otra");

    vktest::await(state->activateService(first));
    EXPECT_EQ(home->playlistName(), "Casa");
    EXPECT_EQ(stored(active_keys::id), first.id);
    // Deletes Otra at index 0; Casa remains with no server id, shown as "-".
    vktest::await(state->deleteService(state->playlistServices().services().at(0)));
    EXPECT_EQ(storedList(), QStringList{first.id + "|Casa|m3u|-"});
    // Nothing asked for a sync shows a failure.
    vktest::await(state->playlistServices().syncPlaylists());
    EXPECT_FALSE(messages.contains(kSyncFailed));
    qunsetenv("VK_PORTAL_ENDPOINT");
}

// ---- delete ----

struct DeleteCase {
    const char *name;
    // Playlists the portal holds besides Keep, whose id is 10.
    std::vector<Playlist> portal; // besides the two saved services' own
    // The server id stored for del, or none.
    std::optional<QString> serverId;
    // Runs after open(), before the delete.
    std::function<void(ServiceOpsTest &)> prepare;
    std::function<void(ServiceOpsTest &)> check;
};

void PrintTo(const DeleteCase &c, std::ostream *out)
{
    *out << c.name;
}

class DeleteTest : public ServiceOpsTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTest, DeletesTheService)
{
    const DeleteCase &c = GetParam();
    // "keep" is a portal service; "del" is the one deleted, known to the portal as `serverId` or not at all.
    std::vector<Playlist> lists{Playlist{.id = "10", .name = "Keep", .type = "m3u", .url = "http://keep/a.m3u"}};
    lists.insert(lists.end(), c.portal.begin(), c.portal.end());
    portal->setPlaylists(kMac, kKey, lists);
    // The stored list gets del's serverId member only when the case has one.
    QString list = R"([{"id":"keep","name":"Keep","type":"m3u","serverId":"10"},{"id":"del","name":"Del","type":"m3u")";
    if (c.serverId)
        list += R"(,"serverId":")" + *c.serverId + "\"";
    kv().setString(active_keys::services, list + "}]");
    putRecord("keep", {{"name", "Keep"}, {"url", "http://keep/a.m3u"}, {"type", "m3u"}});
    putRecord("del", {{"name", "Del"}, {"url", "http://del/a.m3u"}, {"type", "m3u"}, {"password", kSecret}});
    // No sync between: the saved list is what the delete sees.
    portal->faultOn("get_lists", 1, Fault{});
    open();
    if (c.prepare)
        c.prepare(*this);
    // Every case deletes del and then runs its own check; no case expects a message to be left.
    vktest::await(state->deleteService(entry("del")));
    c.check(*this);
    EXPECT_TRUE(messages.isEmpty());
    noSecretShown();
}

// del is gone from the stored list, the shown list, the secure records and the list of service
// addresses.
void onlyKeepLeft(ServiceOpsTest &t)
{
    EXPECT_EQ(storedList(), QStringList{"keep|Keep|m3u|10"});
    EXPECT_EQ(shownList(t.state->playlistServices()), QStringList{"keep|Keep|m3u|10"});
    EXPECT_EQ(recordText("del"), std::nullopt);
    EXPECT_FALSE(t.state->playlistServices().serviceUrls().contains("del"));
}

QStringList portalIds(ServiceOpsTest &t)
{
    QStringList ids;
    for (const Playlist &p : t.portalLists())
        ids.append(QString::fromStdString(p.id));
    return ids;
}

// A portal list with del's name, type and address.
const Playlist kDelOnPortal{.id = "20", .name = "Del", .type = "m3u", .url = "http://del/a.m3u"};

const DeleteCase kDeleteCases[] = {
    {"WithPortalId",
     {kDelOnPortal},
     QStringLiteral("20"),
     nullptr,
     [](ServiceOpsTest &t) {
         onlyKeepLeft(t);
         EXPECT_EQ(portalIds(t), QStringList{"10"});
         // Only the failed start sync listed the portal: with a known server id the delete lists
         // nothing first.
         EXPECT_EQ(t.calls("get_lists").size(), 1u); // the failed start sync's only
     }},
    {"WithoutPortalIdOneMatch",
     {kDelOnPortal},
     std::nullopt,
     nullptr,
     [](ServiceOpsTest &t) {
         // Without a server id, the single portal list matching del's name, type and address is
         // deleted.
         onlyKeepLeft(t);
         EXPECT_EQ(portalIds(t), QStringList{"10"});
     }},
    {"WithoutPortalIdNoMatch",
     {Playlist{.id = "21", .name = "Del", .type = "xtream", .url = "http://del/a.m3u", .username = "u"},
      Playlist{.id = "22", .name = "Del", .type = "m3u", .url = "http://del/b.m3u"}},
     std::nullopt,
     nullptr,
     [](ServiceOpsTest &t) {
         onlyKeepLeft(t);
         EXPECT_EQ(portalIds(t), (QStringList{"10", "21", "22"}));
         EXPECT_EQ(t.portal->requests("delete_list"), 0);
     }},
    {"WithoutPortalIdTwoMatches",
     {kDelOnPortal, Playlist{.id = "23", .name = "Del", .type = "m3u", .url = "http://del/a.m3u"}},
     std::nullopt,
     nullptr,
     [](ServiceOpsTest &t) {
         onlyKeepLeft(t);
         EXPECT_EQ(portalIds(t), (QStringList{"10", "20", "23"}));
         EXPECT_EQ(t.portal->requests("delete_list"), 0);
     }},
    {"APortalFailureRemovesNothing",
     {kDelOnPortal},
     QStringLiteral("20"),
     [](ServiceOpsTest &t) { t.portal->faultOn("delete_list", 1, Fault{}); },
     [](ServiceOpsTest &t) {
         EXPECT_EQ(storedList().size(), 2);
         EXPECT_EQ(t.state->playlistServices().services().size(), 2);
         EXPECT_EQ(record("del").value("name").toString(), "Del");
         // Gone from here, the next sync would bring it back: the user is told.
         EXPECT_EQ(t.messages, QStringList{"The playlist portal could not be reached; nothing was deleted"});
         t.messages.clear();
     }},
    {"APortalRefusalRemovesNothing",
     {kDelOnPortal},
     QStringLiteral("20"),
     [](ServiceOpsTest &t) { t.portal->faultOn("delete_list", 1, Fault{.status = 200}); },
     [](ServiceOpsTest &t) {
         EXPECT_EQ(storedList().size(), 2);
         EXPECT_EQ(t.messages,
                   QStringList{"The portal did not delete the playlist: Playlist API rejected the request"});
         t.messages.clear();
     }},
    {"TheActiveServiceTakesItsKeysAndTheCache",
     {kDelOnPortal},
     QStringLiteral("20"),
     [](ServiceOpsTest &) {
         // del is active, with its keys, its password, its secrets and a cached playlist whose
         // stream address carries the secret.
         kv().setString(active_keys::id, "del");
         kv().setString(active_keys::name, "Del");
         kv().setString(active_keys::server, "http://del/a.m3u");
         kv().setString(active_keys::username, "u");
         kv().setString(active_keys::expDate, "2030-01-01");
         kv().setString(active_keys::expires, "2030-01-01");
         vktest::await(SavedServiceLookup::writeActivePassword(kSecret));
         vktest::await(SecureStore::write(active_keys::secrets,
                                          R"({"url":"http://del/a.m3u","credentials":"u:)" + kSecret + "\"}"));
         const auto catalogue = std::make_shared<const ParsedPlaylist>(
             QList<LiveTvChannelPtr>{
                 std::make_shared<const LiveTvChannel>("Uno", QString(), "http://del/live/u/" + kSecret + "/1.ts",
                                                       "News", AttributeMap(), QString(), QString(), QString())},
             QList<MediaCatalogItemPtr>(), CategoryMap(), std::nullopt, std::nullopt);
         // Writes that playlist straight to the cache file.
         ASSERT_TRUE(PlaylistCache::writeFile(*catalogue, PlaylistCache::filePath()));
     },
     [](ServiceOpsTest &t) {
         onlyKeepLeft(t);
         // Deleting the active service removes all of its keys, its secure entries and the cache,
         // and leaves no service active.
         for (const QString &key : {active_keys::id, active_keys::name, active_keys::server, active_keys::username,
                                    active_keys::expDate, active_keys::password})
             EXPECT_EQ(stored(key), "<absent>") << key.toStdString();
         EXPECT_EQ(secure(active_keys::password), std::nullopt);
         EXPECT_EQ(secure(active_keys::secrets), std::nullopt);
         EXPECT_EQ(vktest::await(PlaylistCache::load()), nullptr);
         EXPECT_EQ(t.state->playlistServices().activeServiceId(), std::nullopt);
     }},
    {"AnotherActiveServiceKeepsItsKeys",
     {kDelOnPortal},
     QStringLiteral("20"),
     [](ServiceOpsTest &) {
         // Another service is active; the delete must leave its keys alone.
         kv().setString(active_keys::id, "keep");
         kv().setString(active_keys::server, "http://keep/a.m3u");
     },
     [](ServiceOpsTest &t) {
         onlyKeepLeft(t);
         EXPECT_EQ(stored(active_keys::id), "keep");
         EXPECT_EQ(stored(active_keys::server), "http://keep/a.m3u");
     }},
    {"TheFocusIsClampedToTheShorterList",
     {kDelOnPortal},
     QStringLiteral("20"),
     [](ServiceOpsTest &t) { t.state->setFocusedTile(2); },
     [](ServiceOpsTest &t) {
         onlyKeepLeft(t);
         EXPECT_EQ(t.state->focusedTile(), 1);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeleteTest, ::testing::ValuesIn(kDeleteCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Connect ----

class ConnectTest : public ServiceOpsTest {
public:
    // Stores one service called Nombre with the given record and fails the first get_lists, so the
    // record stays as written.
    void saved(const QString &id, const QJsonObject &r)
    {
        kv().setString(active_keys::services, QStringLiteral(R"([{"id":")") + id + R"(","name":"Nombre"}])");
        putRecord(id, r);
        // The start sync fails: it would register the service and rewrite its record.
        portal->faultOn("get_lists", 1, Fault{});
    }
    // Connect on the shown entry of that id, waiting for it to end.
    void connect(const QString &id) { vktest::await(state->activateService(entry(id))); }
    vktest::M3uSource m3u{"Fuente"};
    vktest::XtreamSource xtream;
};

TEST_F(ConnectTest, StoresTheActiveKeysAndClosesThePage)
{
    saved("a", {{"url", xtream.base()}, {"username", "ana"}, {"password", kSecret}, {"type", "xtream"}});
    open(true);
    connect("a");
    // Connect closes the page once and is still marked as activating when it returns.
    EXPECT_EQ(pageCloses, 1);
    EXPECT_TRUE(state->playlistServices().isActivating());
    EXPECT_EQ(state->playlistServices().activeServiceId(), QString("a"));
    EXPECT_EQ(stored(active_keys::id), "a");
    EXPECT_EQ(stored(active_keys::name), "Nombre");
    EXPECT_EQ(stored(active_keys::server), xtream.base());
    EXPECT_EQ(stored(active_keys::username), "ana");
    // The password stays out of the key-value store and lives only in the secure store.
    EXPECT_EQ(stored(active_keys::password), "<absent>");
    EXPECT_EQ(secure(active_keys::password), kSecret);
    // The expiry date comes from the Xtream account and is printed with the log when the check
    // fails.
    EXPECT_EQ(stored(active_keys::expDate), "2026-01-01") << log.lines().join("\n").toStdString();
    // The account echoes another user name: the typed one stays, and logs in.
    EXPECT_EQ(record("a").value("username").toString(), "ana");
    EXPECT_EQ(record("a").value("expiryDate").toString(), "2026-01-01");
    EXPECT_EQ(home->playlistCredentials(), "ana:" + kSecret);
    EXPECT_TRUE(messages.isEmpty());
    noSecretShown();
}

struct CredentialsCase {
    const char *name;
    // The url member is filled in by the test before storing.
    QJsonObject record; // "URL" stands for the source's address
    bool xtreamSource;
    // A query added to the M3U source's address.
    QString query;
    QString credentials; // what the load got
    // Expected account requests: Xtream account calls plus M3U source hits that were not the list
    // itself.
    int accountRequests;
    // The expiry date expected in the keys, empty when no account answered.
    const char *expDate;
};

class ConnectCredentialsTest : public ConnectTest, public ::testing::WithParamInterface<CredentialsCase> {};

TEST_P(ConnectCredentialsTest, LoadsWithTheRecordsCredentials)
{
    const CredentialsCase &c = GetParam();
    QJsonObject r = c.record;
    // Either the Xtream base or the M3U source's address with the case's query.
    const QString url = c.xtreamSource ? xtream.base() : m3u.url(c.query);
    r.insert("url", url);
    saved("a", r);
    open(true);
    connect("a");
    EXPECT_EQ(stored(active_keys::id), "a");
    EXPECT_EQ(home->playlistUrl(), url);
    EXPECT_EQ(home->playlistCredentials(), c.credentials);
    // For the M3U source the list fetch is subtracted: two hits with one list fetch give one
    // account request.
    EXPECT_EQ(xtream.accountRequests() + m3u.server.totalHits() - m3u.hits(), c.accountRequests);
    EXPECT_EQ(stored(active_keys::expDate), c.expDate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectCredentialsTest,
    ::testing::Values(
        CredentialsCase{"CredentialsMemberWins",
                        {{"username", "ana"}, {"password", "x"}, {"credentials", "ana:pa"}},
                        true,
                        {},
                        "ana:pa",
                        1,
                        "2026-01-01"},
        CredentialsCase{"UserAndPasswordWithoutCredentials",
                        {{"username", "ana"}, {"password", "pa"}},
                        true,
                        {},
                        "ana:pa",
                        1,
                        "2026-01-01"},
        CredentialsCase{"EmptyCredentialsMemberFallsBack",
                        {{"username", "ana"}, {"password", "pa"}, {"credentials", ""}},
                        true,
                        {},
                        "ana:pa",
                        1,
                        "2026-01-01"},
        CredentialsCase{"M3uWithoutQueryCredentialsAsksNoAccount", {{"type", "m3u"}}, false, {}, "", 0, ""},
        // The account of a get-style query is asked at the source, which has no such endpoint.
        CredentialsCase{
            "M3uWithQueryCredentialsAsksTheAccount", {{"type", "m3u"}}, false, "username=ana&password=pa", "", 1, ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct ConnectFailureCase {
    const char *name;
    const char *kind;
    // Makes the Connect fail in the way the case names.
    std::function<void(ConnectTest &)> prepare; // after the state opened
};

class ConnectFailureTest : public ConnectTest, public ::testing::WithParamInterface<ConnectFailureCase> {};

// Replaces the home's loader with one that raises `error`: nothing real raises
// these kinds on this road.
template <typename Error>
void loaderRaises(ConnectTest &t, Error error)
{
    // Ends the current manager and makes one whose only loader throws; the other request members
    // stay empty and no page closer is set.
    t.state->end();
    t.state = ManagerState::create(PlaylistManagerRequest{[error](QString, QString) -> QCoro::Task<PlaylistLoadResult> {
                                                              throw error;
                                                              // The co_return makes the lambda a coroutine, so the
                                                              // exception comes out of the task when it is
                                                              // awaited.
                                                              co_return PlaylistLoadResult{};
                                                          },
                                                          {},
                                                          {},
                                                          {},
                                                          {}});
    // The new manager's messages go to the same list as before.
    t.state->setMessageSink([&t](const QString &text) { t.messages.append(text); });
    t.state->start();
    ASSERT_TRUE(vktest::waitUntil(
        [&t] { return !t.state->playlistServices().isRestoring() && !t.state->playlistServices().isSyncing(); }));
    t.messages.clear();
}

TEST_P(ConnectFailureTest, ShowsTheKindAndStaysOpen)
{
    saved("a", {{"url", m3u.url()}, {"type", "m3u"}, {"password", kSecret}});
    open();
    GetParam().prepare(*this);
    messages.clear();
    connect("a");
    // The message names the kind of failure only: the secret in an address or an exception's text
    // is not shown.
    EXPECT_EQ(messages, QStringList{QStringLiteral("Could not load playlist: ") + GetParam().kind});
    EXPECT_FALSE(state->playlistServices().isActivating());
    EXPECT_EQ(pageCloses, 0);
    // A failed Connect leaves no service active.
    EXPECT_EQ(state->playlistServices().activeServiceId(), std::nullopt);
    noSecretShown();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailureTest,
    ::testing::Values(
        ConnectFailureCase{"Client", "ClientException",
                           [](ConnectTest &t) {
                               // The record's address refuses connections and carries the secret
                               // in its query.
                               putRecord("a", {{"url", vktest::refusingAddress("/x.m3u?password=" + kSecret)}});
                               (void)t;
                           }},
        ConnectFailureCase{"Format", "FormatException",
                           [](ConnectTest &) {
                               // An address that is not a URL.
                               putRecord("a", {{"url", "abc"}});
                           }},
        ConnectFailureCase{"Timeout", "TimeoutException",
                           [](ConnectTest &t) {
                               // The load limit is shorter than the source's delay.
                               UniversalPlaylistParser::setM3uRequestLimit(150ms);
                               t.m3u.setDelay(1000ms);
                           }},
        ConnectFailureCase{
            "State", "StateError",
            [](ConnectTest &) { vktest::await(SecureStore::remove(PlaylistServices::secureServiceKey("a"))); }},
        // A keyring that fails its reads cannot be made on demand.
        ConnectFailureCase{"Storage", "StorageException",
                           [](ConnectTest &) {
                               // A secure store whose reads fail.
                               SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>(true, true));
                           }},
        ConnectFailureCase{"Argument", "ArgumentError",
                           [](ConnectTest &t) { loaderRaises(t, ArgumentError(kSecret)); }},
        ConnectFailureCase{"Other", "Exception",
                           [](ConnectTest &t) { loaderRaises(t, std::runtime_error(kSecret.toStdString())); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConnectTest, ASecondConnectWhileOneRunsIsRefused)
{
    saved("a", {{"url", m3u.url()}, {"type", "m3u"}});
    m3u.setDelay(200ms);
    open();
    auto first = state->activateService(entry("a"));
    EXPECT_TRUE(state->playlistServices().isActivating());
    vktest::await(state->activateService(entry("a")));
    vktest::await(std::move(first));
    EXPECT_EQ(m3u.hits(), 1);
    EXPECT_EQ(pageCloses, 1);
}

// The account lookup on an M3U source fails and is logged, while the Connect still succeeds and
// closes the page.
TEST_F(ConnectTest, AnAccountFailureIsLoggedAndNeverFailsTheConnect)
{
    saved("a", {{"url", m3u.url("username=ana&password=" + kSecret)}, {"type", "m3u"}});
    open();
    connect("a");
    // This M3U source has no account endpoint.
    EXPECT_EQ(log.linesStartingWith("Playlist account info unavailable: "),
              QStringList{"Playlist account info unavailable: ClientException"});
    // No account answer leaves the expiry date empty.
    EXPECT_EQ(stored(active_keys::expDate), "");
    EXPECT_EQ(pageCloses, 1);
    noSecretShown();
}

// ---- protection check ----

struct ProtectionCase {
    const char *name;
    // Whether the portal list and the record are marked as protected.
    bool protectedRecord;
    // Whether the stored entry carries the server id 77.
    bool portalId;
    std::optional<QString> code; // the dialog's answer
    std::function<void(ServiceOpsTest &)> prepare;
    bool allowed;
    // The messages expected after the check, in order.
    QStringList messages;
    int dialogs;
    // Expected verify_list_password requests.
    int verifications;
};

void PrintTo(const ProtectionCase &c, std::ostream *out)
{
    *out << c.name;
}

class ProtectionTest : public ServiceOpsTest, public ::testing::WithParamInterface<ProtectionCase> {};

TEST_P(ProtectionTest, ChecksTheCode)
{
    const ProtectionCase &c = GetParam();
    portal->setPlaylists(kMac, kKey,
                         {Playlist{.id = "77",
                                   .name = "P",
                                   .type = "m3u",
                                   .url = "http://p/a.m3u",
                                   .protectedFlag = c.protectedRecord,
                                   .protectionCode = kCode.toStdString()}});
    // The entry carries the server id only when the case asks for it; the record's protection flag
    // follows the case too.
    kv().setString(active_keys::services, c.portalId ? R"([{"id":"a","name":"P","type":"m3u","serverId":"77"}])"
                                                     : R"([{"id":"a","name":"P","type":"m3u"}])");
    putRecord("a", {{"name", "P"}, {"url", "http://p/a.m3u"}, {"protectionRequired", c.protectedRecord}});
    portal->faultOn("get_lists", 1, Fault{});
    open();
    // Set after open(), since nothing before the check asks for a code.
    codeAnswer = c.code;
    if (c.prepare)
        c.prepare(*this);
    EXPECT_EQ(vktest::await(state->authorizeService(entry("a"))), c.allowed);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(dialogs, c.dialogs);
    EXPECT_EQ(portal->requests("verify_list_password"), c.verifications);
    // The code is kept for a only when the check allowed a protected service.
    EXPECT_EQ(state->playlistServices().accessCodes().contains("a"), c.allowed && c.protectedRecord);
    noSecretShown();
}

const QString kIncorrect = QStringLiteral("Incorrect PIN");

const ProtectionCase kProtectionCases[] = {
    {"Unprotected", false, true, std::nullopt, nullptr, true, {}, 0, 0},
    {"ProtectedWithoutPortalId",
     true,
     false,
     kCode,
     nullptr,
     false,
     {"La lista aún no está sincronizada con el servidor"},
     0,
     0},
    {"Cancel", true, true, std::nullopt, nullptr, false, {}, 1, 0},
    {"RightCode", true, true, kCode, nullptr, true, {}, 1, 1},
    {"EmptyCodeIsSent", true, true, QString(""), nullptr, false, {kIncorrect}, 1, 1},
    {"WrongCode", true, true, QStringLiteral("0000"), nullptr, false, {kIncorrect}, 1, 1},
    {"PortalFailure", true, true, kCode, [](ServiceOpsTest &t) { t.portal->failWith(500); }, false, {kIncorrect}, 1, 1},
    {"MissingRecord",
     true,
     true,
     kCode,
     [](ServiceOpsTest &) { vktest::await(SecureStore::remove(PlaylistServices::secureServiceKey("a"))); },
     false,
     {},
     0,
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProtectionTest, ::testing::ValuesIn(kProtectionCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The code is asked on each check, and the incorrect-PIN text follows the language.
TEST_F(ServiceOpsTest, TheCodeIsAskedEveryTimeAndTheIncorrectTextIsTranslated)
{
    portal->setPlaylists(kMac, kKey,
                         {Playlist{.id = "77",
                                   .name = "P",
                                   .type = "m3u",
                                   .url = "http://p/a.m3u",
                                   .protectedFlag = true,
                                   .protectionCode = kCode.toStdString()}});
    kv().setString(active_keys::services, R"([{"id":"a","name":"P","type":"m3u","serverId":"77"}])");
    putRecord("a", {{"name", "P"}, {"url", "http://p/a.m3u"}, {"protectionRequired", true}});
    open();
    codeAnswer = kCode;
    EXPECT_TRUE(vktest::await(state->authorizeService(entry("a"))));
    EXPECT_TRUE(vktest::await(state->authorizeService(entry("a"))));
    EXPECT_EQ(dialogs, 2);
    vktest::await(AppLanguage::choose(QStringLiteral("Français")));
    codeAnswer = QStringLiteral("1");
    EXPECT_FALSE(vktest::await(state->authorizeService(entry("a"))));
    EXPECT_EQ(messages, QStringList{"Code PIN incorrect"});
}

// serviceText returns the chosen language's entry, or the key itself when that language has none,
// as with the Spanish entry for Delete.
TEST(ServiceText, ShowsTheTableOrTheKey)
{
    struct Row {
        const char *language;
        const char *key;
        const char *text;
    };
    const Row rows[] = {
        {"English", "Incorrect PIN", "Incorrect PIN"},
        {"Español", "Could not edit service", "No se pudo editar el servicio"},
        {"Français", "Enter Admin PIN", "Saisissez le code PIN administrateur"},
        {"العربية", "Confirm", "تأكيد"},
        {"Español", "Delete", "Delete"},
    };
    for (const Row &row : rows) {
        vktest::await(AppLanguage::choose(QString::fromUtf8(row.language)));
        EXPECT_EQ(PlaylistServices::serviceText(QString::fromUtf8(row.key)), QString::fromUtf8(row.text))
            << row.language << " " << row.key;
    }
    // Resets to English for the tests that follow.
    vktest::await(AppLanguage::choose(QStringLiteral("English")));
}

// ---- access, copy and export ----

TEST_F(ServiceOpsTest, CopyAndExportPutTheSameSecretMarkedTextOnTheClipboard)
{
    // The listed name, with its quotes, differs from the name in the record.
    kv().setString(active_keys::services,
                   R"([{"id":"x","name":"Tele \"1\"","type":"xtream"},{"id":"m","name":"Casa","type":"m3u"}])");
    putRecord("x", {{"password", kSecret},
                    {"username", "ana"},
                    {"url", "http://xt:8080"},
                    {"type", "xtream"},
                    {"name", "Otro nombre"}});
    putRecord("m", {{"url", "http://m/a.m3u"}});
    portal->faultOn("get_lists", 1, Fault{});
    open();
    QClipboard *clipboard = QGuiApplication::clipboard();

    vktest::await(state->requestServiceAccess(entry("x"), QStringLiteral("copy")));
    // The copied text takes its name from the list with the quotes escaped, and type, address,
    // user name and password from the record.
    const QByteArray expected = R"({"name":"Tele \"1\"","type":"xtream","url":"http://xt:8080","username":"ana",)"
                                R"("password":"Pw5ecret77"})";
    EXPECT_EQ(clipboard->text().toUtf8(), expected);
    ASSERT_NE(clipboard->mimeData(), nullptr);
    // The clipboard also carries the password-manager hint entry marked secret.
    EXPECT_EQ(clipboard->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));

    clipboard->clear();
    // Export puts the same text with the same hint on the clipboard.
    vktest::await(state->requestServiceAccess(entry("x"), QStringLiteral("export")));
    EXPECT_EQ(clipboard->text().toUtf8(), expected);
    EXPECT_EQ(clipboard->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));

    vktest::await(state->requestServiceAccess(entry("m"), QStringLiteral("copy")));
    // A record without type, user name or password gives null for each of them.
    EXPECT_EQ(clipboard->text().toUtf8(),
              QByteArray(R"({"name":"Casa","type":null,"url":"http://m/a.m3u","username":null,"password":null})"));
    EXPECT_EQ(messages, (QStringList{"Datos de la lista copiados", "Exportación copiada para compartir",
                                     "Datos de la lista copiados"}));
    clipboard->clear();
}

// Edit and view reach the page's hooks only for the unprotected service; an unknown action reaches
// neither hook.
TEST_F(ServiceOpsTest, EditAndViewGoToThePagesHooksOnlyWhenAllowed)
{
    kv().setString(active_keys::services, R"([{"id":"a","name":"A"},{"id":"p","name":"P"}])");
    putRecord("a", {{"url", "http://a/a.m3u"}});
    putRecord("p", {{"url", "http://p/a.m3u"}, {"protectionRequired", true}});
    portal->faultOn("get_lists", 1, Fault{});
    open();
    QStringList seen;
    state->setEditHook([&](const PlaylistServiceEntry &e) { seen.append("edit " + e.id); });
    state->setDetailsHook([&](const PlaylistServiceEntry &e) { seen.append("view " + e.id); });
    for (const char *action : {"edit", "view", "other"}) {
        // Each action is asked for both services, in the order edit, view, other.
        vktest::await(state->requestServiceAccess(entry("a"), QString::fromLatin1(action)));
        vktest::await(state->requestServiceAccess(entry("p"), QString::fromLatin1(action)));
    }
    EXPECT_EQ(seen, (QStringList{"edit a", "view a"}));
    // Protected p has no server id, so each of its three actions, including the unknown one, is
    // refused with the not-synced message.
    EXPECT_EQ(messages, QStringList(3, "La lista aún no está sincronizada con el servidor"));
}

} // namespace
