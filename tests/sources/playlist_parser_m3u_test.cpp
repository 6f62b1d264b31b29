/*
 * Tests the playlist loader: choosing a format from address and credentials, reading credentials,
 * the M3U line-syntax helpers, and full loads against a local HTTP test server. Table tests call
 * static helpers of UniversalPlaylistParser and m3u directly. M3uLoad tests serve fixture files or
 * scripted replies through vktest::TestServer and drive load() to completion with vktest::await.
 * LogCapture swaps in a Qt message handler so tests can check which fallback was logged and that
 * the marker password never reaches logs or error text. Each fixture test clears the active
 * playlist id first, then restores the request limits and drops the shared HTTP client, so a test
 * that shortens a limit cannot slow or break the next one.
 */
#include "async_test.h"
#include "test_server.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "sources/m3u_reader.h"
#include "sources/playlist_parser.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Marker password placed in request addresses, then searched for in error messages and captured
// log lines to show it never appears in them.
const QString kPassword = QStringLiteral("Zq9-SECRET-pw");

// Returns the raw bytes of a file in the m3u fixture directory. A missing file throws, so the test
// fails at once instead of serving an empty body that would look like a parser failure.
std::string fixture(const char *name)
{
    QFile f(QStringLiteral(VK_FIXTURES_DIR "/m3u/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + name);
    return f.readAll().toStdString();
}

// Collects the developer log lines written while it lives.
class LogCapture {
public:
    // current() is set under the same lock the handler takes, so a message arriving while the
    // handler is installed already finds this capture. The handler it replaces is kept for the
    // destructor.
    LogCapture()
    {
        std::lock_guard lock(mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Puts back the handler that was active at construction and clears current(), so messages
    // after this point are no longer recorded.
    ~LogCapture()
    {
        std::lock_guard lock(mutex());
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    // Returns a copy taken under the lock, so the caller can iterate while the handler may still
    // be appending.
    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        return m_lines;
    }
    // Matches by prefix because tests pass only the fixed start of a log message, whose tail holds
    // error details.
    bool has(const QString &prefix) const
    {
        for (const QString &l : lines())
            if (l.startsWith(prefix))
                return true;
        return false;
    }

private:
    // Records only messages whose category is exactly "velmora", and only while a capture exists.
    // Messages are not forwarded to the previous handler, so output in that category is held back
    // for the capture's lifetime.
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        std::lock_guard lock(mutex());
        if (current() && context.category && QByteArrayView(context.category) == "velmora")
            current()->m_lines.append(message);
    }
    // One function-local mutex, created on first use and shared by the constructor, destructor,
    // lines() and the static handler.
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    // The static handler gets no instance pointer from Qt, so it reaches the live capture through
    // this static slot.
    static LogCapture *&current()
    {
        static LogCapture *c = nullptr;
        return c;
    }
    // Handler returned by qInstallMessageHandler at construction, reinstalled by the destructor.
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

// Waits for the asynchronous load with no extra request headers. A failed load rethrows its
// exception here.
ParsedPlaylistPtr load(const QString &source, const QString &credentials = QString())
{
    return vktest::await(UniversalPlaylistParser::load(source, credentials, {}));
}

// Returns the caught Error so the test can check its message and fields. Any other exception is
// logged as a test failure, with its kind and text, and rethrown. A load that succeeds is also a
// failure, and throws so the caller never goes on without a value.
template <typename Error>
Error loadFails(const QString &source, const QString &credentials = QString())
{
    try {
        load(source, credentials);
    } catch (const Error &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected failure " << errorKind(e).toStdString() << ": " << e.what();
        throw;
    }
    ADD_FAILURE() << "no failure for " << source.toStdString();
    throw std::runtime_error("no failure");
}

// Channel names in playlist order. Movie and series items are not included.
QStringList names(const ParsedPlaylist &p)
{
    QStringList out;
    for (const auto &c : p.channels())
        out.append(c->name());
    return out;
}

// Channel addresses in playlist order, matching names() entry for entry.
QStringList urls(const ParsedPlaylist &p)
{
    QStringList out;
    for (const auto &c : p.channels())
        out.append(c->url());
    return out;
}

using Pairs = QList<QPair<QString, QString>>;

// The shared client lives for the process; a test drops it so that its open
// connections to a test server close now (the next use makes a new one).
void dropSharedClient()
{
    delete &UniversalPlaylistParser::httpClient();
}

// Fixture for tests that load through the network path. Its server member outlives TearDown, so
// any limit a test changed is restored before the next test starts.
class M3uLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Request headers read the active service; none is active here.
        KeyValueStore::instance().remove(QStringLiteral("active_playlist_id"));
    }
    // Restores 60 s, 45 s and 60 s after tests lower them to 300 ms, 1 s and 2 s. The M3U limit
    // must be 60 s again because a later test checks that value before it shortens it.
    void TearDown() override
    {
        UniversalPlaylistParser::setM3uRequestLimit(60s);
        UniversalPlaylistParser::setXtreamRequestLimit(45s);
        UniversalPlaylistParser::setLoadDeadline(60s);
        // Dropped here, before the server member is destroyed, which is the order the comment on
        // that member relies on.
        dropSharedClient();
    }

    // Stops after TearDown has dropped the client's keep-alive connections,
    // which would otherwise hold its shutdown for seconds.
    vktest::TestServer server;
};

} // namespace

// ---- tables -------------------------------------------------------------

TEST(PlaylistFormatDetection, ChoosesTheLoaderByCredentialsAndAddress)
{
    struct Case {
        const char *source;
        const char *credentials;
        PlaylistFormat expected;
    };
    // Rules shown by the table. A user and a password that are both nonempty give xtream whatever
    // the source. m3u_plus in a query value or as the path suffix gives m3uPlus, in any case. A
    // .m3u or .m3u8 path, get.php or gets.php gives m3u. A media extension gives direct, even when
    // its dot is percent-encoded.
    const Case cases[] = {
        {"http://h:8080", "user:pass", PlaylistFormat::xtream},
        {"anything at all", "user:pa:ss", PlaylistFormat::xtream},
        {"http://h/list.m3u", "user:", PlaylistFormat::m3u}, // empty password: not Xtream
        {"http://h/list.m3u", ":pass", PlaylistFormat::m3u}, // leading colon ignored
        {"http://h/get.php?username=a&password=b&type=m3u_plus", "", PlaylistFormat::m3uPlus},
        {"http://h/x?t=M3UPLUS", "", PlaylistFormat::m3uPlus},
        {"http://h/x?output=m3u_plus", "", PlaylistFormat::m3uPlus},
        {"http://h/LIST.M3U_PLUS", "", PlaylistFormat::m3uPlus},
        {"http://h/get.php?username=a&password=b", "", PlaylistFormat::m3u},
        {"http://h/gets.php?username=a", "", PlaylistFormat::m3u},
        {"http://h/play?type=hls", "", PlaylistFormat::m3u},
        {"http://h/play?o=ts", "", PlaylistFormat::m3u},
        {"http://h/play?format=MPEGTS", "", PlaylistFormat::m3u},
        {"http://h/Lista.M3U8", "", PlaylistFormat::m3u},
        {"list.m3u", "", PlaylistFormat::m3u}, // no scheme: still M3U by its path
        {"http://h/movies/Film.MKV", "", PlaylistFormat::direct},
        {"http://h/live/1.ts", "", PlaylistFormat::direct},
        {"http://h/a/b%2Emp4", "", PlaylistFormat::direct}, // decoded before the extension is taken
        {"http://h/video.avi?token=1", "", PlaylistFormat::direct},
        {"http://h/clip.mov", "", PlaylistFormat::direct},
    };
    for (const Case &c : cases) {
        // Each case reports its source and credentials on failure, so one bad row does not hide
        // the others.
        EXPECT_EQ(UniversalPlaylistParser::detectFormat(QString::fromUtf8(c.source), QString::fromUtf8(c.credentials)),
                  c.expected)
            << c.source << " / " << c.credentials;
    }

    // None of these offers usable credentials or a playlist or media path: an HTML page, a bare
    // server, empty text, and a final segment named ts with no dot. Each must throw FormatError
    // with this exact message. A different exception type escapes and fails the test.
    for (const char *source : {"http://h/page.html", "http://h:8080", "", "http://h/ts"}) {
        try {
            UniversalPlaylistParser::detectFormat(QString::fromUtf8(source), QString());
            ADD_FAILURE() << "no failure for " << source;
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message(), "Enter an Xtream server with username and password, or a playable URL.");
        }
    }
}

