/*
 * Drives the parental PIN page and checks which PIN dialogs it opens, in what order, and what the
 * stores hold afterwards. Row 0 toggles PIN protection, row 1 sets a new PIN and row 2 toggles
 * adult-content blocking. A table of cases covers each start state and row. Further tests swap
 * SecureStore's backend for keyrings that fail to read, refuse to write or answer late. Dialogs
 * are found as visible PinDialog children of the root and answered by typing digits or pressing
 * Escape; settle then waits for the page to stop being busy and checks that no stray dialog
 * opened.
 */
#include "failing_secure_store.h"

#include "base/secure_store.h"
#include "log_capture.h"
#include "prefs/app_language.h"
#include "screens/settings/parental_pin_screen.h"
#include "settings_page_fixture.h"
#include "ui/pin_dialogs.h"
#include "ui/transient_message.h"

#include <QCoroTimer>

#include <functional>
#include <vector>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// noPinOff saves no PIN and leaves protection off; pinOff saves 1234 with protection off; pinOn
// saves 1234 and turns protection on.
enum class Start { noPinOff, pinOff, pinOn };

// One dialog the page must open, in order, and what is typed into it.
struct Step {
    // entry asks for the current PIN; setup asks for a new one twice and saves it.
    enum Kind { entry, setup } kind;
    const char *digits; // the PIN (typed twice and saved for a setup); nullptr cancels
};

// A start state and a row to activate, then the dialogs expected in order. After that come
// protection, the PIN and blocking as read back from the stores, and whether the PIN-saved message
// widget exists.
struct PinCase {
    const char *name;
    Start start;
    bool blockingBefore;
    int row;
    std::vector<Step> dialogs;
    bool protectionAfter;
    const char *pinAfter; // nullptr: none stored
    bool blockingAfter;
    bool pinSavedShown;
};

void PrintTo(const PinCase &c, std::ostream *os)
{
    *os << c.name;
}

