#include "playback/mpv_library.h"

#include "base/errors.h"

#include <QLibrary>

#include <clocale>
#include <mutex>
#include <utility>

namespace vk {

namespace {

std::mutex g_mutex;
std::shared_ptr<const MpvLibraryHandle> g_loaded;

template <typename F>
bool resolve(QLibrary &library, const char *name, F &slot)
{
    slot = reinterpret_cast<F>(library.resolve(name));
    return slot != nullptr;
}

// Fills the table; the name of the first missing function, or empty.
QString resolveAll(QLibrary &lib, MpvApi &a)
{
#define VK_MPV_RESOLVE(field)                                                                                          \
    if (!resolve(lib, "mpv_" #field, a.field))                                                                         \
        return QStringLiteral("mpv_" #field);
    VK_MPV_RESOLVE(client_api_version)
    VK_MPV_RESOLVE(error_string)
    VK_MPV_RESOLVE(free)
    VK_MPV_RESOLVE(free_node_contents)
    VK_MPV_RESOLVE(create)
    VK_MPV_RESOLVE(initialize)
    VK_MPV_RESOLVE(terminate_destroy)
    VK_MPV_RESOLVE(set_option)
    VK_MPV_RESOLVE(set_option_string)
    VK_MPV_RESOLVE(set_property)
    VK_MPV_RESOLVE(set_property_string)
    VK_MPV_RESOLVE(set_property_async)
    VK_MPV_RESOLVE(get_property)
    VK_MPV_RESOLVE(get_property_string)
    VK_MPV_RESOLVE(observe_property)
    VK_MPV_RESOLVE(command_node_async)
    VK_MPV_RESOLVE(request_log_messages)
    VK_MPV_RESOLVE(wait_event)
    VK_MPV_RESOLVE(set_wakeup_callback)
    VK_MPV_RESOLVE(render_context_create)
    VK_MPV_RESOLVE(render_context_set_update_callback)
    VK_MPV_RESOLVE(render_context_update)
    VK_MPV_RESOLVE(render_context_render)
    VK_MPV_RESOLVE(render_context_report_swap)
    VK_MPV_RESOLVE(render_context_free)
#undef VK_MPV_RESOLVE
    return {};
}

// ffmpeg's log belongs to the first libmpv core made in the process; once that
// core is gone, libmpv prints ffmpeg's lines, full stream addresses included,
// straight to stderr. A core that lives as long as the process keeps them inside.
void keepFfmpegLogInside(const MpvApi &api)
{
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle *anchor = api.create();
    if (!anchor)
        return;
    for (const auto &[name, value] : {std::pair{"config", "no"},
                                      {"terminal", "no"},
                                      {"idle", "yes"},
                                      {"vo", "null"},
                                      {"ao", "null"},
                                      {"load-scripts", "no"},
                                      {"ytdl", "no"}})
        api.set_option_string(anchor, name, value);
    api.initialize(anchor);
}

} // namespace

QStringList MpvLibrary::candidates()
{
    QStringList names;
    const QString fromEnvironment = qEnvironmentVariable("LIBMPV_LIBRARY_PATH");
    if (!fromEnvironment.isEmpty())
        names << fromEnvironment;
#ifdef Q_OS_WIN
    names << QStringLiteral("libmpv-2.dll") << QStringLiteral("mpv-2.dll") << QStringLiteral("mpv-1.dll");
#else
    names << QStringLiteral("libmpv.so.2") << QStringLiteral("libmpv.so.1");
#endif
    return names;
}

std::shared_ptr<const MpvLibraryHandle> MpvLibrary::open(const QStringList &candidates)
{
    QStringList problems;
    for (const QString &name : candidates) {
        // Never unloaded: players may be torn down on other threads until the
        // process ends. QLibrary's destructor leaves the library loaded, so
        // the object itself need not live on (and no allocation is left behind).
        QLibrary library(name);
        if (!library.load()) {
            problems << QStringLiteral("%1 (%2)").arg(name, library.errorString());
            continue;
        }
        auto handle = std::make_shared<MpvLibraryHandle>();
        handle->path = name;
        const QString missing = resolveAll(library, handle->api);
        if (!missing.isEmpty()) {
            problems << QStringLiteral("%1 (no %2)").arg(name, missing);
            library.unload();
            continue;
        }
        return handle;
    }
    throw StateError(QStringLiteral("libmpv could not be loaded; tried: %1").arg(problems.join(QStringLiteral("; "))));
}

const MpvApi &MpvLibrary::load()
{
    std::lock_guard lock(g_mutex);
    if (!g_loaded)
        g_loaded = open(candidates());
    // libmpv refuses to create a player under a locale whose decimal separator is not a dot.
    std::setlocale(LC_NUMERIC, "C");
    return g_loaded->api;
}

void MpvLibrary::prepareForPlayers()
{
    const MpvApi &api = load();
    static std::once_flag anchored;
    std::call_once(anchored, [&api] { keepFfmpegLogInside(api); });
}

bool MpvLibrary::loaded()
{
    std::lock_guard lock(g_mutex);
    return g_loaded != nullptr;
}

QString MpvLibrary::path()
{
    std::lock_guard lock(g_mutex);
    return g_loaded ? g_loaded->path : QString();
}

} // namespace vk
