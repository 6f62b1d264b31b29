/*
 * Drives the real app root, its startup gate and its page navigator through a screen harness, on a
 * fresh store for each test. StartupGateTest runs five cases. Each seeds the saved playlist id in
 * the store, or swaps in a slow reader, and checks that the splash lasts at least the minimum time
 * and then gives way to a focused HomePlaceholder. The other tests push ProbePage, which counts
 * restyles and takes only the Up key. They check that preference changes restyle pages in place,
 * that a gate removed mid-start does nothing later, and when the root plays the click sound.
 */
#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"

#include "base/key_value_store.h"
#include "prefs/app_accessibility_settings.h"
#include "prefs/app_language.h"
#include "screens/splash/splash_screen.h"
#include "shell/home_placeholder.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "ui/click_sound.h"
#include "ui/kestrova_page.h"
#include "ui/page_navigator.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// A store read that answers after `delayMs` (a race the real store, which
// answers at once, cannot show).
StartupGate::SavedPlaylistReader delayedReader(int delayMs, QString id)
{
    // Each call returns a task that sleeps and then yields the id, standing in for a slow store
    // read.
    return [delayMs, id]() -> QCoro::Task<QString> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
        co_return QString(id);
    };
}

class AppRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test reopens the shared store on a new file, so a value set by one case, such as
        // the saved id, never reaches the next.
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("app-root.sqlite"));
        root = std::make_unique<VelmoraApp>();
        harness.emplace(*root);
    }
    void TearDown() override
    {
        // These hooks are static and outlive the root, so they are cleared here whether or not the
        // test set them.
        StartupGate::setSavedPlaylistReader({});
        ClickSound::setPlayerForTests({});
        harness.reset();
        root.reset();
        // Lets queued work from the destroyed root run before the preferences are put back.
        QCoreApplication::processEvents();
        // The models are process-wide: back to their defaults for the next test.
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::standard));
        vktest::await(AppAccessibilitySettings::setUiSounds(true));
        vktest::await(AppAccessibilitySettings::setHighContrast(false));
        vktest::await(AppAccessibilitySettings::setReduceMotion(false));
        vktest::await(AppAccessibilitySettings::setLargerFocus(false));
        KeyValueStore::reopen();
    }
    // The gate is the bottom page. This gives null when the stack is empty or that page is not a
    // StartupGate, which the tests assert against.
    StartupGate *gate() const { return qobject_cast<StartupGate *>(root->navigator()->pages().value(0)); }

    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
};

