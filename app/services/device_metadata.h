#pragma once

#include <QString>

#include <QCoroTask>

namespace vk {

// What the device tells the portal about itself besides its identity.
class DeviceMetadata {
public:
    // "windows" on every platform: the portal keys its update and device
    // records on this value.
    static QCoro::Task<QString> model();
};

} // namespace vk
