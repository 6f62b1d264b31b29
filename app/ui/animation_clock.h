#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace vk {

// One frame tick for every animation of the app. It runs only while someone
// is subscribed, so a covered or closed page costs nothing, and no faster
// than the quickest subscriber asks: a slow animation wakes the process less
// often. Tests and screenshots freeze it at a moment and step it by hand.
class AnimationClock : public QObject {
    Q_OBJECT
public:
    static constexpr int frameIntervalMs = 16;

    static AnimationClock &instance();

    // Milliseconds since the clock was made (or the frozen moment).
    qint64 now() const;

    // Calls `onFrame(now)` on the ticks, at most once every `intervalMs`, for
    // as long as `owner` lives or until the connection is ended; the clock
    // ticks while any subscription exists, as often as the quickest asks.
    QMetaObject::Connection subscribe(QObject *owner, std::function<void(qint64)> onFrame,
                                      int intervalMs = frameIntervalMs);
    void unsubscribe(const QMetaObject::Connection &connection);
    int subscriberCount() const { return int(m_subscriptions.size()); }
    bool running() const { return m_timer.isActive(); }
    // Milliseconds between two ticks while running.
    int tickIntervalMs() const { return m_timer.interval(); }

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
    void forget(const QMetaObject::Connection &connection);
    void updateTimer();

    struct Subscription {
        QMetaObject::Connection connection;
        int intervalMs;
    };
    QElapsedTimer m_elapsed;
    QTimer m_timer;
    std::optional<qint64> m_frozenAt;
    std::vector<Subscription> m_subscriptions;
};

} // namespace vk
