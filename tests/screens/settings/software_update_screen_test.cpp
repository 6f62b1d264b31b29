/*
 * Drives the software update settings page through a fixture that opens a fresh key-value store,
 * points the update check at a local test server through VK_PORTAL_ENDPOINT, and counts click
 * sounds. Each case pushes the page with open(), scripts the server's answer with reply() or the
 * server's delayed and trickled modes, then presses keys through the harness. check() moves the
 * selection to row 0, presses Enter and waits for checking() to go false. The cases assert the
 * status line, row count, error lines, layout rectangles and stored switch value. TearDown
 * restores language, text size, request limit and store for the next case.
 */
#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/app_version.h"
#include "base/key_value_store.h"
#include "detail_page_fixture.h"
#include "prefs/app_accessibility_settings.h"
#include "prefs/app_language.h"
#include "screens/settings/software_update_screen.h"
#include "services/software_update_check.h"
#include "shell/velmora_app.h"
#include "ui/animation_clock.h"
#include "ui/click_sound.h"
#include "ui/page_navigator.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

using namespace vk;
using namespace std::chrono_literals;

// Takes the addresses the program hands to the system browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every address the handler received, in order; cases clear it between runs and compare it to
    // a one-element list when a download should open.
    QList<QUrl> opened;
public Q_SLOTS:
    // Found by name through the meta-object system when the handler is called, so it must sit
    // under Q_SLOTS and the moc include at the end of the file is needed.
    void open(const QUrl &url) { opened.append(url); }
};

namespace {

// Routes the schemes to a catcher for as long as it lives; unset before the
// catcher goes, or a real browser would start.
class CaughtSchemes {
public:
    // The slot is passed by name, so the launcher-failure case can hand over a name the catcher
    // does not have.
    explicit CaughtSchemes(QObject *receiver, const char *slot = "open")
    {
        for (const QString &scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, receiver, slot);
    }
    // Unsets every scheme set above, so later cases reach the system handlers again; declaring
    // this object after the catcher in the same scope makes it destroyed first, while the slot
    // target still exists.
    ~CaughtSchemes()
    {
        for (const QString &scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    // Holds both the schemes the download test accepts and the ones it expects refused, so a
    // refused address that did reach the launcher would land in the catcher instead of opening
    // anything.
    const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
                                 QStringLiteral("file"), QStringLiteral("javascript")};
};

class SoftwareUpdateScreenTest : public vktest::DetailPageTest {
protected:
    void SetUp() override
    {
        // A new store file per case, so stored switch values and earlier checks never carry over
        // between cases.
        m_path = vktest::TestProfile::freshStorePath("software-update.sqlite");
        KeyValueStore::reopen(m_path);
        // Awaited before any case runs, because the expected statuses compare replies against the
        // running version, 1.1.1: 1.1.2 counts as newer, 1.1 and 1.1.1 as latest.
        vktest::await(loadAppVersion());
        // Every check goes to this local server unless a case overrides the variable, as the
        // connection-failure and empty-endpoint cases do.
        qputenv("VK_PORTAL_ENDPOINT", portal.url(QStringLiteral("/api.php")).toString().toUtf8());
        // Each case is a new run of the program: no check is known yet.
        SoftwareUpdateScreen::forgetLastCheck();
        // Each sound the program would play increments clicks instead, so cases can tell which
        // keys reached the root.
        ClickSound::setPlayerForTests([this] { ++clicks; });
        startRoot();
    }
    void TearDown() override
    {
        stopRoot();
        ClickSound::setPlayerForTests({});
        // Back to 15 s, because the timeout case lowers it to 300 ms and later cases would
        // otherwise fail on slower answers.
        SoftwareUpdateCheck::setRequestLimit(15s);
        qunsetenv("VK_PORTAL_ENDPOINT");
        // Language and text size are program-wide and several cases change them; resetting both
        // starts each case in English at standard size.
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::standard));
        KeyValueStore::reopen();
    }
    // Returns once the page is on top, visible, has read its stored settings and the push
    // animation has ended, so presses land on settled rows; a failed wait is recorded but the page
    // is still returned.
    SoftwareUpdateScreen *open()
    {
        auto *page = new SoftwareUpdateScreen;
        root->navigator()->push(page);
        EXPECT_TRUE(vktest::waitUntil([&] { return root->navigator()->top() == page && page->isVisible(); }));
        EXPECT_TRUE(vktest::waitUntil([&] { return page->settingsLoaded(); }));
        EXPECT_TRUE(vktest::waitUntil([&] { return !root->navigator()->transitionRunning(); }));
        return page;
    }
    // Sets the fixed answer for the endpoint; cases call it again before each check to change what
    // the next check receives.
    void reply(const std::string &body, int status = 200)
    {
        portal.fixed("/api.php", status, body, "application/json");
    }
    // Enter on the check button, then waits for the answer.
    void check(SoftwareUpdateScreen *page)
    {
        // The check button is row 0; after a download row has appeared, earlier Down presses may
        // have left the selection lower.
        while (page->selectedRow() > 0)
            harness->press(Qt::Key_Up);
        harness->press(Qt::Key_Return);
        // An ASSERT inside a helper only returns from the helper, so the calling case continues
        // and fails on its next expectations instead.
        ASSERT_TRUE(vktest::waitUntil([&] { return !page->checking(); }, 5s));
    }

