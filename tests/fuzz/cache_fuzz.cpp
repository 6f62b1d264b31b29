// The read side of the catalogue cache: a damaged or foreign file gives a
// catalogue or nothing, and a catalogue read from it saves and reads back
// unchanged once the reader has normalised it.
#include "base/errors.h"
#include "fuzz_support.h"
#include "sources/m3u_reader.h"
#include "sources/playlist_cache.h"
#include "sources/xtream_json.h"

#include <QFile>
#include <QUrl>

#include <cstdio>

namespace {
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(VK_FIXTURES_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        vkfuzz::fail("fixture missing", file.fileName());
    return file.readAll();
}

// Cache files written by the real writer from catalogues of the fixtures.
void writeSeeds(const QString &dir)
{
    using vk::ParsedPlaylist;
    const QUrl base(QStringLiteral("http://127.0.0.1:8080/get.php?username=u&password=p"));
    std::vector<std::pair<QString, vk::ParsedPlaylistPtr>> catalogues;
    for (const char *name : {"m3u/attributes.m3u", "m3u/kinds.m3u", "m3u/relative.m3u", "m3u/bare.m3u"})
        catalogues.emplace_back(QString::fromLatin1(name).section(u'/', 1),
                                vk::m3u::parse(fixture(name), base, vk::PlaylistFormat::m3uPlus));
    const QUrl server(QStringLiteral("http://127.0.0.1:8080"));
    const vk::Credentials credentials{QStringLiteral("u"), QStringLiteral("p")};
    const QList<QPair<QString, QString>> categories{{QStringLiteral("1"), QStringLiteral("News")}};
    vk::CategoryMap names{{vk::MediaCategoryKind::live, {QStringLiteral("News")}},
                          {vk::MediaCategoryKind::movie, {QStringLiteral("Films")}}};
    catalogues.emplace_back(
        QStringLiteral("xtream"),
        std::make_shared<const ParsedPlaylist>(
            vk::xtream::convertLiveStreams(fixture("xtream/live_streams.json"), server, credentials, categories),
            vk::xtream::convertVodStreams(fixture("xtream/vod_streams.json"), server, credentials, categories), names,
            QStringLiteral("1767225600"), QStringLiteral("Fixture")));
    for (const auto &[name, playlist] : catalogues) {
        if (!vk::PlaylistCache::writeFile(*playlist, dir + u'/' + name + QStringLiteral(".cache")))
            vkfuzz::fail("seed cache not written", name);
    }
}

QString scratchFile(const char *name)
{
    return vkfuzz::scratchDir() + u'/' + QLatin1String(name);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString input = scratchFile("input.cache");
    static const QString again = scratchFile("again.cache");
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            vkfuzz::fail("input not written");
    }
    const vk::ParsedPlaylistPtr first = vk::PlaylistCache::readFile(input);
    if (!first)
        return 0;
    if (!vk::PlaylistCache::writeFile(*first, again))
        vkfuzz::fail("a catalogue read from the cache cannot be saved");
    const vk::ParsedPlaylistPtr second = vk::PlaylistCache::readFile(again);
    if (!second)
        vkfuzz::fail("a saved catalogue does not read back");
    if (!vk::PlaylistCache::writeFile(*second, again))
        vkfuzz::fail("a catalogue read from the cache cannot be saved");
    const vk::ParsedPlaylistPtr third = vk::PlaylistCache::readFile(again);
    if (!third || vkfuzz::dump(*second) != vkfuzz::dump(*third))
        vkfuzz::fail("a saved catalogue reads back changed");
    return 0;
}