TEST(PlaylistAddressCredentials, TakesServerUserAndPasswordFromTheQuery)
{
    struct Case {
        const char *url;
        std::optional<M3uCredentials> expected;
    };
    // Expected: the server is the scheme plus the lowercased host, with port 80 or 443 dropped and
    // 8080 kept. The user comes from username or user, the password from password or pass, taking
    // the first nonblank value after decoding. In the third row, username=+ decodes to a blank, so
    // user=carl wins; the empty password gives way to pass=pw. Values are trimmed: %20bob%20
    // becomes bob, and x+y becomes "x y". A missing user, password, scheme or host gives no value.
    const Case cases[] = {
        {"http://Provider.Example:8080/get.php?username=ana&password=s3c&type=m3u",
         M3uCredentials{"http://provider.example:8080", "ana", "s3c"}},
        {"  https://p.example:443/get.php?user=%20bob%20&pass=x+y  ",
         M3uCredentials{"https://p.example", "bob", "x y"}},
        {"http://p.example:80/get.php?username=+&user=carl&password=&pass=pw",
         M3uCredentials{"http://p.example", "carl", "pw"}},
        {"http://p.example/get.php?username=ana", std::nullopt},
        {"http://p.example/get.php?password=only", std::nullopt},
        {"p.example/get.php?username=a&password=b", std::nullopt}, // no scheme
        {"http:///get.php?username=a&password=b", std::nullopt},   // no host
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto got = UniversalPlaylistParser::parseM3uUrl(QString::fromUtf8(c.url));
        // ASSERT, not EXPECT, so a row with no expected value stops before expected is
        // dereferenced below.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.url;
        if (!got)
            continue;
        EXPECT_EQ(got->server, c.expected->server) << c.url;
        EXPECT_EQ(got->username, c.expected->username) << c.url;
        EXPECT_EQ(got->password, c.expected->password) << c.url;
    }
}

TEST(PlaylistCredentials, SplitsAtTheFirstColonElseReadsTheAddress)
{
    struct Case {
        const char *source;
        const char *credentials;
        const char *user;
        const char *password;
    };
    // Explicit credentials split at the first colon: "ana:pa:ss" gives ana and pa:ss. A missing
    // colon, or an empty user as in ":pass", leaves both fields empty, with nothing trimmed. When
    // the explicit text yields no user, the address query is read instead. Nonempty explicit
    // credentials (x:y) override the query's u3 and p3.
    const Case cases[] = {
        {"", "ana:pa:ss", "ana", "pa:ss"},
        {"", "ana:", "ana", ""},
        {"", ":pass", "", ""},
        {"", "nocolon", "", ""},
        {"", " a : b ", " a ", " b "}, // nothing is trimmed
        {"http://h/get.php?username=u1&password=p1", ":ignored", "u1", "p1"},
        {"http://h/get.php?user=u2&password=&pass=p2", "", "u2", "p2"},
        {"http://h/get.php?username=u3&password=p3", "x:y", "x", "y"},
    };
    for (const Case &c : cases) {
        const Credentials got =
            UniversalPlaylistParser::_credentialsFor(QString::fromUtf8(c.source), QString::fromUtf8(c.credentials));
        EXPECT_EQ(got.username, QString::fromUtf8(c.user)) << c.source << " / " << c.credentials;
        EXPECT_EQ(got.password, QString::fromUtf8(c.password)) << c.source << " / " << c.credentials;
    }
    // The splitter used without an address follows the same first-colon rule.
    const Credentials alone = UniversalPlaylistParser::_splitCredentials(QStringLiteral("ana:pw"));
    EXPECT_EQ(alone.username, "ana");
    EXPECT_EQ(alone.password, "pw");
    EXPECT_TRUE(UniversalPlaylistParser::_splitCredentials(QStringLiteral("nocolon")).username.isEmpty());
}

