/*
 * Persists the density choice through its Setting and builds, on first use, one ValueScope that
 * screens subscribe through.
 */
#include "prefs/app_density.h"

namespace vk {

const ValueScope<AppDensityMode> &AppDensity::scope()
{
    static const ValueScope<AppDensityMode> s(selected);
    return s;
}

QCoro::Task<void> AppDensity::initialize()
{
    selected.read();
    co_return;
}

QCoro::Task<void> AppDensity::choose(AppDensityMode mode)
{
    selected.write(mode);
    co_return;
}

} // namespace vk
