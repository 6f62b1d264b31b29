// The request headers of streams and M3U requests, read from the real
// stores of a throw-away profile.
#include "async_test.h"
#include "failing_secure_store.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "log_capture.h"
#include "services/playlist_services.h"
#include "services/stream_headers.h"

#include <gtest/gtest.h>

using namespace vk;

namespace {

using Headers = HttpHeaders;

// The agent expected whenever the active record gives no usable user agent.
const QByteArray kVlc = QByteArrayLiteral("VLC/3.0.21 LibVLC/3.0.21");

Headers headersFor(const QString &url)
{
    // Runs the asynchronous lookup for the active service to completion.
    return vktest::await(StreamHeaders::forActiveService(url));
}

Headers expected(const QByteArray &agent, const QByteArray &referer, const QByteArray &origin)
{
    // Referer and Origin are added only when non-empty, matching addresses that give no origin.
    Headers h{{"User-Agent", agent}, {"Accept", "*/*"}};
    if (!referer.isEmpty())
        h.append({"Referer", referer});
    if (!origin.isEmpty())
        h.append({"Origin", origin});
    return h;
}

// Prints headers one per line for failure messages.
std::string show(const Headers &h)
{
    std::string out;
    for (const auto &[name, value] : h)
        out += name.toStdString() + ": " + value.toStdString() + "\n";
    return out;
}

// The developer log lines about unreadable headers.
QStringList headerLogLines(const vktest::LogCapture &log)
{
    // Only lines with this prefix are counted, so other logging during the call does not change
    // the expected count.
    return log.linesStartingWith(QStringLiteral("Active service's stream headers unreadable"));
}

class RequestHeaders : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override
    {
        // Undoes the failing backend of StoreFailuresGiveTheDefaults. Clearing both before and
        // after keeps one test's active id out of the next.
        SecureStore::setBackend(nullptr);
        clear();
    }
    static void clear()
    {
        KeyValueStore::instance().remove(QStringLiteral("active_playlist_id"));
        vktest::await(SecureStore::remove(QStringLiteral("playlist_service_svc1")));
    }
    static void activate(const QString &record)
    {
        // The active id and the record under playlist_service_ plus that id are the two stored
        // values the headers are read from.
        KeyValueStore::instance().setString(QStringLiteral("active_playlist_id"), QStringLiteral("svc1"));
        vktest::await(SecureStore::write(QStringLiteral("playlist_service_svc1"), record));
    }
};

} // namespace

TEST_F(RequestHeaders, WithoutActiveServiceOriginDecidesRefererAndOrigin)
{
    struct Case {
        const char *url;
        const char *origin;
    };
    // With no active service, both Referer and Origin are the address's origin: scheme and host
    // lowercased, a default port dropped and another kept, user info removed, and surrounding
    // spaces trimmed. An address with no scheme or no host gives neither header.
    const Case cases[] = {
        {"http://Streams.Example.net:8080/live/u/p/1.ts?x=1", "http://streams.example.net:8080"},
        {"  https://cdn.example.net/a/b.m3u8  ", "https://cdn.example.net"},
        {"http://cdn.example.net:80/a", "http://cdn.example.net"}, // default port written out
        {"https://cdn.example.net:443/a", "https://cdn.example.net"},
        {"https://cdn.example.net:8443/a", "https://cdn.example.net:8443"},
        {"http://user:pw@cdn.example.net/a", "http://cdn.example.net"}, // no user info
        {"cdn.example.net/a.ts", ""},                                   // no scheme
        {"http:///a.ts", ""},                                           // no host
        {"", ""},
    };
    for (const Case &c : cases) {
        const QByteArray origin(c.origin);
        const Headers got = headersFor(QString::fromUtf8(c.url));
        EXPECT_EQ(got, expected(kVlc, origin, origin)) << c.url << "\n" << show(got);
    }
}