TEST(M3uSyntax, AttributesAndTitleComma)
{
    // Keys are lowercased, spaces around '=' are allowed, and single or double quotes delimit
    // values. A repeated key keeps its first position with its last value, so tvg-id stays first
    // but holds "c". The leading duration is skipped.
    EXPECT_EQ(m3u::parseAttributes(u"-1 tvg-id=\"a b\" Group-Title = 'x, y' tvg-chno=5 tvg-id=\"c\""),
              (Pairs{{"tvg-id", "c"}, {"group-title", "x, y"}, {"tvg-chno", "5"}}));
    // An unclosed quote does not swallow the rest of the line: the value runs to the next space
    // and keeps its quote mark. Tokens without '=' give no pair.
    EXPECT_EQ(m3u::parseAttributes(u"-1 tvg-name=\"open end"), (Pairs{{"tvg-name", "\"open"}}));
    EXPECT_EQ(m3u::parseAttributes(u"-1 duration only"), Pairs{});
    EXPECT_EQ(m3u::parseAttributes(u"channel=\"ÑAndú\""), (Pairs{{"channel", QStringLiteral("ÑAndú")}}));

    // findExtInfComma gives the byte index of the first comma outside a quoted run, or -1 when
    // there is none.
    struct Case {
        const char *line;
        qsizetype comma;
    };
    // Worked index: "#EXTINF:" is bytes 0 to 7, "-1" 8 to 9, a space 10, "group-title=" 11 to 22,
    // the quoted a,b 23 to 27, so the title comma is 28. In "#EXTINF:-1,Title, with comma" the
    // first comma is 10, and later commas belong to the title.
    const Case cases[] = {
        {"#EXTINF:-1 group-title=\"a,b\",Title", 28},
        {"#EXTINF:-1 group-title='a,b',Title", 28},
        {"#EXTINF:-1,Title, with comma", 10},
        {"#EXTINF:-1 tvg-name=\"x\"", -1},
        {"#EXTINF:-1 tvg-name=\"never closed,Title", -1},
        {"#EXTINF:,", 8},
        {"#EXTINF:", -1},
        {"#EXTINF:-1 a=\"x'y\",T", 18},       // the other quote inside a run is text
        {"#EXTINF:-1 a='x',b=\"y,z\",T", 16}, // the first comma comes before any run
        {"#EXTINF:-1 a=\"\",T", 15},
        {"#EXTINF:-1 it's,T", -1}, // a lone apostrophe opens a run that never closes
    };
    for (const Case &c : cases)
        EXPECT_EQ(m3u::findExtInfComma(QByteArrayView(c.line)), c.comma) << c.line;
}

TEST(M3uSyntax, AddressesTakenWithoutParsingAreWhatQUrlGivesBack)
{
    // The reader skips QUrl for plain addresses; whenever it does, the
    // result must be the very text QUrl would have produced.
    const char *plain[] = {
        "http://line.example.com:8080/live/u/p/1001.ts",
        "https://cdn-1.example.net/a/b.m3u8?token=a1&x=y+z",
        "http://10.0.0.1:8000",
        "http://h.example/a/./b/../c.ts",
        "http://h.example/p!$&'()*+,;=:@~_-.x?q=!$&'()*+,;=:@/?",
        "http://h.example?x=1",
        "http://h.example:80/a",
        "https://h.example:443/a",
        "http://h.example:65535/a",
    };
    // Each address that the fast path accepts must give a valid QUrl with a host, whose encoded
    // form equals the input byte for byte.
    for (const char *a : plain) {
        EXPECT_TRUE(m3u::isPlainAddress(QByteArrayView(a))) << a;
        const QUrl url(QString::fromLatin1(a));
        EXPECT_TRUE(url.isValid() && !url.host().isEmpty()) << a;
        EXPECT_EQ(url.toEncoded(), QByteArray(a)) << a;
    }
    // Each of these needs real parsing. Examples: an uppercase host, a space, a percent escape, a
    // fragment, short, hex or octal IPv4 forms, bad or empty ports, empty or trailing labels, user
    // info, non-ASCII, another scheme, IPv6, characters QUrl escapes, a relative path, a hyphen at
    // a label edge, an all-digit host, a bad dotted quad and an IDNA label.
    const char *parsed[] = {
        "http://H.example/a",     "http://h.example/a b",  "http://h.example/%41",  "http://h.example/a#f",
        "http://127.1/a",         "http://0x7f.0.0.1/a",   "http://010.0.0.1/a",    "http://h.example:08/a",
        "http://h.example:99999", "http://h.example:/a",   "http://h..example/a",   "http://h.example./a",
        "http://u:p@h.example/a", "http://h.example/ñ",    "ftp://h.example/a",     "http://[::1]/a",
        "http://h.example/a\"b",  "http://h.example/a<b>", "http://h.example/a\\b", "http://h.example/a{b}",
        "http://h.example/a|b",   "http://h.example/a^b",  "http://h.example/a`b",  "relative/path.ts",
        "http://a-.b/x.ts",       "http://-a.b/x.ts",      "http://a.b-/x.ts",      "http://11111111111/",
        "http://1111.0.0.1/",     "http://xn--zca.com/",
    };
    for (const char *a : parsed)
        EXPECT_FALSE(m3u::isPlainAddress(QByteArrayView(a))) << a;
    // A 63-letter label is accepted, and one more letter makes it a 64-letter label, which is
    // rejected.
    const QByteArray label63(63, 'a');
    EXPECT_TRUE(m3u::isPlainAddress(QByteArrayView("http://" + label63 + ".b/x.ts")));
    EXPECT_FALSE(m3u::isPlainAddress(QByteArrayView("http://" + label63 + "a.b/x.ts")));
}

