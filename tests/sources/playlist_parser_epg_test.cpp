/*
 * Tests the programme guide lookup of UniversalPlaylistParser. Table-driven cases at fixed
 * instants test its exposed helpers: XMLTV times, Xtream programme times, entity and element text,
 * Xtream text decoding and programme choice. loadEpgForChannel itself is run against a TestServer
 * on loopback. The EpgLookup fixture pins the parser's clock to kNow and restores the clock and
 * the 30 s request limit afterwards. LogCapture collects log lines of the "velmora" category, so
 * tests can check that a lookup logs nothing, or exactly one line that contains neither the host
 * nor the password.
 */
#include "async_test.h"
#include "test_server.h"

#include "base/errors.h"
#include "sources/playlist_parser.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstring>
#include <mutex>

using namespace vk;
using namespace std::chrono_literals;

namespace {
// Builds a UTC instant, with seconds optional, for stating expected times.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// 2024-03-10 20:30 UTC is the "now" of the choice tests and of the fixture's clock.
const QDateTime kNow = utc(2024, 3, 10, 20, 30);

// A missing fixture adds a failure but does not stop the test. readAll on the unopened file gives
// an empty array, so the later expectations fail in turn.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(VK_FIXTURES_DIR "/epg/") + name);
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name.toStdString();
    return file.readAll();
}

// The guide client is shared by the whole process and keeps connections
// open; a closed connection lets the server stop without waiting for it.
void serve(vktest::TestServer &server, const std::string &path, int status, const QByteArray &body,
           const std::string &contentType)
{
    // The body is converted once, outside the handler, and the handler copies the same bytes for
    // every request.
    const std::string data = body.toStdString();
    server.route(path, [status, data, contentType](const httplib::Request &, httplib::Response &res) {
        res.status = status;
        res.set_header("Connection", "close");
        res.set_content(data, contentType);
    });
}

// epgChannelId defaults to empty. Xtream lookups pass none, and XMLTV lookups pass the guide's
// channel id.
LiveTvChannelPtr channelWithGuide(const QString &epgUrl, const QString &epgChannelId = QString())
{
    return std::make_shared<const LiveTvChannel>(QStringLiteral("Channel"), QString(),
                                                 QStringLiteral("http://stream.example/1.ts"), QStringLiteral("News"),
                                                 AttributeMap(), QStringLiteral("1"), epgUrl, epgChannelId);
}

// The developer log lines written while it lives.
class LogCapture {
public:
    // The lines are static because Qt's handler is a plain function pointer. Clearing them first
    // drops lines left by an earlier capture.
    LogCapture()
    {
        std::lock_guard lock(s_mutex);
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Restores the handler that was in place before. Lines stay stored until the next capture
    // clears them.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const
    {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }

private:
    // Only messages of the "velmora" category are kept. Others are neither stored nor passed on to
    // the previous handler.
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && std::strcmp(context.category, "velmora") == 0) {
            std::lock_guard lock(s_mutex);
            s_lines.append(message);
        }
    }
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

class EpgLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every lookup in these tests judges "current" against kNow instead of the real clock.
        UniversalPlaylistParser::setEpgClockForTests([] { return kNow; });
    }
    void TearDown() override
    {
        UniversalPlaylistParser::setEpgClockForTests({});
        // A test lowers the limit to 300 ms, so teardown puts back 30000 ms for the tests after
        // it.
        UniversalPlaylistParser::setEpgRequestLimit(30000ms);
    }

    static std::optional<NowPlayingProgram> lookup(const LiveTvChannelPtr &channel)
    {
        return vktest::await(UniversalPlaylistParser::loadEpgForChannel(channel));
    }
};

std::optional<NowPlayingProgram> xtream(const char *json, const QDateTime &now = kNow)
{
    return UniversalPlaylistParser::_currentXtreamProgramme(QByteArray(json), now);
}

// A reply that unexpectedly parses gives "<no failure>", which shows up in the comparison. Errors
// other than FormatError are not caught.
QString xtreamFailure(const char *json)
{
    try {
        xtream(json);
    } catch (const FormatError &error) {
        return error.message();
    }
    return QStringLiteral("<no failure>");
}
} // namespace

