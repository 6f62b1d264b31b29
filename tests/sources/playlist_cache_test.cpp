/*
 * Tests PlaylistCache, which saves a parsed playlist as a text file of one JSON header line
 * followed by one record line per channel or item, then loads it back. The async save, load, clear
 * and deleteLegacy calls are awaited with vktest::await, while writeFile and readFile are called
 * directly. Helpers build a sample playlist (an M3U-style channel, an Xtream-style channel, a
 * movie and a series) and raw header and channel lines for handwritten files. Every test shares
 * the file at filePath() and its temporary at tempPath(), so each test writes or removes them
 * itself. fork and a second run of the test binary check behaviour across processes.
 */
#include "async_test.h"
#include "test_profile.h"

#include "base/errors.h"
#include "sources/catalogue_arena.h"
#include "sources/playlist_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vk;

namespace {

// Builds the map through the builder, keeping the pairs in the order given.
AttributeMap attrs(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    AttributeMap::Builder b;
    for (const auto &[k, v] : pairs)
        b.set(QByteArrayView(k), QByteArrayView(v));
    return b.build();
}

// expiry defaults to "N/A". Passing an empty string or nullopt tests how an absent expiry reads
// back and how it is written as null.
ParsedPlaylistPtr samplePlaylist(std::optional<QString> expiry = QStringLiteral("N/A"))
{
    // The name has a quote and a non-ASCII letter and the group has spaces at both ends, so the
    // round trip must keep text byte for byte. Its attributes come back empty after load.
    auto m3uChannel = std::make_shared<const LiveTvChannel>(
        "Canal \"Uno\" ñ", "http://img/1.png", "http://h/live/1.ts", " Noticias ",
        attrs({{"tvg-id", "uno.es"}, {"group-title", " Noticias "}, {"playlist-format", "m3u"}}), "7",
        "http://h/guide.xml", "uno.es");
    // Xtream-style attributes. After a reload only epg_channel_id, stream_id and is_adult remain,
    // in that order; num and name do not come back.
    auto xtreamChannel = std::make_shared<const LiveTvChannel>(
        "Sport", "", "http://h/live/u/p/2.ts", "Sports",
        attrs({{"num", "2"}, {"epg_channel_id", "sport.uk"}, {"stream_id", "2"}, {"is_adult", "0"}, {"name", "Sport"}}),
        "2", "", "sport.uk");
    // Of these attributes only stream_id and container_extension come back. name, the empty
    // category_id and rating are dropped, and the rating survives as the item's own field.
    auto movie = std::make_shared<const MediaCatalogItem>("Film", "http://img/f.jpg", "http://h/movie/u/p/10.mkv",
                                                          "Drama", "movie", QList<MediaEpisodePtr>(),
                                                          attrs({{"name", "Film"},
                                                                 {"stream_id", "10"},
                                                                 {"container_extension", "mkv"},
                                                                 {"category_id", ""},
                                                                 {"rating", "7.5"}}),
                                                          "7.5");
    // Only series_id comes back for the series. The empty container_extension is dropped, and the
    // episode list reads back empty.
    auto series = std::make_shared<const MediaCatalogItem>(
        "Show", "", "xtream-series:44", "Comedy", "series",
        QList<MediaEpisodePtr>{std::make_shared<const MediaEpisode>("Show", "http://h/s.mp4", "")},
        attrs({{"series_id", "44"}, {"container_extension", ""}}), "");
    CategoryMap cats;
    cats.insert(MediaCategoryKind::live, {" Noticias ", "Sports"});
    cats.insert(MediaCategoryKind::movie, {"Drama"});
    // The empty series list must still appear after load, both as a key of the category map and as
    // "series":[] in the header line.
    cats.insert(MediaCategoryKind::series, {});
    return std::make_shared<const ParsedPlaylist>(QList<LiveTvChannelPtr>{m3uChannel, xtreamChannel},
                                                  QList<MediaCatalogItemPtr>{movie, series}, cats, expiry,
                                                  QStringLiteral("account"));
}

// Returns an empty array when the file cannot be opened, so a missing file compares as empty
// content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate removes bytes left by an earlier, longer case. The ASSERT inside this void helper
// returns only from the helper, not from the calling test.
void writeRaw(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The smallest header that loads: version 2 and one live category "A". kChannel is a complete
// channel record for it, and the bad-file cases are built from the two.
const QByteArray kHeader = R"({"v":2,"expiresAt":null,"playlistName":null,"categories":{"live":["A"]}})";
const QByteArray kChannel =
    R"({"c":{"name":"One","logo":"","url":"http://h/1.ts","group":"A","number":"","epgUrl":"","epgChannelId":"","attributes":{}}})";

} // namespace

TEST(PlaylistCache, RoundTripKeepsWhatLaterRequestsNeed)
{
    // The save is awaited before the load, so the load reads the file this save wrote.
    vktest::await(PlaylistCache::save(samplePlaylist()));
    const ParsedPlaylistPtr back = vktest::await(PlaylistCache::load());
    ASSERT_TRUE(back);

    ASSERT_EQ(back->channels().size(), 2);
    const auto &c = *back->channels()[0];
    EXPECT_EQ(c.name(), "Canal \"Uno\" ñ");
    EXPECT_EQ(c.logo(), "http://img/1.png");
    EXPECT_EQ(c.url(), "http://h/live/1.ts");
    EXPECT_EQ(c.group(), " Noticias ");
    EXPECT_EQ(c.number(), "7");
    EXPECT_EQ(c.epgUrl(), "http://h/guide.xml");
    EXPECT_EQ(c.epgChannelId(), "uno.es");
    EXPECT_TRUE(c.attributes().isEmpty()); // M3U attribute names are not kept
    // The Xtream channel keeps three of its five attribute names, in their original order.
    EXPECT_EQ(back->channels()[1]->attributes().toList(),
              (QList<QPair<QString, QString>>{{"epg_channel_id", "sport.uk"}, {"stream_id", "2"}, {"is_adult", "0"}}));

    ASSERT_EQ(back->items().size(), 2);
    const auto &movie = *back->items()[0];
    EXPECT_EQ(movie.type(), "movie");
    EXPECT_EQ(movie.rating(), "7.5");
    // The movie's attributes come back in their original order, without the name, the empty
    // category_id and the rating.
    EXPECT_EQ(movie.attributes().toList(),
              (QList<QPair<QString, QString>>{{"stream_id", "10"}, {"container_extension", "mkv"}}));
    const auto &series = *back->items()[1];
    EXPECT_EQ(series.url(), "xtream-series:44");
    EXPECT_TRUE(series.episodes().isEmpty());
    EXPECT_EQ(series.attributes().toList(), (QList<QPair<QString, QString>>{{"series_id", "44"}}));

    // "N/A" is kept as text, not treated as empty.
    EXPECT_EQ(back->expiresAt(), QStringLiteral("N/A"));
    EXPECT_EQ(back->playlistName(), QStringLiteral("account"));
    EXPECT_EQ(back->categories().value(MediaCategoryKind::live), (QStringList{" Noticias ", "Sports"}));
    // The series key survives the round trip even though its list is empty.
    EXPECT_TRUE(back->categories().contains(MediaCategoryKind::series));

    // Empty expiry reads back as absent.
    vktest::await(PlaylistCache::save(samplePlaylist(QString())));
    EXPECT_EQ(vktest::await(PlaylistCache::load())->expiresAt(), std::nullopt);
}

TEST(PlaylistCache, WritesMembersInTheirOrderOneRecordPerLine)
{
    // A nullopt expiry is written as null in the header, as lines[0] expects.
    vktest::await(PlaylistCache::save(samplePlaylist(std::nullopt)));
    const QByteArray file = readAll(PlaylistCache::filePath());
    ASSERT_TRUE(file.endsWith('\n'));
    const QList<QByteArray> lines = file.chopped(1).split('\n');
    // One header line, then one line each for the two channels and the two items, in that order.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(
        lines[0],
        QByteArray(
            R"({"v":2,"expiresAt":null,"playlistName":"account","categories":{"live":[" Noticias ","Sports"],"movie":["Drama"],"series":[]}})"));
    // JSON escapes the quote, but ñ is written as raw UTF-8. The M3U channel's attributes are
    // written as an empty object.
    EXPECT_EQ(
        lines[1],
        QByteArray(
            R"({"c":{"name":"Canal \"Uno\" ñ","logo":"http://img/1.png","url":"http://h/live/1.ts","group":" Noticias ","number":"7","epgUrl":"http://h/guide.xml","epgChannelId":"uno.es","attributes":{}}})"));
    // lines[3] is the movie. The series record on lines[4] is not checked here.
    EXPECT_EQ(
        lines[3],
        QByteArray(
            R"({"m":{"title":"Film","poster":"http://img/f.jpg","url":"http://h/movie/u/p/10.mkv","groupTitle":"Drama","type":"movie","rating":"7.5","attributes":{"stream_id":"10","container_extension":"mkv"}}})"));

    // Stream addresses hold passwords: the file is the owner's alone and
    // lives in the private data folder, not in Documents.
    EXPECT_EQ(QFile::permissions(PlaylistCache::filePath()) &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    // The folder check compares with a trailing "/", so a sibling folder whose name merely starts
    // with the Documents path is not counted as Documents.
    EXPECT_FALSE(PlaylistCache::filePath().startsWith(
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/"));
}

// Each case writes content straight to the cache path and loads it. A channels value of -1 expects
// a null playlist; any other value is the number of channel records kept.
TEST(PlaylistCache, UnusableFilesLoadAsNothingAndBadLinesAreSkipped)
{
    struct Case {
        const char *name;
        QByteArray content;
        int channels; // -1: nothing loads
    } cases[] = {
        {"corrupt header", "{\"v\":2,\n" + kChannel + "\n", -1},
        {"version 1",
         R"({"v":1,"categories":{}})"
         "\n" +
             kChannel + "\n",
         -1},
        {"version as text",
         R"({"v":"2"})"
         "\n" +
             kChannel + "\n",
         -1},
        {"header not an object", "[2]\n" + kChannel + "\n", -1},
        {"no records", kHeader + "\n", -1},
        {"empty file", "", -1},
        {"bad line among good", kHeader + "\n" + kChannel + "\nnot json\n\n" + kChannel + "\n", 2},
        {"record without url",
         kHeader + "\n" +
             R"({"c":{"name":"X","url":null}})"
             "\n" +
             kChannel + "\n",
         1},
        {"truncated last line", kHeader + "\n" + kChannel + "\n" + kChannel.left(40), 1},
        {"CRLF and CR endings", kHeader + "\r\n" + kChannel + "\r" + kChannel + "\r\n", 2},
        {"invalid UTF-8 in a record", kHeader + "\n" + kChannel + "\n{\"c\":{\"name\":\"\xff\",\"url\":\"u\"}}\n", -1},
        // An older build kept control characters: a name of nothing else is no name.
        {"a name of control characters",
         kHeader + "\n" + R"({"c":{"name":"\u0000\u0007","url":"http://h/2.ts"}})" + "\n" +
             R"({"c":{"name":"Line\nTwo","url":"http://h/3.ts"}})" + "\n",
         1},
    };
    // Files whose header is broken, of another version, has a text version or is not an object are
    // rejected whole. So are files with only a header and files with invalid UTF-8 in any line.
    // Bad, URL-less, truncated or control-character-named records are skipped one by one, and CR,
    // LF and CRLF all end a line.
    for (const auto &c : cases) {
        writeRaw(PlaylistCache::filePath(), c.content);
        const ParsedPlaylistPtr p = vktest::await(PlaylistCache::load());
        if (c.channels < 0) {
            EXPECT_FALSE(p) << c.name;
        } else {
            ASSERT_TRUE(p) << c.name;
            EXPECT_EQ(p->channels().size(), c.channels) << c.name;
        }
    }

    // Once the file is gone, load gives null and does not throw.
    QFile::remove(PlaylistCache::filePath());
    EXPECT_FALSE(vktest::await(PlaylistCache::load()));
    // With a directory at the cache path, load gives null and save does not throw, but clear
    // throws StorageError.
    ASSERT_TRUE(QDir().mkpath(PlaylistCache::filePath())); // a directory where the file should be
    EXPECT_FALSE(vktest::await(PlaylistCache::load()));
    vktest::await(PlaylistCache::save(samplePlaylist())); // swallowed
    EXPECT_THROW(vktest::await(PlaylistCache::clear()), StorageError);
    // The directory is removed so later tests can use the cache path again.
    QDir(PlaylistCache::filePath()).removeRecursively();
}

// A forked child writes a different playlist with a hook that exits with code 3 just before the
// temporary replaces the cache. The parent then checks that the old cache is untouched and still
// loads.
TEST(PlaylistCache, SaveInterruptedBeforeReplaceKeepsThePreviousCache)
{
    vktest::await(PlaylistCache::save(samplePlaylist()));
    const QByteArray before = readAll(PlaylistCache::filePath());

    // The fork keeps the hook's _exit inside the child, so the test process goes on.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The process dies after the new file is written, before it replaces the old.
        PlaylistCache::setBeforeReplaceHook([] { _exit(3); });
        auto other = std::make_shared<const ParsedPlaylist>(
            QList<LiveTvChannelPtr>{},
            QList<MediaCatalogItemPtr>{std::make_shared<const MediaCatalogItem>(
                "New", "", "http://n/1.mp4", "", "movie", QList<MediaEpisodePtr>(), AttributeMap(), "")},
            CategoryMap(), std::nullopt, std::nullopt);
        PlaylistCache::writeFile(*other, PlaylistCache::filePath());
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 3 rather than 0 proves that the child stopped in the hook and did not finish
    // writeFile.
    ASSERT_EQ(WEXITSTATUS(status), 3);

    // The interrupted save leaves its temporary behind. Loading in this process does not remove
    // it, and the old file's two channels still load.
    EXPECT_TRUE(QFile::exists(PlaylistCache::tempPath()));
    EXPECT_EQ(readAll(PlaylistCache::filePath()), before);
    ASSERT_TRUE(vktest::await(PlaylistCache::load()));
    EXPECT_EQ(vktest::await(PlaylistCache::load())->channels().size(), 2);

    // Clearing also removes what the interrupted save left behind.
    vktest::await(PlaylistCache::clear());
    EXPECT_FALSE(QFile::exists(PlaylistCache::filePath()));
    EXPECT_FALSE(QFile::exists(PlaylistCache::tempPath()));
    vktest::await(PlaylistCache::clear()); // nothing there: fine
}

// The three calls of each group start before any of them is awaited, so they overlap. The result
// must follow call order. In the first group save, save, clear ends with no file. In the second
// group save, clear, save ends with the small playlist.
TEST(PlaylistCache, OverlappingSavesAndClearsEndInTheLastCallsState)
{
    // A one-channel playlist whose channel name "Only" tells it apart from the two-channel sample.
    auto small =
        std::make_shared<const ParsedPlaylist>(QList<LiveTvChannelPtr>{std::make_shared<const LiveTvChannel>(
                                                   "Only", "", "http://o/1.ts", "", AttributeMap(), "", "", "")},
                                               QList<MediaCatalogItemPtr>{}, CategoryMap(), std::nullopt, std::nullopt);

    // Started without waiting, as the home screen does.
    auto s1 = PlaylistCache::save(samplePlaylist());
    auto s2 = PlaylistCache::save(small);
    auto cl = PlaylistCache::clear();
    vktest::await(std::move(s1));
    vktest::await(std::move(s2));
    vktest::await(std::move(cl));
    EXPECT_FALSE(vktest::await(PlaylistCache::load()));

    auto a = PlaylistCache::save(samplePlaylist());
    auto b = PlaylistCache::clear();
    auto c = PlaylistCache::save(small);
    vktest::await(std::move(a));
    vktest::await(std::move(b));
    vktest::await(std::move(c));
    const ParsedPlaylistPtr last = vktest::await(PlaylistCache::load());
    ASSERT_TRUE(last);
    ASSERT_EQ(last->channels().size(), 1);
    EXPECT_EQ(last->channels()[0]->name(), "Only");
}

// There are exactly two legacy paths. Each is created with its folder and given a stub, and
// deleteLegacy must remove both.
TEST(PlaylistCache, LegacyFileIsDeletedInBothFolders)
{
    const QStringList paths = PlaylistCache::legacyPaths();
    ASSERT_EQ(paths.size(), 2);
    for (const QString &p : paths) {
        QDir().mkpath(QFileInfo(p).absolutePath());
        writeRaw(p, "{}");
    }
    vktest::await(PlaylistCache::deleteLegacy());
    for (const QString &p : paths)
        EXPECT_FALSE(QFile::exists(p)) << p.toStdString();
    vktest::await(PlaylistCache::deleteLegacy()); // nothing there: fine
}

// Each case leaves something at the temporary path before writeFile: a stale file readable by all,
// a link to an existing file, or a link to nothing. In every case the result must be a regular
// 0600 cache file, the temporary must be gone, and the link targets must be untouched and not
// created.
TEST(PlaylistCache, WhateverHasTheTemporaryNameIsReplacedNotWrittenThrough)
{
    const QString victim = vktest::TestProfile::root() + "/victim";
    const QString absent = vktest::TestProfile::root() + "/absent";
    struct Case {
        const char *name;
        std::function<void()> plant;
    } cases[] = {
        {"stale file readable by all",
         [] {
             writeRaw(PlaylistCache::tempPath(), QByteArray(4096, 'x'));
             QFile::setPermissions(PlaylistCache::tempPath(),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
         }},
        {"link to another file", [&] { ASSERT_TRUE(QFile::link(victim, PlaylistCache::tempPath())); }},
        {"link to nothing", [&] { ASSERT_TRUE(QFile::link(absent, PlaylistCache::tempPath())); }},
    };
    for (const auto &c : cases) {
        // Removes the cache, the temporary and the absent link target, so one case's leftovers
        // cannot affect the next.
        for (const QString &p : {PlaylistCache::filePath(), PlaylistCache::tempPath(), absent})
            QFile::remove(p);
        writeRaw(victim, "not the cache");
        c.plant();

        // The write step itself, as the save runs it: a copy of the app
        // killed in its own save may leave the name behind at any time.
        ASSERT_TRUE(PlaylistCache::writeFile(*samplePlaylist(), PlaylistCache::filePath())) << c.name;
        const QFileInfo cache(PlaylistCache::filePath());
        EXPECT_FALSE(cache.isSymLink()) << c.name;
        EXPECT_TRUE(cache.isFile()) << c.name;
        // lstat checks the mode of the path itself rather than of a link target. The 07777 mask
        // drops the file-type bits before comparing with 0600.
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(PlaylistCache::filePath()).constData(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
        // Both checks are needed because exists() follows links and is false for a dangling link,
        // which isSymLink() still reports.
        EXPECT_FALSE(QFileInfo(PlaylistCache::tempPath()).exists() || QFileInfo(PlaylistCache::tempPath()).isSymLink())
            << c.name;
        EXPECT_EQ(readAll(victim), QByteArray("not the cache")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(absent)) << c.name;
        // readFile is synchronous, so the check reads exactly what writeFile left.
        const ParsedPlaylistPtr back = PlaylistCache::readFile(PlaylistCache::filePath());
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(back->channels().size(), 2) << c.name;
    }
}

// Runs itself again in a new process, where the case below is the first
// cache operation there is.
TEST(PlaylistCache, TheFirstOperationOfAProcessRemovesATemporaryAKilledSaveLeft)
{
    // This branch runs only in the child process. It writes a valid cache and 1 MiB of junk at the
    // temporary path, and then the very first load must read the cache and delete the temporary.
    if (qEnvironmentVariableIsSet("VK_CACHE_FIRST_OPERATION")) {
        writeRaw(PlaylistCache::filePath(), kHeader + "\n" + kChannel + "\n");
        writeRaw(PlaylistCache::tempPath(), QByteArray(1 << 20, 'x'));
        const ParsedPlaylistPtr loaded = vktest::await(PlaylistCache::load());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->channels().size(), 1);
        EXPECT_FALSE(QFile::exists(PlaylistCache::tempPath()));
        return;
    }
    // This is the parent branch. It runs the same binary again, filtered to this one test, with
    // the variable set and the output merged.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VK_CACHE_FIRST_OPERATION", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=PlaylistCache.TheFirstOperationOfAProcessRemovesATemporaryAKilledSaveLeft"});
    // The child gets up to 60 s.
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The passed line is required as well as exit code 0, which shows the filtered test really
    // ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
}

// 4000 channels from CatalogueBuilder, with some rounds also adding a movie item, are written to a
// private file. Every LF is then turned into CRLF, the file is read back, and every field and
// attribute list is compared.
TEST(PlaylistCache, ArenaTextsRoundTripAcrossReadStretches)
{
    // Far longer than one read stretch: lines end across stretch boundaries,
    // and one name alone is longer than a stretch.
    const QString huge = QString(5 << 20, QChar(u'x')) + QStringLiteral("ñ");
    // Arabic, Chinese with an emoji, an empty string, a long run of one Arabic letter, and text
    // with a quote and a backslash test how text is escaped and decoded.
    const QStringList texts{QStringLiteral("قناة ١"), QStringLiteral("新闻 📺"), QString(), QString(3000, QChar(u'ص')),
                            QStringLiteral("Canal \"Uno\" \\ ñ")};
    CatalogueBuilder builder;
    AttributeMap::Builder attributes;
    QList<LiveTvChannelPtr> channels;
    QList<MediaCatalogItemPtr> items;
    constexpr int kRounds = 4000;
    for (int i = 0; i < kRounds; ++i) {
        // Round 1234 uses the huge text. Every other round cycles through the five texts, so
        // rounds where i % 5 == 2 use the empty one.
        const QString &t = i == 1234 ? huge : texts[i % texts.size()];
        // An empty text gives the name "n<i>", for example "n2", so every channel has a non-empty
        // name.
        const QString name = t.isEmpty() ? QStringLiteral("n%1").arg(i) : t;
        const QString url = QStringLiteral("http://h/%1/").arg(i) + t.left(2000);
        // The builder is reused, and clearing it keeps one round's attributes out of the next.
        attributes.clear();
        attributes.set(QStringLiteral("stream_id"), QString::number(i));
        // Empty values are not kept.
        attributes.set(QStringLiteral("epg_channel_id"), QStringLiteral("e") + t.left(1000));
        channels.append(builder.channel(name, t.left(3000), url, t.left(50), attributes, QString::number(i), t.left(80),
                                        t.left(1000)));
        // Every 500th round also adds a movie, which gives items at rounds 0, 500, up to 3500:
        // eight in all.
        if (i % 500 == 0)
            items.append(builder.item(name, t.left(100), url, t.left(50), "movie", {}, attributes, t.left(5)));
    }
    const ParsedPlaylist playlist(channels, items, CategoryMap{{MediaCategoryKind::live, texts}}, std::nullopt,
                                  std::nullopt);
    // The process id in the name keeps runs of the test in parallel from sharing a file.
    const QString path = QDir::temp().filePath(QStringLiteral("vk-stretches-%1.ndjson").arg(::getpid()));
    ASSERT_TRUE(PlaylistCache::writeFile(playlist, path));
    // CRLF ends, so some "\r\n" pairs fall across a stretch boundary.
    QByteArray data = readAll(path);
    // The file must be larger than 12 MiB before the CRLF rewrite.
    ASSERT_GT(data.size(), 3 * (4 << 20));
    // JSON writes newlines inside strings as escapes, so every raw LF ends a record and can safely
    // become CRLF.
    data.replace("\n", "\r\n");
    writeRaw(path, data);

    const ParsedPlaylistPtr back = PlaylistCache::readFile(path);
    QFile::remove(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->channels().size(), kRounds);
    ASSERT_EQ(back->items().size(), items.size());
    for (int i = 0; i < kRounds; ++i) {
        const LiveTvChannel &a = *channels[i];
        const LiveTvChannel &b = *back->channels()[i];
        ASSERT_EQ(b.name(), a.name()) << i;
        ASSERT_EQ(b.logo(), a.logo()) << i;
        ASSERT_EQ(b.url(), a.url()) << i;
        ASSERT_EQ(b.group(), a.group()) << i;
        ASSERT_EQ(b.number(), a.number()) << i;
        ASSERT_EQ(b.epgUrl(), a.epgUrl()) << i;
        ASSERT_EQ(b.epgChannelId(), a.epgChannelId()) << i;
        // Attribute lists are compared in order, not as sets.
        ASSERT_EQ(b.attributes().toList(), a.attributes().toList()) << i;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        EXPECT_EQ(back->items()[i]->title(), items[i]->title());
        EXPECT_EQ(back->items()[i]->rating(), items[i]->rating());
        EXPECT_EQ(back->items()[i]->attributes().toList(), items[i]->attributes().toList());
    }
    // The category texts, including the empty one, come back in their order.
    EXPECT_EQ(back->categories().value(MediaCategoryKind::live), texts);
}
