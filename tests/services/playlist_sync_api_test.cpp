/*
 * Exercises PlaylistSyncApi against a loopback test server whose address reaches the API through
 * the VK_PORTAL_ENDPOINT environment variable. Each test installs a route or fixed reply on the
 * server, awaits the API's coroutine tasks with vktest::await, then inspects both the results and
 * what the server recorded (method, query, headers, body, hit counts). Failures are reduced to an
 * error kind from errorKind and a message, so tables of expected outcomes can be compared
 * directly. Tests build the server first and the ScopedApi last, so the client is closed and freed
 * before the server stops; tests that shorten the static request limit restore it at the end.
 */
#include "async_test.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/errors.h"
#include "log_capture.h"
#include "services/playlist_sync_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// kMac and kKey make up the device part of every request; kPassword, kCode and kKey are the values
// the secrecy test searches for in error texts and log lines.
const QString kMac = QStringLiteral("AA:BB:CC:DD:EE:01");
const QString kKey = QStringLiteral("48151623");
const QString kPassword = QStringLiteral("Zq9-pw-SECRET");
const QString kCode = QStringLiteral("7731-CODE");
// The device part of every request body, as sent.
const std::string kDeviceForm = "mac=AA%3ABB%3ACC%3ADD%3AEE%3A01&clave=48151623";

// Two entries in the shape the portal returns: the m3u one has a string id and a url, the xtream
// one a numeric id, host, usuario, contrasena and protected, which read back as id "12" with
// protected true.
const char *kM3uEntry = R"({"id":"7","nombre":"Casa","tipo":"m3u","url":"http://m3u.example/list.m3u"})";
const char *kXtreamEntry =
    R"({"id":12,"nombre":"Sala","tipo":"xtream","host":"http://x.example:8080","usuario":"ana","contrasena":"pw","protected":true})";

// Builds an object whose ok member is the JSON value true: okWith("") gives {"ok":true}, and
// okWith(R"("a":1)") gives {"ok":true,"a":1}.
std::string okWith(const std::string &members)
{
    return R"({"ok":true)" + (members.empty() ? std::string() : "," + members) + "}";
}

// Points the portal endpoint at a loopback server for the life of a test.
class PortalAt {
public:
    // Every test creates this before its ScopedApi, which then reports this URL from endpoint().
    explicit PortalAt(const vktest::TestServer &server)
    {
        qputenv("VK_PORTAL_ENDPOINT", server.url(QStringLiteral("/api.php")).toString().toUtf8());
    }
    // Unsetting on destruction keeps one test's server address from reaching the next test.
    ~PortalAt() { qunsetenv("VK_PORTAL_ENDPOINT"); }
};

// Trusts one test certificate in this process for the life of a test; the
// system store is never touched.
class TrustedCertificate {
public:
    // The current default is saved before anything changes, so the destructor can restore it
    // exactly.
    explicit TrustedCertificate(const std::string &certFile) : m_saved(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration config = m_saved;
        // Connections that use the process default configuration then accept certificates signed
        // by this one, which is what lets the HTTPS case reach the test server.
        config.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(certFile)));
        QSslConfiguration::setDefaultConfiguration(config);
    }
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(m_saved); }

private:
    QSslConfiguration m_saved;
};

// Result of a failed task: kind is the name errorKind gives the exception, message its what()
// text.
struct Failure {
    QString kind;
    QString message;
};

// Awaits the task and returns what it threw, or nullopt on success; any result value is discarded,
// and only std::exception subclasses are caught.
template <typename T>
std::optional<Failure> failureOf(QCoro::Task<T> &&task)
{
    try {
        vktest::await(std::move(task));
    } catch (const std::exception &e) {
        return Failure{errorKind(e), QString::fromUtf8(e.what())};
    }
    return std::nullopt;
}

