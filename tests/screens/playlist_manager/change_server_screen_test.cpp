/*
 * Tests the playlist manager page as it runs inside the real app root, driven by keys and clicks
 * through a screen harness, against a loopback test portal, loopback weather and playlist sources.
 * ManagerTest gives every test a fresh store, an empty secure store and playlist cache, a stored
 * device identity, and home and manager factories; TearDown undoes them in reverse. seed writes
 * saved services into the key-value store, the secure store and the portal in one go. startRoot,
 * pushManager and settled bring the page up and wait until its restore and first sync are over,
 * and only then do tests press keys. decodeQr runs zbarimg on grabbed pixels to check that the
 * drawn QR code reads back.
 */
#include "async_test.h"
#include "screen_harness.h"
#include "test_portal.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "build_config.h"
#include "home_started.h"
#include "playlist_sources.h"
#include "prefs/app_accessibility_settings.h"
#include "prefs/app_language.h"
#include "qstring_printer.h"
#include "screens/home/home_screen.h"
#include "screens/playlist_manager/change_server_screen.h"
#include "screens/playlist_manager/playlist_service_form.h"
#include "services/active_playlist.h"
#include "services/device_manager.h"
#include "services/saved_service_lookup.h"
#include "services/service_record.h"
#include "services/weather_service.h"
#include "shell/home_placeholder.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "sources/playlist_cache.h"
#include "ui/animation_clock.h"
#include "ui/page_navigator.h"
#include "ui/transient_message.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;
using Playlist = vktest::TestPortal::Playlist;

namespace {

// The same MAC and key appear in the identity JSON that SetUp stores, and the portal files its
// lists under this pair, so seed, the copy buttons and the portal checks all see one device.
const std::string kMac = "02:AA:BB:CC:DD:01";
const std::string kKey = "12345678";
const QString kSecret = QStringLiteral("Pw5ecret77");
// Eight U+2022 bullets: the text the details overlay shows in place of a hidden password, and the
// text a selection of that line copies.
const QString kDots = QString(8, QChar(0x2022));

// The singleton store, which SetUp reopens on a fresh file for each test and TearDown reopens on
// its default.
KeyValueStore &kv()
{
    return KeyValueStore::instance();
}

// What zbar reads in a picture: the raw bytes of every code, none when it finds none.
std::optional<QByteArray> decodeQr(const QImage &image)
{
    // The temporary directory and its PNG are removed when the function returns, which is after
    // zbarimg has finished reading the file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    // Only for debugging: the picture is also saved to a fixed path, and the result does not
    // depend on it.
    if (qEnvironmentVariableIsSet("VK_QR_DEBUG"))
        image.save(QStringLiteral("/tmp/qr-debug.png"));
    // A picture that cannot be written gives nullopt, so a caller comparing against the expected
    // bytes fails instead of reading a missing file.
    if (!image.save(path))
        return std::nullopt;
    QProcess zbar;
    // Binary: without it zbar guesses a character set and garbles UTF-8.
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), path});
    // A run over 20 s or a nonzero exit gives nullopt; callers compare with EXPECT_EQ, so this
    // shows up as a mismatch and not as a hang.
    if (!zbar.waitForFinished(20000) || zbar.exitCode() != 0)
        return std::nullopt;
    // Only one trailing newline is chopped, so with a single code the bytes equal exactly what was
    // encoded.
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

// Every city is Valencia at 21 °C, on loopback.
class Weather {
public:
    // Both endpoints answer with fixed JSON whatever the query, so every lookup lands on the same
    // city and temperature without any outside network.
    Weather()
    {
        server.fixed("/v1/search", 200, R"({"results":[{"name":"Valencia","latitude":39.47,"longitude":-0.38}]})",
                     "application/json");
        server.fixed(
            "/v1/forecast", 200,
            R"({"current_units":{"temperature_2m":"°C"},"current":{"temperature_2m":21.3,"weather_code":0,"is_day":1}})",
            "application/json");
        // The geocoding variable gets the bare server base and the forecast variable the same base
        // with a trailing slash.
        const QByteArray base = server.base().toUtf8();
        qputenv("VK_WEATHER_GEOCODING_URL", base);
        qputenv("VK_WEATHER_FORECAST_URL", base + "/");
    }
    // Unsetting the variables keeps later tests in the same process from pointing at a server that
    // is gone.
    ~Weather()
    {
        qunsetenv("VK_WEATHER_GEOCODING_URL");
        qunsetenv("VK_WEATHER_FORECAST_URL");
    }
    // TearDown stops WeatherService before it resets the optional holding this object, so the
    // service is stopped before the server it was pointed at goes away.
    vktest::TestServer server;
};

// Where saved services point unless a test gives a source: loopback, refusing.
const QString &offline()
{
    // A function-local static, built on the first call and the same object ever after, so Service
    // defaults and expected detail lines such as "URL: " + offline() compare equal.
    static const QString address = vktest::refusingAddress(QStringLiteral("/list.m3u"));
    return address;
}

// A saved service as a test describes it: by default M3U at the refusing address, with no username
// or password.
struct Service {
    QString name;
    QString type = QStringLiteral("m3u");
    QString url = offline();
    QString username{};
    QString password{};
};