    QString m_path;
    vktest::TestServer portal;
    // Incremented by the click-sound hook installed in SetUp.
    int clicks = 0;
};

} // namespace

// Each case chooses a language, then looks a key up through text(); the last two rows show that
// English and a key found in no table both come back unchanged.
TEST_F(SoftwareUpdateScreenTest, TextsInEachLanguageAndTheFixedOnes)
{
    struct Case {
        const char *language;
        const char *key;
        const char *shown;
    };
    const Case cases[] = {
        {"Español", "Back", "Volver"},
        {"Español", "Software Update", "Actualización de software"},
        {"Español", "You are already on the latest version", "Ya tienes la última versión"},
        {"Français", "App Name", "Nom de l’application"},
        {"Français", "Could not save update setting", "Impossible d’enregistrer le paramètre de mise à jour"},
        {"العربية", "Auto-update", "التحديث التلقائي"},
        {"English", "Last checked", "Last checked"},
        {"Español", "Not in any table", "Not in any table"},
    };
    for (const Case &c : cases) {
        // Choosing a language is asynchronous, so it is awaited before text() reads the table.
        vktest::await(AppLanguage::choose(QString::fromUtf8(c.language)));
        EXPECT_EQ(SoftwareUpdateScreen::text(QString::fromUtf8(c.key)), QString::fromUtf8(c.shown)) << c.key;
    }
    // One current version: the fixed label beside the running one.
    EXPECT_EQ(SoftwareUpdateScreen::versionLabel, QStringLiteral("Versión actual"));
    EXPECT_EQ(appVersion(), QStringLiteral("1.1.1"));

    // Dates in ASCII digits, month first, whatever the language.
    EXPECT_EQ(SoftwareUpdateScreen::formatDate(QDate(2026, 3, 7)), QStringLiteral("03/07/2026"));
    // A three-digit year is padded to four digits, so 987 shows as 0987.
    EXPECT_EQ(SoftwareUpdateScreen::formatDate(QDate(987, 12, 25)), QStringLiteral("12/25/0987"));
    // The language is still the last one chosen in the loop, Español, which is why the status
    // below reads Desconocido.
    SoftwareUpdateScreen *page = open();
    EXPECT_TRUE(page->lastCheckedText().isEmpty()) << "never checked";
    EXPECT_FALSE(page->pageLayout().has(QStringLiteral("info:checked")));
    EXPECT_EQ(page->statusText(), QStringLiteral("Desconocido"));
    // Without a result there is no download row: only the check button and the switch.
    EXPECT_EQ(page->rowCount(), 2);
}