// Frees the client at once instead of at the next event-loop turn, so the
// kept-alive connection closes before the test server stops.
class ScopedApi : public PlaylistSyncApi {
public:
    // close() runs first, then a null receiver with DeferredDelete delivers every deleteLater
    // request queued in this thread, not only the API's, before the base destructor runs.
    ~ScopedApi()
    {
        close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Text that is not a JSON object gives an empty object here, which fromJson then has to reject.
ServerPlaylist fromJsonText(const char *json)
{
    return ServerPlaylist::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

} // namespace

// Every action against a portal over HTTPS whose certificate only this test
// trusts, and the same against plain HTTP.
class PortalTransport : public ::testing::TestWithParam<bool> {};

// The parameter chooses HTTPS with a freshly made certificate (true) or plain HTTP (false); both
// runs must produce identical results.
TEST_P(PortalTransport, EveryActionReachesTheEndpoint)
{
    const bool https = GetParam();
    // The certificate files live under the test profile and are removed when certDir goes out of
    // scope.
    QTemporaryDir certDir(vktest::TestProfile::root() + QStringLiteral("/portal-cert-XXXXXX"));
    std::unique_ptr<vktest::TestServer> server;
    std::unique_ptr<TrustedCertificate> trust;
    // Trust is added before the API is created, so the API's connections see the updated default
    // configuration.
    if (https) {
        const auto tls = vktest::makeTestCertificate(certDir.path());
        trust = std::make_unique<TrustedCertificate>(tls.certFile);
        server = std::make_unique<vktest::TestServer>(tls);
    } else {
        server = std::make_unique<vktest::TestServer>();
    }
    // Dispatches on the action parameter: get_lists returns both entries, add_list and edit_list
    // the xtream entry, verify_list_password verified true, and any other action (delete_list
    // here) a bare {"ok":true}.
    server->route("/api.php", [](const httplib::Request &req, httplib::Response &res) {
        const std::string action = req.has_param("action") ? req.get_param_value("action") : "";
        std::string body = okWith("");
        if (action == "get_lists")
            body = okWith(std::string(R"("listas":[)") + kM3uEntry + "," + kXtreamEntry + "]");
        else if (action == "add_list" || action == "edit_list")
            body = okWith(std::string(R"("lista":)") + kXtreamEntry);
        else if (action == "verify_list_password")
            body = okWith(R"("verified":true)");
        res.set_content(body, "application/json");
    });
    const PortalAt portal(*server);
    ScopedApi api;
    EXPECT_EQ(api.endpoint(), server->url(QStringLiteral("/api.php")));

    const auto lists = vktest::await(api.getLists(kMac, kKey));
    ASSERT_EQ(lists.size(), 2);
    // The m3u entry has no user, password or protection flag, so those read as empty strings and
    // false.
    EXPECT_EQ(lists[0], (ServerPlaylist{"7", "Casa", "m3u", "http://m3u.example/list.m3u", "", "", false}));
    EXPECT_EQ(lists[1], (ServerPlaylist{"12", "Sala", "xtream", "http://x.example:8080", "ana", "pw", true}));
    // getLists is the only GET; its action and device fields travel in the query string.
    const auto get = server->last("/api.php");
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.query, "action=get_lists&" + kDeviceForm);

    // Fields left out of the designated initializers keep their defaults.
    const ServerPlaylist added = vktest::await(api.addList(kMac, kKey, {.name = "Sala", .type = "xtream"}));
    EXPECT_EQ(added.id, QStringLiteral("12"));
    const ServerPlaylist edited =
        vktest::await(api.updateList(kMac, kKey, {.id = "12", .name = "Sala", .type = "xtream"}));
    EXPECT_EQ(edited.name, QStringLiteral("Sala"));
    vktest::await(api.deleteList(kMac, kKey, QStringLiteral("12")));
    EXPECT_TRUE(vktest::await(api.verifyProtectionCode(kMac, kKey, QStringLiteral("12"), kCode)));
    // Five calls give exactly five hits: each call sent one request.
    EXPECT_EQ(server->hits("/api.php"), 5);
    // ~ScopedApi calls close() again, so a second close must be harmless.
    api.close();
}

// Names the two instances Http and Https in the test output.
INSTANTIATE_TEST_SUITE_P(HttpAndHttps, PortalTransport, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Https" : "Http"; });

// Without TrustedCertificate the handshake fails before any HTTP exchange, so the handler is never
// reached and the error is a ClientException.
TEST(PlaylistSyncApi, RefusesACertificateNobodyTrusts)
{
    QTemporaryDir certDir(vktest::TestProfile::root() + QStringLiteral("/portal-cert-XXXXXX"));
    vktest::TestServer server(vktest::makeTestCertificate(certDir.path()));
    server.fixed("/api.php", 200, okWith(R"("listas":[])"), "application/json");
    const PortalAt portal(server);
    ScopedApi api;
    const auto failure = failureOf(api.getLists(kMac, kKey));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, QStringLiteral("ClientException"));
    EXPECT_EQ(server.hits("/api.php"), 0);
}

// What getLists makes of each reply the portal might send.
TEST(PlaylistSyncApi, ListingRepliesTable)
{
    struct Case {
        const char *label;
        int status;
        std::string contentType;
        std::string body;
        QString kind;    // empty: success
        QString message; // the error text, or the first playlist's name
    };
    const std::string good = kM3uEntry;
    const QString rejected = QStringLiteral("Playlist API rejected the request");
    // Only status 200 counts as success, even with a valid body. Replies whose ok is not the JSON
    // value true share one text, and a server message is not passed through. Charset rows:
    // text/html or no content type without a charset decode byte F1 as Latin-1; application/json
    // without a charset must be valid UTF-8 and fails on that byte; an explicit charset, quoted or
    // not, overrides the type.
    const std::vector<Case> cases = {
        {"201 with a good body", 201, "application/json", okWith(R"("listas":[])"), "StateError",
         "Playlist API HTTP 201"},
        {"500", 500, "text/plain", "oops", "StateError", "Playlist API HTTP 500"},
        {"no ok", 200, "application/json", R"({"listas":[]})", "StateError", rejected},
        {"ok false", 200, "application/json", R"({"ok":false})", "StateError", rejected},
        {"ok false with a message", 200, "application/json", R"({"ok":false,"message":"Dispositivo no registrado"})",
         "StateError", rejected},
        {"ok as text", 200, "application/json", R"({"ok":"true","listas":[]})", "StateError", rejected},
        {"ok as number", 200, "application/json", R"({"ok":1,"listas":[]})", "StateError", rejected},
        {"array", 200, "application/json", R"([{"ok":true}])", "StateError", rejected},
        {"bare value", 200, "application/json", "true", "StateError", rejected},
        {"not JSON", 200, "application/json", "<html>busy</html>", "FormatException", ""},
        {"empty body", 200, "application/json", "", "FormatException", ""},
        {"listas missing", 200, "application/json", okWith(""), "FormatException", "Invalid playlist response"},
        {"listas an object", 200, "application/json", okWith(R"("listas":{})"), "FormatException",
         "Invalid playlist response"},
        {"one element not an object", 200, "application/json", okWith(R"("listas":[)" + good + ",5]"),
         "FormatException", "Invalid server playlist"},
        {"one element without address", 200, "application/json",
         okWith(R"("listas":[)" + good + R"(,{"id":"8","nombre":"B","tipo":"m3u"}])"), "FormatException",
         "Invalid server playlist"},
        {"empty list", 200, "application/json", okWith(R"("listas":[])"), "", ""},
        {"html without charset reads Latin-1", 200, "text/html",
         okWith(R"("listas":[{"id":"1","nombre":"Espa)"
                "\xf1"
                R"(a","tipo":"m3u","url":"http://a/"}])"),
         "", QStringLiteral("España")},
        {"no content type reads Latin-1", 200, "",
         okWith(R"("listas":[{"id":"1","nombre":"Espa)"
                "\xf1"
                R"(a","tipo":"m3u","url":"http://a/"}])"),
         "", QStringLiteral("España")},
        {"json without charset reads UTF-8", 200, "application/json",
         okWith(R"("listas":[{"id":"1","nombre":"España","tipo":"m3u","url":"http://a/"}])"), "",
         QStringLiteral("España")},
        {"html with charset utf-8", 200, "text/html; charset=UTF-8",
         okWith(R"("listas":[{"id":"1","nombre":"España","tipo":"m3u","url":"http://a/"}])"), "",
         QStringLiteral("España")},
        {"json with charset latin-1", 200, "application/json; charset=\"ISO-8859-1\"",
         okWith(R"("listas":[{"id":"1","nombre":"Espa)"
                "\xf1"
                R"(a","tipo":"m3u","url":"http://a/"}])"),
         "", QStringLiteral("España")},
        {"json that is not UTF-8", 200, "application/json",
         okWith(R"("listas":[{"id":"1","nombre":"Espa)"
                "\xf1"
                R"(a","tipo":"m3u","url":"http://a/"}])"),
         "FormatException", ""},
    };

    // One server, portal and API serve every case; the route is replaced before each one.
    vktest::TestServer server;
    const PortalAt portal(server);
    ScopedApi api;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The handler captures c by reference; this holds because each request finishes before the
        // loop advances.
        server.route("/api.php", [&c](const httplib::Request &, httplib::Response &res) {
            res.status = c.status;
            res.body = c.body;
            // Leaving contentType empty skips the header, which the "no content type" row relies
            // on.
            if (!c.contentType.empty())
                res.set_header("Content-Type", c.contentType);
        });
        QList<ServerPlaylist> lists;
        std::optional<Failure> failure;
        try {
            lists = vktest::await(api.getLists(kMac, kKey));
        } catch (const std::exception &e) {
            failure = Failure{errorKind(e), QString::fromUtf8(e.what())};
        }
        // Success rows with a message check the first playlist's decoded name; the empty-list row
        // only checks that nothing failed.
        if (c.kind.isEmpty()) {
            ASSERT_FALSE(failure) << failure->message.toStdString();
            if (!c.message.isEmpty()) {
                ASSERT_EQ(lists.size(), 1);
                EXPECT_EQ(lists[0].name, c.message);
            }
            continue;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, c.kind);
        // Rows with an empty message only require some non-empty error text.
        if (!c.message.isEmpty())
            EXPECT_EQ(failure->message, c.message);
        else
            EXPECT_FALSE(failure->message.isEmpty());
    }
}

