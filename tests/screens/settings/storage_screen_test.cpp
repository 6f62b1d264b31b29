/*
 * Tests the storage settings page, which shows three counts read from the key-value store and the
 * secure store, followed by two action rows: Clear App Cache at row 3 and Reset Data at row 4,
 * each opening a confirmation overlay. A parameterized table seeds the stores and checks the
 * counts, or the error that replaces them. Another table drives the overlay by keys and clicks and
 * checks what was removed. Other cases cover the pointer, the keys cleared, read-only and failing
 * stores, translations and the PIN asked before a reset. The fixture removes the test backend and
 * the stored secrets after each case.
 */
#include "failing_secure_store.h"

#include "base/key_value_store.h"
#include "prefs/app_media_settings.h"
#include "screens/settings/storage_screen.h"
#include "services/saved_service_lookup.h"
#include "settings_page_fixture.h"
#include "ui/pin_dialogs.h"
#include "ui/transient_message.h"

#include <QPointer>

#include <functional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Shorthand for the shared store the cases seed and check.
KeyValueStore &kv()
{
    return KeyValueStore::instance();
}

class StorageScreenTest : public vktest::SettingsPageTest {
protected:
    void TearDown() override
    {
        // The backend is cleared before the secrets are removed, so the removal never goes through
        // the failing backend one case installs.
        SecureStore::setBackend(nullptr);
        vktest::await(SecureStore::remove(active_keys::secrets));
        SettingsPageTest::TearDown();
    }
    // Waits for the asynchronous counts, so counts(), countsError() and the layout are final when
    // the case reads them.
    StorageScreen *open()
    {
        auto *page = push<StorageScreen>();
        EXPECT_TRUE(vktest::waitUntil([&] { return !page->countsPending(); }));
        return page;
    }
    // Returns nullptr after a recorded failure if no overlay appears; callers assert on the
    // result.
    StorageConfirmOverlay *waitForDialog(StorageScreen *page)
    {
        EXPECT_TRUE(vktest::waitUntil([&] { return page->confirmation() != nullptr; })) << "no confirmation opened";
        return page->confirmation();
    }
    // Empty unless the root's transient message is showing, so a hidden message compares equal to
    // no message.
    QString message() const { return root->message()->visible() ? root->message()->text() : QString(); }
    // A missing key reads as empty text.
    static QString secureText(const QString &key) { return vktest::await(SecureStore::read(key)).value_or(QString()); }
};

// ---- counts ----

struct CountCase {
    const char *name;
    // Seeds the stores before the page opens.
    std::function<void()> store;
    // Expected counts for the sources, favourites and history groups, in counts() order; not
    // compared when failure is set.
    StorageScreen::Counts counts;
    const char *failure; // nullptr: the counts show
};

// Lets gtest name each parameter by its name in test output instead of dumping its bytes.
void PrintTo(const CountCase &c, std::ostream *os)
{
    *os << c.name;
}

class CountTable : public StorageScreenTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountTable, ShowsWhatTheStoresHoldByTheirTypes)
{
    const CountCase &c = GetParam();
    c.store();
    StorageScreen *page = open();
    if (c.failure) {
        // If no error came, the message prints the three counts that came out instead.
        ASSERT_TRUE(page->countsError()) << "counted " << page->counts()[0] << "," << page->counts()[1] << ","
                                         << page->counts()[2];
        EXPECT_EQ(*page->countsError(), QString::fromUtf8(c.failure));
        // The body is the failure alone.
        EXPECT_TRUE(page->pageLayout().has(QStringLiteral("error")));
        // The first count row is absent from the layout while the error shows.
        EXPECT_FALSE(page->pageLayout().has(StorageScreen::rowName(0)));
    } else {
        EXPECT_FALSE(page->countsError()) << page->countsError()->toStdString();
        EXPECT_EQ(page->counts(), c.counts);
    }
}

void secrets(const char *json)
{
    // Stores the JSON text as the active secrets entry, where the active address is read from.
    vktest::await(SecureStore::write(active_keys::secrets, QString::fromUtf8(json)));
}

