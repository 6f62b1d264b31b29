// Every page, overlay and dialog in the four languages, at two window sizes
// and the largest text size, through the real root: the shared text painter
// reports every text it drew, and no title, number or button word may have
// been cut, nor two texts of one layer drawn over each other.
#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"
#include "test_session.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "playlist_sources.h"
#include "prefs/app_accessibility_settings.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "screens/library/media_library_screen.h"
#include "screens/live_tv/live_tv_screen.h"
#include "screens/playlist_manager/change_server_screen.h"
#include "screens/playlist_manager/playlist_service_form.h"
#include "screens/settings/about_screen.h"
#include "screens/settings/accessibility_screen.h"
#include "screens/settings/account_language_screens.h"
#include "screens/settings/parental_pin_screen.h"
#include "screens/settings/settings_screen.h"
#include "screens/settings/software_update_screen.h"
#include "screens/settings/storage_screen.h"
#include "services/device_manager.h"
#include "shell/velmora_app.h"
#include "ui/animation_clock.h"
#include "ui/page_navigator.h"
#include "ui/pin_dialogs.h"
#include "ui/text_painter.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// liveChannels() and movies() both build this many entries, and the sweep runs over all of them.
constexpr int kCount = 1669; // four digits: the count the sidebars must show whole

// Names follow i % 3: a long Latin name with an umlaut, an Arabic name with Latin words, or a
// Japanese name; for example i = 4 gives "قناة BBC News 4". Odd i goes to Sports and even i to
// News. The sixth field is 1000 + i, which has four digits for every i from 0 to 1668.
QList<LiveTvChannelPtr> liveChannels()
{
    QList<LiveTvChannelPtr> out;
    for (int i = 0; i < kCount; ++i) {
        const QString name = i % 3 == 0   ? QStringLiteral("EVENT %1: Zürich Night Football Championship").arg(i)
                             : i % 3 == 1 ? QStringLiteral("قناة BBC News %1").arg(i)
                                          : QStringLiteral("日本テレビ %1").arg(i);
        out.append(std::make_shared<LiveTvChannel>(name, QString(), QStringLiteral("http://127.0.0.1:9/c/%1").arg(i),
                                                   i % 2 ? QStringLiteral("Sports") : QStringLiteral("News"),
                                                   AttributeMap(), QString::number(1000 + i), QString(), QString()));
    }
    return out;
}

// Long Latin titles, odd i in Westerns and even i in Drama, matching the movie categories the
// sessions below register.
QList<MediaCatalogItemPtr> movies()
{
    QList<MediaCatalogItemPtr> out;
    for (int i = 0; i < kCount; ++i)
        out << std::make_shared<MediaCatalogItem>(QStringLiteral("The Long Title of Movie Number %1").arg(i), QString(),
                                                  QStringLiteral("http://127.0.0.1:9/v/%1").arg(i),
                                                  i % 2 ? QStringLiteral("Westerns") : QStringLiteral("Drama"),
                                                  QStringLiteral("movie"), QList<MediaEpisodePtr>{}, AttributeMap{},
                                                  QString());
    return out;
}

class LegibilitySweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removing the PIN first means the parental screens start with no PIN set. The clock is
        // frozen at 1000, so animations move only through explicit step() calls. Navigator
        // animation is switched off after start(), and the largest text size is chosen last.
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("legibility.sqlite"));
        vktest::await(SecureStore::remove(AppParentalControls::pinKey));
        vktest::await(AppParentalControls::initialize());
        vktest::await(AppMediaSettings::initialize());
        AppMediaSettings::registerCategories(MediaCategoryKind::live,
                                             {QStringLiteral("Sports"), QStringLiteral("News")});
        AnimationClock::instance().freeze(1000);
        root = std::make_unique<VelmoraApp>();
        harness.emplace(*root);
        root->start();
        root->navigator()->setAnimated(false);
        vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::extraLarge));
    }
    // Language and text size go back to English and standard before the store is reopened, so a
    // later test starts from the defaults.
    void TearDown() override
    {
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AnimationClock::instance().unfreeze();
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::standard));
        KeyValueStore::reopen();
    }

    // The harness takes the window size when it is built, so it is rebuilt; processEvents lets the
    // new size lay out before anything is painted.
    void resize(QSize size)
    {
        harness.reset();
        harness.emplace(*root, size);
        QCoreApplication::processEvents();
    }
    // Waiting for focus confirms the push took effect. The frozen clock is then stepped 50ms past
    // the transition length, so the page is fully in place when painted.
    template <typename Page>
    Page *show(Page *page)
    {
        root->navigator()->push(page);
        EXPECT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
        AnimationClock::instance().step(PageNavigator::transitionMs + 50);
        return page;
    }
    // The QPointer clears once the page is destroyed. Each poll flushes deferred deletes until
    // that happens, so the next scene does not paint the old page too. The waitUntil result is not
    // checked here.
    void leave(QWidget *page)
    {
        const QPointer<QWidget> watch(page);
        root->navigator()->remove(page);
        vktest::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !watch;
        });
    }

    // Paints the whole window once and checks what the painter reported.
    void check(const QString &scene)
    {
        SCOPED_TRACE(scene.toStdString());
        text::Recorder recorder;
        // A restyle drops the kept pictures, so every text is drawn afresh.
        if (auto *page = qobject_cast<KestrovaPage *>(root->navigator()->top()))
            page->restyle();
        root->grab();
        const auto &drawn = recorder.drawn();
        // With VK_SWEEP_VERBOSE set, prints how many texts were drawn and how many of them
        // directly on widgets, for each scene.
        if (qEnvironmentVariableIsSet("VK_SWEEP_VERBOSE")) {
            const auto onWidgets =
                std::count_if(drawn.begin(), drawn.end(), [](const text::DrawnText &t) { return t.onWidget; });
            std::cerr << scene.toStdString() << ": " << drawn.size() << " texts, " << onWidgets << " on widgets\n";
        }
        // A text field's own text: a field lower than its text line cuts what is typed.
        for (const QLineEdit *edit : root->findChildren<QLineEdit *>()) {
            // Only fields visible within the root are judged; hidden fields can keep any height.
            if (edit->isVisibleTo(root.get()) && edit->height() < edit->minimumSizeHint().height())
                ADD_FAILURE() << "field cut: \"" << edit->placeholderText().toStdString() << "\" " << edit->height()
                              << " high for a " << edit->minimumSizeHint().height() << " line";
        }
        for (const text::DrawnText &t : drawn) {
            // Label texts may be elided; any other role that was cut fails, with the position of
            // its ink.
            if (t.elided && t.role != text::Role::Label)
                ADD_FAILURE() << "cut: \"" << t.text.toStdString() << "\" at " << t.ink.x() << "," << t.ink.y();
        }
        // Each unordered pair is looked at once, since j starts after i.
        for (size_t i = 0; i < drawn.size(); ++i) {
            for (size_t j = i + 1; j < drawn.size(); ++j) {
                const text::DrawnText &a = drawn[i];
                const text::DrawnText &b = drawn[j];
                // Kept pictures are drawn on short-lived images whose addresses
                // repeat, so only texts drawn straight on a widget are compared.
                if (a.device != b.device || a.layer != b.layer || !a.onWidget)
                    continue;
                // Ink boxes hold the line's whole height; a pixel of touch is no overlap.
                const QRectF both = a.ink.adjusted(1, 1, -1, -1).intersected(b.ink.adjusted(1, 1, -1, -1));
                if (!both.isEmpty())
                    ADD_FAILURE() << "over each other: \"" << a.text.toStdString() << "\" and \""
                                  << b.text.toStdString() << "\"";
            }
        }
    }

    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
};

