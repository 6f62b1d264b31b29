#include "shell/data_reset.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "prefs/app_accessibility_settings.h"
#include "prefs/app_buffer_length.h"
#include "prefs/app_clock_format.h"
#include "prefs/app_clock_weather.h"
#include "prefs/app_density.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "prefs/app_player_settings.h"
#include "screens/home/home_screen.h"
#include "services/active_playlist.h"
#include "services/saved_service_lookup.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "sources/playlist_cache.h"
#include "ui/network_image_loader.h"
#include "ui/page_navigator.h"

#include <exception>
#include <vector>

namespace vk {

namespace {

DataReset::PageFactory &pageFactory()
{
    static DataReset::PageFactory factory;
    return factory;
}

// The names the secure store may hold whether or not its index can be read.
QStringList knownSecureNames()
{
    try {
        return SavedServiceLookup::knownSecureKeys();
    } catch (const std::exception &) {
        // An unreadable service list names no records; the fixed names remain.
        return {active_keys::secrets, active_keys::password, active_keys::parentalPin, active_keys::deviceMac,
                active_keys::deviceKey};
    }
}

} // namespace

void DataReset::setPageFactory(PageFactory factory)
{
    pageFactory() = std::move(factory);
}

DataReset::DataReset(VelmoraApp *root) : QObject(root), m_root(root) {}

QWidget *DataReset::makePage() const
{
    QWidget *page = nullptr;
    if (const PageFactory &factory = pageFactory()) {
        PlaylistManagerRequest request;
        request.expiresAt = QStringLiteral("N/A");
        page = factory(std::move(request));
    }
    return page ? page : new StartupGate;
}

QCoro::Task<void> DataReset::run(QString doneMessage)
{
    if (m_running || !m_root)
        throw StateError(QStringLiteral("A reset is already running."));
    const QPointer<DataReset> self(this);
    m_running = true;

    // Read before anything goes: the saved services name their records.
    const QStringList known = knownSecureNames();

    std::vector<QPointer<ActivePlaylist>> held;
    for (HomeScreen *home : m_root->findChildren<HomeScreen *>()) {
        if (ActivePlaylist *playlist = home->activePlaylist()) {
            playlist->pauseWork();
            held.emplace_back(playlist);
        }
    }

    std::exception_ptr failure;
    try {
        KeyValueStore::instance().clear();
        // Both wait for a cache save queued before them: it is removed too.
        auto clearing = PlaylistCache::clear();
        co_await std::move(clearing);
        auto legacy = PlaylistCache::deleteLegacy();
        co_await std::move(legacy);
        auto secure = SecureStore::removeEverything(known);
        co_await std::move(secure);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        for (const QPointer<ActivePlaylist> &playlist : held) {
            if (playlist)
                playlist->resumeWork();
        }
        if (self)
            m_running = false;
        std::rethrow_exception(failure);
    }

    // Every model reads the emptied stores, so what shows is the defaults
    // at once (the city, the clock, the language), not at the next start;
    // the media state would otherwise write its history back at its next
    // change, and the lock would still hold the PIN.
    try {
        auto media = AppMediaSettings::initialize();
        co_await std::move(media);
        auto parental = AppParentalControls::initialize();
        co_await std::move(parental);
        // The language keeps the one shown when nothing is stored.
        AppLanguage::useDefault();
        for (auto load :
             {AppDensity::initialize, AppClock::initialize, AppClockWeatherSettings::initialize,
              AppBufferSettings::initialize, AppPlayerSettings::initialize, AppAccessibilitySettings::initialize}) {
            auto reading = load();
            co_await std::move(reading);
        }
    } catch (const std::exception &error) {
        devLog(QStringLiteral("Reset state reload failed: ") + errorKind(error));
    }
    // Posters and logos of the old playlists.
    auto images = NetworkImageLoader::instance().clearCache();
    co_await std::move(images);
    if (!self)
        co_return;
    m_running = false;
    if (!m_root || !m_root->navigator())
        co_return;
    m_root->showWindowMessage(doneMessage);
    m_root->navigator()->replaceAll(makePage());
}

} // namespace vk
