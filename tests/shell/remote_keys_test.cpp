// A remote's keys alone, through the real root: every key goes in through
// the window as the platform delivers it, and no step focuses a widget by
// hand, so a page that lost the keys after a dialog shows up here.
#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"
#include "test_session.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "screens/library/media_library_screen.h"
#include "screens/live_tv/live_tv_screen.h"
#include "screens/settings/account_language_screens.h"
#include "screens/settings/parental_pin_screen.h"
#include "screens/settings/settings_screen.h"
#include "shell/velmora_app.h"
#include "ui/animation_clock.h"
#include "ui/page_navigator.h"
#include "ui/pin_dialogs.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Each test gets a reopened store with no parental PIN, three live categories, a frozen animation
// clock and a started VelmoraApp whose navigator does not animate. Every key then goes through the
// harness built on that root.
class RemoteKeys : public ::testing::Test {
protected:
    // The order matters: the store is reopened before the settings are initialized so they read
    // it, and the categories are registered before the root is built. The root is started only
    // after the harness exists, so the harness is in place before any key is pressed.
    void SetUp() override
    {
        // Points the key-value store at this suite's file from the test profile before any setting
        // is read from it.
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("remote-keys.sqlite"));
        // Removing the PIN key and then initializing parental controls starts every test without a
        // PIN, which the setup dialog in the PIN tests expects.
        vktest::await(SecureStore::remove(AppParentalControls::pinKey));
        vktest::await(AppParentalControls::initialize());
        vktest::await(AppMediaSettings::initialize());
        // These three names give the Hide Live Categories checklist its rows:
        // SettingsOverlaysByKeys asserts rows == 3 from them.
        AppMediaSettings::registerCategories(
            MediaCategoryKind::live, {QStringLiteral("Sports"), QStringLiteral("News"), QStringLiteral("Kids")});
        // With the clock frozen, animations advance only when a test steps it, as show does.
        AnimationClock::instance().freeze(1000);
        root = std::make_unique<VelmoraApp>();
        // The harness is held in an optional so TearDown can destroy it before the root it was
        // built on.
        harness.emplace(*root);
        root->start();
        // Without animation a pushed page is in place at once, so the key sequences need no waits
        // between presses.
        root->navigator()->setAnimated(false);
    }
    // Undoes SetUp in reverse. The harness goes before the root, and posted deferred deletes are
    // flushed so widgets released with deleteLater are gone before the clock unfreezes. The PIN is
    // removed again and the store reopened without a path.
    void TearDown() override
    {
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AnimationClock::instance().unfreeze();
        vktest::await(SecureStore::remove(AppParentalControls::pinKey));
        vktest::await(AppParentalControls::initialize());
        KeyValueStore::reopen();
    }
    // Pushes the page, waits until it holds focus, then steps the frozen clock 50 ms past a
    // transition so any page animation has ended. The focus wait is an EXPECT, so a page that
    // never takes focus is reported but the test goes on.
    template <typename Page>
    Page *show(Page *page)
    {
        root->navigator()->push(page);
        EXPECT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
        AnimationClock::instance().step(PageNavigator::transitionMs + 50);
        return page;
    }
    // Sends the same key times times; times of zero or less sends nothing.
    void press(Qt::Key key, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            harness->press(key);
    }
    // Each character goes as Key_unknown carrying its text, so a field receives it as typed text
    // rather than as a named key.
    void type(const QString &text)
    {
        for (QChar c : text)
            harness->press(Qt::Key_unknown, QString(c));
    }

    // Owns the application; the harness refers to it and must be reset first.
    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
};

