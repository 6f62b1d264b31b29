/*
 * Drives the playlist service form through a real app root, a screen harness and a test portal,
 * checking remote-key navigation, editing, tab switching, saving and the messages shown on
 * failure, plus the form's pure layout geometry. Each FormTest starts from a fresh profile and
 * portal in SetUp; open() starts the root, waits for the manager state to finish restoring and
 * syncing, pushes a host page and opens the add form, so every key press lands on a settled page.
 * TearDown dismantles in reverse order and resets language, secure store, cache and key-value
 * store. The ServiceFormLayout tests call static PlaylistServiceForm functions and need no window.
 */
#include "async_test.h"
#include "screen_harness.h"
#include "test_portal.h"
#include "test_profile.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "form_host_page.h"
#include "home_started.h"
#include "playlist_sources.h"
#include "prefs/app_language.h"
#include "qstring_printer.h"
#include "screens/playlist_manager/manager_state.h"
#include "screens/playlist_manager/playlist_service_form.h"
#include "services/active_playlist.h"
#include "services/device_manager.h"
#include "services/saved_service_lookup.h"
#include "shell/home_placeholder.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "sources/playlist_cache.h"
#include "stored_values.h"
#include "ui/animation_clock.h"
#include "ui/click_sound.h"
#include "ui/page_navigator.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace vk;
using namespace std::chrono_literals;
using Playlist = vktest::TestPortal::Playlist;
using Fault = vktest::TestPortal::Fault;

namespace {

using vktest::kKey;
using vktest::kMac;
using vktest::kv;

// Used as a password and inside URLs, so a test can check that the typed secret or the address
// holding it never shows up in an error text.
const QString kSecret = QStringLiteral("Pw5ecret77");

// Empty when there is none.
QJsonObject record(const QString &id)
{
    // Turning a missing record into an empty object lets callers chain value(...).toString() and
    // get an empty string instead of checking the optional.
    return vktest::record(id).value_or(QJsonObject());
}

// Fixture for tests that need the live form; the members below are torn down explicitly in
// TearDown, harness and root before the portal they talk to.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A named, fresh profile means no saved services carry over from an earlier test.
        vktest::freshServiceProfile("service-form.sqlite");
        // A no-op player keeps click sounds silent; one test swaps in a counting player, and
        // TearDown puts back the empty one.
        ClickSound::setPlayerForTests([] {});
        // Emplaced before any app exists, so the root and manager state find the portal from their
        // first request.
        portal.emplace();
    }
    void TearDown() override
    {
        // Harness first, as it holds a reference to *root; the DeferredDelete flush then destroys
        // pages released with deleteLater before the portal goes.
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Gives queued work 20 ms to run while the portal still exists.
        vktest::spin(20ms);
        portal.reset();
        ClickSound::setPlayerForTests({});
        // Tests that switch to Arabic would otherwise leave later tests reading translated
        // messages; the call is awaited because choosing a language is asynchronous.
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        KeyValueStore::reopen();
    }

    // The host page on top of the real root, the form opened for adding.
    void open(QSize size = QSize(1280, 720))
    {
        // Harness is built on *root, so root must exist first; the size is the window the layout
        // is computed for.
        root = std::make_unique<VelmoraApp>();
        harness.emplace(*root, size);
        root->start();
        auto state = ManagerState::create(PlaylistManagerRequest{});
        state->start();
        // The first key press must not race the initial restore or sync of saved services, which
        // rewrites the state the form reads.
        ASSERT_TRUE(vktest::waitUntil(
            [&] { return !state->playlistServices().isRestoring() && !state->playlistServices().isSyncing(); }));
        // The navigator takes the page; the QPointer turns null if the page is deleted, which the
        // Connect test relies on.
        page = new vktest::FormHostPage(state);
        root->navigator()->push(page);
        // Key presses only reach the form once the page is shown and focused; the 350 ms spin then
        // lets the push settle.
        ASSERT_TRUE(vktest::waitUntil([&] { return page->isVisible() && page->hasFocus(); }));
        vktest::spin(350ms);
        form()->openAddPlaylistForm();
    }
    ManagerState &state() const { return *page->state; }
    PlaylistServiceForm *form() const { return page->form; }
    // Field indexes: 0 name, 1 URL, 2 username, 3 password (both only on the Xtream tab), 4
    // protection code.
    QLineEdit *edit(int field) const { return form()->edit(field); }
    void press(Qt::Key key, const QString &text = {}) const { harness->press(key, text); }
    // Types as a keyboard does: one key press a character.
    void type(const QString &text) const
    {
        for (const QChar c : text) {
            // Qt::Key values for letters equal uppercase ASCII, so 'a' becomes 0x41, Qt::Key_A,
            // with text "a"; ':' maps to 0x3a, Qt::Key_Colon; anything past ASCII goes as
            // Key_unknown carrying only its text.
            const char16_t u = c.toUpper().unicode();
            harness->press(u < 0x7f ? Qt::Key(u) : Qt::Key_unknown, QString(c));
        }
    }
    // Where the remote's highlight is, and which field holds the keyboard focus ("-" none).
    QString focusText() const
    {
        // Scans all five edits; for example the highlight on the URL with its edit focused reads
        // "field.1/1", the save button reads "save/-".
        QString focused = QStringLiteral("-");
        for (int field = 0; field < 5; ++field) {
            if (QApplication::focusWidget() == edit(field))
                focused = QString::number(field);
        }
        return form()->position() + QLatin1Char('/') + focused;
    }
    // Centre of a named rect in page coordinates, used as a click target by the harness.
    QPointF centreOf(const QString &name) const { return page->pageLayout().rect(name).center(); }
    void waitSaved()
    {
        // Waits up to 10 s for the save to end, then 50 ms more so what follows it (closing the
        // form, the page message) has been processed.
        ASSERT_TRUE(vktest::waitUntil([&] { return !state().playlistServices().isSaving(); }, 10s));
        vktest::spin(50ms);
    }

    std::optional<vktest::TestPortal> portal;
    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
    QPointer<vktest::FormHostPage> page;
};

