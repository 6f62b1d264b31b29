/*
 * Drives the settings grid page through a real app root and screen harness. The tests cover arrow
 * and tap focus, cards that push registered pages or open overlays, radio lists, the clock and
 * weather form, checklists for categories, hidden channels and history, layout arithmetic, and
 * screenshots. SetUp opens a fresh store, registers empty category lists, freezes the animation
 * clock and waits for the home; openSettings then pushes a SettingsScreen and steps past its
 * transition. Overlay writes can be counted or held through the write gate, and a shared
 * CompletionSignal releases the held ones. TearDown clears the static factories and gate before
 * destroying the root.
 */
#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"

#include "base/completion_signal.h"
#include "base/key_value_store.h"
#include "home_started.h"
#include "log_capture.h"
#include "prefs/app_accessibility_settings.h"
#include "prefs/app_buffer_length.h"
#include "prefs/app_clock_format.h"
#include "prefs/app_clock_weather.h"
#include "prefs/app_density.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_player_settings.h"
#include "screens/settings/settings_screen.h"
#include "shell/velmora_app.h"
#include "ui/animation_clock.h"
#include "ui/click_sound.h"
#include "ui/page_navigator.h"
#include "ui/transient_message.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Looked up on every call rather than cached, because tests reopen the store in the middle of a
// run (read-only and back).
KeyValueStore &kv()
{
    return KeyValueStore::instance();
}

// Tests compare idOf(n) with the ids of records built here, so the same n must always give the
// same id; the display name is "Canal n".
AppChannelRecord channel(int n, const QString &type = QStringLiteral("live"))
{
    return AppChannelRecord(QStringLiteral("http://media.example/live/%1.ts").arg(n), QStringLiteral("Canal %1").arg(n),
                            QStringLiteral("News"), type);
}

QString idOf(int n)
{
    return channel(n).id();
}

// A page pushed from a card: it keeps what it was handed.
class StandInPage : public KestrovaPage {
public:
    StandInPage(QString label, SettingsPageRequest request) : label(std::move(label)), request(std::move(request)) {}
    QString label;
    SettingsPageRequest request;

protected:
    PageLayout layoutPage(const PageLayoutInput &) const override { return {}; }
    void paintPage(QPainter &, const PageLayout &) override {}
};

// The six cards that push pages through SettingsScreen::setPageFactory; TearDown clears the
// factory of each.
const QStringList kPushedCards{
    QStringLiteral("Language"),          QStringLiteral("Accessibility"),   QStringLiteral("Parental PIN"),
    QStringLiteral("Storage and reset"), QStringLiteral("Software Update"), QStringLiteral("About"),
};

class SettingsScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("settings-screen.sqlite"));
        m_path = kv().path();
        vktest::await(AppMediaSettings::initialize());
        // Every category kind starts with an empty registered list, so checklists open empty
        // unless a test registers names.
        for (MediaCategoryKind kind : {MediaCategoryKind::live, MediaCategoryKind::movie, MediaCategoryKind::series})
            AppMediaSettings::registerCategories(kind, {});
        ClickSound::setPlayerForTests([this] { ++clicks; });
        // From here on animations advance only when a test steps the clock (transitionMs,
        // borderMs, 500).
        AnimationClock::instance().freeze(1000);
        root = std::make_unique<VelmoraApp>();
        harness.emplace(*root);
        root->start();
        // The settings page opens from the home, whose start empties the
        // registered catalogue.
        ASSERT_TRUE(vktest::waitForHome(*root));
    }
    void TearDown() override
    {
        // setPageFactory and the write gate are set through static calls, so they would otherwise
        // carry over into the next test.
        for (const QString &label : kPushedCards)
            SettingsScreen::setPageFactory(label, {});
        SettingsScreen::setWriteGateForTests({});
        ClickSound::setPlayerForTests({});
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AnimationClock::instance().unfreeze();
        // The test's own file is reopened writable (it may have been made read-only) so the
        // language reset lands there before the default store is reopened.
        KeyValueStore::reopen(m_path);
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        KeyValueStore::reopen();
    }

    SettingsScreen *openSettings(const QList<AppChannelRecord> &records = {})
    {
        // The callback stands in for the home's playlist manager; managerOpens counts how often a
        // card or pushed page asks for it.
        auto *page = new SettingsScreen([this] { ++managerOpens; }, records);
        root->navigator()->push(page);
        EXPECT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
        // The push's zoom runs on the frozen clock: finish it.
        AnimationClock::instance().step(PageNavigator::transitionMs + 50);
        return page;
    }
    // Walks the focus to a card with the arrows, from wherever it is.
    void focusCard(SettingsScreen *page, int card)
    {
        // The grid has 4 columns and cards 0 to 20, so at most 6 Up presses reach row 0 and at
        // most 3 Left presses reach column 0. Then card/4 Down and card%4 Right presses follow.
        // For card 17: four Down presses reach 16, and one Right reaches 17.
        for (int i = 0; i < 6 && page->focusedCard() >= 4; ++i)
            harness->press(Qt::Key_Up);
        for (int i = 0; i < 3 && page->focusedCard() % 4 != 0; ++i)
            harness->press(Qt::Key_Left);
        for (int i = 0; i < card / 4; ++i)
            harness->press(Qt::Key_Down);
        for (int i = 0; i < card % 4; ++i)
            harness->press(Qt::Key_Right);
        // An ASSERT in a void helper only returns from the helper; the calling test carries on
        // after a failure here.
        ASSERT_EQ(page->focusedCard(), card);
    }
    void openCardByKeys(SettingsScreen *page, const QString &label)
    {
        focusCard(page, int(SettingsScreen::cards().indexOf(label)));
        harness->press(Qt::Key_Return);
    }
    // Later writes fail against a read-only store, which gives the tests their failure paths
    // (logged StorageException, overlay kept open).
    void makeReadOnly() { KeyValueStore::reopen(m_path, KeyValueStore::Mode::ReadOnly); }
    // Holds every overlay write until released; counts the writes started.
    void holdWrites()
    {
        // Each gated write counts itself, then waits on release. The shared_ptr is copied into a
        // local so the coroutine frame keeps the signal alive while it waits.
        SettingsScreen::setWriteGateForTests([this]() -> QCoro::Task<void> {
            ++writesStarted;
            auto signal = release;
            auto waiting = signal->wait();
            co_await waiting;
        });
    }
    void countWrites()
    {
        // Counts each write and lets it finish at once, for tests that only need to know how many
        // writes started.
        SettingsScreen::setWriteGateForTests([this]() -> QCoro::Task<void> {
            ++writesStarted;
            co_return;
        });
    }

    QString m_path;
    int clicks = 0;
    int managerOpens = 0;
    int writesStarted = 0;
    // One signal for every held write; a single complete() lets them all continue.
    std::shared_ptr<CompletionSignal> release = CompletionSignal::make();
    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
};

} // namespace

// ---- the grid ----

