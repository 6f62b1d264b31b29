/*
 * Exercises the PIN setup and PIN entry dialogs opened over a Screen widget, through
 * PinSetupDialog::open and ParentalPinRequest: typing digits, the two-step confirm, mismatch and
 * wrong-PIN errors, focus movement across the 12-key pad (13 keys once Save appears), pointer
 * clicks, the closing keys, key swallowing, and other languages and themes. Each test starts from
 * a fresh key-value store with no saved PIN and freshly initialised parental controls. The dialog
 * appears asynchronously, so openDialog polls for it, and each result is awaited with
 * vktest::await. Screen counts the keys and clicks that reach it, which shows whether the dialog
 * kept them to itself.
 */
#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "prefs/app_language.h"
#include "prefs/app_parental_controls.h"
#include "ui/kestrova_theme.h"
#include "ui/parental_pin_request.h"
#include "ui/pin_dialogs.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

using namespace vk;

namespace {

// The screen the dialog opens over: it counts every key that reaches it.
class Screen final : public QWidget {
public:
    // A 1280x720 focusable widget, so it takes keys whenever no dialog holds them; it paints a
    // fixed dark fill as the backdrop of the screenshots.
    Screen()
    {
        resize(1280, 720);
        setFocusPolicy(Qt::StrongFocus);
    }
    int keysSeen = 0;
    int clicksSeen = 0;

protected:
    void keyPressEvent(QKeyEvent *) override { ++keysSeen; }
    void mousePressEvent(QMouseEvent *) override { ++clicksSeen; }
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(0xFF030912)); }
};

// The centre of a key in canvas units: the pad is drawn centred on the canvas.
QPointF keyCentre(const vktest::ScreenHarness &harness, const PinDialog &dialog, const QString &label)
{
    // A fresh PinPad given the dialog's entry length (as zeros), error and Save state lays out the
    // same keys the dialog draws.
    PinPad pad;
    pad.entry = QString(dialog.entryLength(), u'0');
    pad.error = dialog.error();
    pad.showSave = dialog.showSave();
    const QSizeF size = pad.size();
    QRectF found;
    // Scans every whole unit of the pad and joins the 1x1 cells where keyAt returns the label; the
    // centre of that union is the key's centre.
    for (double y = 0; y < size.height(); y += 1) {
        for (double x = 0; x < size.width(); x += 1) {
            if (pad.keyAt({x, y}) == label)
                found |= QRectF(x, y, 1, 1);
        }
    }
    const QSizeF canvas = harness.metrics().canvas;
    // The pad is centred on the canvas, so its origin is half the spare width and height.
    const QPointF origin((canvas.width() - size.width()) / 2, (canvas.height() - size.height()) / 2);
    return origin + found.center();
}

class PinDialogsTest : public ::testing::Test {
protected:
    // The order matters: reopen a fresh store, remove any saved PIN, and only then initialise
    // parental controls, so they start with no PIN.
    void SetUp() override
    {
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("pin-dialogs.sqlite"));
        vktest::await(SecureStore::remove(AppParentalControls::pinKey));
        vktest::await(AppParentalControls::initialize());
        screen = std::make_unique<Screen>();
        harness.emplace(*screen);
    }
    // Widgets go before the store is reopened, and queued events run in between.
    void TearDown() override
    {
        harness.reset();
        screen.reset();
        QCoreApplication::processEvents();
        KeyValueStore::reopen();
    }

    void press(Qt::Key key, const QString &text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        harness->press(key, text, modifiers);
    }
    void type(const char *digits) { harness->typeDigits(digits); }
    void pressTimes(Qt::Key key, int times) { harness->pressTimes(key, times); }
    template <typename Dialog>
    Dialog *openDialog()
    {
        // Polls until a child of that type exists and is visible; on timeout it returns null,
        // which every caller checks with ASSERT_TRUE.
        Dialog *dialog = nullptr;
        EXPECT_TRUE(vktest::waitUntil([&] {
            dialog = screen->findChild<Dialog *>();
            return dialog && dialog->isVisible();
        }));
        return dialog;
    }
    void screenshot(const char *name) { harness->screenshot(name); }

    std::unique_ptr<Screen> screen;
    std::optional<vktest::ScreenHarness> harness;
};

} // namespace

