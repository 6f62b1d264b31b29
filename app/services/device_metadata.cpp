/*
 * Reports the device model as one fixed text, returned through a coroutine task.
 */
#include "services/device_metadata.h"

namespace vk {

QCoro::Task<QString> DeviceMetadata::model()
{
    co_return QStringLiteral("windows");
}

} // namespace vk
