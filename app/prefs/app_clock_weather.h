#pragma once

#include "base/observable.h"
#include "base/value_scope.h"

#include <QString>

#include <QCoroTask>

namespace vk {

// Clock and weather in the home header.
class AppClockWeatherSettings {
public:
    static inline const QString enabledKey = QStringLiteral("clock_weather_enabled");
    static inline const QString showClockKey = QStringLiteral("clock_weather_show_clock");
    static inline const QString showWeatherKey = QStringLiteral("clock_weather_show_weather");
    static inline const QString cityKey = QStringLiteral("clock_weather_city");
    static inline const QString defaultCity = QStringLiteral("Valencia");

    static Observable<bool> enabled;
    static Observable<bool> showClock;
    static Observable<bool> showWeather;
    static Observable<QString> city;

    // Reads the stored values (a stored empty city is kept as it is); a value
    // that cannot be read is logged and keeps its default.
    static QCoro::Task<void> initialize();
    // Stores, then publishes. A failed write raises and publishes nothing.
    static QCoro::Task<void> setEnabled(bool on);
    // The city is trimmed; a blank one becomes "Valencia". The three keys are
    // stored before any of the three values is published.
    static QCoro::Task<void> save(QString city, bool showClock, bool showWeather);

    static const ValueScope<bool> &scope();
    static void dependOn(QObject *screen, std::function<void()> rebuild)
    {
        scope().dependOn(screen, std::move(rebuild));
    }
};

using AppClockWeatherScope = ValueScope<bool>;

} // namespace vk