TEST(M3uSyntax, PlainHostsAreHostsQUrlTakesUnchanged)
{
    // Every host of up to six characters from letters, digits, hyphens and
    // dots, some in the IDNA form, and labels around the length limit.
    std::vector<QByteArray> hosts;
    // Grows hosts one character at a time over four characters: 4 + 16 + 64 + 256 + 1024 + 4096 =
    // 5460 hosts of lengths 1 to 6.
    std::vector<QByteArray> layer{QByteArray()};
    for (int length = 1; length <= 6; ++length) {
        std::vector<QByteArray> next;
        for (const QByteArray &h : layer)
            for (char c : {'a', '0', '-', '.'})
                next.push_back(h + c);
        hosts.insert(hosts.end(), next.begin(), next.end());
        layer = std::move(next);
    }
    for (const char *h : {"xn--", "xn--a", "xn--zca", "xn--a-", "xn--0.a", "a.xn--", "xn--bcher-kva.ch"})
        hosts.emplace_back(h);
    // Labels of 62, 63 and 64 letters: alone, followed by another label, and ending in a hyphen.
    for (int length : {62, 63, 64})
        for (const char *tail : {"", ".b", "-"})
            hosts.push_back(QByteArray(length, 'a') + tail);
    int plain = 0;
    for (const QByteArray &host : hosts) {
        // Each host is tried in two shapes, with a path and with a port. Only addresses the fast
        // path calls plain are checked against QUrl, because the rule only promises agreement when
        // it takes the shortcut.
        for (const QByteArray &address : {"http://" + host + "/x.ts", "https://" + host + ":8080"}) {
            if (!m3u::isPlainAddress(QByteArrayView(address)))
                continue;
            ++plain;
            const QUrl url(QString::fromLatin1(address));
            ASSERT_TRUE(url.isValid() && !url.host().isEmpty()) << address.constData();
            ASSERT_EQ(url.toEncoded(), address);
        }
    }
    // Without this floor, a rule that never calls anything plain would pass the loop above without
    // checking anything.
    EXPECT_GT(plain, 500); // the rule is not simply "never plain"
}

// ---- the line reader over real HTTP -------------------------------------

TEST_F(M3uLoad, ReadsAttributesTitlesAndTheGuideAddress)
{
    server.fixed("/list.m3u", 200, fixture("attributes.m3u"), "audio/x-mpegurl");
    // The caller's headers go with the request as they are.
    const HttpHeaders headers{{"User-Agent", "MyBox/2.0"}, {"Referer", "https://portal.example/"}};
    // The extra headers go in through load's third argument, which the other tests leave empty.
    const auto p = vktest::await(UniversalPlaylistParser::load(server.url("/list.m3u").toString(), QString(), headers));

    // Seven entries. The repeated "Sin Grupo" shows that duplicate entries are kept, not merged.
    EXPECT_EQ(names(*p), (QStringList{"Noticias 24", "Deportes, en vivo", "Sin Coma", "Title After Comma", "Radio Uno",
                                      "Sin Grupo", "Sin Grupo"}));
    ASSERT_EQ(p->channels().size(), 7);
    EXPECT_TRUE(p->items().isEmpty());
    const auto &first = *p->channels()[0];
    EXPECT_EQ(first.url(), "http://streams.example.net/live/u/p/1001.ts");
    EXPECT_EQ(first.logo(), "http://img.example.net/n24.png");
    EXPECT_EQ(first.group(), "News, Spain");
    EXPECT_EQ(first.number(), "7");
    EXPECT_EQ(first.epgChannelId(), "noticias.es");
    EXPECT_EQ(first.epgUrl(), "http://epg.example.net/guide-a.xml");
    // Attributes keep the order in which they were read, and the loader adds a playlist-format
    // entry at the end.
    EXPECT_EQ(first.attributes().toList(), (Pairs{{"tvg-id", "noticias.es"},
                                                  {"tvg-name", "Noticias 24"},
                                                  {"tvg-logo", "http://img.example.net/n24.png"},
                                                  {"tvg-chno", "7"},
                                                  {"group-title", "News, Spain"},
                                                  {"epg-url", "http://epg.example.net/guide-a.xml"},
                                                  {"playlist-format", "m3u"}}));

    const auto &second = *p->channels()[1];
    EXPECT_EQ(second.group(), "  Sports  "); // kept as written; the category is trimmed
    EXPECT_EQ(second.logo(), "http://img.example.net/d.png");
    EXPECT_EQ(second.url(), "http://streams.example.net/live/u/p/1002.ts"); // #EXTVLCOPT lines are skipped
    EXPECT_EQ(p->channels()[2]->number(), "12");
    EXPECT_EQ(p->channels()[4]->group(), "\"Radio,Title"); // the unclosed quote leaves no title comma
    EXPECT_EQ(p->channels()[5]->group(), "");
    // The same address twice gives two entries.
    EXPECT_EQ(p->channels()[5]->url(), p->channels()[6]->url());
    EXPECT_NE(p->channels()[5].get(), p->channels()[6].get());

    // Live categories appear in order of first use, trimmed, with "Uncategorized" for entries with
    // an empty group. The movie kind is present as a key even though items() is empty.
    EXPECT_EQ(p->categories().value(MediaCategoryKind::live),
              (QStringList{"News, Spain", "Sports", "Kids", "\"Radio,Title", "Uncategorized"}));
    EXPECT_TRUE(p->categories().contains(MediaCategoryKind::movie));
    EXPECT_TRUE(p->categories().value(MediaCategoryKind::series).isEmpty());
    EXPECT_FALSE(p->expiresAt().has_value());
    EXPECT_FALSE(p->playlistName().has_value());

    // Headers given to load are sent unchanged, and no Origin header is added.
    const auto rec = server.last("/list.m3u");
    EXPECT_EQ(rec.header("User-Agent"), "MyBox/2.0");
    EXPECT_EQ(rec.header("Referer"), "https://portal.example/");
    EXPECT_FALSE(rec.hasHeader("Origin"));
}

