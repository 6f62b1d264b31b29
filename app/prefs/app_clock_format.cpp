/*
 * Formats times in the chosen clock form and loads and stores that choice through one shared
 * ValueScope.
 */
#include "prefs/app_clock_format.h"

namespace vk {

QString AppClockFormat::format(const QTime &time) const
{
    const int hour = time.hour();
    // Zero-padded to two digits: minute 5 becomes "05".
    const QString minute = QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0'));
    if (m_value == twentyFourHour)
        return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute);
    // Hour 0 shows as "12 a.m.", hour 12 as "12 p.m." and hour 13 as "01 p.m.".
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    // The two-string arg fills %2 and %3 in one pass.
    return QStringLiteral("%1:%2 %3")
        .arg(shown, 2, 10, QLatin1Char('0'))
        .arg(minute, hour < 12 ? QStringLiteral("a.m.") : QStringLiteral("p.m."));
}

QString AppClockFormat::format(const QDateTime &time) const
{
    return format(time.time());
}

const ValueScope<AppClockFormat> &AppClock::scope()
{
    static const ValueScope<AppClockFormat> s(selected);
    return s;
}

QCoro::Task<void> AppClock::initialize()
{
    // "twelveHour" is the only other name, so anything else reads as the 24-hour default.
    selected.read();
    co_return;
}

QCoro::Task<void> AppClock::choose(AppClockFormat format)
{
    selected.write(format);
    co_return;
}

} // namespace vk