// The active address counts one only when its trimmed text is non-blank; a non-empty services list
// counts its entries in place of the address; integer history counts as itself and text as its
// JSON list length, while a fraction, an object, a boolean, bad JSON or list-shaped secrets fail
// the whole table.
INSTANTIATE_TEST_SUITE_P(
    Stores, CountTable,
    ::testing::Values(
        CountCase{"Empty", [] {}, {0, 0, 0}, nullptr},
        CountCase{"ActiveAddressWithBlanksCountsOne",
                  [] { secrets(R"({"url":"  http://127.0.0.1:9/get.php  ","credentials":""})"); },
                  {1, 0, 0},
                  nullptr},
        CountCase{"BlankActiveAddressCountsNone", [] { secrets(R"({"url":"   "})"); }, {0, 0, 0}, nullptr},
        CountCase{"NullActiveAddressCountsNone", [] { secrets(R"({"url":null})"); }, {0, 0, 0}, nullptr},
        CountCase{"OlderPlainAddressCountsOne",
                  [] { kv().setString(active_keys::legacyUrl, QStringLiteral(" http://a/list.m3u ")); },
                  {1, 0, 0},
                  nullptr},
        CountCase{"TwoServicesWhateverTheAddress",
                  [] {
                      // Two services give 2 although an active address is stored as well.
                      kv().setString(active_keys::services, QStringLiteral(R"([{"id":"a"},{"id":"b"}])"));
                      secrets(R"({"url":"http://x/"})");
                  },
                  {2, 0, 0},
                  nullptr},
        CountCase{"EmptyServiceListFallsBackToTheAddress",
                  [] {
                      // An empty list counts as no services, so the address below counts 1.
                      kv().setString(active_keys::services, QStringLiteral("[]"));
                      secrets(R"({"url":"http://x/"})");
                  },
                  {1, 0, 0},
                  nullptr},
        CountCase{"FavouritesFromTheLastKeyWhenOthersAreAbsent",
                  [] { kv().setString(QStringLiteral("favourites"), QStringLiteral(R"(["a","b","c"])")); },
                  {0, 3, 0},
                  nullptr},
        CountCase{"TheFirstKeyWithAValueDecidesEvenWhenBlank",
                  [] {
                      // Two spaces are still a value: favorite_urls comes before favourites, wins
                      // and counts 0, so favourites is never read.
                      kv().setString(QStringLiteral("favorite_urls"), QStringLiteral("  "));
                      kv().setString(QStringLiteral("favourites"), QStringLiteral(R"(["a"])"));
                  },
                  {0, 0, 0},
                  nullptr},
        CountCase{"StringListItsLength",
                  [] {
                      kv().setStringList(QStringLiteral("favorites"), {QStringLiteral("a"), QStringLiteral("b")});
                  },
                  {0, 2, 0},
                  nullptr},
        CountCase{"IntegerItself", [] { kv().setInt(QStringLiteral("channel_history"), 5); }, {0, 0, 5}, nullptr},
        CountCase{"WatchHistoryWhenNoChannelHistory",
                  [] { kv().setString(QStringLiteral("watch_history"), QStringLiteral("[1,2,3,4]")); },
                  {0, 0, 4},
                  nullptr},
        CountCase{"FractionTextIsNoList",
                  [] { kv().setString(QStringLiteral("channel_history"), QStringLiteral("5.9")); },
                  {0, 0, 0},
                  "Stored library data must be a list."},
        CountCase{"ObjectTextIsNoList",
                  [] { kv().setString(QStringLiteral("favorite_urls"), QStringLiteral(R"({"a":1})")); },
                  {0, 0, 0},
                  "Stored library data must be a list."},
        CountCase{"BooleanIsAnInvalidFormat",
                  [] { kv().setBool(QStringLiteral("favorites"), true); },
                  {0, 0, 0},
                  "Stored library data has an invalid format."},
        CountCase{"TextThatIsNoJson",
                  [] { kv().setString(QStringLiteral("channel_history"), QStringLiteral("[1,")); },
                  {0, 0, 0},
                  "Stored text is not valid JSON."},
        CountCase{"ActiveDataAListIsInvalid",
                  [] { secrets(R"(["http://x/"])"); },
                  {0, 0, 0},
                  "Saved active playlist data is invalid."}));

TEST_F(StorageScreenTest, AnUnreadableKeyringFailsTheCountsAndTheActionsStillOpen)
{
    // The real keyring cannot be made to fail on demand.
    SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>());
    StorageScreen *page = open();
    // The failing backend makes the whole count fail with the secure-store message.
    ASSERT_TRUE(page->countsError());
    EXPECT_EQ(*page->countsError(), QStringLiteral("The secure store is unavailable."));

    // Enter on rows 3 and 4 still asks.
    for (const int row : {3, 4}) {
        // Moves down from wherever the selection is; after the first pass Escape leaves it on row
        // 3, so reaching 4 takes one press.
        pressTimes(Qt::Key_Down, row - page->selectedRow());
        ASSERT_EQ(page->selectedRow(), row);
        press(Qt::Key_Return);
        StorageConfirmOverlay *dialog = waitForDialog(page);
        ASSERT_TRUE(dialog);
        // Row 3 opens the cache dialog and row 4 the reset dialog, even though nothing could be
        // counted.
        EXPECT_EQ(dialog->title(), row == 3 ? QStringLiteral("Clear App Cache") : QStringLiteral("Reset Data"));
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return page->confirmation() == nullptr; }));
    }
    EXPECT_EQ(root->navigator()->top(), page);
}

// ---- keys ----

TEST_F(StorageScreenTest, ArrowsClampAndOtherKeysGoOnToTheRoot)
{
    StorageScreen *page = open();
    // Up and Left at row 0 stay at 0; Right moves like Down; nine Downs stop at the last row, 4.
    press(Qt::Key_Up);
    press(Qt::Key_Left);
    EXPECT_EQ(page->selectedRow(), 0);
    pressTimes(Qt::Key_Right, 2);
    EXPECT_EQ(page->selectedRow(), 2);
    pressTimes(Qt::Key_Down, 9);
    EXPECT_EQ(page->selectedRow(), 4);
    // Enter on a count row only selects it.
    press(Qt::Key_Up);
    // Two Ups from row 4 reach count row 2, where Enter opens nothing.
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    EXPECT_EQ(page->confirmation(), nullptr);

    const int before = clicks;
    // A plain letter is not used by the page, so it reaches the root, which plays one click.
    press(Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(clicks, before + 1) << "an unhandled key reaches the root";
    press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
}

// ---- the confirmation ----

struct DialogCase {
    const char *name;
    std::vector<Qt::Key> keys; // after it opens
    // Clicks a point outside the dialog after the keys.
    bool outsideClick;
    // Whether the cache key should be gone afterwards.
    bool confirmed;
};

void PrintTo(const DialogCase &c, std::ostream *os)
{
    *os << c.name;
}

class DialogTable : public StorageScreenTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogTable, OnlyTheConfirmButtonClearsTheCache)
{
    const DialogCase &c = GetParam();
    // channel_history is a cache key and kept is not, so only the first may disappear.
    kv().setInt(QStringLiteral("channel_history"), 3);
    kv().setString(QStringLiteral("kept"), QStringLiteral("yes"));
    StorageScreen *page = open();
    pressTimes(Qt::Key_Down, 3);
    press(Qt::Key_Return);
    StorageConfirmOverlay *dialog = waitForDialog(page);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->confirmHighlighted()) << "Cancel is highlighted when it opens";
    for (const Qt::Key key : c.keys)
        press(key);
    if (c.outsideClick)
        harness->click(QPointF(20, 540));
    ASSERT_TRUE(vktest::waitUntil([&] { return page->confirmation() == nullptr; }));
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->busy(); }));
    vktest::spin(50ms);

    EXPECT_EQ(kv().contains(QStringLiteral("channel_history")), !c.confirmed);
    EXPECT_TRUE(kv().contains(QStringLiteral("kept")));
    EXPECT_EQ(message(), c.confirmed ? QStringLiteral("Cache cleared") : QString());
    EXPECT_EQ(root->navigator()->top(), page);
    // Row 3 is still selected: arrows and other keys pressed in the dialog act only on its
    // buttons.
    EXPECT_EQ(page->selectedRow(), 3) << "keys in the dialog never reach the rows";
}

