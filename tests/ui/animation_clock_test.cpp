/*
 * Checks the shared AnimationClock singleton. The tick interval follows the quickest live
 * subscriber, and a subscription ends either through unsubscribe or when its owner is destroyed. A
 * frozen clock is driven frame by frame with step.
 */
#include "ui/animation_clock.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vk;

namespace {

class AnimationClockTest : public ::testing::Test {
protected:
    // The clock is one instance for the whole test program, so a test that froze it must not leave
    // later tests frozen.
    void TearDown() override { AnimationClock::instance().unfreeze(); }
};

} // namespace

TEST_F(AnimationClockTest, TheQuickestSubscriberSetsThePaceAndAnEndedOneNoLonger)
{
    AnimationClock &clock = AnimationClock::instance();
    // Other code may already hold subscriptions, so counts are checked against this starting
    // value.
    const int before = clock.subscriberCount();
    auto slow = std::make_unique<QObject>();
    auto quick = std::make_unique<QObject>();
    const auto slowTick = clock.subscribe(
        slow.get(), [](qint64) {}, 40);
    EXPECT_TRUE(clock.running());
    EXPECT_EQ(clock.tickIntervalMs(), 40);
    const auto quickTick = clock.subscribe(quick.get(), [](qint64) {});
    // With no interval given, the subscriber asks for frameIntervalMs, and the quickest request
    // becomes the pace over the 40 ms one.
    EXPECT_EQ(clock.tickIntervalMs(), AnimationClock::frameIntervalMs);
    EXPECT_EQ(clock.subscriberCount(), before + 2);

    clock.unsubscribe(quickTick);
    EXPECT_EQ(clock.tickIntervalMs(), 40) << "an ended subscription no longer sets the pace";
    clock.unsubscribe(quickTick);
    EXPECT_EQ(clock.subscriberCount(), before + 1) << "ending twice counts once";
    clock.subscribe(quick.get(), [](qint64) {});
    quick.reset();
    EXPECT_EQ(clock.tickIntervalMs(), 40) << "a destroyed owner ends its subscription";
    EXPECT_EQ(clock.subscriberCount(), before + 1);
    slow.reset();
    EXPECT_EQ(clock.subscriberCount(), before);
    EXPECT_EQ(clock.running(), before > 0);
}

TEST_F(AnimationClockTest, AFrozenClockDeliversEveryStepToSlowSubscribersToo)
{
    AnimationClock &clock = AnimationClock::instance();
    QObject slow;
    std::vector<qint64> frames;
    clock.subscribe(
        &slow, [&](qint64 now) { frames.push_back(now); }, 40);
    // Freezing at 5000 delivers a frame at that time, then each step of 1 delivers one more, to
    // the 40 ms subscriber too: four frames in all.
    clock.freeze(5000);
    for (int i = 0; i < 3; ++i)
        clock.step(1);
    // Tests step the clock by hand, by any amount.
    EXPECT_EQ(frames, (std::vector<qint64>{5000, 5001, 5002, 5003}));
    EXPECT_FALSE(clock.running());
    EXPECT_EQ(clock.tickIntervalMs(), 40);
}
