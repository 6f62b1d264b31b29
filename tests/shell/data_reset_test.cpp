#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "home_started.h"
#include "playlist_sources.h"
#include "prefs/app_clock_format.h"
#include "prefs/app_clock_weather.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "qstring_printer.h"
#include "screens/home/home_screen.h"
#include "screens/settings/storage_screen.h"
#include "services/active_playlist.h"
#include "services/device_manager.h"
#include "services/saved_service_lookup.h"
#include "services/weather_service.h"
#include "shell/data_reset.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "sources/playlist_cache.h"
#include "ui/animation_clock.h"
#include "ui/click_sound.h"
#include "ui/network_image_loader.h"
#include "ui/page_navigator.h"
#include "ui/transient_message.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// In every address of the old services: no byte of it may survive the reset.
const QString kPassword = QStringLiteral("Zq7PassWord913");

KeyValueStore &kv()
{
    return KeyValueStore::instance();
}

// The real keyring, slowed down or refusing on demand: only a wrapper can
// time a race against it or make it refuse.
class Keyring final : public SecureStoreBackend {
public:
    // Every call that is not refused is passed on to the real keychain backend for the app's
    // service name.
    Keyring() : m_real(SecureStore::makeKeychainBackend(SecureStore::serviceName())) {}

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Only the index key is refused, so reads of single records still work.
        if (indexUnreadable && key == SecureStore::indexKey())
            throw StorageError(QStringLiteral("The secure store is unavailable."));
        auto reading = m_real->read(std::move(key));
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        auto writing = m_real->write(std::move(key), std::move(value));
        co_await std::move(writing);
    }
    QCoro::Task<void> remove(QString key) override
    {
        // The delay comes before the failure check, so a refused remove is delayed too; a slow
        // remove keeps the reset busy long enough for keys to be pressed during it.
        if (removeDelay.count() > 0)
            co_await QCoro::sleepFor(removeDelay);
        if (removesFail)
            throw StorageError(QStringLiteral("The secure store is unavailable."));
        // Counts only removes that got past both checks.
        ++removes;
        auto removing = m_real->remove(std::move(key));
        co_await std::move(removing);
    }

    // Tests change these between steps; a delay of zero means no wait.
    std::chrono::milliseconds removeDelay{0};
    bool removesFail = false;
    bool indexUnreadable = false;
    int removes = 0;

private:
    std::shared_ptr<SecureStoreBackend> m_real;
};

// Stands in for the playlist manager the reset ends on.
class ManagerStandIn : public QWidget {
public:
    // Keeps the request so a test can check what the reset asked the manager for.
    explicit ManagerStandIn(PlaylistManagerRequest r) : request(std::move(r)) {}
    PlaylistManagerRequest request;
};

class DataResetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a new store file of its own.
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("data-reset.sqlite"));
        SecureStore::setBackend(nullptr);
        // Runs before the wrapper is installed, clearing what earlier runs left in the keyring.
        vktest::await(SecureStore::removeEverything(SavedServiceLookup::knownSecureKeys()));
        vktest::await(PlaylistCache::clear());
        DeviceStorage::resetForTesting();
        // Weather requests go to the local test server; the forecast URL is the same base with a
        // trailing slash.
        qputenv("VK_WEATHER_GEOCODING_URL", weather.base().toUtf8());
        qputenv("VK_WEATHER_FORECAST_URL", (weather.base() + QStringLiteral("/")).toUtf8());
        // A no-op player keeps clicks silent.
        ClickSound::setPlayerForTests([] {});
        StartupGate::setHomeFactory([] { return new HomeScreen; });
        DataReset::setPageFactory(
            [](PlaylistManagerRequest request) { return new ManagerStandIn(std::move(request)); });
        keyring = std::make_shared<Keyring>();
        SecureStore::setBackend(keyring);
    }
    void TearDown() override
    {
        // Tests that shorten the update check interval get the default back.
        ActivePlaylist::setUpdateCheckInterval(ActivePlaylist::updateCheckInterval);
        DataReset::setPageFactory({});
        StartupGate::setHomeFactory({});
        ClickSound::setPlayerForTests({});
        // The harness is built on the app, so it goes first; deferred deletes then run before the
        // stores are wiped, so no widget writes into them afterwards.
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        SecureStore::setBackend(nullptr);
        vktest::await(SecureStore::removeEverything(SavedServiceLookup::knownSecureKeys()));
        vktest::await(PlaylistCache::clear());
        // PIN protection is turned off and the model reloaded, so the next test starts without a
        // PIN.
        vktest::await(AppParentalControls::setPinProtection(false));
        vktest::await(AppParentalControls::initialize());
        WeatherService::stop();
        // Reopens the store at its default path.
        KeyValueStore::reopen();
        qunsetenv("VK_WEATHER_GEOCODING_URL");
        qunsetenv("VK_WEATHER_FORECAST_URL");
    }

    // The password sits in the query, so every place that stores this address also stores the
    // password.
    QString m3uAddress() const { return m3u.url(QStringLiteral("username=zed&password=") + kPassword); }

    // A restored M3U service (active), a saved Xtream service with its
    // record, a PIN and a history, all holding the password.
    void storeEverything()
    {
        // Two services in the list with svcA active; both keyring records and the history entry
        // carry the password.
        const QString services =
            QStringLiteral(R"([{"id":"svcA","name":"Casa","type":"m3u"},{"id":"svcX","name":"Bob","type":"xtream"}])");
        kv().setString(active_keys::services, services);
        kv().setString(active_keys::id, QStringLiteral("svcA"));
        kv().setString(active_keys::name, QStringLiteral("Casa"));
        kv().setString(active_keys::server, m3uAddress());
        vktest::await(
            SecureStore::write(SavedServiceLookup::recordKey(QStringLiteral("svcA")),
                               QStringLiteral(R"({"name":"Casa","type":"m3u","url":"%1"})").arg(m3uAddress())));
        vktest::await(SecureStore::write(
            SavedServiceLookup::recordKey(QStringLiteral("svcX")),
            QStringLiteral(R"({"name":"Bob","type":"xtream","url":"%1","username":"bob","password":"%2"})")
                .arg(xtream.base(), kPassword)));
        vktest::await(AppParentalControls::savePin(QStringLiteral("1234")));
        // The media settings are loaded before the history entry is recorded into them.
        vktest::await(AppMediaSettings::initialize());
        vktest::await(AppMediaSettings::recordChannelHistory(
            AppChannelRecord(m3uAddress() + QStringLiteral("&ch=1"), QStringLiteral("Uno"), QStringLiteral("News"),
                             QStringLiteral("live"))));
    }

    HomeScreen *startHome()
    {
        // The harness is built on the new app before start, so key presses reach it from the first
        // page.
        root = std::make_unique<VelmoraApp>();
        harness.emplace(*root);
        root->start();
        HomeScreen *home = vktest::shownHome<HomeScreen>(*root);
        EXPECT_TRUE(home);
        return home;
    }
    HomeScreen *startLoaded()
    {
        HomeScreen *home = startHome();
        if (!home)
            return nullptr;
        // Waits for the playlist to load, its refresh to end and the cache file to exist, so the
        // password is on disk before any reset.
        EXPECT_TRUE(vktest::waitUntil([&] { return home->activePlaylist()->playlistLoaded(); }));
        EXPECT_TRUE(vktest::waitUntil([&] { return !home->activePlaylist()->refreshInProgress(); }));
        EXPECT_TRUE(vktest::waitUntil([&] { return QFile::exists(PlaylistCache::filePath()); }));
        return home;
    }
    StorageScreen *openStorage()
    {
        auto *page = new StorageScreen;
        root->navigator()->push(page);
        // Waits for focus and for the push transition to end, then for the counts, so key presses
        // land on a settled page.
        EXPECT_TRUE(vktest::waitUntil([&] { return page->hasFocus() && !root->navigator()->transitionRunning(); }));
        EXPECT_TRUE(vktest::waitUntil([&] { return !page->countsPending(); }));
        return page;
    }
    // Reset Data, Reset.
    void confirmReset(StorageScreen *page)
    {
        // Four steps down reach the Reset Data row at index 4; Enter opens the confirmation, Right
        // moves to Reset and Enter confirms.
        harness->pressTimes(Qt::Key_Down, 4);
        harness->press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil([&] { return page->confirmation() != nullptr; }));
        harness->press(Qt::Key_Right);
        harness->press(Qt::Key_Return);
    }
    ManagerStandIn *waitForManager()
    {
        ManagerStandIn *manager = nullptr;
        EXPECT_TRUE(vktest::waitUntil([&] {
            manager = dynamic_cast<ManagerStandIn *>(root->navigator()->top());
            return manager != nullptr;
        }));
        return manager;
    }
    // A hidden message reads as empty, so an old text left in it cannot pass a check.
    QString message() const { return root->message()->visible() ? root->message()->text() : QString(); }

    static std::optional<QString> secure(const QString &key)
    {
        // The read goes past the Keyring wrapper, so a delay or refusal set on it cannot hide a
        // leftover value; the wrapper is not put back afterwards.
        SecureStore::setBackend(nullptr);
        auto value = vktest::await(SecureStore::read(key));
        return value;
    }
    // Every file under the profile that holds the password, in any of the
    // encodings a file of ours may use.
    static QStringList filesHoldingThePassword()
    {
        const QByteArray utf8 = kPassword.toUtf8();
        // UTF-16 is taken from the string's own buffer in the machine's byte order, and a
        // big-endian copy is built byte by byte: Z, 0x005A, gives 00 then 5A.
        QByteArray utf16le(reinterpret_cast<const char *>(kPassword.utf16()), kPassword.size() * 2);
        QByteArray utf16be;
        for (const QChar c : kPassword) {
            utf16be.append(char(c.unicode() >> 8));
            utf16be.append(char(c.unicode() & 0xff));
        }
        QStringList found;
        // Hidden and system files in every subfolder are scanned; files that cannot be opened are
        // skipped.
        QDirIterator it(vktest::TestProfile::root(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            if (bytes.contains(utf8) || bytes.contains(utf16le) || bytes.contains(utf16be))
                found.append(path);
        }
        return found;
    }
    void expectNothingLeft()
    {
        // The key-value store must have no keys at all, not merely empty values.
        EXPECT_EQ(kv().keys(), QStringList());
        // The known names, both service records and the index must all read as absent.
        for (const QString &key :
             SavedServiceLookup::knownSecureKeys() + QStringList{SavedServiceLookup::recordKey(QStringLiteral("svcA")),
                                                                 SavedServiceLookup::recordKey(QStringLiteral("svcX")),
                                                                 SecureStore::indexKey()})
            EXPECT_EQ(secure(key), std::nullopt) << key.toStdString();
        EXPECT_FALSE(QFile::exists(PlaylistCache::filePath()));
        // Old cache locations must be gone too.
        for (const QString &legacy : PlaylistCache::legacyPaths())
            EXPECT_FALSE(QFile::exists(legacy)) << legacy.toStdString();
        const QStringList holding = filesHoldingThePassword();
        EXPECT_TRUE(holding.isEmpty()) << holding.join(u' ').toStdString();
    }

    vktest::M3uSource m3u{kPassword.toStdString()};
    vktest::XtreamSource xtream;
    vktest::TestServer weather;
    std::shared_ptr<Keyring> keyring;
    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
};