TEST_F(PinDialogsTest, SetupTakesTheSamePinTwiceThenSave)
{
    auto result = PinSetupDialog::open(screen.get());
    auto *dialog = openDialog<PinSetupDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), QStringLiteral("Set New 4-Digit PIN"));
    EXPECT_EQ(dialog->keyLabels().size(), 12);
    type("12");
    screenshot("pin-setup");
    // The fourth digit moves to confirming: the entry is cleared and Save becomes the thirteenth
    // key.
    type("34");
    EXPECT_TRUE(dialog->confirming());
    EXPECT_EQ(dialog->title(), QStringLiteral("Confirm 4-Digit PIN"));
    EXPECT_EQ(dialog->entryLength(), 0);
    EXPECT_EQ(dialog->keyLabels().size(), 13);

    type("1234");
    pressTimes(Qt::Key_Down, 20); // clamped on the last key, Save
    EXPECT_EQ(dialog->focusedIndex(), 12);
    screenshot("pin-setup-confirm");
    press(Qt::Key_Return);
    // The result is the PIN as typed, and no key reached the screen behind.
    EXPECT_EQ(vktest::await(std::move(result)), QStringLiteral("1234"));
    EXPECT_EQ(screen->keysSeen, 0);
}

TEST_F(PinDialogsTest, SetupMismatchStartsAgainWithFocusOnCancel)
{
    auto result = PinSetupDialog::open(screen.get());
    auto *dialog = openDialog<PinSetupDialog>();
    ASSERT_TRUE(dialog);
    type("1234");
    // Only two digits of the confirm, so Save must not act yet.
    type("12");
    pressTimes(Qt::Key_Down, 4); // down the middle column to Save
    // Save ends its row, so three Rights leave the focus on index 12.
    pressTimes(Qt::Key_Right, 3);
    ASSERT_EQ(dialog->focusedIndex(), 12);
    press(Qt::Key_Enter); // Save with two digits does nothing
    EXPECT_TRUE(dialog->confirming());
    EXPECT_EQ(dialog->entryLength(), 2);
    // 12 and 35 make 1235, which differs from 1234, so confirming falls back to the first step.
    type("35");
    press(Qt::Key_Enter);
    EXPECT_FALSE(dialog->confirming());
    EXPECT_EQ(dialog->error(), QStringLiteral("PINs do not match"));
    EXPECT_EQ(dialog->entryLength(), 0);
    EXPECT_EQ(dialog->keyLabels().size(), 12);
    EXPECT_EQ(dialog->focusedIndex(), 11); // Save went away: the last key, Cancel
    screenshot("pin-setup-mismatch");

    // Typing a digit clears the mismatch message.
    type("9");
    EXPECT_TRUE(dialog->error().isEmpty());
    press(Qt::Key_Backspace);
    EXPECT_EQ(dialog->entryLength(), 0);
    type("4321");
    type("4321");
    press(Qt::Key_Right); // from Cancel to Save beside it
    press(Qt::Key_Return);
    EXPECT_EQ(vktest::await(std::move(result)), QStringLiteral("4321"));
}