// All four channels are in News. The query "news" matches only Evening News and Morning News, so a
// count of 2 also requires that the match ignores case.
TEST_F(RemoteKeys, LiveTvSearchAndFavouriteByKeys)
{
    LiveTvFields fields;
    QList<LiveTvChannelPtr> channels;
    for (const char *name : {"City Sports", "Evening News", "Kids Fun", "Morning News"})
        channels.append(std::make_shared<LiveTvChannel>(
            QString::fromUtf8(name), QString(), QStringLiteral("http://127.0.0.1:9/%1").arg(QString::fromUtf8(name)),
            QStringLiteral("News"), AttributeMap(), QString(), QString(), QString()));
    // Only the News category exists for live channels, so the session holds a single category.
    fields.session = vktest::makeSession(
        {.channels = std::move(channels), .categories = {{MediaCategoryKind::live, {QStringLiteral("News")}}}});
    // onPlay returns an already finished task, so a play request in this test ends at once without
    // any stream.
    fields.previewEnabled = false;
    fields.onSectionChanged = [](MediaLibrarySection) {};
    fields.onPlay = [](LiveTvChannelPtr) -> QCoro::Task<void> { co_return; };
    auto *page = show(new LiveTvScreen(std::move(fields)));

    press(Qt::Key_Right); // into the list
    press(Qt::Key_Up);    // above the top row: the section bar
    press(Qt::Key_Up);    // above it: the search field
    // An ASSERT here stops the test rather than typing into whatever else has the keys.
    ASSERT_TRUE(page->searchField()->hasFocus());
    type(QStringLiteral("news"));
    // Two of the four names contain "news" in any case, so the filtered list keeps Evening News
    // and Morning News in their original order.
    EXPECT_EQ(page->visibleCount(), 2);
    press(Qt::Key_Down); // out of the field, onto the first result
    EXPECT_FALSE(page->searchField()->hasFocus());
    EXPECT_EQ(page->highlighted()->name(), QStringLiteral("Evening News"));
    press(Qt::Key_Down);
    EXPECT_EQ(page->highlighted()->name(), QStringLiteral("Morning News"));

    // "*" toggles the highlighted channel's star, as the pointer does.
    const QString url = page->highlighted()->url();
    // Star, Key_Favorites and star again: the first press adds the URL, the second removes it, the
    // third adds it back, leaving exactly one entry.
    harness->press(Qt::Key_Asterisk, QStringLiteral("*"));
    EXPECT_TRUE(page->favouriteUrls().contains(url));
    harness->press(Qt::Key_Favorites);
    EXPECT_FALSE(page->favouriteUrls().contains(url));
    harness->press(Qt::Key_Asterisk, QStringLiteral("*"));
    EXPECT_EQ(page->favouriteUrls(), QSet<QString>{url});
}

// "star" matches Lone Star and Star Trek, so two tiles remain: index 0 is Lone Star and index 1 is
// Star Trek.
TEST_F(RemoteKeys, LibrarySearchAndFavouriteByKeys)
{
    MediaLibraryConfig config;
    config.kind = MediaLibraryKind::movies;
    QList<MediaCatalogItemPtr> films;
    for (const char *title : {"Alien", "Lone Star", "Star Trek", "Westward"})
        films << std::make_shared<MediaCatalogItem>(
            QString::fromUtf8(title), QString(),
            QStringLiteral("http://127.0.0.1:9/v/%1").arg(QString::fromUtf8(title)), QStringLiteral("Films"),
            QStringLiteral("movie"), QList<MediaEpisodePtr>{}, AttributeMap{}, QString());
    config.session = vktest::makeSession(
        {.items = std::move(films), .categories = {{MediaCategoryKind::movie, {QStringLiteral("Films")}}}});
    config.section = MediaLibrarySection::movies;
    // The section is set to movies so the page opens on the films this session holds.
    auto *page = show(new MediaLibraryScreen(std::move(config)));

    press(Qt::Key_Right); // into the grid
    press(Qt::Key_Up);    // the section bar
    ASSERT_TRUE(page->sectionBarFocused());
    press(Qt::Key_Up); // the search field
    ASSERT_TRUE(page->searchField()->hasFocus());
    type(QStringLiteral("star"));
    EXPECT_EQ(page->searchQuery(), QStringLiteral("star"));
    EXPECT_EQ(page->visibleItems().size(), 2);
    press(Qt::Key_Down);
    EXPECT_FALSE(page->searchField()->hasFocus());
    EXPECT_FALSE(page->sidebarFocused());
    EXPECT_EQ(page->gridIndex(), 0);
    press(Qt::Key_Right);
    // After Right from index 0, the highlight is on index 1, Star Trek, whose URL the star must
    // add.
    const QString url = page->visibleItems().at(1)->url();
    harness->press(Qt::Key_Asterisk, QStringLiteral("*"));
    EXPECT_EQ(page->favouriteUrls(), QSet<QString>{url});
    // Back in the field leaves the field, not the page.
    press(Qt::Key_Left);
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    ASSERT_TRUE(page->searchField()->hasFocus());
    press(Qt::Key_Escape);
    EXPECT_FALSE(page->searchField()->hasFocus());
    EXPECT_EQ(root->navigator()->top(), page);
    // Escape must leave the filter as it was, so the highlight is still index 0 of the two
    // matches.
    EXPECT_EQ(page->gridIndex(), 0) << "the query was submitted again";
    harness->press(Qt::Key_Asterisk, QStringLiteral("*"));
    // Starring index 0 adds Lone Star next to Star Trek, which proves the star key reaches the
    // page and not the field.
    EXPECT_EQ(page->favouriteUrls().size(), 2) << "the keys are the page's again";
}

