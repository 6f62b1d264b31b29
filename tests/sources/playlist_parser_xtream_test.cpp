/*
 * Tests how the playlist parser loads Xtream catalogues, account data and item details, using a
 * loopback HTTP server that answers with JSON fixtures chosen by the request's `action` query
 * value. A FakeXtream keeps one Reply per action behind a mutex, so a test can swap an answer with
 * set() while the server threads read them. The server records each request, and the tests check
 * query strings, order and paths. The helpers failureOf and syncFailure await a task or run a
 * call, then hand back the expected error type; any other outcome fails the test. Some tests call
 * the JSON conversion directly with built bodies instead of going through the server.
 */
#include "async_test.h"
#include "test_server.h"

#include "base/errors.h"
#include "sources/item_details_loader.h"
#include "sources/playlist_parser.h"
#include "sources/xtream_json.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Reads a whole fixture as bytes and throws when the file cannot be opened. A missing fixture then
// stops the test instead of being served as an empty body, which would look like a JSON error.
std::string fixture(const QString &name)
{
    // VK_FIXTURES_DIR is a string literal macro, so it joins "/xtream/" at compile time before the
    // fixture name is appended.
    QFile file(QStringLiteral(VK_FIXTURES_DIR "/xtream/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + name.toStdString());
    return file.readAll().toStdString();
}

// One canned answer. The defaults make `{200, body}` enough for a JSON reply sent at once. Tests
// that want an error page or a late reply fill in the other members.
struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    // Waited out after the reply is chosen and before it is written. Tests use it to make one
    // reply reach the loader after another one.
    std::chrono::milliseconds delay{0};
};

// A loopback Xtream server: answers player_api.php (under any prefix) by
// the request's `action`; the account request has none.
class FakeXtream {
public:
    // Seeds every action a catalogue load asks for, so a default instance gives a full successful
    // load. The route is prefix + "/player_api.php", so with prefix "/iptv" a request to the bare
    // "/player_api.php" finds no route here.
    explicit FakeXtream(const std::string &prefix = "") : m_path(prefix + "/player_api.php")
    {
        m_replies[""] = {200, fixture("account.json")};
        m_replies["get_live_categories"] = {200, fixture("live_categories.json")};
        m_replies["get_vod_categories"] = {200, fixture("vod_categories.json")};
        m_replies["get_series_categories"] = {200, fixture("series_categories.json")};
        m_replies["get_live_streams"] = {200, fixture("live_streams.json")};
        m_replies["get_vod_streams"] = {200, fixture("vod_streams.json")};
        m_replies["get_series"] = {200, fixture("series.json")};
        // Runs on the server's threads, possibly several at once. The Reply is copied under the
        // lock, so the delay and the writing happen without holding the mutex, and set() or other
        // requests are not blocked meanwhile.
        server.route(m_path, [this](const httplib::Request &req, httplib::Response &res) {
            const std::string action = req.has_param("action") ? req.get_param_value("action") : "";
            Reply reply;
            {
                std::lock_guard lock(m_mutex);
                auto it = m_replies.find(action);
                // An action with no entry gets 404 text/plain. A default instance has no
                // user_info, get_series_info or get_vod_info entry, so the tests that need those
                // actions add them with set().
                reply = it == m_replies.end() ? Reply{404, "unknown action", "text/plain"} : it->second;
            }
            if (reply.delay.count() > 0)
                server.sleepUnlessStopping(reply.delay);
            res.status = reply.status;
            // No idle connection outlives a test (the server would wait for it when stopping).
            res.set_header("Connection", "close");
            res.set_content(reply.body, reply.contentType);
        });
    }

    // Adds or replaces the reply for one action. It takes the same lock as the handler, so
    // requests already in flight keep the copy they took and later requests see the new reply.
    void set(const std::string &action, Reply reply)
    {
        std::lock_guard lock(m_mutex);
        m_replies[action] = std::move(reply);
    }

    QString base() const { return server.base(); }
    // Only requests to this instance's path are returned. Tests with a prefix can then check that
    // nothing went to another path.
    std::vector<vktest::TestServer::Recorded> requests() const { return server.requestsTo(m_path); }

    // Public so a test can install its own handler on the path or look up requests to other paths.
    vktest::TestServer server;

private:
    std::string m_path;
    std::mutex m_mutex;
    std::map<std::string, Reply> m_replies;
};

// Awaits the task and returns the caught Error by value for checking. Any other std::exception is
// reported with its kind and rethrown, which ends the test. A task that succeeds records "no
// failure" and throws, because there is no Error value to return.
template <typename Error, typename T>
Error failureOf(QCoro::Task<T> &&task)
{
    try {
        vktest::await(std::move(task));
    } catch (const Error &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected failure " << errorKind(e).toStdString() << ": " << e.what();
        throw;
    }
    ADD_FAILURE() << "no failure";
    throw std::runtime_error("no failure");
}

// The synchronous counterpart, used for calls that throw at once. On success it records a failure
// and returns an empty message, so the caller's comparison fails as well. Exceptions of other
// types are not caught here.
template <typename Error, typename Fn>
QString syncFailure(Fn &&fn)
{
    try {
        fn();
    } catch (const Error &e) {
        return e.message();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

// Walks the map by index, so the list shows the stored order of members. Tests use it to check
// that members keep the server's order and that repeated names appear once.
QStringList keysOf(const AttributeMap &map)
{
    QStringList keys;
    for (int i = 0; i < map.size(); ++i)
        keys.append(map.keyAt(i));
    return keys;
}

// Turns Unix seconds into a local calendar date as "yyyy-MM-dd". The expected expiry then matches
// the time zone of the machine running the tests, since the same instant can fall on different
// days in different zones.
QString localDate(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

class XtreamTest : public ::testing::Test {
protected:
    // The request limit is set through a static call, so it is shared by every load. Each test
    // gets a 10s limit, which makes a stuck request fail sooner, and TearDown puts back 45s so the
    // shorter limit does not reach later tests.
    void SetUp() override { UniversalPlaylistParser::setXtreamRequestLimit(10s); }
    void TearDown() override { UniversalPlaylistParser::setXtreamRequestLimit(45s); }
};

} // namespace

TEST_F(XtreamTest, LoadsTheCatalogueFromTheSevenRequests)
{
    FakeXtream xtream;
    // The credentials are split at the colon into user "alice" and password "pw". Both appear in
    // every query and stream address below.
    const auto playlist = vktest::await(UniversalPlaylistParser::_loadXtream(xtream.base(), "alice:pw"));
    const QString base = xtream.base();

    // Live: skipped entries (blank name, no id, not an object) leave three.
    ASSERT_EQ(playlist->channels().size(), 3);
    const auto &one = playlist->channels()[0];
    EXPECT_EQ(one->name(), "Channel One");
    // A live address has the shape base/live/user/password/id.extension, and ".ts" is used when
    // the fixture gives no extension.
    EXPECT_EQ(one->url(), base + "/live/alice/pw/1001.ts");
    EXPECT_EQ(one->logo(), "http://img.example/1.png");
    EXPECT_EQ(one->group(), "News HD"); // the later name of a repeated id
    EXPECT_EQ(one->number(), "1");
    EXPECT_EQ(one->epgChannelId(), "one.example");
    // The guide address points at the same endpoint with action get_simple_data_table and this
    // channel's stream_id.
    EXPECT_EQ(one->epgUrl(),
              base + "/player_api.php?username=alice&password=pw&action=get_simple_data_table&stream_id=1001");
    // The attributes keep every member of the server's object, in the server's order, whether or
    // not a typed accessor reads it.
    EXPECT_EQ(
        keysOf(one->attributes()),
        QStringList({"num", "name", "stream_type", "stream_id", "stream_icon", "epg_channel_id", "added", "is_adult",
                     "category_id", "custom_sid", "tv_archive", "direct_source", "tv_archive_duration"}));
    // Passing "absent" as the default shows that custom_sid is stored with an empty value, not
    // left out.
    EXPECT_EQ(one->attributes().value(u"custom_sid", "absent"), "");
    EXPECT_EQ(one->attributes().value(u"stream_id"), "1001");

    const auto &two = playlist->channels()[1];
    EXPECT_EQ(two->name(), QString::fromUtf8("Sport \u00e9 \U0001F600"));
    EXPECT_EQ(two->url(), base + "/live/alice/pw/2000000.m3u8"); // one leading dot removed
    EXPECT_EQ(two->group(), "Sports");
    EXPECT_EQ(two->epgChannelId(), "");

    const auto &odd = playlist->channels()[2];
    EXPECT_EQ(odd->group(), "Uncategorized");
    // The id is larger than a signed 64-bit integer. It is still kept as its exact digits in both
    // the address and the attribute, with no rounding.
    EXPECT_EQ(odd->url(), base + "/live/alice/pw/12345678901234567890.ts");
    EXPECT_EQ(odd->attributes().value(u"stream_id"), "12345678901234567890");
    // Values that are not strings become text: numbers as written, booleans as "true", and arrays
    // and objects as compact JSON with their escapes kept.
    EXPECT_EQ(odd->attributes().value(u"rating"), "7.5");
    EXPECT_EQ(odd->attributes().value(u"added"), "1735689600");
    EXPECT_EQ(odd->attributes().value(u"tv_archive"), "true");
    EXPECT_EQ(odd->attributes().value(u"category_ids"), "[2,5]");
    EXPECT_EQ(odd->attributes().value(u"extra"), R"({"a":"x\"y","b":null})");

    // Movies first, then series.
    ASSERT_EQ(playlist->items().size(), 6);
    const auto &a = playlist->items()[0];
    EXPECT_EQ(a->title(), "Movie A");
    EXPECT_EQ(a->type(), "movie");
    EXPECT_EQ(a->poster(), "http://img.example/a.jpg"); // "null" icon is not usable
    EXPECT_EQ(a->url(), base + "/movie/alice/pw/5001.mkv");
    // The group title comes from the item's category id looked up in the VOD category list. Items
    // whose id matches no category fall back to "Uncategorized".
    EXPECT_EQ(a->groupTitle(), "Action / Adventure");
    EXPECT_EQ(a->rating(), "7.5");
    EXPECT_EQ(a->attributes().value(u"rating_5based"), "3.75");
    EXPECT_TRUE(a->episodes().isEmpty());
    EXPECT_EQ(playlist->items()[1]->url(), base + "/movie/alice/pw/5002.mp4"); // "null" extension
    EXPECT_EQ(playlist->items()[1]->poster(), "http://img.example/b.jpg");
    EXPECT_EQ(playlist->items()[1]->groupTitle(), "Action / Adventure");       // numeric category id
    EXPECT_EQ(playlist->items()[2]->url(), base + "/movie/alice/pw/5003.mp4"); // empty extension
    EXPECT_EQ(playlist->items()[2]->groupTitle(), "Uncategorized");
    EXPECT_EQ(playlist->items()[3]->url(), base + "/movie/alice/pw/5004.avi");
    EXPECT_EQ(playlist->items()[3]->poster(), "http://img.example/d.jpg");

    const auto &show = playlist->items()[4];
    EXPECT_EQ(show->type(), "series");
    // A series has no stream of its own, so its address is an "xtream-series:" marker with the
    // series id. Its episodes are fetched later through the detail requests.
    EXPECT_EQ(show->url(), "xtream-series:7001");
    EXPECT_EQ(show->poster(), "http://img.example/s1.jpg");
    EXPECT_EQ(show->groupTitle(), "Drama");
    EXPECT_EQ(show->rating(), "8");
    // A list value such as backdrop_path is kept as JSON text in the attributes.
    EXPECT_EQ(show->attributes().value(u"backdrop_path"), R"(["http://img.example/bd1.jpg"])");
    const auto &showTwo = playlist->items()[5];
    EXPECT_EQ(showTwo->url(), "xtream-series:7002");
    EXPECT_EQ(showTwo->attributes().value(u"series_id"), "7002");
    EXPECT_EQ(showTwo->poster(), "http://img.example/s2.png"); // "NULL" cover is not usable
    EXPECT_EQ(showTwo->groupTitle(), "Uncategorized");

    // Every listed category, in the server's order, without "Uncategorized".
    EXPECT_EQ(playlist->categories().value(MediaCategoryKind::live),
              QStringList({"News HD", "Sports", "Without streams"}));
    EXPECT_EQ(playlist->categories().value(MediaCategoryKind::movie), QStringList({"Action / Adventure"}));
    EXPECT_EQ(playlist->categories().value(MediaCategoryKind::series), QStringList({"Drama"}));
    // The expiry and the playlist name both come from the account reply. The name is the account's
    // user name "bob", not the "alice" sent as the credential.
    EXPECT_EQ(playlist->expiresAt(), localDate(1767225600));
    EXPECT_EQ(playlist->playlistName(), "bob");

    // The four first requests in any order, then the stream lists one by one.
    const auto requests = xtream.requests();
    ASSERT_EQ(requests.size(), 7u);
    // A multiset is used because the first four requests run at the same time, so their arrival
    // order is not fixed; only the set of queries is checked.
    std::multiset<std::string> firstFour;
    for (int i = 0; i < 4; ++i)
        firstFour.insert(requests[size_t(i)].query);
    EXPECT_EQ(firstFour, (std::multiset<std::string>{"username=alice&password=pw",
                                                     "username=alice&password=pw&action=get_live_categories",
                                                     "username=alice&password=pw&action=get_vod_categories",
                                                     "username=alice&password=pw&action=get_series_categories"}));
    EXPECT_EQ(requests[4].query, "username=alice&password=pw&action=get_live_streams");
    EXPECT_EQ(requests[5].query, "username=alice&password=pw&action=get_vod_streams");
    EXPECT_EQ(requests[6].query, "username=alice&password=pw&action=get_series");
}

TEST_F(XtreamTest, CategoryAndAccountRequestsAreInFlightTogether)
{
    FakeXtream xtream;
    // Each of the four first answers waits until all four have arrived; one
    // after another they would never all arrive, and the load would fail.
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    // Answers the same path with the same fixtures as FakeXtream, but makes the account and
    // category requests meet before any of them is answered.
    xtream.server.route("/player_api.php", [&](const httplib::Request &req, httplib::Response &res) {
        const std::string action = req.has_param("action") ? req.get_param_value("action") : "";
        const std::map<std::string, std::string> files{{"", "account.json"},
                                                       {"get_live_categories", "live_categories.json"},
                                                       {"get_vod_categories", "vod_categories.json"},
                                                       {"get_series_categories", "series_categories.json"},
                                                       {"get_live_streams", "live_streams.json"},
                                                       {"get_vod_streams", "vod_streams.json"},
                                                       {"get_series", "series.json"}};
        // Only the account request (empty action) and the three category requests join the
        // rendezvous. The stream lists come later and are answered at once.
        if (action.empty() || action.find("categories") != std::string::npos) {
            std::unique_lock lock(mutex);
            ++waiting;
            // Each arrival wakes the earlier ones so they check the count again. The fourth
            // arrival releases all of them.
            arrived.notify_all();
            // The predicate guards against spurious wakeups. The 5s wait is shorter than the 10s
            // request limit, so a loader that sends these requests one by one gets a 503 rather
            // than hitting the limit.
            if (!arrived.wait_for(lock, 5s, [&] { return waiting >= 4; })) {
                res.status = 503;
                res.set_header("Connection", "close");
                return;
            }
        }
        res.set_header("Connection", "close");
        // at() throws on an action that is not in the table, so an unexpected request fails
        // instead of being answered with a guess.
        res.set_content(fixture(QString::fromStdString(files.at(action))), "application/json");
    });
    const auto playlist = vktest::await(UniversalPlaylistParser::_loadXtream(xtream.base(), "alice:pw"));
    EXPECT_EQ(playlist->channels().size(), 3);
}

TEST_F(XtreamTest, QueryValuesArriveByteForByte)
{
    FakeXtream xtream;
    // The user name holds '/', '@', '#', a space, '+' and a non-ASCII letter. The password holds
    // '&', '=', '+', '%' and ':'. The credentials are split at the first colon, so the password
    // keeps its own ':'.
    const QString user = QStringLiteral("a/@# +é");
    const QString password = QStringLiteral("p&w=+%:x");
    const auto playlist =
        vktest::await(UniversalPlaylistParser::_loadXtream(xtream.base() + "/get.php", user + ":" + password));
    // Every reserved character is percent-encoded, the space as "%20" rather than '+', and "é" as
    // its two UTF-8 bytes.
    const std::string u = "a%2F%40%23%20%2B%C3%A9";
    const std::string p = "p%26w%3D%2B%25%3Ax";
    for (const auto &request : xtream.requests()) {
        // rfind with position 0 can only match at the start, so comparing its result with 0 is a
        // starts-with test on the query.
        EXPECT_EQ(request.query.rfind("username=" + u + "&password=" + p, 0), 0u) << request.query;
        EXPECT_EQ(request.path, "/player_api.php");
    }
    EXPECT_EQ(xtream.requests().back().target,
              "/player_api.php?username=" + u + "&password=" + p + "&action=get_series");
    // The same encoding in stream and guide addresses.
    const QString encoded = QString::fromStdString(u + "/" + p);
    EXPECT_EQ(playlist->channels()[0]->url(), xtream.base() + "/live/" + encoded + "/1001.ts");
    EXPECT_EQ(playlist->items()[0]->url(), xtream.base() + "/movie/" + encoded + "/5001.mkv");
    EXPECT_EQ(playlist->channels()[0]->epgUrl(),
              xtream.base() + QString::fromStdString("/player_api.php?username=" + u + "&password=" + p +
                                                     "&action=get_simple_data_table&stream_id=1001"));

    // The user name and password may also come from the address query.
    FakeXtream fromQuery;
    // With empty credentials the loader takes username and password from the address query. The
    // result check shows the values are passed on still encoded, byte for byte, and the extra
    // "type" parameter is dropped.
    vktest::await(UniversalPlaylistParser::_loadXtream(
        fromQuery.base() + "/get.php?username=a%2Fb%20c&password=x%2By&type=m3u_plus", QString()));
    EXPECT_EQ(fromQuery.requests().front().query.rfind("username=a%2Fb%20c&password=x%2By", 0), 0u);
}

TEST_F(XtreamTest, EndpointAndStreamAddressesOfServerForms)
{
    struct Case {
        const char *server;
        const char *endpoint;
        const char *live;
    };
    // Each row pairs a server address with the endpoint and the live address expected from it. The
    // rows cover a trailing slash, a get.php or player_api.php last segment, a sub-path, letter
    // case, the default port, user info in the address and an encoded path.
    const Case cases[] = {
        {"http://tv.example:8080", "http://tv.example:8080/player_api.php", "http://tv.example:8080/live/u/p/1.ts"},
        {"http://tv.example:8080/", "http://tv.example:8080/player_api.php", "http://tv.example:8080/live/u/p/1.ts"},
        {"http://tv.example:8080/get.php", "http://tv.example:8080/player_api.php",
         "http://tv.example:8080/live/u/p/1.ts"},
        {"http://tv.example:8080/player_api.php/", "http://tv.example:8080/player_api.php",
         "http://tv.example:8080/live/u/p/1.ts"},
        {"http://tv.example:8080/gets.php", "http://tv.example:8080/player_api.php",
         "http://tv.example:8080/live/u/p/1.ts"},
        {"http://tv.example/sub/get.php", "http://tv.example/sub/player_api.php",
         "http://tv.example/sub/live/u/p/1.ts"},
        {"http://tv.example/sub/PLAYER_API.PHP", "http://tv.example/sub/PLAYER_API.PHP/player_api.php",
         "http://tv.example/sub/live/u/p/1.ts"},
        {"http://tv.example/xget.php", "http://tv.example/x/player_api.php",
         "http://tv.example/xget.php/live/u/p/1.ts"},
        {"http://tv.example:80/get.php", "http://tv.example:80/player_api.php", "http://tv.example/live/u/p/1.ts"},
        {"https://me:pw@tv.example:8443/a%20b/", "https://me:pw@tv.example:8443/a%20b/player_api.php",
         "https://me:pw@tv.example:8443/a%20b/live/u/p/1.ts"},
    };
    for (const Case &c : cases) {
        const QUrl server(QString::fromLatin1(c.server));
        EXPECT_EQ(UniversalPlaylistParser::_xtreamEndpoint(server).toString(QUrl::FullyEncoded), c.endpoint)
            << c.server;
        EXPECT_EQ(UniversalPlaylistParser::_xtreamUrl(server, "live", "u", "p", "1", "ts"), c.live) << c.server;
    }
    // An empty extension leaves the address without a dot. The user name is encoded as one path
    // segment, so its '/' becomes "%2F".
    EXPECT_EQ(UniversalPlaylistParser::_xtreamUrl(QUrl("http://h"), "live", "a b/@#", "p", "7", ""),
              "http://h/live/a%20b%2F%40%23/p/7");
}

TEST_F(XtreamTest, BuildStreamUrlForEpisodes)
{
    // The address is trimmed and "get.php" is removed. "u:p:q" is split at its first colon, which
    // gives password "p:q", encoded "p%3Aq", and episodes use the "series" path.
    EXPECT_EQ(UniversalPlaylistParser::buildStreamUrl(" http://h:8080/get.php ", "u:p:q", "9001", ".mkv"),
              "http://h:8080/series/u/p%3Aq/9001.mkv");
    EXPECT_EQ(UniversalPlaylistParser::buildStreamUrl("http://h:8080", "u:p", "9001", ""),
              "http://h:8080/series/u/p/9001");
    // Credentials from the address; no emptiness test here.
    EXPECT_EQ(UniversalPlaylistParser::buildStreamUrl("http://h/get.php?username=me&password=x", "", "5", "mp4"),
              "http://h/series/me/x/5.mp4");
    EXPECT_EQ(UniversalPlaylistParser::buildStreamUrl("http://h", "", "5", "mp4"), "http://h/series///5.mp4");
    // Addresses that are empty, unparsable, have no scheme, or use a non-HTTP scheme throw a
    // FormatError right away.
    for (const char *bad : {"", "not a url", "h:8080", "file:///tmp/x"}) {
        EXPECT_EQ(syncFailure<FormatError>([&] { UniversalPlaylistParser::buildStreamUrl(bad, "u:p", "1", "ts"); }),
                  "The Xtream server URL is invalid.")
            << bad;
    }
}

TEST_F(XtreamTest, LoadFailures)
{
    struct Case {
        const char *name;
        std::string action;
        Reply reply;
        const char *message;
    };
    const std::string html = "<html><body>Welcome</body></html>";
    const std::vector<Case> cases = {
        {"auth 0 in the account",
         "",
         {200, R"({"user_info":{"auth":0,"username":"bob"}})"},
         "Xtream API authentication failed."},
        {"auth \"0\" in a stream list",
         "get_vod_streams",
         {200, R"({"user_info":{"auth":"0"}})"},
         "Xtream API authentication failed."},
        {"error object with status",
         "get_live_categories",
         {200, R"({"status":"ERROR","message":"Account disabled"})"},
         "Xtream API error: Account disabled"},
        {"null error member still marks an error",
         "get_series",
         {200, R"({"error":null,"message":"Banned"})"},
         "Xtream API error: Banned"},
        {"message alone is no error",
         "get_live_categories",
         {200, R"({"message":"hello"})"},
         "The Xtream API returned invalid live categories data."},
        {"null for a list",
         "get_vod_categories",
         {200, "null"},
         "The Xtream API returned invalid VOD categories data."},
        {"object for a list",
         "get_series_categories",
         {200, "{}"},
         "The Xtream API returned invalid series categories data."},
        {"text for a list",
         "get_live_streams",
         {200, R"("nope")"},
         "The Xtream API returned invalid live streams data."},
        {"object for VOD", "get_vod_streams", {200, "{}"}, "The Xtream API returned invalid VOD streams data."},
        {"object for series", "get_series", {200, "{ }"}, "The Xtream API returned invalid series data."},
        {"HTML page with 200", "get_live_streams", {200, html, "text/html"}, "The reply is not valid JSON."},
        {"trailing text after the list", "get_series", {200, "[] x"}, "The reply is not valid JSON."},
        {"two values", "get_series", {200, "[] []"}, "The reply is not valid JSON."},
        {"empty body", "", {200, ""}, "The reply is not valid JSON."},
    };
    // A fresh server per case, so the one reply under test is the only one that differs from a
    // full working catalogue.
    for (const Case &c : cases) {
        FakeXtream xtream;
        xtream.set(c.action, c.reply);
        // The table shows what counts as an error reply: an auth value of 0 as number or string,
        // an object with "status" or an "error" member (even a null one) together with a message,
        // a list action answered with anything but a list, and a body that is not exactly one JSON
        // value.
        const auto error = failureOf<FormatError>(UniversalPlaylistParser::_loadXtream(xtream.base(), "u:p"));
        EXPECT_EQ(error.message(), c.message) << c.name;
    }

    // The account and category replies are valid and all three stream lists are empty. The load
    // still fails, because nothing playable came back.
    FakeXtream empty;
    for (const char *action : {"get_live_streams", "get_vod_streams", "get_series"})
        empty.set(action, {200, "[]"});
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::_loadXtream(empty.base(), "u:p")).message(),
              "The Xtream API returned no playable channels, movies, or series.");

    // The surrounding spaces are trimmed, but an address without an http scheme is still rejected
    // as an invalid server URL.
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::_loadXtream(" localhost:8080 ", "u:p")).message(),
              "The Xtream server URL is invalid.");
    // Both the user name and the password must be non-empty, and the colon must be there. Each
    // form here fails with the same message.
    for (const char *credentials : {"", "u:", ":p", "nocolon"}) {
        EXPECT_EQ(
            failureOf<FormatError>(UniversalPlaylistParser::_loadXtream("http://127.0.0.1:9", credentials)).message(),
            "Xtream username and password are required.")
            << credentials;
    }
}