TEST_F(SettingsScreenTest, ArrowsWalkTheGridAndKeysAtItsEdgesReachTheRoot)
{
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->focusedCard(), 0);

    // passesOn marks a key the grid does not use: it reaches the root, which clicks once.
    struct Case {
        int from;
        Qt::Key key;
        int to;
        bool passesOn;
    };
    // Card 20 sits alone in the last row. From 16 (row 4, column 0), Down reaches 20. From 17, 18
    // or 19 there is nothing below, so Down passes on, and so do Right at each row's end and Up or
    // Left at card 0.
    const Case cases[] = {
        {0, Qt::Key_Up, 0, true},      {0, Qt::Key_Left, 0, true},    {3, Qt::Key_Right, 3, true},
        {7, Qt::Key_Right, 7, true},   {11, Qt::Key_Right, 11, true}, {15, Qt::Key_Right, 15, true},
        {19, Qt::Key_Right, 19, true}, {20, Qt::Key_Right, 20, true}, {20, Qt::Key_Left, 20, true},
        {16, Qt::Key_Down, 20, false}, {17, Qt::Key_Down, 17, true},  {18, Qt::Key_Down, 18, true},
        {19, Qt::Key_Down, 19, true},  {20, Qt::Key_Down, 20, true},  {20, Qt::Key_Up, 16, false},
        {5, Qt::Key_Left, 4, false},   {5, Qt::Key_Right, 6, false},  {5, Qt::Key_Up, 1, false},
    };
    for (const Case &c : cases) {
        focusCard(page, c.from);
        const int before = clicks;
        harness->press(c.key);
        EXPECT_EQ(page->focusedCard(), c.to) << c.from << " + " << c.key;
        EXPECT_EQ(clicks, before + (c.passesOn ? 1 : 0)) << "the root clicks for keys the grid leaves: " << c.from;
    }
    EXPECT_EQ(root->navigator()->top(), page);
    EXPECT_TRUE(page->overlays().empty());

    // Auto-repeat moves too.
    focusCard(page, 0);
    // Auto-repeat events (last argument true) are sent straight to the page; three of them from
    // card 0 end on card 3, just as three presses would.
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(page, &repeat);
    }
    EXPECT_EQ(page->focusedCard(), 3);

    // Key-up never acts.
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &up);
    EXPECT_EQ(page->focusedCard(), 3);

    // Back closes the page.
    harness->press(Qt::Key_Escape);
    // Depth 1 means only the home is left under the popped settings page.
    EXPECT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
}

TEST_F(SettingsScreenTest, RightToLeftMirrorsTheGridAndTheArrowsFollowIt)
{
    // The language is chosen before the page is created; the wait below still allows for the
    // direction to arrive after the push.
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->layoutDirection() == Qt::RightToLeft; }));
    // Card 0 at the top right: Left goes on to the card drawn on its left.
    harness->press(Qt::Key_Right);
    EXPECT_EQ(page->focusedCard(), 0);
    harness->press(Qt::Key_Left);
    ASSERT_EQ(page->focusedCard(), 1);
    harness->pressTimes(Qt::Key_Left, 3);
    EXPECT_EQ(page->focusedCard(), 3) << "the row's left end";
    harness->press(Qt::Key_Down);
    EXPECT_EQ(page->focusedCard(), 7);
    // Row two is mirrored as well: Right from card 7 moves to card 6, the card drawn on its right.
    harness->press(Qt::Key_Right);
    EXPECT_EQ(page->focusedCard(), 6);
    harness->press(Qt::Key_Up);
    // Up from 6 reaches 2, and three Right presses go 2, 1, 0, with the last one stopping at the
    // edge.
    harness->pressTimes(Qt::Key_Right, 3);
    EXPECT_EQ(page->focusedCard(), 0);

    // The checklist's buttons as drawn: Save on the right, Cancel on the left.
    page->openCard(QStringLiteral("Hide Live Categories"));
    // Button indices follow the rows: Save is at rows, Select All at rows + 1, and Cancel at rows
    // + 2. Up from row 0 lands on Save.
    const int rows = int(page->rowKeys().size());
    harness->press(Qt::Key_Up);
    ASSERT_EQ(page->overlayRow(), rows) << "Save";
    harness->press(Qt::Key_Right);
    EXPECT_EQ(page->overlayRow(), rows) << "nothing right of Save";
    harness->press(Qt::Key_Left);
    EXPECT_EQ(page->overlayRow(), rows + 1) << "Select All";
    harness->press(Qt::Key_Left);
    EXPECT_EQ(page->overlayRow(), rows + 2) << "Cancel";
    harness->press(Qt::Key_Escape);
    // Layout is recomputed from the page's current input, so the rects reflect the right-to-left
    // direction rather than a cached picture.
    const PageLayout layout = page->layoutFor(page->layoutInput());
    EXPECT_GT(layout.rect(QStringLiteral("card:0")).left(), layout.rect(QStringLiteral("card:1")).left())
        << "card 0 stands at the top right";
    EXPECT_GT(layout.rect(QStringLiteral("card:0")).left(), layout.rect(QStringLiteral("title")).left() - 1);
    EXPECT_LT(layout.rect(QStringLiteral("back")).left(), layout.rect(QStringLiteral("title")).left());
    // Steps the frozen clock through the focus border animation so the screenshot shows its end
    // state.
    AnimationClock::instance().step(SettingsScreen::borderMs);
    harness->screenshot("settings-ar-rtl");
}

// ---- cards ----

TEST_F(SettingsScreenTest, CardsPushTheirRegisteredPagesAndDoNothingUntilThen)
{
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);

    // Nothing registered: Enter is handled and opens nothing.
    for (const QString &label : kPushedCards) {
        // Each label is tried with no factory registered: Enter must be swallowed without a push
        // and without the root's click.
        const int before = clicks;
        openCardByKeys(page, label);
        EXPECT_EQ(root->navigator()->top(), page) << label.toStdString();
        EXPECT_EQ(clicks, before) << "handled, not passed on: " << label.toStdString();
    }

    for (const QString &label : kPushedCards) {
        SettingsScreen::setPageFactory(
            label, [label](const SettingsPageRequest &request) { return new StandInPage(label, request); });
    }
    for (const QString &label : kPushedCards) {
        openCardByKeys(page, label);
        auto *pushed = dynamic_cast<StandInPage *>(root->navigator()->top());
        ASSERT_TRUE(pushed) << label.toStdString();
        EXPECT_EQ(pushed->label, label);
        // The page gets the home's playlist manager.
        const int opens = managerOpens;
        ASSERT_TRUE(pushed->request.openPlaylistManager);
        // The request carries the callback given to the SettingsScreen constructor, so calling it
        // bumps managerOpens.
        pushed->request.openPlaylistManager();
        EXPECT_EQ(managerOpens, opens + 1);
        // Closed, the settings page has the keys again with its focus kept.
        root->navigator()->pop();
        // After the pop the settings page must get focus back on the same card, checked by looking
        // up the focused card's label.
        ASSERT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); })) << label.toStdString();
        EXPECT_EQ(SettingsScreen::cards()[page->focusedCard()], label);
    }
    harness->press(Qt::Key_Up);
    // About is card 20, alone in the last row, so Up going to 16 shows the grid, not a stale page,
    // handles keys.
    EXPECT_EQ(page->focusedCard(), 16) << "the grid has the keys again";

    // An unregistered factory opens nothing again.
    SettingsScreen::setPageFactory(QStringLiteral("About"), {});
    openCardByKeys(page, QStringLiteral("About"));
    EXPECT_EQ(root->navigator()->top(), page);

    // IPTV Sources asks the home.
    const int opens = managerOpens;
    openCardByKeys(page, QStringLiteral("IPTV Sources"));
    EXPECT_EQ(managerOpens, opens + 1);
    EXPECT_EQ(root->navigator()->top(), page);

    // Any other text does nothing.
    page->openCard(QStringLiteral("Nope"));
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
}

