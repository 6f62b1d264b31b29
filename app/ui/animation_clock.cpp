#include "ui/animation_clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>

namespace vk {

AnimationClock &AnimationClock::instance()
{
    // Parented to the application so it goes before Qt does.
    static AnimationClock *clock = new AnimationClock;
    return *clock;
}

AnimationClock::AnimationClock() : QObject(QCoreApplication::instance())
{
    m_elapsed.start();
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(frameIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Q_EMIT frame(now()); });
}

qint64 AnimationClock::now() const
{
    return m_frozenAt ? *m_frozenAt : m_elapsed.elapsed();
}

QMetaObject::Connection AnimationClock::subscribe(QObject *owner, std::function<void(qint64)> onFrame, int intervalMs)
{
    intervalMs = std::max(1, intervalMs);
    auto last = std::make_shared<std::optional<qint64>>();
    // A quicker subscriber sets the pace; a slower one skips the ticks that
    // come too soon for it. A quarter of its interval is slack for the
    // timer's own jitter. A frozen clock delivers every step to everyone.
    auto throttled = [this, intervalMs, last, onFrame = std::move(onFrame)](qint64 now) {
        if (!m_frozenAt && *last && now - **last < intervalMs - intervalMs / 4)
            return;
        *last = now;
        onFrame(now);
    };
    const auto connection = connect(this, &AnimationClock::frame, owner, std::move(throttled));
    m_subscriptions.push_back({connection, intervalMs});
    // A destroyed owner ends its subscription.
    connect(owner, &QObject::destroyed, this, [this, connection] { forget(connection); });
    updateTimer();
    return connection;
}

void AnimationClock::unsubscribe(const QMetaObject::Connection &connection)
{
    forget(connection);
}

void AnimationClock::forget(const QMetaObject::Connection &connection)
{
    if (!disconnect(connection))
        return;
    // Copies of a connection share its state: the ended one no longer counts.
    std::erase_if(m_subscriptions, [](const Subscription &s) { return !s.connection; });
    updateTimer();
}

void AnimationClock::freeze(qint64 ms)
{
    m_frozenAt = ms;
    updateTimer();
    Q_EMIT frame(now());
}

void AnimationClock::step(qint64 ms)
{
    m_frozenAt = now() + ms;
    Q_EMIT frame(now());
}

void AnimationClock::unfreeze()
{
    m_frozenAt.reset();
    updateTimer();
}

void AnimationClock::updateTimer()
{
    // The quickest subscriber sets the pace (kept while frozen, so it shows).
    int interval = frameIntervalMs;
    if (!m_subscriptions.empty()) {
        interval = m_subscriptions.front().intervalMs;
        for (const Subscription &s : m_subscriptions)
            interval = std::min(interval, s.intervalMs);
    }
    const bool wanted = !m_subscriptions.empty() && !m_frozenAt;
    if (!wanted) {
        m_timer.stop();
        m_timer.setInterval(interval);
        return;
    }
    if (m_timer.interval() != interval)
        m_timer.setInterval(interval);
    if (!m_timer.isActive())
        m_timer.start();
}

} // namespace vk
