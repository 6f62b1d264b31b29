#pragma once

#include "base/dev_log.h"
#include "base/errors.h"

#include <QString>

#include <exception>

namespace vk {

// Reads one stored setting. Nobody waits for a model's initialize, so a
// value that cannot be read is logged and its default stays.
template <typename Read>
void readSetting(const QString &key, Read &&read)
{
    try {
        read();
    } catch (const std::exception &error) {
        devLog(QStringLiteral("Setting %1 unavailable: %2").arg(key, errorText(error)));
    }
}

} // namespace vk
