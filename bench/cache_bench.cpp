// Saves and loads a 100k-record cache: 50k channels, 40k movies, 10k series
// with Xtream-style attributes.
#include "bench_util.h"

#include "bench_catalogue.h"
#include "sources/playlist_cache.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

using namespace vk;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString path = vkbench::outDir() + "/playlist_cache.ndjson";
    if (argc > 1 && QByteArray(argv[1]) == "load") {
        // A fresh process, so its peak is the load's alone.
        const double before = vkbench::residentMb();
        ParsedPlaylistPtr back = PlaylistCache::readFile(path);
        if (!back || back->channels().size() != 50000 || back->items().size() != 50000)
            return 1;
        const double peak = vkbench::peakResidentMb() - before;
        const double catalogue = vkbench::residentMb() - before;
        std::vector<double> loads;
        for (int run = 0; run < 5; ++run) {
            back.reset();
            loads.push_back(vkbench::timeMs([&] { back = PlaylistCache::readFile(path); }));
        }
        // peak_mb: the load's peak above the process before it; extra_mb: what
        // the load needed beyond the catalogue it leaves.
        std::printf("%.1f %.1f %.1f\n", vkbench::median(loads), peak, peak - catalogue);
        return 0;
    }
    std::vector<double> saves;
    ParsedPlaylistPtr playlist = vkbench::makeCatalogue(true);
    for (int run = 0; run < 5; ++run)
        saves.push_back(vkbench::timeMs([&] { PlaylistCache::writeFile(*playlist, path); }));
    const double fileMb = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    playlist.reset();

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("load")});
    child.waitForFinished(-1);
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || figures.size() != 3) {
        std::fprintf(stderr, "cache load run failed\n");
        return 1;
    }
    vkbench::report("cache", {{"load_ms", figures[0].toDouble()},
                              {"save_ms", vkbench::median(saves)},
                              {"file_mb", fileMb},
                              {"peak_mb", figures[1].toDouble()},
                              {"extra_mb", figures[2].toDouble()}});
    return 0;
}