// Fixture for every manager test; the members declared at the bottom are built here or in
// startRoot and torn down by hand in TearDown.
class ManagerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // A store file of its own per test run, so services, identity and active keys never carry
        // over from another test.
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("playlist-manager.sqlite"));
        // Secure store and playlist cache are emptied before anything is seeded, since seed only
        // adds records.
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        DeviceStorage::resetForTesting();
        // An identity already stored, with the same MAC and key as kMac and kKey, so the page can
        // load it without a host; TheCopyButtonsWaitForTheIdentity removes it to test the
        // opposite.
        kv().setString(DeviceManager::identityKey, QStringLiteral(R"({"mac":"02:AA:BB:CC:DD:01","key":"12345678"})"));
        // Weather is emplaced before the portal and reset after it in TearDown.
        weather.emplace();
        portal.emplace();
        // Real HomeScreen instead of the placeholder, so the home's cards and playlist line are
        // there to test; TearDown restores HomePlaceholder.
        StartupGate::setHomeFactory([] { return new HomeScreen; });
        // The home opens whatever this factory returns for its Change Server card and Add
        // Playlist; cleared again in TearDown.
        HomeScreen::setPlaylistManagerFactory(
            [](PlaylistManagerRequest request) -> QWidget * { return new ChangeServerScreen(std::move(request)); });
    }
    void TearDown() override
    {
        // The harness was built over the root, so it goes first.
        harness.reset();
        root.reset();
        // Widgets scheduled with deleteLater are destroyed now, before the factories and services
        // below are reset under them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        vktest::spin(20ms);
        StartupGate::setHomeFactory([] { return new HomePlaceholder; });
        HomeScreen::setPlaylistManagerFactory({});
        // Undone here in case a test froze the animation clock.
        AnimationClock::instance().unfreeze();
        // Tests that switch to French or Arabic leave that choice in place; English is restored
        // for the next test.
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        // Stopped before weather.reset() destroys the server it talks to.
        WeatherService::stop();
        portal.reset();
        weather.reset();
        // Emptied again so no stored password or cached list outlives the test.
        vktest::await(SecureStore::removeAll());
        vktest::await(PlaylistCache::clear());
        KeyValueStore::reopen();
    }

    // 1280×720 unless a test gives another size; the harness window takes this size before the app
    // starts.
    void startRoot(QSize size = QSize(1280, 720))
    {
        root = std::make_unique<VelmoraApp>();
        harness.emplace(*root, size);
        root->start();
    }
    // Uses EXPECT rather than ASSERT because a helper returning a value cannot use ASSERT; callers
    // assert on the returned pointer.
    HomeScreen *startHome(QSize size = QSize(1280, 720))
    {
        startRoot(size);
        HomeScreen *home = vktest::shownHome<HomeScreen>(*root);
        EXPECT_TRUE(home);
        return home;
    }
    // Saved services s0, s1, ... known to the portal as 100, 101, ...
    void seed(const QList<Service> &services, int active = -1)
    {
        QJsonArray list;
        // The portal's copy of the same services, with url and credentials.
        std::vector<Playlist> lists;
        // The records as a sync writes them, so the first sync finds them as they are.
        QList<std::pair<QString, QString>> records;
        // Each service goes to three places: its public fields to the JSON list, its full record
        // to the secure store, and its portal entry.
        for (int i = 0; i < services.size(); ++i) {
            const Service &s = services[i];
            const QString id = QStringLiteral("s%1").arg(i);
            const QString serverId = QString::number(100 + i);
            // Only id, name, type and serverId go into the key-value list; url and credentials
            // live only in the secure record.
            list.append(QJsonObject{{"id", id}, {"name", s.name}, {"type", s.type}, {"serverId", serverId}});
            ServerPlaylist shown;
            shown.name = s.name;
            shown.type = s.type;
            shown.url = s.url;
            shown.username = s.username;
            shown.password = s.password;
            // The record is built through ServiceRecord::fromPortal, the same path a sync takes,
            // so the first sync finds nothing to rewrite.
            records.append({PlaylistServices::secureServiceKey(id), ServiceRecord::fromPortal(shown).toJson()});
            lists.push_back(Playlist{.id = serverId.toStdString(),
                                     .name = s.name.toStdString(),
                                     .type = s.type.toStdString(),
                                     .url = s.url.toStdString(),
                                     .username = s.username.toStdString(),
                                     .password = s.password.toStdString()});
        }
        // All secure records are written in one call and awaited before the list that refers to
        // them is stored.
        vktest::await(SecureStore::writeMany(std::move(records)));
        // Compact JSON, stored as a string under the services key.
        kv().setString(active_keys::services, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
        portal->setPlaylists(kMac, kKey, lists);
        // An active index writes id, name and server of that service, the keys the home reads for
        // its playlist line.
        if (active >= 0) {
            kv().setString(active_keys::id, QStringLiteral("s%1").arg(active));
            kv().setString(active_keys::name, services[active].name);
            kv().setString(active_keys::server, services[active].url);
        }
    }
    // Null whenever the top page is not a ChangeServerScreen, for example during a push or after a
    // pop.
    ChangeServerScreen *manager() const { return qobject_cast<ChangeServerScreen *>(root->navigator()->top()); }
    // Waits for the manager on top, its restore and first sync done.
    ChangeServerScreen *settled(std::chrono::milliseconds limit = vktest::kEventWait)
    {
        // Filled inside the predicate on every poll, so after the wait it holds the last page
        // seen, or null on timeout.
        ChangeServerScreen *page = nullptr;
        EXPECT_TRUE(vktest::waitUntil(
            [&] {
                page = manager();
                // Visible, not restoring, not syncing, identity loaded and no page transition
                // running; keys pressed before all five hold could reach a page still animating in
                // or be changed by a late sync.
                return page && page->isVisible() && !page->state().playlistServices().isRestoring() &&
                       !page->state().playlistServices().isSyncing() &&
                       page->state().playlistServices().loadedIdentity() && !root->navigator()->transitionRunning();
            },
            limit));
        return page;
    }
    // The manager alone in the root (as a data reset leaves it), or above the home.
    ChangeServerScreen *pushManager(QSize size = QSize(1280, 720), std::chrono::milliseconds limit = vktest::kEventWait)
    {
        // Waits for the root's first page before pushing, so the manager lands on a stack of depth
        // one and not in the middle of startup.
        startRoot(size);
        EXPECT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
        root->navigator()->push(new ChangeServerScreen);
        return settled(limit);
    }
    // A canvas point of the page (inside its 92 %) for the harness.
    QPointF onPage(ChangeServerScreen *page, const QString &name) const
    {
        // Layout rects are in page units; transformFor at the layout's size maps the rect's centre
        // to the canvas point the harness clicks.
        return page->transformFor(page->layoutInput().size).map(page->pageLayout().rect(name).center());
    }
    QPointF onPageFor(ChangeServerScreen &page, const QString &name) const { return onPage(&page, name); }
    QImage grabRect(ChangeServerScreen *page, const QString &name) const
    {
        // The page rect is mapped to pixels and widened by 4 px on every side, so the grab holds
        // the drawn item with a margin of page background around it.
        const QRect pixels = page->mapper().toPixels(page->pageLayout().rect(name)).toAlignedRect();
        return page->grab(pixels.adjusted(-4, -4, 4, 4)).toImage();
    }

    // Optionals and unique_ptr so TearDown and the multi-size tests can destroy and rebuild each
    // one in a chosen order.
    std::optional<Weather> weather;
    std::optional<vktest::TestPortal> portal;
    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
};

// Three services: Casa and Cine as M3U, Deportes in the middle as Xtream with username and
// password; tests use index 1 for credential cases and index 3 as the add card.
QList<Service> three()
{
    return {Service{.name = QStringLiteral("Casa")},
            Service{.name = QStringLiteral("Deportes"),
                    .type = QStringLiteral("xtream"),
                    .url = offline(),
                    .username = QStringLiteral("ana"),
                    .password = kSecret},
            Service{.name = QStringLiteral("Cine")}};
}

} // namespace

// From the home, Right three times reaches Change Server; Enter pushes the manager as the second
// page.
TEST_F(ManagerTest, TheHomeOpensItByKeysAndByAddPlaylistAndEscapeCloses)
{
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    harness->pressTimes(Qt::Key_Right, 3);
    ASSERT_EQ(home->selectedCard(), QStringLiteral("Change Server"));
    harness->press(Qt::Key_Return);
    ChangeServerScreen *page = settled();
    ASSERT_TRUE(page);
    EXPECT_EQ(root->navigator()->depth(), 2);
    // No services seeded, so the page lays out its "empty" item.
    EXPECT_TRUE(page->state().playlistServices().services().isEmpty());
    EXPECT_TRUE(page->pageLayout().has(QStringLiteral("empty")));
    harness->press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1 && home->isVisible(); }));
    // page is only compared as a pointer here, never used after Escape.
    EXPECT_TRUE(page == nullptr || !root->navigator()->isOnStack(page));

    // With no playlist the home offers Add Playlist, which opens the same page.
    ASSERT_TRUE(home->pageLayout().has(QStringLiteral("addPlaylist")));
    // The home's own transform maps its Add Playlist rect to the click point.
    harness->click(home->transformFor(home->layoutInput().size)
                       .map(home->pageLayout().rect(QStringLiteral("addPlaylist")).center()));
    page = settled();
    ASSERT_TRUE(page);
    // Its own back button closes it too.
    harness->click(onPage(page, QStringLiteral("back")));
    // The back button pops the page just as Escape did.
    EXPECT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
}

// With replaceAll the manager is the only page, so neither Escape nor the back button has anything
// to return to.
TEST_F(ManagerTest, BackDoesNothingWhenNoPageLiesBelow)
{
    startRoot();
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
    auto *page = new ChangeServerScreen;
    root->navigator()->replaceAll(page);
    ASSERT_TRUE(settled());
    harness->press(Qt::Key_Escape);
    harness->click(onPage(page, QStringLiteral("back")));
    // 50 ms lets any pop the keys might have started run before the checks.
    vktest::spin(50ms);
    EXPECT_EQ(root->navigator()->top(), page);
    // The page's state does not end either, so nothing is torn down behind a page that stays.
    EXPECT_FALSE(page->state().ended());
}