TEST_F(XtreamTest, TheFirstFailureToArriveIsReported)
{
    FakeXtream xtream;
    // The category reply carries an auth failure but arrives 600ms late, while the account's 502
    // arrives at once. The error raised first on arrival, the HTTP one, is what the load reports.
    xtream.set("get_live_categories", {200, R"({"user_info":{"auth":0}})", "application/json", 600ms});
    xtream.set("", {502, "Bad gateway"});
    const auto error = failureOf<ClientError>(UniversalPlaylistParser::_loadXtream(xtream.base(), "u:p"));
    EXPECT_EQ(error.message(), "Xtream account request failed with HTTP 502: Bad gateway");
    // A ClientError carries the HTTP status as well as the message.
    EXPECT_EQ(error.status(), 502);
    // All four were waited for; no stream list was asked for.
    EXPECT_EQ(xtream.requests().size(), 4u);
}

TEST_F(XtreamTest, StatusFailuresCarryAShortCleanBodyAndNoAddress)
{
    // The body echoes the request and goes on for a long while.
    const std::string echo =
        "Denied\r\n\tGET /player_api.php?username=u&password=Zq9SECRET\x01\x1b[0m " + std::string(400, 'x');
    FakeXtream xtream;
    xtream.set("get_vod_categories", {403, echo, "text/plain"});
    const auto error = failureOf<ClientError>(UniversalPlaylistParser::_loadXtream(xtream.base(), "u:Zq9SECRET"));
    const QString message = error.message();
    const QString prefix = "Xtream get_vod_categories request failed with HTTP 403: ";
    ASSERT_TRUE(message.startsWith(prefix)) << message.toStdString();
    // After the fixed prefix, the body part of the message is cut to exactly 200 characters.
    EXPECT_EQ(message.size() - prefix.size(), 200);
    // Control characters are dropped without a replacement, which is why "Denied" and "GET" run
    // together.
    EXPECT_TRUE(message.mid(prefix.size()).startsWith("DeniedGET /player_api.php")) << message.toStdString();
    for (QChar c : message)
        EXPECT_GE(c.unicode(), 0x20) << message.toStdString();
    // The readable message never holds the server's address. The address can still be read from
    // url() on the error.
    EXPECT_FALSE(QString::fromUtf8(error.what()).contains(xtream.base()));
    EXPECT_FALSE(QString::fromUtf8(error.what()).contains("127.0.0.1"));
    // The address stays on the error for diagnosis.
    EXPECT_EQ(error.url().path(), "/player_api.php");

    FakeXtream details;
    details.set("get_series_info", {500, "Internal\nerror"});
    details.set("get_vod_info", {404, "Not found"});
    // The detail requests phrase their failures differently: get_series_info and get_vod_info name
    // the action, while episode loading says "series details". Line breaks in the body are dropped
    // there too.
    EXPECT_EQ(failureOf<ClientError>(UniversalPlaylistParser::loadSeriesInfo(details.base(), "u:p", "1")).message(),
              "Xtream get_series_info failed with HTTP 500: Internalerror");
    EXPECT_EQ(failureOf<ClientError>(UniversalPlaylistParser::loadSeriesEpisodes(details.base(), "u:p", "1")).message(),
              "Xtream series details failed with HTTP 500: Internalerror");
    EXPECT_EQ(failureOf<ClientError>(UniversalPlaylistParser::loadVodInfo(details.base(), "u:p", "1")).message(),
              "Xtream get_vod_info failed with HTTP 404: Not found");
    // For the account lookup the body is left out of the message entirely, and the message ends
    // after the status.
    details.set("user_info", {401, "Unauthorized: password=p"});
    const auto account = failureOf<ClientError>(UniversalPlaylistParser::fetchAccountInfo(details.base(), "u:p"));
    EXPECT_EQ(account.message(), "Xtream user_info request failed with HTTP 401.");
}

