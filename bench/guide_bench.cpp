// Looks up the programme on the air on a channel near the end of a ~200 MB
// XMLTV guide (1,000 channels, two weeks, Spanish and Arabic texts): time
// from body bytes to result, and the process's peak memory against the body.
#include "bench_util.h"

#include "sources/playlist_parser.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace vk;

namespace {
// These set the guide's size: 14 days of 40-minute slots is 14*24*60/40 = 504 programmes per
// channel, or 504,000 programme entries over 1,000 channels.
constexpr int kChannels = 1000;
constexpr int kDays = 14;
constexpr int kSlotMinutes = 40;
const QDateTime kFirstDay(QDate(2024, 3, 4), QTime(0, 0), Qt::UTC);

// Ids are zero-padded to four digits, so channel 990 becomes canal-0990.example.
QByteArray channelId(int i)
{
    return QByteArray("canal-") + QByteArray::number(i).rightJustified(4, '0') + ".example";
}

// The instant is unchanged: 12:00 UTC is written as 130000 with +0100, so a parser that applies
// the offset gets 12:00 UTC back.
QByteArray xmltvTime(const QDateTime &utc)
{
    // Written in local time at +01:00, as most guides do.
    return utc.addSecs(3600).toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + " +0100";
}

// Streams the guide to disk so that generating it costs no memory.
qint64 writeGuide(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QByteArray chunk;
    chunk.reserve(1 << 20);
    auto flush = [&] {
        file.write(chunk);
        chunk.clear();
    };
    chunk += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
             "<tv generator-info-name=\"bench\">\n";
    for (int c = 0; c < kChannels; ++c) {
        chunk += "  <channel id=\"" + channelId(c) + "\">\n    <display-name lang=\"es\">Canal " +
                 QByteArray::number(c) +
                 " Televisión Española</display-name>\n    <display-name lang=\"ar\">"
                 "القناة " +
                 QByteArray::number(c) + "</display-name>\n  </channel>\n";
    }
    const int slots = kDays * 24 * 60 / kSlotMinutes;
    for (int c = 0; c < kChannels; ++c) {
        const QByteArray id = channelId(c);
        for (int s = 0; s < slots; ++s) {
            // Slot s starts s*40 minutes after the first midnight UTC; s = 270 starts 7*1440 + 720
            // minutes in, at 12:00 UTC on day eight.
            const QDateTime start = kFirstDay.addSecs(qint64(s) * kSlotMinutes * 60);
            const QByteArray n = QByteArray::number(s);
            // Each title carries its slot number, so the expected title matches one slot per
            // channel; the &amp; entity and the multi-byte UTF-8 texts are part of what the parser
            // must decode.
            chunk += "  <programme start=\"" + xmltvTime(start) + "\" stop=\"" +
                     xmltvTime(start.addSecs(kSlotMinutes * 60)) + "\" channel=\"" + id +
                     "\">\n"
                     "    <title lang=\"es\">Noticias de la mañana " +
                     n +
                     "</title>\n"
                     "    <title lang=\"ar\">نشرة الأخبار " +
                     n +
                     "</title>\n"
                     "    <desc lang=\"es\">Resumen informativo con entrevistas, el tiempo y los deportes; "
                     "edición número " +
                     n +
                     " &amp; más.</desc>\n"
                     "    <category lang=\"es\">Información</category>\n  </programme>\n";
            // Flushing once the chunk passes 1 MiB less 4096 bytes (1,044,480) keeps it near the 1
            // MiB reserved above, since one programme entry adds well under 4 KiB.
            if (chunk.size() > (1 << 20) - 4096)
                flush();
        }
    }
    chunk += "</tv>\n";
    flush();
    return file.size();
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The buffer is sized to the file once; a failed read or an early end of file returns an empty
    // array rather than a partial body.
    QByteArray body(file.size(), Qt::Uninitialized);
    qint64 done = 0;
    while (done < body.size()) {
        const qint64 n = file.read(body.data() + done, body.size() - done);
        if (n <= 0)
            return {};
        done += n;
    }
    return body;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // bench/guide.sh keeps the file to time the anchor on the same bytes.
    const QString kept = qEnvironmentVariable("VK_BENCH_GUIDE_FILE");
    const QString path = kept.isEmpty() ? vkbench::outDir() + QStringLiteral("/guide.xml") : kept;
    if (writeGuide(path) <= 0) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }

    // Sampled before the body is read, so the printed line shows resident memory without the body
    // next to the peak.
    const double baseMb = vkbench::residentMb();
    const QByteArray body = readWhole(path);
    const double bodyMb = static_cast<double>(body.size()) / (1024.0 * 1024.0);
    // The target is channel 990, ten from the end, so a scan that walks the guide in order reaches
    // its programmes late.
    const QString target = QString::fromLatin1(channelId(kChannels - 10));
    // Day eight, 12:10 UTC: the slot that began at 12:00.
    const QDateTime now = kFirstDay.addDays(7).addSecs(12 * 3600 + 600);
    // 7*36 + 18 = 270: 36 slots a day over seven full days, plus 18 slots of 40 minutes to reach
    // 12:00; at 12:10 that slot, 12:00 to 12:40, is on the air.
    const QString expected = QStringLiteral("Noticias de la mañana %1").arg(7 * 36 + 18);

    std::vector<double> runs;
    // Five timed lookups over the same bytes; a wrong or missing result ends the run with status 1
    // before any figure is reported.
    for (int i = 0; i < 5; ++i) {
        std::optional<NowPlayingProgram> programme;
        runs.push_back(
            vkbench::timeMs([&] { programme = UniversalPlaylistParser::_currentXmltvProgramme(body, target, now); }));
        if (!programme || programme->title() != expected) {
            std::fprintf(stderr, "wrong programme: %s\n", programme ? qPrintable(programme->title()) : "none");
            return 1;
        }
    }
    const double scanMs = vkbench::median(runs);
    const double peakMb = vkbench::peakResidentMb();
    // Throughput is body megabytes over median seconds, so 200 MB scanned in 500 ms gives 400
    // MB/s; the peak is printed as a multiple of the body size.
    std::printf("guide body %.1f MB, %.0f MB/s, resident before the body %.1f MB, peak %.2f x body\n", bodyMb,
                bodyMb / (scanMs / 1000.0), baseMb, peakMb / bodyMb);
    vkbench::report(QStringLiteral("guide"), {{QStringLiteral("lookup_ms"), scanMs},
                                              {QStringLiteral("mb_per_s"), bodyMb / (scanMs / 1000.0)},
                                              {QStringLiteral("peak_mb"), peakMb},
                                              {QStringLiteral("body_mb"), bodyMb}});
    // A file named through VK_BENCH_GUIDE_FILE is left on disk so a later run can use the same
    // bytes.
    if (kept.isEmpty())
        QFile::remove(path);
    return 0;
}