TEST_F(DataResetTest, LeavesTheManagerAloneAndNothingOfTheOldServicesOnDisk)
{
    storeEverything();
    HomeScreen *home = startLoaded();
    ASSERT_TRUE(home);
    ASSERT_FALSE(filesHoldingThePassword().isEmpty()) << "the scan must see what the services wrote";
    StorageScreen *page = openStorage();
    EXPECT_EQ(page->counts(), (StorageScreen::Counts{2, 0, 1}));

    confirmReset(page);
    ManagerStandIn *manager = waitForManager();
    ASSERT_TRUE(manager);
    // A depth of 1 means the reset replaced the whole stack with the manager.
    EXPECT_EQ(root->navigator()->depth(), 1);
    // The manager gets an empty request: no address, no credentials, an expiry of N/A and no load
    // callback.
    EXPECT_EQ(manager->request.playlistUrl, QString());
    EXPECT_EQ(manager->request.credentials, QString());
    EXPECT_EQ(manager->request.expiresAt, QStringLiteral("N/A"));
    EXPECT_FALSE(manager->request.onLoadPlaylist);
    EXPECT_EQ(message(), QStringLiteral("Data reset"));
    // The models that would write their memory back read the emptied stores.
    EXPECT_TRUE(AppMediaSettings::channelHistory().isEmpty());
    EXPECT_FALSE(AppParentalControls::cachedPin());
    // Runs pending deletes so widgets that go away have written whatever they write before the
    // scan.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    expectNothingLeft();

    // A restart starts clean: nothing reaches the server.
    const int hits = m3u.hits();
    harness.reset();
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    HomeScreen *fresh = startHome();
    ASSERT_TRUE(fresh);
    vktest::spin(500ms);
    EXPECT_EQ(m3u.hits(), hits);
    EXPECT_TRUE(fresh->activePlaylist()->playlistUrl().isEmpty());
}