// A given offset is subtracted to reach UTC. For example, 21:00 at +0100 is 20:00 UTC, and 17:00
// at -0330 is 20:30 UTC. With no offset, or an unreadable one such as CET or +01, the time is
// taken as UTC. Surrounding spaces, trailing text after the offset and digits beyond the
// fourteenth are ignored. Fewer than fourteen digits, separators or a leading letter give nothing.
TEST(EpgTimes, XmltvTimes)
{
    const struct {
        const char *text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"20240310210000 +0100", utc(2024, 3, 10, 20, 0)},
        {"20240310170000 -0330", utc(2024, 3, 10, 20, 30)},
        {"20240310200000", utc(2024, 3, 10, 20, 0)},
        {"  20240310200000+0100  ", utc(2024, 3, 10, 19, 0)},
        {"20240310200000 +0100 CET", utc(2024, 3, 10, 19, 0)},
        {"20240310200000 CET", utc(2024, 3, 10, 20, 0)},
        {"20240310200000 +01", utc(2024, 3, 10, 20, 0)},
        {"20240310200000123", utc(2024, 3, 10, 20, 0)},
        {"20240101003000 +0100", utc(2023, 12, 31, 23, 30)},
        {"2024031020000", std::nullopt},
        {"2024-03-10 20:00:00", std::nullopt},
        {"x20240310200000", std::nullopt},
        {"", std::nullopt},
    };
    // The 00:30 at +0100 case checks that the subtraction crosses into the previous day and year.
    for (const auto &c : cases) {
        const auto parsed = UniversalPlaylistParser::_parseXmltvTime(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed, c.expected) << c.text;
    }
}

// start_timestamp is epoch seconds, given as a number (any fraction dropped) or as text. It takes
// priority, and start is read only when start_timestamp is missing or null. start may be epoch
// text or an ISO date: a zone or Z converts to UTC, and a date without a zone is local time. Any
// other text, an empty string, a boolean, or only an end field gives nothing.
TEST(EpgTimes, XtreamProgrammeTimes)
{
    const QDateTime eight = utc(2024, 3, 10, 20, 0);
    const QDateTime localEight(QDate(2024, 3, 10), QTime(20, 0), Qt::LocalTime);
    const struct {
        const char *listing;
        std::optional<QDateTime> expected;
    } cases[] = {
        {R"({"start_timestamp": 1710100800})", eight},
        {R"({"start_timestamp": 1710100800.9})", eight},
        {R"({"start_timestamp": "1710100800"})", eight},
        {R"({"start_timestamp": null, "start": "1710100800"})", eight},
        {R"({"start_timestamp": "1710100800", "start": "2000-01-01 00:00:00"})", eight},
        {R"({"start": "2024-03-10T21:00:00+01:00"})", eight},
        {R"({"start": "2024-03-10 20:00:00Z"})", eight},
        {R"({"start": "2024-03-10 20:00:00"})", localEight},
        {R"({"start": "2024-03-10T20:00:00"})", localEight},
        {R"({"start": "soon"})", std::nullopt},
        {R"({"start": ""})", std::nullopt},
        {R"({"start": true})", std::nullopt},
        {R"({"end": 1710100800})", std::nullopt},
    };
    for (const auto &c : cases) {
        const QJsonObject listing = QJsonDocument::fromJson(c.listing).object();
        const auto parsed = UniversalPlaylistParser::_programmeTime(listing, QStringLiteral("start_timestamp"),
                                                                    QStringLiteral("start"));
        EXPECT_EQ(parsed, c.expected) << c.listing;
    }
}

// &amp; is decoded first, then named and decimal references, each in one pass. So "&amp;lt;" ends
// as "<", while "&#38;#65;" stops at "&#65;" because the & made by the decimal pass is not decoded
// again. Hex references, empty or unterminated references, non-digit references, and values above
// U+10FFFF or in the surrogate range stay as written.
TEST(EpgText, EntityDecodingInOrder)
{
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {
        {"&amp;lt;", "<"},
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"&lt;b&gt; &quot;x&quot; &apos;y&apos; &#39;z&#39;", "<b> \"x\" 'y' 'z'"},
        {"Caf&#233; &#1575;", "Café ا"},
        {"&amp;#65;", "A"},
        {"&#38;#65;", "&#65;"},
        {"&#x41; &#X41;", "&#x41; &#X41;"},
        {"&#; &#12 &#abc;", "&#; &#12 &#abc;"},
        {"&#1114112; &#55296;", "&#1114112; &#55296;"},
        {"no entities", "no entities"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UniversalPlaylistParser::_decodeXmlText(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected))
            << c.text;
}

