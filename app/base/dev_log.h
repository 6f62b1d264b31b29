#pragma once

#include <QLoggingCategory>
#include <QString>

namespace vk {

Q_DECLARE_LOGGING_CATEGORY(vkLog)

// One developer log line on stderr. Never pass secrets or request addresses.
void devLog(const QString &line);

} // namespace vk