TEST_F(M3uLoad, LineEndingsAndByteOrderMarkReadAlike)
{
    // Six lines, including an empty one between the two entries, so blank lines must be skipped
    // for every line ending.
    const std::string lines[] = {"#EXTM3U", "#EXTINF:-1 group-title=\"A\",One", "http://h.example/1.ts",
                                 "",        "#EXTINF:-1 group-title=\"B\",Two", "http://h.example/2.ts"};
    struct Case {
        const char *label;
        std::string body;
    };
    // Separators cycle by line index: with three separators, line i ends with seps[i % 3].
    auto joined = [&](const std::vector<std::string> &seps) {
        std::string out;
        for (size_t i = 0; i < std::size(lines); ++i)
            out += lines[i] + seps[i % seps.size()];
        return out;
    };
    // The last row cuts the final '\n', so the last address ends at the end of the body.
    const Case cases[] = {
        {"lf", joined({"\n"})},
        {"crlf", joined({"\r\n"})},
        {"cr", joined({"\r"})},
        {"mixed", joined({"\r\n", "\r", "\n"})},
        {"bom", "\xEF\xBB\xBF" + joined({"\r\n"})},
        {"no final newline", joined({"\n"}).substr(0, joined({"\n"}).size() - 1)},
    };
    for (const Case &c : cases) {
        // The same path is re-registered with each body. Names, addresses and groups must come out
        // the same for all six.
        server.fixed("/list.m3u", 200, c.body);
        const auto p = load(server.url("/list.m3u").toString());
        EXPECT_EQ(names(*p), (QStringList{"One", "Two"})) << c.label;
        EXPECT_EQ(urls(*p), (QStringList{"http://h.example/1.ts", "http://h.example/2.ts"})) << c.label;
        EXPECT_EQ(p->categories().value(MediaCategoryKind::live), (QStringList{"A", "B"})) << c.label;
    }
}

TEST_F(M3uLoad, RelativeBareAndUnreadableAddresses)
{
    server.fixed("/lists/sub/relative.m3u", 200, fixture("relative.m3u"));
    server.fixed("/lists/bare.m3u", 200, fixture("bare.m3u"));
    const QString base = server.base();

    // Relative addresses resolve against the playlist address: a plain relative path under
    // /lists/sub/, and a root-relative one against the server. An absolute address is kept as it
    // is.
    const auto rel = load(base + "/lists/sub/relative.m3u");
    EXPECT_EQ(urls(*rel), (QStringList{base + "/lists/sub/streams/one.m3u8", base + "/abs/two.ts",
                                       "http://streams.example.net/live/u/p/kept.ts"}));
    // The unreadable address is skipped; its title and group wait for the next one.
    EXPECT_EQ(names(*rel), (QStringList{"Relative One", "Root Relative", "Bad Port Survives"}));
    EXPECT_EQ(rel->channels()[2]->group(), "Local");

    // Requested in the extended form: the entries say so.
    const auto bare = load(base + "/lists/bare.m3u?type=m3u_plus");
    // Bare address lines get the names Stream 1 to 3 for the IP addresses. File names give Canal
    // Uno HD, with underscores and double hyphens turned into spaces and the extension dropped.
    // Live%20News gives Live News. A trailing slash in an address is kept.
    EXPECT_EQ(names(*bare), (QStringList{"Stream 1", "Stream 2", "Stream 3", "Canal Uno HD", "Live News"}));
    EXPECT_EQ(urls(*bare), (QStringList{"http://10.0.0.1:8000", "http://10.0.0.2:8000/", "http://10.0.0.3:8000",
                                        base + "/lists/Canal_Uno--HD.ts", base + "/lists/Live%20News"}));
    // The first bare entry gets playlist-format m3u_plus from the query, plus a bare-entry flag.
    EXPECT_EQ(bare->channels()[0]->attributes().toList(),
              (Pairs{{"playlist-format", "m3u_plus"}, {"bare-entry", "true"}}));
    EXPECT_EQ(bare->categories().value(MediaCategoryKind::live), QStringList{"Uncategorized"});
}

TEST_F(M3uLoad, HlsMasterVariantsAndMediaPlaylists)
{
    server.fixed("/hls/master.m3u8", 200, fixture("hls_master.m3u8"), "application/vnd.apple.mpegurl");
    server.fixed("/vod/Mi_Serie--Final.m3u8", 200, fixture("hls_media.m3u8"));
    server.fixed("/vod/_Canal_.m3u8", 200, fixture("hls_media.m3u8"));
    const QString base = server.base();

    const auto master = load(base + "/hls/master.m3u8");
    // Variant names, as expected here: the first variant's own name, then a resolution, then a
    // bandwidth. The last entry is named "HLS stream" and resolves root-relative to /top.m3u8.
    EXPECT_EQ(names(*master), (QStringList{"Low, SD", "1280x720", "2800000", "HLS stream"}));
    EXPECT_EQ(urls(*master), (QStringList{base + "/hls/low/index.m3u8", base + "/hls/mid/index.m3u8",
                                          base + "/hls/high/index.m3u8", base + "/top.m3u8"}));
    // Variant attribute keys are lowercased, and group-title HLS and a tvg-name copy of the name
    // are added.
    EXPECT_EQ(master->channels()[0]->attributes().toList(), (Pairs{{"bandwidth", "800000"},
                                                                   {"resolution", "640x360"},
                                                                   {"name", "Low, SD"},
                                                                   {"group-title", "HLS"},
                                                                   {"tvg-name", "Low, SD"},
                                                                   {"playlist-format", "m3u"}}));
    EXPECT_EQ(master->channels()[3]->attributes().value(u"codecs"), "avc1.4d401f,mp4a.40.2");
    EXPECT_EQ(master->categories().value(MediaCategoryKind::live), QStringList{"HLS"});

    // A media playlist, which has no variants, becomes one channel whose address is the playlist
    // itself. It is named from the file: Mi_Serie--Final gives "Mi Serie Final".
    const auto media = load(base + "/vod/Mi_Serie--Final.m3u8");
    ASSERT_EQ(media->channels().size(), 1);
    const auto &ch = *media->channels()[0];
    EXPECT_EQ(ch.name(), "Mi Serie Final");
    EXPECT_EQ(ch.url(), base + "/vod/Mi_Serie--Final.m3u8");
    EXPECT_EQ(ch.group(), "HLS");
    EXPECT_EQ(ch.attributes().toList(), (Pairs{{"playlist-format", "hls"}}));
    EXPECT_TRUE(media->items().isEmpty());
    EXPECT_EQ(media->categories().value(MediaCategoryKind::live), QStringList{"HLS"});
    EXPECT_EQ(load(base + "/vod/_Canal_.m3u8")->channels()[0]->name(), " Canal "); // not trimmed
}