// Runs four languages at two sizes, eight passes in all, each through the live page, the library,
// settings with six cards, six more pages and the PIN dialogs.
TEST_F(LegibilitySweep, NothingMeaningfulIsCutOrOverdrawn)
{
    const QList<LiveTvChannelPtr> channels = liveChannels();
    const QList<MediaCatalogItemPtr> library = movies();
    for (const char *language : {"English", "Español", "Français", "العربية"}) {
        vktest::await(AppLanguage::choose(QString::fromUtf8(language)));
        for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
            resize(size);
            const QString where =
                QStringLiteral("%1 %2x%3 ").arg(QString::fromUtf8(language)).arg(size.width()).arg(size.height());

            LiveTvFields live;
            // The session carries all 1669 channels with both categories registered in SetUp, so
            // the sidebar counts reach four digits.
            live.session = vktest::makeSession(
                {.channels = channels,
                 .categories = {{MediaCategoryKind::live, {QStringLiteral("Sports"), QStringLiteral("News")}}}});
            live.previewEnabled = false;
            live.onSectionChanged = [](MediaLibrarySection) {};
            live.onPlay = [](LiveTvChannelPtr) -> QCoro::Task<void> { co_return; };
            auto *livePage = show(new LiveTvScreen(std::move(live)));
            harness->press(Qt::Key_Right); // a channel highlighted: the preview panel shows it
            vktest::spin(20ms);
            check(where + QStringLiteral("live"));
            leave(livePage);

            MediaLibraryConfig config;
            config.kind = MediaLibraryKind::movies;
            config.session = vktest::makeSession(
                {.items = library,
                 .categories = {{MediaCategoryKind::movie, {QStringLiteral("Westerns"), QStringLiteral("Drama")}}}});
            config.section = MediaLibrarySection::movies;
            auto *libraryPage = show(new MediaLibraryScreen(std::move(config)));
            check(where + QStringLiteral("library"));
            leave(libraryPage);

            auto *settings = show(new SettingsScreen([] {}, {}));
            check(where + QStringLiteral("settings"));
            for (const char *card : {"Hide Live Categories", "Hidden Channels", "Clear Channel History",
                                     "Clock & weather", "Clock Display", "Live OK button"}) {
                // Each card is opened, checked, and closed with Escape. The wait for
                // SettingsOverlay::none keeps one card's overlay from being painted with the next.
                settings->openCard(QString::fromUtf8(card));
                vktest::spin(20ms);
                check(where + QString::fromUtf8(card));
                harness->press(Qt::Key_Escape);
                ASSERT_TRUE(vktest::waitUntil([&] { return settings->openedOverlay() == SettingsOverlay::none; }));
            }
            leave(settings);

            // Factories give each pass a fresh page, and leave() destroys it before the next page
            // is shown.
            const std::vector<std::pair<const char *, std::function<KestrovaPage *()>>> pages{
                {"accessibility", [] { return new AccessibilityScreen; }},
                {"parental pin", [] { return new ParentalPinScreen; }},
                {"language", [] { return new LanguageScreen; }},
                {"storage", [] { return new StorageScreen; }},
                {"software update", [] { return new SoftwareUpdateScreen; }},
                {"about", [] { return new AboutScreen([] {}); }},
            };
            for (const auto &[name, make] : pages) {
                auto *page = show(make());
                check(where + QString::fromUtf8(name));
                leave(page);
            }

            auto *pinPage = show(new ParentalPinScreen);
            // The setup dialog is awaited later; waiting for the child dialog here makes sure it
            // is on screen before the first check.
            auto setup = PinSetupDialog::open(pinPage);
            ASSERT_TRUE(vktest::waitUntil([&] { return root->findChild<PinSetupDialog *>() != nullptr; }));
            check(where + QStringLiteral("pin setup"));
            harness->typeDigits("1234");
            check(where + QStringLiteral("pin confirm"));
            // A second PIN that differs from 1234 makes Save end in the mismatch state checked
            // next.
            harness->typeDigits("9999");
            harness->pressTimes(Qt::Key_Down, 4); // from "1" down to Save
            harness->press(Qt::Key_Return);
            check(where + QStringLiteral("pin mismatch"));
            harness->press(Qt::Key_Escape);
            // Escape cancels the setup, so the awaited result is nullopt.
            EXPECT_EQ(vktest::await(std::move(setup)), std::nullopt);
            // The validator rejects every input, so whatever is typed never counts as a valid PIN;
            // Escape then ends the dialog with nullopt.
            auto entry = PinEntryDialog::open(pinPage, QStringLiteral("Enter 4-Digit PIN"),
                                              [](const QString &) { return false; });
            ASSERT_TRUE(vktest::waitUntil([&] { return root->findChild<PinEntryDialog *>() != nullptr; }));
            harness->typeDigits("1111");
            check(where + QStringLiteral("pin entry"));
            harness->press(Qt::Key_Escape);
            EXPECT_EQ(vktest::await(std::move(entry)), std::nullopt);
            // The closed dialogs are flushed here, so leave() waits only for the page itself.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            leave(pinPage);
        }
    }
}

} // namespace