TEST_F(SettingsScreenTest, EnterOnTheTwoSwitchCards)
{
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    ASSERT_TRUE(AppClockWeatherSettings::enabled.get());
    ASSERT_TRUE(AppMediaSettings::autoResume.get());

    // Card 4 opens its overlay; its switch has no key.
    openCardByKeys(page, QStringLiteral("Clock & weather"));
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::clockWeather);
    EXPECT_TRUE(AppClockWeatherSettings::enabled.get());
    harness->press(Qt::Key_Escape);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    EXPECT_EQ(root->navigator()->top(), page) << "Escape closed the overlay, not the page";

    // Card 9 flips auto-resume in the store; the switch shows the store.
    openCardByKeys(page, QStringLiteral("Auto-resume"));
    EXPECT_EQ(kv().getBool(AppMediaSettings::autoResume.key()), false);
    EXPECT_FALSE(AppMediaSettings::autoResume.get());
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    harness->press(Qt::Key_Return);
    EXPECT_EQ(kv().getBool(AppMediaSettings::autoResume.key()), true);

    // Taps on the switches flip them and leave the focus where it is.
    const PageLayout layout = page->pageLayout();
    const int focused = page->focusedCard();
    // layout.rect gives page units; transformFor(size) maps them to the harness's coordinates
    // before clicking the switch centre.
    harness->click(page->transformFor(page->layoutInput().size).map(layout.rect(QStringLiteral("switch:4")).center()));
    EXPECT_EQ(kv().getBool(AppClockWeatherSettings::enabled.key()), false);
    harness->click(page->transformFor(page->layoutInput().size).map(layout.rect(QStringLiteral("switch:9")).center()));
    EXPECT_EQ(kv().getBool(AppMediaSettings::autoResume.key()), false);
    EXPECT_EQ(page->focusedCard(), focused);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);

    // A tap on a card focuses it, then opens it.
    harness->click(page->transformFor(page->layoutInput().size).map(layout.rect(QStringLiteral("card:2")).center()));
    EXPECT_EQ(page->focusedCard(), 2);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::density);

    // A failed flip leaves the store and logs its kind.
    harness->press(Qt::Key_Escape);
    // With the store read-only the flip fails, the model keeps false, and the log line names the
    // exception kind.
    makeReadOnly();
    vktest::LogCapture log;
    openCardByKeys(page, QStringLiteral("Auto-resume"));
    EXPECT_FALSE(AppMediaSettings::autoResume.get());
    EXPECT_FALSE(
        log.linesStartingWith(QStringLiteral("Settings: writing auto-resume failed (StorageException)")).isEmpty())
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(SettingsScreenTest, OpeningRegistersTheChannelsEvenWhenEmpty)
{
    // Channel 1 is hidden while the catalogue holds channels 1 and 2, so one hidden channel is
    // counted before the page opens.
    AppMediaSettings::registerChannels({channel(1), channel(2)});
    vktest::await(AppMediaSettings::saveHiddenChannels({idOf(1)}));
    ASSERT_EQ(AppMediaSettings::hiddenChannels().size(), 1);
    // Opening with an empty record list registers that empty list, after which no registered
    // channel is hidden.
    QPointer<SettingsScreen> page = openSettings({});
    ASSERT_TRUE(page);
    EXPECT_TRUE(AppMediaSettings::hiddenChannels().isEmpty()) << "the empty list replaced the catalogue";
    openCardByKeys(page, QStringLiteral("Hidden Channels"));
    EXPECT_TRUE(page->rowKeys().isEmpty());

    // Removing the page keeps what it registered.
    AppMediaSettings::registerChannels({channel(1), channel(2)});
    // Removing the page and flushing its deletion does not register anything, so the count
    // re-registered above stays at 1.
    root->navigator()->remove(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(AppMediaSettings::hiddenChannels().size(), 1);
}

// ---- radio lists ----

TEST_F(SettingsScreenTest, RadioListsOpenOnTheStoredRowStoreTheChoiceAndClose)
{
    // Stored rows for these three are set here; density, clock, Live OK and video player open on
    // their defaults.
    vktest::await(AppBufferSettings::choose(AppBufferLength::stable));
    vktest::await(AppPlayerSettings::chooseStreamFormat(LiveStreamFormat::hls));
    vktest::await(AppMediaSettings::choosePlaylistUpdateMode(PlaylistUpdateMode::daily));
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);

    struct Case {
        const char *card;
        SettingsOverlay overlay;
        // For example, "Buffer length" with stable chosen opens on row 2 of 3, and the test then
        // stores row 0.
        int stored; // the row it opens on
        int rows;
        int choose;
        std::function<int()> read; // the stored value as a row
    };
    const Case cases[] = {
        {"UI Density", SettingsOverlay::density, 1, 3, 0, [] { return int(AppDensity::selected.storedValue()); }},
        {"Clock Display", SettingsOverlay::clockFormat, 1, 2, 0,
         [] { return int(AppClockFormat::Value(AppClock::selected.storedValue())); }},
        {"Buffer length", SettingsOverlay::buffer, 2, 3, 0,
         [] { return int(AppBufferSettings::selected.storedValue()); }},
        {"Live OK button", SettingsOverlay::player, 0, 2, 1,
         [] { return int(AppPlayerSettings::liveOkMode.storedValue()); }},
        {"Live Stream Format", SettingsOverlay::player, 2, 3, 1,
         [] { return int(AppPlayerSettings::streamFormat.storedValue()); }},
        {"Video player", SettingsOverlay::player, 0, 3, 2,
         [] { return int(AppPlayerSettings::videoPlayer.storedValue()); }},
        {"Playlist updates", SettingsOverlay::playlistUpdates, 2, 4, 3,
         [] { return int(AppMediaSettings::playlistUpdateMode.storedValue()); }},
    };
    for (const Case &c : cases) {
        const QString label = QString::fromUtf8(c.card);
        openCardByKeys(page, label);
        ASSERT_EQ(page->openedOverlay(), c.overlay) << c.card;
        EXPECT_EQ(page->overlayRow(), c.stored) << c.card;
        // Arrows never move the grid; the list stops at both ends.
        const int card = page->focusedCard();
        // One press more than the row count drives the focus to an end, proving the list clamps
        // instead of wrapping or leaving.
        harness->pressTimes(Qt::Key_Up, c.rows + 1);
        EXPECT_EQ(page->overlayRow(), 0) << c.card;
        harness->press(Qt::Key_Left);
        EXPECT_EQ(page->overlayRow(), 0) << c.card;
        harness->pressTimes(Qt::Key_Down, c.rows + 1);
        EXPECT_EQ(page->overlayRow(), c.rows - 1) << c.card;
        harness->press(Qt::Key_Right);
        EXPECT_EQ(page->overlayRow(), c.rows - 1) << c.card;
        EXPECT_EQ(page->focusedCard(), card);

        // Escape changes nothing.
        harness->press(Qt::Key_Escape);
        EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none) << c.card;
        EXPECT_EQ(c.read(), c.stored) << c.card;

        // Enter stores the focused row and closes.
        harness->press(Qt::Key_Return);
        ASSERT_EQ(page->openedOverlay(), c.overlay) << c.card;
        // c.rows Up presses always reach row 0 from the stored row; c.choose Down presses then
        // land on the row to store.
        harness->pressTimes(Qt::Key_Up, c.rows);
        harness->pressTimes(Qt::Key_Down, c.choose);
        harness->press(Qt::Key_Return);
        EXPECT_TRUE(vktest::waitUntil([&] { return page->openedOverlay() == SettingsOverlay::none; })) << c.card;
        EXPECT_EQ(c.read(), c.choose) << c.card;
    }
    EXPECT_EQ(root->navigator()->top(), page);
}

