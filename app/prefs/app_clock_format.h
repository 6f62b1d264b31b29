#pragma once

#include "base/enum_names.h"
#include "base/observable.h"
#include "base/store_keys.h"
#include "base/value_scope.h"
#include "prefs/setting.h"

#include <QDateTime>

#include <QCoroTask>

namespace vk {

// The clock's text form. A class around the enumeration so that a value can
// format a time itself: AppClockFormat(AppClockFormat::twelveHour).format(t).
class AppClockFormat {
public:
    enum Value { twelveHour, twentyFourHour };

    constexpr AppClockFormat(Value value = twentyFourHour) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // "07:05" in the 24-hour form; "07:05 a.m." / "12:15 p.m." in the 12-hour
    // form (the markers are not translated).
    QString format(const QDateTime &time) const;
    QString format(const QTime &time) const;

private:
    Value m_value;
};

template <>
struct EnumNames<AppClockFormat> {
    static constexpr std::array<std::pair<AppClockFormat, std::string_view>, 2> entries{{
        {AppClockFormat::twelveHour, "twelveHour"},
        {AppClockFormat::twentyFourHour, "twentyFourHour"},
    }};
};

class AppClock {
public:
    static inline Setting<AppClockFormat> selected{store_keys::clockFormat, AppClockFormat::twentyFourHour};

    // "twelveHour" reads as the 12-hour form, anything else as the 24-hour
    // form; a failure is logged and the default stays.
    static QCoro::Task<void> initialize();
    // Stores, then publishes. A failed write raises and publishes nothing.
    static QCoro::Task<void> choose(AppClockFormat format);

    static const ValueScope<AppClockFormat> &scope();
    static void dependOn(QObject *screen, std::function<void()> rebuild)
    {
        scope().dependOn(screen, std::move(rebuild));
    }
};

using AppClockScope = ValueScope<AppClockFormat>;

} // namespace vk