namespace {

// The playlist manager, its form and its dialogs the same way, at the largest
// text: the device key and every button word whole.
TEST_F(LegibilitySweep, ThePlaylistManagerAndItsFormAreWhole)
{
    // The manager waits below for loadedIdentity(), which this identity supplies.
    KeyValueStore::instance().setString(DeviceManager::identityKey,
                                        QStringLiteral(R"({"mac":"02:AA:BB:CC:DD:01","key":"12345678"})"));
    // The portal endpoint variable is set to empty for this test and unset at its end.
    qputenv("VK_PORTAL_ENDPOINT", "");
    vktest::M3uSource source("Deportes de la mañana en alta definición");
    for (const char *language : {"English", "Español", "Français", "العربية"}) {
        vktest::await(AppLanguage::choose(QString::fromUtf8(language)));
        for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
            resize(size);
            const QString where =
                QStringLiteral("%1 %2x%3 ").arg(QString::fromUtf8(language)).arg(size.width()).arg(size.height());
            auto *manager = show(new ChangeServerScreen);
            // The manager must have its identity and be done restoring, so the service count below
            // is final.
            ASSERT_TRUE(vktest::waitUntil([&] {
                return manager->services().loadedIdentity().has_value() && !manager->services().isRestoring();
            }));
            check(where + QStringLiteral("manager"));
            // One Down per saved service steps past the tiles to the add card: none with no
            // service, one with one.
            harness->pressTimes(Qt::Key_Down, int(manager->services().services().size()));
            harness->press(Qt::Key_Return); // the add card
            ASSERT_TRUE(manager->state().formShown());
            check(where + QStringLiteral("form m3u"));
            harness->press(Qt::Key_Up);
            // From the form's top, the toggle for the other form type lies to the right in
            // left-to-right layouts and to the left in right-to-left ones; Return then opens the
            // xtream form.
            harness->press(manager->layoutDirection() == Qt::RightToLeft ? Qt::Key_Left : Qt::Key_Right);
            harness->press(Qt::Key_Return);
            ASSERT_TRUE(manager->state().xtreamForm());
            check(where + QStringLiteral("form xtream"));
            harness->press(Qt::Key_Escape);
            ASSERT_FALSE(manager->state().formShown());
            // The store is kept across passes, so only the first pass adds the service. Escape on
            // the delete confirmation keeps it, so the other seven passes find one service and
            // skip this block.
            if (manager->services().services().isEmpty()) {
                // One saved service, added by keys, for the tile and its dialogs.
                harness->press(Qt::Key_Return);
                // Each character is sent as text with Key_unknown, which types non-ASCII letters
                // such as ñ that have no key code of their own.
                for (QChar c : QStringLiteral("Deportes de la mañana en alta definición"))
                    harness->press(Qt::Key_unknown, QString(c));
                harness->press(Qt::Key_Down);
                for (QChar c : source.url())
                    harness->press(Qt::Key_unknown, QString(c));
                harness->pressTimes(Qt::Key_Down, 4); // on to Save, where the walk stops
                harness->press(Qt::Key_Return);
                // The 10s timeout gives the save, which loads the source, time to finish.
                ASSERT_TRUE(vktest::waitUntil(
                    [&] { return !manager->state().formShown() && manager->services().services().size() == 1; }, 10s));
            }
            check(where + QStringLiteral("manager with a service"));
            // Two Ups move from the add card back to the service tile; Return opens its options
            // overlay, and five Downs then reach the delete entry.
            harness->pressTimes(Qt::Key_Up, 2);
            harness->press(Qt::Key_Return);
            ASSERT_EQ(manager->overlayKind(), QStringLiteral("options"));
            check(where + QStringLiteral("options"));
            harness->pressTimes(Qt::Key_Down, 5);
            harness->press(Qt::Key_Return);
            ASSERT_EQ(manager->overlayKind(), QStringLiteral("confirmDelete"));
            check(where + QStringLiteral("delete confirmation"));
            harness->press(Qt::Key_Escape);
            ASSERT_EQ(manager->overlayKind(), QString());
            leave(manager);
        }
    }
    qunsetenv("VK_PORTAL_ENDPOINT");
}

} // namespace

