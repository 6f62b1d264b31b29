#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/app_version.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "detail_page_fixture.h"
#include "prefs/app_language.h"
#include "screens/settings/about_screen.h"
#include "screens/settings/software_update_screen.h"
#include "services/device_manager.h"
#include "services/saved_service_lookup.h"
#include "services/software_update_check.h"
#include "shell/velmora_app.h"
#include "ui/animation_clock.h"
#include "ui/kestrova_theme.h"
#include "ui/page_navigator.h"

#include <QGlyphRun>
#include <QKeyEvent>
#include <QRawFont>
#include <QTextLayout>

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// SetUp stores this identity as JSON, and rows 3 to 6 are expected to show it; the Arabic test
// relies on "2" and "A" each occurring once in kMac.
const QString kMac = QStringLiteral("02:AB:CD:EF:13:57");
const QString kKey = QStringLiteral("48151623");

KeyValueStore &kv()
{
    return KeyValueStore::instance();
}

// The host's machine id, answering when the test lets it (at most 5 s): a
// test has no host for the host's channel, and a late answer is the case.
class SlowMachineId final : public StableDeviceIdSource {
public:
    // The coroutine holds its own copy of this pointer, so the flag it polls stays alive for the
    // whole wait; the test sets it to let the answer through.
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
    QCoro::Task<std::optional<QString>> getStableDeviceId() override
    {
        const std::shared_ptr<bool> go = released;
        // 500 polls of 10 ms cap the wait at 5 s, after which the id is returned anyway, so a test
        // that never releases the flag still finishes.
        for (int i = 0; i < 500 && !*go; ++i)
            co_await QCoro::sleepFor(10ms);
        co_return std::optional<QString>(QStringLiteral("9f2c-test-machine"));
    }
};

// A page standing in for the playlist manager.
class ManagerStandIn : public KestrovaPage {
protected:
    bool handleKey(QKeyEvent *event) override
    {
        if (!isBackKey(event->key()))
            return false;
        PageNavigator::of(this)->remove(this);
        return true;
    }
    // No layout and no painting: the page exists only to be pushed and popped.
    PageLayout layoutPage(const PageLayoutInput &) const override { return {}; }
    void paintPage(QPainter &, const PageLayout &) override {}
};

class AboutScreenTest : public vktest::DetailPageTest {
protected:
    void SetUp() override
    {
        // The store is reopened on the fresh file before device storage is reset and the identity
        // is written, so every test starts from its own store and no earlier identity.
        m_path = vktest::TestProfile::freshStorePath("about.sqlite");
        KeyValueStore::reopen(m_path);
        DeviceStorage::resetForTesting();
        // The version rows are expected to read "1.1.1", so the version is loaded before any page
        // opens.
        vktest::await(loadAppVersion());
        kv().setString(DeviceManager::identityKey, QStringLiteral(R"({"mac":"%1","key":"%2"})").arg(kMac, kKey));
        startRoot();
    }
    void TearDown() override
    {
        // TearDown goes back to English because tests switch to Spanish, French and Arabic, and
        // reopens the store without a path so later suites do not keep this test's file.
        stopRoot();
        DeviceManager::setStableDeviceIdSource(nullptr);
        DeviceStorage::resetForTesting();
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        KeyValueStore::reopen();
    }
    AboutScreen *open(bool waitForIdentity = true)
    {
        auto *page = new AboutScreen([this] {
            ++managerOpened;
            // The manager changes the active playlist while the About page waits below it.
            kv().setString(active_keys::name, QStringLiteral("Changed"));
            root->navigator()->push(new ManagerStandIn);
        });
        root->navigator()->push(page);
        EXPECT_TRUE(vktest::waitUntil([&] { return root->navigator()->top() == page && page->isVisible(); }));
        // With waitForIdentity false, a test can look at the page while the identity is still
        // loading.
        if (waitForIdentity) {
            EXPECT_TRUE(vktest::waitUntil([&] { return !page->identityPending(); }));
        }
        EXPECT_TRUE(vktest::waitUntil([&] { return !root->navigator()->transitionRunning(); }));
        // A short pause after the transition before the test starts pressing keys.
        vktest::spin(20ms);
        return page;
    }
    // Down to row 2, Enter opens the update page, Escape comes back.
    void visitUpdatePage(AboutScreen *page)
    {
        // Two Downs from row 0 reach row 2, "Check for Updates". ASSERTs inside a void helper only
        // end the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        harness->pressTimes(Qt::Key_Down, 2);
        harness->press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil(
            [&] { return qobject_cast<SoftwareUpdateScreen *>(root->navigator()->top()) != nullptr; }));
        harness->press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->top() == page; }));
    }

    // Kept so the identity test can reopen the same file read-only and then writable again.
    QString m_path;
    int managerOpened = 0;
};

} // namespace

