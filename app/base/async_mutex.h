#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <deque>

namespace vk {

// A lock for coroutines on the UI thread: holders run one after another in
// the order they asked. Usage:
//     co_await m_lock.lock();
//     const AsyncMutex::Unlocker unlock(m_lock);
class AsyncMutex {
public:
    class Awaiter {
    public:
        explicit Awaiter(AsyncMutex &mutex) : m_mutex(mutex) {}
        bool await_ready() noexcept
        {
            if (m_mutex.m_locked)
                return false;
            m_mutex.m_locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { m_mutex.m_waiters.push_back(handle); }
        void await_resume() noexcept {}

    private:
        AsyncMutex &m_mutex;
    };

    class Unlocker {
    public:
        explicit Unlocker(AsyncMutex &mutex) : m_mutex(&mutex) {}
        Unlocker(const Unlocker &) = delete;
        Unlocker &operator=(const Unlocker &) = delete;
        ~Unlocker()
        {
            if (m_mutex)
                m_mutex->unlock();
        }

    private:
        AsyncMutex *m_mutex;
    };

    Awaiter lock() { return Awaiter(*this); }
    bool isLocked() const { return m_locked; }

    void unlock()
    {
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        // The lock passes straight to the next waiter; it resumes from the
        // event loop so that unlocking never runs another holder inline.
        const std::coroutine_handle<> next = m_waiters.front();
        m_waiters.pop_front();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
    }

private:
    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace vk