// ---- the remote's keys ----

TEST_F(FormTest, UpAndDownWalkEveryPositionOfEachTabClampedAtBothEnds)
{
    // The M3U tab shows only fields 0, 1 and 4, so Down walks 0 → 1 → 4 → save and stays on save;
    // Up stops on the tab row, which never holds the keyboard.
    open();
    // Opening highlights the name field and gives it the keyboard.
    EXPECT_EQ(focusText(), "field.0/0");
    QStringList walk;
    for (int i = 0; i < 4; ++i) {
        press(Qt::Key_Down);
        walk.append(focusText());
    }
    EXPECT_EQ(walk, (QStringList{"field.1/1", "field.4/4", "save/-", "save/-"}));
    walk.clear();
    for (int i = 0; i < 5; ++i) {
        press(Qt::Key_Up);
        walk.append(focusText());
    }
    EXPECT_EQ(walk, (QStringList{"field.4/4", "field.1/1", "field.0/0", "tabs/-", "tabs/-"}));

    // Xtream: Right then Enter on the tab row.
    press(Qt::Key_Right);
    // highlightedTab() true means the Xtream tab is highlighted; Enter then selects it.
    EXPECT_TRUE(form()->highlightedTab());
    press(Qt::Key_Return);
    EXPECT_TRUE(state().xtreamForm());
    walk.clear();
    for (int i = 0; i < 7; ++i) {
        press(Qt::Key_Down);
        walk.append(focusText());
    }
    // With fields 2 and 3 now shown, the first Down from the tab row lands on the name field.
    EXPECT_EQ(walk, (QStringList{"field.0/0", "field.1/1", "field.2/2", "field.3/3", "field.4/4", "save/-", "save/-"}));
    // Tab and Backtab follow the same order.
    QTest::sendKeyEvent(QTest::Click, root->windowHandle(), Qt::Key_Backtab, QString(), Qt::ShiftModifier);
    EXPECT_EQ(focusText(), "field.4/4");
    press(Qt::Key_Tab);
    EXPECT_EQ(focusText(), "save/-");
    // Auto-repeat moves too.
    for (int i = 0; i < 3; ++i)
        QTest::sendKeyEvent(QTest::Press, root->windowHandle(), Qt::Key_Up, QString(), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, root->windowHandle(), Qt::Key_Up, QString(), Qt::NoModifier);
    EXPECT_EQ(focusText(), "field.2/2");
}

TEST_F(FormTest, TypingAtOpeningLandsInTheNameAndLeftRightMoveTheCursor)
{
    open();
    // Nothing needs to be clicked first: the name edit has the keyboard at opening, and every
    // keystroke is mirrored into formTexts.
    type(QStringLiteral("Casa"));
    EXPECT_EQ(edit(0)->text(), "Casa");
    EXPECT_EQ(state().formTexts().name, "Casa");
    EXPECT_EQ(focusText(), "field.0/0");
    // Inside a field Left and Right move the cursor, not the highlight: "Casa" with the cursor at
    // 4 goes to 2, then 3; Backspace there removes the 's', giving "Caa".
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    EXPECT_EQ(edit(0)->cursorPosition(), 2);
    press(Qt::Key_Right);
    EXPECT_EQ(edit(0)->cursorPosition(), 3);
    EXPECT_EQ(focusText(), "field.0/0");
    press(Qt::Key_Backspace);
    EXPECT_EQ(edit(0)->text(), "Caa");
    EXPECT_TRUE(state().formShown());
    // A click into a field moves the highlight with the keyboard focus.
    harness->click(centreOf("field.4"));
    EXPECT_EQ(focusText(), "field.4/4");
    press(Qt::Key_Up);
    EXPECT_EQ(focusText(), "field.1/1");
}