TEST_F(ManagerTest, DeletingTheActiveServiceAsksFirstAndTheHomeThenShowsNA)
{
    vktest::M3uSource source("Casa");
    // The single service is active and served from a live source, so the home loads it before the
    // manager opens.
    seed({Service{.name = QStringLiteral("Casa"), .url = source.url()}}, 0);
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    ASSERT_TRUE(vktest::waitUntil([&] { return home->activePlaylist()->playlistLoaded(); }));
    EXPECT_EQ(home->playlistLine(), QStringLiteral("Current playlist : Casa"));

    harness->pressTimes(Qt::Key_Right, 3);
    harness->press(Qt::Key_Return);
    ChangeServerScreen *page = settled();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->state().playlistServices().services().size(), 1);
    // Focus starts on the active service's tile, here tile 0.
    EXPECT_EQ(page->state().focusedTile(), 0) << "the active service has the focus";

    // Enter on the tile, down to "Borrar", Enter: the confirmation, Cancel first.
    harness->press(Qt::Key_Return);
    // Enter on a tile opens the options overlay with focus on its first entry.
    ASSERT_EQ(page->overlayKind(), QStringLiteral("options"));
    // Down five times reaches entry index 5, the delete entry.
    harness->pressTimes(Qt::Key_Down, 5);
    EXPECT_EQ(page->overlayFocus(), 5);
    harness->press(Qt::Key_Return);
    ASSERT_EQ(page->overlayKind(), QStringLiteral("confirmDelete"));
    // The confirmation opens with focus 0, Cancel, so Enter alone deletes nothing.
    EXPECT_EQ(page->overlayFocus(), 0);
    harness->press(Qt::Key_Return);
    // 100 ms gives a delete that Cancel wrongly started time to reach the portal before the
    // checks.
    vktest::spin(100ms);
    EXPECT_EQ(page->overlayKind(), QString());
    EXPECT_EQ(page->state().playlistServices().services().size(), 1) << "Cancel deletes nothing";
    // No delete request reached the portal.
    EXPECT_EQ(portal->requests("delete_list"), 0);

    // Again, Escape cancels too.
    harness->press(Qt::Key_Return);
    harness->pressTimes(Qt::Key_Down, 5);
    harness->press(Qt::Key_Return);
    // Escape dismisses the confirmation the same way Cancel does.
    harness->press(Qt::Key_Escape);
    EXPECT_EQ(page->overlayKind(), QString());
    EXPECT_EQ(page->state().playlistServices().services().size(), 1);

    // Right, Enter deletes: the portal's list goes too.
    harness->press(Qt::Key_Return);
    harness->pressTimes(Qt::Key_Down, 5);
    harness->press(Qt::Key_Return);
    // Right moves confirmation focus from Cancel (0) to the delete button (1).
    harness->press(Qt::Key_Right);
    EXPECT_EQ(page->overlayFocus(), 1);
    harness->press(Qt::Key_Return);
    // Deleting is asynchronous, so the list is polled until it is empty.
    ASSERT_TRUE(vktest::waitUntil([&] { return page->state().playlistServices().services().isEmpty(); }));
    EXPECT_EQ(portal->requests("delete_list"), 1);
    // The portal's copy of the list is gone as well as the local one.
    EXPECT_TRUE(portal->playlists(kMac, kKey).empty());
    // With no services left, tile 0 is the add card.
    EXPECT_EQ(page->state().focusedTile(), 0) << "the add card of the empty list";

    harness->press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1 && home->isVisible(); }));
    // Back on the home the line falls back to N/A and no playlist stays loaded.
    ASSERT_TRUE(vktest::waitUntil([&] { return home->playlistLine() == QStringLiteral("Current playlist : N/A"); }));
    EXPECT_FALSE(home->activePlaylist()->playlistLoaded());
}

// The page's edge cases, each from a fresh manager above the home.
struct EdgeCase {
    const char *name;
    QList<Service> services;
    int active;
    std::function<void(ManagerTest &, ChangeServerScreen &, vktest::ScreenHarness &)> run;
};

// Googletest prints a parameter with this on failure, so a report shows the case name and not raw
// bytes.
void PrintTo(const EdgeCase &c, std::ostream *out)
{
    *out << c.name;
}