TEST_F(AboutScreenTest, TheActivePlaylistRowsFromTheStore)
{
    // Optional fields tell an absent key apart from an empty string. Rows 9, 10 and 11 are
    // Username, Status and Expires In.
    struct Case {
        const char *what;
        std::optional<QString> name;
        std::optional<QString> expires;
        std::optional<QString> expDate;
        const char *username;
        const char *status;
        const char *expiresIn;
    };
    // Example: with expires absent and expDate "2026-12-31", the older key supplies the date; with
    // expires "N/A" beside the same date, the result is "Unlimited".
    const Case cases[] = {
        {"no playlist", std::nullopt, std::nullopt, std::nullopt, "-", "Disabled", "Unlimited"},
        {"expiry only in the older key", "Casa", std::nullopt, "2026-12-31", "Casa", "Active", "2026-12-31"},
        {"N/A beside a date", "Casa", "N/A", "2026-12-31", "Casa", "Active", "Unlimited"},
        {"both trimmed", " Casa ", " 2027-01-15 ", std::nullopt, "Casa", "Active", "2027-01-15"},
        {"empty expiry", "Casa", "", "2026-12-31", "Casa", "Active", "Unlimited"},
        {"blank name", "   ", "2026-12-31", std::nullopt, "-", "Disabled", "Unlimited"},
        // A removed service loses its name but keeps its expiry: no playlist, no date.
        {"empty name with a date", "", "2026-12-31", "2026-12-31", "-", "Disabled", "Unlimited"},
    };
    for (const Case &c : cases) {
        // All three keys are cleared first, so a value from the previous case cannot leak into
        // this one.
        for (const QString &key : {active_keys::name, active_keys::expires, active_keys::expDate})
            kv().remove(key);
        if (c.name)
            kv().setString(active_keys::name, *c.name);
        if (c.expires)
            kv().setString(active_keys::expires, *c.expires);
        if (c.expDate)
            kv().setString(active_keys::expDate, *c.expDate);
        AboutScreen *page = open();
        EXPECT_EQ(page->rowValue(9), QString::fromUtf8(c.username)) << c.what;
        EXPECT_EQ(page->rowValue(10), QString::fromUtf8(c.status)) << c.what;
        EXPECT_EQ(page->rowValue(11), QString::fromUtf8(c.expiresIn)) << c.what;
        root->navigator()->remove(page);
        // Depth 1 means only the root remains, so the next case opens a new page that reads the
        // store again.
        ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
    }
}