TEST_F(SettingsScreenTest, AFailedChoiceKeepsTheOverlayOpen)
{
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    openCardByKeys(page, QStringLiteral("Buffer length"));
    // Buffer opens on row 1 (standard). The store becomes read-only only after the overlay is
    // open, so the choice of row 2 fails to write.
    makeReadOnly();
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Return);
    vktest::spin(50ms);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::buffer);
    EXPECT_EQ(AppBufferSettings::selected.get(), AppBufferLength::standard);
    // A failure leaves the list open on row 2 with no message shown.
    EXPECT_FALSE(page->message()->visible()) << "a failure shows nothing";
    // It still takes keys, and a second try is a new write.
    harness->press(Qt::Key_Up);
    EXPECT_EQ(page->overlayRow(), 1);
    // With the store writable again, Enter on row 1 starts a second write, and that one succeeds
    // and closes the list.
    KeyValueStore::reopen(m_path);
    harness->press(Qt::Key_Return);
    EXPECT_TRUE(vktest::waitUntil([&] { return page->openedOverlay() == SettingsOverlay::none; }));
}

TEST_F(SettingsScreenTest, ChoosingSpaciousRelaysTheGridAtOnce)
{
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    const QRectF before = page->pageLayout().rect(QStringLiteral("card:0"));
    // Comfortable cards are 3.2 times wider than tall.
    EXPECT_NEAR(before.width() / before.height(), 3.2, 0.01);
    openCardByKeys(page, QStringLiteral("UI Density"));
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->openedOverlay() == SettingsOverlay::none; }));
    EXPECT_EQ(AppDensity::selected.get(), AppDensityMode::spacious);
    const QRectF after = page->pageLayout().rect(QStringLiteral("card:2"));
    // Spacious cards are expected at 2.1 × 3.2 / 2.45, about 2.74, with 18 units between cards in
    // a row.
    EXPECT_NEAR(after.width() / after.height(), 2.1 * 3.2 / 2.45, 0.01);
    const QRectF third = page->pageLayout().rect(QStringLiteral("card:3"));
    EXPECT_NEAR(third.left() - after.right(), 18, 0.01) << "spacious spacing";

    // Spacious is taller than the canvas: the focused card stays in view.
    focusCard(page, 20);
    const QRectF grid = page->pageLayout().rect(QStringLiteral("grid"));
    const QRectF last = page->pageLayout().rect(QStringLiteral("card:20"));
    EXPECT_TRUE(grid.contains(last)) << "card 20 scrolled into view";
    EXPECT_LT(page->pageLayout().rect(QStringLiteral("card:0")).top(), grid.top()) << "the first row scrolled up";
    // Puts comfortable back, the density the 3.2 ratio checks in this file assume.
    vktest::await(AppDensity::choose(AppDensityMode::comfortable));
}

TEST_F(SettingsScreenTest, PlayerPopupsShareOneOverlayAndAWriteClosesOnlyItsOwn)
{
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    holdWrites();
    openCardByKeys(page, QStringLiteral("Live OK button"));
    ASSERT_EQ(page->playerPopup(), PlayerSettingsPopup::liveOk);
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Return);
    // The write is held at the gate, so the popup stays open with writing() true until release
    // completes.
    ASSERT_EQ(writesStarted, 1);
    ASSERT_TRUE(page->writing());
    // While it runs: arrows move, Enter and taps start nothing.
    harness->press(Qt::Key_Up);
    EXPECT_EQ(page->overlayRow(), 0);
    harness->press(Qt::Key_Return);
    // Both a second Enter and a tap on row 1 are ignored while the write runs: the gate's count
    // stays at 1.
    harness->click(page->transformFor(page->layoutInput().size).map(page->overlayRowRect(1).center()));
    EXPECT_EQ(writesStarted, 1);

    // Escape, then the next popup: the first write's end must not close it.
    harness->press(Qt::Key_Escape);
    ASSERT_EQ(page->openedOverlay(), SettingsOverlay::none);
    // Right moves from Live OK button to Live Stream Format; both use the player overlay, told
    // apart by playerPopup().
    harness->press(Qt::Key_Right);
    harness->press(Qt::Key_Return);
    ASSERT_EQ(page->playerPopup(), PlayerSettingsPopup::streamFormat);
    EXPECT_FALSE(page->writing()) << "the new popup may write";
    // Releasing the first write stores liveOk as modern, but that write must not close the stream
    // format popup that now owns the overlay.
    release->complete();
    ASSERT_TRUE(vktest::waitUntil([] { return AppPlayerSettings::liveOkMode.get() == LiveOkButtonMode::modern; }));
    vktest::spin(20ms);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::player);
    EXPECT_EQ(page->playerPopup(), PlayerSettingsPopup::streamFormat);

    // Its own write closes it.
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Return);
    EXPECT_TRUE(vktest::waitUntil([&] { return page->openedOverlay() == SettingsOverlay::none; }));
    EXPECT_EQ(AppPlayerSettings::streamFormat.storedValue(), LiveStreamFormat::mpegTs);
}

// ---- clock and weather ----

