#pragma once

#include <QString>

#include <QCoroTask>

namespace vk {

// How the device names itself to the portal and to the user: a MAC-form
// identifier ("02:" and five upper-case hexadecimal octets), an 8-digit key
// and the model. Derived once from the host's machine identifier, then kept
// in the key-value store, so the same machine always gets the same identity.
struct DeviceIdentity {
    QString mac;
    QString key;
    QString model;

    // Raises what DeviceManager::getOrCreateDevice raises.
    static QCoro::Task<DeviceIdentity> load();

    bool operator==(const DeviceIdentity &) const = default;
};

} // namespace vk