// A highlighted field takes every editing key from the first one, not only
// after something was typed.
TEST_F(FormTest, AFreshFieldTakesBackspaceDeleteHomeAndEnd)
{
    open();
    // Text set through the state and rebuilt, so the edit shows "Casa" without having received any
    // key yet.
    state().formTexts().name = QStringLiteral("Casa");
    state().rebuild();
    ASSERT_EQ(focusText(), "field.0/0");
    // Cursor 4, Home → 0; Delete removes 'C' → "asa"; End then Backspace → "as", which also
    // reaches the state.
    edit(0)->setCursorPosition(4);
    press(Qt::Key_Home);
    EXPECT_EQ(edit(0)->cursorPosition(), 0);
    press(Qt::Key_Delete);
    EXPECT_EQ(edit(0)->text(), "asa");
    press(Qt::Key_End);
    press(Qt::Key_Backspace);
    EXPECT_EQ(edit(0)->text(), "as");
    EXPECT_EQ(state().formTexts().name, "as");
    // Away to the tabs and back: the field has the keys again at once.
    press(Qt::Key_Up);
    press(Qt::Key_Down);
    press(Qt::Key_Backspace);
    EXPECT_EQ(edit(0)->text(), "a");
}

TEST_F(FormTest, EnterGoesFromTheNameToTheSaveButton)
{
    // On the M3U tab Enter advances like Down: name → URL → protection code → save.
    open();
    EXPECT_EQ(focusText(), "field.0/0");
    QStringList walk;
    for (int i = 0; i < 3; ++i) {
        press(Qt::Key_Return);
        walk.append(focusText());
    }
    EXPECT_EQ(walk, (QStringList{"field.1/1", "field.4/4", "save/-"}));
}

TEST_F(FormTest, LeftAndRightOnTheTabRowFollowTheMirroredOrderInArabic)
{
    // Chosen before open() so the root is built right-to-left.
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    open();
    ASSERT_EQ(page->layoutDirection(), Qt::RightToLeft);
    press(Qt::Key_Up);
    ASSERT_EQ(form()->position(), "tabs");
    // The M3U tab is the right one here.
    EXPECT_GT(centreOf("tab.m3u").x(), centreOf("tab.xtream").x());
    // Mirrored, the M3U tab is on the right, so Left moves to Xtream and Right moves back.
    press(Qt::Key_Left);
    EXPECT_TRUE(form()->highlightedTab());
    press(Qt::Key_Right);
    EXPECT_FALSE(form()->highlightedTab());
}

TEST_F(FormTest, EscapeInsideAFieldClosesAndEmptiesEveryTextBeyondUndo)
{
    open();
    press(Qt::Key_Right); // focuses the name field
    // Up to the tab row, Right and Enter select Xtream, then Down returns to the name field.
    press(Qt::Key_Up);
    press(Qt::Key_Right);
    press(Qt::Key_Return); // Xtream
    press(Qt::Key_Down);
    type(QStringLiteral("Tele"));
    press(Qt::Key_Down);
    type(QStringLiteral("http://server:8080/get.php?password=") + kSecret);
    press(Qt::Key_Down);
    type(QStringLiteral("ana"));
    press(Qt::Key_Down);
    type(kSecret);
    ASSERT_EQ(state().formTexts().password, kSecret);
    ASSERT_EQ(focusText(), "field.3/3");
    // Escape from the password field closes the form and empties all five edits, and clears their
    // undo history too, so undo() cannot bring the typed secret back.
    press(Qt::Key_Escape);
    EXPECT_FALSE(state().formShown());
    EXPECT_EQ(state().formTexts(), ServiceFormTexts{});
    for (int field = 0; field < 5; ++field) {
        EXPECT_EQ(edit(field)->text(), "") << field;
        EXPECT_FALSE(edit(field)->isUndoAvailable()) << field;
        edit(field)->undo();
        EXPECT_EQ(edit(field)->text(), "") << field;
    }
    EXPECT_EQ(state().formTexts(), ServiceFormTexts{});
    // The page gets the keyboard back once the form closes.
    EXPECT_TRUE(page->hasFocus());
}

