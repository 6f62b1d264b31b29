/*
 * Loads and stores the header's clock and weather switches and city. Only enabled drives the
 * shared ValueScope.
 */
#include "prefs/app_clock_weather.h"

namespace vk {

const ValueScope<bool> &AppClockWeatherSettings::scope()
{
    static const ValueScope<bool> s(enabled);
    return s;
}

QCoro::Task<void> AppClockWeatherSettings::initialize()
{
    enabled.read();
    showClock.read();
    showWeather.read();
    city.read();
    co_return;
}

QCoro::Task<void> AppClockWeatherSettings::setEnabled(bool on)
{
    enabled.write(on);
    co_return;
}

QCoro::Task<void> AppClockWeatherSettings::save(QString newCity, bool newShowClock, bool newShowWeather)
{
    newCity = newCity.trimmed();
    if (newCity.isEmpty())
        newCity = defaultCity;
    // All three keys are stored before any value is set, so if a store raises, listeners see no
    // partial save.
    showClock.store(newShowClock);
    showWeather.store(newShowWeather);
    city.store(newCity);
    showClock.set(newShowClock);
    showWeather.set(newShowWeather);
    city.set(newCity);
    co_return;
}

} // namespace vk