// The element name matches case-insensitively but only as a whole tag, so "titles" does not count,
// and attributes are allowed. The first occurrence wins. Tags are stripped, even inside CDATA,
// before entities are decoded once, so "&amp;amp;" becomes "&amp;". The text is trimmed. A missing
// element or a missing end tag gives empty text, and a "<" that starts no tag is kept.
TEST(EpgText, ElementText)
{
    const struct {
        const char *content;
        const char *name;
        const char *expected;
    } cases[] = {
        {R"(<title lang="en"><![CDATA[Evening <b>News</b> & more]]></title>)", "title", "Evening News & more"},
        {"<TITLE>  Tom &amp;amp; Jerry \n</Title>", "title", "Tom &amp; Jerry"},
        {"<titles>Wrong</titles><title>Right</title>", "title", "Right"},
        {"<title>First</title><title>Second</title>", "title", "First"},
        {"<desc>Only a description</desc>", "title", ""},
        {"<title>No end", "title", ""},
        {"<title>a < b</title>", "title", "a < b"},
        {"<desc>x &lt;i&gt;y&lt;/i&gt;</desc>", "desc", "x <i>y</i>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UniversalPlaylistParser::_xmltvElement(QString::fromUtf8(c.content), QString::fromLatin1(c.name)),
                  QString::fromUtf8(c.expected))
            << c.content;
    }
}

// The text is replaced by its base64 decoding only when the decoding is acceptable text; otherwise
// it is kept as it is, so plain titles survive. Input without padding still decodes. Too much
// padding, or padding after a full group of four, rejects it, and five letters is not a possible
// base64 length. Spaces and non-ASCII letters also keep the text.
TEST(EpgText, XtreamTextDecoding)
{
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {
        {"SGVsbG8gV29ybGQ=", "Hello World"},
        {"SGVsbG8gV29ybGQ", "Hello World"},
        {"2LPZhNin2YUg2LnZhNmK2YPZhQ==", "سلام عليكم"},
        {"YQliCmM=", "a\tb\nc"},
        {"TWFu", "Man"},    // letters only, decodes: replaced
        {"News", "News"},   // letters only, not UTF-8: kept
        {"AAAA", "AAAA"},   // decodes to NUL bytes
        {"Tg0K", "Tg0K"},   // carriage return
        {"/w==", "/w=="},   // not UTF-8
        {"Hello", "Hello"}, // no base64 length
        {"SGVsbG8gV29ybGQ===", "SGVsbG8gV29ybGQ==="},
        {"TWFu==", "TWFu=="},
        {"Movie Night", "Movie Night"},
        {"Película", "Película"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UniversalPlaylistParser::_decodeXtreamText(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected))
            << c.text;
    }
}