TEST_F(SettingsScreenTest, TheCityFieldSavesOnceOnEnter)
{
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    countWrites();
    openCardByKeys(page, QStringLiteral("Clock & weather"));
    ASSERT_EQ(page->openedOverlay(), SettingsOverlay::clockWeather);
    // Valencia is what an empty or blank city falls back to, as the blank-city case below shows.
    EXPECT_EQ(page->cityText(), QStringLiteral("Valencia"));
    // Reaching the field is editing it: no Enter first.
    harness->pressTimes(Qt::Key_Down, 2);
    ASSERT_TRUE(page->editingCity());
    ASSERT_TRUE(vktest::waitUntil([&] { return page->cityField()->hasFocus(); }));
    // Ctrl+A selects the field's text, so the typed letters replace it.
    harness->press(Qt::Key_A, QStringLiteral("a"), Qt::ControlModifier);
    for (const char *letter : {"O", "s", "l", "o"})
        harness->press(Qt::Key(QChar::fromLatin1(*letter).toUpper().unicode()), QString::fromLatin1(letter));
    EXPECT_EQ(page->cityText(), QStringLiteral("Oslo"));
    AnimationClock::instance().step(SettingsScreen::borderMs);
    harness->screenshot("settings-clock-weather");

    harness->press(Qt::Key_Return);
    vktest::spin(30ms);
    // A short spin lets any second write start; the count must stay at one for one Enter.
    EXPECT_EQ(writesStarted, 1) << "one Enter, one write";
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none) << "closed, and not opened again";
    EXPECT_FALSE(page->editingCity());
    EXPECT_EQ(kv().getString(AppClockWeatherSettings::city.key()), QStringLiteral("Oslo"));
    EXPECT_TRUE(page->hasFocus()) << "the grid has the keys";
    harness->press(Qt::Key_Right);
    // The grid kept card 4 focused, so Right reaches card 5.
    EXPECT_EQ(page->focusedCard(), 5);

    // A blank city stores the default.
    harness->press(Qt::Key_Left);
    harness->press(Qt::Key_Return);
    harness->pressTimes(Qt::Key_Down, 2);
    harness->press(Qt::Key_A, QStringLiteral("a"), Qt::ControlModifier);
    // Two spaces and the keypad Enter: a blank-only city is stored as the default, and this is the
    // second write overall.
    harness->press(Qt::Key_Space, QStringLiteral(" "));
    harness->press(Qt::Key_Space, QStringLiteral(" "));
    harness->press(Qt::Key_Enter);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    EXPECT_EQ(kv().getString(AppClockWeatherSettings::city.key()), QStringLiteral("Valencia"));
    EXPECT_EQ(writesStarted, 2);
}

TEST_F(SettingsScreenTest, ClockAndWeatherRowsAndEscapeKeepsWhatIsStored)
{
    // Stores Porto with both flags on, so every check below compares against true.
    vktest::await(AppClockWeatherSettings::save(QStringLiteral("Porto"), true, true));
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    openCardByKeys(page, QStringLiteral("Clock & weather"));
    // Rows 0 and 1 flip the unsaved flags; the arrows stop at both ends.
    harness->press(Qt::Key_Return);
    EXPECT_FALSE(page->unsavedShowClock());
    // Right moves from row 0 to row 1 in this overlay.
    harness->press(Qt::Key_Right);
    harness->press(Qt::Key_Return);
    EXPECT_FALSE(page->unsavedShowWeather());
    // Five presses in each direction show the rows clamp at 0 and 3.
    harness->pressTimes(Qt::Key_Down, 5);
    EXPECT_EQ(page->overlayRow(), 3);
    harness->pressTimes(Qt::Key_Up, 5);
    EXPECT_EQ(page->overlayRow(), 0);

    // Left and Right leave the field instead of moving the cursor.
    harness->pressTimes(Qt::Key_Down, 2);
    ASSERT_TRUE(page->editingCity());
    // The x is appended to the field text and stays there (Portox) after the arrows leave the
    // field, even though it is never saved.
    harness->press(Qt::Key_X, QStringLiteral("x"));
    harness->press(Qt::Key_Left);
    EXPECT_FALSE(page->editingCity());
    EXPECT_EQ(page->overlayRow(), 1);
    EXPECT_TRUE(page->hasFocus());
    harness->press(Qt::Key_Down);
    ASSERT_TRUE(page->editingCity());
    harness->press(Qt::Key_Right);
    EXPECT_FALSE(page->editingCity());
    EXPECT_EQ(page->overlayRow(), 3);
    EXPECT_EQ(page->cityText(), QStringLiteral("Portox"));

    // Escape (here from inside the field) saves nothing.
    harness->press(Qt::Key_Up);
    ASSERT_TRUE(page->editingCity());
    harness->press(Qt::Key_Escape);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    EXPECT_EQ(kv().getString(AppClockWeatherSettings::city.key()), QStringLiteral("Porto"));
    EXPECT_EQ(kv().getBool(AppClockWeatherSettings::showClock.key()), true);
    EXPECT_EQ(kv().getBool(AppClockWeatherSettings::showWeather.key()), true);
    EXPECT_EQ(root->navigator()->top(), page);

    // Opening again starts from the store; Save on row 3 writes all three.
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->cityText(), QStringLiteral("Porto"));
    EXPECT_TRUE(page->unsavedShowClock());
    harness->press(Qt::Key_Return);
    // Save on row 3 writes the city and both flags together; the clock flag flipped above is
    // stored as false.
    harness->pressTimes(Qt::Key_Down, 3);
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    EXPECT_EQ(kv().getBool(AppClockWeatherSettings::showClock.key()), false);
}

// ---- checklists ----

TEST_F(SettingsScreenTest, CategoryChecklistWithNothingRegisteredSavesAnEmptySet)
{
    // "Old" is written straight into the store while no movie category is registered, so the
    // checklist has no rows.
    kv().setStringList(AppMediaSettings::hiddenCategoriesKey(MediaCategoryKind::movie), {QStringLiteral("Old")});
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    openCardByKeys(page, QStringLiteral("Hide Movie Categories"));
    ASSERT_EQ(page->openedOverlay(), SettingsOverlay::categories);
    EXPECT_TRUE(page->rowKeys().isEmpty());
    // With zero rows Save is at index 0, so Enter saves at once, replacing "Old" with an empty
    // list.
    EXPECT_EQ(page->overlayRow(), 0) << "n = 0: the focus starts on Save";
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    EXPECT_EQ(kv().getStringList(AppMediaSettings::hiddenCategoriesKey(MediaCategoryKind::movie)), QStringList());
}

