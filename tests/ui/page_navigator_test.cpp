/*
 * Exercises the page stack: push, pop, replaceAll and remove, how pages learn they left through
 * closed() and the onClosed callback, pinned pages, the factory that refills an emptied stack, the
 * zoom transition timed by AnimationClock, and KestrovaPage::onStack. The fixture builds a window
 * with the navigator as its child, turns animation off so stack changes take effect at once, and
 * wraps the window in a ScreenHarness. Tests push plain focusable Page widgets. Focus and deferred
 * deletion arrive later, so checks on them poll with waitUntil rather than reading once.
 */
#include "async_test.h"
#include "screen_harness.h"

#include "ui/animation_clock.h"
#include "ui/kestrova_page.h"
#include "ui/page_navigator.h"

#include <QWidget>

#include <QCoroTask>
#include <gtest/gtest.h>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// A named widget that accepts focus, so tests can see focus move to whichever page is on top and
// can tell pages apart by objectName.
class Page final : public QWidget {
public:
    explicit Page(QString name)
    {
        setObjectName(std::move(name));
        setFocusPolicy(Qt::StrongFocus);
    }
};

// Counts how a page left: its closed() waiter and its onClosed callback.
struct Watch {
    bool resumed = false;
    int callbacks = 0;
};

// Called without being awaited; the closed() awaitable is taken before the co_await and sets
// resumed only once that page leaves the stack, so being covered leaves it false.
QCoro::Task<void> watchClosed(PageNavigator &navigator, QWidget *page, Watch &watch)
{
    auto closed = navigator.closed(page);
    co_await std::move(closed);
    watch.resumed = true;
}

class PageNavigatorTest : public ::testing::Test {
protected:
    // The navigator is parented to the window, so window.reset() deletes it. Animation stays off
    // unless a test turns it back on.
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        navigator = new PageNavigator(window.get());
        navigator->setAnimated(false);
        harness.emplace(*window);
        navigator->setGeometry(window->rect());
    }
    // The harness wraps the window, so it goes first; processEvents then runs whatever the test
    // left queued before the next test starts.
    void TearDown() override
    {
        harness.reset();
        window.reset();
        QCoreApplication::processEvents();
    }
    // The lambda captures the watch pointer by value, so pushes without a watch still pass a
    // callback, which does nothing.
    Page *push(const char *name, Watch *watch = nullptr)
    {
        auto *page = new Page(QString::fromLatin1(name));
        navigator->push(page, [watch] {
            if (watch)
                ++watch->callbacks;
        });
        if (watch)
            watchClosed(*navigator, page, *watch);
        return page;
    }

    std::unique_ptr<QWidget> window;
    PageNavigator *navigator = nullptr;
    std::optional<vktest::ScreenHarness> harness;
};

TEST_F(PageNavigatorTest, ClosedResumesWhenThePageLeavesNotWhenItIsCovered)
{
    Watch first, second;
    // QPointer turns null once its page is deleted, which the check after the pop relies on.
    QPointer<Page> a = push("a", &first);
    QPointer<Page> b = push("b", &second);

    // Covered: hidden, yet still on the stack and not closed.
    vktest::spin(50ms);
    EXPECT_FALSE(a->isVisible());
    EXPECT_TRUE(navigator->isOnStack(a));
    EXPECT_FALSE(first.resumed);
    EXPECT_TRUE(vktest::waitUntil([&] { return b->hasFocus(); }));

    // Popping b must resume only b's waiter and run its callback exactly once, while a under it
    // stays open.
    navigator->pop();
    EXPECT_FALSE(navigator->isOnStack(b));
    EXPECT_TRUE(vktest::waitUntil([&] {
        // Deferred deletes wait for an event loop; the test's spin is none.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return second.resumed && !b;
    })) << "resumed, and deleted later";
    EXPECT_EQ(second.callbacks, 1);
    EXPECT_FALSE(first.resumed);
    // Uncovered again, a is shown.
    EXPECT_TRUE(a->isVisible());
    EXPECT_TRUE(vktest::waitUntil([&] { return a->hasFocus(); })) << "focus follows the top";

    Watch third;
    push("c", &third);
    auto *d = new Page(QStringLiteral("d"));
    // replaceAll closes every page still stacked, here a and c, once each, so each callback count
    // ends at 1 and only d remains.
    navigator->replaceAll(d);
    EXPECT_TRUE(vktest::waitUntil([&] { return first.resumed && third.resumed; }));
    EXPECT_EQ(first.callbacks, 1);
    EXPECT_EQ(third.callbacks, 1);
    EXPECT_EQ(navigator->pages(), QList<QWidget *>{d});
    EXPECT_TRUE(vktest::waitUntil([&] { return d->hasFocus(); }));
}

