// Start-up of the real program under X: from process start to the splash's
// first frame and to the page after the gate, against a bare Qt window that
// loads libmpv alike and paints once. Runs alternate between the two, each
// in a fresh HOME; times come from the programs' own start-up traces
// (CLOCK_MONOTONIC), the start is read just before the process is started.
#include "bench_util.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

namespace {

constexpr int kRuns = 7;
constexpr int kTimeoutMs = 20000;

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::map<QByteArray, qint64> readTrace(const QString &path)
{
    std::map<QByteArray, qint64> events;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return events;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2)
            events.emplace(fields[0], fields[1].toLongLong());
    }
    return events;
}

// Milliseconds from the process start to each event, once `last` is in the
// trace; nothing when the program ends or takes too long first.
std::optional<std::map<QByteArray, double>> startOnce(const QString &program, const QByteArray &last)
{
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString trace = dir.filePath(QStringLiteral("trace.txt"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("VK_STARTUP_TRACE"), trace);

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 start = monotonicNs();
    process.start(program, {});
    if (!process.waitForStarted(kTimeoutMs))
        return std::nullopt;
    std::map<QByteArray, qint64> events;
    for (int waited = 0; waited < kTimeoutMs; waited += 5) {
        events = readTrace(trace);
        if (events.count(last) || process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(5);
    }
    process.kill();
    process.waitForFinished(5000);
    if (!events.count(last))
        return std::nullopt;
    std::map<QByteArray, double> sinceStart;
    for (const auto &[event, ns] : events)
        sinceStart[event] = double(ns - start) / 1e6;
    return sinceStart;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "startup: no X display (bench/run startup starts a private one)\n");
        return 1;
    }
    const QString ours = QStringLiteral(VK_BENCH_HOST_PROGRAM);
    const QString bare = QStringLiteral(VK_BENCH_BARE_PROGRAM);

    std::vector<double> gateStart, firstFrame, ready, gateToPage, bareFirst;
    // One warm-up start of each fills the page cache; then they alternate.
    for (int run = -1; run < kRuns; ++run) {
        const auto app = startOnce(ours, "page_ready");
        const auto anchor = startOnce(bare, "first_paint");
        if (!app || !app->count("gate_start") || !app->count("splash_frame") || !anchor) {
            std::fprintf(stderr, "startup: run %d did not reach its page\n", run + 1);
            return 1;
        }
        if (run < 0)
            continue;
        const auto &a = *app;
        gateStart.push_back(a.at("gate_start"));
        firstFrame.push_back(a.at("splash_frame"));
        ready.push_back(a.at("page_ready"));
        gateToPage.push_back(a.at("page_ready") - a.at("gate_start"));
        bareFirst.push_back(anchor->at("first_paint"));
        std::fprintf(stderr, "run %d: gate_start %.1f splash_frame %.1f page_ready %.1f | bare first_paint %.1f ms\n",
                     run + 1, gateStart.back(), firstFrame.back(), ready.back(), bareFirst.back());
    }

    const double first = vkbench::median(firstFrame);
    const double bareMs = vkbench::median(bareFirst);
    std::fprintf(stderr, "median start to gate_start: %.1f ms\n", vkbench::median(gateStart));
    vkbench::report(QStringLiteral("startup"), {{QStringLiteral("first_frame_ms"), first},
                                                {QStringLiteral("ready_ms"), vkbench::median(ready)},
                                                {QStringLiteral("gate_to_page_ms"), vkbench::median(gateToPage)},
                                                {QStringLiteral("bare_ms"), bareMs},
                                                {QStringLiteral("ratio"), bareMs > 0 ? first / bareMs : 0}});
    return 0;
}
