/*
 * Writes developer log lines under the "velmora" category at info level.
 */
#include "base/dev_log.h"

namespace vk {

Q_LOGGING_CATEGORY(vkLog, "velmora", QtInfoMsg)

void devLog(const QString &line)
{
    qCInfo(vkLog).noquote() << line;
}

} // namespace vk
