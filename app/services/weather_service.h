#pragma once

#include "base/observable.h"
#include "services/weather_icon.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>

namespace vk {

// The weather in the home header: the current temperature, an icon and the
// place name of the configured city, from the Open-Meteo place search and
// forecast. Static operations and process-wide values only. Failures are
// swallowed: every value keeps what it had.
class WeatherService {
public:
    WeatherService() = delete;

    // Whole degrees followed by "°C"; empty before the first good forecast.
    static Observable<QString> temperature;
    static Observable<WeatherIcon> icon;
    // The place name found for the city, in the language of its search.
    static Observable<QString> displayCity;
    // True while the last refresh failed (no answer, an unreadable one, no
    // such place); the next good forecast makes it false.
    static Observable<bool> unavailable;
    // True while the place search found no place of the configured city's
    // name: the other values are not that city's then.
    static Observable<bool> cityNotFound;

    // (Re)starts the schedule for `city` and refreshes at once without waiting.
    static void start(QString city);
    // Stops the schedule; the values keep their contents.
    static void stop();
    // Completes when the weather has been updated or the attempt has failed.
    // A refresh that a newer one has overtaken writes nothing.
    static QCoro::Task<void> refresh(QString city);

    // The icon for a WMO weather code by day or night.
    static WeatherIcon iconFor(int weatherCode, bool isDay);
    // A temperature rounded half away from zero, as "18°C"; never "-0°C".
    // Outside -100 to 100 °C (or not a number): empty, shown as unavailable.
    static QString temperatureText(double celsius);

    // The services' base addresses: VK_WEATHER_GEOCODING_URL and
    // VK_WEATHER_FORECAST_URL from the environment when set (tests point them
    // at loopback servers), else the build's settings. Read at every request.
    static QUrl geocodingUrl();
    static QUrl forecastUrl();

    // The limit of one request (10 s) and the schedule's period (1800 s); tests shorten them.
    static std::chrono::milliseconds requestLimit();
    static void setRequestLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds refreshInterval();
    static void setRefreshInterval(std::chrono::milliseconds interval);
};

} // namespace vk
