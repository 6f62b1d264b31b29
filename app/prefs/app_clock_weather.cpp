#include "prefs/app_clock_weather.h"

#include "base/key_value_store.h"
#include "prefs/settings_read.h"

namespace vk {

Observable<bool> AppClockWeatherSettings::enabled{true};
Observable<bool> AppClockWeatherSettings::showClock{true};
Observable<bool> AppClockWeatherSettings::showWeather{true};
Observable<QString> AppClockWeatherSettings::city{QStringLiteral("Valencia")};

const ValueScope<bool> &AppClockWeatherSettings::scope()
{
    static const ValueScope<bool> s(enabled);
    return s;
}

QCoro::Task<void> AppClockWeatherSettings::initialize()
{
    const auto readBool = [](const QString &key, Observable<bool> &value, bool fallback) {
        readSetting(key, [&] { value.set(KeyValueStore::instance().getBool(key).value_or(fallback)); });
    };
    readBool(enabledKey, enabled, true);
    readBool(showClockKey, showClock, true);
    readBool(showWeatherKey, showWeather, true);
    readSetting(cityKey, [] { city.set(KeyValueStore::instance().getString(cityKey).value_or(defaultCity)); });
    co_return;
}

QCoro::Task<void> AppClockWeatherSettings::setEnabled(bool on)
{
    KeyValueStore::instance().setBool(enabledKey, on);
    enabled.set(on);
    co_return;
}

QCoro::Task<void> AppClockWeatherSettings::save(QString newCity, bool newShowClock, bool newShowWeather)
{
    newCity = newCity.trimmed();
    if (newCity.isEmpty())
        newCity = defaultCity;
    auto &store = KeyValueStore::instance();
    store.setBool(showClockKey, newShowClock);
    store.setBool(showWeatherKey, newShowWeather);
    store.setString(cityKey, newCity);
    showClock.set(newShowClock);
    showWeather.set(newShowWeather);
    city.set(newCity);
    co_return;
}

} // namespace vk