TEST_F(PinDialogsTest, KeysMoveFocusAndActivateTheFocusedKey)
{
    auto result = PinSetupDialog::open(screen.get());
    auto *dialog = openDialog<PinSetupDialog>();
    ASSERT_TRUE(dialog);
    // Up and Down follow the columns, Left and Right the keys drawn beside, in their row.
    const struct {
        Qt::Key key;
        int times;
        int focused;
    } moves[] = {
        {Qt::Key_Up, 3, 0},                            // "1" is on the top row
        {Qt::Key_Down, 1, 3},                          // "4" under it
        {Qt::Key_Down, 2, 9},                          // "7", then "0", the nearest of the last digit row
        {Qt::Key_Down, 1, 11},                         // Cancel spans the pad
        {Qt::Key_Down, 3, 11},                         // the last row
        {Qt::Key_Up, 1, 9},                            // back to "0" above it
        {Qt::Key_Right, 1, 10}, {Qt::Key_Up, 1, 8},    // "⌫", then "9" above it
        {Qt::Key_Left, 2, 6},   {Qt::Key_Right, 9, 8}, // "7", then "9" at the row's end
        {Qt::Key_Down, 2, 11},                         // "⌫", then Cancel
    };
    for (const auto &move : moves) {
        pressTimes(move.key, move.times);
        EXPECT_EQ(dialog->focusedIndex(), move.focused) << move.key << " x" << move.times;
    }
    pressTimes(Qt::Key_Up, 4); // Cancel, "0", "8", "5", "2"
    EXPECT_EQ(dialog->focusedIndex(), 1);
    // From "2" (index 1) one Left reaches "1".
    press(Qt::Key_Left);
    press(Qt::Key_Return); // "1"
    // From "1", Down passes "4" and "7" to "0".
    pressTimes(Qt::Key_Down, 3);
    press(Qt::Key_Enter); // "0"
    EXPECT_EQ(dialog->entryLength(), 2);
    // "⌫" removes one of the two digits, leaving one.
    press(Qt::Key_Right);
    press(Qt::Key_Return); // "⌫"
    EXPECT_EQ(dialog->entryLength(), 1);
    press(Qt::Key_Down);
    press(Qt::Key_Return); // "Cancel"
    EXPECT_EQ(vktest::await(std::move(result)), std::nullopt);
}

TEST_F(PinDialogsTest, ConfirmingReachesSaveByColumns)
{
    auto result = PinSetupDialog::open(screen.get());
    auto *dialog = openDialog<PinSetupDialog>();
    ASSERT_TRUE(dialog);
    type("2468");
    // The second typing of 2468 matches, so confirming adds Save.
    type("2468");
    // From "1": down the middle to "0", then Save (right of the middle).
    pressTimes(Qt::Key_Down, 4);
    EXPECT_EQ(dialog->keyLabels().at(dialog->focusedIndex()), QStringLiteral("Save"));
    press(Qt::Key_Return);
    EXPECT_EQ(vktest::await(std::move(result)), QStringLiteral("2468"));
}

TEST_F(PinDialogsTest, PointerActivatesKeysAndNothingBehindTheDialog)
{
    auto result = PinSetupDialog::open(screen.get());
    auto *dialog = openDialog<PinSetupDialog>();
    ASSERT_TRUE(dialog);
    harness->click(keyCentre(*harness, *dialog, QStringLiteral("5")));
    harness->click(keyCentre(*harness, *dialog, QStringLiteral("0")));
    EXPECT_EQ(dialog->entryLength(), 2);
    // A point near the corner, well away from the centred pad, lands on the barrier: the screen
    // sees no click and the dialog stays.
    harness->click(QPointF(4, 4)); // the barrier
    EXPECT_EQ(screen->clicksSeen, 0);
    EXPECT_TRUE(dialog->isVisible());
    harness->click(keyCentre(*harness, *dialog, QStringLiteral("Cancel")));
    EXPECT_EQ(vktest::await(std::move(result)), std::nullopt);
}

TEST_F(PinDialogsTest, EscapeAndBackCloseWithoutAResult)
{
    // Each key gets a new dialog; the wait until the old one is gone keeps openDialog from finding
    // it on the next pass.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Back}) {
        auto result = PinSetupDialog::open(screen.get());
        ASSERT_TRUE(openDialog<PinSetupDialog>());
        type("12");
        press(key);
        EXPECT_EQ(vktest::await(std::move(result)), std::nullopt);
        EXPECT_TRUE(vktest::waitUntil([&] { return !screen->findChild<PinSetupDialog *>(); }));
    }
    // The screen has its keys back.
    press(Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(screen->keysSeen, 1);
}