// Right or Down moves the highlight from Cancel to Confirm, Return and keypad Enter press the
// highlighted button, Up twice keeps Cancel, and A and Space change nothing.
INSTANTIATE_TEST_SUITE_P(
    Answers, DialogTable,
    ::testing::Values(DialogCase{"RightEnterConfirms", {Qt::Key_Right, Qt::Key_Return}, false, true},
                      DialogCase{"DownEnterConfirms", {Qt::Key_Down, Qt::Key_Enter}, false, true},
                      DialogCase{"EnterAtOnceCancels", {Qt::Key_Return}, false, false},
                      DialogCase{"UpUpEnterCancels", {Qt::Key_Up, Qt::Key_Up, Qt::Key_Return}, false, false},
                      DialogCase{"EscapeCancels", {Qt::Key_Right, Qt::Key_Escape}, false, false},
                      DialogCase{"OtherKeysActOnNothing", {Qt::Key_A, Qt::Key_Space, Qt::Key_Return}, false, false},
                      DialogCase{"AClickOutsideCancels", {Qt::Key_Right}, true, false}));

TEST_F(StorageScreenTest, ThePointerPicksAndPressesTheButtons)
{
    kv().setInt(QStringLiteral("channel_history"), 3);
    StorageScreen *page = open();
    // A click on row 3 selects it and opens its dialog at once.
    harness->click(page->pageLayout().rect(StorageScreen::rowName(3)).center());
    StorageConfirmOverlay *dialog = waitForDialog(page);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(page->selectedRow(), 3);
    // The overlay's button rectangles come from the same layout input the page uses, so the test
    // can aim at them.
    const StorageConfirmOverlay::Rects rects = StorageConfirmOverlay::rectsFor(page->layoutInput());
    // Hover alone moves the highlight between the buttons.
    dialog->handleHover(rects.confirm.center());
    EXPECT_TRUE(dialog->confirmHighlighted());
    dialog->handleHover(rects.cancel.center());
    EXPECT_FALSE(dialog->confirmHighlighted());
    harness->click(rects.confirm.center());
    ASSERT_TRUE(vktest::waitUntil([&] { return !kv().contains(QStringLiteral("channel_history")); }));
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->busy() && !page->countsPending(); }));
    // The history count is read again after the clear and comes out 0.
    EXPECT_EQ(page->counts()[2], 0);
}