TEST_F(FormTest, TheBackButtonClosesAndKeysTheFormDoesNotUseReachTheRoot)
{
    open();
    int clicks = 0;
    // Counting clicks shows F5, unused by the form, still reaches the root's handling, first from
    // the highlight and then from inside the name field.
    ClickSound::setPlayerForTests([&clicks] { ++clicks; });
    press(Qt::Key_F5);
    EXPECT_EQ(clicks, 1);
    press(Qt::Key_Return); // into the name field
    press(Qt::Key_F5);
    EXPECT_EQ(clicks, 2);
    type(QStringLiteral("x"));
    // The on-screen back button closes the form and drops the typed "x".
    harness->click(centreOf("back"));
    EXPECT_FALSE(state().formShown());
    EXPECT_EQ(edit(0)->text(), "");
    // The remote's Back key, from inside a field.
    form()->openAddPlaylistForm();
    type(QStringLiteral("y"));
    ASSERT_EQ(focusText(), "field.0/0");
    // The remote's Back key from inside a field must do the same.
    press(Qt::Key_Back);
    EXPECT_FALSE(state().formShown());
    EXPECT_EQ(edit(0)->text(), "");
}

// ---- tabs and editing ----

TEST_F(FormTest, M3uEmptiesTheAccountXtreamKeepsTheRest)
{
    open();
    state().setXtreamForm(true);
    state().formTexts() = {.name = "N", .url = "http://u", .username = "ana", .password = kSecret};
    state().rebuild();
    // Switching to M3U empties username and password and clears the error, and the username edit
    // is hidden.
    state().setFormError(QStringLiteral("old error"));
    harness->click(centreOf("tab.m3u"));
    EXPECT_FALSE(state().xtreamForm());
    EXPECT_EQ(state().formTexts().username, "");
    EXPECT_EQ(state().formTexts().password, "");
    EXPECT_EQ(state().formError(), std::nullopt);
    EXPECT_FALSE(edit(2)->isVisible());
    // Back on Xtream the name and URL survive, and the error is cleared again.
    state().setFormError(QStringLiteral("old error"));
    harness->click(centreOf("tab.xtream"));
    EXPECT_TRUE(state().xtreamForm());
    EXPECT_EQ(state().formTexts().name, "N");
    EXPECT_EQ(state().formTexts().url, "http://u");
    EXPECT_EQ(state().formError(), std::nullopt);
    EXPECT_TRUE(edit(3)->isVisible());
    // Both secret fields echo as passwords; label and hint are static and take the field index and
    // the Xtream flag.
    EXPECT_EQ(edit(3)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit(4)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit(1)->placeholderText(), "http://server:8080");
    EXPECT_EQ(edit(4)->placeholderText(), "El mismo código configurado en la web");
    EXPECT_EQ(PlaylistServiceForm::hint(1, false), "http://tv.velmorakestrova.com/get.php?username=...&type=m3u_plus");
    EXPECT_EQ(PlaylistServiceForm::label(1, false), "Entra en M3U");
    EXPECT_EQ(PlaylistServiceForm::label(1, true), "URL + Puerto");
}

TEST_F(FormTest, AnEditOpensOnXtreamForAnAccountAndAnAddAfterItIsEmpty)
{
    // The stored type says m3u but the secure record holds a username and password, and the edit
    // must still open on Xtream; the spaces around the user agent must reach formTexts untouched.
    kv().setString(active_keys::services, R"([{"id":"a","name":"Vieja","type":"m3u"}])");
    vktest::await(SecureStore::write(PlaylistServices::secureServiceKey("a"),
                                     R"({"url":"http://x:8080","username":"ana","password":"pa","type":"m3u",)"
                                     R"("userAgent":" UA/1 ","referrer":"","expiryDate":"2030-01-01"})"));
    // Failing the first get_lists request keeps the portal sync from rewriting the seeded service
    // list.
    portal->faultOn("get_lists", 1, Fault{});
    open();
    // The add form opened by open() is closed first, so the edit opens a fresh form.
    state().setFormShown(false);
    form()->cancelAddPlaylistForm();
    // The edit request fills and shows the form asynchronously, hence the wait on formShown.
    vktest::await(state().requestServiceAccess(state().playlistServices().services().first(), QStringLiteral("edit")));
    ASSERT_TRUE(vktest::waitUntil([&] { return state().formShown(); }));
    EXPECT_TRUE(state().xtreamForm());
    EXPECT_EQ(state().editingServiceId(), QString("a"));
    EXPECT_EQ(edit(0)->text(), "Vieja");
    EXPECT_EQ(edit(1)->text(), "http://x:8080");
    EXPECT_EQ(edit(2)->text(), "ana");
    EXPECT_EQ(state().formTexts().userAgent, " UA/1 ");
    EXPECT_EQ(state().formTexts().expiryDate, "2030-01-01");
    EXPECT_EQ(focusText(), "field.0/0");

    // After an edit, cancel and add must reset tab, texts, editing id and error: nothing of the
    // edited service may remain.
    form()->cancelAddPlaylistForm();
    form()->openAddPlaylistForm();
    EXPECT_FALSE(state().xtreamForm());
    EXPECT_EQ(state().formTexts(), ServiceFormTexts{});
    EXPECT_EQ(state().editingServiceId(), std::nullopt);
    EXPECT_EQ(state().formError(), std::nullopt);
    for (int field = 0; field < 5; ++field)
        EXPECT_EQ(edit(field)->text(), "") << field;
}

