/*
 * Captures documentation screenshots of the accessibility, parental PIN and language pages at
 * 1280x720 and 1920x1080, then again in Arabic. It also captures the accessibility page in high
 * contrast and the PIN request dialog with two digits typed. Each page is pushed through the
 * fixture, captured, then removed from the navigator, so every push starts from the same stack.
 */
#include "screens/settings/accessibility_screen.h"
#include "screens/settings/account_language_screens.h"
#include "screens/settings/parental_pin_screen.h"
#include "settings_page_fixture.h"
#include "ui/pin_dialogs.h"

using namespace vk;

namespace {

class SettingsScreenshots : public vktest::SettingsPageTest {};

// Pictures for the documentation; they assert only what they need to show.
TEST_F(SettingsScreenshots, PagesAtTwoSizesInArabicAndHighContrast)
{
    // resize replaces the harness, and the suffix (for example "-1920x1080") keeps the two
    // captures of each page under different names.
    for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
        resize(size);
        const QString suffix = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
        auto *accessibility = push<AccessibilityScreen>();
        screenshot(("accessibility" + suffix).toUtf8().constData());
        root->navigator()->remove(accessibility);
        auto *pin = push<ParentalPinScreen>();
        screenshot(("parental-pin" + suffix).toUtf8().constData());
        root->navigator()->remove(pin);
        auto *language = push<LanguageScreen>();
        press(Qt::Key_Right);
        screenshot(("language-screen" + suffix).toUtf8().constData());
        root->navigator()->remove(language);
    }
    resize(QSize(1280, 720));
    // The language choice is awaited before any push, so the pages below are built with the
    // right-to-left selection already in force.
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    auto *accessibility = push<AccessibilityScreen>();
    screenshot("accessibility-ar-rtl");
    root->navigator()->remove(accessibility);
    auto *pin = push<ParentalPinScreen>();
    screenshot("parental-pin-ar-rtl");
    root->navigator()->remove(pin);
    push<LanguageScreen>();
    screenshot("language-screen-ar-rtl");
}

TEST_F(SettingsScreenshots, HighContrastAndThePinRequest)
{
    auto *accessibility = push<AccessibilityScreen>();
    pressTimes(Qt::Key_Down, 4);
    press(Qt::Key_Return);
    // The assertion passes only if the fifth row, reached by four Down presses, flipped the
    // high-contrast model.
    ASSERT_TRUE(vktest::waitUntil([] { return AppAccessibilitySettings::highContrast.get(); }));
    screenshot("accessibility-high-contrast");
    root->navigator()->remove(accessibility);
    vktest::await(AppAccessibilitySettings::setHighContrast(false));

    // With a PIN stored and protection on, Enter on the PIN page brings up a PinEntryDialog; the
    // wait finds it among the root's children.
    vktest::await(AppParentalControls::savePin(QStringLiteral("1234")));
    vktest::await(AppParentalControls::setPinProtection(true));
    push<ParentalPinScreen>();
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] {
        auto *dialog = root->findChild<PinEntryDialog *>();
        return dialog && dialog->isVisible();
    }));
    harness->typeDigits("12");
    screenshot("parental-pin-request");
    press(Qt::Key_Escape);
}

} // namespace
