// Reads a generated 100k-entry M3U (about 22 MB: tvg-id, tvg-name, tvg-logo,
// tvg-chno and group-title on every line, Xtream-style addresses, 60k live
// channels, 30k movies, 10k series episodes) from body bytes to the catalogue.
// parse_ms: median of five reads after the first; first_ms: the first read
// of a fresh process (what a user's load costs: nothing freed to reuse yet);
// peak_mb: peak resident memory of a fresh process that holds the body and
// reads it once.
#include "bench_util.h"

#include "bench_catalogue.h"
#include "sources/m3u_reader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <cstdio>

using namespace vk;

namespace {

const QUrl
    kPlaylistUrl(QStringLiteral("http://line.provider-example.com:8080/get.php?username=usuario&password=s3cr3t"));

int readInFreshProcess(const QString &path)
{
    QByteArray body;
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        body = f.readAll();
    }
    ParsedPlaylistPtr playlist;
    const double firstMs = vkbench::timeMs([&] { playlist = m3u::parse(body, kPlaylistUrl, PlaylistFormat::m3u); });
    if (!playlist || playlist->channels().size() + playlist->items().size() != 100000)
        return 1;
    const double peak = vkbench::peakResidentMb();
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        playlist.reset();
        runs.push_back(vkbench::timeMs([&] { playlist = m3u::parse(body, kPlaylistUrl, PlaylistFormat::m3u); }));
    }
    body = QByteArray();
    std::printf("%.1f %.1f %.1f %.1f\n", vkbench::median(runs), peak, vkbench::residentMb(), firstMs);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString path = vkbench::outDir() + "/m3u_100k.m3u";
    if (argc > 1 && QByteArray(argv[1]) == "read")
        return readInFreshProcess(path);

    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(vkbench::makeM3u(100000)) < 0) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    const double fileMb = double(QFileInfo(path).size()) / (1024.0 * 1024.0);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("read")});
    child.waitForFinished(-1);
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || figures.size() != 4) {
        std::fprintf(stderr, "m3u read run failed\n");
        return 1;
    }
    std::printf("file %.1f MB, 100000 entries; resident with the catalogue alone %.1f MB\n", fileMb,
                figures[2].toDouble());
    vkbench::report(
        "m3u",
        {{"parse_ms", figures[0].toDouble()}, {"first_ms", figures[3].toDouble()}, {"peak_mb", figures[1].toDouble()}});
    return 0;
}
