#include "async_test.h"

#include "base/async_guard.h"

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace vk;
using namespace std::chrono_literals;

namespace {
// A stand-in for a screen: loads twice; only the newest answer may land.
class Screen : public QObject {
public:
    QStringList shown;
    Generation loads;
    QCoro::Task<void> load(QString value, std::chrono::milliseconds d)
    {
        const AsyncGuard guard(this, loads);
        co_await QCoro::sleepFor(d);
        if (!guard)
            co_return;
        shown.append(value);
    }
};
} // namespace

TEST(AsyncGuard, StaleAndOrphanedContinuationsStop)
{
    auto screen = std::make_unique<Screen>();
    auto slow = screen->load("old", 80ms);
    auto fast = screen->load("new", 10ms);
    vktest::await(std::move(fast));
    vktest::await(std::move(slow));
    EXPECT_EQ(screen->shown, QStringList{"new"});

    auto orphan = screen->load("late", 30ms);
    Screen *raw = screen.get();
    screen.reset();
    vktest::await(std::move(orphan)); // must not touch the destroyed screen
    (void)raw;
}