// ---- Clear App Cache ----

TEST_F(StorageScreenTest, ClearAppCacheRemovesItsFiveKeysAndCountsAgain)
{
    kv().setString(QStringLiteral("channel_history"), QStringLiteral(R"([{"id":"a"},{"id":"b"}])"));
    kv().setInt(QStringLiteral("watch_history"), 9);
    kv().setString(QStringLiteral("media_resume_positions"), QStringLiteral("{}"));
    kv().setString(QStringLiteral("media_last_resume_url"), QStringLiteral("http://x/1.mkv"));
    kv().setInt(QStringLiteral("playlist_last_refresh_ms"), 1);
    kv().setString(active_keys::services, QStringLiteral(R"([{"id":"a"}])"));
    kv().setString(QStringLiteral("favorites"), QStringLiteral("[1,2]"));
    StorageScreen *page = open();
    // One source from the services list, 2 favourites, and 2 history entries from the
    // channel_history list; watch_history's 9 is not used because channel_history holds a value.
    EXPECT_EQ(page->counts(), (StorageScreen::Counts{1, 2, 2}));

    pressTimes(Qt::Key_Down, 3);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitForDialog(page));
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->busy() && !page->countsPending(); }));
    for (const QString &key : StorageScreen::cacheKeys())
        EXPECT_FALSE(kv().contains(key)) << key.toStdString();
    // Only the services and favorites keys remain of the seven written, so the five others are the
    // cache keys.
    EXPECT_EQ(kv().keys().size(), 2) << kv().keys().join(u',').toStdString();
    // Counted again after the clear: sources and favourites unchanged, history 0.
    EXPECT_EQ(page->counts(), (StorageScreen::Counts{1, 2, 0}));
    EXPECT_EQ(message(), QStringLiteral("Cache cleared"));
}