TEST_F(FormTest, AFailedEditReadShowsTheMessageAndLeavesTheFormClosed)
{
    // No secure record is written for "a", so reading its details fails; the message goes to the
    // page and the form stays closed.
    kv().setString(active_keys::services, R"([{"id":"a","name":"Vieja","type":"m3u"}])");
    portal->faultOn("get_lists", 1, Fault{});
    open();
    form()->cancelAddPlaylistForm();
    vktest::await(form()->editService(PlaylistServiceEntry{"a", "Vieja", "m3u", std::nullopt}));
    EXPECT_FALSE(state().formShown());
    EXPECT_EQ(page->message.text(), "Could not edit service: Saved service details are unavailable.");
}

// ---- saving ----

struct BadAddressCase {
    const char *name;
    QString serviceName;
    // Replaced at run time by vktest::refusingAddress, which carries the secret in its query.
    QString url; // "CLOSED" stands for a loopback port nobody listens on
    bool xtream;
    const char *error;
};

// Runs the FormTest fixture once per BadAddressCase.
class BadAddressTest : public FormTest, public ::testing::WithParamInterface<BadAddressCase> {};

TEST_P(BadAddressTest, ShowsTheLoadersOwnTextWithoutTheAddress)
{
    const BadAddressCase &c = GetParam();
    open();
    const QString url =
        c.url == QLatin1String("CLOSED") ? vktest::refusingAddress("/get.php?username=ana&password=" + kSecret) : c.url;
    state().setXtreamForm(c.xtream);
    state().formTexts() = {.name = c.serviceName, .url = url, .username = "ana", .password = kSecret};
    state().rebuild();
    // Every case fails before the portal is asked: the error shows inside the form, no page
    // message appears and add_list is never requested.
    harness->click(centreOf("save"));
    waitSaved();
    EXPECT_EQ(state().formError(), QString(c.error));
    EXPECT_TRUE(page->pageLayout().has("error"));
    EXPECT_TRUE(state().formShown());
    EXPECT_FALSE(page->message.visible());
    EXPECT_EQ(portal->requests("add_list"), 0);
    // Blank addresses are skipped since an empty string is contained in any text.
    if (!url.trimmed().isEmpty()) {
        EXPECT_FALSE(state().formError()->contains(url.trimmed()));
    }
}