// One start scenario. prepare runs before the start; homeNotBeforeMs is the least elapsed time at
// which the home may replace the splash; hasSavedPlaylist is what the gate must report.
struct GateCase {
    const char *name;
    std::function<void()> prepare; // the stored id, or a reader
    int homeNotBeforeMs;
    bool hasSavedPlaylist;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const GateCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartupGateTest : public AppRootTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(StartupGateTest, ShowsTheSplashForTwoSecondsAndUntilTheIdIsReadThenTheHome)
{
    const GateCase &c = GetParam();
    // Runs before the clock starts, so store writes are not counted in the splash time.
    c.prepare();
    QElapsedTimer clock;
    clock.start();
    root->start();
    ASSERT_TRUE(gate());
    EXPECT_TRUE(gate()->showingSplash());
    EXPECT_TRUE(qobject_cast<SplashScreen *>(gate()->content()));

    // Six seconds covers the slowest case, the 2.6 s reader, with room to spare.
    ASSERT_TRUE(vktest::waitUntil([&] { return !gate()->showingSplash(); }, 6s));
    EXPECT_GE(clock.elapsed(), c.homeNotBeforeMs);
    EXPECT_TRUE(gate()->minimumSplashElapsed());
    EXPECT_EQ(gate()->hasSavedPlaylist(), c.hasSavedPlaylist);
    EXPECT_TRUE(qobject_cast<HomePlaceholder *>(gate()->content()));
    // Focus reaches the home after it is shown, so it is waited for rather than checked at once.
    EXPECT_TRUE(vktest::waitUntil([&] { return gate()->content()->hasFocus(); }));
}

// The name lambda turns each case's name into the test suffix, as in
// Cases/StartupGateTest.ShowsTheSplash…/EmptyId.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupGateTest,
    ::testing::Values(
        GateCase{"IdReadBeforeTheTimer",
                 [] { KeyValueStore::instance().setString(StartupGate::activePlaylistIdKey, "svc-1"); },
                 StartupGate::minimumSplashMs, true},
        GateCase{"IdReadAfterTheTimer",
                 // The reader's own sleep is a coarse timer (up to 5 % early): well past the 2 s either way.
                 [] { StartupGate::setSavedPlaylistReader(delayedReader(2600, QStringLiteral("svc-1"))); }, 2400, true},
        GateCase{"EmptyId", [] { KeyValueStore::instance().setString(StartupGate::activePlaylistIdKey, ""); },
                 StartupGate::minimumSplashMs, false},
        GateCase{"MissingId", [] {}, StartupGate::minimumSplashMs, false},
        // A value of another type cannot be read as an id: it counts as none.
        GateCase{"UnreadableId", [] { KeyValueStore::instance().setInt(StartupGate::activePlaylistIdKey, 7); },
                 StartupGate::minimumSplashMs, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppRootTest, AGateThatLeavesWithItsTimerAndReadPendingChangesNothing)
{
    // The read answers after 2.3 s and the timer after 2 s; both are still pending when the gate
    // is removed 100 ms in.
    StartupGate::setSavedPlaylistReader(delayedReader(2300, QStringLiteral("svc-1")));
    root->start();
    QPointer<StartupGate> first = gate();
    vktest::spin(100ms);
    // A data reset: the manager is the only page; then it leaves too.
    auto *manager = new QWidget;
    root->navigator()->replaceAll(manager);
    EXPECT_TRUE(vktest::waitUntil([&] {
        // Replaced pages are deleted later; flushing deferred deletes on each poll lets the
        // QPointer become null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !first;
    }));
    // Popping the manager, the only page, empties the stack.
    root->navigator()->pop();
    StartupGate *second = gate();
    ASSERT_TRUE(second) << "an emptied stack gets a new gate";
    ASSERT_TRUE(vktest::waitUntil([&] { return !second->showingSplash(); }, 6s));
    // findChildren counts every HomePlaceholder under the root, so a second one would mean the
    // first gate's timer or read still acted.
    EXPECT_EQ(root->findChildren<HomePlaceholder *>().size(), 1) << "only the new gate has a home";
}

// A page that handles Up only and keeps a selection across restyles.
class ProbePage final : public KestrovaPage {
public:
    // selection counts the Up presses the page took; restyles counts calls to restyle.
    int selection = 0;
    int restyles = 0;
    // Given in left-to-right terms; mirrored moves it for right-to-left so that at width W its x
    // is W − 110 (110 being 10 + 100).
    static inline const QRectF item{10, 10, 100, 20};
    void restyle() override
    {
        ++restyles;
        KestrovaPage::restyle();
    }

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override
    {
        PageLayout layout;
        layout.set(QStringLiteral("item"), CanvasMapper::mirrored(item, input.size.width(), input.direction));
        return layout;
    }
    void paintPage(QPainter &, const PageLayout &) override {}
    // Every key but Up returns false and stays unhandled, which the click test relies on.
    bool handleKey(QKeyEvent *event) override
    {
        if (event->key() != Qt::Key_Up)
            return false;
        ++selection;
        return true;
    }
};

TEST_F(AppRootTest, LanguageAndAccessibilityRestyleTheSamePagesKeepingTheirState)
{
    root->start();
    auto *page = new ProbePage;
    root->navigator()->push(page);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
    harness->press(Qt::Key_Up);
    ASSERT_EQ(page->selection, 1);

    // Arabic turns layout right to left on the same page object; the rect check below is the
    // mirrored item at the page's current width.
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    EXPECT_EQ(root->navigator()->top(), page) << "the same page object";
    EXPECT_EQ(page->layoutDirection(), Qt::RightToLeft);
    const double width = page->layoutInput().size.width();
    EXPECT_EQ(page->pageLayout().rect(QStringLiteral("item")), QRectF(width - ProbePage::item.right(), 10, 100, 20));
    EXPECT_EQ(page->selection, 1);

    const int before = page->restyles;
    vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::large));
    EXPECT_GT(page->restyles, before);
    // Large text scales by 1.25, so a 20 px font is 25 px.
    EXPECT_EQ(page->layoutInput().textScale, 1.25);
    EXPECT_EQ(KestrovaTheme::current().textScale, 1.25);
    EXPECT_EQ(KestrovaTheme::current().font(20).pixelSize(), 25);

