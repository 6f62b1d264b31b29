// Replies a hostile or broken server can send: bodies without end or far too
// long, cut short, badly framed or not decompressible, and redirect loops.
#include "async_test.h"
#include "test_server.h"

#include "base/errors.h"
#include "base/http_client.h"
#include "raw_server.h"

#include <QFile>

#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {
const QString kPassword = QStringLiteral("Hq7-hostile-PW");
// The account rides in the query, as with Xtream servers.
const QString kAccount = QStringLiteral("?username=alice&password=") + kPassword;

std::string fixture(const char *name)
{
    QFile file(QStringLiteral(VK_FIXTURES_DIR "/http/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return file.readAll().toStdString();
}

// `size` bytes of one letter as a zlib stream (what "deflate" means over
// HTTP): a few KB on the wire.
std::string deflated(qint64 size)
{
    return qCompress(QByteArray(size, 'a'), 9).mid(4).toStdString(); // without qCompress's length prefix
}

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

TEST(HttpHostile, BrokenOrOversizedRepliesFailAndReadingStopsAtTheCap)
{
    constexpr qint64 cap = 16 * kMiB;
    // What loopback socket buffers and Qt's read buffer hold beyond what the
    // client took, and what the server writes while an instrumented, loaded
    // client gets round to aborting. Still far below the 500 MB and 2 GiB
    // bodies, and the endless one would run on until the deadline.
    constexpr qint64 slack = 96 * kMiB;

    vktest::TestServer server;
    server.generated("/endless", -1, true);
    server.generated("/2gib", 2048 * kMiB, false);
    server.generated("/500mb", 500'000'000, true);
    // The cap counts what decompression makes, not what came over the wire.
    server.encoded("/bomb", deflated(64 * kMiB), "deflate");
    server.encoded("/corrupt.gz", fixture("catalogue_1000_corrupt.m3u.gz"), "gzip");
    server.encoded("/not_deflate.gz", fixture("not_deflate.gz"), "gzip");
    server.route("/loop", [](const httplib::Request &req, httplib::Response &res) { res.set_redirect(req.target); });

    vktest::RawServer shortBody("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(400, 'x'));
    // Both framings at once, disagreeing: the kind of reply used to smuggle a second one.
    vktest::RawServer twoFramings(
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");

    // Two lengths: which body is meant cannot be known.
    vktest::RawServer twoLengths("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello12");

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
        {"compression bomb", server.url("/bomb" + kAccount), tooLarge, {}},
        {"corrupt gzip", server.url("/corrupt.gz" + kAccount), QStringLiteral("could not be decoded"), {}},
        {"gzip that is no deflate",
         server.url("/not_deflate.gz" + kAccount),
         QStringLiteral("could not be decoded"),
         {}},
        {"body shorter than Content-Length", shortBody.url("/get.php" + kAccount), QStringLiteral("closed"), {}},
        {"chunked and a Content-Length", twoFramings.url("/get.php" + kAccount), QStringLiteral("announced"), {}},
        {"two differing Content-Length headers",
         twoLengths.url("/get.php" + kAccount),
         QStringLiteral("conflicting lengths"),
         {}},
        {"redirect loop", server.url("/loop" + kAccount), QStringLiteral("redirects in a loop"), {}},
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

TEST(HttpHostile, ARepeatedEqualContentLengthIsOneLength)
{
    vktest::RawServer repeated("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello");
    HttpClient client;
    const HttpResponse response = vktest::await(client.get(repeated.url("/get.php" + kAccount), {}, 20s, kMiB));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, QByteArray("hello"));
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

TEST(HttpHostile, CompressedAndRedirectedRepliesAreReadWhole)
{
    vktest::TestServer server;
    // Far past Qt's own ratio limit for decompression, and under the cap.
    server.encoded("/letters", deflated(40 * kMiB), "deflate");
    server.encoded("/catalogue.gz", fixture("catalogue_1000.m3u.gz"), "gzip");
    // The hop's own body and length must not leak into the final reply.
    server.route("/hop", [](const httplib::Request &, httplib::Response &res) {
        res.set_redirect("/final");
        res.set_content("Moved to /final, see there", "text/html");
    });
    server.generated("/final", 100'000, true);
    HttpClient client;

    const HttpResponse big = vktest::await(client.get(server.url("/letters"), {}, 20s, 64 * kMiB));
    EXPECT_EQ(big.body.size(), 40 * kMiB);
    EXPECT_EQ(big.body.count('a'), 40 * kMiB);

    const HttpResponse catalogue = vktest::await(client.get(server.url("/catalogue.gz"), {}, 20s, kMiB));
    EXPECT_EQ(catalogue.body.count("#EXTINF"), 1000);
    EXPECT_TRUE(catalogue.body.endsWith("100999.ts\n"));

    const HttpResponse moved = vktest::await(client.get(server.url("/hop"), {}, 20s, kMiB));
    EXPECT_EQ(moved.status, 200);
    EXPECT_EQ(moved.url, server.url("/final"));
    EXPECT_EQ(moved.body.size(), 100'000);
    EXPECT_TRUE(moved.body.startsWith("#EXTINF:-1,Filler\n"));
}
