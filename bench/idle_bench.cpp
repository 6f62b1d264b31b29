// The idle home: the real program under X with a fresh profile whose active
// playlist is a loopback M3U, left on the home, beside a bare Qt window that
// runs at the same time. Once the home has shown and loaded its playlist,
// both processes are watched for the same window of time: CPU from their own
// utime + stime (robust to the load of the machine), wake-ups from the
// voluntary context switches of all their threads (/proc/PID/task/*/status).
// Per-thread figures go to stderr, so a thread woken per frame shows.
//   bench/run idle [--seconds N]
#include "bench_util.h"

#include "loopback_server.h"
#include "real_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <map>

namespace {

constexpr int kStartTimeoutMs = 30000;
// Start-up, the playlist's load and the first refresh are left out.
constexpr int kSettleMs = 5000;

struct ThreadCounts {
    QByteArray name;
    qint64 voluntary = 0;
    qint64 involuntary = 0;
};

struct Sample {
    double cpuSeconds = 0;
    std::map<int, ThreadCounts> threads;
};

Sample sample(qint64 pid)
{
    Sample s;
    s.cpuSeconds = vkbench::cpuSeconds(pid);
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadCounts counts;
        for (const QByteArray &line : vkbench::readWhole(tasks.filePath(tid) + QStringLiteral("/status")).split('\n')) {
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
            if (line.startsWith("Name:"))
                counts.name = value;
            else if (line.startsWith("voluntary_ctxt_switches:"))
                counts.voluntary = value.toLongLong();
            else if (line.startsWith("nonvoluntary_ctxt_switches:"))
                counts.involuntary = value.toLongLong();
        }
        s.threads[tid.toInt()] = counts;
    }
    return s;
}

struct Figures {
    double cpuPct = 0;
    double wakeupsPerSecond = 0;
};

Figures compare(const char *label, const Sample &before, const Sample &after, double seconds)
{
    Figures figures;
    figures.cpuPct = 100 * (after.cpuSeconds - before.cpuSeconds) / seconds;
    qint64 voluntary = 0;
    qint64 involuntary = 0;
    for (const auto &[tid, counts] : after.threads) {
        const auto was = before.threads.find(tid);
        const qint64 v = counts.voluntary - (was != before.threads.end() ? was->second.voluntary : 0);
        const qint64 n = counts.involuntary - (was != before.threads.end() ? was->second.involuntary : 0);
        voluntary += v;
        involuntary += n;
        if (v + n > 0)
            std::fprintf(stderr, "  %s thread %d %-16s %8.1f wake-ups/s (%.1f preempted/s)\n", label, tid,
                         counts.name.constData(), double(v) / seconds, double(n) / seconds);
    }
    figures.wakeupsPerSecond = double(voluntary) / seconds;
    std::fprintf(stderr, "%s: cpu %.2f %% of a core, %.1f wake-ups/s, %.1f preempted/s, %zu threads\n", label,
                 figures.cpuPct, figures.wakeupsPerSecond, double(involuntary) / seconds, after.threads.size());
    return figures;
}

