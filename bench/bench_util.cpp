#include "bench_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace vkbench {

namespace {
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
    const QString dir = QStringLiteral(VK_BENCH_OUT_DIR);
    QDir().mkpath(dir);
    return dir;
}

} // namespace vkbench