// Each case reads the guide.xml fixture at one instant. Channel ids compare exactly, so a
// different case is a different channel. A programme is current from its start up to but not
// including its stop: at 21:59:59 the choice is "Late News", and at 22:00 there is none. The hex
// reference stays undecoded, an invalid byte becomes U+FFFD, and an empty id matches nothing.
TEST(EpgXmltv, ProgrammeChoice)
{
    const QByteArray guide = fixture(QStringLiteral("guide.xml"));
    const struct {
        const char *channelId;
        QDateTime now;
        std::optional<const char *> title;
        const char *description;
    } cases[] = {
        // Written as 21:00 to 22:00 at +01:00; the earlier entry ending at 20:30 is over.
        {"news.example", kNow, "Evening News", "Headlines & weather from the Café &#x2014; live"},
        {"news.example", utc(2024, 3, 10, 21, 59, 59), "Late News", ""},
        {"news.example", utc(2024, 3, 10, 22, 0), std::nullopt, ""},
        {"news.example", utc(2024, 3, 10, 19, 59, 59), std::nullopt, ""},
        {"NEWS.example", kNow, "Wrong case", ""},
        {"News.Example", kNow, std::nullopt, ""},
        {"movies.example", kNow, "Matinee", ""},
        {"movies.example", utc(2024, 3, 10, 23, 0), "Not yet", ""},
        {"movies.example", utc(2024, 3, 10, 17, 0), std::nullopt, ""},
        {"sports&more.example", kNow, "Derby <live>", ""},
        {"ar.example", kNow, "نشرة الأخبار", "Bad byte: \xEF\xBF\xBD end"},
        {"ar.example", utc(2024, 3, 11, 0, 0), std::nullopt, ""},
        {"broken.example", kNow, std::nullopt, ""},
        {"", kNow, std::nullopt, ""},
    };
    for (const auto &c : cases) {
        const auto programme =
            UniversalPlaylistParser::_currentXmltvProgramme(guide, QString::fromUtf8(c.channelId), c.now);
        // The label names both the channel and the instant, since the same channel appears at
        // several times.
        const std::string label = std::string(c.channelId) + " at " + c.now.toString(Qt::ISODate).toStdString();
        ASSERT_EQ(programme.has_value(), c.title.has_value()) << label;
        if (programme) {
            EXPECT_EQ(programme->title(), QString::fromUtf8(*c.title)) << label;
            EXPECT_EQ(programme->description(), QString::fromUtf8(c.description)) << label;
        }
    }
}

// A programme with no channel attribute, or an empty one, matches no channel. In the later guide
// all three programmes have started and have no stop, yet only the third, which names "x", is
// taken.
TEST(EpgXmltv, AProgrammeWithoutAChannelMatchesNoChannel)
{
    const QByteArray lone = fixture(QStringLiteral("programme_without_channel.xml"));
    const QByteArray later = "<tv><programme start=\"20240101000000\"><title>none</title></programme>"
                             "<programme channel=\"\" start=\"20240101000000\"><title>empty</title></programme>"
                             "<programme channel=\"x\" start=\"20240101000000\"><title>mine</title></programme></tv>";
    EXPECT_FALSE(UniversalPlaylistParser::_currentXmltvProgramme(lone, QStringLiteral("x"), kNow));
    const auto programme = UniversalPlaylistParser::_currentXmltvProgramme(later, QStringLiteral("x"), kNow);
    ASSERT_TRUE(programme);
    EXPECT_EQ(programme->title(), QStringLiteral("mine"));
}

TEST(EpgXmltv, ToleratesMarkupAStrictParserRejects)
{
    // Unclosed elements, a stray ampersand and a tag case mix around the programme.
    const QByteArray body = "<tv><channel id=x><display-name>A & B<programme\n"
                            "  channel = \"x\"  start=\"20240310200000 +0000\"\n stop=\"20240310210000 +0000\" >"
                            "<Title>Open &amp; shut</TITLE><desc>one<br>two</desc></programme >"
                            "<programme channel=\"x\" start=\"20240310200000 +0000\"><title>Second";
    // Attributes spread across lines with spaces around "=" are still read. The title matches
    // despite its mixed case, <br> is stripped so "one" and "two" join, and the first current
    // programme wins over the unterminated second.
    const auto programme = UniversalPlaylistParser::_currentXmltvProgramme(body, QStringLiteral("x"), kNow);
    ASSERT_TRUE(programme);
    EXPECT_EQ(programme->title(), QStringLiteral("Open & shut"));
    EXPECT_EQ(programme->description(), QStringLiteral("onetwo"));
}