// The same fixture, so every case gets the SetUp and TearDown of ManagerTest.
class ManagerEdgeTest : public ManagerTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ManagerEdgeTest, Holds)
{
    const EdgeCase &c = GetParam();
    // Seeded before the root starts, so the first restore reads these services.
    seed(c.services, c.active);
    ASSERT_TRUE(startHome());
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
    // A fresh page for each case, pushed above the home and awaited until settled.
    auto *page = new ChangeServerScreen;
    root->navigator()->push(page);
    ASSERT_TRUE(settled());
    c.run(*this, *page, *harness);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerEdgeTest,
    ::testing::Values(EdgeCase{"ArrowsClampAtTheAddCardAndAtTheFirstTile", three(), -1,
                               [](ManagerTest &, ChangeServerScreen &page, vktest::ScreenHarness &h) {
                                   // With three services the tiles are 0..2 and the add card is 3;
                                   // Up and Left at tile 0 stay at 0.
                                   EXPECT_EQ(page.state().focusedTile(), 0);
                                   h.press(Qt::Key_Up);
                                   h.press(Qt::Key_Left);
                                   EXPECT_EQ(page.state().focusedTile(), 0);
                                   // Three Downs from 0 reach 3, the add card, and a fourth Down
                                   // stays there.
                                   h.pressTimes(Qt::Key_Down, 3);
                                   EXPECT_EQ(page.state().focusedTile(), 3);
                                   EXPECT_TRUE(page.tileHighlighted(3)) << "the add card";
                                   h.press(Qt::Key_Down);
                                   EXPECT_EQ(page.state().focusedTile(), 3);
                                   // Key-up never moves; other keys are not the page's.
                                   QKeyEvent release(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
                                   // A key release is ignored, so the focus does not move.
                                   QCoreApplication::sendEvent(&page, &release);
                                   QKeyEvent other(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
                                   QCoreApplication::sendEvent(&page, &other);
                                   // F5 is not one of the page's keys and is left unaccepted for
                                   // others to handle.
                                   EXPECT_FALSE(other.isAccepted());
                                   EXPECT_EQ(page.state().focusedTile(), 3);
                               }},
                      EdgeCase{"EnterWithNoServicesOpensTheAddForm",
                               {},
                               -1,
                               [](ManagerTest &, ChangeServerScreen &page, vktest::ScreenHarness &h) {
                                   // With no services tile 0 is the add card and is lit.
                                   EXPECT_TRUE(page.tileHighlighted(0));
                                   h.press(Qt::Key_Return);
                                   EXPECT_TRUE(page.state().formShown());
                                   // No service id being edited: the form is opened to add a
                                   // service.
                                   EXPECT_EQ(page.state().editingServiceId(), std::nullopt);
                               }},
                      EdgeCase{"TheConnectedServiceStaysLitBesideTheFocus", three(), 1,
                               [](ManagerTest &, ChangeServerScreen &page, vktest::ScreenHarness &h) {
                                   // Service 1 is active, so focus starts on it; Down moves focus
                                   // to 2 while 1 keeps the connected light, and neither 0 nor the
                                   // add card is lit.
                                   EXPECT_EQ(page.state().focusedTile(), 1);
                                   h.press(Qt::Key_Down);
                                   EXPECT_TRUE(page.tileHighlighted(1));
                                   EXPECT_TRUE(page.tileHighlighted(2));
                                   EXPECT_FALSE(page.tileHighlighted(0));
                                   EXPECT_FALSE(page.tileHighlighted(3));
                               }},
                      EdgeCase{"DeletingTheLastFocusedServiceMovesToTheAddCard", three(), -1,
                               [](ManagerTest &, ChangeServerScreen &page, vktest::ScreenHarness &h) {
                                   // Down twice reaches Cine, the last service; options, Down five
                                   // to delete, Enter, Right to confirm, Enter.
                                   h.pressTimes(Qt::Key_Down, 2);
                                   h.press(Qt::Key_Return);
                                   h.pressTimes(Qt::Key_Down, 5);
                                   h.press(Qt::Key_Return);
                                   h.press(Qt::Key_Right);
                                   h.press(Qt::Key_Return);
                                   ASSERT_TRUE(vktest::waitUntil(
                                       [&] { return page.state().playlistServices().services().size() == 2; }));
                                   // Two services remain, so index 2 is now the add card and focus
                                   // lands on it.
                                   EXPECT_EQ(page.state().focusedTile(), 2);
                                   EXPECT_TRUE(page.tileHighlighted(2));
                               }},
                      EdgeCase{"ASyncThatShortensTheListLeavesTheFocusWhereItWas", three(), 0,
                               [](ManagerTest &t, ChangeServerScreen &page, vktest::ScreenHarness &h) {
                                   // Focus moves to 3, the add card, before the portal list is cut
                                   // to its first entry.
                                   h.pressTimes(Qt::Key_Down, 3);
                                   std::vector<Playlist> lists = t.portal->playlists(kMac, kKey);
                                   lists.resize(1);
                                   t.portal->setPlaylists(kMac, kKey, lists);
                                   // The sync button pulls the shortened portal list into the
                                   // page.
                                   h.click(t.onPageFor(page, QStringLiteral("sync")));
                                   ASSERT_TRUE(vktest::waitUntil([&] {
                                       return page.state().playlistServices().services().size() == 1 &&
                                              !page.state().playlistServices().isSyncing();
                                   }));
                                   // Focus stays at 3 though the list now has one service and the
                                   // add card is at index 1.
                                   EXPECT_EQ(page.state().focusedTile(), 3);
                                   EXPECT_TRUE(page.tileHighlighted(0)) << "the connected one keeps its own light";
                                   EXPECT_FALSE(page.tileHighlighted(1)) << "not the add card";
                                   // Enter from that focus still opens the add form, and Escape
                                   // closes it again.
                                   h.press(Qt::Key_Return);
                                   EXPECT_TRUE(page.state().formShown());
                                   h.press(Qt::Key_Escape);
                                   ASSERT_FALSE(page.state().formShown());
                                   h.press(Qt::Key_Up);
                                   // Up brings the focus to tile 1, inside the shortened range.
                                   EXPECT_EQ(page.state().focusedTile(), 1);
                               }},
                      EdgeCase{"WhileASyncRunsTheButtonSpinsAndTakesNoPress", three(), -1,
                               [](ManagerTest &t, ChangeServerScreen &page, vktest::ScreenHarness &h) {
                                   // A 600 ms portal delay keeps the first sync running while the
                                   // second click arrives.
                                   t.portal->setDelay(600ms);
                                   const int before = t.portal->requests("get_lists");
                                   h.click(t.onPageFor(page, QStringLiteral("sync")));
                                   // The sync starts at once on the click, so isSyncing can be
                                   // asserted without waiting.
                                   ASSERT_TRUE(page.state().playlistServices().isSyncing());
                                   EXPECT_FALSE(page.syncEnabled());
                                   h.click(t.onPageFor(page, QStringLiteral("sync")));
                                   ASSERT_TRUE(
                                       vktest::waitUntil([&] { return !page.state().playlistServices().isSyncing(); }));
                                   // 100 ms after the sync ends, to catch a second request that
                                   // the ignored click might have queued.
                                   vktest::spin(100ms);
                                   // Exactly one get_lists request: the click during the sync
                                   // started none.
                                   EXPECT_EQ(t.portal->requests("get_lists"), before + 1);
                                   EXPECT_TRUE(page.syncEnabled());
                               }},
                      EdgeCase{"EscapeClosesTheFormFirstThenThePage", three(), -1,
                               [](ManagerTest &t, ChangeServerScreen &page, vktest::ScreenHarness &h) {
                                   // Down three to the add card, then Enter opens the form.
                                   h.pressTimes(Qt::Key_Down, 3);
                                   h.press(Qt::Key_Return);
                                   ASSERT_TRUE(page.state().formShown());
                                   h.press(Qt::Key_Escape);
                                   // The first Escape closes only the form; the page is still on
                                   // top.
                                   EXPECT_FALSE(page.state().formShown());
                                   EXPECT_EQ(t.root->navigator()->top(), &page);
                                   h.press(Qt::Key_Escape);
                                   // The second Escape pops the page back to the home.
                                   EXPECT_TRUE(vktest::waitUntil([&] { return t.root->navigator()->depth() == 1; }));
                               }},
                      EdgeCase{"ACopyOfTheMacIsConfirmed", three(), -1,
                               [](ManagerTest &t, ChangeServerScreen &page, vktest::ScreenHarness &h) {
                                   // Enabled because SetUp stored the identity.
                                   ASSERT_TRUE(page.copyEnabled());
                                   EXPECT_EQ(page.tooltipFor(QStringLiteral("copy:mac")),
                                             QStringLiteral("Copiar Dirección Mac"));
                                   h.click(t.onPageFor(page, QStringLiteral("copy:mac")));
                                   // Clicking copies the MAC and shows a Spanish confirmation; the
                                   // key button does the same with the key.
                                   EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(kMac));
                                   EXPECT_EQ(page.message()->text(), QStringLiteral("Dirección Mac copiada"));
                                   h.click(t.onPageFor(page, QStringLiteral("copy:key")));
                                   EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(kKey));
                                   EXPECT_EQ(page.message()->text(), QStringLiteral("Clave de dispositivo copiada"));
                               }},
                      EdgeCase{"AnM3uServiceHasTwoLinesAndANamelessOneIsTitledLista",
                               {Service{.name = QStringLiteral("Casa")}},
                               -1,
                               [](ManagerTest &, ChangeServerScreen &page, vktest::ScreenHarness &h) {
                                   // Enter opens options, Down moves to entry 1, Enter opens the
                                   // details overlay.
                                   h.press(Qt::Key_Return);
                                   h.press(Qt::Key_Down);
                                   h.press(Qt::Key_Return);
                                   ASSERT_TRUE(vktest::waitUntil([&] { return page.overlayKind() == u"details"; }));
                                   EXPECT_EQ(page.detailsTitle(), QStringLiteral("Casa"));
                                   // An M3U service shows only type and URL, the URL being the
                                   // refusing address from offline().
                                   EXPECT_EQ(page.detailsText(), (QStringList{"Tipo: M3U", "URL: " + offline()}));
                                   // The details overlay has a single button, so focus is 0.
                                   EXPECT_EQ(page.overlayFocus(), 0) << "Close, the only button";
                                   h.press(Qt::Key_Return);
                                   // Enter on Close clears the overlay.
                                   EXPECT_EQ(page.overlayKind(), QString());
                                   // The saved list never holds a nameless entry; the details of one are still titled.
                                   PlaylistServiceEntry nameless = page.state().playlistServices().services().first();
                                   nameless.name.clear();
                                   // The request's result is held in a local until the lambda
                                   // returns.
                                   auto viewing = page.state().requestServiceAccess(nameless, QStringLiteral("view"));
                                   ASSERT_TRUE(vktest::waitUntil([&] { return page.overlayKind() == u"details"; }));
                                   // A service with no name gets the title "Lista".
                                   EXPECT_EQ(page.detailsTitle(), QStringLiteral("Lista"));
                                   h.press(Qt::Key_Escape);
                               }}),
    [](const ::testing::TestParamInfo<EdgeCase> &info) { return std::string(info.param.name); });