TEST_F(PinDialogsTest, OnlyLatinDigitsCountAndEveryOtherKeyIsSwallowed)
{
    int shortcutFired = 0;
    // A Ctrl+Q shortcut on the screen shows the dialog also keeps shortcuts from firing.
    QShortcut shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), screen.get());
    QObject::connect(&shortcut, &QShortcut::activated, [&] { ++shortcutFired; });

    auto result = PinSetupDialog::open(screen.get());
    auto *dialog = openDialog<PinSetupDialog>();
    ASSERT_TRUE(dialog);
    // Digits of other scripts, as a keyboard layout of that script types them.
    press(Qt::Key_3, QStringLiteral("\u0663")); // Arabic-Indic three
    press(Qt::Key_4, QStringLiteral("\u096A")); // Devanagari four
    press(Qt::Key_5, QStringLiteral("\uFF15")); // full-width five
    press(Qt::Key_A, QStringLiteral("a"));
    press(Qt::Key_Tab, QStringLiteral("\t"));
    press(Qt::Key_Space, QStringLiteral(" "));
    press(Qt::Key_F5);
    press(Qt::Key_Home);
    press(Qt::Key_Q, QStringLiteral("q"), Qt::ControlModifier);
    // Neither the typed entry nor the focus moved, not even for Tab or Home.
    EXPECT_EQ(dialog->entryLength(), 0);
    EXPECT_EQ(dialog->focusedIndex(), 0);
    EXPECT_TRUE(dialog->isVisible());

    // The number pad's digits are digits.
    press(Qt::Key_7, QStringLiteral("7"), Qt::KeypadModifier);
    EXPECT_EQ(dialog->entryLength(), 1);

    EXPECT_EQ(screen->keysSeen, 0);
    EXPECT_EQ(shortcutFired, 0);
    press(Qt::Key_Escape);
    EXPECT_EQ(vktest::await(std::move(result)), std::nullopt);
}

TEST_F(PinDialogsTest, EntryRefusesAWrongFourthDigitAndOpensOnTheRightPin)
{
    // A saved PIN with protection on makes requestPin open the entry dialog.
    vktest::await(AppParentalControls::savePin(QStringLiteral("2580")));
    vktest::await(AppParentalControls::setPinProtection(true));

    auto granted = ParentalPinRequest::requestPin(screen.get());
    auto *dialog = openDialog<PinEntryDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), QStringLiteral("Enter 4-Digit PIN"));
    EXPECT_EQ(dialog->keyLabels().size(), 12);
    type("258");
    EXPECT_EQ(dialog->entryLength(), 3);
    // 2581 is wrong: the entry clears and the error shows, while the dialog stays open.
    type("1");
    EXPECT_EQ(dialog->entryLength(), 0);
    EXPECT_EQ(dialog->error(), QStringLiteral("Incorrect PIN"));
    EXPECT_TRUE(dialog->isVisible());
    type("2");
    EXPECT_EQ(dialog->error(), QStringLiteral("Incorrect PIN")); // stays while typing again
    screenshot("pin-entry-incorrect");
    // 2 and then 580 make 2580, which grants. Unlike in setup, the error stays up while the user
    // types again.
    type("580");
    EXPECT_TRUE(vktest::await(std::move(granted)));
    EXPECT_EQ(screen->keysSeen, 0);
}

