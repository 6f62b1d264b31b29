#pragma once

#include "base/observable.h"

#include <QObject>

#include <functional>

namespace vk {

// Carries one process-wide value to the screens below the app root. A screen
// that depends on the value is rebuilt (or repainted) whenever it changes;
// the dependence ends with the screen.
template <typename T>
class ValueScope {
public:
    explicit ValueScope(const Observable<T> &source) : m_source(source) {}
    ValueScope(const ValueScope &) = delete;
    ValueScope &operator=(const ValueScope &) = delete;

    const T &value() const { return m_source.get(); }
    const Observable<T> &source() const { return m_source; }

    void dependOn(QObject *screen, std::function<void()> rebuild) const
    {
        m_source.subscribe(screen, std::move(rebuild));
    }

private:
    const Observable<T> &m_source;
};

} // namespace vk