TEST_F(SettingsScreenTest, CategoryChecklistKeysSelectAllAndSave)
{
    AppMediaSettings::registerCategories(MediaCategoryKind::live,
                                         {QStringLiteral("News"), QStringLiteral("Sport"), QStringLiteral("Kids")});
    // Sport is saved hidden beforehand, so the checklist opens with only Sport ticked.
    vktest::await(AppMediaSettings::saveHiddenCategories(MediaCategoryKind::live, {QStringLiteral("Sport")}));
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    openCardByKeys(page, QStringLiteral("Hide Live Categories"));
    ASSERT_EQ(page->rowNames(), QStringList({QStringLiteral("News"), QStringLiteral("Sport"), QStringLiteral("Kids")}));
    EXPECT_EQ(page->selection(), QSet<QString>{QStringLiteral("Sport")});

    // Left and Right do nothing on a row; on the buttons they stop at both ends.
    harness->press(Qt::Key_Right);
    EXPECT_EQ(page->overlayRow(), 0);
    // With 3 rows the buttons are 3 Save, 4 Select All and 5 Cancel. Ten Down presses clamp on
    // Cancel, and Left walks back to Save and stops there.
    harness->pressTimes(Qt::Key_Down, 10);
    EXPECT_EQ(page->overlayRow(), 5);
    harness->press(Qt::Key_Right);
    EXPECT_EQ(page->overlayRow(), 5);
    harness->press(Qt::Key_Left);
    EXPECT_EQ(page->overlayRow(), 4);
    harness->pressTimes(Qt::Key_Left, 3);
    EXPECT_EQ(page->overlayRow(), 3);

    // Select All only selects, twice over.
    harness->press(Qt::Key_Right);
    harness->press(Qt::Key_Return);
    // A second Select All keeps all three ticked rather than clearing them.
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->selection().size(), 3);
    // Untick Kids, then Save.
    harness->pressTimes(Qt::Key_Up, 2);
    harness->press(Qt::Key_Return);
    AnimationClock::instance().step(SettingsScreen::borderMs);
    harness->screenshot("settings-hide-categories");
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    EXPECT_EQ(AppMediaSettings::hiddenCategories(MediaCategoryKind::live),
              QStringList({QStringLiteral("News"), QStringLiteral("Sport")}));

    // Cancel and Escape keep what is stored.
    harness->press(Qt::Key_Return);
    harness->press(Qt::Key_Return);
    harness->press(Qt::Key_Escape);
    harness->press(Qt::Key_Return);
    harness->press(Qt::Key_Return);
    harness->pressTimes(Qt::Key_Down, 5);
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    EXPECT_EQ(AppMediaSettings::hiddenCategories(MediaCategoryKind::live),
              QStringList({QStringLiteral("News"), QStringLiteral("Sport")}));
}

TEST_F(SettingsScreenTest, HiddenChannelsUntickAndOkUnhidesAndSelectAllToggles)
{
    AppMediaSettings::registerChannels({channel(1), channel(2), channel(3)});
    // 9 is not in the catalogue (another playlist's): not listed, and OK keeps it.
    vktest::await(AppMediaSettings::saveHiddenChannels({idOf(1), idOf(3)}));
    kv().setStringList(AppMediaSettings::hiddenChannelIdsKey, {idOf(1), idOf(3), idOf(9)});
    vktest::await(AppMediaSettings::initialize());
    SettingsScreen *page = openSettings({channel(1), channel(2), channel(3)});
    ASSERT_TRUE(page);
    openCardByKeys(page, QStringLiteral("Hidden Channels"));
    ASSERT_EQ(page->rowNames(), QStringList({QStringLiteral("Canal 1"), QStringLiteral("Canal 3")}));
    EXPECT_EQ(page->selection().size(), 2) << "every listed channel starts ticked";

    // Select All toggles: everything ticked clears, then ticks again.
    harness->pressTimes(Qt::Key_Down, 3);
    harness->press(Qt::Key_Return);
    EXPECT_TRUE(page->selection().isEmpty());
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->selection().size(), 2);

    // Escape unhides nothing.
    harness->press(Qt::Key_Escape);
    EXPECT_TRUE(AppMediaSettings::isChannelHidden(idOf(1)));

    harness->press(Qt::Key_Return);
    // The overlay reopens on row 0, so this Enter unticks Canal 1, and two Down presses reach OK
    // at index 2.
    harness->press(Qt::Key_Return); // untick Canal 1
    harness->pressTimes(Qt::Key_Down, 2);
    harness->press(Qt::Key_Return); // OK
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    EXPECT_FALSE(AppMediaSettings::isChannelHidden(idOf(1)));
    EXPECT_TRUE(AppMediaSettings::isChannelHidden(idOf(3)));
    // The stored list keeps the unlisted 9 ahead of 3.
    EXPECT_EQ(kv().getStringList(AppMediaSettings::hiddenChannelIdsKey), QStringList({idOf(9), idOf(3)}));
    EXPECT_TRUE(AppMediaSettings::isChannelHidden(idOf(9)));
}

TEST_F(SettingsScreenTest, HistoryOkWithNothingTickedStillSaysCleared)
{
    vktest::await(AppMediaSettings::recordChannelHistory(channel(1)));
    vktest::await(AppMediaSettings::recordChannelHistory(channel(2)));
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    openCardByKeys(page, QStringLiteral("Clear Channel History"));
    // History lists newest first and starts with nothing ticked.
    ASSERT_EQ(page->rowNames(), QStringList({QStringLiteral("Canal 2"), QStringLiteral("Canal 1")})) << "newest first";
    EXPECT_TRUE(page->selection().isEmpty());
    // OK with nothing ticked removes nothing, yet the "History cleared" message still shows.
    harness->pressTimes(Qt::Key_Down, 2);
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    EXPECT_EQ(AppMediaSettings::channelHistory().size(), 2);
    ASSERT_TRUE(page->message()->visible());
    EXPECT_EQ(page->message()->text(), QStringLiteral("History cleared"));

    // Tick the newest and clear it.
    harness->press(Qt::Key_Return);
    harness->press(Qt::Key_Return);
    harness->pressTimes(Qt::Key_Down, 2);
    harness->press(Qt::Key_Return);
    ASSERT_EQ(AppMediaSettings::channelHistory().size(), 1);
    EXPECT_EQ(AppMediaSettings::channelHistory().first().id(), idOf(1));
}

