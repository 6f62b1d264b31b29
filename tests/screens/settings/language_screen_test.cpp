/*
 * Drives the language page, a grid of four cards in list order English, Español, Français and
 * Arabic, through the settings-page fixture. The tests check which card the keyboard lights and
 * that choosing one writes app_language and turns the same page right to left in place. They also
 * check how layoutFor places cards at given widths, that flags are painted in colour, and that a
 * failed write leaves everything as it was. Pixels come from a grab of the page, mapped from
 * canvas units as pixelOf does.
 */
#include "log_capture.h"
#include "screens/settings/account_language_screens.h"
#include "settings_page_fixture.h"
#include "ui/kestrova_theme.h"

#include <QFontDatabase>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Spelled as the store and AppLanguage::selected hold it.
const QString kArabic = QStringLiteral("العربية");

class LanguageScreenTest : public vktest::SettingsPageTest {
protected:
    QImage pageImage(LanguageScreen *page) const { return page->grab().toImage(); }
    // Canvas units become image pixels through canvasScale times the device pixel ratio, then
    // truncate. With scale 1.5 and ratio 2, the point (100, 40) reads pixel (300, 120).
    QColor pixelOf(LanguageScreen *page, QPointF canvasPoint) const
    {
        const QImage image = pageImage(page);
        const double s = page->canvasScale() * page->devicePixelRatioF();
        return image.pixelColor(QPoint(int(canvasPoint.x() * s), int(canvasPoint.y() * s)));
    }
};

TEST_F(LanguageScreenTest, ArabicFromItsCardTurnsTheSamePageRightToLeft)
{
    auto *page = push<LanguageScreen>();
    EXPECT_EQ(page->highlighted(), -1) << "no card is lit at opening";
    press(Qt::Key_Down);
    // From English, card 0, Down lands on Arabic, card 3, the only card on the lower row; a second
    // Down finds nothing below and stays.
    EXPECT_EQ(page->highlighted(), 3) << "the first arrow moves from the current language";
    press(Qt::Key_Down);
    EXPECT_EQ(page->highlighted(), 3);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([] { return AppLanguage::selected().get() == kArabic; }));
    EXPECT_EQ(KeyValueStore::instance().getString(QStringLiteral("app_language")).value_or(QString()), kArabic);
    EXPECT_EQ(root->navigator()->top(), page);
    // The direction flips on the page already shown, after the choice is saved, hence the wait;
    // the highlight stays on card 3.
    EXPECT_TRUE(vktest::waitUntil([&] { return page->layoutDirection() == Qt::RightToLeft; }));
    EXPECT_EQ(page->highlighted(), 3);
    // Mirrored: the Arabic card is now at the right, its check mark at its left end.
    const QRectF card = page->pageLayout().rect(LanguageScreen::cardName(3));
    // The card's centre lies past half the page width and the check lies left of the card's
    // centre: both show the mirroring.
    EXPECT_GT(card.center().x(), page->layoutInput().size.width() / 2);
    const QRectF check = page->pageLayout().rect(QStringLiteral("check:3"));
    EXPECT_LT(check.center().x(), card.center().x());
    // The sampled point is 30 % of the check's width right of its centre; the wait lets the
    // repaint finish before it must match the theme's primary colour.
    EXPECT_TRUE(vktest::waitUntil([&] {
        return pixelOf(page, check.center() + QPointF(check.width() * 0.3, 0)) ==
               KestrovaTheme::current().colorScheme.primary;
    }));
}

// One keyboard walk; lit is read at the same index as keys, so it needs an entry for each key.
struct Walk {
    const char *name;
    const char *language;      // the current one: the first arrow moves from it
    Qt::Key first;             // an arrow that finds no card beside it: it lights the current one
    std::vector<Qt::Key> keys; // after that first arrow
    std::vector<int> lit;      // after each key
};

// Lets gtest print the walk's name for a failing parameter.
void PrintTo(const Walk &w, std::ostream *os)
{
    *os << w.name;
}

class LanguageGrid : public LanguageScreenTest, public ::testing::WithParamInterface<Walk> {};

// The walk's language is chosen before the push, so the page opens with that card current; the
// first key must light some card before the walk is checked.
TEST_P(LanguageGrid, ArrowsMoveOnScreenWithoutWrapping)
{
    const Walk &w = GetParam();
    vktest::await(AppLanguage::choose(QString::fromUtf8(w.language)));
    auto *page = push<LanguageScreen>();
    press(w.first);
    ASSERT_GE(page->highlighted(), 0);
    for (size_t i = 0; i < w.keys.size(); ++i) {
        press(w.keys[i]);
        EXPECT_EQ(page->highlighted(), w.lit[i]) << "after key " << i;
    }
}

