#pragma once

#include <QObject>

#include <concepts>
#include <functional>
#include <memory>

namespace vk {

class ObservableNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

// A process-wide value that screens read and subscribe to. A subscription
// ends when its owner is destroyed, so a closed screen is never called back.
template <typename T>
class Observable {
public:
    Observable() : m_notifier(std::make_unique<ObservableNotifier>()) {}
    explicit Observable(T initial) : m_value(std::move(initial)), m_notifier(std::make_unique<ObservableNotifier>()) {}
    Observable(const Observable &) = delete;
    Observable &operator=(const Observable &) = delete;

    const T &get() const { return m_value; }
    operator const T &() const { return m_value; }

    // Stores the value and notifies when it differs from the current one.
    void set(T value)
    {
        if constexpr (std::equality_comparable<T>) {
            if (value == m_value)
                return;
        }
        m_value = std::move(value);
        Q_EMIT m_notifier->changed();
    }
    // Stores and notifies even when the value is equal (a rebuild is wanted).
    void setAndNotify(T value)
    {
        m_value = std::move(value);
        Q_EMIT m_notifier->changed();
    }
    void notify() { Q_EMIT m_notifier->changed(); }

    QMetaObject::Connection subscribe(QObject *owner, std::function<void(const T &)> onChange) const
    {
        return QObject::connect(m_notifier.get(), &ObservableNotifier::changed, owner,
                                [this, onChange = std::move(onChange)] { onChange(m_value); });
    }
    QMetaObject::Connection subscribe(QObject *owner, std::function<void()> onChange) const
    {
        return QObject::connect(m_notifier.get(), &ObservableNotifier::changed, owner, std::move(onChange));
    }
    ObservableNotifier *notifier() const { return m_notifier.get(); }

private:
    T m_value{};
    std::unique_ptr<ObservableNotifier> m_notifier;
};

} // namespace vk
