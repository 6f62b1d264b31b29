#pragma once

#include <QTemporaryDir>

namespace vkbench {

// HOME and the XDG data and config folders (and the cache folder when asked)
// in a temporary folder, for the life of this object: a benchmark never reads
// or writes the real profile.
class ThrowAwayHome {
public:
    enum Folders { DataAndConfig, DataConfigAndCache };

    explicit ThrowAwayHome(Folders folders)
    {
        qputenv("HOME", m_dir.path().toUtf8());
        qputenv("XDG_DATA_HOME", (m_dir.path() + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + "/config").toUtf8());
        if (folders == DataConfigAndCache)
            qputenv("XDG_CACHE_HOME", (m_dir.path() + "/cache").toUtf8());
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

} // namespace vkbench
