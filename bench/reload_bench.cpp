// Resident memory of the real program across reloads: a fresh profile whose
// active playlist is a loopback M3U of n entries (the M3U benchmark's
// playlist; 100k unless --n N), started on a cache of that list, as after an
// earlier run. The start shows the cache and reloads from the server (the
// first load); then the home's Reload card is pressed three times by keys
// (xdotool under the session's Xvfb: Left twice from Live TV, then Return).
// After each load has been served, the cache rewritten and the process has
// gone quiet (see settledAfter), VmRSS is read from
// /proc/PID/status (rss_*), and VmHWM, the peak of that load (peak_*: the
// first from the start, each reload's from the settled figure before it; the
// mark is reset after each reading). ratio: VmRSS after the third reload over
// after the first load.
// Each figure is the median of three runs (--runs R), each in a fresh
// profile with a fresh start.
//   bench/run reload [--n N] [--runs R]
#include "bench_util.h"

#include "bench_catalogue.h"
#include "loopback_server.h"
#include "real_program.h"
#include "services/active_playlist.h"
#include "sources/m3u_reader.h"
#include "sources/playlist_cache.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>

namespace {

constexpr int kStartTimeoutMs = 60000;

// Writes the cache the program would have left after loading `body` and the
// counts its home shows meanwhile.
bool writeCache(const QByteArray &body, const QString &source)
{
    const vk::ParsedPlaylistPtr playlist = vk::m3u::parse(body, QUrl(source), vk::PlaylistFormat::m3u);
    if (!playlist || !vk::PlaylistCache::writeFile(*playlist, vk::PlaylistCache::filePath()))
        return false;
    int movies = 0, series = 0;
    for (const vk::MediaCatalogItemPtr &item : playlist->items()) {
        movies += vk::ActivePlaylist::isMovieItem(*item);
        series += vk::ActivePlaylist::isSeriesItem(*item);
    }
    vk::KeyValueStore &store = vk::KeyValueStore::instance();
    store.setInt(QStringLiteral("cached_live_count"), playlist->channels().size());
    store.setInt(QStringLiteral("cached_movie_count"), movies);
    store.setInt(QStringLiteral("cached_series_count"), series);
    return true;
}

class Watch {
public:
    Watch(QProcess &program, const std::atomic<int> &served, const std::atomic<qint64> &servedAtMs, QString cache)
        : m_program(program), m_served(served), m_servedAtMs(servedAtMs), m_cache(std::move(cache))
    {
    }

    // Waits until `loads` lists have been served, the cache rewritten after
    // the last and the program has gone quiet (over the last 2 s under 20 %
    // of a core, the home's idle frames being a few, and VmRSS within 2 MB);
    // its VmRSS then, or -1.
    double settledAfter(int loads, int limitMs)
    {
        constexpr int kStepMs = 250, kWindow = 8, kClockTickMs = 50;
        const qint64 pid = m_program.processId();
        std::deque<std::pair<double, double>> samples; // CPU seconds, VmRSS MB
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limitMs && m_program.state() == QProcess::Running) {
            QThread::msleep(kStepMs);
            samples.emplace_back(vkbench::cpuSeconds(pid), vkbench::residentMbOf(pid));
            if (samples.size() > kWindow + 1)
                samples.pop_front();
            const double cpu = samples.back().first - samples.front().first;
            double low = samples.front().second, high = low;
            for (const auto &sample : samples) {
                low = std::min(low, sample.second);
                high = std::max(high, sample.second);
            }
            const bool quiet =
                samples.size() == kWindow + 1 && cpu < 0.2 * kWindow * kStepMs / 1000.0 && high - low < 2;
            // The cache is rewritten after the list has been read. A file's
            // time comes from the kernel's coarse clock, up to a tick behind
            // the one servedAtMs was read from: a small list is written within
            // that tick. The cache before was written seconds earlier.
            const bool saved = m_served.load() >= loads && QFileInfo(m_cache).lastModified().toMSecsSinceEpoch() >=
                                                               m_servedAtMs.load() - kClockTickMs;
            if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE"))
                std::fprintf(stderr, "  served %d, saved %d, cpu %.2f s over the window, rss %.1f MB\n",
                             m_served.load(), int(saved), cpu, samples.back().second);
            if (saved && quiet) {
                if (m_served.load() > loads) {
                    std::fprintf(stderr, "reload: more loads were served than asked for\n");
                    return -1;
                }
                return samples.back().second;
            }
        }
        std::fprintf(stderr, "reload: load %d did not settle (served %d)\n", loads, m_served.load());
        return -1;
    }

private:
    QProcess &m_program;
    const std::atomic<int> &m_served;
    const std::atomic<qint64> &m_servedAtMs;
    QString m_cache;
};

