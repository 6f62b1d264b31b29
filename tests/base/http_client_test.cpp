/*
 * Drives HttpClient against a local test server. Every status comes back as a response, and form
 * posts are encoded exactly. One deadline bounds the whole exchange, redirect chains included.
 * Failures keep the address and its credentials out of their text while still storing the URL. An
 * untrusted certificate stops the request before it lands, and close() fails calls both in flight
 * and later. expectFailure awaits a task and returns its error of the wanted type, marking any
 * other outcome as a test failure.
 */
#include "async_test.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/errors.h"
#include "base/http_client.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>
#include <httplib.h>

using namespace vk;
using namespace std::chrono_literals;

namespace {
const QString kPassword = QStringLiteral("Zq9-SECRET-pw");
const qint64 kCap = 16 * kMiB;

template <typename Error>
Error expectFailure(QCoro::Task<HttpResponse> &&task)
{
    try {
        vktest::await(std::move(task));
    } catch (const Error &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected failure kind " << errorKind(e).toStdString() << ": " << e.what();
        // Rethrowing after marking the failure ends the test with the unexpected exception in its
        // report.
        throw;
    }
    // A task that completes normally must still leave by a throw, since there is no Error to
    // return.
    ADD_FAILURE() << "no failure";
    throw std::runtime_error("no failure");
}
} // namespace

TEST(HttpClient, ReturnsEveryStatusWithBodyAndHeaders)
{
    vktest::TestServer server;
    server.fixed("/ok", 200, "hello", "text/plain; charset=utf-8");
    server.fixed("/missing", 404, "gone");
    server.fixed("/created", 201, "{}", "application/json");
    HttpClient client;

    // The X-Test header is checked on the server's record of the request, showing caller headers
    // are sent as given.
    const HttpResponse ok = vktest::await(client.get(server.url("/ok"), {{"X-Test", "1"}}, 5s, kCap));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, QByteArray("hello"));
    EXPECT_EQ(ok.contentType, QByteArray("text/plain; charset=utf-8"));
    EXPECT_EQ(server.last("/ok").header("X-Test"), "1");

    EXPECT_EQ(vktest::await(client.get(server.url("/missing"), {}, 5s, kCap)).status, 404);
    EXPECT_EQ(vktest::await(client.get(server.url("/missing"), {}, 5s, kCap)).body, QByteArray("gone"));
    EXPECT_EQ(vktest::await(client.get(server.url("/created"), {}, 5s, kCap)).status, 201);
}

