#pragma once

#include "base/method_channel.h"

#include <functional>
#include <string>

namespace vk::host {

inline const QString stableDeviceIdMethod = QStringLiteral("getStableDeviceId");
inline const QString machineGuidUnavailableCode = QStringLiteral("MACHINE_GUID_UNAVAILABLE");
inline const QString machineGuidUnavailableMessage = QStringLiteral("Windows did not provide a stable device ID.");

using MachineGuidReader = std::function<std::string()>;

// Answers one call: the machine id for the exact method name, the error when
// the id is empty, and "not implemented" for any other method.
void handleDeviceIdentityCall(const MethodCall &call, MethodResult &result, const MachineGuidReader &readGuid);

// Installs the handler on the messenger for the life of the messenger.
void installDeviceIdentityChannel(BinaryMessenger &messenger, MachineGuidReader readGuid);

} // namespace vk::host