class ParentalPinScreenTest : public vktest::SettingsPageTest {
protected:
    // Each value is set through AppParentalControls and awaited before the page opens. noPinOff
    // saves no PIN but removes none either.
    void prepare(Start start, bool blocking)
    {
        if (start != Start::noPinOff)
            vktest::await(AppParentalControls::savePin(QStringLiteral("1234")));
        vktest::await(AppParentalControls::setPinProtection(start == Start::pinOn));
        vktest::await(AppParentalControls::setBlockAdultContent(blocking));
    }
    ParentalPinScreen *openAt(int row)
    {
        auto *page = push<ParentalPinScreen>();
        pressTimes(Qt::Key_Down, row);
        EXPECT_EQ(page->selectedRow(), row);
        return page;
    }
    // Returns the first visible PinDialog under the root, or nullptr; hidden dialogs that still
    // exist are skipped.
    PinDialog *visibleDialog() const
    {
        for (PinDialog *dialog : root->findChildren<PinDialog *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    // Records a failure if no dialog opens; a visible dialog of another type yields nullptr
    // through qobject_cast, which the caller's ASSERT catches.
    template <typename Dialog>
    Dialog *waitFor()
    {
        EXPECT_TRUE(vktest::waitUntil([&] { return visibleDialog() != nullptr; })) << "no dialog opened";
        return qobject_cast<Dialog *>(visibleDialog());
    }
    // Checks that the visible dialog is the step's kind before typing into it. The entry gets its
    // digits with no key after them. The setup gets them twice, then the Downs clamp onto Save and
    // Return presses it.
    void answer(const Step &step)
    {
        const QPointer<PinDialog> dialog = waitFor<PinDialog>();
        ASSERT_TRUE(dialog);
        if (step.kind == Step::entry) {
            ASSERT_TRUE(qobject_cast<PinEntryDialog *>(dialog)) << "expected the PIN request";
            if (step.digits)
                harness->typeDigits(step.digits);
            else
                press(Qt::Key_Escape);
        } else {
            ASSERT_TRUE(qobject_cast<PinSetupDialog *>(dialog)) << "expected the PIN setup";
            if (step.digits) {
                harness->typeDigits(step.digits);
                harness->typeDigits(step.digits);
                pressTimes(Qt::Key_Down, 20); // Save is the last key
                press(Qt::Key_Return);
            } else {
                press(Qt::Key_Escape);
            }
        }
        // The QPointer turns null if the dialog is deleted on closing, so the wait ends on
        // deletion as well as on hiding.
        ASSERT_TRUE(vktest::waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    }
    // Reads the secure store itself, not the model's cached PIN.
    static std::optional<QString> storedPin() { return vktest::await(SecureStore::read(AppParentalControls::pinKey)); }
    // The message is found by object name anywhere under the root.
    bool pinSavedShown() const { return root->findChild<QWidget *>(QStringLiteral("vkPinMessage")) != nullptr; }
    // busy covers the page waiting on the keyring; the 50 ms spin gives a late dialog time to
    // appear before the check.
    void settle(ParentalPinScreen *page)
    {
        ASSERT_TRUE(vktest::waitUntil([&] { return !page->busy(); }));
        vktest::spin(50ms);
        EXPECT_EQ(visibleDialog(), nullptr) << "a dialog opened that should not have";
    }
};

class PinTable : public ParentalPinScreenTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(PinTable, OpensTheDialogsInOrderAndStoresWhatTheyGive)
{
    const PinCase &c = GetParam();
    prepare(c.start, c.blockingBefore);
    ParentalPinScreen *page = openAt(c.row);
    press(Qt::Key_Return);
    for (const Step &step : c.dialogs)
        answer(step);
    settle(page);

    EXPECT_EQ(pinSavedShown(), c.pinSavedShown);
    // What the stores hold, read again from them.
    vktest::await(AppParentalControls::initialize());
    EXPECT_EQ(AppParentalControls::pinProtection.get(), c.protectionAfter);
    EXPECT_EQ(AppParentalControls::blockAdultContent.get(), c.blockingAfter);
    EXPECT_EQ(storedPin(), c.pinAfter ? std::optional<QString>(QString::fromLatin1(c.pinAfter)) : std::nullopt);
    // The page stays on top and keeps its row.
    EXPECT_EQ(root->navigator()->top(), page);
    EXPECT_EQ(page->selectedRow(), c.row);
}

using S = Step;
// Tracing Lock_NewPinAsksFirst: start pinOn with blocking, then Return on row 1 asks for the old
// PIN and 1234 is typed. The setup then takes 4321: protection stays on, 4321 is stored, blocking
// is unchanged and the saved message shows. Cancelling either dialog keeps 1234 and shows no
// message.
INSTANTIATE_TEST_SUITE_P(
    States, PinTable,
    ::testing::Values(
        // Protection on without a PIN: the setup first; only a saved PIN turns it on.
        PinCase{"NoPin_ProtectionOn_SetsUpThenTurnsOn",
                Start::noPinOff,
                true,
                0,
                {S{S::setup, "4321"}},
                true,
                "4321",
                true,
                true},
        PinCase{"NoPin_ProtectionOn_CancelledSetupStaysOff",
                Start::noPinOff,
                true,
                0,
                {S{S::setup, nullptr}},
                false,
                nullptr,
                true,
                false},
        PinCase{"Pin_ProtectionOn_AtOnce", Start::pinOff, true, 0, {}, true, "1234", true, false},
        PinCase{
            "Lock_ProtectionOff_RightPin", Start::pinOn, true, 0, {S{S::entry, "1234"}}, false, "1234", true, false},
        PinCase{
            "Lock_ProtectionOff_Cancelled", Start::pinOn, true, 0, {S{S::entry, nullptr}}, true, "1234", true, false},
        // A new PIN never turns protection on; with protection off no old PIN is asked.
        PinCase{"NoPin_NewPin", Start::noPinOff, true, 1, {S{S::setup, "4321"}}, false, "4321", true, true},
        PinCase{"Pin_NewPinWithoutTheOld", Start::pinOff, true, 1, {S{S::setup, "4321"}}, false, "4321", true, true},
        PinCase{"Lock_NewPinAsksFirst",
                Start::pinOn,
                true,
                1,
                {S{S::entry, "1234"}, S{S::setup, "4321"}},
                true,
                "4321",
                true,
                true},
        PinCase{"Lock_NewPinRefused", Start::pinOn, true, 1, {S{S::entry, nullptr}}, true, "1234", true, false},
        PinCase{"Lock_NewPinSetupCancelled",
                Start::pinOn,
                true,
                1,
                {S{S::entry, "1234"}, S{S::setup, nullptr}},
                true,
                "1234",
                true,
                false},
        // Blocking off asks only under the lock; blocking on never asks.
        PinCase{"NoPin_BlockingOff", Start::noPinOff, true, 2, {}, false, nullptr, false, false},
        PinCase{"Pin_BlockingOff", Start::pinOff, true, 2, {}, false, "1234", false, false},
        PinCase{"Lock_BlockingOffRightPin", Start::pinOn, true, 2, {S{S::entry, "1234"}}, true, "1234", false, false},
        PinCase{"Lock_BlockingOffRefused", Start::pinOn, true, 2, {S{S::entry, nullptr}}, true, "1234", true, false},
        PinCase{"Lock_BlockingOnNeverAsks", Start::pinOn, false, 2, {}, true, "1234", true, false},
        PinCase{"NoPin_BlockingOn", Start::noPinOff, false, 2, {}, false, nullptr, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// No prepare runs, so no PIN is saved when protection is turned on.
TEST_F(ParentalPinScreenTest, ProtectionOnWithoutAStoredPinGoesOffUnasked)
{
    // Nothing to check against: the lock is not in force.
    vktest::await(AppParentalControls::setPinProtection(true));
    ParentalPinScreen *page = openAt(0);
    press(Qt::Key_Return);
    settle(page);
    EXPECT_FALSE(AppParentalControls::pinProtection.get());
}

TEST_F(ParentalPinScreenTest, AWrongPinKeepsTheRequestOpenAndChangesNothing)
{
    prepare(Start::pinOn, true);
    ParentalPinScreen *page = openAt(0);
    press(Qt::Key_Return);
    auto *entry = waitFor<PinEntryDialog>();
    ASSERT_TRUE(entry);
    harness->typeDigits("9999");
    // Four wrong digits leave the request open with its error text, and protection stays on both
    // then and after the cancel.
    EXPECT_EQ(entry->error(), QStringLiteral("Incorrect PIN"));
    EXPECT_TRUE(AppParentalControls::pinProtection.get());
    press(Qt::Key_Escape);
    settle(page);
    EXPECT_TRUE(AppParentalControls::pinProtection.get());
}

// The keyring cannot be read: whether a PIN is stored is unknown, so under
// protection every weakening change is refused without a dialog.
TEST_F(ParentalPinScreenTest, AnUnreadableKeyringUnderProtectionRefusesAllThree)
{
    prepare(Start::pinOn, true);
    // For each row a fresh page is activated and must change nothing and show no message; it is
    // removed from the navigator before the next row.
    SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>(true, true));
    for (int row = 0; row <= ParentalPinScreen::lastRow; ++row) {
        SCOPED_TRACE(row);
        auto *page = push<ParentalPinScreen>();
        pressTimes(Qt::Key_Down, row);
        press(Qt::Key_Return);
        settle(page);
        EXPECT_TRUE(AppParentalControls::pinProtection.get());
        EXPECT_TRUE(AppParentalControls::blockAdultContent.get());
        EXPECT_FALSE(pinSavedShown());
        root->navigator()->remove(page);
    }
    // After setBackend(nullptr), reading finds 1234 still stored.
    SecureStore::setBackend(nullptr);
    EXPECT_EQ(storedPin(), QStringLiteral("1234"));
}

TEST_F(ParentalPinScreenTest, AnUnreadableKeyringTurnsProtectionOnWithoutTheSetup)
{
    // One may well be stored: a setup would replace it unasked.
    prepare(Start::pinOff, true);
    // Row 0 turns protection on with no setup dialog; settle fails if one opens.
    SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>(true, true));
    ParentalPinScreen *page = openAt(0);
    press(Qt::Key_Return);
    settle(page);
    EXPECT_TRUE(AppParentalControls::pinProtection.get());
}

namespace {

// A keyring that reads but will not store: out of reach (no Secret Service,
// a refused unlock), which this process's bus cannot show for real (the
// secure store's own tests do, from processes on private buses), or failing
// for another reason.
class RefusingKeyring final : public SecureStoreBackend {
public:
    // read finds no PIN, so row 0 leads to a setup; write fails with one of two errors; remove
    // does nothing.
    explicit RefusingKeyring(bool unreachable) : m_unreachable(unreachable) {}
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<void> write(QString, QString) override
    {
        // m_unreachable selects SecureStoreUnavailable, otherwise StorageError.
        if (m_unreachable)
            throw SecureStoreUnavailable(QStringLiteral("5"));
        throw StorageError(QStringLiteral("The secure store is unavailable."));
        // The co_return makes write a coroutine, so the exception comes from the task when awaited
        // rather than from the call itself.
        co_return;
    }
    QCoro::Task<void> remove(QString) override { co_return; }

private:
    bool m_unreachable;
};

} // namespace

// The page's messages are checked in Spanish, so the language is switched first and set back to
// English at the end.
TEST_F(ParentalPinScreenTest, APinTheKeyringRefusesIsToldAndLeavesProtectionOff)
{
    const struct {
        const char *name;
        bool unreachable;
        const char *told;
    } cases[] = {
        {"keyring out of reach", true, "No se pudo guardar el PIN: el llavero del sistema no está disponible."},
        {"another keyring failure", false, "No se pudo guardar el PIN."},
    };
    vktest::await(AppLanguage::choose(QStringLiteral("Español")));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SecureStore::setBackend(std::make_shared<RefusingKeyring>(c.unreachable));
        // initialize reads through the refusing backend, so the model starts with no PIN and
        // Return on row 0 opens the setup.
        vktest::await(AppParentalControls::initialize());
        const vktest::LogCapture log;
        ParentalPinScreen *page = openAt(0);
        press(Qt::Key_Return);
        answer(Step{Step::setup, "4321"});
        settle(page);
        // Only SecureStoreUnavailable names the keyring in the message; either way protection
        // stays off and no PIN is cached.
        EXPECT_EQ(root->message()->text(), QString::fromUtf8(c.told));
        EXPECT_FALSE(pinSavedShown());
        EXPECT_FALSE(AppParentalControls::pinProtection.get());
        EXPECT_FALSE(AppParentalControls::cachedPin().has_value());
        // Exactly one log line per failed save, and no captured line carries the typed digits.
        const QStringList lines = log.linesStartingWith(QStringLiteral("Parental PIN change failed: "));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_FALSE(log.lines().join(u'\n').contains(QStringLiteral("4321")));
        EXPECT_EQ(root->navigator()->top(), page) << "the process and the page go on";
        // Escape closes the page and the message is hidden, so the next case starts with neither.
        press(Qt::Key_Escape);
        root->message()->hide();
    }
    SecureStore::setBackend(nullptr);
    vktest::await(AppLanguage::choose(QStringLiteral("English")));
}

// A keyring that answers only when told: a slow keyring (a race the real
// one, which answers at once, cannot show). It holds the PIN 1234.
class HeldKeyring final : public SecureStoreBackend {
public:
    // released lets waiting reads finish; pendingReads counts reads still waiting.
    bool released = false;
    int pendingReads = 0;
    // Polls every 5 ms and stops after 1000 polls, about 5 s, so a read returns 1234 even if never
    // released.
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        ++pendingReads;
        for (int i = 0; i < 1000 && !released; ++i)
            co_await QCoro::sleepFor(5ms);
        --pendingReads;
        co_return QStringLiteral("1234");
    }
    QCoro::Task<void> write(QString, QString) override { co_return; }
    QCoro::Task<void> remove(QString) override { co_return; }
};

TEST_F(ParentalPinScreenTest, ADecisionWaitsForTheKeyringThenAsks)
{
    // Until the keyring answers, the model knows "protection on, no PIN":
    // a new PIN would pass unasked on that.
    vktest::await(AppParentalControls::setPinProtection(true));
    auto keyring = std::make_shared<HeldKeyring>();
    SecureStore::setBackend(keyring);
    ParentalPinScreen *page = openAt(1);
    press(Qt::Key_Return);
    // The wait shows the page asked the keyring; 200 ms later no dialog is open yet and the page
    // reports busy.
    ASSERT_TRUE(vktest::waitUntil([&] { return keyring->pendingReads > 0; }));
    vktest::spin(200ms);
    EXPECT_EQ(visibleDialog(), nullptr) << "nothing opens before the keyring answers";
    EXPECT_TRUE(page->busy());
    press(Qt::Key_Return); // a second activation while the first waits
    keyring->released = true;
    // One request appears after the release and is cancelled; settle then fails if the second
    // Return opened another.
    answer(Step{Step::entry, nullptr});
    settle(page);
    // The model now caches the PIN the keyring returned.
    EXPECT_EQ(AppParentalControls::cachedPin(), QStringLiteral("1234"));
}

TEST_F(ParentalPinScreenTest, APagePoppedUnderTheSetupStillSavesAndShowsNothing)
{
    ParentalPinScreen *page = openAt(1);
    QPointer<ParentalPinScreen> watched(page);
    press(Qt::Key_Return);
    auto *setup = waitFor<PinSetupDialog>();
    ASSERT_TRUE(setup);
    harness->typeDigits("4321");
    harness->typeDigits("4321");
    // The page is removed and its deferred deletion run while the setup is still open; only then
    // is Save pressed.
    root->navigator()->remove(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pressTimes(Qt::Key_Down, 20);
    press(Qt::Key_Return);
    // The PIN is still stored, no message shows and protection stays off; watched being null shows
    // the page was destroyed.
    ASSERT_TRUE(vktest::waitUntil([&] { return storedPin() == QStringLiteral("4321"); }));
    vktest::spin(100ms);
    EXPECT_FALSE(pinSavedShown());
    EXPECT_FALSE(AppParentalControls::pinProtection.get());
    EXPECT_FALSE(watched);
}

TEST_F(ParentalPinScreenTest, ArrowsClampAndBackCloses)
{
    ParentalPinScreen *page = push<ParentalPinScreen>();
    struct Move {
        Qt::Key key;
        int times;
        int row;
    };
    // Up stays on 0, Right goes to 1, five Downs stop at 2 and Left returns to 1: three rows,
    // clamped at both ends.
    for (const Move m :
         {Move{Qt::Key_Up, 1, 0}, Move{Qt::Key_Right, 1, 1}, Move{Qt::Key_Down, 5, 2}, Move{Qt::Key_Left, 1, 1}}) {
        pressTimes(m.key, m.times);
        EXPECT_EQ(page->selectedRow(), m.row);
    }
    EXPECT_EQ(clicks, 0) << "the page handles its arrows";
    press(Qt::Key_Escape);
    EXPECT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
}

TEST_F(ParentalPinScreenTest, TheSwitchesFollowThePublishedValues)
{
    auto *page = push<ParentalPinScreen>();
    // trackEnd lies 4 units in from the switch's right edge and 3 below its top.
    const QRectF protection = page->pageLayout().rect(SettingsListPage::markName(0));
    // The knob sits at the start edge when off; the track's far end takes the accent when on.
    const QPointF trackEnd(protection.right() - 4, protection.center().y() - protection.height() / 2 + 3);
    const QColor before = pixelAt(trackEnd);
    // Protection changes through the model, not the page, so the repaint follows the published
    // value alone.
    vktest::await(AppParentalControls::setPinProtection(true));
    ASSERT_TRUE(vktest::waitUntil([&] { return pixelAt(trackEnd) != before; }));
    // After the change, the point 6 units in from the left edge at mid height has a blue channel
    // above 200.
    EXPECT_GT(pixelAt(QPointF(protection.left() + 6, protection.center().y())).blue(), 200);
}

} // namespace
