#pragma once

#include "base/app_paths.h"
#include "base/key_value_store.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <unistd.h>

namespace vkbench {

inline QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// CPU time of process `pid` so far: utime and stime, fields 14 and 15 of its
// stat, after the name in parentheses (which may hold spaces).
inline double cpuSeconds(qint64 pid)
{
    const QByteArray stat = readWhole(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() <= 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// A memory field of process `pid` ("VmRSS", "VmHWM"), in MB; 0 when it is gone.
inline double statusMbOf(qint64 pid, const QByteArray &field)
{
    const QByteArray prefix = field + ':';
    for (const QByteArray &line : readWhole(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Resident memory of process `pid` (VmRSS), in MB; 0 when it is gone.
inline double residentMbOf(qint64 pid)
{
    return statusMbOf(pid, "VmRSS");
}

// The high-water mark of process `pid` (VmHWM), in MB, and its reset to the
// present size (Linux: "5" into clear_refs), so the next reading is the peak
// from then on.
inline double peakMbOf(qint64 pid)
{
    return statusMbOf(pid, "VmHWM");
}
inline bool resetPeakOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// The start-up trace at `path` holds `event`.
inline bool traced(const QString &path, const QByteArray &event)
{
    for (const QByteArray &line : readWhole(path).split('\n')) {
        if (line.startsWith(event + ' '))
            return true;
    }
    return false;
}

// The real program's environment: the profile under `home`, its start-up
// trace written to `trace`, no weather look-up leaving the machine.
inline QProcessEnvironment profileEnvironment(const QString &home, const QString &trace)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("VK_STARTUP_TRACE"), trace);
    // A closed loopback port.
    env.insert(QStringLiteral("VK_WEATHER_GEOCODING_URL"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("VK_WEATHER_FORECAST_URL"), QStringLiteral("http://127.0.0.1:9/"));
    return env;
}

// Points this process at the profile under `home` (as profileEnvironment
// does for the program) and opens its store.
inline void openProfile(const QString &home)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    vk::paths::applyApplicationIdentity();
    vk::KeyValueStore::reopen(vk::KeyValueStore::defaultPath());
}

// The open profile's store names the M3U at `source` as the active playlist.
inline void seedActiveM3u(const QString &source)
{
    vk::KeyValueStore &store = vk::KeyValueStore::instance();
    store.setString(QStringLiteral("active_playlist_id"), QStringLiteral("bench"));
    store.setString(QStringLiteral("active_playlist_name"), QStringLiteral("Bench"));
    store.setString(QStringLiteral("active_playlist_expires"), QStringLiteral("2030-01-31"));
    store.setString(QStringLiteral("active_server"), source);
    store.setString(QStringLiteral("active_username"), QString());
}

// Lets go of the profile's store before the program opens it.
inline void closeProfile(const QString &home)
{
    vk::KeyValueStore::reopen(QDir(home).filePath(QStringLiteral("bench-side.sqlite")));
}

} // namespace vkbench
