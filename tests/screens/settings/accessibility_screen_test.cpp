/*
 * Drives the accessibility settings page through the shared settings-page fixture. Each test
 * pushes the page onto the root's navigator, sends keys or clicks, then checks the selected row,
 * the values in AppAccessibilitySettings, what the key-value store holds and, for high contrast,
 * painted pixels. The tests make a row order visible: rows 0 to 2 choose standard, large and
 * extra-large text, and the rows from 3 on flip uiSounds, highContrast, reduceMotion and
 * largerFocus in that order. Writes finish asynchronously, so most checks poll with waitUntil or
 * await the setting's own call.
 */
#include "log_capture.h"
#include "screens/settings/accessibility_screen.h"
#include "settings_page_fixture.h"
#include "ui/kestrova_theme.h"

using namespace vk;
using namespace std::chrono_literals;

namespace {

class AccessibilityScreenTest : public vktest::SettingsPageTest {
protected:
    // Pushes a new page, whose selection starts at row 0, and presses Down row times; EXPECT
    // rather than ASSERT lets the caller go on and report later failures too.
    AccessibilityScreen *openAt(int row)
    {
        auto *page = push<AccessibilityScreen>();
        pressTimes(Qt::Key_Down, row);
        EXPECT_EQ(page->selectedRow(), row);
        return page;
    }
};

TEST_F(AccessibilityScreenTest, ArrowsMoveTheSelectionClampedAtBothEnds)
{
    auto *page = push<AccessibilityScreen>();
    struct Move {
        Qt::Key key;
        int times;
        int row;
    };
    // The moves are cumulative. Up and Left step back and stop at 0, and Down and Right step
    // forward and stop at 6. After Down x6, a further Down and Right x3 stay on 6, Up x2 gives 4,
    // Left gives 3 and Right gives 4.
    for (const Move m :
         {Move{Qt::Key_Up, 1, 0}, Move{Qt::Key_Left, 2, 0}, Move{Qt::Key_Down, 6, 6}, Move{Qt::Key_Down, 1, 6},
          Move{Qt::Key_Right, 3, 6}, Move{Qt::Key_Up, 2, 4}, Move{Qt::Key_Left, 1, 3}, Move{Qt::Key_Right, 1, 4}}) {
        pressTimes(m.key, m.times);
        EXPECT_EQ(page->selectedRow(), m.row) << "after " << m.times << " x key " << m.key;
    }
    EXPECT_EQ(clicks, 0) << "handled keys do not reach the root";
}

TEST_F(AccessibilityScreenTest, EnterOnASizeRowChoosesItAndTheSameSizeWritesAgain)
{
    const QString key = AppAccessibilitySettings::textSize.key();
    // Row 2 is extra-large; the store keeps the size under its enumerator name.
    auto *page = openAt(2);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([] { return AppAccessibilitySettings::textSize.get() == AppTextSize::extraLarge; }));
    EXPECT_EQ(KeyValueStore::instance().getString(key), QStringLiteral("extraLarge"));

    // Standard is the default, never stored so far: choosing it writes it.
    KeyValueStore::instance().remove(key);
    vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::standard));
    // The key is removed again after the await, so the store is empty while the model already says
    // standard; Enter on row 0 must still write "standard".
    KeyValueStore::instance().remove(key);
    pressTimes(Qt::Key_Up, 2);
    harness->press(Qt::Key_Enter); // the keypad's Enter
    EXPECT_EQ(KeyValueStore::instance().getString(key), QStringLiteral("standard"));
    // Choosing a size leaves the page on top.
    EXPECT_EQ(root->navigator()->top(), page);
}

TEST_F(AccessibilityScreenTest, HighContrastFlipsBothWaysAndRepaintsTheSamePageInWhite)
{
    auto *page = openAt(4);
    const QRectF track = page->pageLayout().rect(SettingsListPage::markName(4));
    // The track's start end: the knob sits at the far end when the switch is on.
    const QPointF onTrack(track.left() + 5, track.center().y());
    // The first Return turns high contrast on and the second turns it off, each time with the same
    // page on top and still on row 4.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil([&] { return AppAccessibilitySettings::highContrast.get() == on; }));
        EXPECT_EQ(KeyValueStore::instance().getBool(AppAccessibilitySettings::highContrast.key()), on);
        EXPECT_EQ(root->navigator()->top(), page);
        EXPECT_EQ(page->selectedRow(), 4);
        if (on) {
            // The root blends the theme over 200 ms: white accent at its end.
            EXPECT_TRUE(vktest::waitUntil([&] { return pixelAt(onTrack) == QColor(Qt::white); }))
                << pixelAt(onTrack).name().toStdString();
        }
    }
    // After the second flip the same point must leave white again.
    EXPECT_TRUE(vktest::waitUntil([&] { return pixelAt(onTrack) != QColor(Qt::white); }));
}

TEST_F(AccessibilityScreenTest, EveryToggleRowFlipsItsOwnValue)
{
    // Index i holds the setting of row i + 3, so Return on row r must flip values[r - 3] and leave
    // the other three alone; values are read right after the press, with no wait.
    const std::array<Setting<bool> *, 4> values{
        &AppAccessibilitySettings::uiSounds, &AppAccessibilitySettings::highContrast,
        &AppAccessibilitySettings::reduceMotion, &AppAccessibilitySettings::largerFocus};
    auto *page = openAt(3);
    for (int row = 3; row <= AccessibilityScreen::lastRow; ++row) {
        SCOPED_TRACE(row);
        std::array<bool, 4> before{};
        for (int i = 0; i < 4; ++i)
            before[i] = values[i]->get();
        press(Qt::Key_Return);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(values[i]->get(), i == row - 3 ? !before[i] : before[i]);
        press(Qt::Key_Down);
    }
    // The Down after lastRow is clamped, so the selection ends there.
    EXPECT_EQ(page->selectedRow(), AccessibilityScreen::lastRow);
}

