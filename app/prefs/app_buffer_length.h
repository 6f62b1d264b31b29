#pragma once

#include "base/enum_names.h"
#include "base/observable.h"
#include "base/store_keys.h"
#include "base/value_scope.h"
#include "prefs/setting.h"

#include <QCoroTask>

namespace vk {

// How much the player caches ahead of the playing position.
enum class AppBufferLength { fast, standard, stable };

template <>
struct EnumNames<AppBufferLength> {
    static constexpr std::array<std::pair<AppBufferLength, std::string_view>, 3> entries{{
        {AppBufferLength::fast, "fast"},
        {AppBufferLength::standard, "standard"},
        {AppBufferLength::stable, "stable"},
    }};
};

// The playback cache length of a setting, in seconds: 10, 20 or 35.
int appBufferLengthSeconds(AppBufferLength length);

class AppBufferSettings {
public:
    static inline Setting<AppBufferLength> selected{store_keys::bufferLength, AppBufferLength::standard};

    // Reads the stored value; a failure is logged and the default stays.
    static QCoro::Task<void> initialize();
    // Stores, then publishes. A failed write raises and publishes nothing.
    static QCoro::Task<void> choose(AppBufferLength length);

    static const ValueScope<AppBufferLength> &scope();
    static void dependOn(QObject *screen, std::function<void()> rebuild)
    {
        scope().dependOn(screen, std::move(rebuild));
    }
};

using AppBufferSettingsScope = ValueScope<AppBufferLength>;

} // namespace vk
