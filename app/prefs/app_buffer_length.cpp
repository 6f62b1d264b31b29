/*
 * Maps each buffer choice to cache seconds, and loads and stores the selection. A shared
 * ValueScope lets screens rebuild when the selection changes.
 */
#include "prefs/app_buffer_length.h"

namespace vk {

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
    // A value outside the enumeration gets the standard 20 seconds.
    return 20;
}

const ValueScope<AppBufferLength> &AppBufferSettings::scope()
{
    // Built on the first call and shared by every dependOn.
    static const ValueScope<AppBufferLength> s(selected);
    return s;
}

QCoro::Task<void> AppBufferSettings::initialize()
{
    selected.read();
    co_return;
}

QCoro::Task<void> AppBufferSettings::choose(AppBufferLength length)
{
    selected.write(length);
    co_return;
}

} // namespace vk
