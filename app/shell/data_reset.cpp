#include "shell/data_reset.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "screens/home/home_screen.h"
#include "services/saved_service_lookup.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "sources/playlist_cache.h"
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

    // The media state would write its whole history back at its next
    // change, and the lock would still hold the PIN: both read the emptied
    // stores. The other models keep what they show until they next load.
    try {
        auto media = AppMediaSettings::initialize();
        co_await std::move(media);
        auto parental = AppParentalControls::initialize();
        co_await std::move(parental);
    } catch (const std::exception &error) {
        devLog(QStringLiteral("Reset state reload failed: ") + errorKind(error));
    }
    if (!self)
        co_return;
    m_running = false;
    if (!m_root || !m_root->navigator())
        co_return;
    m_root->showWindowMessage(doneMessage);
    m_root->navigator()->replaceAll(makePage());
}

} // namespace vk