// Both PIN dialogs are opened over the page and closed by keys alone. Afterwards an arrow must
// move the page's selected row, so focus returned to the page without any click.
TEST_F(RemoteKeys, TheKeysComeBackAfterThePinDialogs)
{
    auto *page = show(new ParentalPinScreen);
    const int row = page->selectedRow();
    // open returns a task; the dialog itself appears later, so the test polls for it as a child of
    // the root before typing.
    auto setup = PinSetupDialog::open(page);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->findChild<PinSetupDialog *>() != nullptr; }));
    // The PIN is typed twice, once to enter it and once to confirm it.
    harness->typeDigits("1234");
    harness->typeDigits("1234");
    press(Qt::Key_Down, 4); // down the middle column from "1" to Save
    press(Qt::Key_Return);
    // Awaiting the setup task yields the PIN that was saved.
    EXPECT_EQ(vktest::await(std::move(setup)), QStringLiteral("1234"));
    press(Qt::Key_Down);
    EXPECT_EQ(page->selectedRow(), row + 1) << "the page has the keys without a click";

    // The check accepts only "1234", but Escape cancels before any digit, so the task yields no
    // value.
    auto entry = PinEntryDialog::open(page, QStringLiteral("Enter 4-Digit PIN"),
                                      [](const QString &pin) { return pin == u"1234"; });
    ASSERT_TRUE(vktest::waitUntil([&] { return root->findChild<PinEntryDialog *>() != nullptr; }));
    press(Qt::Key_Escape);
    EXPECT_EQ(vktest::await(std::move(entry)), std::nullopt);
    press(Qt::Key_Up);
    EXPECT_EQ(page->selectedRow(), row);
}

// The cards are opened with openCard rather than by keys. Only the moves inside each overlay, and
// back on the grid afterwards, are done by keys.
TEST_F(RemoteKeys, SettingsOverlaysByKeys)
{
    auto *page = show(new SettingsScreen([] {}, {}));

    // A checklist: Up from its first row reaches Save, whatever its length.
    page->openCard(QStringLiteral("Hide Live Categories"));
    ASSERT_EQ(page->openedOverlay(), SettingsOverlay::categories);
    // The buttons are numbered after the rows. With 3 rows, Save is 3 and Select All is 4, and Up
    // from Save lands on row 2.
    const int rows = int(page->rowKeys().size());
    ASSERT_EQ(rows, 3);
    EXPECT_EQ(page->overlayRow(), 0);
    press(Qt::Key_Up);
    EXPECT_EQ(page->overlayRow(), rows) << "Save";
    press(Qt::Key_Right);
    EXPECT_EQ(page->overlayRow(), rows + 1) << "Select All";
    press(Qt::Key_Left);
    press(Qt::Key_Up);
    EXPECT_EQ(page->overlayRow(), rows - 1) << "from the buttons back into the list";
    press(Qt::Key_Escape);
    ASSERT_EQ(page->openedOverlay(), SettingsOverlay::none);
    // The focused card is taken after the overlay closes, so a Right that moves it shows that the
    // grid, not the closed overlay, got the key.
    const int card = page->focusedCard();
    press(Qt::Key_Right);
    EXPECT_EQ(page->focusedCard(), card + 1) << "the grid has the keys after the overlay";

    // The city field takes typing as soon as the cursor reaches it.
    page->openCard(QStringLiteral("Clock & weather"));
    ASSERT_EQ(page->openedOverlay(), SettingsOverlay::clockWeather);
    // Two Downs put the cursor on the city field, and editing starts without an OK press.
    press(Qt::Key_Down, 2);
    EXPECT_TRUE(page->editingCity());
    const QString before = page->cityText();
    press(Qt::Key_Backspace);
    type(QStringLiteral("X"));
    // Backspace drops the last character and the typed X takes its place. The expectation is built
    // from the text before the edit, so it holds for any saved city.
    EXPECT_EQ(page->cityText(), before.left(before.size() - 1) + QStringLiteral("X"));
    press(Qt::Key_Down); // on to Save, out of the field
    EXPECT_FALSE(page->editingCity());
    // Down from the city field reaches Save, row 3 of this overlay.
    EXPECT_EQ(page->overlayRow(), 3);
    press(Qt::Key_Escape);
    ASSERT_EQ(page->openedOverlay(), SettingsOverlay::none);
    press(Qt::Key_Left);
    // The earlier Right moved to card + 1, so one Left returns to the card remembered before.
    EXPECT_EQ(page->focusedCard(), card) << "the grid has the keys after the city field";
}