TEST_F(SettingsScreenTest, AReloadUnderAnOpenChecklistKeepsFocusAndSelectionHonest)
{
    const QList<AppChannelRecord> first{channel(1), channel(2), channel(3)};
    AppMediaSettings::registerChannels(first);
    vktest::await(AppMediaSettings::saveHiddenChannels({idOf(1), idOf(2), idOf(3), idOf(5)}));
    SettingsScreen *page = openSettings(first);
    ASSERT_TRUE(page);
    // The store is overwritten and reloaded after the page opened, so the hidden list includes
    // channel 5, which is not yet in the catalogue.
    kv().setStringList(AppMediaSettings::hiddenChannelIdsKey, {idOf(1), idOf(2), idOf(3), idOf(5)});
    vktest::await(AppMediaSettings::initialize());
    openCardByKeys(page, QStringLiteral("Hidden Channels"));
    ASSERT_EQ(page->rowKeys().size(), 3);
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Return); // untick Canal 2
    harness->pressTimes(Qt::Key_Down, 2);
    // Three rows put OK at index 3; Canal 2 at row 1 is now unticked.
    ASSERT_EQ(page->overlayRow(), 3) << "on OK";

    // A reload: Canal 1 gone, hidden Canal 5 appears.
    AppMediaSettings::registerChannels({channel(2), channel(3), channel(4), channel(5)});
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none) << "Enter pressed OK, not a row";
    EXPECT_FALSE(AppMediaSettings::isChannelHidden(idOf(2))) << "unticked stays unticked";
    EXPECT_TRUE(AppMediaSettings::isChannelHidden(idOf(3)));
    EXPECT_TRUE(AppMediaSettings::isChannelHidden(idOf(5))) << "a hidden channel that appears starts ticked";

    // A focused row follows its channel; a vanished one clamps.
    AppMediaSettings::registerCategories(MediaCategoryKind::series,
                                         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    openCardByKeys(page, QStringLiteral("Hide Series Categories"));
    harness->pressTimes(Qt::Key_Down, 2);
    harness->press(Qt::Key_Return); // tick C
    // C moves from row 2 to row 1 and focus follows it; Up then reaches Z at row 0, and C stays
    // the only selection.
    AppMediaSettings::registerCategories(MediaCategoryKind::series, {QStringLiteral("Z"), QStringLiteral("C")});
    harness->press(Qt::Key_Up);
    EXPECT_EQ(page->overlayRow(), 0) << "C moved to row 1; Up from there";
    EXPECT_EQ(page->selection(), QSet<QString>{QStringLiteral("C")});
    // Z, the focused row, vanishes, so the focus clamps to 0, the only row left.
    AppMediaSettings::registerCategories(MediaCategoryKind::series, {QStringLiteral("C")});
    EXPECT_EQ(page->overlayRow(), 0);
    EXPECT_EQ(page->rowKeys(), QStringList({QStringLiteral("C")}));
}

// A checklist keeps its title and buttons as one picture and repaints the
// buttons alone when the focus moves among them: every frame must match what
// a fresh paint of the same state shows.
TEST_F(SettingsScreenTest, AChecklistPaintsTheSameAsAFreshPaintOfItsState)
{
    AppMediaSettings::registerCategories(MediaCategoryKind::live,
                                         {QStringLiteral("News"), QStringLiteral("Sport"), QStringLiteral("Kids")});
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    auto fresh = [page] {
        // Restyling before the grab forces a full repaint, the reference every incremental frame
        // must match.
        static_cast<KestrovaPage *>(page)->restyle();
        return page->grab().toImage();
    };
    openCardByKeys(page, QStringLiteral("Hide Live Categories"));
    const QImage onRow = page->grab().toImage();
    // With three rows: Down four times reaches Select All, Right reaches Cancel, and two Left
    // presses reach Save at 3.
    harness->pressTimes(Qt::Key_Down, 4); // Select All
    harness->press(Qt::Key_Right);        // Cancel
    harness->pressTimes(Qt::Key_Left, 2); // Save
    ASSERT_EQ(page->overlayRow(), 3);
    const QImage onSave = page->grab().toImage();
    EXPECT_NE(onSave, onRow);
    EXPECT_EQ(onSave, fresh());
    harness->pressTimes(Qt::Key_Up, 3);
    ASSERT_EQ(page->overlayRow(), 0);
    EXPECT_EQ(page->grab().toImage(), onRow) << "back on the first row, the buttons as at the opening";

    // A list that was empty when the picture was made: its line goes.
    AppMediaSettings::registerCategories(MediaCategoryKind::movie, {});
    harness->press(Qt::Key_Escape);
    openCardByKeys(page, QStringLiteral("Hide Movie Categories"));
    ASSERT_TRUE(page->rowKeys().isEmpty());
    const QImage empty = page->grab().toImage();
    AppMediaSettings::registerCategories(MediaCategoryKind::movie, {QStringLiteral("Drama")});
    const QImage listed = page->grab().toImage();
    ASSERT_EQ(page->rowKeys(), QStringList{QStringLiteral("Drama")});
    EXPECT_NE(listed, empty);
    EXPECT_EQ(listed, fresh());
}

// ---- layout ----

TEST_F(SettingsScreenTest, LayoutBranchesForCanvasesTheWindowNeverMakes)
{
    const auto input = [](double w, double h) { return PageLayoutInput{.size = QSizeF(w, h)}; };
    // The word mark needs 700 units.
    EXPECT_TRUE(SettingsScreen::gridLayout(input(690, 560), AppDensityMode::comfortable, 0).logo.isEmpty());
    const SettingsGridLayout wide = SettingsScreen::gridLayout(input(710, 560), AppDensityMode::comfortable, 0);
    EXPECT_FALSE(wide.logo.isEmpty());
    EXPECT_GT(wide.title.left(), wide.logo.right() + 13.9) << "gap 14";

    // Narrower than the widest grid: the font scales with the width.
    const SettingsGridLayout narrow = SettingsScreen::gridLayout(input(356, 560), AppDensityMode::comfortable, 0);
    EXPECT_NEAR(narrow.cards[0].width(), 70, 0.01);
    // The expected font is 14 × 316 / (4 × 14 × 4 × 3.2 + 36) = 4424 / 752.8, about 5.88.
    EXPECT_NEAR(narrow.cardFont, 14 * 316 / (4 * 14 * 4 * 3.2 + 36), 0.01);
    // A 70-wide card with a switch lays label and switch out in a scaled 80 x 48 box.
    EXPECT_LT(narrow.cardScale, 1);
    // Cards 4 and 9 carry switches. Scaled down, each card's label and switch must fit inside it
    // without overlapping, and a card without a switch has an empty switch rect.
    for (int card : {4, 9}) {
        const QRectF box = narrow.cards[std::size_t(card)];
        EXPECT_TRUE(box.contains(narrow.switches[std::size_t(card)])) << card;
        EXPECT_TRUE(box.contains(narrow.labels[std::size_t(card)])) << card;
        EXPECT_FALSE(narrow.labels[std::size_t(card)].intersects(narrow.switches[std::size_t(card)])) << card;
    }
    EXPECT_TRUE(narrow.switches[0].isEmpty());

    // Checklists stack below 600 units.
    const SettingsChecklistLayout stacked = SettingsScreen::checklistLayout(input(590, 560), false);
    EXPECT_TRUE(stacked.stacked);
    EXPECT_GE(stacked.buttons[0].top(), stacked.subtitle.bottom());
    EXPECT_LE(stacked.buttons[2].right(), stacked.panel.right() - 16 + 0.01);
    EXPECT_NEAR(stacked.panel.left(), 12, 0.01) << "outer margin 12";
    const SettingsChecklistLayout side = SettingsScreen::checklistLayout(input(610, 560), false);
    EXPECT_FALSE(side.stacked);
    EXPECT_GT(side.buttons[0].left(), side.title.right());
    // Right to left mirrors the buttons: Save stands at the right.
    const SettingsChecklistLayout mirrored = SettingsScreen::checklistLayout(
        PageLayoutInput{.size = QSizeF(1000, 560), .direction = Qt::RightToLeft}, false);
    EXPECT_GT(mirrored.buttons[0].left(), mirrored.buttons[2].right());
    EXPECT_LT(mirrored.buttons[1].left(), mirrored.buttons[0].left());
    // Panels are fitted to the canvas.
    const SettingsChecklistLayout big = SettingsScreen::checklistLayout(input(1000, 560), true);
    EXPECT_NEAR(big.panel.width(), 900, 0.01);
    EXPECT_LE(big.panel.height(), 560);
    // At 1000 wide the panel is 900; at 2000 by 1200 it stays at 760 by 680, so panel size is
    // capped rather than growing with the canvas.
    const SettingsChecklistLayout huge = SettingsScreen::checklistLayout(input(2000, 1200), false);
    EXPECT_NEAR(huge.panel.width(), 760, 0.01);
    EXPECT_NEAR(huge.panel.height(), 680, 0.01);
}