// Replies are checked one after another on the same page; a version equal to or older than 1.1.1,
// or none at all, counts as latest with two rows, while a newer one, even given as a JSON number
// or without an address, adds the download row.
TEST_F(SoftwareUpdateScreenTest, ACheckByKeysAndWhatTheReplyShows)
{
    SoftwareUpdateScreen *page = open();
    EXPECT_EQ(page->statusText(), QStringLiteral("Unknown")) << "before any check";
    struct Case {
        const char *body;
        const char *status;
        int rows;
    };
    const Case cases[] = {
        {R"({"ok":true,"version":"1.1.1","download_url":"https://d/x"})", "You are already on the latest version", 2},
        {R"({"ok":true,"version":"1.1","download_url":"https://d/x"})", "You are already on the latest version", 2},
        {R"({"ok":true})", "You are already on the latest version", 2},
        {R"({"ok":true,"version":"1.1.2","download_url":"https://d/x"})", "Nueva versión 1.1.2", 3},
        {R"({"ok":true,"version":"1.2"})", "Nueva versión 1.2", 3},
        {R"({"ok":true,"version":1.2,"download_url":"https://d/x"})", "Nueva versión 1.2", 3},
    };
    for (const Case &c : cases) {
        reply(c.body);
        check(page);
        EXPECT_EQ(page->statusText(), QString::fromUtf8(c.status)) << c.body;
        EXPECT_EQ(page->rowCount(), c.rows) << c.body;
        EXPECT_TRUE(page->errorLines().isEmpty()) << c.body;
    }
    // After a successful check the date line appears, formatted like formatDate.
    EXPECT_EQ(page->lastCheckedText(), SoftwareUpdateScreen::formatDate(QDate::currentDate()));
    EXPECT_TRUE(page->pageLayout().has(QStringLiteral("info:checked")));

    // The rows clamp: Down twice reaches Auto-update (row 2) and stays there.
    harness->pressTimes(Qt::Key_Down, 4);
    EXPECT_EQ(page->selectedRow(), 2);
    // Left moves like Up: four presses from row 2 stop at 0.
    harness->pressTimes(Qt::Key_Left, 4);
    EXPECT_EQ(page->selectedRow(), 0);
    screenshot("software-update-1280x720");

    // A failure gives a reason in words in the status row, in place of the
    // earlier result, whose download stays offered.
    reply("down", 500);
    check(page);
    EXPECT_EQ(page->statusText(), QStringLiteral("Could not check for updates: The update server refused the request"));
    EXPECT_TRUE(page->errorLines().isEmpty());
    EXPECT_EQ(page->rowCount(), 3);
    screenshot("software-update-failed");
    // A string "true" for ok is treated as an unreadable answer rather than as success.
    reply(R"({"ok":"true","version":"9"})");
    check(page);
    EXPECT_EQ(page->statusText(),
              QStringLiteral("Could not check for updates: The update server sent an unreadable answer"));
    // With the limit lowered to 300 ms, the trickled answer below does not finish in time and the
    // check fails on the timeout.
    SoftwareUpdateCheck::setRequestLimit(300ms);
    portal.trickle("/api.php", R"({"ok":true,"version":"9.9.9","download_url":"https://d/x"})", 4, 60ms,
                   "application/json");
    check(page);
    EXPECT_EQ(page->statusText(),
              QStringLiteral("Could not check for updates: The update server did not answer in time"));

    // A success clears the error.
    SoftwareUpdateCheck::setRequestLimit(15s);
    reply(R"({"ok":true,"version":"1.1.1"})");
    check(page);
    EXPECT_EQ(page->statusText(), QStringLiteral("You are already on the latest version"));
    // Back to two rows: a success with the running version removes the download row kept through
    // the failures.
    EXPECT_EQ(page->rowCount(), 2);
}

TEST_F(SoftwareUpdateScreenTest, AFailedFirstCheckClaimsNothing)
{
    // Nothing listens at the address: a connection failure before any success.
    qputenv("VK_PORTAL_ENDPOINT", "http://127.0.0.1:9/api.php");
    SoftwareUpdateScreen *page = open();
    check(page);
    const QString line = page->statusText();
    EXPECT_EQ(line, QStringLiteral("Could not check for updates: No connection to the update server"));
    // The status line carries neither raw exception wording nor the address that was asked.
    for (const char *never : {"Exception", "Error", "127.0.0.1", "api.php"})
        EXPECT_FALSE(line.contains(QLatin1String(never))) << never;
    // A failed first check records no date, so the date line stays out of the layout.
    EXPECT_TRUE(page->lastCheckedText().isEmpty());
    EXPECT_FALSE(page->pageLayout().has(QStringLiteral("info:checked")));
    screenshot("software-update-never-checked");
}

// The failure is read where the result was, on a small window at the
// largest text too; the last good result comes back with the page.
TEST_F(SoftwareUpdateScreenTest, AFailureShowsInTheStatusRowAndAResultOutlivesThePage)
{
    reply(R"({"ok":true,"version":"1.2","download_url":"https://d/x"})");
    SoftwareUpdateScreen *page = open();
    check(page);
    ASSERT_EQ(page->statusText(), QStringLiteral("Nueva versión 1.2"));
    // Escape pops the page; depth 1 means only the root page is left.
    harness->press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
    page = open();
    // A new page object shows the earlier result, so the result is kept outside any one page
    // instance.
    EXPECT_EQ(page->statusText(), QStringLiteral("Nueva versión 1.2")) << "kept while the program runs";
    EXPECT_EQ(page->lastCheckedText(), SoftwareUpdateScreen::formatDate(QDate::currentDate()));
    EXPECT_EQ(page->rowCount(), 3);
    harness->press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));

    // Extra large text and Spanish together give the longest failure line, to show it still fits
    // inside the body at 720p.
    vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::extraLarge));
    vktest::await(AppLanguage::choose(QStringLiteral("Español")));
    page = open();
    reply("down", 500);
    check(page);
    const QString failure = page->statusText();
    EXPECT_TRUE(failure.endsWith(QStringLiteral("El servidor de actualizaciones rechazó la solicitud")))
        << failure.toStdString();
    const PageLayout &layout = page->pageLayout();
    const QRectF status = layout.rect(QStringLiteral("info:status"));
    EXPECT_LE(status.bottom(), layout.rect(QStringLiteral("body")).bottom()) << "on the screen at 720p";
    EXPECT_GE(status.top(), layout.rect(QStringLiteral("body")).top());
    screenshot("software-update-failed-150-es");

    // No portal in this build: nothing to connect to, and it says so.
    qputenv("VK_PORTAL_ENDPOINT", "");
    // Hits counted before the check, so the empty-endpoint check can be shown to send no request.
    const int asked = portal.hits("/api.php");
    check(page);
    EXPECT_TRUE(page->statusText().endsWith(QStringLiteral("Esta versión no tiene servidor de actualizaciones")))
        << page->statusText().toStdString();
    EXPECT_EQ(portal.hits("/api.php"), asked);
}

TEST_F(SoftwareUpdateScreenTest, TwoQuickEntersSendOneRequestAndTheButtonSpinsMeanwhile)
{
    SoftwareUpdateScreen *page = open();
    portal.delayed("/api.php", 400ms, 200, R"({"ok":true,"version":"2.0","download_url":"https://d/x"})",
                   "application/json");
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Return); // row 1 without an update: the switch
    EXPECT_TRUE(page->autoUpdate());
    // Back to the check button; the second Enter while checking must not start another request, so
    // the server counts one hit.
    harness->press(Qt::Key_Up);
    harness->press(Qt::Key_Return);
    EXPECT_TRUE(page->checking());
    harness->press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->checking(); }, 5s));
    EXPECT_EQ(portal.hits("/api.php"), 1);
    EXPECT_EQ(page->statusText(), QStringLiteral("Nueva versión 2.0"));

    // Keys the page does not use go on to the root, which clicks.
    const int before = clicks;
    // F5 is not used by the page, so it reaches the root and clicks once; Down is handled by the
    // page and adds no click.
    harness->press(Qt::Key_F5);
    EXPECT_EQ(clicks, before + 1);
    harness->press(Qt::Key_Down);
    EXPECT_EQ(clicks, before + 1);
}