TEST_F(XtreamTest, MalformedUtf8IsReplaced)
{
    FakeXtream xtream;
    // Both stray bytes are invalid UTF-8, since 0xE9 is followed by a space and 0xFF never starts
    // a sequence. Each one becomes a single U+FFFD instead of failing the load.
    xtream.set("get_live_streams", {200, "[{\"stream_id\":1,\"name\":\"Caf\xe9 \xff TV\"}]"});
    const auto playlist = vktest::await(UniversalPlaylistParser::_loadXtream(xtream.base(), "u:p"));
    ASSERT_FALSE(playlist->channels().isEmpty());
    EXPECT_EQ(playlist->channels()[0]->name(), QString::fromUtf8("Caf\xef\xbf\xbd \xef\xbf\xbd TV"));
}

TEST_F(XtreamTest, DeeplyNestedRepliesFailAsFormatErrors)
{
    // 30,000 lists inside each other once overflowed the stack of the reader.
    const std::string deep = fixture("deep_nesting.json");
    // The deep fixture is placed inside a list element, inside an object member, and as the whole
    // reply, so every place the reader descends is covered.
    const std::string inElement = R"([{"stream_id":1,"name":"a","x":)" + deep + "}]";
    const std::string inMember = R"({"user_info":{"auth":1},"info":)" + deep + "}";
    const char *const tooDeep = "The reply is nested too deeply.";
    for (const auto &[action, body] : std::vector<std::pair<std::string, std::string>>{
             {"", inMember}, {"get_live_categories", deep}, {"get_live_streams", inElement}, {"get_series", deep}}) {
        FakeXtream xtream;
        xtream.set(action, {200, body});
        // Every one of these bodies is a nesting error, not a JSON or data-shape error.
        EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::_loadXtream(xtream.base(), "u:p")).message(), tooDeep)
            << action;
    }

    // The account lookup and the detail requests use the same nesting limit. Each action gets the
    // deep object as a member value.
    FakeXtream details;
    for (const char *action : {"user_info", "get_series_info", "get_vod_info"})
        details.set(action, {200, inMember});
    const QString base = details.base();
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::fetchAccountInfo(base, "u:p")).message(), tooDeep);
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::loadSeriesInfo(base, "u:p", "1")).message(), tooDeep);
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::loadSeriesEpisodes(base, "u:p", "1")).message(), tooDeep);
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::loadVodInfo(base, "u:p", "1")).message(), tooDeep);
}