TEST_F(M3uLoad, KindComesFromGroupTypeAttributesAndAddressPathOnly)
{
    server.fixed("/kinds.m3u", 200, fixture("kinds.m3u"));
    const auto p = load(server.url("/kinds.m3u").toString());

    // Host names, user info and queries with "vod", "cine", "film", "show" or "series" do not count.
    EXPECT_EQ(names(*p), (QStringList{"Canal Uno", "Canal Dos", "Canal Tres"}));
    QStringList items, types;
    for (const auto &i : p->items()) {
        items.append(i->title());
        types.append(i->type());
    }
    // Five items in file order. The kinds show that Talk and Typed are series and that Cinema is a
    // movie.
    EXPECT_EQ(items, (QStringList{"A Movie", "An Episode", "Talk", "Cinema", "Typed"}));
    EXPECT_EQ(types, (QStringList{"movie", "series", "series", "movie", "series"}));
    EXPECT_TRUE(p->items()[0]->episodes().isEmpty());
    // Series items carry one episode holding the entry's address and image, and that image is also
    // the poster. Movie items have no episodes.
    ASSERT_EQ(p->items()[4]->episodes().size(), 1);
    const auto &episode = *p->items()[4]->episodes()[0];
    EXPECT_EQ(episode.title(), "Typed");
    EXPECT_EQ(episode.url(), "http://provider.example.net/live/u/p/7.ts");
    EXPECT_EQ(episode.image(), "http://img.example.net/x.jpg");
    EXPECT_EQ(p->items()[4]->poster(), "http://img.example.net/x.jpg");

    EXPECT_EQ(p->categories().value(MediaCategoryKind::live), QStringList{"News"});
    // A group used by both kinds, Entertainment, is listed under movie and under series.
    EXPECT_EQ(p->categories().value(MediaCategoryKind::movie), (QStringList{"Entertainment", "Premium"}));
    EXPECT_EQ(p->categories().value(MediaCategoryKind::series), (QStringList{"Entertainment", "Late Show", "X"}));

    // A show word in the group makes a series. A VOD content type makes a movie. A movie word in
    // the decoded path makes a movie, while the show word in the host is ignored. In the last case
    // the host and the query both hold words, the path has none, so the entry is live.
    EXPECT_EQ(m3u::entryKind("Talk Show", {}, QUrl("http://h/live/1.ts")), "series");
    EXPECT_EQ(m3u::entryKind("News", {{"content-type", "VOD"}}, QUrl("http://h/1.ts")), "movie");
    EXPECT_EQ(m3u::entryKind("News", {}, QUrl("http://showcase.example/Pel%C3%ADcula/pelicula.ts")), "movie");
    EXPECT_EQ(m3u::entryKind("News", {}, QUrl("http://cinema.example:8080/1.ts?x=serie")), "live");

    // Words in any case and in any of the texts; a series word wins over a
    // movie word wherever each stands; a word cut short is no word.
    struct Kind {
        const char *group;
        QList<QPair<QString, QString>> attributes;
        const char *address;
        const char *kind;
    };
    // A series word beats a movie word even across texts: a Movies group with a series path gives
    // series. Seri, mov and vo are cut-short words and count for nothing. A tvg-name holding Movie
    // is ignored.
    const Kind kinds[] = {
        {"Movies", {}, "http://h/series/1.mkv", "series"},
        {"News", {{"type", "SERIES"}}, "http://h/VOD/1.ts", "series"},
        {"SEASON 2", {{"content-type", "film"}}, "http://h/1.ts", "series"},
        {"News", {{"tvg-id", "film.es"}}, "http://h/1.ts", "movie"},
        {"News", {}, "http://h/x/MoViE", "movie"},
        {"Seri", {{"type", "mov"}}, "http://h/vo/seri", "live"},
        {"", {{"tvg-name", "Movie"}}, "http://h/1.ts", "live"}, // only type, content-type and tvg-id count
    };
    for (const Kind &k : kinds)
        EXPECT_EQ(m3u::entryKind(k.group, k.attributes, QUrl(k.address)), k.kind) << k.group << " " << k.address;
}

TEST_F(M3uLoad, PagesThatAreNotPlaylistsFail)
{
    server.fixed("/expired.php", 200, fixture("expired.html"), "text/html");
    server.fixed("/json", 200, R"({"user_info":{"auth":0}})", "application/json");
    server.fixed("/list", 200, "\n  [\"http://h.example/1.ts\"]\n", "application/json");
    server.fixed("/comments", 200, "#EXTM3U\n# nothing here\n#EXTVLCOPT:x=y\n");
    server.fixed("/empty", 200, "");
    // The type=m3u query makes each path load as M3U. The bodies are HTML, a JSON object, a JSON
    // array holding an address, only comments, and empty. None yields a playable entry, so each
    // gives the same FormatError.
    for (const char *path :
         {"/expired.php?type=m3u", "/json?type=m3u", "/list?type=m3u", "/comments?type=m3u", "/empty?type=m3u"}) {
        const auto e = loadFails<FormatError>(server.url(QString::fromLatin1(path)).toString());
        EXPECT_EQ(e.message(), "No playable entries were found in M3U.") << path;
    }

    // A playlist whose first line happens to be markup still loads when it is tagged.
    server.fixed("/tagged", 200, "<!-- generated -->\n#EXTINF:-1,One\nhttp://h.example/1.ts\n");
    // The markup line is not taken as proof of a web page once an #EXTINF entry follows.
    EXPECT_TRUE(names(*load(server.url("/tagged?type=m3u").toString())).contains("One"));
}

TEST_F(M3uLoad, MalformedUtf8IsReplacedNotFatal)
{
    // The bytes include a lone \xF1 inside the group, a valid two-byte ñ, and the invalid pair
    // \xFF\xFE in the title.
    server.fixed("/list.m3u", 200,
                 "#EXTM3U\n#EXTINF:-1 group-title=\"Espa\xF1"
                 "a\",Canal \xC3\xB1 \xFF\xFE ok\nhttp://h.example/1.ts\n");
    const auto p = load(server.url("/list.m3u").toString());
    ASSERT_EQ(p->channels().size(), 1);
    // Each invalid byte here becomes one U+FFFD: the pair gives two, while the valid sequence
    // decodes to ñ.
    EXPECT_EQ(p->channels()[0]->name(), QStringLiteral("Canal ñ \uFFFD\uFFFD ok"));
    EXPECT_EQ(p->channels()[0]->group(), QStringLiteral("Espa\uFFFDa"));
}