TEST_F(AboutScreenTest, TheRowsInOrderAndInSpanish)
{
    kv().setString(active_keys::name, QStringLiteral("Casa"));
    AboutScreen *page = open();
    // Thirteen rows; the MAC address and device key each appear twice, and the action rows 2 and
    // 12 have no value.
    const QStringList labels = {"App Name",    "Current Version", "Check for Updates", "MAC Address", "Device Key",
                                "MAC Address", "Device Key",      "App Version",       "Device",      "Username",
                                "Status",      "Expires In",      "Manage Playlists"};
    // The version alone: no check has succeeded in this run yet.
    const QStringList values = {"VELMORA KESTROVA", "1.1.1",   "",     kMac,     kKey,        kMac, kKey,
                                "v1.1.1",           "windows", "Casa", "Active", "Unlimited", ""};
    for (int row = 0; row < AboutScreen::rowCount; ++row) {
        EXPECT_EQ(page->rowLabel(row), labels[row]) << row;
        EXPECT_EQ(page->rowValue(row), values[row]) << row;
    }
    // Switching to Spanish alone adds nothing to row 1: only a successful check that finds the
    // same version does.
    vktest::await(AppLanguage::choose(QStringLiteral("Español")));
    EXPECT_EQ(page->rowValue(1), QStringLiteral("1.1.1"));
    {
        // A failed check says nothing about the version; a good one does.
        vktest::TestServer portal;
        // Points the update check at a local server. The variable is unset before the block ends,
        // and the server goes with the block.
        qputenv("VK_PORTAL_ENDPOINT", portal.url(QStringLiteral("/api.php")).toString().toUtf8());
        // A 500 makes fetchLatest throw, and row 1 stays as it was.
        portal.fixed("/api.php", 500, "down");
        EXPECT_THROW(vktest::await(SoftwareUpdateCheck::fetchLatest()), std::exception);
        EXPECT_EQ(page->rowValue(1), QStringLiteral("1.1.1"));
        // A newer version, 1.2, also leaves row 1 bare; only the matching "1.1.1" below adds the
        // suffix checked after the block.
        portal.fixed("/api.php", 200, R"({"ok":true,"version":"1.2"})", "application/json");
        vktest::await(SoftwareUpdateCheck::fetchLatest());
        EXPECT_EQ(page->rowValue(1), QStringLiteral("1.1.1")) << "a newer one exists";
        portal.fixed("/api.php", 200, R"({"ok":true,"version":"1.1.1"})", "application/json");
        vktest::await(SoftwareUpdateCheck::fetchLatest());
        qunsetenv("VK_PORTAL_ENDPOINT");
    }
    EXPECT_EQ(page->rowValue(1), QStringLiteral("1.1.1 - Última versión"));
    EXPECT_EQ(page->rowLabel(12), QStringLiteral("Administrar listas"));
    EXPECT_EQ(AboutScreen::text(QStringLiteral("Back")), QStringLiteral("Volver"));
    // The page's own table alone: a text the shared tables know stays English here.
    ASSERT_NE(AppLanguage::translate(QStringLiteral("Settings")), QStringLiteral("Settings"));
    EXPECT_EQ(AboutScreen::text(QStringLiteral("Settings")), QStringLiteral("Settings"));
    EXPECT_EQ(page->rowValue(0), QStringLiteral("VELMORA KESTROVA"));
    vktest::await(AppLanguage::choose(QStringLiteral("Français")));
    EXPECT_EQ(page->rowLabel(4), QStringLiteral("Clé de l’appareil"));
    // A text missing from the table comes back as it was passed in.
    EXPECT_EQ(AboutScreen::text(QStringLiteral("No such key")), QStringLiteral("No such key"));
}