TEST_F(RequestHeaders, ActiveServiceRecordGivesAgentAndReferrer)
{
    const QString url = QStringLiteral("http://cdn.example.net:8080/live/1.ts");
    const QByteArray origin = "http://cdn.example.net:8080";
    struct Case {
        const char *record;
        QByteArray agent;
        QByteArray referer;
        bool logged; // a record that is no JSON object is a fault, not "no headers"
    };
    // Stored values are trimmed. A blank or null value falls back to kVlc or the origin, and a
    // number becomes text. A record that is not a complete JSON object falls back to the defaults
    // and logs one line, which must not contain the s3cr3t text of the record.
    const Case cases[] = {
        {R"({"userAgent":"  MyBox/2.0 (TV)  ","referrer":" https://portal.example/ "})", "MyBox/2.0 (TV)",
         "https://portal.example/", false},
        {R"({"userAgent":"   ","referrer":""})", kVlc, origin, false},
        {R"({"userAgent":null,"referrer":null})", kVlc, origin, false},
        {R"({"name":"Casa","url":"http://h"})", kVlc, origin, false},
        {R"({"userAgent":"Agent/1"})", "Agent/1", origin, false},
        {R"({"referrer":"https://ref.example"})", kVlc, "https://ref.example", false},
        {R"({"userAgent":42})", "42", origin, false},
        {"not json at all s3cr3t", kVlc, origin, true},
        {R"(["userAgent","Agent/1"])", kVlc, origin, true},
        {R"({"userAgent":"Agent/1","password":"s3cr3t")", kVlc, origin, true}, // cut short
    };
    for (const Case &c : cases) {
        activate(QString::fromUtf8(c.record));
        // Constructed per case, so each capture holds only that case's lines.
        const vktest::LogCapture log;
        const Headers got = headersFor(url);
        EXPECT_EQ(got, expected(c.agent, c.referer, origin)) << c.record << "\n" << show(got);
        const QStringList lines = headerLogLines(log);
        EXPECT_EQ(lines.size(), c.logged ? 1 : 0) << c.record;
        for (const QString &line : lines)
            EXPECT_FALSE(line.contains(QStringLiteral("s3cr3t"))) << line.toStdString();
    }

    // A stored referrer is sent even where the address gives no origin.
    activate(R"({"referrer":"https://ref.example"})");
    // no-scheme/1.ts gives no origin, so only the Referer from the record is added.
    EXPECT_EQ(headersFor("no-scheme/1.ts"), expected(kVlc, "https://ref.example", ""));
}

TEST_F(RequestHeaders, StoresAreReadAfreshOnEveryCall)
{
    const QString url = QStringLiteral("http://cdn.example.net/1.ts");
    // Two writes in a row must both be seen, so nothing may be cached between calls.
    activate(R"({"userAgent":"First/1"})");
    EXPECT_EQ(headersFor(url).first().second, "First/1");
    activate(R"({"userAgent":"Second/2"})");
    EXPECT_EQ(headersFor(url).first().second, "Second/2");

    // Active id pointing at no record, or no active id: defaults, and
    // nothing to report.
    const vktest::LogCapture log;
    // gone names no keyring record. Defaults come back without a log line, unlike an unreadable
    // record.
    KeyValueStore::instance().setString(QStringLiteral("active_playlist_id"), QStringLiteral("gone"));
    EXPECT_EQ(headersFor(url), expected(kVlc, "http://cdn.example.net", "http://cdn.example.net"));
    KeyValueStore::instance().remove(QStringLiteral("active_playlist_id"));
    EXPECT_EQ(headersFor(url), expected(kVlc, "http://cdn.example.net", "http://cdn.example.net"));
    EXPECT_TRUE(headerLogLines(log).isEmpty());
}

TEST_F(RequestHeaders, TheSavedFormOfAServiceGivesItsAgentAndReferrer)
{
    // Written as a save writes it: a member renamed on either side fails here.
    ServiceRecord details;
    details.name = QStringLiteral("Casa");
    details.url = QStringLiteral("http://h.example/get.php");
    details.userAgent = QStringLiteral("MyBox/3.1");
    details.referrer = QStringLiteral("https://portal.example/");
    // toJson is used, so the header reader is tied to the member names a save writes.
    activate(details.toJson());
    EXPECT_EQ(headersFor("http://cdn.example.net/1.ts"),
              expected("MyBox/3.1", "https://portal.example/", "http://cdn.example.net"));
}

TEST_F(RequestHeaders, StoreFailuresGiveTheDefaults)
{
    const QString url = QStringLiteral("http://cdn.example.net/1.ts");
    const Headers defaults = expected(kVlc, "http://cdn.example.net", "http://cdn.example.net");

    const vktest::LogCapture log;
    // An active id stored with another type reads as a format failure.
    KeyValueStore::instance().setInt(QStringLiteral("active_playlist_id"), 7);
    EXPECT_EQ(headersFor(url), defaults);

    activate(R"({"userAgent":"Agent/1"})");
    // Keyring reads now fail with a storage error. Defaults are expected again, with one log line
    // per failure in call order.
    SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>(true, false));
    EXPECT_EQ(headersFor(url), defaults);
    // Each is reported, by its kind.
    const QStringList lines = headerLogLines(log);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("FormatException"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("StorageException"))) << lines[1].toStdString();
}