TEST_F(SoftwareUpdateScreenTest, TheDownloadOpensOnlyHttpAddresses)
{
    UrlCatcher catcher;
    const CaughtSchemes caught(&catcher);
    SoftwareUpdateScreen *page = open();
    struct Case {
        const char *address;
        bool opens;
    };
    const Case cases[] = {
        {"https://dl.example/velmora-1.2.exe", true},
        {"HTTP://DL.example/Velmora.exe", true},
        {"ftp://dl.example/v.exe", false},
        {"dl.example/v.exe", false},
        {"javascript:x", false},
        {"file:///x", false},
    };
    for (const Case &c : cases) {
        catcher.opened.clear();
        // Built by plain concatenation; none of the addresses contains a quote or backslash, so
        // the JSON stays valid.
        reply(std::string(R"({"ok":true,"version":"1.2","download_url":")") + c.address + "\"}");
        check(page);
        // Once an update is offered, row 1 is the download button and the switch moves down to row
        // 2.
        harness->press(Qt::Key_Down);
        ASSERT_EQ(page->selectedRow(), 1);
        harness->press(Qt::Key_Return);
        if (c.opens) {
            // Opened exactly as given, including the upper-case scheme.
            EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(QString::fromUtf8(c.address))}) << c.address;
            EXPECT_EQ(page->statusText(), QStringLiteral("Nueva versión 1.2")) << c.address;
        } else {
            EXPECT_TRUE(catcher.opened.isEmpty()) << c.address;
            // A refused address never reaches the launcher and replaces the status with the
            // invalid-address text.
            EXPECT_EQ(page->statusText(), QStringLiteral("La dirección de descarga no es válida")) << c.address;
        }
    }

    // An empty address: the button shows and does nothing.
    reply(R"({"ok":true,"version":"1.2","download_url":""})");
    check(page);
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->rowCount(), 3);
    EXPECT_EQ(page->statusText(), QStringLiteral("Nueva versión 1.2"));
    EXPECT_FALSE(page->autoUpdate()) << "Enter on the download row never flips the switch";
}