// The posters and logos on disk go, and every setting shows its default at
// once: the city and the 24-hour clock without a restart.
TEST_F(DataResetTest, TakesTheImageCacheAndPutsEverySettingBackAtOnce)
{
    storeEverything();
    // Values other than the defaults are set before start, so after the reset Valencia, the
    // 24-hour clock and en must show without a restart.
    vktest::await(AppClockWeatherSettings::save(QStringLiteral("Madrid"), true, true));
    vktest::await(AppClock::choose(AppClockFormat::twelveHour));
    vktest::await(AppLanguage::choose(QStringLiteral("Français")));
    HomeScreen *home = startLoaded();
    ASSERT_TRUE(home);
    const QString images = NetworkImageLoader::instance().cacheDir();
    ASSERT_TRUE(QDir().mkpath(images + QStringLiteral("/nested")));
    for (const QString &name : {QStringLiteral("/poster"), QStringLiteral("/nested/logo")}) {
        QFile file(images + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("picture");
    }
    StorageScreen *page = openStorage();
    confirmReset(page);
    ASSERT_TRUE(waitForManager());
    EXPECT_EQ(AppClockWeatherSettings::city.get(), QStringLiteral("Valencia"));
    EXPECT_EQ(AppClockFormat::Value(AppClock::selected.get()), AppClockFormat::twentyFourHour);
    EXPECT_EQ(AppLanguage::code(), QStringLiteral("en"));
    QDirIterator left(images, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // The next path is only printed when a file is left.
    EXPECT_FALSE(left.hasNext()) << left.next().toStdString();
}

TEST_F(DataResetTest, BackDuringTheResetStillEndsOnTheManagerAndNothingIsWrittenAfter)
{
    storeEverything();
    // The home's check would find no load time and write everything back.
    ActivePlaylist::setUpdateCheckInterval(100ms);
    HomeScreen *home = startLoaded();
    ASSERT_TRUE(home);
    StorageScreen *page = openStorage();
    // Each remove waits 150 ms, so the reset stays busy while the keys below are pressed.
    keyring->removeDelay = 150ms;
    confirmReset(page);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->busy(); }));
    // Busy: neither a tap nor Enter starts another action.
    harness->click(page->pageLayout().rect(StorageScreen::rowName(3)).center());
    harness->press(Qt::Key_Return);
    EXPECT_EQ(page->confirmation(), nullptr);
    EXPECT_EQ(page->selectedRow(), 4);
    // Escape while busy takes the page off the stack, yet the reset must still finish on the
    // manager.
    harness->press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return !root->navigator()->isOnStack(page); }));

    ManagerStandIn *manager = waitForManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(root->navigator()->depth(), 1);
    EXPECT_EQ(message(), QStringLiteral("Data reset"));
    keyring->removeDelay = 0ms;
    const int hits = m3u.hits();
    // With a 100 ms check interval, 600 ms gives the home's check several chances to reload; the
    // count must not move.
    vktest::spin(600ms);
    EXPECT_EQ(m3u.hits(), hits);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    expectNothingLeft();
}

