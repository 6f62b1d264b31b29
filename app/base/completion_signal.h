#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <vector>

namespace vk {

// Resumes a coroutine from the event loop, never inside the caller.
inline void resumeFromEventLoop(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// A one-shot signal that coroutines can wait for. Waiters resume from the
// event loop, never inside complete(), so the completer's state stays sound.
// Shared: a waiter keeps it alive even when its owner goes away.
class CompletionSignal : public std::enable_shared_from_this<CompletionSignal> {
public:
    static std::shared_ptr<CompletionSignal> make() { return std::make_shared<CompletionSignal>(); }

    bool completed() const { return m_completed; }
    void complete()
    {
        if (m_completed)
            return;
        m_completed = true;
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto handle : waiters)
            resumeFromEventLoop(handle);
    }

    struct Awaiter {
        std::shared_ptr<CompletionSignal> signal;
        bool await_ready() const noexcept { return signal->m_completed; }
        void await_suspend(std::coroutine_handle<> handle) { signal->m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    // Usage: auto done = signal->wait(); co_await done;
    Awaiter wait() { return Awaiter{shared_from_this()}; }

private:
    bool m_completed = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace vk