TEST_F(SoftwareUpdateScreenTest, ALauncherThatCannotOpenTheAddressIsShown)
{
    // A handler without the slot it names: the launcher answers false.
    UrlCatcher catcher;
    const CaughtSchemes caught(&catcher, "noSuchSlot");
    SoftwareUpdateScreen *page = open();
    reply(R"({"ok":true,"version":"1.2","download_url":"https://dl.example/v.exe"})");
    check(page);
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Return);
    // The launcher answering false shows its own status text instead of the version line.
    EXPECT_EQ(page->statusText(), QStringLiteral("No se pudo abrir la descarga"));
}

TEST_F(SoftwareUpdateScreenTest, TheAutoUpdateSwitchAndItsStore)
{
    // Absent: off. Before the read, the switch is inert.
    {
        // Created outside the navigator so the switch can be set before the stored settings are
        // read.
        auto *page = new SoftwareUpdateScreen;
        page->setAutoUpdate(true);
        EXPECT_FALSE(page->settingsLoaded());
        EXPECT_FALSE(page->autoUpdate());
        root->navigator()->push(page);
        ASSERT_TRUE(vktest::waitUntil([&] { return page->settingsLoaded(); }));
        EXPECT_FALSE(page->autoUpdate());
        // Opening with no stored value writes nothing; the key is written only when the switch
        // changes.
        EXPECT_EQ(KeyValueStore::instance().getBool(SoftwareUpdateScreen::autoUpdateKey), std::nullopt);
        harness->press(Qt::Key_Down);
        harness->press(Qt::Key_Return);
        EXPECT_TRUE(page->autoUpdate());
        EXPECT_EQ(KeyValueStore::instance().getBool(SoftwareUpdateScreen::autoUpdateKey), true);
        harness->press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
    }
    // Stored true: on.
    EXPECT_TRUE(open()->autoUpdate());
    harness->press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));

    // A text under the key: the read fails, the row unlocks from off.
    KeyValueStore::instance().setString(SoftwareUpdateScreen::autoUpdateKey, QStringLiteral("yes"));
    SoftwareUpdateScreen *page = open();
    ASSERT_EQ(page->errorLines().size(), 1);
    EXPECT_TRUE(page->errorLines()[0].startsWith(QStringLiteral("Could not load update settings: ")))
        << page->errorLines()[0].toStdString();
    EXPECT_FALSE(page->autoUpdate());
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Return);
    EXPECT_TRUE(page->autoUpdate());
    harness->press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));

    // A read-only store: the write fails, the switch goes back, with the error.
    KeyValueStore::instance().setBool(SoftwareUpdateScreen::autoUpdateKey, false);
    // Spanish so the save error is checked in translation.
    vktest::await(AppLanguage::choose(QStringLiteral("Español")));
    // Reopened read-only after the false value was written, so the read succeeds while every write
    // fails.
    KeyValueStore::reopen(m_path, KeyValueStore::Mode::ReadOnly);
    page = open();
    EXPECT_TRUE(page->errorLines().isEmpty());
    harness->press(Qt::Key_Down);
    for (int attempt = 0; attempt < 2; ++attempt) {
        harness->press(Qt::Key_Return);
        EXPECT_FALSE(page->autoUpdate());
        // One line: each try clears the error of the last one first.
        ASSERT_EQ(page->errorLines().size(), 1);
        EXPECT_TRUE(
            page->errorLines()[0].startsWith(QStringLiteral("No se pudo guardar la configuración de actualización: ")))
            << page->errorLines()[0].toStdString();
    }
    KeyValueStore::reopen(m_path);
}

