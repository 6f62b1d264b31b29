// Converts generated Xtream stream lists, as a big provider sends them, into
// catalogue entries: a get_vod_streams reply of 120k movies (about 60 MB,
// 17 members each) and a get_live_streams reply of 20k channels. Reports the
// time from reply bytes to entries and the peak memory of the conversion,
// reply bytes included.
#include "bench_util.h"

#include "bench_catalogue.h"
#include "sources/xtream_json.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace vk;

namespace {

// Category ids cycle as 100 + i % 150, i.e. 100..249, matching the 150 ids categories(150, 100)
// produces.
const int kMovies = 120000;
const int kChannels = 20000;

QByteArray vodReply()
{
    QByteArray out;
    // 64 MiB reserved up front, so the roughly 60 MB reply is built without regrowing the buffer.
    out.reserve(64 * 1024 * 1024);
    out.append('[');
    for (int i = 0; i < kMovies; ++i) {
        // n starts at 1000000 and is distinct per movie; it serves as stream_id and is embedded in
        // the name, title, poster and plot.
        const QByteArray n = QByteArray::number(1000000 + i);
        const QByteArray cat = QByteArray::number(100 + i % 150);
        if (i)
            out.append(',');
        out.append("{\"num\":").append(QByteArray::number(i + 1));
        out.append(",\"name\":\"Pel\\u00edcula de prueba n\\u00famero ").append(n).append(" (2024) [ES] 4K HDR\"");
        out.append(",\"title\":\"Pel\xc3\xad"
                   "cula de prueba ")
            .append(n)
            .append("\"");
        out.append(",\"year\":\"2024\",\"stream_type\":\"movie\",\"stream_id\":").append(n);
        out.append(",\"stream_icon\":\"https:\\/\\/image.tmdb.org\\/t\\/p\\/w600_and_h900_bestv2\\/poster")
            .append(n)
            .append("abcdefghij.jpg\"");
        // For i = 12 the rating string is "7.2" (5 + 12 % 5, then 12 % 10) and rating_5based is
        // 2.5 + 2 / 2.0 = 3.5.
        out.append(",\"rating\":\"")
            .append(QByteArray::number(5 + i % 5))
            .append(".")
            .append(QByteArray::number(i % 10));
        out.append("\",\"rating_5based\":").append(QByteArray::number(2.5 + (i % 5) / 2.0));
        out.append(",\"added\":\"").append(QByteArray::number(1700000000 + i)).append("\"");
        // Every 40th movie is flagged adult; i % 3 below makes one movie in three mp4 and the rest
        // mkv.
        out.append(",\"is_adult\":").append(i % 40 == 0 ? "1" : "0");
        out.append(",\"category_id\":\"").append(cat).append("\",\"category_ids\":[").append(cat).append("]");
        out.append(",\"container_extension\":\"").append(i % 3 ? "mkv" : "mp4").append("\"");
        out.append(",\"custom_sid\":null,\"direct_source\":\"\"");
        out.append(",\"plot\":\"Una historia de prueba con un poco de texto para llenar el resumen de la "
                   "pel\\u00edcula n\\u00famero ")
            .append(n)
            .append(".\"}");
    }
    out.append(']');
    return out;
}

// Pairs ids first .. first + count - 1 with display names; the live list uses ids 0..299.
QList<QPair<QString, QString>> categories(int count, int first)
{
    QList<QPair<QString, QString>> out;
    for (int i = 0; i < count; ++i)
        out.append({QString::number(first + i), QStringLiteral("Categoría %1").arg(first + i)});
    return out;
}

// A short write is fatal, so a run never reads back a truncated reply.
QString writeInput(const QString &name, const QByteArray &body)
{
    const QString path = vkbench::outDir() + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray readInput(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QUrl server(QStringLiteral("http://provider.example.com:8080/get.php"));
    const Credentials credentials{QStringLiteral("usuario"), QStringLiteral("s3cr3t+pw")};
    const auto vodCategories = categories(150, 100);
    const auto liveCategories = categories(300, 0);

    QString vodPath, livePath;
    double bodyMb = 0;
    {
        // The scope frees the generated reply before measuring, so the baseline taken before each
        // run does not include it.
        const QByteArray vod = vodReply();
        bodyMb = double(vod.size()) / (1024.0 * 1024.0);
        vodPath = writeInput(QStringLiteral("xtream_vod_streams.json"), vod);
        livePath = writeInput(QStringLiteral("xtream_live_streams.json"), vkbench::makeXtreamLiveReply(kChannels));
    }

    // Peak: reply bytes read in, converted, entries kept, over the resident
    // size before the bytes existed.
    double peakMb = 0;
    // Each VOD run resets the peak and reads the reply from disk, so the peak minus the baseline
    // covers reading, converting and keeping the entries.
    std::vector<double> vodRuns, liveRuns;
    for (int run = 0; run < 3; ++run) {
        vkbench::resetPeak();
        const double before = vkbench::residentMb();
        QByteArray body = readInput(vodPath);
        QList<MediaCatalogItemPtr> items;
        vodRuns.push_back(vkbench::timeMs(
            [&] { items = xtream::convertVodStreams(std::move(body), server, credentials, vodCategories); }));
        peakMb = std::max(peakMb, vkbench::peakResidentMb() - before);
        // A wrong count is fatal, so timings are only reported for a full conversion.
        if (items.size() != kMovies)
            qFatal("converted %lld movies", qlonglong(items.size()));
        std::printf("vod run %d: %.1f ms, peak %.1f MB, kept %.1f MB, over %.1f MB before\n", run, vodRuns.back(),
                    vkbench::peakResidentMb() - before, vkbench::residentMb() - before, before);
    }
    // Live runs are timed only; no memory is measured for them.
    for (int run = 0; run < 3; ++run) {
        QByteArray body = readInput(livePath);
        QList<LiveTvChannelPtr> channels;
        liveRuns.push_back(vkbench::timeMs(
            [&] { channels = xtream::convertLiveStreams(std::move(body), server, credentials, liveCategories); }));
        if (channels.size() != kChannels)
            qFatal("converted %lld channels", qlonglong(channels.size()));
    }
    // The first run also pays for fresh pages; later ones reuse freed memory.
    const double vodMs = vkbench::median(vodRuns);
    const double liveMs = vkbench::median(liveRuns);
    std::printf("reply %.1f MB, %d movies; %d channels\n", bodyMb, kMovies, kChannels);
    // parse_ms is the sum of the two medians, and cold_ms is the first VOD run, which also pays
    // for fresh pages.
    vkbench::report(QStringLiteral("xtream"), {{QStringLiteral("vod_ms"), vodMs},
                                               {QStringLiteral("peak_mb"), peakMb},
                                               {QStringLiteral("body_mb"), bodyMb},
                                               {QStringLiteral("live_ms"), liveMs},
                                               {QStringLiteral("parse_ms"), vodMs + liveMs},
                                               {QStringLiteral("cold_ms"), vodRuns.front()}});
    return 0;
}