TEST(PlaylistSyncApi, ReadsPortalPlaylistObjects)
{
    struct Case {
        const char *json;
        ServerPlaylist expected;
    };
    // tipo is matched case-insensitively and stored lower-case; xtream reads host and ignores url,
    // m3u reads url and ignores host. contrasena wins over contraseña unless it is null. protected
    // becomes true when either protected or protegida is the JSON value true. Strings keep their
    // spaces, and non-string scalars become text: 42 gives "42", 9.5 gives "9.5", true gives
    // "true".
    const std::vector<Case> read = {
        {R"({"id":"1","nombre":"A","tipo":"XTREAM","host":"http://h:1","url":"http://ignored/","usuario":"u","contrasena":"p"})",
         {"1", "A", "xtream", "http://h:1", "u", "p", false}},
        {R"({"id":2,"nombre":"B","tipo":"M3u","url":"http://m/","host":"http://ignored/"})",
         {"2", "B", "m3u", "http://m/", "", "", false}},
        {R"({"id":"3","nombre":"C","tipo":"xtream","host":"h","contraseña":"clave-ñ"})",
         {"3", "C", "xtream", "h", "", "clave-ñ", false}},
        {R"({"id":"4","nombre":"D","tipo":"xtream","host":"h","contrasena":null,"contraseña":"alt"})",
         {"4", "D", "xtream", "h", "", "alt", false}},
        {R"({"id":"5","nombre":"E","tipo":"xtream","host":"h","contrasena":"main","contraseña":"alt"})",
         {"5", "E", "xtream", "h", "", "main", false}},
        {R"({"id":"6","nombre":"F","tipo":"m3u","url":"u","protegida":true,"protected":false})",
         {"6", "F", "m3u", "u", "", "", true}},
        {R"({"id":"7","nombre":"G","tipo":"m3u","url":"u","protected":"true","protegida":1})",
         {"7", "G", "m3u", "u", "", "", false}},
        {R"({"id":"8","nombre":" H ","tipo":"m3u","url":" u ","usuario":42})",
         {"8", " H ", "m3u", " u ", "42", "", false}},
        {R"({"id":9.5,"nombre":true,"tipo":"m3u","url":"u"})", {"9.5", "true", "m3u", "u", "", "", false}},
    };
    for (const Case &c : read) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(fromJsonText(c.json), c.expected);
    }

    // Each entry lacks or nulls a required member, has an empty id, an unknown or space-padded
    // type, or carries only the address member its type does not read.
    const char *invalid[] = {
        R"({"nombre":"A","tipo":"m3u","url":"u"})",
        R"({"id":null,"nombre":"A","tipo":"m3u","url":"u"})",
        R"({"id":"","nombre":"A","tipo":"m3u","url":"u"})",
        R"({"id":"1","tipo":"m3u","url":"u"})",
        R"({"id":"1","nombre":"A","tipo":"m3u8","url":"u"})",
        R"({"id":"1","nombre":"A","url":"u"})",
        R"({"id":"1","nombre":"A","tipo":" m3u","url":"u"})",
        R"({"id":"1","nombre":"A","tipo":"xtream","url":"http://only-url/"})",
        R"({"id":"1","nombre":"A","tipo":"m3u","host":"http://only-host/"})",
        R"({"id":"1","nombre":"A","tipo":"m3u","url":null})",
    };
    for (const char *json : invalid) {
        SCOPED_TRACE(json);
        try {
            fromJsonText(json);
            ADD_FAILURE() << "read as valid";
        } catch (const FormatError &e) {
            EXPECT_STREQ(e.what(), "Invalid server playlist");
        }
    }
}