TEST(HttpClient, PostsFormBodyByteForByte)
{
    vktest::TestServer server;
    server.fixed("/api.php", 200, R"({"ok":true})", "application/json");
    HttpClient client;
    vktest::await(client.postForm(server.url("/api.php"),
                                  {{"action", "add_list"}, {"nombre", "Mi lista +1"}, {"p", "a&b=c"}}, {}, 5s, kCap));
    const auto rec = server.last("/api.php");
    EXPECT_EQ(rec.method, "POST");
    // Spaces become '+', while '+', '&' and '=' inside values are percent-encoded so they cannot
    // split or join fields.
    EXPECT_EQ(rec.body, "action=add_list&nombre=Mi+lista+%2B1&p=a%26b%3Dc");
    EXPECT_EQ(rec.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
}

TEST(HttpClient, DeadlineCoversTheWholeExchange)
{
    vktest::TestServer server;
    server.stall("/stall");
    // Bytes keep coming, so an idle time-out would never fire; the deadline must.
    server.trickle("/trickle", std::string(4000, 'x'), 10, 50ms);
    HttpClient client;

    // Both a route that never answers and one that keeps trickling bytes must fail near the 400 ms
    // limit: 380 ms allows for timer rounding, and 3 s catches a deadline that does not fire.
    for (const char *path : {"/stall", "/trickle"}) {
        QElapsedTimer timer;
        timer.start();
        const auto error =
            expectFailure<TimeoutError>(client.get(server.url(QString::fromLatin1(path)), {}, 400ms, kCap));
        EXPECT_GE(timer.elapsed(), 380) << path;
        EXPECT_LT(timer.elapsed(), 3000) << path;
        EXPECT_FALSE(error.message().isEmpty());
    }
}

TEST(HttpClient, FailuresNeverCarryTheAddress)
{
    // A port that refuses connections: bind and close a listener.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    // Closing the listener frees the port, so the connection attempt is refused rather than left
    // waiting.
    probe.close();

    HttpClient client;
    const QUrl address(
        QStringLiteral("http://user:%1@127.0.0.1:%2/get.php?username=u&password=%1").arg(kPassword).arg(port));
    const auto refused = expectFailure<ClientError>(client.get(address, {}, 5s, kCap));
    // Neither what() nor message() may contain the password or host, although the full URL is kept
    // on the error.
    EXPECT_FALSE(QString::fromUtf8(refused.what()).contains(kPassword));
    EXPECT_FALSE(refused.message().contains(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(refused.url(), address); // kept for diagnosis only
    EXPECT_EQ(errorText(refused), refused.message());

    vktest::TestServer server;
    server.stall("/get.php");
    const QUrl slow = server.url(QStringLiteral("/get.php?password=") + kPassword);
    // A 200 ms deadline against a stalled route reaches the timeout path, whose message must also
    // omit the password.
    const auto timeout = expectFailure<TimeoutError>(client.get(slow, {}, 200ms, kCap));
    EXPECT_FALSE(timeout.message().contains(kPassword));
}

TEST(HttpClient, RefusesUntrustedCertificates)
{
    const auto tls = vktest::makeTestCertificate(vktest::TestProfile::root());
    vktest::TestServer server(tls);
    server.fixed("/api.php", 200, "{}");
    HttpClient client;
    // The server's certificate is made from the test profile's root, and the request fails before
    // any request reaches the route.
    expectFailure<ClientError>(client.get(server.url("/api.php"), {}, 5s, kCap));
    EXPECT_EQ(server.hits("/api.php"), 0);
}

TEST(HttpClient, CloseFailsPendingAndLaterRequests)
{
    vktest::TestServer server;
    server.stall("/stall");
    HttpClient client;
    auto pending = client.get(server.url("/stall"), {}, 10s, kCap);
    // Waiting until the server has seen the request makes close() act on a request already in
    // flight.
    ASSERT_TRUE(vktest::waitUntil([&] { return server.hits("/stall") == 1; }));
    client.close();
    expectFailure<StateError>(std::move(pending));
    // Once closed, the client stays closed: a new get fails with StateError too.
    expectFailure<StateError>(client.get(server.url("/stall"), {}, 1s, kCap));
}

// Redirects are followed hop by hop by the client itself; these are the rules
// it keeps: a 303 (and a 301/302 after a POST) goes on as a GET without body,
// a 307/308 resends the same request, a relative Location resolves against
// the hop, and the deadline covers the whole chain.
TEST(HttpClient, RedirectsKeepTheirMethodRulesAndOneDeadline)
{
    vktest::TestServer server;
    const auto redirect = [](int status, std::string to) {
        return [status, to](const httplib::Request &, httplib::Response &res) {
            res.status = status;
            res.set_header("Location", to);
            res.set_content("moved", "text/plain");
        };
    };
    server.route("/p/303", redirect(303, "/landing"));
    server.route("/p/302", redirect(302, "/landing"));
    server.route("/p/307", redirect(307, "/landing"));
    server.route("/p/308", redirect(308, "../landing"));
    server.route("/landing", [](const httplib::Request &req, httplib::Response &res) {
        res.set_content(req.method + ":" + req.body, "text/plain");
    });
    HttpClient client;
    struct Case {
        const char *path;
        const char *answer; // what the landing saw
    };
    // The 303 and 302 hops land as GET with an empty body; the 307 and 308 hops resend the POST,
    // with 'é' percent-encoded as UTF-8 in the form.
    for (const Case &c : {Case{"/p/303", "GET:"}, Case{"/p/302", "GET:"}, Case{"/p/307", "POST:name=v%C3%A9"},
                          Case{"/p/308", "POST:name=v%C3%A9"}}) {
        SCOPED_TRACE(c.path);
        const HttpResponse response = vktest::await(client.postForm(
            server.url(QString::fromLatin1(c.path)), {{QStringLiteral("name"), QStringLiteral("vé")}}, {}, 5s, kCap));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body.toStdString(), c.answer);
        EXPECT_EQ(response.url, server.url(QStringLiteral("/landing")));
    }
    const auto landings = server.requestsTo("/landing");
    ASSERT_EQ(landings.size(), 4u);
    // Landings arrive in loop order, so index 0 is the 303 hop and index 2 the 307 hop.
    EXPECT_FALSE(landings[0].hasHeader("content-type")); // the form's type went with its body
    EXPECT_EQ(landings[2].header("content-type").rfind("application/x-www-form-urlencoded", 0), 0u);

    // Each hop is slow, none alone past the deadline: the chain is.
    server.route("/slow", [](const httplib::Request &req, httplib::Response &res) {
        std::this_thread::sleep_for(300ms);
        res.status = 302;
        // Each hop redirects to n+1, so every address differs and no loop is found. At 300 ms per
        // hop, the 1 s deadline falls during the fourth hop.
        res.set_header("Location", "/slow?n=" + std::to_string(std::stoi(req.get_param_value("n").empty()
                                                                             ? std::string("0")
                                                                             : req.get_param_value("n")) +
                                                               1));
    });
    // Without one deadline for the chain it would run its 50 hops and fail as a loop.
    expectFailure<TimeoutError>(client.get(server.url(QStringLiteral("/slow")), {}, 1s, kCap));
    // No request is left tracked by the client after the timed-out chain.
    EXPECT_EQ(client.pending(), 0);
}