namespace {

// Pictures for the documentation (with VK_SCREENSHOT_DIR set): the cases the
// sweep guards, at the largest text size.
TEST_F(LegibilitySweep, Screenshots)
{
    // Spinning 300ms gives pending paints and layout time to run before each picture is taken.
    const auto settle = [] { vktest::spin(300ms); };
    vktest::await(AppLanguage::choose(QStringLiteral("Français")));
    auto *pinPage = show(new ParentalPinScreen);
    auto setup = PinSetupDialog::open(pinPage);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->findChild<PinSetupDialog *>() != nullptr; }));
    settle();
    harness->screenshot("pin-setup-fr-150");
    harness->press(Qt::Key_Escape);
    EXPECT_EQ(vktest::await(std::move(setup)), std::nullopt);
    leave(pinPage);

    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    LiveTvFields live;
    // Thirty channels are enough to show Latin and Japanese names inside a right-to-left layout.
    live.session = vktest::makeSession(
        {.channels = liveChannels().mid(0, 30),
         .categories = {{MediaCategoryKind::live, {QStringLiteral("Sports"), QStringLiteral("News")}}}});
    live.previewEnabled = false;
    live.onSectionChanged = [](MediaLibrarySection) {};
    live.onPlay = [](LiveTvChannelPtr) -> QCoro::Task<void> { co_return; };
    auto *livePage = show(new LiveTvScreen(std::move(live)));
    harness->press(Qt::Key_Right);
    settle();
    harness->screenshot("live-ar-latin-names");
    leave(livePage);

    vktest::await(AppLanguage::choose(QStringLiteral("English")));
    MediaLibraryConfig config;
    config.kind = MediaLibraryKind::movies;
    config.session = vktest::makeSession(
        {.items = movies().mid(0, 200) + movies(),
         .categories = {{MediaCategoryKind::movie, {QStringLiteral("Westerns"), QStringLiteral("Drama")}}}});
    config.section = MediaLibrarySection::movies;
    auto *libraryPage = show(new MediaLibraryScreen(std::move(config)));
    settle();
    harness->screenshot("library-150");
    leave(libraryPage);

    // The text size goes back to standard so that only the larger focus changes the picture;
    // TearDown sets it to standard again in any case.
    vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::standard));
    vktest::await(AppAccessibilitySettings::setLargerFocus(true));
    auto *settings = show(new SettingsScreen([] {}, {}));
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Right);
    // The frozen clock needs explicit steps for the focus to move; 300ms is stepped again after
    // the language change.
    AnimationClock::instance().step(300);
    settle();
    harness->screenshot("settings-larger-focus");
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    AnimationClock::instance().step(300);
    settle();
    harness->screenshot("settings-larger-focus-ar");
    // Larger focus is switched off here because TearDown does not reset it.
    vktest::await(AppAccessibilitySettings::setLargerFocus(false));
    leave(settings);
}

} // namespace