TEST_F(ManagerTest, TheCopyButtonsWaitForTheIdentity)
{
    // No stored identity and no host to derive one: it never loads.
    kv().remove(DeviceManager::identityKey);
    startRoot();
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
    auto *page = new ChangeServerScreen;
    root->navigator()->push(page);
    // settled() cannot be used: it waits for loadedIdentity, which never comes here, so only
    // visibility and the end of restore are awaited.
    ASSERT_TRUE(
        vktest::waitUntil([&] { return page->isVisible() && !page->state().playlistServices().isRestoring(); }));
    // 200 ms gives any identity load time to finish before the buttons are checked.
    vktest::spin(200ms);
    EXPECT_FALSE(page->copyEnabled());
    // A known clipboard text, so a copy that should not happen would show as a change.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    harness->click(onPage(page, QStringLiteral("copy:mac")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    // No "copiada" confirmation appears either.
    EXPECT_FALSE(page->message()->text().contains(QStringLiteral("copiada")));
}

// Without a portal endpoint the device panel says where the lists live, in
// the QR code's place; the identity rows stay.
TEST_F(ManagerTest, WithoutAPortalThePanelSaysTheListsStayOnTheDevice)
{
    // The portal server is destroyed and its endpoint variable set to empty before the page
    // starts, so the page builds without a portal.
    portal.reset();
    qputenv("VK_PORTAL_ENDPOINT", QByteArray());
    ChangeServerScreen *page = pushManager();
    ASSERT_TRUE(page);
    // The "noPortal" text item takes the QR code's place; the copy buttons and identity rows stay.
    EXPECT_TRUE(page->pageLayout().has(QStringLiteral("noPortal")));
    EXPECT_FALSE(page->pageLayout().has(QStringLiteral("qr")));
    EXPECT_TRUE(page->pageLayout().has(QStringLiteral("copy:mac")));
    const QImage panel = grabRect(page, QStringLiteral("noPortal"));
    // Counts pixels that differ from the top-left one; more than 50 means something besides
    // background was painted in the panel.
    int inked = 0;
    for (int y = 0; y < panel.height(); ++y) {
        for (int x = 0; x < panel.width(); ++x)
            inked += panel.pixel(x, y) != panel.pixel(0, 0) ? 1 : 0;
    }
    EXPECT_GT(inked, 50) << "the text is painted";
    harness->screenshot("manager-no-portal");
    // The variable is cleared again for the tests after this one.
    qunsetenv("VK_PORTAL_ENDPOINT");
}

TEST_F(ManagerTest, TheFocusedTileOfTwoHundredStaysInTheVisibleList)
{
    // 200 services named "Lista 0" to "Lista 199", far more than fit on screen.
    QList<Service> many;
    for (int i = 0; i < 200; ++i)
        many.append(Service{.name = QStringLiteral("Lista %1").arg(i)});
    seed(many);
    ChangeServerScreen *page = pushManager();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->state().playlistServices().services().size(), 200);
    // 150 Downs from tile 0 land exactly on tile 150, so the list must have scrolled.
    harness->pressTimes(Qt::Key_Down, 150);
    ASSERT_EQ(page->state().focusedTile(), 150);
    // A fresh layout from the current input, not a cached one, is checked for where tile 150 sits.
    const PageLayout layout = page->layoutFor(page->layoutInput());
    const QRectF list = layout.rect(QStringLiteral("list"));
    const QRectF tile = layout.rect(QStringLiteral("tile:150"));
    // Tile 150 lies inside the list rect, and its pixel rect inside the widget.
    EXPECT_TRUE(list.contains(tile)) << tile.top() << " in " << list.top() << ".." << list.bottom();
    const QRect window = page->mapper().toPixels(tile).toAlignedRect();
    EXPECT_TRUE(page->rect().contains(window));
    // And back up to the first.
    harness->pressTimes(Qt::Key_Up, 150);
    // After 150 Ups tile 0 is back inside the list rect.
    EXPECT_TRUE(page->pageLayout().rect(QStringLiteral("list")).contains(page->pageLayout().rect("tile:0")));
}

TEST_F(ManagerTest, DetailsMaskThePasswordUntilShownAndAgainAfterClosing)
{
    seed(three());
    ChangeServerScreen *page = pushManager();
    ASSERT_TRUE(page);
    // Enter opens options on the focused tile, Down moves to entry 1, and Enter opens its details;
    // returns whether the details overlay appeared.
    auto openDetails = [&] {
        harness->press(Qt::Key_Return);
        harness->press(Qt::Key_Down);
        harness->press(Qt::Key_Return);
        return vktest::waitUntil([&] { return page->overlayKind() == u"details"; });
    };
    // Down to tile 1, Deportes, the Xtream service with a password.
    harness->press(Qt::Key_Down);
    ASSERT_TRUE(openDetails());
    EXPECT_EQ(page->detailsTitle(), QStringLiteral("Deportes"));
    // Four lines for an Xtream service, the password shown as the eight bullets.
    const QStringList masked{"Tipo: Xtream", "Servidor: " + offline(), "Usuario: ana",
                             QStringLiteral("Contraseña: ") + kDots};
    EXPECT_EQ(page->detailsText(), masked);
    harness->screenshot("playlist-manager-details");
    // The shown line is the dots: a selection copies nothing else.
    QLineEdit *passwordLine = nullptr;
    // The last visible line edit whose text starts with "Contraseña" is the password line.
    for (QLineEdit *line : page->findChildren<QLineEdit *>()) {
        if (line->isVisible() && line->text().startsWith(QStringLiteral("Contraseña")))
            passwordLine = line;
    }
    ASSERT_TRUE(passwordLine);
    passwordLine->selectAll();
    // Selecting all and copying puts the bullets on the clipboard and not the secret.
    passwordLine->copy();
    EXPECT_FALSE(QGuiApplication::clipboard()->text().contains(kSecret));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(kDots));
    passwordLine->deselect();

    // Left moves focus to button 0, the one that reveals the password.
    harness->press(Qt::Key_Left);
    EXPECT_EQ(page->overlayFocus(), 0);
    harness->press(Qt::Key_Return);
    // Enter toggles: revealed, then hidden by a second Enter, then revealed again by a third.
    EXPECT_TRUE(page->passwordRevealed());
    EXPECT_EQ(page->detailsText().last(), QStringLiteral("Contraseña: ") + kSecret);
    harness->press(Qt::Key_Return);
    EXPECT_FALSE(page->passwordRevealed()) << "Ocultar hides it again";
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->detailsText().last(), QStringLiteral("Contraseña: ") + kSecret);
    // Right then Enter presses the close button while the password is still revealed.
    harness->press(Qt::Key_Right);
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->overlayKind(), QString());
    ASSERT_TRUE(openDetails());
    // Reopened, the details are masked again: closing resets the reveal.
    EXPECT_EQ(page->detailsText(), masked) << "closing masked it again";
    harness->press(Qt::Key_Escape);
    EXPECT_EQ(page->overlayKind(), QString());
}

