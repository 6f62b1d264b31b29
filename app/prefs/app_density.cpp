#include "prefs/app_density.h"

#include "base/key_value_store.h"
#include "prefs/settings_read.h"

namespace vk {

Observable<AppDensityMode> AppDensity::selected{AppDensityMode::comfortable};

const ValueScope<AppDensityMode> &AppDensity::scope()
{
    static const ValueScope<AppDensityMode> s(selected);
    return s;
}

QCoro::Task<void> AppDensity::initialize()
{
    readSetting(
        key, [] { selected.set(enumFromName(KeyValueStore::instance().getString(key), AppDensityMode::comfortable)); });
    co_return;
}

QCoro::Task<void> AppDensity::choose(AppDensityMode mode)
{
    KeyValueStore::instance().setString(key, enumName(mode));
    selected.set(mode);
    co_return;
}

} // namespace vk
