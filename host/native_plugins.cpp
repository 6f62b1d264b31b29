#include "native_plugins.h"

namespace vk::host {

namespace {

// In this build every plug-in's native side lives inside the app library on
// Qt (QtKeychain for the secure store, libmpv loaded by the app, the desktop
// URL handler, the audio output, the OpenGL video surface); registering makes
// the plug-in known to the app and sets up nothing further.
void registerInProcess(PluginRegistrar &) {}

} // namespace

const std::vector<NativePlugin> &nativePlugins()
{
    static const std::vector<NativePlugin> plugins{
        {"secure_store", registerInProcess}, {"media_engine_libraries", registerInProcess},
        {"url_launcher", registerInProcess}, {"system_volume", registerInProcess},
        {"video_output", registerInProcess},
    };
    return plugins;
}

} // namespace vk::host