TEST_F(ManagerTest, TheProtectionCodeIsTypedMaskedAndTitledInTheLanguage)
{
    // Eight characters, so a correct entry shows eight bullets.
    const std::string code = "C0de4321";
    seed({Service{.name = QStringLiteral("Guardada")}});
    std::vector<Playlist> lists = portal->playlists(kMac, kKey);
    // Only the portal's copy is marked protected; the page learns of it through its sync.
    lists[0].protectedFlag = true;
    lists[0].protectionCode = code;
    portal->setPlaylists(kMac, kKey, lists);
    // French, so the check at the end reads a French string.
    vktest::await(AppLanguage::choose(QStringLiteral("Français")));
    ChangeServerScreen *page = pushManager();
    ASSERT_TRUE(page);
    // Waits until the saved details of s0 carry protectionRequired, meaning a sync has stored the
    // portal's flag.
    ASSERT_TRUE(vktest::waitUntil([&] {
        return vktest::await(PlaylistServices::readServiceDetails(QStringLiteral("s0")))
                   .value(QLatin1String("protectionRequired")) == QJsonValue(true);
    }));

    struct Case {
        const char *typed;
        Qt::Key finish;
        bool opens;
    };
    // A dismissed dialog, a wrong code and the right one; only the right code opens the details.
    const Case cases[] = {
        {"nada", Qt::Key_Escape, false}, {"1111", Qt::Key_Return, false}, {"C0de4321", Qt::Key_Return, true}};
    for (const Case &c : cases) {
        // Enter, Down, Enter: options, entry 1, then the protected service asks for its code
        // first.
        harness->press(Qt::Key_Return);
        harness->press(Qt::Key_Down);
        harness->press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil([&] { return page->overlayKind() == u"code"; })) << c.typed;
        QLineEdit *field = page->codeField();
        ASSERT_TRUE(field);
        // The field has focus as soon as the dialog opens, so typing needs no click first.
        EXPECT_TRUE(field->hasFocus()) << "the field has the keys at once";
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        // Typed through the window, as the remote's keyboard does.
        for (const char *ch = c.typed; *ch; ++ch)
            harness->press(Qt::Key_unknown, QString(QLatin1Char(*ch)));
        EXPECT_EQ(field->text(), QString::fromLatin1(c.typed));
        // The field shows one bullet per typed character, for example four for "1111".
        EXPECT_EQ(field->displayText(), QString(qsizetype(strlen(c.typed)), QChar(0x2022))) << "the form's mask";
        // A QPointer because closing the dialog may delete the field.
        const QPointer<QLineEdit> watched(field);
        harness->press(c.finish);
        // Whether or not the field survives closing, it holds no code afterwards.
        EXPECT_TRUE(!watched || watched->text().isEmpty()) << "emptied on closing";
        if (c.opens) {
            ASSERT_TRUE(vktest::waitUntil([&] { return page->overlayKind() == u"details"; })) << c.typed;
            harness->press(Qt::Key_Escape);
        } else {
            // 300 ms gives a wrong code's verification time to answer before checking that no
            // details opened.
            vktest::spin(300ms);
            EXPECT_NE(page->overlayKind(), QStringLiteral("details")) << c.typed;
        }
    }
    // Two verify requests, for "1111" and the right code; Escape sent none.
    EXPECT_EQ(portal->requests("verify_list_password"), 2) << "a dismissed dialog asks nothing";
    EXPECT_EQ(PlaylistServices::serviceText(QStringLiteral("Enter Admin PIN")),
              QStringLiteral("Saisissez le code PIN administrateur"));
}

TEST_F(ManagerTest, TheQrCodeReadsAsTheWebPageAtBothSizes)
{
    // The same checks at 720p and 1080p, with a fresh root for each size.
    for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
        ChangeServerScreen *page = pushManager(size);
        ASSERT_TRUE(page);
        const QRectF square = page->pageLayout().rect(QStringLiteral("qr"));
        // In page units the square is always qrMaxSide wide, whatever the window size.
        EXPECT_DOUBLE_EQ(square.width(), ChangeServerScreen::qrMaxSide);
        EXPECT_DOUBLE_EQ(square.height(), square.width());
        // On screen: 220 units inside the 92 % at the window's scale.
        const double scale = page->mapper().scale();
        // In pixels it is 220 units times 0.92 times the mapper's scale: at scale 1.0 that is
        // 202.4 px, within half a pixel.
        EXPECT_NEAR(page->mapper().toPixels(square).width(), 220 * 0.92 * scale, 0.5) << size.width();
        // The grabbed square decodes to the build's default portal web page.
        EXPECT_EQ(decodeQr(grabRect(page, QStringLiteral("qr"))), QByteArray(VK_DEFAULT_PORTAL_WEB_PAGE))
            << size.width();
        // The root is destroyed and its deferred deletes flushed before the next size builds a new
        // one.
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ManagerTest, ALongNonAsciiAddressReadsBackByteForByte)
{
    ChangeServerScreen *page = pushManager();
    ASSERT_TRUE(page);
    // A long address mixing accented, Arabic and Cyrillic text with 60 trailing letters, to test
    // non-ASCII bytes in a large code.
    const QString address = QStringLiteral("https://portal.ejemplo.es/configuración/dispositivo/niño?lista=Ñandú"
                                           "&región=Açores&idioma=العربية&ключ=значение&x=") +
                            QString(60, QLatin1Char('z'));
    page->setWebPage(address);
    harness->press(Qt::Key_Down);
    // Decoded bytes must equal the UTF-8 of the address exactly.
    EXPECT_EQ(decodeQr(grabRect(page, QStringLiteral("qr"))), address.toUtf8());
    // In Arabic too: the code is never mirrored.
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    // Waits for the page to turn right-to-left under Arabic before grabbing again.
    ASSERT_TRUE(vktest::waitUntil([&] { return page->layoutDirection() == Qt::RightToLeft; }));
    // Pending events run so the page repaints in its new direction before the grab.
    QCoreApplication::processEvents();
    EXPECT_EQ(decodeQr(grabRect(page, QStringLiteral("qr"))), address.toUtf8());
}

