#pragma once

#include "base/method_channel.h"

#include <string>
#include <vector>

namespace vk::host {

// What a native plug-in gets at registration: its name and the messenger.
class PluginRegistrar {
public:
    PluginRegistrar(std::string name, BinaryMessenger &messenger) : m_name(std::move(name)), m_messenger(messenger) {}
    const std::string &name() const { return m_name; }
    BinaryMessenger &messenger() const { return m_messenger; }

private:
    std::string m_name;
    BinaryMessenger &m_messenger;
};

struct NativePlugin {
    const char *name;
    void (*registerWith)(PluginRegistrar &registrar);
};

// The native plug-ins in registration order: secure store, media engine
// libraries, URL launcher, system volume, video output.
const std::vector<NativePlugin> &nativePlugins();

} // namespace vk::host