// The body of every form action as the portal receives it.
TEST(PlaylistSyncApi, FormBodiesByteForByte)
{
    vktest::TestServer server;
    // One reply carrying both verified and lista lets add, edit, delete and verify all succeed.
    server.fixed("/api.php", 200, okWith(std::string(R"("verified":true,"lista":)") + kM3uEntry), "application/json");
    const PortalAt portal(server);
    ScopedApi api;

    struct Case {
        const char *label;
        std::function<QCoro::Task<void>()> call;
        std::string body;
    };
    // Turns a Task of any result type into Task<void>, so every case fits one vector.
    const auto run = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
    // Form encoding writes spaces as +, percent-escapes reserved bytes and encodes non-ASCII as
    // UTF-8 (í gives %C3%AD). m3u sends url and drops username and password; xtream sends host,
    // usuario and contrasena; any other type sends no source fields. Empty codes are omitted; edit
    // puts id before nombre and access_code before lista_password.
    const std::vector<Case> cases = {
        {"add m3u without a code",
         [&] {
             return run(api.addList(kMac, kKey,
                                    {.name = "Mi lista +1",
                                     .password = "ignored",
                                     .protectionCode = "",
                                     .type = "m3u",
                                     .url = "http://m3u.example/get.php?a=1&b=2",
                                     .username = "ignored"}));
         },
         "action=add_list&" + kDeviceForm +
             "&nombre=Mi+lista+%2B1&tipo=m3u&url=http%3A%2F%2Fm3u.example%2Fget.php%3Fa%3D1%26b%3D2"},
        {"add xtream with a code",
         [&] {
             return run(api.addList(kMac, kKey,
                                    {.name = "Sala",
                                     .password = "p&w=1",
                                     .protectionCode = "12 34",
                                     .type = "xtream",
                                     .url = "http://x.example:8080",
                                     .username = "ana maría"}));
         },
         "action=add_list&" + kDeviceForm +
             "&nombre=Sala&tipo=xtream&host=http%3A%2F%2Fx.example%3A8080&usuario=ana+mar%C3%ADa&contrasena=p%26w%3D1"
             "&lista_password=12+34"},
        {"add of another type sends no source",
         [&] {
             return run(api.addList(
                 kMac, kKey, {.name = "S", .password = "p", .type = "stalker", .url = "http://s/", .username = "u"}));
         },
         "action=add_list&" + kDeviceForm + "&nombre=S&tipo=stalker"},
        {"edit xtream with access code and new code",
         [&] {
             return run(api.updateList(kMac, kKey,
                                       {.accessCode = "old",
                                        .id = "12",
                                        .name = "Sala",
                                        .password = "pw",
                                        .protectionCode = "new",
                                        .type = "xtream",
                                        .url = "http://x",
                                        .username = "ana"}));
         },
         "action=edit_list&" + kDeviceForm +
             "&id=12&nombre=Sala&tipo=xtream&host=http%3A%2F%2Fx&usuario=ana&contrasena=pw&access_code=old"
             "&lista_password=new"},
        {"edit m3u without codes",
         [&] {
             return run(api.updateList(kMac, kKey, {.id = "7", .name = "Casa", .type = "m3u", .url = "http://m/"}));
         },
         "action=edit_list&" + kDeviceForm + "&id=7&nombre=Casa&tipo=m3u&url=http%3A%2F%2Fm%2F"},
        {"delete", [&] { return run(api.deleteList(kMac, kKey, QStringLiteral("7"))); },
         "action=delete_list&" + kDeviceForm + "&id=7"},
        {"verify",
         [&] { return run(api.verifyProtectionCode(kMac, kKey, QStringLiteral("7"), QStringLiteral("0000"))); },
         "action=verify_list_password&" + kDeviceForm + "&id=7&lista_password=0000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        vktest::await(c.call());
        const auto rec = server.last("/api.php");
        // Every form action is a POST with an empty query and a UTF-8 form content type; only the
        // body differs.
        EXPECT_EQ(rec.method, "POST");
        EXPECT_EQ(rec.query, "");
        EXPECT_EQ(rec.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
        EXPECT_EQ(rec.body, c.body);
    }
}

TEST(PlaylistSyncApi, AddEditAndVerifyReadTheirReplyMembers)
{
    vktest::TestServer server;
    const PortalAt portal(server);
    ScopedApi api;
    // Replaces the fixed reply for the calls that follow.
    const auto reply = [&](const std::string &body) { server.fixed("/api.php", 200, body, "application/json"); };
    // Joins kind and message, so a mismatch prints both.
    const auto kindAndText = [](const std::optional<Failure> &f) {
        return f ? (f->kind + QStringLiteral(": ") + f->message).toStdString() : std::string("no failure");
    };

    reply(okWith(std::string(R"("lista":)") + kXtreamEntry));
    EXPECT_EQ(vktest::await(api.addList(kMac, kKey, {.name = "Sala", .type = "xtream"})).password,
              QStringLiteral("pw"));
    EXPECT_EQ(vktest::await(api.updateList(kMac, kKey, {.id = "12", .type = "xtream"})).username,
              QStringLiteral("ana"));

    // A missing lista, or a string or an array in its place, fails with a text that names the
    // action.
    for (const std::string &missing : {okWith(""), okWith(R"("lista":"12")"), okWith(R"("lista":[])")}) {
        SCOPED_TRACE(missing);
        reply(missing);
        EXPECT_EQ(kindAndText(failureOf(api.addList(kMac, kKey, {.type = "m3u"}))),
                  "FormatException: Invalid added playlist");
        EXPECT_EQ(kindAndText(failureOf(api.updateList(kMac, kKey, {.id = "1", .type = "m3u"}))),
                  "FormatException: Invalid edited playlist");
    }
    // A lista object without nombre fails inside playlist parsing, so its text is fromJson's
    // rather than the action's.
    reply(okWith(R"("lista":{"id":"1","tipo":"m3u","url":"u"})"));
    EXPECT_EQ(kindAndText(failureOf(api.addList(kMac, kKey, {.type = "m3u"}))),
              "FormatException: Invalid server playlist");
    EXPECT_EQ(kindAndText(failureOf(api.updateList(kMac, kKey, {.id = "1", .type = "m3u"}))),
              "FormatException: Invalid server playlist");

    // Only the JSON value true confirms a code.
    const std::vector<std::pair<std::string, bool>> verified = {
        {okWith(R"("verified":true)"), true},    {okWith(""), false},
        {okWith(R"("verified":"true")"), false}, {okWith(R"("verified":1)"), false},
        {okWith(R"("verified":false)"), false},
    };
    for (const auto &[body, expected] : verified) {
        SCOPED_TRACE(body);
        reply(body);
        EXPECT_EQ(vktest::await(api.verifyProtectionCode(kMac, kKey, QStringLiteral("1"), kCode)), expected);
    }
    // ok false takes precedence over verified true.
    reply(R"({"ok":false,"verified":true})");
    EXPECT_EQ(kindAndText(failureOf(api.verifyProtectionCode(kMac, kKey, QStringLiteral("1"), kCode))),
              "StateError: Playlist API rejected the request");
    // delete reads no reply members, yet still requires ok to be true.
    reply(R"({"ok":false})");
    EXPECT_EQ(kindAndText(failureOf(api.deleteList(kMac, kKey, QStringLiteral("1")))),
              "StateError: Playlist API rejected the request");
}

TEST(PlaylistSyncApi, StalledReplyTimesOutAndCloseEndsRequests)
{
    vktest::TestServer server;
    // A stalled route never answers, so only the request limit or close() can end a call.
    server.stall("/api.php");
    const PortalAt portal(server);
    const auto saved = PlaylistSyncApi::requestLimit();
    // The default limit is 15 seconds; it is saved here and restored at the end.
    EXPECT_EQ(saved, 15000ms);
    // At 300 ms both a GET (getLists) and a POST (deleteList) time out quickly.
    PlaylistSyncApi::setRequestLimit(300ms);
    {
        ScopedApi api;
        const auto timeout = failureOf(api.getLists(kMac, kKey));
        ASSERT_TRUE(timeout);
        EXPECT_EQ(timeout->kind, QStringLiteral("TimeoutException"));
        const auto postTimeout = failureOf(api.deleteList(kMac, kKey, QStringLiteral("1")));
        ASSERT_TRUE(postTimeout);
        EXPECT_EQ(postTimeout->kind, QStringLiteral("TimeoutException"));
    }
    PlaylistSyncApi::setRequestLimit(10s);
    ScopedApi api;
    // The task is started but not awaited; waiting for three hits (two timed-out requests plus
    // this one) shows it reached the server before close().
    auto pending = api.getLists(kMac, kKey);
    ASSERT_TRUE(vktest::waitUntil([&] { return server.hits("/api.php") == 3; }));
    // close() fails the in-flight call with a StateError, and the later call fails the same way
    // without sending anything, as the unchanged hit count of 3 shows.
    api.close();
    const auto closed = failureOf(std::move(pending));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, QStringLiteral("StateError"));
    const auto later = failureOf(api.verifyProtectionCode(kMac, kKey, QStringLiteral("1"), kCode));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kind, QStringLiteral("StateError"));
    EXPECT_EQ(server.hits("/api.php"), 3);
    PlaylistSyncApi::setRequestLimit(saved);
}