TEST_F(StorageScreenTest, AClearedHistoryAndResumePointStayClearedAfterAPlayAndARestart)
{
    // Loads the media settings from the store before recording.
    vktest::await(AppMediaSettings::initialize());
    const AppChannelRecord news(QStringLiteral("http://h/news.ts"), QStringLiteral("News"), QString(),
                                QStringLiteral("live"));
    const AppChannelRecord sport(QStringLiteral("http://h/sport.ts"), QStringLiteral("Sport"), QString(),
                                 QStringLiteral("live"));
    const QString film = QStringLiteral("http://h/film.mkv");
    // What the pages record while the user watches.
    vktest::await(AppMediaSettings::recordChannelHistory(news));
    vktest::await(AppMediaSettings::recordResumePosition(film, 300s, 3600s, false));
    ASSERT_EQ(AppMediaSettings::resumePosition(film), 300s);
    // Revision counters read before the clear, to show afterwards that listeners were told of it.
    const int revision = AppMediaSettings::revision.get();
    const int resumeRevision = AppMediaSettings::resumeRevision.get();

    StorageScreen *page = open();
    pressTimes(Qt::Key_Down, 3);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitForDialog(page));
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->busy() && !page->countsPending(); }));
    EXPECT_EQ(message(), QStringLiteral("Cache cleared"));
    // The pages showing them hear of it and find nothing.
    EXPECT_GT(AppMediaSettings::revision.get(), revision);
    EXPECT_GT(AppMediaSettings::resumeRevision.get(), resumeRevision);
    EXPECT_TRUE(AppMediaSettings::channelHistory().isEmpty());
    EXPECT_FALSE(AppMediaSettings::resumePosition(film));

    // The next play records only itself.
    vktest::await(AppMediaSettings::recordChannelHistory(sport));
    vktest::await(AppMediaSettings::recordResumePosition(QStringLiteral("http://h/other.mkv"), 60s, 3600s, false));
    EXPECT_EQ(AppMediaSettings::channelHistory(), QList<AppChannelRecord>{sport});

    // A restart reads what is stored: still nothing of before.
    const QString path = kv().path();
    // Reopening the same file and initializing again stands for a restart.
    KeyValueStore::reopen(path);
    vktest::await(AppMediaSettings::initialize());
    EXPECT_EQ(AppMediaSettings::channelHistory(), QList<AppChannelRecord>{sport});
    EXPECT_FALSE(AppMediaSettings::resumePosition(film));
    EXPECT_EQ(AppMediaSettings::resumePosition(QStringLiteral("http://h/other.mkv")), 60s);
    // Checks the stored text itself, not only the loaded list.
    EXPECT_FALSE(kv().getString(AppMediaSettings::channelHistoryKey)->contains(news.id()));
    EXPECT_FALSE(kv().getString(AppMediaSettings::resumePositionsKey)->contains(film));
    // Clears what this case recorded.
    vktest::await(AppMediaSettings::clearHistoryAndResumePositions());
}

TEST_F(StorageScreenTest, AReadOnlyStoreShowsTheErrorAndClearsBusy)
{
    kv().setInt(QStringLiteral("channel_history"), 3);
    const QString path = kv().path();
    // Writes fail from here on, so removing the cache keys fails.
    KeyValueStore::reopen(path, KeyValueStore::Mode::ReadOnly);
    StorageScreen *page = open();
    pressTimes(Qt::Key_Down, 3);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitForDialog(page));
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return !message().isEmpty(); }));
    EXPECT_EQ(message(), QStringLiteral("Could not clear cache: The preference store could not remove a value."));
    EXPECT_FALSE(page->busy());
    // The history count keeps its 3 because nothing was removed.
    EXPECT_EQ(page->counts()[2], 3);
    // Not busy any more: Enter asks again.
    press(Qt::Key_Return);
    EXPECT_TRUE(waitForDialog(page));
    press(Qt::Key_Escape);
}

// ---- texts ----

