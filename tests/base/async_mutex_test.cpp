/*
 * Checks that AsyncMutex serves waiting coroutines in the order they asked for it, and that the
 * lock is free again once each holder's Unlocker has left scope.
 */
#include "async_test.h"

#include "base/async_mutex.h"

#include <QCoroTimer>
#include <gtest/gtest.h>

using namespace vk;
using namespace std::chrono_literals;

TEST(AsyncMutex, HoldersRunInCallOrder)
{
    AsyncMutex lock;
    QStringList order;
    auto step = [&](QString name, std::chrono::milliseconds d) -> QCoro::Task<void> {
        co_await lock.lock();
        const AsyncMutex::Unlocker unlock(lock);
        order.append(name + ">");
        co_await QCoro::sleepFor(d);
        order.append("<" + name);
    };
    auto a = step("a", 40ms);
    auto b = step("b", 1ms);
    auto c = step("c", 1ms);
    vktest::await(std::move(a));
    vktest::await(std::move(b));
    vktest::await(std::move(c));
    // Had b or c run while a slept its 40 ms, their entries would sit between "a>" and "<a".
    EXPECT_EQ(order, (QStringList{"a>", "<a", "b>", "<b", "c>", "<c"}));
    EXPECT_FALSE(lock.isLocked());
}
