#pragma once
// Heavy reading (big playlist and catalogue bodies) runs on a worker thread;
// the awaiting coroutine gets the result, or the failure rethrown.
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace vk {

namespace detail {
template <typename T>
struct OffThreadOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};
} // namespace detail

template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn &>> offThread(Fn fn)
{
    using T = std::invoke_result_t<Fn &>;
    QFuture<detail::OffThreadOutcome<T>> future = QtConcurrent::run([fn = std::move(fn)]() mutable {
        detail::OffThreadOutcome<T> outcome;
        try {
            outcome.value.emplace(fn());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    detail::OffThreadOutcome<T> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

} // namespace vk
