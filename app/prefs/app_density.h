#pragma once

#include "base/enum_names.h"
#include "base/store_keys.h"
#include "base/value_scope.h"
#include "prefs/setting.h"

#include <QCoroTask>

namespace vk {

// Spacing of the screens.
enum class AppDensityMode { compact, comfortable, spacious };

template <>
struct EnumNames<AppDensityMode> {
    static constexpr std::array<std::pair<AppDensityMode, std::string_view>, 3> entries{{
        {AppDensityMode::compact, "compact"},
        {AppDensityMode::comfortable, "comfortable"},
        {AppDensityMode::spacious, "spacious"},
    }};
};

class AppDensity {
public:
    static inline Setting<AppDensityMode> selected{store_keys::uiDensity, AppDensityMode::comfortable};

    // Reads the stored value; a failure is logged and the default stays.
    static QCoro::Task<void> initialize();
    // Stores, then publishes. A failed write raises and publishes nothing.
    static QCoro::Task<void> choose(AppDensityMode mode);

    static const ValueScope<AppDensityMode> &scope();
    static void dependOn(QObject *screen, std::function<void()> rebuild)
    {
        scope().dependOn(screen, std::move(rebuild));
    }
};

using AppDensityScope = ValueScope<AppDensityMode>;

} // namespace vk