TEST_F(SoftwareUpdateScreenTest, APageClosedMidCheckIsNotTouched)
{
    portal.delayed("/api.php", 400ms, 200, R"({"ok":true,"version":"2.0","download_url":"https://d/x"})",
                   "application/json");
    // QPointer turns null when the page object is deleted, which the wait below uses to know the
    // page is gone.
    QPointer<SoftwareUpdateScreen> page = open();
    // Row 0 is selected on opening, so Enter starts the check.
    harness->press(Qt::Key_Return);
    ASSERT_TRUE(page->checking());
    harness->press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
    ASSERT_TRUE(vktest::waitUntil([&] { return portal.hits("/api.php") == 1; }, 5s));
    // Gone before the answer; the answer lands on nothing (the sanitizer build sees any touch).
    ASSERT_TRUE(vktest::waitUntil([&] { return page.isNull(); }));
    // Spins past the 400 ms server delay so the reply arrives while the page is already deleted.
    vktest::spin(700ms);
}

TEST_F(SoftwareUpdateScreenTest, WithExtraLargeTextTheColumnScrollsToTheSelectedRow)
{
    reply(R"({"ok":true,"version":"1.2","download_url":"https://dl.example/v.exe"})");
    vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::extraLarge));
    SoftwareUpdateScreen *page = open();
    check(page);
    // A row counts as visible only if its whole rectangle lies inside the body rectangle.
    const auto inView = [&](const char *row) {
        return page->pageLayout()
            .rect(QStringLiteral("body"))
            .contains(page->pageLayout().rect(QString::fromLatin1(row)));
    };
    EXPECT_TRUE(inView("row:check"));
    EXPECT_FALSE(inView("row:auto")) << "the page is taller than the window";
    harness->pressTimes(Qt::Key_Down, 2);
    EXPECT_TRUE(inView("row:auto"));
    // The app name line above the rows has scrolled out once row 2 is in view.
    EXPECT_FALSE(inView("info:name"));
    harness->pressTimes(Qt::Key_Up, 2);
    EXPECT_TRUE(inView("row:check"));
    vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::standard));
}

TEST_F(SoftwareUpdateScreenTest, ScreenshotsAtFullHdAndInArabic)
{
    reply(R"({"ok":true,"version":"1.2.0","download_url":"https://dl.example/v.exe"})");
    // The harness is replaced to change the window size; the root and the open page survive the
    // swap.
    harness.reset();
    harness.emplace(*root, QSize(1920, 1080));
    SoftwareUpdateScreen *page = open();
    check(page);
    harness->press(Qt::Key_Down);
    screenshot("software-update-1920x1080");
    harness.reset();
    harness.emplace(*root, QSize(1280, 720));
    // Switching to Arabic while the page is open flips its layout direction without reopening it.
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    EXPECT_EQ(page->layoutDirection(), Qt::RightToLeft);
    screenshot("software-update-ar-rtl");
}

#include "software_update_screen_test.moc"
