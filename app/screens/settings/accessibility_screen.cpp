/*
 * Builds the Accessibility list from AppAccessibilitySettings. rows() produces three text-size
 * options and then four switches, and activate() maps a row index back to the setting it writes.
 * Both read the same kSizes array and toggles() table, so rows 0–2 are sizes and rows 3–6 are
 * toggles, which is what lastRow = 6 relies on. The constructor subscribes relayout to every
 * setting shown, so each write made by activate comes back as a repaint rather than as local
 * state.
 */
#include "screens/settings/accessibility_screen.h"

#include "prefs/app_accessibility_settings.h"

#include <array>

namespace vk {

namespace {

// A shown bool setting with its label; reads go through value, writes only through the set
// coroutine.
struct Toggle {
    Setting<bool> *value;
    const char *label;
    QCoro::Task<void> (*set)(bool);
};

// Built once on first call; the order of its entries is the order of the toggle rows.
const std::array<Toggle, 4> &toggles()
{
    static const std::array<Toggle, 4> list{{
        {&AppAccessibilitySettings::uiSounds, "UI Sound Effects", &AppAccessibilitySettings::setUiSounds},
        {&AppAccessibilitySettings::highContrast, "High Contrast Mode", &AppAccessibilitySettings::setHighContrast},
        {&AppAccessibilitySettings::reduceMotion, "Reduce Motion", &AppAccessibilitySettings::setReduceMotion},
        {&AppAccessibilitySettings::largerFocus, "Larger Focus Indicator", &AppAccessibilitySettings::setLargerFocus},
    }};
    return list;
}

constexpr std::array<AppTextSize::Value, 3> kSizes{AppTextSize::standard, AppTextSize::large, AppTextSize::extraLarge};

const QString kLogPrefix = QStringLiteral("Accessibility setting not saved");

} // namespace

AccessibilityScreen::AccessibilityScreen(QWidget *parent) : SettingsListPage(QStringLiteral("Accessibility"), parent)
{
    // Any change to a shown setting lays the whole page out again, with rows() reading the new
    // values.
    AppAccessibilitySettings::textSize.subscribe(this, std::function<void()>([this] { relayout(); }));
    for (const Toggle &toggle : toggles())
        toggle.value->subscribe(this, std::function<void()>([this] { relayout(); }));
}

std::vector<SettingsListPage::Row> AccessibilityScreen::rows() const
{
    std::vector<Row> out;
    const AppTextSize current = AppAccessibilitySettings::textSize.get();
    for (const AppTextSize::Value size : kSizes)
        out.push_back({QStringLiteral("TEXT SIZE"), RowKind::option, AppTextSize(size).label(), current == size});
    for (const Toggle &toggle : toggles())
        out.push_back({QStringLiteral("DISPLAY AND SOUND"), RowKind::toggle, QString::fromLatin1(toggle.label),
                       toggle.value->get()});
    return out;
}

void AccessibilityScreen::activate(int row)
{
    if (row < 0 || row > lastRow)
        return;
    // Rows below kSizes.size() are text sizes; row 4, for example, reaches toggles()[1], High
    // Contrast Mode.
    if (row < int(kSizes.size())) {
        // The same size writes again: the model decides what a write means.
        runQuietly(kLogPrefix, AppAccessibilitySettings::chooseTextSize(kSizes[row]));
        return;
    }
    const Toggle &toggle = toggles()[row - kSizes.size()];
    // Writes the opposite of the value the model holds now; failures are only logged under
    // kLogPrefix.
    runQuietly(kLogPrefix, toggle.set(!toggle.value->get()));
}

} // namespace vk