TEST_F(M3uLoad, HttpFailuresKeepTheAddressOutOfTheirText)
{
    server.fixed("/missing.m3u", 404, "nope");
    server.fixed("/broken.m3u", 503, "busy");
    server.stall("/slow.m3u");
    const QString secretQuery = QStringLiteral("?username=ana&password=") + kPassword;

    // A 404 or 503 reply becomes a ClientError carrying the status in its message and in status().
    // url() keeps the full address, password included, while what() must not show it.
    for (const auto &[path, status] : {std::pair{"/missing.m3u", 404}, std::pair{"/broken.m3u", 503}}) {
        const QString source = server.base() + QString::fromLatin1(path) + secretQuery;
        const auto e = loadFails<ClientError>(source);
        EXPECT_EQ(e.message(), QStringLiteral("Playlist request failed with HTTP %1.").arg(status));
        EXPECT_EQ(e.status(), status);
        EXPECT_EQ(e.url(), QUrl(source)); // kept for diagnosis
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(kPassword));
    }

    // The limit covers the whole exchange: a body that keeps trickling in fails too.
    EXPECT_EQ(UniversalPlaylistParser::m3uRequestLimit(), 60s);
    // The body is served slowly in pieces, so data keeps arriving while the exchange as a whole
    // outlasts the 300 ms limit set next.
    server.trickle("/trickle.m3u", "#EXTINF:-1,One\nhttp://h.example/1.ts\n" + std::string(4000, '#'), 10, 50ms);
    UniversalPlaylistParser::setM3uRequestLimit(300ms);
    // Both a silent server and a trickling one end in TimeoutError, with neither the password nor
    // the host in the message.
    for (const char *path : {"/slow.m3u", "/trickle.m3u"}) {
        const auto timeout = loadFails<TimeoutError>(server.base() + QString::fromLatin1(path) + secretQuery);
        EXPECT_FALSE(timeout.message().contains(kPassword)) << path;
        EXPECT_FALSE(timeout.message().contains("127.0.0.1")) << path;
    }

    // Binds a free local port and closes it at once, so a connection there is refused. That
    // failure must also keep the address out of its message.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const auto refused = loadFails<ClientError>(QStringLiteral("http://127.0.0.1:%1/list.m3u").arg(port) + secretQuery);
    EXPECT_FALSE(refused.message().contains(kPassword));
    EXPECT_FALSE(refused.message().contains("127.0.0.1"));

    // No scheme, or no host, fails before any request with the invalid-URL message.
    EXPECT_EQ(loadFails<FormatError>(QStringLiteral("list.m3u")).message(), "The playlist URL is invalid.");
    EXPECT_EQ(loadFails<FormatError>(QStringLiteral("http:///list.m3u")).message(), "The playlist URL is invalid.");
}

// ---- the choice of loader ----------------------------------------------

TEST_F(M3uLoad, DirectAddressesLoadWithoutARequest)
{
    // A direct media address becomes one movie item without contacting the server. The title is
    // the file name lowercased, with separators collapsed to single spaces and the extension
    // dropped: "mi pelicula final 2024". The query stays in the item's address.
    const auto movie = load(server.base() + "/media/Mi_Pelicula-Final--2024.MP4?token=x");
    ASSERT_EQ(movie->items().size(), 1);
    EXPECT_TRUE(movie->channels().isEmpty());
    const auto &item = *movie->items()[0];
    EXPECT_EQ(item.title(), "mi pelicula final 2024");
    EXPECT_EQ(item.groupTitle(), "Movies");
    EXPECT_EQ(item.type(), "movie");
    EXPECT_TRUE(item.attributes().isEmpty());
    EXPECT_EQ(item.url(), server.base() + "/media/Mi_Pelicula-Final--2024.MP4?token=x");
    EXPECT_EQ(movie->categories().value(MediaCategoryKind::movie), QStringList{"Movies"});
    EXPECT_TRUE(movie->categories().value(MediaCategoryKind::live).isEmpty());

    // A .TS file becomes a live channel in group LIVE, named from the lowercased file name.
    const auto live = load(server.base() + "/live/Canal.TS");
    ASSERT_EQ(live->channels().size(), 1);
    EXPECT_EQ(live->channels()[0]->name(), "canal");
    EXPECT_EQ(live->channels()[0]->group(), "LIVE");
    EXPECT_EQ(live->categories().value(MediaCategoryKind::live), QStringList{"LIVE"});
    // A file name with nothing before its extension falls back to "Direct media".
    EXPECT_EQ(load(server.base() + "/.mkv")->items()[0]->title(), "Direct media");
    // Zero hits on the server confirm that none of the direct loads made a request.
    EXPECT_EQ(server.totalHits(), 0);

    // A path with no scheme or host fails as an invalid media address.
    EXPECT_EQ(loadFails<FormatError>(QStringLiteral("/media/clip.mp4")).message(), "The media URL is invalid.");
}

TEST_F(M3uLoad, GetPhpTriesXtreamThenThePlaylistResponse)
{
    server.fixed("/get.php", 200, "#EXTM3U\n#EXTINF:-1,One\nhttp://h.example/1.ts\n");
    const QString source = server.base() + "/get.php?username=ana&password=" + kPassword + "&type=m3u";
    LogCapture log;
    // The query carries user and password, so the API is tried first. When that fails, the
    // playlist reply is used, and get.php is hit once.
    const auto p = load(source);
    EXPECT_EQ(names(*p), QStringList{"One"});
    EXPECT_EQ(server.hits("/get.php"), 1);
    EXPECT_TRUE(log.has("Xtream playlist unavailable, trying playlist response: "));
    EXPECT_FALSE(log.has("M3U request failed"));
    // Every captured line, including the logged API failure, must leave out the password.
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
}