// A portal that echoes what it was sent, in every way a request can fail:
// neither the error texts nor any log line may carry the password, the
// protection code or the device key.
TEST(PlaylistSyncApi, SecretsNeverReachErrorsOrLogs)
{
    // Declared before the server: its handler threads read them.
    std::string mode;
    // Guards mode, which the test thread writes and the server's handler threads read.
    std::mutex modeLock;
    vktest::TestServer server;
    server.route("/api.php", [&](const httplib::Request &req, httplib::Response &res) {
        std::string m;
        {
            std::lock_guard lock(modeLock);
            m = mode;
        }
        // The body and target carry the device key and, for add, edit and verify, the password and
        // protection code.
        const std::string echo = req.body + "|" + req.target;
        // Each mode puts the echo where an error text might pick it up: a 500 body, a rejection
        // message, broken JSON, playlist fields that fail parsing, or (by default) a reply delayed
        // past the limit.
        if (m == "status") {
            res.status = 500;
            res.set_content(echo, "text/plain");
        } else if (m == "rejected") {
            QJsonObject o{{"ok", false}, {"message", QString::fromStdString(echo)}};
            res.set_content(QJsonDocument(o).toJson().toStdString(), "application/json");
        } else if (m == "notjson") {
            res.set_content("{" + echo, "application/json");
        } else if (m == "badlist") {
            QJsonObject o{{"ok", true},
                          {"lista", QJsonObject{{"nombre", QString::fromStdString(echo)}}},
                          {"listas", QJsonArray{QJsonObject{{"contrasena", QString::fromStdString(echo)}}}}};
            res.set_content(QJsonDocument(o).toJson().toStdString(), "application/json");
        } else {
            // Two seconds is well past the 250 ms limit, while still letting the server stop
            // early.
            server.sleepUnlessStopping(2s);
            res.set_content(echo, "text/plain");
        }
    });
    const PortalAt portal(server);
    const auto saved = PlaylistSyncApi::requestLimit();
    PlaylistSyncApi::setRequestLimit(250ms);
    // The capture starts before the API exists, so it records everything the API logs during the
    // test.
    const vktest::LogCapture logs;
    ScopedApi api;

    // Each entry creates a new task every time it is called, so each mode gets fresh requests.
    const std::vector<std::function<QCoro::Task<void>()>> calls = {
        [&]() -> QCoro::Task<void> {
            auto task = api.getLists(kMac, kKey);
            co_await std::move(task);
        },
        [&]() -> QCoro::Task<void> {
            auto task = api.addList(kMac, kKey,
                                    {.name = "S",
                                     .password = kPassword,
                                     .protectionCode = kCode,
                                     .type = "xtream",
                                     .url = "http://x",
                                     .username = "u"});
            co_await std::move(task);
        },
        [&]() -> QCoro::Task<void> {
            auto task = api.updateList(kMac, kKey,
                                       {.accessCode = kCode,
                                        .id = "1",
                                        .name = "S",
                                        .password = kPassword,
                                        .protectionCode = kCode,
                                        .type = "xtream",
                                        .url = "http://x",
                                        .username = "u"});
            co_await std::move(task);
        },
        [&]() -> QCoro::Task<void> {
            auto task = api.verifyProtectionCode(kMac, kKey, QStringLiteral("1"), kCode);
            co_await std::move(task);
        },
    };
    int failures = 0;
    for (const char *m : {"status", "rejected", "notjson", "badlist", "timeout"}) {
        {
            std::lock_guard lock(modeLock);
            mode = m;
        }
        for (const auto &call : calls) {
            const auto failure = failureOf(call());
            if (!failure)
                continue; // verify reads no list
            ++failures;
            SCOPED_TRACE(std::string(m) + ": " + failure->message.toStdString());
            for (const QString &secret : {kPassword, kCode, kKey})
                EXPECT_FALSE(failure->message.contains(secret));
        }
    }
    // Five modes times four calls is 20; only verify in badlist mode succeeds, since it reads ok
    // and verified but no playlist, so at least 19 must fail.
    EXPECT_GE(failures, 19);
    // Logs are checked once, after all modes, across every captured line.
    for (const QString &line : logs.lines()) {
        for (const QString &secret : {kPassword, kCode, kKey})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
    // Restores the saved limit so later tests see the default.
    PlaylistSyncApi::setRequestLimit(saved);
}
