#include "ui/animation_clock.h"

#include <QCoreApplication>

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

QMetaObject::Connection AnimationClock::subscribe(QObject *owner, std::function<void(qint64)> onFrame)
{
    const auto connection = connect(this, &AnimationClock::frame, owner, std::move(onFrame));
    ++m_subscribers;
    // The count follows the owner: a destroyed owner ends its subscription.
    connect(owner, &QObject::destroyed, this, [this, connection] {
        if (disconnect(connection)) {
            --m_subscribers;
            updateTimer();
        }
    });
    updateTimer();
    return connection;
}

void AnimationClock::unsubscribe(const QMetaObject::Connection &connection)
{
    if (disconnect(connection)) {
        --m_subscribers;
        updateTimer();
    }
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
    const bool wanted = m_subscribers > 0 && !m_frozenAt;
    if (wanted && !m_timer.isActive())
        m_timer.start();
    else if (!wanted && m_timer.isActive())
        m_timer.stop();
}

} // namespace vk