TEST_F(M3uLoad, GetPhpAsksEachRoadOnceAndTellsThePlaylistsOwnFailure)
{
    server.fixed("/get.php", 404, "nope");
    // The API answers with a web page: its failure is only logged.
    server.fixed("/player_api.php", 200, "<html><body>Welcome</body></html>", "text/html");
    const QString source = server.base() + "/get.php?username=ana&password=" + kPassword;
    {
        LogCapture log;
        // The playlist's own 404 is reported, not the API's web-page failure.
        EXPECT_EQ(loadFails<ClientError>(source).message(), "Playlist request failed with HTTP 404.");
        EXPECT_EQ(server.hits("/get.php"), 1);
        // The account and the three category lists, asked once.
        EXPECT_EQ(server.hits("/player_api.php"), 4);
        EXPECT_TRUE(log.has("Xtream playlist unavailable, trying playlist response: "));
        EXPECT_FALSE(log.has("M3U request failed"));
        for (const QString &line : log.lines())
            EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
    }
    // Clears hit counts so the second block counts only its own requests.
    server.resetRecords();
    {
        LogCapture log;
        // Explicit credentials that match the query give the same result: one playlist request and
        // the playlist's 404.
        const auto e = loadFails<ClientError>(source, QStringLiteral("ana:") + kPassword);
        EXPECT_EQ(e.message(), "Playlist request failed with HTTP 404.");
        EXPECT_EQ(server.hits("/get.php"), 1);
        EXPECT_FALSE(log.has("M3U request failed"));
    }
}

// A server that takes the requests and never answers: the load ends at its
// one deadline, whatever road it was on, and says so in those words. The
// limits keep the real proportions (an API request 45 s of a 60 s load).
TEST_F(M3uLoad, ASilentServerEndsAtTheLoadsOneDeadline)
{
    // The proportions match the defaults: one API request limit of 1 s inside a 2 s load deadline.
    UniversalPlaylistParser::setXtreamRequestLimit(1s);
    UniversalPlaylistParser::setLoadDeadline(2s);
    struct Case {
        const char *name;
        bool apiAnswersWithAPage;
        const char *path;
        int apiHits;
    };
    const Case cases[] = {
        {"get.php, the API silent too", false, "/get.php", 4},
        {"get.php, a web page at the API", true, "/get.php", 4},
        // The playlist address is asked first and takes the whole deadline.
        {"gets.php, the API silent too", false, "/gets.php", 0},
    };
    // Each case gets its own silent server. It is stopped, and the client dropped, so stalled
    // keep-alive connections do not hold up the next case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vktest::TestServer silent;
        silent.stall(c.path);
        if (c.apiAnswersWithAPage)
            silent.fixed("/player_api.php", 200, "<html><body>Welcome</body></html>", "text/html");
        else
            silent.stall("/player_api.php");
        const QString source = silent.base() + QLatin1String(c.path) + "?username=ana&password=" + kPassword;
        const auto e = loadFails<TimeoutError>(source);
        // The message names the whole-load deadline of 2 seconds, not the 1 s per-request limit.
        EXPECT_EQ(e.message(), "The playlist did not finish loading within 2 seconds.");
        // Each address is asked once. For get.php the four API requests are still issued, whether
        // the API stalls or answers with a page. For gets.php the playlist request uses up the
        // deadline, so the API is never reached.
        EXPECT_EQ(silent.hits(c.path), 1);
        EXPECT_EQ(silent.hits("/player_api.php"), c.apiHits);
        silent.stop();
        dropSharedClient();
    }
}

TEST_F(M3uLoad, GetsPhpAndTransportStreamOutputLoadAsPlaylistFirst)
{
    server.fixed("/gets.php", 200, "#EXTINF:-1,One\nhttp://h.example/1.ts\n");
    server.fixed("/playlist", 200, "#EXTINF:-1,Two\nhttp://h.example/2.ts\n");
    server.fixed("/down/gets.php", 500, "down");
    LogCapture log;

    // gets.php and output=ts both load as playlists first. Their success leaves no log lines, as
    // checked below.
    EXPECT_EQ(names(*load(server.base() + "/gets.php?username=a&password=b")), QStringList{"One"});
    EXPECT_EQ(names(*load(server.base() + "/playlist?username=a&password=b&output=ts")), QStringList{"Two"});
    EXPECT_EQ(server.hits("/gets.php"), 1);
    EXPECT_EQ(server.hits("/playlist"), 1);
    EXPECT_TRUE(log.lines().isEmpty());

    // With credentials given, the playlist failure is final.
    const auto given = loadFails<ClientError>(server.base() + "/down/gets.php?username=a&password=b", "a:b");
    EXPECT_EQ(given.message(), "Playlist request failed with HTTP 500.");
    EXPECT_FALSE(log.has("M3U request failed"));
    // Without a complete query there is nothing to try either.
    EXPECT_EQ(loadFails<ClientError>(server.base() + "/down/gets.php?username=a").message(),
              "Playlist request failed with HTTP 500.");
    EXPECT_FALSE(log.has("M3U request failed"));

    // Empty credentials and a complete query: the API is tried too, and
    // when it fails as well the playlist's own failure is told.
    EXPECT_EQ(loadFails<ClientError>(server.base() + "/down/gets.php?username=a&password=b").message(),
              "Playlist request failed with HTTP 500.");
    EXPECT_TRUE(log.has("M3U request failed, trying Xtream API: ClientException"));
    // Three hits, one from each of the three loads above, so the fallback did not fetch the
    // playlist again.
    EXPECT_EQ(server.hits("/down/gets.php"), 3);
    EXPECT_FALSE(log.has("Xtream playlist unavailable"));
}

TEST_F(M3uLoad, PlainPlaylistsAndCredentialsHaveNoFallback)
{
    server.fixed("/list.m3u", 404, "nope");
    LogCapture log;
    // A plain .m3u path with user and password in its query still has no API fallback: one
    // request, and its 404.
    EXPECT_EQ(loadFails<ClientError>(server.base() + "/list.m3u?username=a&password=b").message(),
              "Playlist request failed with HTTP 404.");
    EXPECT_EQ(server.hits("/list.m3u"), 1);

    // Credentials choose Xtream: the address is never fetched as a playlist.
    try {
        load(server.base() + "/list.m3u", QStringLiteral("ana:pw"));
        ADD_FAILURE() << "no failure";
    } catch (const std::exception &) {
    }
    EXPECT_EQ(server.hits("/list.m3u"), 1);
    EXPECT_TRUE(log.lines().isEmpty());

    // An .html address without credentials is neither playlist nor media, and fails at format
    // detection.
    EXPECT_EQ(loadFails<FormatError>(server.base() + "/index.html").message(),
              "Enter an Xtream server with username and password, or a playable URL.");
}
