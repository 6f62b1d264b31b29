// Servers that echo the request into their error replies: no text a reply
// gives rise to (an exception's text, a log line) may carry the password,
// the user name or the host, in whatever form the server wrote them.
#include "async_test.h"
#include "test_server.h"

#include "base/errors.h"
#include "log_capture.h"
#include "services/playlist_sync_api.h"
#include "services/weather_service.h"
#include "sources/playlist_parser.h"

#include <QUrl>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

using namespace vk;
using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("u5er");
// A slash, a plus, an ampersand and an accent: each has its own encoded,
// HTML and JSON form.
const QString kPassword = QStringLiteral("Pw9/sécret+&x");
const QString kCredentials = kUser + u':' + kPassword;

// Qt's escaping turns the ampersand into "&amp;", so the raw password never appears in an
// HTML-escaped page, while the letters around it stay as they are.
std::string htmlEscaped(const std::string &text)
{
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

// As a PHP server writes a string into JSON: "\/" for a slash, \u escapes
// for everything beyond ASCII.
std::string jsonEscaped(const std::string &text)
{
    std::string out;
    for (const QChar c : QString::fromStdString(text)) {
        const char16_t u = c.unicode();
        // Quote and backslash get a leading backslash: a"b becomes a\"b.
        if (u == u'"' || u == u'\\') {
            out += '\\';
            out += char(u);
        } else if (u == u'/') {
            // The slash is written the way PHP writes it, so "Pw9/s" in the echo becomes "Pw9\/s"
            // and a search for the raw password finds nothing.
            out += "\\/";
        } else if (u < 0x20 || u >= 0x80) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(u));
            out += buf;
        } else {
            out += char(u);
        }
    }
    return out;
}

// Everything the request held, as sent and as read back.
std::string echoOf(const httplib::Request &req)
{
    // req.target keeps the query string as sent, percent-encoding included, while req.params below
    // holds the decoded values, so the password is echoed in both forms; the Host header adds the
    // host and port.
    std::string echo = "Invalid login for " + req.method + " " + req.target + " on " + req.get_header_value("Host");
    for (const auto &[name, value] : req.params)
        echo += " " + name + "=" + value;
    // Only a request with a body, such as a form POST, adds this part.
    if (!req.body.empty())
        echo += " form " + req.body;
    return echo;
}

// more is spliced in verbatim before the member, so it must be empty or end with a comma: more
// "\"status\":\"error\"," with member "message" gives {"status":"error","message":"..."}.
void jsonError(httplib::Response &res, const std::string &member, const std::string &echo, const std::string &more = {})
{
    res.set_content("{" + more + "\"" + member + "\":\"" + jsonEscaped(echo) + "\"}", "application/json");
}

// Which escaping htmlError applies to the echo before putting it into the page.
enum class Form { plain, html, json };

// An error page with the echo written in one form; the page's start is
// what a message quotes.
void htmlError(httplib::Response &res, int status, const std::string &echo, Form form = Form::plain)
{
    res.status = status;
    // plain leaves the echo raw, html passes it through htmlEscaped, and json through jsonEscaped.
    const std::string shown = form == Form::html ? htmlEscaped(echo) : form == Form::json ? jsonEscaped(echo) : echo;
    res.set_content("<html><body><p>" + shown + "</p></body></html>", "text/html");
}

// An Xtream server whose replies are good except for the one action given.
void xtreamServer(vktest::TestServer &server, const std::string &failingAction,
                  std::function<void(const httplib::Request &, httplib::Response &)> fail)
{
    // Every action of the API arrives at this one path, and the action query parameter picks the
    // reply.
    server.route("/player_api.php", [failingAction, fail](const httplib::Request &req, httplib::Response &res) {
        // Asks the client to close the connection after each reply.
        res.set_header("Connection", "close");
        const std::string action = req.get_param_value("action");
        // This check comes before the empty-action branch, so an empty failingAction makes the
        // account reply itself fail.
        if (action == failingAction) {
            fail(req, res);
            return;
        }
        // The request with no action is the account check; auth 1 lets the reader go on to the
        // list actions.
        if (action.empty())
            res.set_content(R"({"user_info":{"auth":1,"username":"u5er"}})", "application/json");
        else if (action == "get_live_streams")
            res.set_content(R"([{"stream_id":1,"name":"Uno","category_id":"1"}])", "application/json");
        else
            res.set_content("[]", "application/json");
    });
}