namespace {

// The live page and the library with names as playlists give them (a long
// category led by a year, a title led by a number), every place the key
// cursor can stand, at the largest text size in four languages: no category
// name may be cut, and no chip's or title's text may stand taller than its box.
TEST_F(LegibilitySweep, LiveAndLibraryKeepEveryNameWhole)
{
    // A long category that starts with a year, and a French one.
    const QStringList categories = {QStringLiteral("2018 RELEASES AND MORE MOVIES"),
                                    QStringLiteral("Documentaires et reportages")};
    QList<LiveTvChannelPtr> channels;
    QList<MediaCatalogItemPtr> items;
    // Entries alternate by i: even i gets a name that starts with "5 (720p)" in the first
    // category, odd i a "100 Greatest" name in the second; for example, i = 0 gives "5 (720p) 0"
    // in "2018 RELEASES AND MORE MOVIES".
    for (int i = 0; i < 40; ++i) {
        const QString name = i % 2 ? QStringLiteral("100 Greatest Stand-ups Of All Time %1").arg(i)
                                   : QStringLiteral("5 (720p) %1").arg(i);
        channels.append(
            std::make_shared<LiveTvChannel>(name, QString(), QStringLiteral("http://127.0.0.1:9/c/%1.ts").arg(i),
                                            categories[i % 2], AttributeMap(), QString(), QString(), QString()));
        items << std::make_shared<MediaCatalogItem>(name, QString(), QStringLiteral("http://127.0.0.1:9/v/%1").arg(i),
                                                    categories[i % 2], QStringLiteral("movie"),
                                                    QList<MediaEpisodePtr>{}, AttributeMap{}, QString());
    }
    // The category and height checks use their own recorder and paint, and check() then paints
    // again for the cut and overlap checks. Text may stand 1px taller than its box: ink 31 high in
    // a box 30 high passes, while 32 fails.
    const auto whole = [&](const QString &scene) {
        SCOPED_TRACE(scene.toStdString());
        text::Recorder recorder;
        if (auto *page = qobject_cast<KestrovaPage *>(root->navigator()->top()))
            page->restyle();
        root->grab();
        for (const text::DrawnText &t : recorder.drawn()) {
            if (categories.contains(t.text) && t.elided)
                ADD_FAILURE() << "category cut: \"" << t.text.toStdString() << "\" in " << t.box.width() << "x"
                              << t.box.height();
            if ((t.role == text::Role::Chip || t.role == text::Role::Title) && t.ink.height() > t.box.height() + 1)
                ADD_FAILURE() << "taller than its box: \"" << t.text.toStdString() << "\" " << t.ink.height() << " in "
                              << t.box.height();
        }
        check(scene);
    };
    for (const char *language : {"English", "Español", "Français", "العربية"}) {
        vktest::await(AppLanguage::choose(QString::fromUtf8(language)));
        for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
            resize(size);
            const QString where =
                QStringLiteral("%1 %2x%3 ").arg(QString::fromUtf8(language)).arg(size.width()).arg(size.height());
            LiveTvFields live;
            live.session =
                vktest::makeSession({.channels = channels, .categories = {{MediaCategoryKind::live, categories}}});
            live.previewEnabled = false;
            live.onSectionChanged = [](MediaLibrarySection) {};
            live.onPlay = [](LiveTvChannelPtr) -> QCoro::Task<void> { co_return; };
            auto *livePage = show(new LiveTvScreen(std::move(live)));
            // The sidebar sits beside the list, so the key toward the list is mirrored in
            // right-to-left languages.
            const bool rtl = livePage->layoutDirection() == Qt::RightToLeft;
            const Qt::Key towardsList = rtl ? Qt::Key_Left : Qt::Key_Right;
            whole(where + QStringLiteral("live sidebar"));
            harness->press(towardsList);
            whole(where + QStringLiteral("live list"));
            harness->press(Qt::Key_Up);
            // The assert confirms that Up from the list reached the section bar before that bar is
            // checked.
            ASSERT_TRUE(livePage->sectionKeyCursor().has_value());
            whole(where + QStringLiteral("live section bar"));
            leave(livePage);

            MediaLibraryConfig config;
            config.kind = MediaLibraryKind::movies;
            config.session =
                vktest::makeSession({.items = items, .categories = {{MediaCategoryKind::movie, categories}}});
            config.section = MediaLibrarySection::movies;
            auto *libraryPage = show(new MediaLibraryScreen(std::move(config)));
            whole(where + QStringLiteral("library sidebar"));
            // The library reuses the live page's direction, which holds because the language is
            // the same within a pass.
            harness->press(towardsList);
            whole(where + QStringLiteral("library grid"));
            harness->press(Qt::Key_Up);
            ASSERT_TRUE(libraryPage->sectionBarFocused());
            whole(where + QStringLiteral("library section bar"));
            leave(libraryPage);
        }
    }
}

} // namespace
