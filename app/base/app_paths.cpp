/*
 * Gives the app its per-user data folder, named after the application, and creates folders and
 * files readable by the owner alone.
 */
#include "base/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace vk::paths {

void applyApplicationIdentity()
{
    // With no organization name, the data location ends in the application name only.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("velmora_kestrova"));
}

bool ensurePrivateDir(const QString &path)
{
    QDir dir(path);
    // mkpath also makes missing parents; an existing folder is still narrowed to the owner below.
    if (!dir.exists() && !QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool ensurePrivateFile(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file.exists();
        file.close();
    }
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

QString appDataDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Used when Qt reports no writable location.
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/velmora_kestrova");
    // The folder is returned even when it could not be created.
    ensurePrivateDir(dir);
    return dir;
}

} // namespace vk::paths