TEST_F(XtreamTest, AccountInformation)
{
    FakeXtream xtream;
    xtream.set("user_info", {200, fixture("account.json")});
    // The address is trimmed before use, and the reply's user name "bob" wins over the credential
    // user.
    const auto info = vktest::await(UniversalPlaylistParser::fetchAccountInfo(" " + xtream.base() + " ", "alice:pw"));
    EXPECT_EQ(info.username, "bob");
    EXPECT_EQ(info.expiresAt, localDate(1767225600));
    EXPECT_EQ(xtream.requests().back().query, "username=alice&password=pw&action=user_info");

    struct Case {
        const char *reply;
        std::optional<QString> expiry;
        const char *username;
    };
    // Each case gives a reply and the expected result. A user name that is null, "null" or empty
    // falls back to the credential user, and other names are trimmed. An exp_date that is null,
    // "null", 0, empty or not a whole number gives no expiry. A user_info that is not an object,
    // or missing, gives the defaults.
    const Case cases[] = {
        {R"({"user_info":{"exp_date":null,"username":"null"}})", std::nullopt, "alice"},
        {R"({"user_info":{"exp_date":"null","username":""}})", std::nullopt, "alice"},
        {R"({"user_info":{"exp_date":0,"username":"  carol "}})", std::nullopt, "carol"},
        {R"({"user_info":{"exp_date":""}})", std::nullopt, "alice"},
        {R"({"user_info":{"exp_date":"12.5"}})", std::nullopt, "alice"},
        {R"({"user_info":{"exp_date":1767225600}})", localDate(1767225600), "alice"},
        {R"({"user_info":"text"})", std::nullopt, "alice"},
        {R"({})", std::nullopt, "alice"},
    };
    for (const Case &c : cases) {
        xtream.set("user_info", {200, c.reply});
        const auto got = vktest::await(UniversalPlaylistParser::fetchAccountInfo(xtream.base(), "alice:pw"));
        EXPECT_EQ(got.expiresAt, c.expiry) << c.reply;
        EXPECT_EQ(got.username, c.username) << c.reply;
    }

    xtream.set("user_info", {200, R"({"user_info":{"auth":0}})"});
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::fetchAccountInfo(xtream.base(), "a:b")).message(),
              "Xtream API authentication failed.");
    // The reply must be a JSON object; a top-level list is rejected as invalid user info.
    xtream.set("user_info", {200, "[]"});
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::fetchAccountInfo(xtream.base(), "a:b")).message(),
              "The Xtream API returned invalid user info.");
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::fetchAccountInfo("nowhere", "a:b")).message(),
              "The Xtream server URL is invalid.");
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::fetchAccountInfo(xtream.base(), "a:")).message(),
              "Xtream username and password are required.");

    // The account catalogue request and the account lookup see the same refusal.
    xtream.set("", {200, R"({"user_info":{"auth":"0"}})"});
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::_loadXtream(xtream.base(), "a:b")).message(),
              "Xtream API authentication failed.");
}