// Every arrow goes to what is drawn on its side: the same key sequence
// reaches mirrored places in the two directions.
TEST_F(RemoteKeys, TheSettingsGridChecklistAndPadFollowTheScreenInBothDirections)
{
    // One move on the settings grid: the key pressed and the card index expected after it.
    struct Step {
        Qt::Key key;
        int card;
    };
    // The same steps run in a left-to-right and a right-to-left language. Only which physical key
    // means onward changes.
    for (const char *language : {"English", "العربية"}) {
        SCOPED_TRACE(language);
        vktest::await(AppLanguage::choose(QString::fromUtf8(language)));
        const bool rtl = AppLanguage::isRtl();
        const Qt::Key onward = rtl ? Qt::Key_Left : Qt::Key_Right; // towards card 1 as drawn
        const Qt::Key back = rtl ? Qt::Key_Right : Qt::Key_Left;
        auto *page = show(new SettingsScreen([] {}, {}));
        // The expected cards imply four cards per row. Onward stops at 3, the row's end; Down from
        // 3 gives 7 and Up from 6 gives 2. The first back lands on 0.
        const std::vector<Step> steps{{back, 0},         {onward, 1}, {onward, 2},     {onward, 3}, {onward, 3},
                                      {Qt::Key_Down, 7}, {back, 6},   {Qt::Key_Up, 2}, {back, 1}};
        for (const Step &step : steps) {
            press(step.key);
            EXPECT_EQ(page->focusedCard(), step.card);
        }
        // The checklist's buttons: Save, Select All, Cancel as drawn.
        page->openCard(QStringLiteral("Hide Live Categories"));
        const int rows = int(page->rowKeys().size());
        press(Qt::Key_Up);
        ASSERT_EQ(page->overlayRow(), rows);
        press(onward);
        EXPECT_EQ(page->overlayRow(), rows + 1);
        press(onward);
        EXPECT_EQ(page->overlayRow(), rows + 2);
        press(back, 3);
        EXPECT_EQ(page->overlayRow(), rows);
        press(Qt::Key_Escape);

        // The PIN pad keeps 1-2-3 from left to right: Right is always on.
        auto *pinPage = show(new ParentalPinScreen);
        auto setup = PinSetupDialog::open(pinPage);
        PinSetupDialog *dialog = nullptr;
        // The lambda keeps the found dialog, so its focused index can be read after each key.
        ASSERT_TRUE(vktest::waitUntil([&] { return (dialog = root->findChild<PinSetupDialog *>()) != nullptr; }));
        press(Qt::Key_Right);
        EXPECT_EQ(dialog->focusedIndex(), 1);
        press(Qt::Key_Right, 3);
        EXPECT_EQ(dialog->focusedIndex(), 2) << "the row's right end";
        press(Qt::Key_Left);
        EXPECT_EQ(dialog->focusedIndex(), 1);
        press(Qt::Key_Escape);
        EXPECT_EQ(vktest::await(std::move(setup)), std::nullopt);
        // Flushing deferred deletes disposes of the cancelled dialog. Otherwise the next
        // language's findChild could find this one instead of the new dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Both pages are removed so the next language shows fresh pages built in that language.
        root->navigator()->remove(pinPage);
        root->navigator()->remove(page);
    }
    // Restores English so later tests run left to right.
    vktest::await(AppLanguage::choose(QStringLiteral("English")));
}

// Nothing is highlighted until the first key, so a first Right must already move rather than only
// select a card.
TEST_F(RemoteKeys, TheFirstArrowOnTheLanguagePageMoves)
{
    auto *page = show(new LanguageScreen);
    ASSERT_EQ(page->highlighted(), -1);
    press(Qt::Key_Right);
    EXPECT_EQ(page->highlighted(), 1) << "from English, the current one, to the card beside it";
}

} // namespace