TEST(EpgXtream, ListingRules)
{
    const struct {
        const char *json;
        std::optional<const char *> title;
        const char *description;
    } cases[] = {
        // Start in the future without a stop: the start is not examined.
        {R"({"epg_listings":[{"title":"Future","start_timestamp":"1710108000"}]})", "Future", ""},
        // Start in the future with a stop: not yet on.
        {R"({"epg_listings":[{"title":"Future","start_timestamp":"1710108000","stop_timestamp":"1710111600"}]})",
         std::nullopt, ""},
        // Stop reached.
        {R"({"epg_listings":[{"title":"Over","start_timestamp":1710097200,"stop_timestamp":1710101400}]})",
         std::nullopt, ""},
        // Both texts empty: passed over for the next current one.
        {R"({"epg_listings":[{"title":" ","description":null},{"title":"Next","description":"RGVzYw=="}]})", "Next",
         "Desc"},
        {R"({"epg_listings":[{"description":"Only a description"}]})", "", "Only a description"},
        {R"({"epg_listings":[7,"x",{"title":42}]})", "42", ""},
        {R"({"epg_listings":[]})", std::nullopt, ""},
    };
    // Listings that are not objects are skipped. A numeric title becomes its text, and a listing
    // with only a description gives an empty title.
    for (const auto &c : cases) {
        const auto programme = xtream(c.json);
        ASSERT_EQ(programme.has_value(), c.title.has_value()) << c.json;
        if (programme) {
            EXPECT_EQ(programme->title(), QString::fromUtf8(*c.title)) << c.json;
            EXPECT_EQ(programme->description(), QString::fromUtf8(c.description)) << c.json;
        }
    }

    // The fixture's texts must come out in plain form, one Arabic and one Spanish.
    const auto fromFixture =
        UniversalPlaylistParser::_currentXtreamProgramme(fixture(QStringLiteral("short_epg.json")), kNow);
    ASSERT_TRUE(fromFixture);
    EXPECT_EQ(fromFixture->title(), QStringLiteral("سلام عليكم"));
    EXPECT_EQ(fromFixture->description(), QStringLiteral("Noticias de la mañana"));
}

TEST(EpgXtream, ReplyErrors)
{
    // A reply that is not a JSON object is invalid EPG data. An object without an epg_listings
    // array has invalid listings, also when error is empty. Non-empty error text, or message when
    // error is null, becomes "Xtream EPG error: " followed by that text.
    EXPECT_EQ(xtreamFailure("[1, 2]"), QStringLiteral("The Xtream API returned invalid EPG data."));
    EXPECT_EQ(xtreamFailure("<html>"), QStringLiteral("The Xtream API returned invalid EPG data."));
    EXPECT_EQ(xtreamFailure("{}"), QStringLiteral("The Xtream API returned invalid EPG listings."));
    EXPECT_EQ(xtreamFailure(R"({"epg_listings": {}, "error": ""})"),
              QStringLiteral("The Xtream API returned invalid EPG listings."));
    EXPECT_EQ(xtreamFailure(R"({"epg_listings": null, "error": "Invalid stream"})"),
              QStringLiteral("Xtream EPG error: Invalid stream"));
    EXPECT_EQ(xtreamFailure(R"({"error": null, "message": "Access denied"})"),
              QStringLiteral("Xtream EPG error: Access denied"));
}

TEST_F(EpgLookup, XmltvFileOverLoopback)
{
    vktest::TestServer server;
    serve(server, "/guide.xml", 200, fixture(QStringLiteral("guide.xml")), "application/xml");
    LogCapture log;

    const QString address = server.url("/guide.xml").toString();
    const auto programme = lookup(channelWithGuide(address, QStringLiteral("news.example")));
    ASSERT_TRUE(programme);
    EXPECT_EQ(programme->title(), QStringLiteral("Evening News"));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();

    // Nothing is kept between lookups: the same file is fetched again.
    EXPECT_TRUE(lookup(channelWithGuide(address, QStringLiteral("movies.example"))));
    // Two hits for two lookups: the second one fetched the file again.
    EXPECT_EQ(server.hits("/guide.xml"), 2);
}