TEST_F(XtreamTest, AccountInformationUsesTheCatalogueEndpointUnderASubPath)
{
    FakeXtream xtream("/iptv");
    xtream.set("user_info", {200, fixture("account.json")});
    // The server sits under "/iptv", and the credentials come only from the address query, still
    // encoded.
    const QString source = xtream.base() + "/iptv/get.php?username=al%2Fice&password=p%20w&type=m3u_plus";
    const auto info = vktest::await(UniversalPlaylistParser::fetchAccountInfo(source, QString()));
    EXPECT_EQ(info.username, "bob");
    // No request reached the bare "/player_api.php", so the endpoint was derived from the source
    // address's own path.
    ASSERT_EQ(xtream.server.requestsTo("/player_api.php").size(), 0u);
    const auto requests = xtream.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/iptv/player_api.php?username=al%2Fice&password=p%20w&action=user_info");

    // The catalogue load of the same address asks the same endpoint.
    vktest::await(UniversalPlaylistParser::_loadXtream(source, QString()));
    for (const auto &request : xtream.requests())
        EXPECT_EQ(request.path, "/iptv/player_api.php");
}

TEST_F(XtreamTest, SeriesDetails)
{
    FakeXtream xtream;
    xtream.set("get_series_info", {200, fixture("series_info.json")});
    const auto info = vktest::await(UniversalPlaylistParser::loadSeriesInfo(xtream.base(), "u:p", "7001"));
    // The series id is sent as the series_id parameter after the action.
    EXPECT_EQ(xtream.requests().back().query, "username=u&password=p&action=get_series_info&series_id=7001");
    EXPECT_EQ(info->name(), "Show One");
    EXPECT_EQ(info->poster(), "http://img.example/big.jpg");
    EXPECT_EQ(info->plot(), "Plot text");
    EXPECT_EQ(info->genre(), "Drama");
    EXPECT_EQ(info->rating(), "8.5");
    EXPECT_EQ(info->releaseDate(), "2020-01-01");
    // Seasons 1 and 2 from the list; the episode map holds only season "2"
    // ("3" is not a list).
    QStringList seasons;
    for (const auto &s : info->seasons())
        seasons.append(s.number());
    EXPECT_EQ(seasons, QStringList({"1", "2"}));
    ASSERT_EQ(info->episodes().size(), 1);
    EXPECT_EQ(info->episodes()[0].first, "2");
    const auto episodes = info->episodesOf("2");
    ASSERT_EQ(episodes.size(), 2);
    EXPECT_EQ(episodes[0]->id(), "90001");
    EXPECT_EQ(episodes[0]->title(), "Pilot two");
    EXPECT_EQ(episodes[0]->episodeNum(), "1");
    EXPECT_EQ(episodes[0]->season(), "2");
    EXPECT_EQ(episodes[0]->image(), "http://img.example/e1.jpg");
    EXPECT_EQ(episodes[0]->containerExtension(), "mkv");
    EXPECT_EQ(episodes[1]->id(), "90002"); // null id falls back to stream_id
    EXPECT_EQ(episodes[1]->title(), "Episode 90002");
    EXPECT_EQ(episodes[1]->image(), "");

    // Keys "10", "2", "1" (and a non-number): the map keeps the server's
    // order, the seasons are sorted by number, "x" counting as 0.
    xtream.set("get_series_info", {200, fixture("series_info_keys.json")});
    // Season numbers are compared as numbers, so "10" sorts after "2", while the episode map keeps
    // the keys in the order the server sent them.
    const auto keyed = vktest::await(UniversalPlaylistParser::loadSeriesInfo(xtream.base(), "u:p", "1"));
    QStringList keys, numbers;
    for (const auto &[key, list] : keyed->episodes())
        keys.append(key);
    for (const auto &s : keyed->seasons())
        numbers.append(s.number());
    EXPECT_EQ(keys, QStringList({"10", "2", "1", "x"}));
    EXPECT_EQ(numbers, QStringList({"x", "1", "2", "10"}));

    // Episodes given as a list are not read as a season map.
    xtream.set("get_series_info", {200, fixture("series_info_list.json")});
    const auto listed = vktest::await(UniversalPlaylistParser::loadSeriesInfo(xtream.base(), "u:p", "1"));
    EXPECT_TRUE(listed->episodes().isEmpty());
    EXPECT_EQ(listed->seasons().size(), 1);

    // A top-level list is rejected with a message naming the action.
    xtream.set("get_series_info", {200, "[]"});
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::loadSeriesInfo(xtream.base(), "u:p", "1")).message(),
              "The Xtream API returned invalid get_series_info data.");
    // No error-member test on detail requests.
    xtream.set("get_series_info", {200, R"({"error":"x","status":"error"})"});
    EXPECT_TRUE(vktest::await(UniversalPlaylistParser::loadSeriesInfo(xtream.base(), "u:p", "1"))->seasons().isEmpty());
}