int xdotool(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args);
}

// The program's window, focused (no window manager: the input focus is set
// on it directly).
QString focusWindow(qint64 pid)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(pid)});
    search.waitForFinished(10000);
    const QList<QByteArray> windows = search.readAllStandardOutput().trimmed().split('\n');
    const QString window = QString::fromLatin1(windows.value(0));
    if (window.isEmpty())
        return window;
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("200"),
             QStringLiteral("200")});
    xdotool({QStringLiteral("windowfocus"), window});
    QThread::msleep(300);
    return window;
}

struct Provider {
    const QByteArray &body;
    QString source;
    std::atomic<int> served{0};
    std::atomic<qint64> servedAtMs{0};
};

// One run in a fresh profile: VmRSS after the first load and after each of
// three reloads, and the peak of each load into `peaks`; empty when a step
// failed.
std::vector<double> runOnce(Provider &provider, int n, std::vector<double> &peaks)
{
    peaks.clear();
    provider.served = 0;
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString trace = dir.filePath(QStringLiteral("trace.txt"));
    QDir().mkpath(home);
    vkbench::openProfile(home);
    vkbench::seedActiveM3u(provider.source);
    // The scheduled check finds a fresh load and stays quiet.
    vk::KeyValueStore::instance().setInt(QStringLiteral("playlist_last_refresh_ms"),
                                         QDateTime::currentMSecsSinceEpoch());
    const QString cache = vk::PlaylistCache::filePath();
    QDir().mkpath(QFileInfo(cache).path());
    const bool cached = writeCache(provider.body, provider.source);
    vkbench::closeProfile(home);
    if (!cached) {
        std::fprintf(stderr, "reload: the cache could not be written\n");
        return {};
    }

    QProcess program;
    program.setProcessEnvironment(vkbench::profileEnvironment(home, trace));
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Another build of the program may be watched instead (VK_RELOAD_PROGRAM).
    program.start(qEnvironmentVariableIsEmpty("VK_RELOAD_PROGRAM") ? QStringLiteral(VK_BENCH_HOST_PROGRAM)
                                                                   : qEnvironmentVariable("VK_RELOAD_PROGRAM"),
                  {});
    const auto stop = [&program] {
        program.kill();
        program.waitForFinished(5000);
        return std::vector<double>();
    };
    if (!program.waitForStarted(kStartTimeoutMs))
        return stop();
    bool ready = false;
    for (int waited = 0; waited < kStartTimeoutMs && program.state() == QProcess::Running; waited += 20) {
        if ((ready = vkbench::traced(trace, "page_ready")))
            break;
        QThread::msleep(20);
    }
    if (!ready) {
        std::fprintf(stderr, "reload: the program did not reach the home\n");
        return stop();
    }

    // A load takes about a second per 100k entries here; room for a slow machine.
    const int limitMs = 60000 + n / 100000 * 30000;
    Watch watch(program, provider.served, provider.servedAtMs, cache);
    std::vector<double> rss;
    // The peak since the last reading, which starts the next one.
    const auto peak = [&program, &peaks] {
        peaks.push_back(vkbench::peakMbOf(program.processId()));
        return vkbench::resetPeakOf(program.processId());
    };
    rss.push_back(watch.settledAfter(1, limitMs));
    if (rss.back() < 0)
        return stop();
    if (!peak()) {
        std::fprintf(stderr, "reload: the program's peak could not be reset\n");
        return stop();
    }
    std::fprintf(stderr, "after the first load: %.1f MB, peak %.1f MB\n", rss.back(), peaks.back());
    for (int reload = 1; reload <= 3; ++reload) {
        if (focusWindow(program.processId()).isEmpty()) {
            std::fprintf(stderr, "reload: the program's window was not found\n");
            return stop();
        }
        // From Live TV (the start's card) two to the left is Reload; a reload
        // leaves the Reload card selected.
        QStringList keys{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150")};
        if (reload == 1)
            keys << QStringLiteral("Left") << QStringLiteral("Left");
        keys << QStringLiteral("Return");
        xdotool(keys);
        rss.push_back(watch.settledAfter(1 + reload, limitMs));
        if (rss.back() < 0)
            return stop();
        peak();
        std::fprintf(stderr, "after reload %d: %.1f MB, peak %.1f MB\n", reload, rss.back(), peaks.back());
    }
    // How much of it is freed memory malloc keeps: gdb, when there, has the
    // program call malloc_trim (shown, not reported).
    if (const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb")); !gdb.isEmpty()) {
        QProcess trim;
        trim.start(gdb, {QStringLiteral("-p"), QString::number(program.processId()), QStringLiteral("-batch"),
                         QStringLiteral("-ex"), QStringLiteral("call (int)malloc_trim(0)")});
        trim.waitForFinished(60000);
        QThread::msleep(500);
        const double trimmed = vkbench::residentMbOf(program.processId());
        std::fprintf(stderr, "after malloc_trim: %.1f MB (%.1f MB given back)\n", trimmed, rss[3] - trimmed);
    }
    if (const QString shot = qEnvironmentVariable("VK_RELOAD_SHOT"); !shot.isEmpty())
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
    stop();
    return rss;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "reload: no X display (bench/run reload starts a private one)\n");
        return 1;
    }
    const QStringList args = application.arguments();
    const auto option = [&args](const QString &name, int fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int n = std::max(10, option(QStringLiteral("--n"), 100000));
    const int runs = std::max(1, option(QStringLiteral("--runs"), 3));

    vkbench::LoopbackServer server;
    const QByteArray body = vkbench::makeM3u(n);
    Provider provider{body, QStringLiteral("http://127.0.0.1:%1/list.m3u").arg(server.port)};
    server.http.Get("/list.m3u", [&provider](const httplib::Request &, httplib::Response &res) {
        provider.servedAtMs = QDateTime::currentMSecsSinceEpoch();
        ++provider.served;
        // In chunks, so a slow reader never trips the server's write timeout.
        const QByteArray &bytes = provider.body;
        res.set_content_provider(size_t(bytes.size()), "audio/x-mpegurl",
                                 [&bytes](size_t offset, size_t length, httplib::DataSink &sink) {
                                     sink.write(bytes.constData() + offset, std::min<size_t>(length, 256 * 1024));
                                     return true;
                                 });
    });
    server.start();
    std::fprintf(stderr, "playlist %.1f MB, %d entries\n", double(body.size()) / (1024.0 * 1024.0), n);

    // Each column's median over the runs; the ratio's too.
    std::vector<std::vector<double>> columns(9);
    for (int run = 0; run < runs; ++run) {
        std::vector<double> peaks;
        const std::vector<double> rss = runOnce(provider, n, peaks);
        if (rss.size() != 4 || peaks.size() != 4)
            return 1;
        for (size_t i = 0; i < 4; ++i) {
            columns[i].push_back(rss[i]);
            columns[5 + i].push_back(peaks[i]);
        }
        columns[4].push_back(rss[3] / rss[0]);
        std::fprintf(stderr, "run %d: %.1f %.1f %.1f %.1f MB (peaks %.1f %.1f %.1f %.1f MB), ratio %.2f\n", run + 1,
                     rss[0], rss[1], rss[2], rss[3], peaks[0], peaks[1], peaks[2], peaks[3], rss[3] / rss[0]);
    }
    vkbench::report(QStringLiteral("reload n=%1").arg(n),
                    {{QStringLiteral("rss_first_mb"), vkbench::median(columns[0])},
                     {QStringLiteral("rss_after1_mb"), vkbench::median(columns[1])},
                     {QStringLiteral("rss_after2_mb"), vkbench::median(columns[2])},
                     {QStringLiteral("rss_after3_mb"), vkbench::median(columns[3])},
                     {QStringLiteral("ratio"), vkbench::median(columns[4])},
                     {QStringLiteral("peak_first_mb"), vkbench::median(columns[5])},
                     {QStringLiteral("peak_after1_mb"), vkbench::median(columns[6])},
                     {QStringLiteral("peak_after2_mb"), vkbench::median(columns[7])},
                     {QStringLiteral("peak_after3_mb"), vkbench::median(columns[8])}});
    return 0;
}
