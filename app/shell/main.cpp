// The app library's entry, called by the host with its bridge.
#include "base/app_paths.h"
#include "base/errors.h"
#include "base/host_bridge.h"
#include "base/method_channel.h"
#include "playback/mpv_library.h"
#include "prefs/app_accessibility_settings.h"
#include "screens/splash/splash_screen.h"
#include "ui/kestrova_theme.h"
#include "ui/kestrova_viewport.h"

#include <cstdio>

extern "C" VK_APP_EXPORT void *velmora_app_entry(const VkHostContext *host)
{
    if (!host || host->version != VK_HOST_BRIDGE_VERSION) {
        std::fprintf(stderr, "app: the host speaks another bridge version\n");
        return nullptr;
    }
    try {
        vk::paths::applyApplicationIdentity();
        // Without a media engine nothing can play: the start fails before any
        // page is shown.
        vk::MpvLibrary::load();
        // Never destroyed: the host's messenger behind it ends before the
        // library's static objects do.
        static auto *messenger = new vk::BridgeMessenger(host->messenger);
        vk::setHostMessenger(messenger);

        vk::KestrovaTheme::install(vk::KestrovaTheme::create(vk::AppAccessibilitySettings::highContrast.get()));
        // Until the app root exists, the splash is the app's only page.
        auto *view = new vk::KestrovaViewport(new vk::SplashScreen);
        host->firstFrame(host->host);
        return view;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "app: %s\n", vk::errorText(error).toLocal8Bit().constData());
        return nullptr;
    }
}