TEST_F(StorageScreenTest, TheTableFollowsTheLanguageAndFallsBackToTheKey)
{
    struct Text {
        const char *language;
        const char *english;
        const char *shown;
    };
    // The last Arabic row has no entry, so the English key comes back unchanged.
    const Text texts[] = {
        {"English", "Reset Data", "Reset Data"},
        {"Français", "Clear App Cache", "Vider le cache de l\u2019application"},
        {"Français", "Clear app cache?", "Vider le cache de l\u2019application ?"},
        {"Français", "Reset all data? This cannot be undone.",
         "Réinitialiser toutes les données ? Cette action est irréversible."},
        {"Español", "Clear app cache?", "¿Borrar la caché de la aplicación?"},
        {"Español", "Could not reset data", "No se pudieron restablecer los datos"},
        {"العربية", "Data reset", "تمت إعادة ضبط البيانات"},
        {"العربية", "IPTV Sources", "مصادر IPTV"},
        {"العربية", "Could not load storage counts: ", "Could not load storage counts: "},
    };
    for (const Text &t : texts) {
        vktest::await(AppLanguage::choose(QString::fromUtf8(t.language)));
        EXPECT_EQ(StorageScreen::text(QString::fromUtf8(t.english)), QString::fromUtf8(t.shown))
            << t.language << " / " << t.english;
    }
    vktest::await(AppLanguage::choose(QStringLiteral("Español")));
    kv().setInt(QStringLiteral("channel_history"), 1);
    StorageScreen *page = open();
    pressTimes(Qt::Key_Down, 3);
    press(Qt::Key_Return);
    StorageConfirmOverlay *dialog = waitForDialog(page);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), QStringLiteral("Borrar caché de la aplicación"));
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return !message().isEmpty(); }));
    EXPECT_EQ(message(), QStringLiteral("Caché borrada"));
}

// ---- the lock ----

TEST_F(StorageScreenTest, WithTheLockOnAWrongOrCancelledPinDeletesNothing)
{
    // A saved PIN with protection on, so confirming a reset asks for it.
    vktest::await(AppParentalControls::savePin(QStringLiteral("1234")));
    vktest::await(AppParentalControls::setPinProtection(true));
    kv().setInt(QStringLiteral("channel_history"), 3);
    StorageScreen *page = open();
    pressTimes(Qt::Key_Down, 4);
    // The first pass types a wrong PIN, the second types nothing; Escape then closes the PIN
    // dialog in both.
    for (const char *typed : {"9999", static_cast<const char *>(nullptr)}) {
        press(Qt::Key_Return);
        ASSERT_TRUE(waitForDialog(page));
        press(Qt::Key_Right);
        press(Qt::Key_Return);
        QPointer<PinDialog> pin;
        // Looks for any visible PIN dialog under the root, keeping the last one found.
        ASSERT_TRUE(vktest::waitUntil([&] {
            for (PinDialog *d : root->findChildren<PinDialog *>()) {
                if (d->isVisible())
                    pin = d;
            }
            return pin != nullptr;
        })) << "the reset asks for the PIN";
        // The dialog asking for the reset must be the entry kind.
        EXPECT_TRUE(qobject_cast<PinEntryDialog *>(pin.data()));
        if (typed)
            harness->typeDigits(typed);
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return !pin || !pin->isVisible(); }));
        vktest::spin(100ms);
        EXPECT_FALSE(page->busy());
        EXPECT_EQ(message(), QString()) << "a refused PIN shows nothing";
        // The stored PIN is unchanged after the refused attempt.
        EXPECT_EQ(secureText(AppParentalControls::pinKey), QStringLiteral("1234"));
        EXPECT_TRUE(kv().contains(QStringLiteral("channel_history")));
        EXPECT_EQ(root->navigator()->top(), page);
    }
}

} // namespace

namespace {

// Pictures for the documentation; they assert only what they need to show.
TEST_F(StorageScreenTest, Screenshots)
{
    kv().setString(active_keys::services, QStringLiteral(R"([{"id":"a"},{"id":"b"}])"));
    kv().setString(QStringLiteral("favorites"), QStringLiteral("[1,2,3]"));
    kv().setInt(QStringLiteral("channel_history"), 12);
    for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
        resize(size);
        StorageScreen *page = open();
        press(Qt::Key_Down);
        // Each size opens a new page and removes it after the picture, so the next open starts
        // from the root alone.
        screenshot(QStringLiteral("storage-%1x%2").arg(size.width()).arg(size.height()).toUtf8().constData());
        root->navigator()->remove(page);
    }
    resize(QSize(1280, 720));
    StorageScreen *page = open();
    pressTimes(Qt::Key_Down, 4);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitForDialog(page));
    screenshot("storage-reset-confirm");
    press(Qt::Key_Escape);
    root->navigator()->remove(page);

    // Arabic last, to picture the right-to-left layout.
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    page = open();
    pressTimes(Qt::Key_Down, 3);
    screenshot("storage-ar-rtl");
}

} // namespace