std::string makeM3u()
{
    std::string body = "#EXTM3U\n";
    for (int i = 0; i < 300; ++i) {
        body += "#EXTINF:-1 group-title=\"Group " + std::to_string(i % 12) + "\",Channel " + std::to_string(i) +
                "\nhttp://127.0.0.1:9/live/" + std::to_string(i) + ".ts\n";
    }
    for (int i = 0; i < 100; ++i)
        body += "#EXTINF:-1 group-title=\"Films\",Film " + std::to_string(i) + "\nhttp://127.0.0.1:9/movie/" +
                std::to_string(i) + ".mkv\n";
    return body;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "idle: no X display (bench/run idle starts a private one)\n");
        return 1;
    }
    int seconds = 30;
    const QStringList args = application.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--seconds"));
    if (at >= 0 && at + 1 < args.size())
        seconds = std::max(1, args.at(at + 1).toInt());

    vkbench::LoopbackServer server;
    const std::string m3u = makeM3u();
    server.http.Get("/list.m3u", [&m3u](const httplib::Request &, httplib::Response &res) {
        res.set_content(m3u, "audio/x-mpegurl");
    });
    server.start();

    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString trace = dir.filePath(QStringLiteral("trace.txt"));
    QDir().mkpath(home);
    vkbench::openProfile(home);
    vkbench::seedActiveM3u(QStringLiteral("http://127.0.0.1:%1/list.m3u").arg(server.port));
    vkbench::closeProfile(home);

    // The bare window first, so the program's window opens over it (the
    // screen has no window manager) and can be looked at.
    QTemporaryDir bareDir;
    const QString bareTrace = bareDir.filePath(QStringLiteral("trace.txt"));
    QProcess bare;
    bare.setProcessEnvironment(vkbench::profileEnvironment(bareDir.filePath(QStringLiteral("home")), bareTrace));
    bare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bare.start(QStringLiteral(VK_BENCH_BARE_PROGRAM), {});
    for (int waited = 0; waited < kStartTimeoutMs && !vkbench::traced(bareTrace, "first_paint"); waited += 20)
        QThread::msleep(20);
    QProcess app;
    app.setProcessEnvironment(vkbench::profileEnvironment(home, trace));
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Another build of the program may be watched instead (VK_IDLE_PROGRAM).
    const QString program = qEnvironmentVariableIsEmpty("VK_IDLE_PROGRAM") ? QStringLiteral(VK_BENCH_HOST_PROGRAM)
                                                                           : qEnvironmentVariable("VK_IDLE_PROGRAM");
    app.start(program, {});
    if (!app.waitForStarted(kStartTimeoutMs) || !bare.waitForStarted(kStartTimeoutMs)) {
        std::fprintf(stderr, "idle: a program did not start\n");
        return 1;
    }
    bool ready = false;
    for (int waited = 0; waited < kStartTimeoutMs && app.state() == QProcess::Running; waited += 20) {
        if ((ready = vkbench::traced(trace, "page_ready")))
            break;
        QThread::msleep(20);
    }
    if (!ready) {
        std::fprintf(stderr, "idle: the program did not reach the home\n");
        return 1;
    }
    QThread::msleep(kSettleMs);
    if (server.http.is_running() == false) {
        std::fprintf(stderr, "idle: the loopback server stopped\n");
        return 1;
    }

    const Sample appBefore = sample(app.processId());
    const Sample bareBefore = sample(bare.processId());
    QThread::sleep(seconds);
    const Sample appAfter = sample(app.processId());
    const Sample bareAfter = sample(bare.processId());
    const bool stillRunning = app.state() == QProcess::Running && bare.state() == QProcess::Running;
    // Pictures of the screen a moment apart, when asked for (VK_IDLE_SHOTS=folder).
    if (const QString shots = qEnvironmentVariable("VK_IDLE_SHOTS"); stillRunning && !shots.isEmpty()) {
        QDir().mkpath(shots);
        for (int i = 0; i < 3; ++i) {
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                         QDir(shots).filePath(QStringLiteral("idle-%1.png").arg(i))});
            QThread::msleep(700);
        }
    }
    app.kill();
    bare.kill();
    app.waitForFinished(5000);
    bare.waitForFinished(5000);
    if (!stillRunning) {
        std::fprintf(stderr, "idle: a program ended during the run\n");
        return 1;
    }

    const Figures ours = compare("home", appBefore, appAfter, seconds);
    const Figures anchor = compare("bare", bareBefore, bareAfter, seconds);
    vkbench::report(QStringLiteral("idle"), {{QStringLiteral("home_cpu_pct"), ours.cpuPct},
                                             {QStringLiteral("home_wakeups_per_s"), ours.wakeupsPerSecond},
                                             {QStringLiteral("bare_cpu_pct"), anchor.cpuPct}});
    return 0;
}