// Left to right from English: Up lights 0; Left and Up stay; Right twice reaches 2 and a third
// stays; Down from 2 reaches 3, under 0; Down and Right stay; Up gives 0, Right 1, Down 3. Right
// to left from Arabic: Down lights 3; Right and Left stay; Up gives 0, Left 1 then 2, Right 1,
// Down 3, Up 0; Right stays, as 0 is rightmost.
INSTANTIATE_TEST_SUITE_P(Moves, LanguageGrid,
                         ::testing::Values(
                             // 0 1 2 / 3 on screen.
                             Walk{"LeftToRight",
                                  "English",
                                  Qt::Key_Up,
                                  {Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Down,
                                   Qt::Key_Down, Qt::Key_Right, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down},
                                  {0, 0, 1, 2, 2, 3, 3, 3, 0, 1, 3}},
                             // 2 1 0 / . . 3 on screen: Right goes to the card on the right.
                             Walk{"RightToLeft",
                                  "العربية",
                                  Qt::Key_Down,
                                  {Qt::Key_Right, Qt::Key_Left, Qt::Key_Up, Qt::Key_Left, Qt::Key_Left, Qt::Key_Right,
                                   Qt::Key_Down, Qt::Key_Up, Qt::Key_Right},
                                  {3, 3, 0, 1, 2, 1, 3, 0, 0}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LanguageScreenTest, TabReturnEnterAndSpaceChooseInListOrder)
{
    auto *page = push<LanguageScreen>();
    // With nothing lit, Tab starts at card 0 in list order.
    press(Qt::Key_Tab);
    EXPECT_EQ(page->highlighted(), 0);
    press(Qt::Key_Tab);
    EXPECT_EQ(page->highlighted(), 1);
    press(Qt::Key_Return);
    EXPECT_TRUE(vktest::waitUntil([] { return AppLanguage::selected().get() == QStringLiteral("Español"); }));
    // The highlight survives a choice, so Tab goes on to card 2 and Space, sent with its text,
    // chooses Français.
    press(Qt::Key_Tab);
    press(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_TRUE(vktest::waitUntil([] { return AppLanguage::selected().get() == QStringLiteral("Français"); }));
    // Three Backtabs from card 2 reach 1, then 0, then stay on 0.
    press(Qt::Key_Backtab, {}, Qt::ShiftModifier);
    press(Qt::Key_Backtab, {}, Qt::ShiftModifier);
    press(Qt::Key_Backtab, {}, Qt::ShiftModifier);
    EXPECT_EQ(page->highlighted(), 0) << "no wrap";
    press(Qt::Key_Enter);
    EXPECT_TRUE(vktest::waitUntil([] { return AppLanguage::selected().get() == QStringLiteral("English"); }));
    EXPECT_TRUE(page->hasFocus()) << "Tab never moved the focus off the page";
    EXPECT_EQ(root->navigator()->top(), page);
}

TEST_F(LanguageScreenTest, MovesAndChoicesStillClickButEscapeDoesNot)
{
    auto *page = push<LanguageScreen>();
    // Each Right that moves the highlight adds one to clicks: two moves give 2.
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    EXPECT_EQ(page->highlighted(), 2);
    EXPECT_EQ(clicks, 2);
    // With UI sounds off a move adds no click; sounds go back on before Escape, so Escape's
    // missing click is not due to the setting.
    vktest::await(AppAccessibilitySettings::setUiSounds(false));
    press(Qt::Key_Right);
    EXPECT_EQ(clicks, 2) << "sounds off";
    vktest::await(AppAccessibilitySettings::setUiSounds(true));
    press(Qt::Key_Escape);
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
}

TEST_F(LanguageScreenTest, ChoosingTheCurrentLanguageAgainChangesNothingVisible)
{
    auto *page = push<LanguageScreen>();
    press(Qt::Key_Right);
    press(Qt::Key_Left); // back on English, the current one
    // Both grabs follow a 250 ms spin, so anything still animating after the repeated choice would
    // show in the comparison.
    vktest::spin(250ms);
    const QImage before = pageImage(page);
    press(Qt::Key_Return);
    vktest::spin(250ms);
    EXPECT_EQ(AppLanguage::selected().get(), QStringLiteral("English"));
    EXPECT_EQ(KeyValueStore::instance().getString(QStringLiteral("app_language")), QStringLiteral("English"))
        << "stored again";
    // The images must be identical: re-choosing English changes no highlight, check or direction.
    EXPECT_TRUE(pageImage(page) == before);
}

TEST_F(LanguageScreenTest, TwoColumnsBelowSixHundredWideThreeFromThere)
{
    auto *page = push<LanguageScreen>();
    for (const auto &[width, columns] : {std::pair{599.0, 2}, std::pair{600.0, 3}, std::pair{1000.0, 3}}) {
        SCOPED_TRACE(width);
        // Each layout comes from an input of the given width, 560 high, left to right at scale
        // 1.0, not from the page's current size.
        const PageLayout layout = page->layoutFor({QSizeF(width, 560), Qt::LeftToRight, 1.0});
        const QRectF first = layout.rect(LanguageScreen::cardName(0));
        int onFirstRow = 0;
        for (int i = 0; i < 4; ++i) {
            const QRectF card = layout.rect(LanguageScreen::cardName(i));
            // Cards sharing the first card's top are counted as the first row, giving the column
            // count: 599 wide gives 2, 600 and 1000 give 3.
            onFirstRow += qFuzzyCompare(card.top(), first.top()) ? 1 : 0;
            EXPECT_NEAR(card.width() / card.height(), LanguageScreen::cardAspect, 1e-9);
            EXPECT_LE(card.right(), width);
        }
        EXPECT_EQ(onFirstRow, columns);
        const QRectF second = layout.rect(LanguageScreen::cardName(1));
        EXPECT_NEAR(second.left() - first.right(), LanguageScreen::cardGap, 1e-9);
        // Card number columns opens the second row, so its distance below the first card is the
        // row gap.
        const QRectF below = layout.rect(LanguageScreen::cardName(columns));
        EXPECT_NEAR(below.top() - first.bottom(), LanguageScreen::cardGap, 1e-9);
        // The header takes two lines below 820 wide: the title under the word mark.
        EXPECT_EQ(layout.rect(QStringLiteral("title")).top() >= layout.rect(QStringLiteral("logo")).bottom(),
                  width < 820);
    }
}

// The flags are colour pictures, not letter pairs or boxes.
TEST_F(LanguageScreenTest, EachFlagIsDrawnInItsColours)
{
    // Fails early, naming the package, when the colour emoji font is missing.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
        << "fonts-noto-color-emoji (scripts/setup-deps)";
    auto *page = push<LanguageScreen>();
    vktest::spin(100ms);
    const QImage image = pageImage(page);
    // The same canvas-to-pixel scale as pixelOf.
    const double s = page->canvasScale() * page->devicePixelRatioF();
    enum Colour { red, blue, white, yellow, green };
    // Sorts a pixel into one of five colours by RGB thresholds, or none. (220, 40, 50) is red,
    // (240, 200, 30) is yellow, and a mid grey such as (128, 128, 128) counts for nothing.
    const auto kindOf = [](QColor c) -> std::optional<Colour> {
        const int r = c.red(), g = c.green(), b = c.blue();
        if (r > 200 && g > 200 && b > 200)
            return white;
        if (r > 170 && g < 90 && b < 90)
            return red;
        if (r > 200 && g > 160 && b < 90)
            return yellow;
        if (b > 110 && r < 60 && g < 100)
            return blue;
        if (g > 90 && r < 60 && b < 90)
            return green;
        return std::nullopt;
    };
    // Expected colours for each card index, in list order.
    const std::vector<std::vector<Colour>> expected{
        {red, blue, white}, {red, yellow}, {blue, white, red}, {green, white}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QRectF flag = page->pageLayout().rect(LanguageScreen::flagName(i));
        std::map<Colour, int> seen;
        // The scan walks the flag rect in image pixels; seen counts zero for any colour never met.
        for (int y = int(flag.top() * s); y < int(flag.bottom() * s); ++y) {
            for (int x = int(flag.left() * s); x < int(flag.right() * s); ++x) {
                if (const auto kind = kindOf(image.pixelColor(x, y)))
                    ++seen[*kind];
            }
        }
        // Each expected colour must fill more than 1/200 of the flag: for 60 by 40 pixels the area
        // is 2400, so over 12 pixels.
        const int area = int(flag.width() * s * flag.height() * s);
        for (const Colour c : expected[i])
            EXPECT_GT(seen[c], area / 200) << "colour " << c; // the Saudi script is thin
    }
}

TEST_F(LanguageScreenTest, AFailedWriteKeepsTheLanguageAndLogsTheKind)
{
    auto *page = push<LanguageScreen>();
    const QString path = vktest::TestProfile::freshStorePath("read-only.sqlite");
    KeyValueStore::reopen(path);
    KeyValueStore::instance().setString(QStringLiteral("touched"), QStringLiteral("1"));
    KeyValueStore::reopen(path, KeyValueStore::Mode::ReadOnly);
    const vktest::LogCapture log;
    // Two Rights light Français; Return tries to save it, and the read-only store refuses.
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    // The failure shows only in the log, so the wait is on the first line with this prefix.
    EXPECT_TRUE(
        vktest::waitUntil([&] { return !log.linesStartingWith(QStringLiteral("Language not saved: ")).isEmpty(); }));
    // The language, the left-to-right direction and the page on top all stay.
    EXPECT_EQ(AppLanguage::selected().get(), QStringLiteral("English"));
    EXPECT_EQ(page->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(root->navigator()->top(), page);
}

} // namespace
