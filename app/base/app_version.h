#pragma once

#include <QString>

#include <QCoroTask>

namespace vk {

// The version shown on the home footer, the about and the update screens:
// the product version up to its first "+" ("1.1.1+112" gives "1.1.1").
QString appVersion();
QCoro::Task<void> loadAppVersion();

// The shown form of a product version; the empty text for an empty one.
QString appVersionFromProductVersion(const QString &productVersion);

} // namespace vk