namespace {

// Builds the four News channels used by several tests. ++n gives each channel its own URL, from
// 1.ts to 4.ts, so a favourite set can tell them apart.
LiveTvFields newsChannels()
{
    LiveTvFields fields;
    QList<LiveTvChannelPtr> channels;
    int n = 0;
    for (const char *name : {"City Sports", "Evening News", "Kids Fun", "Morning News"})
        channels.append(std::make_shared<LiveTvChannel>(
            QString::fromUtf8(name), QString(), QStringLiteral("http://127.0.0.1:9/%1.ts").arg(++n),
            QStringLiteral("News"), AttributeMap(), QString(), QString(), QString()));
    fields.session = vktest::makeSession(
        {.channels = std::move(channels), .categories = {{MediaCategoryKind::live, {QStringLiteral("News")}}}});
    fields.previewEnabled = false;
    fields.onSectionChanged = [](MediaLibrarySection) {};
    fields.onPlay = [](LiveTvChannelPtr) -> QCoro::Task<void> { co_return; };
    return fields;
}

} // namespace

// Down, Back and Enter each hand the keys back: a "*" typed afterwards is
// the page's, and the query stays as it was.
TEST_F(RemoteKeys, LiveTvSearchGivesTheKeysBack)
{
    // Each of the three keys must leave the field the same way. The star and the x typed
    // afterwards must not reach it, so the text stays "news" and two channels stay visible.
    for (const Qt::Key leave : {Qt::Key_Down, Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(leave);
        auto *page = show(new LiveTvScreen(newsChannels()));
        press(Qt::Key_Right);
        press(Qt::Key_Up, 2);
        ASSERT_TRUE(page->searchField()->hasFocus());
        type(QStringLiteral("news"));
        press(leave);
        EXPECT_FALSE(page->searchField()->hasFocus());
        harness->press(Qt::Key_Asterisk, QStringLiteral("*"));
        type(QStringLiteral("x"));
        EXPECT_EQ(page->searchField()->text(), QStringLiteral("news"));
        EXPECT_EQ(page->visibleCount(), 2);
        // The page is popped and deleted before the next key's round, so each round starts on a
        // new page.
        root->navigator()->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

namespace {

// Where a page's key cursor is, in words a failure message can show.
QString liveFocus(const LiveTvScreen &page)
{
    if (page.searchField()->hasFocus())
        return QStringLiteral("search");
    if (page.sectionKeyCursor())
        return QStringLiteral("bar %1").arg(MediaSectionBar::label(*page.sectionKeyCursor()));
    if (page.sidebarFocused())
        return QStringLiteral("sidebar %1").arg(page.sidebarIndex());
    return QStringLiteral("list %1").arg(page.channelIndex());
}

// Same as liveFocus for the library page. Its bar reports no section label, only "bar".
QString libraryFocus(const MediaLibraryScreen &page)
{
    if (page.searchField()->hasFocus())
        return QStringLiteral("search");
    if (page.sectionBarFocused())
        return QStringLiteral("bar");
    if (page.sidebarFocused())
        return QStringLiteral("sidebar %1").arg(page.sidebarIndex());
    return QStringLiteral("grid %1").arg(page.gridIndex());
}

// One step of a walk: the key as written for left to right, and the liveFocus or libraryFocus text
// expected after it.
struct KeyStep {
    Qt::Key key;
    const char *focus;
};

// The same walk in English and, mirrored, in Arabic: every arrow goes to
// what is drawn on its side.
Qt::Key mirrored(Qt::Key key, bool rtl)
{
    if (!rtl)
        return key;
    return key == Qt::Key_Left ? Qt::Key_Right : key == Qt::Key_Right ? Qt::Key_Left : key;
}

} // namespace

// The expected values trace the page. It starts on sidebar row 1; Left at the sidebar stays put.
// The list steps one channel per arrow, and Left from list 0 returns to sidebar 1. In the bar,
// Left stops at LIVE. Escape from the list goes back to the sidebar.
TEST_F(RemoteKeys, LiveTvArrowsFollowTheScreenInBothDirections)
{
    // Written for left to right: the sidebar at the left, the list beside it,
    // the section bar and the search above the list.
    const KeyStep walk[] = {
        {Qt::Key_Down, "sidebar 2"},   {Qt::Key_Up, "sidebar 1"},  {Qt::Key_Left, "sidebar 1"},
        {Qt::Key_Right, "list 0"},     {Qt::Key_Right, "list 1"},  {Qt::Key_Down, "list 2"},
        {Qt::Key_Left, "list 1"},      {Qt::Key_Up, "list 0"},     {Qt::Key_Left, "sidebar 1"},
        {Qt::Key_Right, "list 0"},     {Qt::Key_Up, "bar LIVE"},   {Qt::Key_Right, "bar MOVIES"},
        {Qt::Key_Left, "bar LIVE"},    {Qt::Key_Left, "bar LIVE"}, {Qt::Key_Down, "list 0"},
        {Qt::Key_Up, "bar LIVE"},      {Qt::Key_Up, "search"},     {Qt::Key_Down, "list 0"},
        {Qt::Key_Escape, "sidebar 1"},
    };
    for (const bool rtl : {false, true}) {
        SCOPED_TRACE(rtl ? "right to left" : "left to right");
        vktest::await(AppLanguage::choose(rtl ? QStringLiteral("العربية") : QStringLiteral("English")));
        auto *page = show(new LiveTvScreen(newsChannels()));
        // The layout check confirms the drawing really flips. A pass in Arabic then shows the keys
        // follow the drawing, not a layout that failed to mirror.
        ASSERT_EQ(page->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // The list is drawn on the sidebar's Right in English, on its Left in Arabic.
        EXPECT_EQ(page->pageLayout().rect(QStringLiteral("list")).center().x() >
                      page->pageLayout().rect(QStringLiteral("sidebar")).center().x(),
                  !rtl);
        int step = 0;
        for (const auto &[key, focus] : walk) {
            press(mirrored(key, rtl));
            EXPECT_EQ(liveFocus(*page), QString::fromUtf8(focus)) << "step " << step;
            ++step;
        }
        root->navigator()->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    vktest::await(AppLanguage::choose(QStringLiteral("English")));
}

// With six films the expected values imply three tiles per row. Right stops at 2; Down from 2
// gives 5, and a second Down stays at 5 on the last row. Left walks 5, 4, 3, and Left from column
// 0 reaches the sidebar.
TEST_F(RemoteKeys, LibraryArrowsFollowTheScreenInBothDirections)
{
    const KeyStep walk[] = {
        {Qt::Key_Left, "sidebar 1"}, {Qt::Key_Right, "grid 0"}, {Qt::Key_Right, "grid 1"},
        {Qt::Key_Right, "grid 2"},   {Qt::Key_Right, "grid 2"}, {Qt::Key_Down, "grid 5"},
        {Qt::Key_Down, "grid 5"},    {Qt::Key_Left, "grid 4"},  {Qt::Key_Left, "grid 3"},
        {Qt::Key_Left, "sidebar 1"}, {Qt::Key_Right, "grid 0"}, {Qt::Key_Up, "bar"},
        {Qt::Key_Up, "search"},      {Qt::Key_Down, "grid 0"},  {Qt::Key_Left, "sidebar 1"},
        {Qt::Key_Down, "sidebar 2"},
    };
    for (const bool rtl : {false, true}) {
        SCOPED_TRACE(rtl ? "right to left" : "left to right");
        vktest::await(AppLanguage::choose(rtl ? QStringLiteral("العربية") : QStringLiteral("English")));
        MediaLibraryConfig config;
        config.kind = MediaLibraryKind::movies;
        QList<MediaCatalogItemPtr> films;
        for (int i = 0; i < 6; ++i)
            films << std::make_shared<MediaCatalogItem>(
                QStringLiteral("Film %1").arg(i), QString(), QStringLiteral("http://127.0.0.1:9/v/%1").arg(i),
                QStringLiteral("Films"), QStringLiteral("movie"), QList<MediaEpisodePtr>{}, AttributeMap{}, QString());
        config.session = vktest::makeSession(
            {.items = std::move(films), .categories = {{MediaCategoryKind::movie, {QStringLiteral("Films")}}}});
        config.section = MediaLibrarySection::movies;
        auto *page = show(new MediaLibraryScreen(std::move(config)));
        // Tile 1 must be drawn right of tile 0 only in left to right.
        EXPECT_EQ(page->tileRect(1).center().x() > page->tileRect(0).center().x(), !rtl);
        int step = 0;
        for (const auto &[key, focus] : walk) {
            press(mirrored(key, rtl));
            EXPECT_EQ(libraryFocus(*page), QString::fromUtf8(focus)) << "step " << step;
            ++step;
        }
        root->navigator()->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    vktest::await(AppLanguage::choose(QStringLiteral("English")));
}

// Arrows and OK alone set a favourite: OK held flips it, OK let go plays
// (or opens) as before, and the page says so where the favourite is set.
TEST_F(RemoteKeys, LiveTvFavouriteByHoldingOk)
{
    LiveTvFields fields = newsChannels();
    int played = 0;
    fields.onPlay = [&](LiveTvChannelPtr) -> QCoro::Task<void> {
        ++played;
        co_return;
    };
    auto *page = show(new LiveTvScreen(std::move(fields)));
    press(Qt::Key_Right);
    press(Qt::Key_Down);
    const QString url = page->highlighted()->url();
    QWindow *window = root->window()->windowHandle();
    QTest::sendKeyEvent(QTest::Press, window, Qt::Key_Return, QString(), Qt::NoModifier);
    // waitUntil keeps the event loop running while Return stays down, until the page flips the
    // highlighted channel's star.
    ASSERT_TRUE(vktest::waitUntil([&] { return page->favouriteUrls().contains(url); }));
    QTest::sendKeyEvent(QTest::Release, window, Qt::Key_Return, QString(), Qt::NoModifier);
    EXPECT_EQ(played, 0) << "a hold does not play";
    // okActive must clear before the next press, or that press could count as part of this hold.
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->okActive(); })) << "let go for good";
    // A remote that repeats a held key: the first repeat is the hold.
    QTest::sendKeyEvent(QTest::Press, window, Qt::Key_Return, QString(), Qt::NoModifier);
    // The last argument marks the event as an auto-repeat. It is sent straight to the page for
    // each hold that follows.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(page, &repeat);
    // The first repeat counts as a hold, so the star that was set is removed.
    EXPECT_FALSE(page->favouriteUrls().contains(url));
    QTest::sendKeyEvent(QTest::Release, window, Qt::Key_Return, QString(), Qt::NoModifier);
    EXPECT_EQ(played, 0);
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->okActive(); }));
    // A held key's repeats sent as plain key-ups and key-downs stay one hold.
    QTest::sendKeyEvent(QTest::Press, window, Qt::Key_Return, QString(), Qt::NoModifier);
    QCoreApplication::sendEvent(page, &repeat);
    // This hold sets the star again. The three release and press pairs that follow must not flip
    // it further or play.
    EXPECT_FALSE(page->favouriteUrls().isEmpty());
    for (int i = 0; i < 3; ++i) {
        QTest::sendKeyEvent(QTest::Release, window, Qt::Key_Return, QString(), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Press, window, Qt::Key_Return, QString(), Qt::NoModifier);
    }
    QTest::sendKeyEvent(QTest::Release, window, Qt::Key_Return, QString(), Qt::NoModifier);
    EXPECT_EQ(played, 0);
    EXPECT_EQ(page->favouriteUrls(), QSet<QString>{url}) << "flipped once";
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->okActive(); }));
    // One more hold removes the star, so the plain press below starts with no favourites.
    QTest::sendKeyEvent(QTest::Press, window, Qt::Key_Return, QString(), Qt::NoModifier);
    QCoreApplication::sendEvent(page, &repeat);
    QTest::sendKeyEvent(QTest::Release, window, Qt::Key_Return, QString(), Qt::NoModifier);
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->okActive(); }));
    // Let go at once, OK plays.
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return played == 1; }));
    EXPECT_TRUE(page->favouriteUrls().isEmpty());
}