TEST_F(AccessibilityScreenTest, ATapActsAsEnter)
{
    auto *page = push<AccessibilityScreen>();
    // A tap on row 5 both selects it and flips reduceMotion, as Return would.
    harness->click(page->pageLayout().rect(SettingsListPage::rowName(5)).center());
    EXPECT_TRUE(vktest::waitUntil([] { return AppAccessibilitySettings::reduceMotion.get(); }));
    EXPECT_EQ(page->selectedRow(), 5);
    // Tapping only the mark of row 1 selects that row and chooses large text.
    harness->click(page->pageLayout().rect(SettingsListPage::markName(1)).center());
    EXPECT_TRUE(vktest::waitUntil([] { return AppAccessibilitySettings::textSize.get() == AppTextSize::large; }));
    EXPECT_EQ(page->selectedRow(), 1);
}

TEST_F(AccessibilityScreenTest, ExtraLargeTextScrollsTheSelectedRowIntoView)
{
    // Extra-large text is chosen before the push, so row 6 starts below the body; each Down must
    // scroll until the newly selected row lies wholly inside the body rect.
    vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::extraLarge));
    auto *page = push<AccessibilityScreen>();
    const QRectF body = page->pageLayout().rect(QStringLiteral("body"));
    EXPECT_GT(page->pageLayout().rect(SettingsListPage::rowName(6)).bottom(), body.bottom())
        << "at 150 % the rows overflow 1280x720";
    for (int row = 1; row <= 6; ++row) {
        press(Qt::Key_Down);
        const QRectF selected = page->pageLayout().rect(SettingsListPage::rowName(row));
        EXPECT_TRUE(body.contains(selected)) << "row " << row;
    }
    // Return on the scrolled-to last row turns largerFocus on.
    press(Qt::Key_Return);
    EXPECT_TRUE(AppAccessibilitySettings::largerFocus.get());
}

TEST_F(AccessibilityScreenTest, AReadOnlyStoreChangesNothingAndLogsTheKind)
{
    auto *page = openAt(4);
    // The store is reopened writable at a fresh path and written once, then reopened read-only, so
    // every later write by the page fails.
    const QString path = vktest::TestProfile::freshStorePath("read-only.sqlite");
    KeyValueStore::reopen(path);
    KeyValueStore::instance().setString(QStringLiteral("touched"), QStringLiteral("1"));
    KeyValueStore::reopen(path, KeyValueStore::Mode::ReadOnly);
    const vktest::LogCapture log;
    // Return on row 4 tries high contrast, then Up x2 and Return tries extra-large text: two
    // failed writes, two log lines, and both values stay at their defaults.
    press(Qt::Key_Return);
    pressTimes(Qt::Key_Up, 2);
    press(Qt::Key_Return);
    vktest::spin(50ms);
    EXPECT_FALSE(AppAccessibilitySettings::highContrast.get());
    EXPECT_EQ(AppAccessibilitySettings::textSize.get(), AppTextSize::standard);
    const QStringList lines = log.linesStartingWith(QStringLiteral("Accessibility setting not saved: "));
    EXPECT_EQ(lines.size(), 2);
    EXPECT_EQ(root->navigator()->top(), page);
    // Escape still pops the page with the store read-only.
    press(Qt::Key_Escape);
    EXPECT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
}

TEST_F(AccessibilityScreenTest, EscapeBackAndTheBackButtonClose)
{
    // way[0] picks out "escape", and index 5 is 'k' in "back key" but 'b' in "back button". Each
    // round pushes a new page and waits until only the root is left.
    for (const char *way : {"escape", "back key", "back button"}) {
        SCOPED_TRACE(way);
        auto *page = push<AccessibilityScreen>();
        if (way[0] == 'e')
            press(Qt::Key_Escape);
        else if (way[5] == 'k')
            press(Qt::Key_Back);
        else
            harness->click(page->pageLayout().rect(QStringLiteral("back")).center());
        EXPECT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
    }
}

} // namespace

namespace {

// At the largest text the rows scroll; the heading of the selected row's
// section stays in view with it in every language.
TEST_F(AccessibilityScreenTest, TheSectionHeadingStaysInViewAtTheLargestText)
{
    // Extra-large text stays chosen across all four languages; English and standard text are
    // chosen again at the end.
    vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::extraLarge));
    for (const char *language : {"English", "Español", "Français", "العربية"}) {
        SCOPED_TRACE(language);
        vktest::await(AppLanguage::choose(QString::fromUtf8(language)));
        auto *page = push<AccessibilityScreen>();
        // For rows 0 to 2, the first section heading must stay at or below the body's top and the
        // selected row at or above its bottom, each with half a unit of slack.
        for (int row = 0; row < 3; ++row) {
            while (page->selectedRow() < row)
                press(Qt::Key_Down);
            const PageLayout &layout = page->pageLayout();
            EXPECT_GE(layout.rect(QStringLiteral("section:0")).top(), layout.rect(QStringLiteral("body")).top() - 0.5)
                << "TEXT SIZE with row " << row;
            EXPECT_LE(layout.rect(SettingsListPage::rowName(row)).bottom(),
                      layout.rect(QStringLiteral("body")).bottom() + 0.5);
        }
        // Escape pops the page, so each language gets a freshly pushed one.
        press(Qt::Key_Escape);
    }
    vktest::await(AppLanguage::choose(QStringLiteral("English")));
    vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::standard));
}

} // namespace
