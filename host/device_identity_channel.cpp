#include "device_identity_channel.h"

namespace vk::host {

void handleDeviceIdentityCall(const MethodCall &call, MethodResult &result, const MachineGuidReader &readGuid)
{
    if (call.method != stableDeviceIdMethod) {
        result.notImplemented();
        return;
    }
    // Read afresh on every call; the text goes back exactly as stored.
    const std::string guid = readGuid ? readGuid() : std::string();
    if (guid.empty()) {
        result.error(machineGuidUnavailableCode, machineGuidUnavailableMessage);
        return;
    }
    result.success(QString::fromLatin1(guid.data(), qsizetype(guid.size())));
}

void installDeviceIdentityChannel(BinaryMessenger &messenger, MachineGuidReader readGuid)
{
    MethodChannel(&messenger, deviceIdentityChannelName)
        .setMethodCallHandler([readGuid = std::move(readGuid)](const MethodCall &call, MethodResult result) {
            handleDeviceIdentityCall(call, result, readGuid);
        });
}

} // namespace vk::host