TEST_F(XtreamTest, SeriesEpisodesAsAPlayableList)
{
    FakeXtream xtream;
    const QString base = xtream.base();
    xtream.set("get_series_info", {200, fixture("series_info_keys.json")});
    // The "/get.php" part is removed before the request, as the query check and the episode
    // addresses show.
    auto episodes = vktest::await(UniversalPlaylistParser::loadSeriesEpisodes(base + "/get.php", "u:p", "42"));
    EXPECT_EQ(xtream.requests().back().query, "username=u&password=p&action=get_series_info&series_id=42");
    // Episodes from every season, including the non-numeric key, come back as one flat playable
    // list.
    ASSERT_EQ(episodes.size(), 4);
    EXPECT_EQ(episodes[0]->title(), "Ten one");
    EXPECT_EQ(episodes[0]->url(), base + "/series/u/p/1010.mkv"); // ".mkv" keeps one dot
    EXPECT_EQ(episodes[1]->title(), "S2 E1");
    EXPECT_EQ(episodes[1]->url(), base + "/series/u/p/1002.mp4");
    EXPECT_EQ(episodes[1]->image(), "http://img.example/2.jpg");
    EXPECT_EQ(episodes[3]->title(), "Extras");

    xtream.set("get_series_info", {200, fixture("series_info_list.json")});
    episodes = vktest::await(UniversalPlaylistParser::loadSeriesEpisodes(base, "u:p", "42"));
    ASSERT_EQ(episodes.size(), 3);
    EXPECT_EQ(episodes[0]->title(), "S1 E1");
    EXPECT_EQ(episodes[0]->url(), base + "/series/u/p/3001.mkv");
    // An episode without a title is named "Episode " plus its id, and one without an extension
    // uses "ts".
    EXPECT_EQ(episodes[1]->title(), "Episode 3002");
    EXPECT_EQ(episodes[1]->url(), base + "/series/u/p/3002.ts");
    EXPECT_EQ(episodes[2]->url(), base + "/series/u/p/3003.mp4");

    struct Case {
        const char *reply;
        const char *message;
    };
    // A null reply is invalid. A "status" or "error" member fails with the server's message. Empty
    // episodes, or episodes without ids, fail because nothing is playable.
    const Case cases[] = {
        {"null", "The Xtream API returned invalid series details."},
        {R"({"status":"error","message":"No such series"})", "Xtream series error: No such series"},
        {R"({"error":"Gone"})", "Xtream series error: Gone"},
        {R"({"episodes":{}})", "The Xtream API returned no episodes for this series."},
        {R"({"episodes":[{"title":"no id"}]})", "The Xtream API returned no episodes for this series."},
    };
    for (const Case &c : cases) {
        xtream.set("get_series_info", {200, c.reply});
        EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::loadSeriesEpisodes(base, "u:p", "1")).message(),
                  c.message)
            << c.reply;
    }
}