TEST_F(AboutScreenTest, IdentityPendingThenShownOrFailing)
{
    // No stored identity nor copies: it is derived from the machine id, which answers late.
    for (const QString &key : {DeviceManager::identityKey, DeviceManager::macKey, DeviceManager::keyKey})
        kv().remove(key);
    // The identity is removed from both the key-value store and the secure store, so it has to be
    // derived from the slow machine id.
    for (const QString &key : {DeviceManager::macKey, DeviceManager::keyKey})
        vktest::await(SecureStore::remove(key));
    // The source is set before the page opens, so the page's identity request waits on it.
    const auto machine = std::make_shared<SlowMachineId>();
    DeviceManager::setStableDeviceIdSource(machine);
    AboutScreen *page = open(false);
    ASSERT_TRUE(page->identityPending());
    // The MAC, device key, their second copies and the device row all show the placeholder while
    // the identity is pending.
    for (int row : {3, 4, 5, 6, 8})
        EXPECT_EQ(page->rowValue(row), QStringLiteral("Loading...")) << row;
    *machine->released = true;
    // Up to 5 s, matching the source's own cap on its wait.
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->identityPending(); }, 5s));
    EXPECT_TRUE(DeviceManager::isValidMac(page->rowValue(3))) << page->rowValue(3).toStdString();
    EXPECT_EQ(page->rowValue(5), page->rowValue(3));
    EXPECT_EQ(page->rowValue(8), QStringLiteral("windows"));
    root->navigator()->remove(page);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));

    // A store that cannot keep a new identity: the body is the failure, the action rows still act.
    for (const QString &key : {DeviceManager::identityKey, DeviceManager::macKey, DeviceManager::keyKey})
        kv().remove(key);
    for (const QString &key : {DeviceManager::macKey, DeviceManager::keyKey})
        vktest::await(SecureStore::remove(key));
    // A read-only store with no identity: the page cannot save a new one and reports identityError
    // instead.
    DeviceStorage::resetForTesting();
    KeyValueStore::reopen(m_path, KeyValueStore::Mode::ReadOnly);
    page = open();
    ASSERT_TRUE(page->identityError());
    EXPECT_EQ(page->failureText(), QStringLiteral("Could not load device identity: ") + *page->identityError());
    EXPECT_FALSE(page->identityError()->isEmpty());
    // The action rows still work while the body shows the failure.
    ASSERT_NO_FATAL_FAILURE(visitUpdatePage(page));
    // (The stand-in manager writes the store.)
    KeyValueStore::reopen(m_path);
    // visitUpdatePage leaves the cursor on row 2, and ten Downs from there reach row 12, the
    // manager row.
    harness->pressTimes(Qt::Key_Down, 10);
    harness->press(Qt::Key_Return);
    EXPECT_EQ(managerOpened, 1);
    // Returning to the page does not retry loading the identity.
    EXPECT_TRUE(page->identityError()) << "nothing is read again";
}

TEST_F(AboutScreenTest, KeysInTheRealRootReachTheUpdatePageAndTheManager)
{
    kv().setString(active_keys::name, QStringLiteral("Casa"));
    kv().setString(active_keys::expires, QStringLiteral("2026-12-31"));
    AboutScreen *page = open();
    screenshot("about-1280x720");

    // Row 2 opens the update page; Back comes back to row 2.
    ASSERT_NO_FATAL_FAILURE(visitUpdatePage(page));
    EXPECT_EQ(page->selectedRow(), 2);

    // Enter on an information row only selects it.
    harness->pressTimes(Qt::Key_Right, 3);
    // Three Rights moved the cursor from row 2 to row 5, and Enter on an information row leaves
    // the page on top.
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->selectedRow(), 5);
    EXPECT_EQ(root->navigator()->top(), page);

    // Down stops at row 12, which stays in view; Enter opens the manager without waiting.
    harness->pressTimes(Qt::Key_Down, 10);
    // Ten Downs from row 5 would go past the end; the cursor stops at the last row, 12.
    EXPECT_EQ(page->selectedRow(), 12);
    const QRectF body = page->pageLayout().rect(QStringLiteral("body"));
    const QRectF last = page->pageLayout().rect(QStringLiteral("row:12"));
    EXPECT_TRUE(body.contains(last)) << "row 12 in view";
    // Row 0 has left the body rect, so the column has scrolled to keep row 12 visible.
    EXPECT_FALSE(body.contains(page->pageLayout().rect(QStringLiteral("row:0")))) << "the column scrolled";
    harness->press(Qt::Key_Return);
    EXPECT_EQ(managerOpened, 1);
    ASSERT_TRUE(vktest::waitUntil([&] { return dynamic_cast<ManagerStandIn *>(root->navigator()->top()) != nullptr; }));

    // Back from the manager: the values read at opening, not the manager's change.
    harness->press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->top() == page; }));
    // The callback wrote "Changed" to the store, but the page still shows the name it read when it
    // opened.
    EXPECT_EQ(page->rowValue(9), QStringLiteral("Casa"));
    vktest::await(AppLanguage::choose(QStringLiteral("Español")));
    EXPECT_EQ(page->rowValue(9), QStringLiteral("Casa")) << "a restyle reads nothing again";

    // Up stops at row 0; Escape closes the page.
    harness->pressTimes(Qt::Key_Up, 14);
    // Fourteen Ups from row 12 stop at row 0.
    EXPECT_EQ(page->selectedRow(), 0);
    harness->press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
}