TEST_F(SettingsScreenTest, ALongChecklistKeepsTheFocusedRowInView)
{
    QStringList names;
    // Two thousand categories make a list far taller than its panel.
    for (int i = 0; i < 2000; ++i)
        names.append(QStringLiteral("Grupo %1").arg(i));
    AppMediaSettings::registerCategories(MediaCategoryKind::live, names);
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    openCardByKeys(page, QStringLiteral("Hide Live Categories"));
    // Key events go straight to the page, skipping the harness, to keep 1500 presses quick.
    for (int i = 0; i < 1500; ++i) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(page, &down);
    }
    ASSERT_EQ(page->overlayRow(), 1500);
    const QRectF row = page->checklistRowRect(1500);
    ASSERT_FALSE(row.isEmpty());
    EXPECT_TRUE(page->checklistListRect().contains(row));
    // checklistRowRect returns an empty rect for rows scrolled out of view, which is how row 0 is
    // shown to be hidden.
    EXPECT_TRUE(page->checklistRowRect(0).isEmpty()) << "scrolled away";
    for (int i = 0; i < 1500; ++i) {
        QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
        QCoreApplication::sendEvent(page, &up);
    }
    EXPECT_TRUE(page->checklistListRect().contains(page->checklistRowRect(0)));
}

TEST_F(SettingsScreenTest, Screenshots)
{
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    // The frozen clock is stepped so the focus moved by Right and Down has finished animating
    // before each capture.
    AnimationClock::instance().step(500);
    harness->press(Qt::Key_Right);
    harness->press(Qt::Key_Down);
    AnimationClock::instance().step(500);
    harness->screenshot("settings-1280x720");
    // The page follows the root's new size; the wait lets the resize reach the page before the
    // second capture.
    root->resize(1920, 1080);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->width() > 1800; }));
    AnimationClock::instance().step(500);
    harness->screenshot("settings-1920x1080");
}

TEST_F(SettingsScreenTest, OverlaysTakeEveryTapAndOnlyTheirPartsAct)
{
    AppMediaSettings::registerCategories(MediaCategoryKind::live, {QStringLiteral("News"), QStringLiteral("Sport")});
    SettingsScreen *page = openSettings();
    ASSERT_TRUE(page);
    const QTransform toCanvas = page->transformFor(page->layoutInput().size);
    const auto tap = [&](QPointF pageUnits) { harness->click(toCanvas.map(pageUnits)); };

    // A radio list: a tap outside the panel (on a card) does nothing; a tap
    // on a row chooses it without moving the focused row.
    openCardByKeys(page, QStringLiteral("Clock Display"));
    // Clock Display is card 3. A tap on card 0 while the list is open neither closes it nor moves
    // the grid focus.
    const QRectF card = page->pageLayout().rect(QStringLiteral("card:0"));
    tap(card.center());
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::clockFormat);
    EXPECT_EQ(page->focusedCard(), 3);
    // A tap on row 0 stores twelve-hour and closes the list, without first moving the focused row.
    tap(page->overlayRowRect(0).center());
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    EXPECT_EQ(AppClock::selected.storedValue(), AppClockFormat::twelveHour);

    // A checklist: a row tap flips it and focuses it; a button acts as Enter.
    openCardByKeys(page, QStringLiteral("Hide Live Categories"));
    tap(page->checklistRowRect(1).center());
    EXPECT_EQ(page->overlayRow(), 1);
    EXPECT_EQ(page->selection(), QSet<QString>{QStringLiteral("Sport")});
    const SettingsChecklistLayout layout = SettingsScreen::checklistLayout(page->layoutInput(), false);
    // The layout is rebuilt from the same input to find Save's rect; tapping it saves Sport as the
    // only hidden live category.
    tap(layout.buttons[0].center());
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    EXPECT_EQ(AppMediaSettings::hiddenCategories(MediaCategoryKind::live), QStringList{QStringLiteral("Sport")});

    // Clock and weather: a row tap flips without moving the focus; a tap in
    // the field starts editing there.
    openCardByKeys(page, QStringLiteral("Clock & weather"));
    tap(page->overlayRowRect(1).center());
    EXPECT_FALSE(page->unsavedShowWeather());
    EXPECT_EQ(page->overlayRow(), 0);
    QLineEdit *field = page->cityField();
    // Clicking the QLineEdit itself, not a page rect, must start editing and put the overlay focus
    // on the city row.
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, field->rect().center());
    EXPECT_TRUE(vktest::waitUntil([&] { return page->editingCity(); }));
    EXPECT_EQ(page->overlayRow(), 2);
    // A tap on Save (row 3) writes the weather flag cleared by the row tap above.
    tap(page->overlayRowRect(3).center());
    EXPECT_EQ(page->openedOverlay(), SettingsOverlay::none);
    EXPECT_EQ(kv().getBool(AppClockWeatherSettings::showWeather.key()), false);
}

TEST_F(SettingsScreenTest, AWriteThatEndsAfterThePageClosedLeavesItAlone)
{
    vktest::await(AppMediaSettings::recordChannelHistory(channel(1)));
    QPointer<SettingsScreen> page = openSettings();
    ASSERT_TRUE(page);
    holdWrites();
    openCardByKeys(page, QStringLiteral("Clear Channel History"));
    // The history holds only Canal 1, so one Down from row 0 reaches OK, and its write is held at
    // the gate.
    harness->press(Qt::Key_Return); // tick Canal 1
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Return); // OK, held
    ASSERT_EQ(writesStarted, 1);
    // The page is removed and deleted while its write is still waiting; the QPointer going null
    // proves the deletion happened.
    root->navigator()->remove(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(page) << "the page is gone while its write runs";
    release->complete();
    // After release the held write still clears the history, and nothing pushes or pops the
    // navigator, which stays at depth 1.
    ASSERT_TRUE(vktest::waitUntil([] { return AppMediaSettings::channelHistory().isEmpty(); }));
    vktest::spin(20ms);
    EXPECT_EQ(root->navigator()->depth(), 1);
}
