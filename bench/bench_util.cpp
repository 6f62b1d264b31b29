/*
 * Measurement helpers shared by the benchmarks: memory figures from Linux's /proc/self, timing and
 * order statistics, the one-line result format, generated test media and event-loop pumping. The
 * memory functions read /proc/self/status fields, which are in kB, and return MB, giving 0 when
 * the file or field is missing. resetPeak writes to clear_refs, so a later peakResidentMb covers
 * only what follows it. makeHlsMedia reuses a folder that already holds index.m3u8, so ffmpeg
 * encodes each named recording once per output folder.
 */
#include "bench_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vkbench {

namespace {
// Finds the line that starts with the field name and a colon, takes the first word after it and
// divides by 1024. Example: "VmRSS:   204800 kB" gives 200.
double statusFieldMb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            const QByteArray kb = line.mid(prefix.size()).trimmed().split(' ').value(0);
            return kb.toDouble() / 1024.0;
        }
    }
    return 0;
}
} // namespace

double peakResidentMb()
{
    return statusFieldMb("VmHWM");
}

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double residentMb()
{
    return statusFieldMb("VmRSS");
}

double timeMs(const std::function<void()> &fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An odd count takes the middle value; an even count averages the two middle ones: {1, 2, 3,
    // 10} gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const QString &name, const std::vector<std::pair<QString, double>> &figures)
{
    QString line = name;
    for (const auto &[key, value] : figures)
        line += QStringLiteral(" %1=%2").arg(key, QString::number(value, 'f', value < 10 ? 2 : 1));
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString outDir()
{
    // VK_BENCH_OUT_DIR is fixed when the code is compiled; mkpath creates the folder if needed.
    const QString dir = QStringLiteral(VK_BENCH_OUT_DIR);
    QDir().mkpath(dir);
    return dir;
}

QString makeHlsMedia(const QString &name, const QString &video, const QString &audio, int gop, int segmentSeconds)
{
    const QString dir = outDir() + "/" + name;
    // index.m3u8 is treated as the sign of a finished recording; a folder without it is encoded
    // again, and -y overwrites what is there.
    if (QFile::exists(dir + "/index.m3u8"))
        return dir;
    QDir().mkpath(dir);
    QStringList args{"-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", video};
    if (!audio.isEmpty())
        args << "-f"
             << "lavfi"
             << "-i" << audio;
    args << "-c:v"
         << "libx264"
         << "-preset"
         << "veryfast"
         << "-g" << QString::number(gop) << "-pix_fmt"
         << "yuv420p";
    if (!audio.isEmpty())
        args << "-c:a"
             << "aac";
    args << "-f"
         << "hls"
         << "-hls_time" << QString::number(segmentSeconds) << "-hls_list_size"
         << "0"
         << "-hls_playlist_type"
         << "vod"
         << "-hls_segment_filename" << dir + "/seg%d.ts" << dir + "/index.m3u8";
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start("ffmpeg", args);
    // Waits up to 120 s; a timeout or a non-zero exit ends the whole benchmark.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "%s: ffmpeg failed\n", qPrintable(name));
        std::exit(1);
    }
    return dir;
}

void spin(int ms, int waitMs)
{
    QElapsedTimer t;
    t.start();
    // processEvents waits at most waitMs for events, so the loop checks the clock at least that
    // often.
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, waitMs);
}

bool spinUntil(const std::function<bool()> &done, int limitMs, int waitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, waitMs);
    }
    return true;
}

double percentile95(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Takes index floor(n × 0.95), kept below n. Example: 100 values give index 95; 20 values give
    // index 19, the largest.
    return values[std::min(values.size() - 1, size_t(double(values.size()) * 0.95))];
}

} // namespace vkbench
