#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace vk {

// One frame tick for every animation of the app. It runs only while someone
// is subscribed, so a covered or closed page costs nothing. Tests and
// screenshots freeze it at a moment and step it by hand.
class AnimationClock : public QObject {
    Q_OBJECT
public:
    static constexpr int frameIntervalMs = 16;

    static AnimationClock &instance();

    // Milliseconds since the clock was made (or the frozen moment).
    qint64 now() const;

    // Calls `onFrame(now)` on every tick for as long as `owner` lives or until
    // the connection is ended; the clock ticks while any subscription exists.
    QMetaObject::Connection subscribe(QObject *owner, std::function<void(qint64)> onFrame);
    void unsubscribe(const QMetaObject::Connection &connection);
    int subscriberCount() const { return m_subscribers; }
    bool running() const { return m_timer.isActive(); }

    // Stops real time at `ms`; every subscriber gets one frame at that moment.
    void freeze(qint64 ms);
    // Moves a frozen clock on by `ms` and delivers one frame.
    void step(qint64 ms);
    // Back to real time.
    void unfreeze();
    bool frozen() const { return m_frozenAt.has_value(); }

Q_SIGNALS:
    void frame(qint64 now);

private:
    AnimationClock();
    void updateTimer();

    QElapsedTimer m_elapsed;
    QTimer m_timer;
    std::optional<qint64> m_frozenAt;
    int m_subscribers = 0;
};

} // namespace vk