TEST_F(ManagerTest, Screenshots)
{
    // Skipped unless a screenshot directory is set, since every shot is written to it.
    if (qEnvironmentVariable("VK_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "VK_SCREENSHOT_DIR is not set";
    const QString dir = qEnvironmentVariable("VK_SCREENSHOT_DIR");
    struct Shot {
        const char *name;
        QSize size;
        bool arabic;
    };
    // Two English sizes and one Arabic shot; the Arabic shot comes last and also captures the
    // delete confirmation.
    for (const Shot &shot : {Shot{"playlist-manager-1280x720", QSize(1280, 720), false},
                             Shot{"playlist-manager-1920x1080", QSize(1920, 1080), false},
                             Shot{"playlist-manager-ar", QSize(1280, 720), true}}) {
        vktest::await(AppLanguage::choose(shot.arabic ? QStringLiteral("العربية") : QStringLiteral("English")));
        // Seeded again each round with Casa active; seed overwrites the same keys.
        seed(three(), 0);
        ChangeServerScreen *page = pushManager(shot.size);
        ASSERT_TRUE(page);
        // Focus moves two tiles down so the shot shows focus apart from the connected tile.
        harness->pressTimes(Qt::Key_Down, 2);
        vktest::spin(50ms);
        harness->screenshot(shot.name);
        // The saved screenshot is read back from disk, and its QR code must still decode to the
        // default web page in the full picture.
        const QImage picture(dir + QStringLiteral("/") + QLatin1String(shot.name) + QStringLiteral(".png"));
        EXPECT_EQ(decodeQr(picture), QByteArray(VK_DEFAULT_PORTAL_WEB_PAGE)) << shot.name;
        // English shots tear the root down and go on to the next size; the Arabic shot stays open
        // for the confirmation.
        if (!shot.arabic) {
            harness.reset();
            root.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            continue;
        }
        // English again for the confirmation screenshot.
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        // Enter opens options on the focused tile, Down five to delete, Enter opens the
        // confirmation.
        harness->press(Qt::Key_Return);
        harness->pressTimes(Qt::Key_Down, 5);
        harness->press(Qt::Key_Return);
        ASSERT_EQ(page->overlayKind(), QStringLiteral("confirmDelete"));
        harness->screenshot("playlist-manager-delete-confirm");
        harness->press(Qt::Key_Escape);
    }
}

TEST_F(ManagerTest, ConnectByKeysShowsTheLoadingLayerThenClosesIntoTheHome)
{
    vktest::M3uSource source("Cine");
    // Casa points at the refusing address and Cine at a live source, so only Cine can connect.
    seed({Service{.name = QStringLiteral("Casa")}, Service{.name = QStringLiteral("Cine"), .url = source.url()}});
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    harness->pressTimes(Qt::Key_Right, 3);
    harness->press(Qt::Key_Return);
    ChangeServerScreen *page = settled();
    ASSERT_TRUE(page);

    // An 800 ms source delay keeps the loading layer up long enough for the checks below.
    source.setDelay(800ms);
    harness->press(Qt::Key_Down);
    // Down to Cine, Enter opens options with Conectar first, Enter starts connecting.
    harness->press(Qt::Key_Return);
    ASSERT_EQ(page->overlayKind(), QStringLiteral("options"));
    EXPECT_EQ(page->overlayFocus(), 0) << "Conectar first";
    harness->press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->overlayKind() == u"loading"; }));
    // QPointer because the page is destroyed once it closes into the home.
    const QPointer<ChangeServerScreen> watched(page);

    // The layer takes the pointer: a click on a tile opens nothing.
    harness->click(onPage(page, QStringLiteral("tile:0")));
    EXPECT_EQ(page->overlayKind(), QStringLiteral("loading"));
    // The keys still move the focus, and no options open while it runs.
    harness->press(Qt::Key_Up);
    // Up still moves focus to tile 0, but Enter opens no options while loading runs.
    EXPECT_EQ(page->state().focusedTile(), 0);
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->overlayKind(), QStringLiteral("loading"));
    // With two services, two Downs from 0 reach the add card at 2, and Enter opens the add form.
    harness->pressTimes(Qt::Key_Down, 2);
    harness->press(Qt::Key_Return);
    EXPECT_TRUE(page->state().formShown()) << "the add form opens under the layer";

    // The page leaves the stack on its own once the connection finishes.
    ASSERT_TRUE(vktest::waitUntil([&] { return !watched || !root->navigator()->isOnStack(watched); }));
    ASSERT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1 && home->isVisible(); }));
    // Cine was seeded as index 1, so the active id becomes "s1".
    EXPECT_EQ(kv().getString(active_keys::id), QStringLiteral("s1"));
    EXPECT_TRUE(vktest::waitUntil([&] { return home->playlistLine() == QStringLiteral("Current playlist : Cine"); }));
}

TEST_F(ManagerTest, ConnectingAnotherServiceShowsItsNameAndExpiryOnTheHome)
{
    vktest::M3uSource casa("Casa");
    vktest::XtreamSource deportes;
    // Casa is a live M3U source and starts active; Deportes is a live Xtream source with
    // credentials.
    seed({Service{.name = QStringLiteral("Casa"), .url = casa.url()}, Service{.name = QStringLiteral("Deportes"),
                                                                              .type = QStringLiteral("xtream"),
                                                                              .url = deportes.base(),
                                                                              .username = QStringLiteral("bob"),
                                                                              .password = QStringLiteral("s3cr3t")}},
         0);
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    ASSERT_TRUE(vktest::waitUntil([&] { return home->activePlaylist()->playlistLoaded(); }));
    // Casa's expiry line, the reference for a service without an expiry.
    const QString noExpiry = home->expiryLine();
    const auto connect = [&](int tile) {
        // The home keeps its card: walk to Change Server from wherever it is.
        for (int i = 0; i < 8 && home->selectedCard() != u"Change Server"; ++i)
            harness->press(Qt::Key_Right);
        harness->press(Qt::Key_Return);
        ChangeServerScreen *page = settled();
        if (!page)
            return false;
        const QPointer<ChangeServerScreen> watched(page);
        // Two Ups clamp focus at tile 0 whatever it was, then Down tile times reaches the wanted
        // tile.
        harness->pressTimes(Qt::Key_Up, 2);
        harness->pressTimes(Qt::Key_Down, tile);
        harness->press(Qt::Key_Return);
        if (page->overlayKind() != u"options")
            return false;
        // Enter on the first option, Conectar.
        harness->press(Qt::Key_Return);
        // First waits for the page itself to be destroyed; if that times out, a home at depth one
        // is enough.
        return vktest::waitUntil([&] { return !watched && root->navigator()->depth() == 1 && home->isVisible(); },
                                 10s) ||
               vktest::waitUntil([&] { return root->navigator()->depth() == 1 && home->isVisible(); }, 10s);
    };
    // Deportes first, whose account has an expiry, then Casa, whose line must be back to the
    // reference.
    for (const auto &[tile, name, expired] : {std::tuple{1, "Deportes", true}, std::tuple{0, "Casa", false}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(connect(tile));
        // Tile 1 gives "s1", tile 0 gives "s0".
        EXPECT_EQ(kv().getString(active_keys::id), QStringLiteral("s%1").arg(tile));
        // Outside the lambda: clang 14 cannot capture a structured binding.
        const QString line = QStringLiteral("Current playlist : ") + QLatin1String(name);
        EXPECT_TRUE(vktest::waitUntil([&] { return home->playlistLine() == line; }))
            << home->playlistLine().toStdString();
        // The account's expiry goes with its service, not with the next one.
        if (expired)
            EXPECT_NE(home->expiryLine(), noExpiry) << noExpiry.toStdString();
        else
            EXPECT_EQ(home->expiryLine(), noExpiry) << home->expiryLine().toStdString();
    }
}

TEST_F(ManagerTest, EditOpensTheFormOnTheServiceAndTheFirstEscapeClosesOnlyIt)
{
    seed(three());
    ChangeServerScreen *page = pushManager();
    ASSERT_TRUE(page);
    // Down to Deportes, Enter opens options, Down twice to entry 2, Enter opens the edit form.
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Return);
    harness->pressTimes(Qt::Key_Down, 2);
    harness->press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->state().formShown(); }));
    // The form edits s1 and is filled with its name and Xtream type.
    EXPECT_EQ(page->state().editingServiceId(), QStringLiteral("s1"));
    EXPECT_EQ(page->state().formTexts().name, QStringLiteral("Deportes"));
    EXPECT_TRUE(page->state().xtreamForm());
    // While the form is shown there is no QR code in the layout.
    EXPECT_FALSE(page->pageLayout().has(QStringLiteral("qr"))) << "the form takes the page";
    harness->press(Qt::Key_Escape);
    EXPECT_FALSE(page->state().formShown());
    // Closing clears the form's password text, and the QR code comes back.
    EXPECT_TRUE(page->state().formTexts().password.isEmpty());
    EXPECT_TRUE(page->pageLayout().has(QStringLiteral("qr")));
}

