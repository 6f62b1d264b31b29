// Names and dates from a source as they are shown: a byte-order mark, line
// breaks, NUL and other control characters never reach a catalogue name,
// both Xtream readers see a string alike, and an expiry stays a real date.
#include "async_test.h"
#include "test_server.h"

#include "base/errors.h"
#include "sources/m3u_reader.h"
#include "sources/playlist_parser.h"
#include "sources/xtream_json.h"

#include <QUrl>

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <optional>
#include <string>

using namespace vk;

namespace {

// One case for the Xtream test: `json` is pasted raw as the value of the name member, so it can be
// a quoted string with JSON escapes or a bare number; `name` left empty means the test expects the
// entry to be dropped.
struct NameCase {
    const char *what;
    std::string json;                // the name member's value as the server wrote it
    std::optional<std::string> name; // the entry's name; none when the entry has no name and is dropped
};

const std::vector<NameCase> &nameCases()
{
    // Built once, on first call, and shared by every later call.
    static const std::vector<NameCase> cases = {
        {"plain", R"("Uno")", "Uno"},
        {"a leading byte-order mark", "\"\xEF\xBB\xBFNews\"", "News"},
        {"an escaped byte-order mark", R"("\ufeffNews")", "News"},
        {"a byte-order mark alone", R"("\ufeff")", std::nullopt},
        {"marks and spaces around", R"(" \ufeff\ufeff Dos \ufeff")", "Dos"},
        {"a line break inside", R"("Line\nTwo")", "Line Two"},
        {"a tab inside", R"("Tab\tName")", "Tab Name"},
        {"NUL and bell inside", R"("Tr\u0000es\u0007")", "Tres"},
        {"a C1 control inside", R"("Cu\u0085atro")", "Cuatro"},
        {"three NULs", R"("\u0000\u0000\u0000")", std::nullopt},
        {"controls around a space", R"("\u0001 \u0002")", std::nullopt},
        {"a number", "7", "7"},
    };
    return cases;
}

// Wraps the value in a one-object list that carries stream_id 1 and category_id "1". The test
// below hands the same bytes to the tree reader, the walker, and both converters. Example: "7"
// becomes [{"stream_id":1,"name":7,"category_id":"1"}].
QByteArray liveList(const std::string &nameJson)
{
    return QByteArray::fromStdString(R"([{"stream_id":1,"name":)" + nameJson + R"(,"category_id":"1"}])");
}

} // namespace

// For each case, the raw text of the name member must come out the same from the tree reader and
// from the walker. Live and VOD conversion must then give the expected name, or drop the entry.
TEST(ShownNames, BothXtreamReadersAgreeOnEveryName)
{
    const QUrl server(QStringLiteral("http://127.0.0.1:1"));
    const Credentials credentials{QStringLiteral("u"), QStringLiteral("p")};
    for (const NameCase &c : nameCases()) {
        SCOPED_TRACE(c.what);
        const QByteArray body = liveList(c.json);

        // The walker's text and the tree's text of the same member agree.
        const xtream::JsonNode tree = xtream::readTree(body);
        ASSERT_TRUE(tree.isArray());
        // Takes the first item of the array: the list built by liveList holds exactly one object.
        const QString treeText = xtream::textOf(tree.items.front().member("name"));
        QString walkText;
        xtream::JsonNode root;
        // The callback runs for each object the walker yields. With one object in the list,
        // walkText ends as that object's name text.
        xtream::forEachObject(
            body, [&](const xtream::FlatObject &object) { walkText = QString::fromUtf8(object.text("name")); }, root);
        EXPECT_EQ(walkText, treeText);

        const QList<LiveTvChannelPtr> channels = xtream::convertLiveStreams(body, server, credentials, {});
        if (!c.name) {
            // gtest builds the streamed message only when the expectation fails, that is, when the
            // list is not empty. So value(0) there names the entry that should have been dropped.
            EXPECT_TRUE(channels.isEmpty()) << channels.value(0)->name().toStdString();
            continue;
        }
        ASSERT_EQ(channels.size(), 1);
        EXPECT_EQ(channels.front()->name().toStdString(), *c.name);

        // The same body read as a VOD list must give that name as the item's title. Dropped cases
        // never reach this check because of the continue above.
        const QList<MediaCatalogItemPtr> movies = xtream::convertVodStreams(body, server, credentials, {});
        ASSERT_EQ(movies.size(), 1);
        EXPECT_EQ(movies.front()->title().toStdString(), *c.name);
    }
}