// The lambda names each instance after its case, e.g.
// BadAddressTest.ShowsTheLoadersOwnTextWithoutTheAddress/Cases/ClosedPort.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadAddressTest,
    ::testing::Values(
        BadAddressCase{"BlankName", "  ", "http://a/", false, "Enter a service name."},
        BadAddressCase{"BlankAddress", "Casa", "  \t", false, "Enter a playlist or Xtream server URL."},
        BadAddressCase{
            "NoAddressShape", "Casa", "abc", false,
            "Could not load playlist: Enter an Xtream server with username and password, or a playable URL."},
        BadAddressCase{"XtreamWithoutScheme", "Casa", "server:8080", true,
                       "Could not load playlist: The Xtream server URL is invalid."},
        BadAddressCase{"ClosedPort", "Casa", "CLOSED", false, "Could not load playlist: Connection refused"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FormTest, WithTheRemoteAloneAnM3uAndAnXtreamAreAddedAndOneIsEdited)
{
    // Local sources the form really loads, so saving runs the full load path.
    vktest::M3uSource m3u("Fuente");
    vktest::XtreamSource xtream;
    open();
    // The home below restores (and reconciles) the active service once the
    // splash has gone; that rewrite drops the hidden texts, so let it pass first.
    ASSERT_TRUE(vktest::startedHome<HomePlaceholder>(*root));
    // M3U: name, address, save.
    type(QStringLiteral("Casa"));
    // Enter moves from name to URL; after the URL two Downs pass field.4 and land on save.
    press(Qt::Key_Return);
    type(m3u.url());
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(focusText(), "save/-");
    press(Qt::Key_Return);
    waitSaved();
    ASSERT_EQ(state().formError(), std::nullopt);
    EXPECT_FALSE(state().formShown());
    EXPECT_EQ(page->message.text(), "Playlist Loaded");

    // Xtream, a password with spaces.
    form()->openAddPlaylistForm();
    press(Qt::Key_Up);
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    press(Qt::Key_Down);
    type(QStringLiteral("Tele"));
    press(Qt::Key_Return);
    type(xtream.base());
    press(Qt::Key_Return);
    type(QStringLiteral(" ana "));
    press(Qt::Key_Return);
    type(QStringLiteral(" a b "));
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    EXPECT_EQ(focusText(), "save/-");
    press(Qt::Key_Return);
    waitSaved();
    ASSERT_EQ(state().formError(), std::nullopt);
    ASSERT_EQ(state().playlistServices().services().size(), 2);
    // The order of saved services is not assumed; the Xtream one is picked by name.
    const PlaylistServiceEntry tele = state().playlistServices().services().last().name == "Tele"
                                          ? state().playlistServices().services().last()
                                          : state().playlistServices().services().first();
    // The username is stored trimmed, "ana", but the password keeps its spaces, so credentials
    // joins "ana", ":" and " a b " into "ana: a b ".
    EXPECT_EQ(record(tele.id).value("username").toString(), "ana");
    EXPECT_EQ(record(tele.id).value("password").toString(), " a b ");
    EXPECT_EQ(record(tele.id).value("credentials").toString(), "ana: a b ");

    // Edit the Xtream service: a new name, the hidden texts go back trimmed.
    vktest::await(state().requestServiceAccess(tele, QStringLiteral("edit")));
    ASSERT_TRUE(vktest::waitUntil([&] { return state().formShown(); }));
    // A hidden text the form carries (a sync would drop it from the record: this one fails).
    state().formTexts().userAgent = QStringLiteral(" UA/9 ");
    portal->faultOn("get_lists", portal->requests("get_lists") + 1, Fault{});
    // Selecting all first means the typing replaces "Tele" with "Tele 2".
    edit(0)->selectAll();
    type(QStringLiteral("Tele 2"));
    // From the name field five Downs pass fields 1 to 4 and land on save.
    for (int i = 0; i < 5; ++i)
        press(Qt::Key_Down);
    press(Qt::Key_Return);
    waitSaved();
    ASSERT_EQ(state().formError(), std::nullopt);
    // Two adds from before plus one edit; the user agent is stored trimmed, " UA/9 " → "UA/9", and
    // the edited service becomes the active one.
    EXPECT_EQ(portal->requests("add_list"), 2);
    EXPECT_EQ(portal->requests("edit_list"), 1);
    EXPECT_EQ(record(tele.id).value("name").toString(), "Tele 2");
    EXPECT_EQ(record(tele.id).value("userAgent").toString(), "UA/9");
    EXPECT_EQ(kv().getString(active_keys::id), tele.id);
}

TEST_F(FormTest, EveryDoublePressMakesOneSave)
{
    vktest::M3uSource m3u("Fuente");
    // The 300 ms delay keeps the first save in flight when the second press arrives.
    m3u.setDelay(300ms);
    open();
    // Enter twice, Enter then click, and click twice: each pair must start exactly one save.
    const std::function<void()> twice[] = {
        [&] {
            press(Qt::Key_Return);
            press(Qt::Key_Return);
        },
        [&] {
            press(Qt::Key_Return);
            harness->click(centreOf("save"));
        },
        [&] {
            harness->click(centreOf("save"));
            harness->click(centreOf("save"));
        },
    };
    int round = 0;
    for (const auto &presses : twice) {
        ++round;
        form()->openAddPlaylistForm();
        // Each round gets its own name and URL so the add_list count tells rounds apart.
        state().formTexts() = {.name = QStringLiteral("Casa %1").arg(round), .url = m3u.url(QString::number(round))};
        state().rebuild();
        // Three Downs from the name field: URL, protection code, save.
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        ASSERT_EQ(form()->position(), "save");
        presses();
        // Still saving right after the pair, and add_list equals the round number, so the second
        // press added nothing.
        EXPECT_TRUE(state().playlistServices().isSaving());
        waitSaved();
        EXPECT_EQ(portal->requests("add_list"), round) << round;
        EXPECT_FALSE(state().formShown());
    }
}

TEST_F(FormTest, TheSaveButtonShowsASpinnerWhileSaving)
{
    vktest::M3uSource m3u("Fuente");
    m3u.setDelay(300ms);
    open();
    state().formTexts() = {.name = "Casa", .url = m3u.url()};
    state().rebuild();
    harness->click(centreOf("save"));
    // While the slow save runs, the spinner subscribes to the shared animation clock.
    EXPECT_TRUE(state().playlistServices().isSaving());
    EXPECT_GT(AnimationClock::instance().subscriberCount(), 0);
    waitSaved();
}

// ---- Connect from a manager that is the only page ----

TEST_F(FormTest, AConnectFromTheOnlyPageClosesItAndTheNewHomeRestoresTheService)
{
    vktest::M3uSource m3u("Fuente");
    // A saved service whose record holds only a URL; failing the first get_lists keeps the seeded
    // list in place.
    kv().setString(active_keys::services, R"([{"id":"a","name":"Casa","type":"m3u"}])");
    vktest::await(SecureStore::write(PlaylistServices::secureServiceKey("a"),
                                     QStringLiteral(R"({"url":")") + m3u.url() + R"(","type":"m3u"})"));
    portal->faultOn("get_lists", 1, Fault{});
    // Built by hand instead of open(), because replaceAll must leave the manager as the only page.
    root = std::make_unique<VelmoraApp>();
    harness.emplace(*root);
    root->start();
    auto state = ManagerState::create(PlaylistManagerRequest{});
    state->start();
    ASSERT_TRUE(vktest::waitUntil(
        [&] { return !state->playlistServices().isRestoring() && !state->playlistServices().isSyncing(); }));
    // What a data reset leaves: the manager alone on the stack.
    page = new vktest::FormHostPage(state);
    root->navigator()->replaceAll(page);
    ASSERT_EQ(root->navigator()->pages().size(), 1);
    // Activating from the only page deletes it, which the QPointer shows by turning null.
    vktest::await(state->activateService(state->playlistServices().services().first()));
    EXPECT_TRUE(vktest::waitUntil([&] { return page.isNull(); }));
    // The home that replaces it must restore and load the activated playlist by URL and name.
    QPointer<HomePlaceholder> home = vktest::startedHome<HomePlaceholder>(*root);
    ASSERT_TRUE(home);
    ASSERT_TRUE(vktest::waitUntil([&] { return home->activePlaylist()->playlistLoaded(); }));
    EXPECT_EQ(home->activePlaylist()->playlistUrl(), m3u.url());
    EXPECT_EQ(home->activePlaylist()->playlistName(), "Casa");
}

// ---- layout ----

TEST(ServiceFormLayout, FieldWidthsFollowTheBodyWidth)
{
    // Body width and the expected field width on each tab.
    struct Row {
        double w;
        double m3u;
        double xtream;
    };
    // For example 1050 and 1200 both give 450, 700 gives 300 on M3U but 280 on Xtream, while 599
    // and 300 give the whole body width.
    for (const Row &row : {Row{1050, 450, 450}, Row{1200, 450, 450}, Row{700, 300, 280}, Row{650, 275, 255},
                           Row{599, 599, 599}, Row{300, 300, 300}}) {
        EXPECT_DOUBLE_EQ(PlaylistServiceForm::fieldWidth(row.w, false), row.m3u) << row.w;
        EXPECT_DOUBLE_EQ(PlaylistServiceForm::fieldWidth(row.w, true), row.xtream) << row.w;
        for (const bool xtream : {false, true}) {
            const PageLayout layout = PlaylistServiceForm::layout(
                {QSizeF(row.w + 2 * PlaylistServiceForm::sidePadding, 800), Qt::LeftToRight, xtream, false});
            for (const int field : PlaylistServiceForm::visibleFields(xtream)) {
                EXPECT_DOUBLE_EQ(layout.rect("field." + QString::number(field)).width(), xtream ? row.xtream : row.m3u)
                    << row.w << " " << field;
            }
            EXPECT_EQ(layout.has("mac"), row.w >= 600) << row.w;
        }
    }
}

TEST(ServiceFormLayout, FieldsFlowInOrderEighteenApartAndMirrorInArabic)
{
    // The last flag false leaves no error rect; fields 0 and 1 share a row 18 apart, field 4
    // starts the next row under field 0, and tabs sit 28 apart.
    const PageLayout m3u = PlaylistServiceForm::layout({QSizeF(1000, 560), Qt::LeftToRight, false, false});
    EXPECT_FALSE(m3u.has("field.2"));
    EXPECT_FALSE(m3u.has("field.3"));
    const QRectF f0 = m3u.rect("field.0"), f1 = m3u.rect("field.1"), f4 = m3u.rect("field.4");
    EXPECT_DOUBLE_EQ(f1.left() - f0.right(), 18);
    EXPECT_DOUBLE_EQ(f0.top(), f1.top());
    EXPECT_DOUBLE_EQ(f4.left(), f0.left());
    EXPECT_DOUBLE_EQ(f4.top() - m3u.rect("label.4").top() - (f0.top() - m3u.rect("label.0").top()), 0);
    EXPECT_DOUBLE_EQ(m3u.rect("label.4").top() - f0.bottom(), 18);
    EXPECT_DOUBLE_EQ(f0.height(), 54);
    EXPECT_LT(m3u.rect("tab.m3u").center().x(), m3u.rect("tab.xtream").center().x());
    EXPECT_DOUBLE_EQ(m3u.rect("tab.xtream").left() - m3u.rect("tab.m3u").right(), 28);
    EXPECT_FALSE(m3u.has("error"));
    EXPECT_LE(m3u.rect("save").bottom(), 560);

    // With the last flag true the error rect exists and sits above save.
    const PageLayout xtream = PlaylistServiceForm::layout({QSizeF(1000, 560), Qt::LeftToRight, true, true});
    QList<QRectF> order;
    for (const int field : {0, 1, 2, 3, 4})
        order.append(xtream.rect("field." + QString::number(field)));
    // Reading order: left to right, then the next row.
    for (int i = 1; i < order.size(); ++i) {
        // Each field must be either on a lower row or further right than the one before.
        EXPECT_TRUE(order[i].top() > order[i - 1].top() || order[i].left() > order[i - 1].left()) << i;
    }
    EXPECT_TRUE(xtream.has("error"));
    EXPECT_LT(xtream.rect("error").bottom(), xtream.rect("save").top());
    EXPECT_LE(xtream.rect("save").bottom(), 560);

    const PageLayout arabic = PlaylistServiceForm::layout({QSizeF(1000, 560), Qt::RightToLeft, true, true});
    // Mirroring maps every rect's left to 1000 minus its LTR right, keeping tops; e.g. an LTR rect
    // from 100 to 550 sits from 450 to 900.
    for (const auto &[name, rect] : xtream.rects()) {
        const QRectF mirrored = arabic.rect(name);
        EXPECT_DOUBLE_EQ(mirrored.left(), 1000 - rect.right()) << name.toStdString();
        EXPECT_DOUBLE_EQ(mirrored.top(), rect.top()) << name.toStdString();
    }
    EXPECT_GT(arabic.rect("field.1").center().x(), arabic.rect("field.2").center().x() - 1000);
    // Right-to-left, the name field sits to the right of the URL.
    EXPECT_GT(arabic.rect("field.0").center().x(), arabic.rect("field.1").center().x());
}

TEST(ServiceFormLayout, ANarrowBodyPutsOneFieldALineAndDropsTheMac)
{
    // A 348 wide canvas less 24 padding each side leaves a 300 body: one field a line, each 300
    // wide at x 24.
    const PageLayout layout = PlaylistServiceForm::layout({QSizeF(300 + 48, 900), Qt::LeftToRight, true, false});
    EXPECT_FALSE(layout.has("mac"));
    double top = 0;
    for (const int field : {0, 1, 2, 3, 4}) {
        const QRectF rect = layout.rect("field." + QString::number(field));
        EXPECT_DOUBLE_EQ(rect.width(), 300);
        EXPECT_DOUBLE_EQ(rect.left(), 24);
        // Each field must sit below the previous one.
        EXPECT_GT(rect.top(), top);
        top = rect.top();
    }
}

// ---- pictures ----

TEST_F(FormTest, Screenshots)
{
    // Each screenshot gets its own root and size; between them harness and root are torn down and
    // deferred deletes flushed, as in TearDown.
    open(QSize(1280, 720));
    type(QStringLiteral("Casa"));
    vktest::spin(100ms);
    harness->screenshot("playlist-form-m3u-1280x720");
    harness.reset();
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    open(QSize(1920, 1080));
    harness->click(centreOf("tab.xtream"));
    // "server:8080" has no scheme, so saving fails and the error is in the picture; two Ups from
    // save reach field.3.
    state().formTexts() = {.name = "Tele", .url = "server:8080", .username = "ana", .password = kSecret};
    state().rebuild();
    harness->click(centreOf("save"));
    waitSaved();
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    EXPECT_EQ(focusText(), "field.3/3");
    vktest::spin(100ms);
    harness->screenshot("playlist-form-xtream-1920x1080");
    harness.reset();
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // TearDown restores English after this Arabic shot.
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    open(QSize(1280, 720));
    harness->click(centreOf("tab.xtream"));
    state().formTexts() = {.name = "تلفزيون", .url = "http://server:8080", .username = "ana", .password = kSecret};
    state().rebuild();
    vktest::spin(100ms);
    harness->screenshot("playlist-form-xtream-ar");
}

} // namespace