TEST_F(XtreamTest, MovieDetails)
{
    FakeXtream xtream;
    xtream.set("get_vod_info", {200, fixture("vod_info.json")});
    auto info = vktest::await(UniversalPlaylistParser::loadVodInfo(xtream.base(), "u:p", "5001"));
    // The movie id is sent as vod_id after the action.
    EXPECT_EQ(xtream.requests().back().query, "username=u&password=p&action=get_vod_info&vod_id=5001");
    EXPECT_EQ(info->name(), "Movie A");
    EXPECT_EQ(info->poster(), "http://img.example/big.jpg");
    EXPECT_EQ(info->backdrop(), "http://img.example/bd1.jpg");
    EXPECT_EQ(info->plot(), "Described");
    EXPECT_EQ(info->genre(), "Action");
    EXPECT_EQ(info->rating(), "7.2");
    EXPECT_EQ(info->releaseDate(), "2019-05-01");
    EXPECT_EQ(info->trailer(), "abc123");

    struct Case {
        const char *reply;
        const char *backdrop;
    };
    // A backdrop given as a string is used as it is. From a list only the first element counts, so
    // an empty list or a null first element gives an empty backdrop. An "info" that is not an
    // object gives the same empty result.
    const Case cases[] = {
        {R"({"info":{"backdrop_path":"http://img.example/one.jpg"}})", "http://img.example/one.jpg"},
        {R"({"info":{"backdrop_path":[]}})", ""},
        {R"({"info":{"backdrop_path":[null,"x"]}})", ""},
        {R"({"info":[]})", ""},
    };
    for (const Case &c : cases) {
        xtream.set("get_vod_info", {200, c.reply});
        info = vktest::await(UniversalPlaylistParser::loadVodInfo(xtream.base(), "u:p", "1"));
        EXPECT_EQ(info->backdrop(), c.backdrop) << c.reply;
    }
    // With no "info" object, the name, poster and genre are read from "movie_data", and
    // stream_icon serves as the poster.
    xtream.set("get_vod_info",
               {200, R"({"movie_data":{"name":"Only data","stream_icon":"http://i/x.png","genre":"G"}})"});
    info = vktest::await(UniversalPlaylistParser::loadVodInfo(xtream.base(), "u:p", "1"));
    EXPECT_EQ(info->name(), "Only data");
    EXPECT_EQ(info->poster(), "http://i/x.png");
    EXPECT_EQ(info->genre(), "G");

    xtream.set("get_vod_info", {200, R"("text")"});
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::loadVodInfo(xtream.base(), "u:p", "1")).message(),
              "The Xtream API returned invalid get_vod_info data.");
    // Empty credentials fail before any request, the same as for the catalogue.
    EXPECT_EQ(failureOf<FormatError>(UniversalPlaylistParser::loadVodInfo("http://h", "", "1")).message(),
              "Xtream username and password are required.");
}

TEST_F(XtreamTest, BigListsAreReadWholeAcrossSlices)
{
    // Several megabytes, with commas, brackets, quotes and backslashes inside
    // strings, so the list is read in more than one slice.
    const int count = 30000;
    std::string body = "[\n";
    // Separators alternate between "," and " ,\n", and names hold commas, brackets, braces,
    // escaped quotes and backslashes, so a split at a bracket or comma would break an element.
    for (int i = 0; i < count; ++i) {
        if (i)
            body += i % 7 ? "," : " ,\n";
        const std::string n = std::to_string(i);
        body += R"({"stream_id":)" + n + R"(,"name":"Ch, [)" + n +
                R"(] {x} \"q\" \\ end","nested":{"a":[1,{"b":"]"}]},)" + R"("pad":")" + std::string(60, 'p') + R"("})";
        // Every thousandth element adds a list, a string and a null. The count check below shows
        // these non-objects are skipped and every object is kept.
        if (i % 1000 == 3)
            body += R"(,[1,2],"text",null)";
    }
    body += "\n]\n";
    ASSERT_GT(body.size(), 3u << 20);
    // Straight to the conversion the load runs: the loopback server hands
    // bodies of this size over slowly.
    const QUrl server(QStringLiteral("http://tv.example"));
    const Credentials credentials{QStringLiteral("u"), QStringLiteral("p")};
    // Calls the conversion with a known server and credentials and no category names, so no HTTP
    // is involved.
    auto convert = [&](const std::string &text) {
        return xtream::convertLiveStreams(QByteArray::fromStdString(text), server, credentials, {});
    };
    const auto channels = convert(body);
    ASSERT_EQ(channels.size(), count);
    // The indices are spread across the list, including the first, the last and positions deep
    // inside, to check every slice was read whole.
    for (int i : {0, 1, 4095, 17777, count - 1}) {
        const auto &channel = channels[i];
        EXPECT_EQ(channel->name(), QStringLiteral("Ch, [%1] {x} \"q\" \\ end").arg(i));
        EXPECT_EQ(channel->url(), QStringLiteral("http://tv.example/live/u/p/%1.ts").arg(i));
        EXPECT_EQ(channel->attributes().value(u"stream_id"), QString::number(i));
        EXPECT_EQ(channel->attributes().value(u"nested"), R"({"a":[1,{"b":"]"}]})");
    }

    // Broken big lists fail as a whole.
    const std::string withoutEnd = body.substr(0, body.rfind(']'));
    std::string trailingComma = withoutEnd;
    trailingComma += ",]";
    std::string missingComma = body;
    // The last "},{" is the gap between the final two elements. Removing its comma leaves two
    // objects with no separator between them.
    missingComma.replace(body.rfind("},{"), 3, "}{");
    for (const std::string &broken : {withoutEnd, trailingComma, missingComma, body + "[]"}) {
        EXPECT_EQ(syncFailure<FormatError>([&] { convert(broken); }), "The reply is not valid JSON.");
    }
}

TEST_F(XtreamTest, ARepeatedMemberKeepsItsFirstPlaceAndTakesTheLaterValue)
{
    // A small object and one with more members than a short scan suits.
    std::string many;
    // Eighty extra members make an object larger than a short scan suits, so the repeated-member
    // rule is checked for both small and large objects.
    for (int i = 0; i < 80; ++i)
        many += ",\"m" + std::to_string(i) + "\":\"v" + std::to_string(i) + "\"";
    const std::string body = R"([{"stream_id":1,"name":"first","x":"a","name":"later","x":"b"},)"
                             R"({"stream_id":2,"name":"first")" +
                             many + R"(,"m5":"again","name":"later"}])";
    const auto channels =
        xtream::convertLiveStreams(QByteArray::fromStdString(body), QUrl(QStringLiteral("http://tv.example")),
                                   Credentials{QStringLiteral("u"), QStringLiteral("p")}, {});
    ASSERT_EQ(channels.size(), 2);
    // A repeated name keeps the place of its first use and takes the value of its last use, with
    // no duplicate key.
    EXPECT_EQ(keysOf(channels[0]->attributes()), (QStringList{"stream_id", "name", "x"}));
    EXPECT_EQ(channels[0]->attributes().value(u"x"), "b");
    QStringList manyKeys{"stream_id", "name"};
    for (int i = 0; i < 80; ++i)
        manyKeys.append(QStringLiteral("m%1").arg(i));
    EXPECT_EQ(keysOf(channels[1]->attributes()), manyKeys);
    EXPECT_EQ(channels[1]->attributes().value(u"m5"), "again");
    EXPECT_EQ(channels[1]->attributes().value(u"m79"), "v79");
    for (const auto &channel : channels) {
        EXPECT_EQ(channel->name(), "later");
        EXPECT_EQ(channel->attributes().value(u"name"), "later");
    }
}