// A gzip body served as it is gives no programme and writes no log line, so it is not reported as
// a failure.
TEST_F(EpgLookup, CompressedGuideFileYieldsNothing)
{
    vktest::TestServer server;
    serve(server, "/guide.xml.gz", 200, fixture(QStringLiteral("guide.xml.gz")), "application/gzip");
    LogCapture log;
    EXPECT_FALSE(lookup(channelWithGuide(server.url("/guide.xml.gz").toString(), QStringLiteral("news.example"))));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(EpgLookup, XtreamShortGuideOverLoopback)
{
    vktest::TestServer server;
    serve(server, "/player_api.php", 200, fixture(QStringLiteral("short_epg.json")), "application/json");
    LogCapture log;

    const QString address =
        server.base() + "/player_api.php?username=viewer&password=Pw-31337&action=get_simple_data_table&stream_id=7";
    const auto programme = lookup(channelWithGuide(address));
    ASSERT_TRUE(programme);
    EXPECT_EQ(programme->title(), QStringLiteral("سلام عليكم"));
    EXPECT_EQ(programme->description(), QStringLiteral("Noticias de la mañana"));
    EXPECT_EQ(server.last("/player_api.php").query,
              "username=viewer&password=Pw-31337&action=get_simple_data_table&stream_id=7");
    EXPECT_TRUE(log.lines().isEmpty());

    // The same reply under another action is read as XMLTV: no programme, no failure.
    EXPECT_FALSE(lookup(channelWithGuide(server.base() + "/player_api.php?action=get_short_epg", "7")));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(EpgLookup, EmptyGuideAddressAsksNothing)
{
    vktest::TestServer server;
    LogCapture log;
    // An empty address sends no request and logs nothing.
    EXPECT_FALSE(lookup(channelWithGuide(QString(), QStringLiteral("news.example"))));
    EXPECT_EQ(server.totalHits(), 0);
    EXPECT_TRUE(log.lines().isEmpty());
}

// Each failing lookup gives no programme and writes exactly one line naming the exception type.
// The 404 body is cleaned and cut short. The timeout line reports the 300 ms limit as 0.3 seconds,
// and port 1 refuses the connection. Addresses that are not URLs, have only a scheme or start with
// a space fail before any request is sent.
TEST_F(EpgLookup, FailuresGiveNothingAndOneLineWithoutTheAddress)
{
    vktest::TestServer server;
    // A long error page with control characters.
    const std::string echoed = "Not found: /player_api.php\r\n\x1b[31m" + std::string(500, 'x');
    serve(server, "/player_api.php", 404, QByteArray::fromStdString(echoed), "text/plain");
    serve(server, "/xtream_error", 200, R"({"user_info":{"auth":0},"error":"Stream not found"})", "application/json");
    serve(server, "/garbage", 200, "<html>", "text/html");
    server.stall("/stall");
    UniversalPlaylistParser::setEpgRequestLimit(300ms);

    const QString secretQuery = QStringLiteral("?username=viewer&password=Pw-31337&action=get_simple_data_table");
    const QString kept = QStringLiteral("Not found: /player_api.php[31m");
    // Removing CR, LF and ESC from the echoed page leaves kept followed by 500 x. The log keeps
    // its first 200 characters, which is kept padded with x up to 200.
    const QString snippet = kept + QString(200 - kept.size(), u'x');
    const struct {
        QString address;
        QString line;
    } cases[] = {
        {server.base() + "/player_api.php" + secretQuery,
         "EPG lookup failed: ClientException: EPG request failed with HTTP 404: " + snippet},
        {server.base() + "/xtream_error" + secretQuery,
         "EPG lookup failed: FormatException: Xtream EPG error: Stream not found"},
        {server.base() + "/garbage" + secretQuery,
         "EPG lookup failed: FormatException: The Xtream API returned invalid EPG data."},
        {server.base() + "/stall" + secretQuery,
         "EPG lookup failed: TimeoutException: The request did not finish within 0.3 seconds."},
        {QStringLiteral("http://127.0.0.1:1/closed") + secretQuery,
         "EPG lookup failed: ClientException: Connection refused"},
        {QStringLiteral("not a guide address"), "EPG lookup failed: FormatException: The EPG URL is invalid."},
        {QStringLiteral("http://"), "EPG lookup failed: FormatException: The EPG URL is invalid."},
        {QStringLiteral(" http://127.0.0.1/guide.xml"), "EPG lookup failed: FormatException: The EPG URL is invalid."},
    };
    for (const auto &c : cases) {
        // Each case gets its own capture, and the constructor clears lines from the case before.
        LogCapture log;
        EXPECT_FALSE(lookup(channelWithGuide(c.address, QStringLiteral("news.example")))) << c.address.toStdString();
        ASSERT_EQ(log.lines().size(), 1) << c.address.toStdString();
        EXPECT_EQ(log.lines().first(), c.line);
        EXPECT_FALSE(log.lines().first().contains(QStringLiteral("127.0.0.1")));
        EXPECT_FALSE(log.lines().first().contains(QStringLiteral("Pw-31337")));
    }
    // The invalid addresses sent nothing.
    EXPECT_EQ(server.totalHits(), 4);
}