TEST_F(DataResetTest, AReloadAnsweredAfterTheWipeWritesNothing)
{
    storeEverything();
    HomeScreen *home = startLoaded();
    ASSERT_TRUE(home);
    StorageScreen *page = openStorage();
    // A manual reload in flight: answered while the keyring is being emptied.
    m3u.setDelay(700ms);
    const int before = m3u.hits();
    auto reload = home->reloadPlaylist();
    // Waits until the request has reached the server, so the reload is really in flight.
    ASSERT_TRUE(vktest::waitUntil([&] { return m3u.hits() > before; }));
    // Removes slowed to 200 ms make the emptying overlap the delayed answer.
    keyring->removeDelay = 200ms;
    confirmReset(page);
    ManagerStandIn *manager = waitForManager();
    ASSERT_TRUE(manager);
    // Exactly one request: the reset started no other.
    EXPECT_EQ(m3u.hits(), before + 1);
    keyring->removeDelay = 0ms;
    // The spin lets the late answer arrive; the scan that follows proves it wrote nothing.
    vktest::spin(300ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    expectNothingLeft();
}

TEST_F(DataResetTest, AnUnreadableIndexStillDeletesTheKnownNames)
{
    storeEverything();
    // An active secrets entry holding the password adds one more known name that must be deleted.
    vktest::await(
        SecureStore::write(active_keys::secrets, QStringLiteral(R"({"url":"%1","credentials":""})").arg(m3uAddress())));
    kv().remove(active_keys::id); // no home work: the keyring alone
    HomeScreen *home = startHome();
    ASSERT_TRUE(home);
    StorageScreen *page = openStorage();
    // Reading the index now throws, so the reset must rely on the known names alone.
    keyring->indexUnreadable = true;
    confirmReset(page);
    ASSERT_TRUE(waitForManager());
    EXPECT_EQ(message(), QStringLiteral("Data reset"));
    for (const QString &key :
         {active_keys::secrets, active_keys::parentalPin, SavedServiceLookup::recordKey(QStringLiteral("svcA")),
          SavedServiceLookup::recordKey(QStringLiteral("svcX"))})
        EXPECT_EQ(secure(key), std::nullopt) << key.toStdString();
}

TEST_F(DataResetTest, AKeyringThatRefusesKeepsThePageAndTheHomeGoesOn)
{
    storeEverything();
    // A 200 ms interval lets a scheduled reload follow the failed reset within the 3 s wait below.
    ActivePlaylist::setUpdateCheckInterval(200ms);
    HomeScreen *home = startLoaded();
    ASSERT_TRUE(home);
    StorageScreen *page = openStorage();
    // Every remove now throws, after the delay check.
    keyring->removesFail = true;
    const int before = m3u.hits();
    confirmReset(page);
    ASSERT_TRUE(vktest::waitUntil([&] { return !message().isEmpty(); }));
    EXPECT_EQ(message(), QStringLiteral("Could not reset data: The secure store is unavailable."));
    // The page stays on top and idle, the reset is no longer running, and the home's work is not
    // left paused.
    EXPECT_EQ(root->navigator()->top(), page);
    EXPECT_FALSE(page->busy());
    EXPECT_FALSE(root->dataReset()->running());
    EXPECT_FALSE(home->activePlaylist()->workPaused());
    // The load time went with the key-value store: the schedule reloads.
    EXPECT_TRUE(vktest::waitUntil([&] { return m3u.hits() > before; }, 3s)) << "the home's check runs again";
    // The PIN is still in the keyring because no remove went through.
    EXPECT_EQ(secure(AppParentalControls::pinKey), QStringLiteral("1234"));
}

} // namespace