TEST_F(PinDialogsTest, EntryClosedWithEscapeOrCancelRefuses)
{
    vktest::await(AppParentalControls::savePin(QStringLiteral("2580")));
    vktest::await(AppParentalControls::setPinProtection(true));

    auto escaped = ParentalPinRequest::requestPin(screen.get());
    ASSERT_TRUE(openDialog<PinEntryDialog>());
    type("25");
    press(Qt::Key_Escape);
    EXPECT_FALSE(vktest::await(std::move(escaped)));
    EXPECT_TRUE(vktest::waitUntil([&] { return !screen->findChild<PinEntryDialog *>(); }));

    auto cancelled = ParentalPinRequest::requestPin(screen.get());
    ASSERT_TRUE(openDialog<PinEntryDialog>());
    // Thirty Downs clamp on index 11, the last of twelve keys.
    pressTimes(Qt::Key_Down, 30); // the last key of twelve: Cancel
    press(Qt::Key_Return);
    EXPECT_FALSE(vktest::await(std::move(cancelled)));
}

TEST_F(PinDialogsTest, ClosingTheWindowUnderAnOpenDialogRefuses)
{
    vktest::await(AppParentalControls::savePin(QStringLiteral("2580")));
    vktest::await(AppParentalControls::setPinProtection(true));
    auto granted = ParentalPinRequest::requestPin(screen.get());
    ASSERT_TRUE(openDialog<PinEntryDialog>());
    // Deleting the screen also takes away its dialog, and the pending request resolves as refused.
    screen.reset();
    EXPECT_FALSE(vktest::await(std::move(granted)));
}

TEST_F(PinDialogsTest, TextsFollowTheLanguage)
{
    vktest::await(AppLanguage::choose(QStringLiteral("Español")));
    auto result = PinSetupDialog::open(screen.get());
    auto *dialog = openDialog<PinSetupDialog>();
    ASSERT_TRUE(dialog);
    type("1234");
    type("12");
    screenshot("pin-setup-confirm-es");
    press(Qt::Key_Escape);
    EXPECT_EQ(vktest::await(std::move(result)), std::nullopt);

    // Right to left, on the high-contrast theme.
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    KestrovaTheme::install(KestrovaTheme::create(true));
    auto arabic = PinSetupDialog::open(screen.get());
    // Asserts the dialog opened, then fetches it again to keep a pointer to it.
    ASSERT_TRUE(openDialog<PinSetupDialog>());
    auto *mirrored = openDialog<PinSetupDialog>();
    type("12");
    // The pad keeps 1-2-3 from left to right: Right from "1" is "2".
    press(Qt::Key_Right);
    EXPECT_EQ(mirrored->focusedIndex(), 1);
    press(Qt::Key_Left);
    EXPECT_EQ(mirrored->focusedIndex(), 0);
    press(Qt::Key_Left);
    EXPECT_EQ(mirrored->focusedIndex(), 0) << "nothing left of 1";
    screenshot("pin-setup-ar-high-contrast");
    press(Qt::Key_Back);
    EXPECT_EQ(vktest::await(std::move(arabic)), std::nullopt);
    // Theme and language go back to the defaults so later tests run in English on the normal
    // theme.
    KestrovaTheme::install(KestrovaTheme::create(false));
    vktest::await(AppLanguage::choose(QStringLiteral("English")));
}

TEST_F(PinDialogsTest, PinSavedConfirmationIsShownTranslated)
{
    vktest::await(AppLanguage::choose(QStringLiteral("Français")));
    // Found by object name; the wait after the language switch shows the message goes away within
    // 5 s.
    vktest::await(ParentalPinRequest::showPinSaved(screen.get()));
    const auto *message = screen->findChild<QWidget *>(QStringLiteral("vkPinMessage"));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->property("text").toString(), QStringLiteral("PIN enregistré"));
    screenshot("pin-saved");
    vktest::await(AppLanguage::choose(QStringLiteral("English")));
    EXPECT_TRUE(vktest::waitUntil([&] { return !screen->findChild<QWidget *>(QStringLiteral("vkPinMessage")); },
                                  std::chrono::milliseconds(5000)));
}