TEST_F(XtreamTest, MemberNamesOfAReplyLeaveTheInternTableWithItsCatalogue)
{
    // Past the share of names kept for good (filled here first), a server's
    // member names live only as long as the entries carrying them.
    {
        // The builder goes out of scope at once. The 2000 names it interned are there only to use
        // up the share of names kept for good, so later names are released when no longer used.
        AttributeMap::Builder fill;
        for (int i = 0; i < 2000; ++i)
            fill.set(QByteArrayView("xtream-fill-" + QByteArray::number(i)), QByteArrayView("x"));
    }
    const auto convert = [](const std::string &body) {
        return xtream::convertLiveStreams(QByteArray::fromStdString(body), QUrl(QStringLiteral("http://tv.example")),
                                          Credentials{QStringLiteral("u"), QStringLiteral("p")}, {});
    };
    // The names the code itself asks for are interned for good at their first use.
    convert(R"([{"stream_id":1,"name":"warm"}])");
    // Taken after the warm-up call, so the fixed names the code asks for are already counted.
    const qsizetype before = AttributeMap::internedKeyCount();
    std::string body = "[";
    for (int i = 0; i < 1000; ++i) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely on "literal" +
        // std::string&& (-Wrestrict inside libstdc++, its bug 105329).
        const std::string n = std::to_string(i);
        body += i ? "," : "";
        // Every entry has a member name that no other entry uses, so 1000 new names enter the
        // table.
        body += R"({"stream_id":)" + n + R"(,"name":"c)" + n + R"(","only-)" + n + R"(":"v"})";
    }
    body += "]";
    {
        const auto channels =
            xtream::convertLiveStreams(QByteArray::fromStdString(body), QUrl(QStringLiteral("http://tv.example")),
                                       Credentials{QStringLiteral("u"), QStringLiteral("p")}, {});
        ASSERT_EQ(channels.size(), 1000);
        EXPECT_EQ(channels[999]->attributes().value(u"only-999"), QStringLiteral("v"));
        // While the channels exist, each of their unique member names is in the table.
        EXPECT_GE(AttributeMap::internedKeyCount(), before + 1000);
    }
    // Once the channels are destroyed at the end of the scope, the count is back where it started.
    EXPECT_EQ(AttributeMap::internedKeyCount(), before);
}

// The detail requests of a catalogue item take its id from the item's
// attributes, trimmed; an item without one fails before any request.
TEST_F(XtreamTest, ItemDetailsFollowTheItemsIdAttribute)
{
    // Builds a movie catalogue item with at most one attribute. A null key gives an item with no
    // attributes at all.
    const auto itemWith = [](const char *key, const char *value) -> MediaCatalogItemPtr {
        AttributeMap::Builder attributes;
        if (key)
            attributes.set(QByteArrayView(key), QByteArrayView(value));
        return std::make_shared<MediaCatalogItem>(QStringLiteral("Item"), QString(), QString(), QString(),
                                                  QStringLiteral("movie"), QList<MediaEpisodePtr>(), attributes.build(),
                                                  QString());
    };
    FakeXtream xtream;
    xtream.set("get_vod_info", {200, fixture("vod_info.json")});
    xtream.set("get_series_info", {200, fixture("series_info_keys.json")});

    // The spaces around " 5001 " are trimmed before the id is sent.
    auto info = vktest::await(ItemDetailsLoader::loadVodInfo(xtream.base(), "u:p", itemWith("stream_id", " 5001 ")));
    EXPECT_EQ(xtream.requests().back().query, "username=u&password=p&action=get_vod_info&vod_id=5001");
    EXPECT_EQ(info->name(), "Movie A");
    const auto series = itemWith("series_id", "42");
    vktest::await(ItemDetailsLoader::loadSeriesInfo(xtream.base(), "u:p", series));
    EXPECT_EQ(xtream.requests().back().query, "username=u&password=p&action=get_series_info&series_id=42");
    EXPECT_EQ(vktest::await(ItemDetailsLoader::loadSeriesEpisodes(xtream.base(), "u:p", series)).size(), 4);
    EXPECT_EQ(xtream.requests().back().query, "username=u&password=p&action=get_series_info&series_id=42");

    // Each kind looks only at its own attribute.
    const size_t sent = xtream.requests().size();
    // A null item, an item with no attributes, a blank id, and an id under the other kind's
    // attribute name all fail with StateError.
    for (const MediaCatalogItemPtr &item :
         {MediaCatalogItemPtr(), itemWith(nullptr, ""), itemWith("stream_id", "  "), itemWith("series_id", "7")})
        EXPECT_EQ(failureOf<StateError>(ItemDetailsLoader::loadVodInfo(xtream.base(), "u:p", item)).message(),
                  "Movie details are unavailable.");
    for (const MediaCatalogItemPtr &item :
         {MediaCatalogItemPtr(), itemWith(nullptr, ""), itemWith("series_id", " "), itemWith("stream_id", "5")}) {
        EXPECT_EQ(failureOf<StateError>(ItemDetailsLoader::loadSeriesInfo(xtream.base(), "u:p", item)).message(),
                  "Series details are unavailable.");
        EXPECT_EQ(failureOf<StateError>(ItemDetailsLoader::loadSeriesEpisodes(xtream.base(), "u:p", item)).message(),
                  "Series details are unavailable.");
    }
    // None of the failing calls sent a request.
    EXPECT_EQ(xtream.requests().size(), sent);
}

// The live stream format swaps the extension of Xtream live addresses only.
TEST(XtreamLiveFormat, OnlyXtreamLiveAddressesTakeAnotherExtension)
{
    const QUrl server(QStringLiteral("http://tv.example:8080/get.php"));
    const auto channels = xtream::convertLiveStreams(
        QByteArrayLiteral(R"([{"stream_id":7,"name":"Seven"},)"
                          R"({"stream_id":"8","name":"Eight","container_extension":".m3u8"},)"
                          R"({"stream_id":"a b","name":"Spaced","container_extension":"ts"}])"),
        server, Credentials{QStringLiteral("us er"), QStringLiteral("p/w")}, {});
    ASSERT_EQ(channels.size(), 3);
    const QString base = QStringLiteral("http://tv.example:8080/live/us%20er/p%2Fw/");
    ASSERT_EQ(channels[0]->url(), base + "7.ts");
    // The leading dot of ".m3u8" is dropped, so only one dot comes before the extension.
    ASSERT_EQ(channels[1]->url(), base + "8.m3u8");
    // The same address shape from an M3U list (a get.php export, say) is no Xtream entry.
    const LiveTvChannel m3u(QStringLiteral("Seven"), QString(), base + "7.ts", QString(), AttributeMap(), QString(),
                            QStringLiteral("http://tv.example:8080/xmltv.php"), QString());
    AttributeMap::Builder withId;
    withId.set(QStringLiteral("stream_id"), QStringLiteral("7"));
    const LiveTvChannel m3uWithId(QStringLiteral("Seven"), QString(), base + "7.ts", QString(), withId.build(),
                                  QString(), QString(), QString());
    // The cases hold references to channels that live in this scope, so they stay valid through
    // the loop.
    const struct {
        const char *name;
        const LiveTvChannel &channel;
        const char *extension;
        std::optional<QString> address;
    } cases[] = {
        {"ts stays ts", *channels[0], "ts", base + "7.ts"},
        {"ts to HLS", *channels[0], "m3u8", base + "7.m3u8"},
        {"HLS to ts", *channels[1], "ts", base + "8.ts"},
        {"HLS stays HLS", *channels[1], "m3u8", base + "8.m3u8"},
        {"an encoded id", *channels[2], "m3u8", base + "a%20b.m3u8"},
        {"M3U entry", m3u, "m3u8", std::nullopt},
        {"M3U entry with a stream_id attribute", m3uWithId, "m3u8", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UniversalPlaylistParser::xtreamLiveUrlWithExtension(c.channel, QString::fromLatin1(c.extension)),
                  c.address)
            << c.name;
}
