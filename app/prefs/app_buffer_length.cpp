#include "prefs/app_buffer_length.h"

#include "base/key_value_store.h"
#include "prefs/settings_read.h"

namespace vk {

Observable<AppBufferLength> AppBufferSettings::selected{AppBufferLength::standard};

int appBufferLengthSeconds(AppBufferLength length)
{
    switch (length) {
    case AppBufferLength::fast:
        return 10;
    case AppBufferLength::standard:
        return 20;
    case AppBufferLength::stable:
        return 35;
    }
    return 20;
}

const ValueScope<AppBufferLength> &AppBufferSettings::scope()
{
    static const ValueScope<AppBufferLength> s(selected);
    return s;
}

QCoro::Task<void> AppBufferSettings::initialize()
{
    readSetting(
        key, [] { selected.set(enumFromName(KeyValueStore::instance().getString(key), AppBufferLength::standard)); });
    co_return;
}

QCoro::Task<void> AppBufferSettings::choose(AppBufferLength length)
{
    KeyValueStore::instance().setString(key, enumName(length));
    selected.set(length);
    co_return;
}

} // namespace vk
