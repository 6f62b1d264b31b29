#pragma once

// libmpv is loaded at run time; its headers give the types only. Every call
// goes through the table below, so the app library never links against it.
#include <QString>
#include <QStringList>

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <memory>

namespace vk {

struct MpvApi {
    decltype(&::mpv_client_api_version) client_api_version = nullptr;
    decltype(&::mpv_error_string) error_string = nullptr;
    decltype(&::mpv_free) free = nullptr;
    decltype(&::mpv_free_node_contents) free_node_contents = nullptr;
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&::mpv_set_option) set_option = nullptr;
    decltype(&::mpv_set_option_string) set_option_string = nullptr;
    decltype(&::mpv_set_property) set_property = nullptr;
    decltype(&::mpv_set_property_string) set_property_string = nullptr;
    decltype(&::mpv_set_property_async) set_property_async = nullptr;
    decltype(&::mpv_get_property) get_property = nullptr;
    decltype(&::mpv_get_property_string) get_property_string = nullptr;
    decltype(&::mpv_observe_property) observe_property = nullptr;
    decltype(&::mpv_command_node_async) command_node_async = nullptr;
    decltype(&::mpv_request_log_messages) request_log_messages = nullptr;
    decltype(&::mpv_wait_event) wait_event = nullptr;
    decltype(&::mpv_set_wakeup_callback) set_wakeup_callback = nullptr;
    decltype(&::mpv_render_context_create) render_context_create = nullptr;
    decltype(&::mpv_render_context_set_update_callback) render_context_set_update_callback = nullptr;
    decltype(&::mpv_render_context_update) render_context_update = nullptr;
    decltype(&::mpv_render_context_render) render_context_render = nullptr;
    decltype(&::mpv_render_context_report_swap) render_context_report_swap = nullptr;
    decltype(&::mpv_render_context_free) render_context_free = nullptr;
};

// One loaded copy of libmpv with its resolved functions.
struct MpvLibraryHandle {
    QString path;
    MpvApi api;
};

class MpvLibrary {
public:
    // The names tried, in order: LIBMPV_LIBRARY_PATH when set, then the
    // platform's file names.
    static QStringList candidates();
    // Loads the first candidate that loads and offers every function of the
    // table. Raises StateError naming what was tried when none does.
    static std::shared_ptr<const MpvLibraryHandle> open(const QStringList &candidates);

    // Loads libmpv for the process (once; later calls return the same table).
    // The app entry calls it before anything is shown; a failure is a failed start.
    static const MpvApi &load();
    static bool loaded();
    // Before the first player: one idle core for the whole process, so that
    // ffmpeg's log lines (full segment addresses) stay inside libmpv once a
    // player's core is gone. Once; IptvPlayer::create calls it, the root
    // after the first frame (it costs a few milliseconds the start need not wait for).
    static void prepareForPlayers();
    // The loaded table; loads on first use.
    static const MpvApi &api() { return load(); }
    static QString path();
};

} // namespace vk
