#include "test_profile.h"

#include "base/app_paths.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

namespace vktest {

namespace {
QString g_root;
}

TestProfile::TestProfile() : m_dir(QDir::tempPath() + QStringLiteral("/vk-test-XXXXXX"))
{
    g_root = m_dir.path();
    const QString home = g_root + QStringLiteral("/home");
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR_TEST", g_root.toUtf8());
}

TestProfile::~TestProfile()
{
    g_root.clear();
}

void TestProfile::applyToApplication()
{
    vk::paths::applyApplicationIdentity();
    vk::SecureStore::setServiceName(
        QStringLiteral("velmora_kestrova_test_%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
}

QString TestProfile::root()
{
    return g_root;
}

QString TestProfile::freshStorePath(const char *name)
{
    const QString path = g_root + QStringLiteral("/") + QLatin1String(name);
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    return path;
}

} // namespace vktest
