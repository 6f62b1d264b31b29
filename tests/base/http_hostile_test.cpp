// Replies a hostile or broken server can send: bodies without end or far too long.
#include "async_test.h"
#include "test_server.h"

#include "base/errors.h"
#include "base/http_client.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {
const QString kPassword = QStringLiteral("Hq7-hostile-PW");
// The account rides in the query, as with Xtream servers.
const QString kAccount = QStringLiteral("?username=alice&password=") + kPassword;

std::optional<ClientError> clientFailure(HttpClient &client, const QUrl &url, qint64 cap)
{
    try {
        const HttpResponse response = vktest::await(client.get(url, {}, 20s, cap));
        ADD_FAILURE() << "read as a good reply: HTTP " << response.status << ", " << response.body.size() << " bytes";
    } catch (const ClientError &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected failure kind " << errorKind(e).toStdString() << ": " << e.what();
    }
    return std::nullopt;
}
} // namespace

TEST(HttpHostile, OversizedRepliesFailAndReadingStopsAtTheCap)
{
    constexpr qint64 cap = 16 * kMiB;
    // What loopback socket buffers and Qt's read buffer hold beyond what the client took.
    constexpr qint64 slack = 16 * kMiB;

    vktest::TestServer server;
    server.generated("/endless", -1, true);
    server.generated("/2gib", 2048 * kMiB, false);
    server.generated("/500mb", 500'000'000, true);

    struct Case {
        const char *name;
        QUrl url;
        QString says;
        std::string generatedPath; // the server's count of bytes written, when it has one
    };
    const QString tooLarge = QStringLiteral("larger than 16 MB");
    const std::vector<Case> cases = {
        {"endless chunked", server.url("/endless" + kAccount), tooLarge, "/endless"},
        {"2 GiB with its length", server.url("/2gib" + kAccount), tooLarge, "/2gib"},
        {"500 MB chunked", server.url("/500mb" + kAccount), tooLarge, "/500mb"},
    };

    HttpClient client;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ClientError> error = clientFailure(client, c.url, cap);
        if (!error)
            continue;
        EXPECT_TRUE(error->message().contains(c.says)) << error->what();
        EXPECT_FALSE(error->message().contains(kPassword)) << error->what();
        EXPECT_FALSE(error->message().contains(QStringLiteral("127.0.0.1"))) << error->what();
        EXPECT_EQ(error->url(), c.url); // kept for diagnosis only
        if (!c.generatedPath.empty()) {
            // The server stops once the client goes; by then it has written all it ever will.
            EXPECT_TRUE(vktest::waitUntil([&] { return !server.generating(c.generatedPath); }, 10s));
            EXPECT_LE(server.generatedBytes(c.generatedPath), cap + slack);
        }
    }
    EXPECT_EQ(client.pending(), 0);
}

TEST(HttpHostile, ABodyOfExactlyTheCapIsReadWhole)
{
    // More than one read buffer, and not a round number.
    constexpr qint64 cap = 3 * kMiB + 17;
    vktest::TestServer server;
    HttpClient client;
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with its length");
        const std::string at = chunked ? "/at-chunked" : "/at";
        const std::string over = chunked ? "/over-chunked" : "/over";
        server.generated(at, cap, chunked);
        server.generated(over, cap + 1, chunked);

        const HttpResponse whole = vktest::await(client.get(server.url(QString::fromStdString(at)), {}, 20s, cap));
        EXPECT_EQ(whole.status, 200);
        EXPECT_EQ(whole.body.size(), cap);
        EXPECT_TRUE(whole.body.startsWith("#EXTINF:-1,Filler\n"));

        const auto error = clientFailure(client, server.url(QString::fromStdString(over)), cap);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->message().contains(QStringLiteral("larger than 3 MB"))) << error->what();
    }
}
