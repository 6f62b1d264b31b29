/*
 * Holds the shown app version, empty until loadAppVersion fills it from the build's product
 * version.
 */
#include "base/app_version.h"

#include "build_config.h"

namespace vk {

namespace {
QString &storedVersion()
{
    static QString version;
    return version;
}
} // namespace

QString appVersionFromProductVersion(const QString &productVersion)
{
    // Without a "+", section gives the whole text.
    return productVersion.section(QLatin1Char('+'), 0, 0);
}

QString appVersion()
{
    return storedVersion();
}

QCoro::Task<void> loadAppVersion()
{
    storedVersion() = appVersionFromProductVersion(QStringLiteral(VK_PRODUCT_VERSION));
    co_return;
}

} // namespace vk