TEST_F(RemoteKeys, LibraryFavouriteByHoldingOk)
{
    int opened = 0;
    // The factory counts each request and returns no widget. It captures opened by reference, so
    // it is cleared at the end before that local goes away.
    MediaLibraryScreen::setDetailsFactory([&](const MediaDetailsRequest &) -> QWidget * {
        ++opened;
        return nullptr;
    });
    MediaLibraryConfig config;
    config.kind = MediaLibraryKind::movies;
    QList<MediaCatalogItemPtr> films;
    for (int i = 0; i < 4; ++i)
        films << std::make_shared<MediaCatalogItem>(
            QStringLiteral("Film %1").arg(i), QString(), QStringLiteral("http://127.0.0.1:9/v/%1").arg(i),
            QStringLiteral("Films"), QStringLiteral("movie"), QList<MediaEpisodePtr>{}, AttributeMap{}, QString());
    config.session = vktest::makeSession(
        {.items = std::move(films), .categories = {{MediaCategoryKind::movie, {QStringLiteral("Films")}}}});
    auto *page = show(new MediaLibraryScreen(std::move(config)));
    // The first Right enters the grid at index 0 and the second moves to index 1, whose URL the
    // hold must star.
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    const QString url = page->visibleItems().at(1)->url();
    QWindow *window = root->window()->windowHandle();
    QTest::sendKeyEvent(QTest::Press, window, Qt::Key_Return, QString(), Qt::NoModifier);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->favouriteUrls().contains(url); }));
    QTest::sendKeyEvent(QTest::Release, window, Qt::Key_Return, QString(), Qt::NoModifier);
    EXPECT_EQ(opened, 0) << "a hold opens nothing";
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->okActive(); }));
    // An arrow while OK is down is no hold.
    QTest::sendKeyEvent(QTest::Press, window, Qt::Key_Return, QString(), Qt::NoModifier);
    // An arrow pressed while OK is down cancels the hold, so nothing flips and nothing opens on
    // release.
    press(Qt::Key_Left);
    QTest::sendKeyEvent(QTest::Release, window, Qt::Key_Return, QString(), Qt::NoModifier);
    EXPECT_EQ(page->favouriteUrls(), QSet<QString>{url});
    EXPECT_EQ(opened, 0);
    // A plain OK now opens details once.
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return opened == 1; }));
    MediaLibraryScreen::setDetailsFactory({});
}