TEST_F(ManagerTest, AnAccessActionGoesOnOnlyWhileThePageIsShown)
{
    seed(three());
    // Two rounds: leave the page at once, or let the copy finish.
    for (const bool leaveAtOnce : {true, false}) {
        ChangeServerScreen *page = pushManager();
        ASSERT_TRUE(page);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        harness->press(Qt::Key_Return);
        harness->pressTimes(Qt::Key_Down, 3);
        // Down three from the first options entry must be the copy entry, checked by label.
        ASSERT_EQ(ChangeServerScreen::optionLabels()[page->overlayFocus()], QStringLiteral("Copiar"));
        // Every pending action holds the state: once it is gone, none is left.
        const std::weak_ptr<ManagerState> state = page->state().shared_from_this();
        harness->press(Qt::Key_Return);
        // Before the event loop turns: the closing dialog has not finished yet.
        if (leaveAtOnce) {
            // The page is removed right after Enter, before the event loop can run the copy.
            root->navigator()->remove(page);
        } else {
            // Otherwise the copy runs, and the clipboard holds text with the service's name in
            // quotes.
            EXPECT_TRUE(vktest::waitUntil([] {
                return QGuiApplication::clipboard()->text().contains(QStringLiteral("\"Casa\""));
            })) << QGuiApplication::clipboard()->text().toStdString();
        }
        // Root and harness are destroyed and deferred deletes flushed, after which the state must
        // expire.
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(vktest::waitUntil([&] { return state.expired(); }));
        if (leaveAtOnce) {
            // When the page left at once, the pending copy did nothing: the clipboard still reads
            // "before".
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        }
    }
}

TEST_F(ManagerTest, WithExtraLargeTextTheDeviceKeyStaysOnThePanel)
{
    // Extra-large text before the page is built, so its layout must fit the larger text.
    vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::extraLarge));
    for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
        ChangeServerScreen *page = pushManager(size);
        ASSERT_TRUE(page);
        const QRectF panel = page->pageLayout().rect(QStringLiteral("panel"));
        // The key row ends inside the panel at both sizes.
        EXPECT_LE(page->pageLayout().rect(QStringLiteral("row:key")).bottom(), panel.bottom()) << size.width();
        // The QR code keeps at least 120 units and still decodes.
        EXPECT_GE(page->pageLayout().rect(QStringLiteral("qr")).width(), 120) << "the code still reads";
        EXPECT_EQ(decodeQr(grabRect(page, QStringLiteral("qr"))), QByteArray(VK_DEFAULT_PORTAL_WEB_PAGE));
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Back to standard text size for the tests after this one.
    vktest::await(AppAccessibilitySettings::chooseTextSize(AppTextSize::standard));
}

// The header's and the panel's buttons by the keys alone, in both directions:
// an arrow goes to what is drawn on its side.
TEST_F(ManagerTest, SyncAndTheCopyButtonsAreReachedByKeys)
{
    // A key and where it must leave focus: the page's keyPlace and the focused tile.
    struct Step {
        Qt::Key key;
        const char *place;
        int tile;
    };
    // The arrow that points toward the panel swaps between English and Arabic, since the layout is
    // mirrored.
    struct Case {
        const char *language;
        Qt::Key towardPanel;
        Qt::Key towardList;
    };
    for (const Case &c : {Case{"English", Qt::Key_Right, Qt::Key_Left}, Case{"العربية", Qt::Key_Left, Qt::Key_Right}}) {
        SCOPED_TRACE(c.language);
        vktest::await(AppLanguage::choose(QString::fromUtf8(c.language)));
        seed(three());
        ChangeServerScreen *page = pushManager();
        ASSERT_TRUE(page);
        // From tile 0: Down to tile 1, toward the list stays, Up twice clamps at 0; toward the
        // panel reaches copy:mac, Down reaches copy:key and stays, Up goes back through copy:mac
        // to sync; toward the panel reaches back and stays; toward the list returns to sync, Down
        // to copy:mac, toward the list lands on tile 0.
        const std::vector<Step> steps{
            {Qt::Key_Down, "list", 1},     {c.towardList, "list", 1},      {Qt::Key_Up, "list", 0},
            {Qt::Key_Up, "list", 0},       {c.towardPanel, "copy:mac", 0}, {Qt::Key_Down, "copy:key", 0},
            {Qt::Key_Down, "copy:key", 0}, {Qt::Key_Up, "copy:mac", 0},    {Qt::Key_Up, "sync", 0},
            {c.towardPanel, "back", 0},    {c.towardPanel, "back", 0},     {c.towardList, "sync", 0},
            {Qt::Key_Down, "copy:mac", 0}, {c.towardList, "list", 0},
        };
        for (const Step &step : steps) {
            harness->press(step.key);
            EXPECT_EQ(page->keyPlace(), QString::fromLatin1(step.place)) << int(steps.size());
            // The tile stays where the list left it while focus is in the header or the panel.
            EXPECT_EQ(page->state().focusedTile(), step.tile);
        }
        EXPECT_FALSE(page->tileHighlighted(0) && page->keyPlace() != u"list");

        // Enter on the copy buttons copies; on Sync it synchronises.
        harness->press(c.towardPanel);
        harness->press(Qt::Key_Return);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(kMac));
        harness->press(Qt::Key_Down);
        harness->press(Qt::Key_Return);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(kKey));
        const int before = portal->requests("get_lists");
        // Two Ups from copy:key pass copy:mac and reach sync.
        harness->pressTimes(Qt::Key_Up, 2);
        ASSERT_EQ(page->keyPlace(), QStringLiteral("sync"));
        harness->press(Qt::Key_Return);
        // Enter on sync sends a new get_lists request; the sync is then awaited to its end.
        EXPECT_TRUE(vktest::waitUntil([&] { return portal->requests("get_lists") > before; }));
        ASSERT_TRUE(vktest::waitUntil([&] { return !page->state().playlistServices().isSyncing(); }));
        // Back, by its own button.
        harness->press(c.towardPanel);
        ASSERT_EQ(page->keyPlace(), QStringLiteral("back"));
        harness->press(Qt::Key_Return);
        EXPECT_TRUE(vktest::waitUntil([&] { return root->navigator()->depth() == 1; }));
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ManagerTest, WithTheKeysAloneAServiceIsAddedAndShownAsTheActiveTile)
{
    vktest::M3uSource source("Nueva");
    ChangeServerScreen *page = pushManager();
    ASSERT_TRUE(page);
    // No services, so focus is on the add card and Enter opens the add form.
    harness->press(Qt::Key_Return);
    ASSERT_TRUE(page->state().formShown());
    // A letter focuses the name field and lands; Enter walks on to the address.
    harness->press(Qt::Key_N, QStringLiteral("N"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ueva"));
    // Enter moves focus on to the address field, which then gets the source's URL.
    harness->press(Qt::Key_Return);
    QTest::keyClicks(QApplication::focusWidget(), source.url());
    // Address, protection code, then the save button.
    harness->press(Qt::Key_Return);
    harness->press(Qt::Key_Return);
    harness->press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->state().formShown(); }));
    ASSERT_EQ(page->state().playlistServices().services().size(), 1);
    EXPECT_EQ(page->state().playlistServices().services()[0].name, QStringLiteral("Nueva"));
    // One add_list request reached the portal.
    EXPECT_EQ(portal->requests("add_list"), 1);
    // The new service's tile is lit as the active one.
    EXPECT_TRUE(page->tileHighlighted(0)) << "the saved service is the active one";
    EXPECT_TRUE(page->pageLayout().has(QStringLiteral("qr")));
}

TEST_F(ManagerTest, TheQrCodeHasItsAccessibleName)
{
    ChangeServerScreen *page = pushManager();
    ASSERT_TRUE(page);
    QWidget *named = nullptr;
    // The last child named "qr code" is taken; its geometry must equal the QR rect mapped to
    // pixels.
    for (QWidget *child : page->findChildren<QWidget *>()) {
        if (child->accessibleName() == u"qr code")
            named = child;
    }
    ASSERT_TRUE(named);
    EXPECT_EQ(named->geometry(),
              page->mapper().toPixels(page->pageLayout().rect(QStringLiteral("qr"))).toAlignedRect());
}
