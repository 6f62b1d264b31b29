/*
 * Builds the device's identity by awaiting the shared mac-and-key load first and then the model
 * lookup, so a failure in the first skips the model.
 */
#include "services/device_identity.h"

#include "services/device_manager.h"
#include "services/device_metadata.h"

namespace vk {

QCoro::Task<DeviceIdentity> DeviceIdentity::load()
{
    auto device = DeviceManager::getOrCreateDevice();
    const DeviceManager::Identity identity = co_await std::move(device);
    auto metadata = DeviceMetadata::model();
    QString model = co_await std::move(metadata);
    co_return DeviceIdentity{identity.value(QStringLiteral("mac")), identity.value(QStringLiteral("key")),
                             std::move(model)};
}

} // namespace vk
