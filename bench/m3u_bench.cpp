// Reads a generated 100k-entry M3U (about 22 MB: tvg-id, tvg-name, tvg-logo,
// tvg-chno and group-title on every line, Xtream-style addresses, 60k live
// channels, 30k movies, 10k series episodes) from body bytes to the catalogue.
// parse_ms: median of five reads; peak_mb: peak resident memory of a fresh
// process that holds the body and reads it once.
#include "bench_util.h"

#include "sources/m3u_reader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <cstdio>

using namespace vk;

namespace {

const char *const kLiveGroups[] = {"ES | Noticias", "ES | Deportes",    "ES | Infantil", "UK | Entertainment",
                                   "FR | Général",  "DE | Nachrichten", "AR | رياضة",    "LATAM | Música"};
const char *const kMovieGroups[] = {"VOD | Acción", "VOD | Comedia", "VOD | Drama", "VOD | Terror", "VOD | 4K"};
const char *const kSeriesGroups[] = {"SERIES | Drama", "SERIES | Crimen", "SERIES | Animación"};

QByteArray generate()
{
    const QByteArray base = "http://line.provider-example.com:8080";
    QByteArray out;
    out.reserve(24 * 1024 * 1024);
    out += "#EXTM3U url-tvg=\"http://epg.provider-example.com/xmltv.php?username=usuario&password=s3cr3t\"\n";
    for (int i = 0; i < 100000; ++i) {
        const QByteArray n = QByteArray::number(i);
        QByteArray id, name, group, logo, url;
        if (i % 10 < 6) {
            id = "canal" + n + ".es";
            name = "ES | Canal " + n + (i % 3 ? " HD" : " FHD");
            group = kLiveGroups[i % std::size(kLiveGroups)];
            logo = "http://img.provider-example.com/logos/" + n + ".png";
            url = base + "/live/usuario/s3cr3t/" + n + ".ts";
        } else if (i % 10 < 9) {
            id = "";
            name = "Película número " + n + " (20" + QByteArray::number(10 + i % 15) + ")";
            group = kMovieGroups[i % std::size(kMovieGroups)];
            logo = "http://img.provider-example.com/posters/" + n + ".jpg";
            url = base + "/movie/usuario/s3cr3t/" + n + (i % 2 ? ".mkv" : ".mp4");
        } else {
            id = "";
            name = "Serie " + QByteArray::number(i % 700) + " S0" + QByteArray::number(1 + i % 5) + " E" +
                   QByteArray::number(1 + i % 22);
            group = kSeriesGroups[i % std::size(kSeriesGroups)];
            logo = "http://img.provider-example.com/covers/" + n + ".jpg";
            url = base + "/series/usuario/s3cr3t/" + n + ".mkv";
        }
        out += "#EXTINF:-1 tvg-id=\"" + id + "\" tvg-name=\"" + name + "\" tvg-logo=\"" + logo + "\" tvg-chno=\"" +
               QByteArray::number(i + 1) + "\" group-title=\"" + group + "\"," + name + "\n" + url + "\n";
    }
    return out;
}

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
    ParsedPlaylistPtr playlist = m3u::parse(body, kPlaylistUrl, PlaylistFormat::m3u);
    if (!playlist || playlist->channels().size() + playlist->items().size() != 100000)
        return 1;
    const double peak = vkbench::peakResidentMb();
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        playlist.reset();
        runs.push_back(vkbench::timeMs([&] { playlist = m3u::parse(body, kPlaylistUrl, PlaylistFormat::m3u); }));
    }
    body = QByteArray();
    std::printf("%.1f %.1f %.1f\n", vkbench::median(runs), peak, vkbench::residentMb());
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
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(generate()) < 0) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    const double fileMb = double(QFileInfo(path).size()) / (1024.0 * 1024.0);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("read")});
    child.waitForFinished(-1);
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || figures.size() != 3) {
        std::fprintf(stderr, "m3u read run failed\n");
        return 1;
    }
    std::printf("file %.1f MB, 100000 entries; resident with the catalogue alone %.1f MB\n", fileMb,
                figures[2].toDouble());
    vkbench::report("m3u", {{"parse_ms", figures[0].toDouble()}, {"peak_mb", figures[1].toDouble()}});
    return 0;
}
