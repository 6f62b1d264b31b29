// The app library's entry, called by the host with its bridge.
#include "base/app_paths.h"
#include "base/app_version.h"
#include "base/errors.h"
#include "base/host_bridge.h"
#include "base/malloc_arenas.h"
#include "base/method_channel.h"
#include "playback/mpv_library.h"
#include "shell/page_registry.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "sources/playlist_parser.h"

#include <QPointer>

#include <QCoroTask>

#include <cstdio>
#include <exception>

namespace {

// Steps 4 to 6 of the start: the version, the loader's shared client, then
// the root. A failure ends the start before any page is shown.
QCoro::Task<void> startApp(const VkHostContext *host, QPointer<vk::VelmoraApp> root)
{
    QString failure;
    try {
        auto version = vk::loadAppVersion();
        co_await std::move(version);
        auto loader = vk::UniversalPlaylistParser::initialize();
        co_await std::move(loader);
    } catch (const std::exception &error) {
        failure = vk::errorText(error);
    }
    if (!root)
        co_return;
    if (!failure.isEmpty()) {
        host->startFailed(host->host, failure.toUtf8().constData());
        co_return;
    }
    root->start();
    // The splash exists: the host may show its window.
    host->firstFrame(host->host);
}

} // namespace

extern "C" VK_APP_EXPORT void *velmora_app_entry(const VkHostContext *host)
{
    if (!host || host->version != VK_HOST_BRIDGE_VERSION) {
        std::fprintf(stderr, "app: the host speaks another bridge version\n");
        return nullptr;
    }
    try {
        vk::paths::applyApplicationIdentity();
        vk::capMallocArenas();
        // Without a media engine nothing can play: the start fails before any
        // page is shown.
        vk::MpvLibrary::load();
        // Never destroyed: the host's messenger behind it ends before the
        // library's static objects do.
        static auto *messenger = new vk::BridgeMessenger(host->messenger);
        vk::setHostMessenger(messenger);

        vk::registerPages();

        // The root is the view the host adopts at once; it gets its pages
        // once the version and the loader are ready.
        auto *root = new vk::VelmoraApp;
        auto start = startApp(host, root);
        return root;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "app: %s\n", vk::errorText(error).toLocal8Bit().constData());
        return nullptr;
    }
}