TEST_F(PageNavigatorTest, APinnedPageStaysAndAnEmptiedStackGetsANewBottomPage)
{
    // Counts factory calls, and names each page after its count: the first is "gate 1".
    int made = 0;
    navigator->setEmptyStackPage([&] {
        ++made;
        return new Page(QStringLiteral("gate %1").arg(made));
    });
    Page *gate = push("gate");
    // A pinned page is refused by pop, so the gate stays on top.
    navigator->setPinned(gate, true);
    navigator->pop();
    EXPECT_EQ(navigator->top(), gate) << "the gate is never popped";

    // A data reset: only the manager is left, and it goes too.
    auto *manager = new Page(QStringLiteral("manager"));
    // replaceAll still removes the pinned gate, leaving the manager alone at depth 1.
    navigator->replaceAll(manager);
    EXPECT_EQ(navigator->depth(), 1);
    // Popping the last page makes the factory build a new bottom page, so depth stays 1 and made
    // becomes 1.
    navigator->pop();
    ASSERT_EQ(navigator->depth(), 1) << "never an empty window";
    EXPECT_EQ(made, 1);
    QWidget *fresh = navigator->top();
    EXPECT_EQ(fresh->objectName(), QStringLiteral("gate 1"));
    navigator->pop();
    EXPECT_EQ(navigator->top(), fresh) << "the new bottom page is pinned as well";
    EXPECT_TRUE(vktest::waitUntil([&] { return fresh->isVisible() && fresh->hasFocus(); }));
}

TEST_F(PageNavigatorTest, PushAndPopZoomUnlessMotionIsReducedAndKeysGoToTheNewTopAtOnce)
{
    // Freezing the shared clock at 10000 ms means transitions move only when step is called.
    AnimationClock::instance().freeze(10'000);
    navigator->setAnimated(true);
    push("a");
    Page *b = push("b");
    // Push starts the zoom, yet focus goes to b while it is still running.
    EXPECT_TRUE(navigator->transitionRunning());
    EXPECT_TRUE(vktest::waitUntil([&] { return b->hasFocus(); })) << "the new top has the keys during the zoom";
    // Stepping one millisecond past transitionMs ends the transition.
    AnimationClock::instance().step(PageNavigator::transitionMs + 1);
    EXPECT_FALSE(navigator->transitionRunning());

    navigator->pop();
    EXPECT_TRUE(navigator->transitionRunning());
    AnimationClock::instance().step(PageNavigator::transitionMs + 1);
    EXPECT_FALSE(navigator->transitionRunning());

    navigator->setAnimated(false);
    push("c");
    EXPECT_FALSE(navigator->transitionRunning());
    // The clock is shared, so it is unfrozen to keep later tests from running on frozen time.
    AnimationClock::instance().unfreeze();
}

// The one answer of "still shown" for a page's async work.
TEST_F(PageNavigatorTest, OnStackCountsCoveredAndEmbeddedPagesAndOnesNotYetPlacedButNotOnesThatLeft)
{
    // A page not yet handed to the navigator counts as on the stack, and so does a child placed
    // inside it.
    auto building = std::make_unique<Page>(QStringLiteral("being built"));
    EXPECT_TRUE(KestrovaPage::onStack(building.get())) << "not placed yet: its constructor's work goes on";
    auto *inner = new Page(QStringLiteral("inner"));
    inner->setParent(building.get());
    EXPECT_TRUE(KestrovaPage::onStack(inner));
    // Null is never on the stack.
    EXPECT_FALSE(KestrovaPage::onStack(nullptr));

    Page *outer = building.release();
    navigator->push(outer);
    EXPECT_TRUE(KestrovaPage::onStack(outer));
    EXPECT_TRUE(KestrovaPage::onStack(inner)) << "inside a page on the stack";
    Page *cover = push("cover");
    EXPECT_TRUE(KestrovaPage::onStack(outer)) << "covered is still on the stack";
    EXPECT_TRUE(KestrovaPage::onStack(inner));

    // A page placed inside the navigator without being pushed is on no stack.
    Page stray(QStringLiteral("stray"));
    // Being a child of the navigator is not enough: only pushed pages count.
    stray.setParent(navigator);
    EXPECT_FALSE(KestrovaPage::onStack(&stray));

    const QPointer<Page> left(outer), innerLeft(inner);
    // remove takes outer off at once, while its deletion waits for the deferred delete flushed
    // below.
    navigator->remove(outer);
    EXPECT_FALSE(KestrovaPage::onStack(outer)) << "left, though not deleted yet";
    EXPECT_FALSE(KestrovaPage::onStack(inner));
    EXPECT_TRUE(KestrovaPage::onStack(cover));
    stray.setParent(nullptr);
    // Deleting outer also deletes its child inner, so both QPointers end up null.
    EXPECT_TRUE(vktest::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !left && !innerLeft;
    }));
}

} // namespace
