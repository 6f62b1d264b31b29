#pragma once

#include "base/store_keys.h"
#include "base/value_scope.h"
#include "prefs/setting.h"

#include <QString>

#include <QCoroTask>

namespace vk {

// Clock and weather in the home header.
class AppClockWeatherSettings {
public:
    static inline const QString defaultCity = QStringLiteral("Valencia");

    static inline Setting<bool> enabled{store_keys::clockWeatherEnabled, true};
    static inline Setting<bool> showClock{store_keys::clockWeatherShowClock, true};
    static inline Setting<bool> showWeather{store_keys::clockWeatherShowWeather, true};
    static inline Setting<QString> city{store_keys::clockWeatherCity, defaultCity};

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