TEST_F(AboutScreenTest, ArabicKeepsIdentifiersInReadingOrder)
{
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    AboutScreen *page = open();
    ASSERT_EQ(page->layoutDirection(), Qt::RightToLeft);
    screenshot("about-ar-rtl");

    // Where the glyph of a character lands in a right-to-left line ("2" and
    // "A" each appear once in the identifier).
    auto glyphX = [](const QString &text, QChar c) {
        // Lays out the text right-to-left in one wide line with the page's bold 14 font, maps the
        // character to a glyph index through each run's raw font, and returns the x of the first
        // matching glyph, or -1 with a failure if none matches.
        QTextLayout layout(text, KestrovaTheme::current().font(14, QFont::Bold));
        QTextOption option;
        option.setTextDirection(Qt::RightToLeft);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1000);
        layout.endLayout();
        for (const QGlyphRun &run : line.glyphRuns()) {
            const quint32 glyph = run.rawFont().glyphIndexesForString(QString(c)).value(0);
            const QList<quint32> glyphs = run.glyphIndexes();
            for (qsizetype i = 0; i < glyphs.size(); ++i)
                if (glyphs[i] == glyph)
                    return run.positions()[i].x();
        }
        ADD_FAILURE() << "no glyph for " << QString(c).toStdString();
        return -1.0;
    };
    // shownValue returns the text as drawn for a direction, with marks that keep the identifier in
    // its reading order.
    const QString shown = page->shownValue(3, Qt::RightToLeft);
    EXPECT_LT(glyphX(shown, u'2'), glyphX(shown, u'A')) << "02 reads first, from the left";
    // Unmarked, the line would start with AB: the case the marks are for.
    EXPECT_GT(glyphX(kMac, u'2'), glyphX(kMac, u'A'));

    // Versions and dates too; labels stay as they are.
    EXPECT_NE(page->shownValue(7, Qt::RightToLeft), page->rowValue(7));
    // Left-to-right, the version is shown unchanged; row 10, a label-like status, is shown
    // unchanged even right-to-left.
    EXPECT_EQ(page->shownValue(7, Qt::LeftToRight), QStringLiteral("v1.1.1"));
    EXPECT_EQ(page->shownValue(10, Qt::RightToLeft), page->rowValue(10));
}

TEST_F(AboutScreenTest, AtFullHdTheColumnScrollsToTheLastRow)
{
    kv().setString(active_keys::name, QStringLiteral("Casa"));
    kv().setString(active_keys::expires, QStringLiteral("2026-12-31"));
    // The harness is replaced at 1920x1080 before the page opens, so the page is laid out at that
    // size.
    harness.reset();
    harness.emplace(*root, QSize(1920, 1080));
    AboutScreen *page = open();
    // Twelve Downs from row 0 reach the last row, which must fit in the body at this size too.
    harness->pressTimes(Qt::Key_Down, 12);
    EXPECT_TRUE(
        page->pageLayout().rect(QStringLiteral("body")).contains(page->pageLayout().rect(QStringLiteral("row:12"))));
    screenshot("about-1920x1080");
}