// Each case is one M3U entry after the #EXTM3U header. The test checks the name and group it
// yields, and the fallbacks used when nothing readable is left: "Untitled" for a tagged entry,
// "Stream 1" for a bare line.
TEST(ShownNames, M3uNamesAndGroupsHoldNoControlCharacters)
{
    struct Case {
        const char *what;
        std::string lines;
        std::string name;
        std::string group;
    };
    using namespace std::string_literals;
    // The ""s literals keep the embedded NUL bytes; a plain char pointer would stop at the first
    // one.
    const std::vector<Case> cases = {
        {"a title with NULs and a tab", "#EXTINF:-1,Uno\0\0\tDos\nhttp://h.example/1.ts\n"s, "Uno Dos", ""},
        {"a title of controls falls to tvg-name", "#EXTINF:-1 tvg-name=\"Tres\",\x01\x02\nhttp://h.example/1.ts\n"s,
         "Tres", ""},
        {"nothing left anywhere", "#EXTINF:-1 tvg-name=\"\x7f\",\0\0\0\nhttp://h.example/1.ts\n"s, "Untitled", ""},
        {"a group with a vertical tab", "#EXTINF:-1 group-title=\"Ne\vws \",Uno\nhttp://h.example/1.ts\n"s, "Uno",
         "News "},
        {"a bare line of three NULs", "\0\0\0\n"s, "Stream 1", ""},
        {"a bare address whose name is a control", "http://h.example/%01.ts\n"s, "Stream 1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray body = QByteArray::fromStdString("#EXTM3U\n" + c.lines);
        ParsedPlaylistPtr playlist;
        // A parse failure is reported for its own case, and the remaining cases still run.
        try {
            playlist = m3u::parse(body, QUrl(QStringLiteral("http://h.example/list.m3u")), PlaylistFormat::m3u);
        } catch (const FormatError &error) {
            ADD_FAILURE() << error.what();
            continue;
        }
        // Exactly one entry is expected, as either a channel or an item. The name and group are
        // read from whichever list holds it.
        ASSERT_EQ(playlist->channels().size() + playlist->items().size(), 1);
        const QString name =
            playlist->channels().isEmpty() ? playlist->items().front()->title() : playlist->channels().front()->name();
        const QString group = playlist->channels().isEmpty() ? playlist->items().front()->groupTitle()
                                                             : playlist->channels().front()->group();
        EXPECT_EQ(name.toStdString(), c.name);
        EXPECT_EQ(group.toStdString(), c.group);
    }
}

// Each expiry is served in turn from one local server. Dates outside the four-digit years, or not
// after 1970, must give no date. The username has a NUL and a line break between its two words and
// must come out as one line.
TEST(ShownNames, AnAccountExpiryOutsideFourDigitYearsIsNotAvailableAndItsNameIsOneLine)
{
    struct Case {
        const char *expDate;
        std::optional<QString> shown;
    };
    const std::vector<Case> cases = {
        {"1782907200", QStringLiteral("2026-07-01")},   // noon UTC: the same day in every zone but +13 and +14
        {"253402257600", QStringLiteral("9999-12-31")}, // the last day of year 9999
        {"253402300800", std::nullopt},                 // year 10000
        {"253402300800000", std::nullopt},              // milliseconds: year 8031969
        {"99999999999999999999999", std::nullopt},      // past any integer
        {"-86400", std::nullopt},                       // before 1970
        {"0", std::nullopt},
    };
    // One server serves every case. Its handler runs on the server's own thread, so expDate is
    // read and written only under the mutex.
    vktest::TestServer server;
    std::mutex mutex;
    std::string expDate;
    server.route("/player_api.php", [&](const httplib::Request &, httplib::Response &res) {
        std::lock_guard lock(mutex);
        // Asks the client to close the connection after each reply.
        res.set_header("Connection", "close");
        res.set_content(R"({"user_info":{"auth":1,"username":"Ana\u0000\nMar","exp_date":")" + expDate + R"("}})",
                        "application/json");
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expDate);
        {
            std::lock_guard lock(mutex);
            // Sets the value for this case before the fetch that reads it.
            expDate = c.expDate;
        }
        const XtreamAccountInfo info =
            vktest::await(UniversalPlaylistParser::fetchAccountInfo(server.base(), QStringLiteral("u:p")));
        EXPECT_EQ(info.expiresAt, c.shown);
        EXPECT_EQ(info.username, QStringLiteral("Ana Mar")) << "the account's name is shown on one line too";
    }
}