    // Colours blend over 200 ms to the new theme.
    vktest::await(AppAccessibilitySettings::setHighContrast(true));
    EXPECT_TRUE(vktest::waitUntil([] { return KestrovaTheme::current().colorScheme.primary == QColor(Qt::white); }));
    const int beforeFocus = page->restyles;
    vktest::await(AppAccessibilitySettings::setLargerFocus(true));
    // Polled, since the theme values reach their targets only as the blend runs.
    EXPECT_TRUE(vktest::waitUntil([] { return KestrovaTheme::current().outlinedButton.width == 3; }));
    EXPECT_NEAR(KestrovaTheme::current().focusColor.alphaF(), 0.45, 0.01);
    EXPECT_NEAR(KestrovaTheme::current().outlinedButton.color.alphaF(), 0.9, 0.01);
    // Every focus outline (rows, cards, tiles, keys) widens with it.
    EXPECT_EQ(KestrovaTheme::current().focusWidth(), 4);
    EXPECT_EQ(KestrovaTheme::current().focusWidth(1.5), 3);
    // Once at the change and once when the blend is over, so kept pictures
    // never hold the blend's first widths.
    EXPECT_TRUE(vktest::waitUntil([&] { return page->restyles >= beforeFocus + 2; }));
    vktest::await(AppAccessibilitySettings::setLargerFocus(false));
    EXPECT_TRUE(vktest::waitUntil([] { return KestrovaTheme::current().outlinedButton.width == 1; }));
    EXPECT_NEAR(KestrovaTheme::current().focusColor.alphaF(), 0.12, 0.01);
    EXPECT_EQ(KestrovaTheme::current().focusWidth(), 2);

    // Reduce motion turns navigator animation off, so the push that follows starts no transition.
    EXPECT_TRUE(root->navigator()->animated());
    vktest::await(AppAccessibilitySettings::setReduceMotion(true));
    EXPECT_FALSE(root->navigator()->animated());
    root->navigator()->push(new ProbePage);
    EXPECT_FALSE(root->navigator()->transitionRunning()) << "no zoom with reduce motion";

    // After every restyle, the Up count set at the start is unchanged and the first page is still
    // on the stack under the second probe.
    EXPECT_EQ(page->selection, 1);
    EXPECT_TRUE(root->navigator()->isOnStack(page));
}

TEST_F(AppRootTest, TheRootClicksForUnhandledKeysAndPointerPressesOnly)
{
    int clicks = 0;
    // The player only counts calls; each step checks the running total.
    ClickSound::setPlayerForTests([&] { ++clicks; });
    root->start();
    auto *page = new ProbePage;
    root->navigator()->push(page);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));

    harness->press(Qt::Key_Up); // consumed by the page
    EXPECT_EQ(clicks, 0);
    harness->press(Qt::Key_A, QStringLiteral("a")); // nobody's
    EXPECT_EQ(clicks, 1);
    harness->press(Qt::Key_Escape);
    EXPECT_EQ(clicks, 2);
    // An auto-repeat of an unhandled key clicks; a key-up never does.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(page, &repeat);
    EXPECT_EQ(clicks, 3);
    QTest::sendKeyEvent(QTest::Release, root->window()->windowHandle(), Qt::Key_A, QStringLiteral("a"), Qt::NoModifier);
    EXPECT_EQ(clicks, 3);
    harness->click(QPointF(500, 300));
    EXPECT_EQ(clicks, 4) << "a pointer press clicks once";
    // Neither the pointer press nor the unhandled keys reached the page's Up handling.
    EXPECT_EQ(page->selection, 1);

    // With UI sounds off, the same key and pointer press add nothing.
    vktest::await(AppAccessibilitySettings::setUiSounds(false));
    harness->press(Qt::Key_A, QStringLiteral("a"));
    harness->click(QPointF(500, 300));
    EXPECT_EQ(clicks, 4);
}

} // namespace