TEST_F(RemoteKeys, LibrarySearchGivesTheKeysBack)
{
    // The same check as for live TV. After each key the star and the x must not reach the field,
    // which keeps "star" and its two matches.
    for (const Qt::Key leave : {Qt::Key_Down, Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(leave);
        MediaLibraryConfig config;
        config.kind = MediaLibraryKind::movies;
        QList<MediaCatalogItemPtr> films;
        int n = 0;
        for (const char *title : {"Alien", "Lone Star", "Star Trek", "Westward"})
            films << std::make_shared<MediaCatalogItem>(
                QString::fromUtf8(title), QString(), QStringLiteral("http://127.0.0.1:9/v/%1").arg(++n),
                QStringLiteral("Films"), QStringLiteral("movie"), QList<MediaEpisodePtr>{}, AttributeMap{}, QString());
        config.session = vktest::makeSession(
            {.items = std::move(films), .categories = {{MediaCategoryKind::movie, {QStringLiteral("Films")}}}});
        config.section = MediaLibrarySection::movies;
        auto *page = show(new MediaLibraryScreen(std::move(config)));
        press(Qt::Key_Right);
        press(Qt::Key_Up, 2);
        ASSERT_TRUE(page->searchField()->hasFocus());
        type(QStringLiteral("star"));
        press(leave);
        EXPECT_FALSE(page->searchField()->hasFocus());
        harness->press(Qt::Key_Asterisk, QStringLiteral("*"));
        type(QStringLiteral("x"));
        EXPECT_EQ(page->searchField()->text(), QStringLiteral("star"));
        EXPECT_EQ(page->visibleItems().size(), 2);
        root->navigator()->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A window that gets a remote's keys without being the active window (a TV
// box's launcher keeps the system's focus): the keys still leave the search.
TEST_F(RemoteKeys, SearchGivesTheKeysBackInAWindowThatIsNotActive)
{
    // Another window is shown and activated, so the app's window receives keys while not active.
    auto *live = show(new LiveTvScreen(newsChannels()));
    QWidget elsewhere;
    elsewhere.resize(200, 100);
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    ASSERT_FALSE(root->window()->isActiveWindow());
    const auto typeInto = [&](const QString &text) {
        for (QChar c : text)
            harness->press(Qt::Key_unknown, QString(c));
    };
    // Focus is read through the window's focusWidget rather than hasFocus, since hasFocus follows
    // the application's focus widget, which belongs to the active window.
    const QWidget *window = root->window();
    press(Qt::Key_Right);
    press(Qt::Key_Up, 2);
    ASSERT_EQ(window->focusWidget(), live->searchField());
    typeInto(QStringLiteral("news"));
    press(Qt::Key_Down);
    EXPECT_NE(window->focusWidget(), live->searchField());
    harness->press(Qt::Key_Asterisk, QStringLiteral("*"));
    EXPECT_EQ(live->searchField()->text(), QStringLiteral("news"));
    // Only the star went to the page; the field text is unchanged.
    EXPECT_EQ(live->favouriteUrls().size(), 1) << "the star is the page's";
    // Down put the cursor on list 0. Three Ups go to the bar, then the field, and the third stays
    // in the field.
    press(Qt::Key_Up);
    press(Qt::Key_Up, 2);
    ASSERT_EQ(window->focusWidget(), live->searchField());
    // Escape leaves the field, so the x typed next must not reach it.
    press(Qt::Key_Escape);
    typeInto(QStringLiteral("x"));
    EXPECT_EQ(live->searchField()->text(), QStringLiteral("news"));
}