// Any std::exception thrown by run becomes the text errorText gives for it, and an empty string
// means run returned normally. Thrown values of other types pass through.
QString failureText(const std::function<void()> &run)
{
    try {
        run();
    } catch (const std::exception &error) {
        return errorText(error);
    }
    return {};
}

struct EchoCase {
    // Passed to SCOPED_TRACE, so a failing expectation names its case.
    const char *name;
    // Sets up the server; runs the reader against it; the failure's text
    // (empty for a reader that never fails).
    std::function<QString(vktest::TestServer &server)> run;
    // Set to false for readers that swallow the error; the loop then skips the must-fail check but
    // still scans the captured log lines.
    bool fails = true;
};

} // namespace

TEST(ReplyEcho, NoTextFromAnEchoingReplyHoldsTheCredentialsOrTheHost)
{
    const std::vector<EchoCase> cases = {
        {"account, JSON error",
         [](vktest::TestServer &server) {
             // With an empty failing action, the first request, which has no action, gets the echo
             // as an error member next to auth 1.
             xtreamServer(server, "", [](const httplib::Request &req, httplib::Response &res) {
                 jsonError(res, "error", echoOf(req), R"("user_info":{"auth":1},)");
             });
             return failureText(
                 [&] { vktest::await(UniversalPlaylistParser::_loadXtream(server.base(), kCredentials)); });
         }},
        {"category list, JSON status message",
         [](vktest::TestServer &server) {
             xtreamServer(server, "get_live_categories", [](const httplib::Request &req, httplib::Response &res) {
                 jsonError(res, "message", echoOf(req), R"("status":"error",)");
             });
             return failureText(
                 [&] { vktest::await(UniversalPlaylistParser::_loadXtream(server.base(), kCredentials)); });
         }},
        {"stream list, JSON error",
         [](vktest::TestServer &server) {
             xtreamServer(server, "get_live_streams", [](const httplib::Request &req, httplib::Response &res) {
                 jsonError(res, "error", echoOf(req));
             });
             return failureText(
                 [&] { vktest::await(UniversalPlaylistParser::_loadXtream(server.base(), kCredentials)); });
         }},
        {"stream list, error page quoting the request as JSON",
         [](vktest::TestServer &server) {
             xtreamServer(server, "get_vod_streams", [](const httplib::Request &req, httplib::Response &res) {
                 htmlError(res, 500, echoOf(req), Form::json);
             });
             return failureText(
                 [&] { vktest::await(UniversalPlaylistParser::_loadXtream(server.base(), kCredentials)); });
         }},
        {"account look-up, HTML error page",
         [](vktest::TestServer &server) {
             xtreamServer(server, "user_info", [](const httplib::Request &req, httplib::Response &res) {
                 htmlError(res, 403, echoOf(req));
             });
             return failureText(
                 [&] { vktest::await(UniversalPlaylistParser::fetchAccountInfo(server.base(), kCredentials)); });
         }},
        {"series episodes, JSON error",
         [](vktest::TestServer &server) {
             xtreamServer(server, "get_series_info", [](const httplib::Request &req, httplib::Response &res) {
                 jsonError(res, "error", echoOf(req));
             });
             return failureText(
                 [&] { vktest::await(UniversalPlaylistParser::loadSeriesEpisodes(server.base(), kCredentials, "9")); });
         }},
        {"movie details, HTML-escaped error page",
         [](vktest::TestServer &server) {
             xtreamServer(server, "get_vod_info", [](const httplib::Request &req, httplib::Response &res) {
                 htmlError(res, 502, echoOf(req), Form::html);
             });
             return failureText(
                 [&] { vktest::await(UniversalPlaylistParser::loadVodInfo(server.base(), kCredentials, "9")); });
         }},
        {"short guide, JSON error",
         [](vktest::TestServer &server) {
             xtreamServer(server, "get_simple_data_table", [](const httplib::Request &req, httplib::Response &res) {
                 jsonError(res, "error", echoOf(req));
             });
             // The guide address carries the password percent-encoded, the way a client sends it,
             // so the server's echo holds it in that form as well as decoded.
             const QString guide = UniversalPlaylistParser::_xtreamEndpoint(QUrl(server.base())).toString() +
                                   QStringLiteral("?username=u5er&password=") +
                                   QString::fromLatin1(QUrl::toPercentEncoding(kPassword)) +
                                   QStringLiteral("&action=get_simple_data_table&stream_id=1");
             auto channel = std::make_shared<const LiveTvChannel>(
                 QStringLiteral("Uno"), QString(), QString(), QString(), AttributeMap(), QString(), guide, QString());
             // The guide reader answers nullopt instead of throwing, so in this case only the
             // captured log lines are scanned.
             EXPECT_EQ(vktest::await(UniversalPlaylistParser::loadEpgForChannel(channel)), std::nullopt);
             return QString();
         },
         false},
        {"short guide, HTML error page",
         [](vktest::TestServer &server) {
             xtreamServer(server, "get_simple_data_table", [](const httplib::Request &req, httplib::Response &res) {
                 htmlError(res, 500, echoOf(req));
             });
             const QString guide = UniversalPlaylistParser::_xtreamEndpoint(QUrl(server.base())).toString() +
                                   QStringLiteral("?username=u5er&password=") +
                                   QString::fromLatin1(QUrl::toPercentEncoding(kPassword)) +
                                   QStringLiteral("&action=get_simple_data_table&stream_id=1");
             auto channel = std::make_shared<const LiveTvChannel>(
                 QStringLiteral("Uno"), QString(), QString(), QString(), AttributeMap(), QString(), guide, QString());
             EXPECT_EQ(vktest::await(UniversalPlaylistParser::loadEpgForChannel(channel)), std::nullopt);
             return QString();
         },
         false},
        {"portal, refusal with an error member",
         [](vktest::TestServer &server) {
             server.route("/api.php", [](const httplib::Request &req, httplib::Response &res) {
                 res.set_header("Connection", "close");
                 jsonError(res, "error", echoOf(req), R"("ok":false,)");
             });
             // Points the portal client at the test server. The variable is unset after the call,
             // and that line is reached because failureText catches the error and returns.
             qputenv("VK_PORTAL_ENDPOINT", server.url(QStringLiteral("/api.php")).toString().toUtf8());
             PlaylistSyncApi api;
             ServerPlaylistInput list;
             list.name = QStringLiteral("Casa");
             list.type = QStringLiteral("xtream");
             list.url = server.base();
             list.username = kUser;
             list.password = kPassword;
             const QString text = failureText([&] {
                 vktest::await(api.addList(QStringLiteral("AA:BB:CC:DD:EE:01"), QStringLiteral("4815"), list));
             });
             qunsetenv("VK_PORTAL_ENDPOINT");
             return text;
         }},
        {"weather, error object",
         [](vktest::TestServer &server) {
             // fallback answers every path, so both the geocoding request and the forecast request
             // get the echoing page.
             server.fallback([](const httplib::Request &req, httplib::Response &res) {
                 res.set_header("Connection", "close");
                 htmlError(res, 400, echoOf(req));
             });
             qputenv("VK_WEATHER_GEOCODING_URL", server.base().toUtf8());
             qputenv("VK_WEATHER_FORECAST_URL", server.base().toUtf8());
             vktest::await(WeatherService::refresh(QStringLiteral("Valencia")));
             qunsetenv("VK_WEATHER_GEOCODING_URL");
             qunsetenv("VK_WEATHER_FORECAST_URL");
             // Shows that at least one request reached the server, so a clean pass can't come from
             // a request that was never sent.
             EXPECT_GE(server.totalHits(), 1);
             // This reader raises no exception, so the text it displays afterwards is what gets
             // checked, together with the log lines.
             return WeatherService::temperature.get() + WeatherService::displayCity.get();
         },
         false},
    };

    // Each case gets its own server and its own log capture, so hits and log lines don't carry
    // over from one case to the next.
    for (const EchoCase &c : cases) {
        SCOPED_TRACE(c.name);
        vktest::TestServer server;
        // The host as it appears in the server's base URL; every captured line is checked for it
        // below.
        const QString host = QUrl(server.base()).host();
        vktest::LogCapture log;
        const QString text = c.run(server);
        if (c.fails) {
            EXPECT_FALSE(text.isEmpty()) << "the reader did not fail";
        }
        QStringList seen = log.lines();
        // The failure text goes first, so it passes through the same four checks as each log line.
        seen.prepend(text);
        for (const QString &line : seen) {
            SCOPED_TRACE(line.toStdString());
            // Every form of the password begins with these three characters.
            EXPECT_FALSE(line.contains(QStringLiteral("Pw9")));
            // The letters after the accent, which percent, HTML and JSON escaping all leave
            // unchanged.
            EXPECT_FALSE(line.contains(QStringLiteral("cret")));
            EXPECT_FALSE(line.contains(kUser));
            EXPECT_FALSE(line.contains(host));
        }
    }
}
