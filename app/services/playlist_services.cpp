/*
 * Keeps the device's list of saved playlist services in step with the secure store and a remote
 * portal. The list lives as JSON in the key-value store and names each service by a local id; the
 * secure store holds one record per id with the address and login; the portal, reached through
 * PlaylistSyncApi, keeps a shared copy under its own ids. start() loads the device identity,
 * restores the list (moving older stored forms into records) and starts periodic syncs. Restore,
 * sync, save, delete and expiry refresh do their store writes while holding m_storeLock; syncs and
 * saves first wait for the restore and identity signals. Changes are announced through changed(),
 * message() and narrower signals, none of which are emitted once end() has run.
 */
#include "services/playlist_services.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "base/json_text.h"
#include "base/json_writer.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "base/store_keys.h"
#include "prefs/app_language.h"
#include "prefs/translation_data.h"
#include "services/saved_service_lookup.h"
#include "services/service_record.h"
#include "services/stream_headers.h"
#include "sources/playlist_parser.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>

#include <algorithm>
#include <chrono>
#include <utility>

namespace vk {

namespace {

// Interval that each new PlaylistServices gives its sync timer; the constructor reads it once, so
// setSyncInterval only affects objects created afterwards.
std::chrono::milliseconds g_syncInterval = PlaylistServices::defaultSyncInterval;

const QString kUnreadable = QStringLiteral("Saved playlists could not be read: ");
const QString kDetailsInvalid = QStringLiteral("Saved playlist details are invalid: ");
const QString kDetailsUnavailable = QStringLiteral("Saved playlist details are unavailable: ");
// User-facing text shown after any failed sync; the failure kind goes only to devLog, after
// kSyncFailedLog.
const QString kSyncFailed = QStringLiteral("No se pudo sincronizar con el servidor");
const QString kSyncFailedLog = QStringLiteral("Playlist synchronization failed: ");

// A named member of a stored list item, as text through jsonValueText; used for the id, name and
// serverId of list items.
QString member(const QJsonObject &object, const char *name)
{
    return jsonValueText(object.value(QLatin1String(name)));
}

// Local ids of the entries, used as the taken set for newServiceId and as the set of ids a sync
// keeps; duplicate ids collapse into one.
QSet<QString> idsOf(const QList<PlaylistServiceEntry> &entries)
{
    QSet<QString> ids;
    for (const PlaylistServiceEntry &entry : entries)
        ids.insert(entry.id);
    return ids;
}

// Shown when a protected service has no portal id yet, since its code can only be checked by the
// portal.
const QString kNotSynced = QStringLiteral("La lista aún no está sincronizada con el servidor");
const QString kExported = QStringLiteral("Exportación copiada para compartir");
const QString kCopied = QStringLiteral("Datos de la lista copiados");
// devLog prefix for a failed account lookup; the user sees nothing in that case.
const QString kAccountLog = QStringLiteral("Playlist account info unavailable: ");
// Clipboard managers that honour it keep the entry out of their history.
const QString kPasswordHint = QStringLiteral("x-kde-passwordManagerHint");

// A stored expiry that says nothing.
bool isNoExpiry(const QString &text)
{
    // Whitespace counts as empty, and "N/A" is the placeholder this file itself writes to
    // active_keys::expires, so both mean that no date is known.
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || trimmed == u"N/A";
}

// Prefix placed before the error text of a failed save or Connect; it is translated on each call,
// so the current language is used.
QString loadFailed()
{
    return AppLanguage::translate(QStringLiteral("Could not load playlist")) + QStringLiteral(": ");
}

// One row of the built-in table: key is the English text, which is also the lookup key callers
// pass to serviceText, and each other member is that text in one language.
struct ServiceTextRow {
    const char16_t *key;
    const char16_t *es;
    const char16_t *fr;
    const char16_t *ar;
};

// Rows that serviceText searches before the manager translation table; a key missing here is still
// translated through that table.
const ServiceTextRow kServiceTexts[] = {
    {u"Enter Admin PIN", u"Introduce el PIN de administrador", u"Saisissez le code PIN administrateur",
     u"أدخل رمز PIN للمسؤول"},
    {u"Confirm", u"Confirmar", u"Confirmer", u"تأكيد"},
    {u"Incorrect PIN", u"PIN incorrecto", u"Code PIN incorrect", u"رمز PIN غير صحيح"},
    {u"Could not edit service", u"No se pudo editar el servicio", u"Impossible de modifier le service",
     u"تعذر تعديل الخدمة"},
    {u"The playlist portal could not be reached", u"No se pudo contactar con el portal de listas",
     u"Le portail des listes est injoignable", u"تعذر الوصول إلى بوابة القوائم"},
    {u"Saved on this device; it will be sent to the portal when it can be reached",
     u"Guardada en este dispositivo; se enviará al portal cuando se pueda contactar",
     u"Enregistrée sur cet appareil ; elle sera envoyée au portail dès qu’il sera joignable",
     u"حُفظت على هذا الجهاز؛ سيتم إرسالها إلى البوابة عند إمكانية الوصول إليها"},
};

// Prefix for a save the portal answered with a refusal; the portal's error text follows it.
QString portalUnreachable()
{
    return PlaylistServices::serviceText(QStringLiteral("The playlist portal could not be reached")) +
           QStringLiteral(": ");
}

// The playlist at `url`, asked for with the active service's headers.
QCoro::Task<ParsedPlaylistPtr> loadWithActiveHeaders(QString url, QString credentials)
{
    // The headers are awaited first because the parser takes them as an argument; url and
    // credentials are taken by value so they outlive the suspensions.
    auto reading = StreamHeaders::forActiveService(url);
    HttpHeaders headers = co_await std::move(reading);
    auto loading = UniversalPlaylistParser::load(std::move(url), std::move(credentials), std::move(headers));
    co_return co_await std::move(loading);
}

} // namespace

// ---- stored forms ----

QString PlaylistServiceEntry::listJson(const QList<PlaylistServiceEntry> &entries)
{
    // Writes the form that runRestore and checkRecordsAtStart read back: id and name always, type
    // only when known, serverId only when set and editPending only when true. An entry without a
    // portal id therefore has no serverId member and reads back with none.
    JsonWriter out;
    out.beginArray();
    for (const PlaylistServiceEntry &entry : entries) {
        out.beginObject().key(u"id").value(entry.id).key(u"name").value(entry.name);
        if (!entry.type.isEmpty())
            out.key(u"type").value(entry.type);
        if (entry.serverId)
            out.key(u"serverId").value(*entry.serverId);
        if (entry.editPending)
            out.key(u"editPending").value(true);
        out.endObject();
    }
    out.endArray();
    return QString::fromUtf8(out.take());
}

// ---- helpers ----

QString PlaylistServices::secureServiceKey(const QString &id)
{
    return store_keys::serviceRecord(id);
}

// Ids are the current time in microseconds, written in base 36, and never lower than one past the
// previous id. For example, two calls in the same microsecond with time v give v and v+1; if v+1
// is already in taken, the second gets v+2.
QString PlaylistServices::newServiceId(const QSet<QString> &taken)
{
    // Migrations make several ids within one microsecond: never hand out the same twice.
    static qint64 last = 0;
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    qint64 value = std::max<qint64>(now.count(), last + 1);
    QString id = QString::number(value, 36);
    while (taken.contains(id))
        id = QString::number(++value, 36);
    last = value;
    return id;
}

// The type as ServiceRecord derives it from a record's JSON details.
QString PlaylistServices::serviceType(const QJsonObject &details)
{
    return ServiceRecord::fromJson(details).serviceType();
}

// The stored record as a raw JSON object, as ServiceRecord::parseObject makes it from whatever the
// secure store read returned.
QCoro::Task<QJsonObject> PlaylistServices::readServiceDetails(QString id)
{
    auto read = SecureStore::read(secureServiceKey(id));
    const std::optional<QString> text = co_await std::move(read);
    co_return ServiceRecord::parseObject(text);
}

// Runs before the list is used and removes records no list names. With no stored list it builds
// one from the readable records and returns how many entries it wrote; with a list it removes
// unnamed records and returns 0.
QCoro::Task<int> PlaylistServices::checkRecordsAtStart()
{
    // Taken first: a record written after this (a save under way) is never one to remove.
    auto indexing = ServiceRecord::indexedIds();
    const std::optional<QStringList> indexed = co_await std::move(indexing);
    // No indexed records: nothing to rebuild or remove.
    if (!indexed || indexed->isEmpty())
        co_return 0;
    KeyValueStore &store = KeyValueStore::instance();
    const std::optional<QString> stored = store.getString(active_keys::services);

    if (!stored) {
        // The single-playlist keys of an older installation are the restore's to migrate.
        if (store.contains(active_keys::id))
            co_return 0;
        // A FormatError marks a record for removal; a StateError only skips it, so a record the
        // store could not read right now is kept.
        QList<PlaylistServiceEntry> list;
        QList<QString> unreadable;
        for (const QString &id : *indexed) {
            std::optional<ServiceRecord> record;
            try {
                auto reading = ServiceRecord::read(id);
                record = co_await std::move(reading);
            } catch (const FormatError &) {
                unreadable.append(id);
            } catch (const StateError &) {
            }
            if (!record)
                continue;
            // The name falls back to the URL, then to the id, so no entry is written without a
            // name; runRestore drops items whose name is empty.
            QString name = record->name.trimmed();
            if (name.isEmpty())
                name = record->url.trimmed();
            if (name.isEmpty())
                name = id;
            // No portal id: the next sync finds it on the portal by name, type and address.
            list.append({id, name, record->serviceType(), std::nullopt});
        }
        // Another start wrote a list meanwhile: that one stands.
        if (store.contains(active_keys::services))
            co_return 0;
        // An empty result writes no list, so the key stays absent and the next start checks again.
        if (!list.isEmpty())
            store.setString(active_keys::services, PlaylistServiceEntry::listJson(list));
        // Nothing could be made of these: no list will ever name them.
        for (const QString &id : unreadable) {
            auto removing = ServiceRecord::remove(id);
            co_await std::move(removing);
        }
        // The count of entries written; zero when none of the records could be read.
        co_return int(list.size());
    }

    // Reads the stored list fresh on each call. Returns nullopt when the text is missing, not
    // valid JSON or not an array, which stops the removals entirely, so a broken list never leads
    // to removing records.
    const auto named = [&store] {
        QSet<QString> ids;
        bool readable = false;
        const std::optional<QString> text = store.getString(active_keys::services);
        QJsonParseError error{};
        const QJsonDocument doc = text ? QJsonDocument::fromJson(text->toUtf8(), &error) : QJsonDocument();
        if (text && error.error == QJsonParseError::NoError && doc.isArray()) {
            readable = true;
            for (const QJsonValue &value : doc.array())
                ids.insert(member(value.toObject(), "id"));
        }
        return readable ? std::optional<QSet<QString>>(std::move(ids)) : std::nullopt;
    };
    // Example: indexed ids a, b and a list naming only a: a is kept and b is removed, unless the
    // list has changed to name b by the time b comes up.
    for (const QString &id : *indexed) {
        // Read again before each removal: only what the list, as it is now, does not name.
        const std::optional<QSet<QString>> ids = named();
        // The list became unreadable between reads: nothing more is removed.
        if (!ids)
            co_return 0;
        if (ids->contains(id))
            continue;
        auto removing = ServiceRecord::remove(id);
        co_await std::move(removing);
    }
    co_return 0;
}

// ---- life cycle ----

void PlaylistServices::setSyncInterval(std::chrono::milliseconds interval)
{
    // Takes effect for objects constructed after the call.
    g_syncInterval = interval;
}

// Objects are built here because every coroutine below calls shared_from_this to stay alive across
// its suspensions, which needs a shared_ptr owner; the callbacks are set before anything runs.
std::shared_ptr<PlaylistServices> PlaylistServices::create(QString playlistUrl, QString credentials,
                                                           LoadPlaylist onLoadPlaylist, ApplyPlaylist onApplyPlaylist)
{
    std::shared_ptr<PlaylistServices> services(new PlaylistServices(std::move(playlistUrl), std::move(credentials)));
    services->m_onLoadPlaylist = std::move(onLoadPlaylist);
    services->m_onApplyPlaylist = std::move(onApplyPlaylist);
    return services;
}

PlaylistServices::PlaylistServices(QString playlistUrl, QString credentials)
    : m_playlistUrl(std::move(playlistUrl)), m_credentials(std::move(credentials))
{
    // The timer is started only by start(), so no sync runs before the identity and restore have
    // begun.
    m_syncTimer.setInterval(g_syncInterval);
    connect(&m_syncTimer, &QTimer::timeout, this, &PlaylistServices::onTimer);
}

PlaylistServices::~PlaylistServices()
{
    // Closes the sync API so its open requests end with this object.
    if (m_syncApi)
        m_syncApi->close();
}

// Runs once. The API must exist before any task uses it. The identity load, restore and first sync
// are started without being awaited; the sync waits for the other two inside runSync.
void PlaylistServices::start()
{
    if (m_started)
        return;
    m_started = true;
    m_syncApi = std::make_unique<PlaylistSyncApi>();
    loadIdentity();
    restoreServices();
    syncPlaylists();
    m_syncTimer.start();
}

// Runs once. After this, rebuild and showMessage emit nothing, and the running coroutines check
// m_ended before touching in-memory state.
void PlaylistServices::end()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_syncApi)
        m_syncApi->close();
    m_syncTimer.stop();
}

// All changes reach the view through this single signal, which stays silent after end.
void PlaylistServices::rebuild()
{
    if (!m_ended)
        Q_EMIT changed();
}

void PlaylistServices::showMessage(const QString &text)
{
    if (!m_ended)
        Q_EMIT message(text);
}

QCoro::Task<void> PlaylistServices::loadIdentity()
{
    // Holds a strong reference so the object lives until the load has finished.
    auto self = shared_from_this();
    try {
        auto load = DeviceIdentity::load();
        DeviceIdentity loaded = co_await std::move(load);
        // Set even after end, so tasks still waiting in identity() receive it; only the
        // view-facing copy and the rebuild depend on the object being live.
        m_identity = loaded;
        if (!m_ended) {
            m_loadedIdentity = loaded;
            rebuild();
        }
    } catch (...) {
        // Stored and rethrown to each caller of identity(); the done signal below is completed on
        // both paths so no waiter hangs.
        m_identityFailure = std::current_exception();
    }
    m_identityDone->complete();
}

QCoro::Task<DeviceIdentity> PlaylistServices::identity()
{
    auto self = shared_from_this();
    // Each caller waits for the single load that start() began, then gets a copy of the identity
    // or the stored exception.
    auto done = m_identityDone->wait();
    co_await done;
    if (m_identityFailure)
        std::rethrow_exception(m_identityFailure);
    co_return DeviceIdentity(*m_identity);
}

// Lets syncs and saves wait for the restore; a restore that threw makes each of them throw the
// same exception.
QCoro::Task<void> PlaylistServices::waitForRestore()
{
    auto self = shared_from_this();
    auto done = m_restoreDone->wait();
    co_await done;
    if (m_restoreFailure)
        std::rethrow_exception(m_restoreFailure);
}

// The store is written even after end; the in-memory list and the rebuild only happen while the
// object is live.
void PlaylistServices::commitServices(QList<PlaylistServiceEntry> services)
{
    KeyValueStore::instance().setString(active_keys::services, PlaylistServiceEntry::listJson(services));
    if (!m_ended) {
        m_services = std::move(services);
        rebuild();
    }
}

void PlaylistServices::onTimer()
{
    // Timer ticks are skipped during a sync or a pause, so they never pile up follow-up runs.
    if (m_ended || m_isSyncing || m_syncPaused)
        return;
    syncPlaylists();
}

// ---- restore ----

QCoro::Task<void> PlaylistServices::restoreServices()
{
    // Holding m_storeLock for the whole restore keeps saves, syncs and deletes from writing the
    // list while it is read and migrated.
    auto self = shared_from_this();
    std::optional<QString> failure;
    try {
        co_await m_storeLock.lock();
        const AsyncMutex::Unlocker unlock(m_storeLock);
        auto run = runRestore();
        co_await std::move(run);
    } catch (const std::exception &error) {
        m_restoreFailure = std::current_exception();
        failure = errorText(error);
    }
    if (failure) {
        // Loading ends with the empty list; what is stored stays untouched,
        // since syncs and saves wait for the restore and fail with it.
        showMessage(kUnreadable + *failure);
        m_services.clear();
        m_isRestoring = false;
        rebuild();
    }
    // Completed on success and on failure, so waitForRestore always returns or throws.
    m_restoreDone->complete();
}

// Fills m_services from the stored list. It has three paths: no list, where one is made from the
// older single-service active keys; an unparseable list, which is reported and left as the empty
// list; and a list whose id-less items are moved into records. It then reads every record to learn
// each service's type and address.
QCoro::Task<void> PlaylistServices::runRestore()
{
    KeyValueStore &store = KeyValueStore::instance();
    const std::optional<QString> storedList = store.getString(active_keys::services);

    if (!storedList) {
        const QString activeId = store.getString(active_keys::id).value_or(QString());
        const QString activeName = store.getString(active_keys::name).value_or(QString());
        const QString activeServer = store.getString(active_keys::server).value_or(QString());
        // All three keys are needed to make a service; otherwise the device starts with an empty
        // list.
        if (activeId.isEmpty() || activeName.isEmpty() || activeServer.isEmpty()) {
            m_isRestoring = false;
            rebuild();
            co_return;
        }
        ServiceRecord record;
        record.present = ServiceRecord::nameMember | ServiceRecord::urlMember | ServiceRecord::usernameMember |
                         ServiceRecord::passwordMember | ServiceRecord::typeMember;
        record.name = activeName;
        record.url = activeServer;
        record.username = store.getString(active_keys::username).value_or(QString());
        auto readPassword = SavedServiceLookup::readActivePassword();
        record.password = co_await std::move(readPassword);
        // The type is inferred from the user name: with one the service is Xtream, without one it
        // is M3U.
        record.type = record.username.isEmpty() ? QStringLiteral("m3u") : QStringLiteral("xtream");
        // The record first: until the list names it, the old keys are the
        // only copy of the password, and a failed write leaves them as they were.
        auto write = ServiceRecord::write(activeId, record);
        co_await std::move(write);
        const QList<PlaylistServiceEntry> list{{activeId, activeName, record.type, std::nullopt}};
        store.setString(active_keys::services, PlaylistServiceEntry::listJson(list));
        // Cached so matchingServiceId can compare addresses without reading records again.
        m_serviceUrls.insert(activeId, record.url);
        m_services = list;
        m_activeServiceId = activeId;
        m_isRestoring = false;
        Q_EMIT restored();
        rebuild();
        co_return;
    }

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(storedList->toUtf8(), &parseError);
    // Reported and ended normally, not thrown, so waitForRestore does not fail after this.
    if (parseError.error != QJsonParseError::NoError) {
        showMessage(kUnreadable + parseError.errorString());
        m_services.clear();
        m_isRestoring = false;
        rebuild();
        co_return;
    }
    // Valid JSON that is not an array throws; restoreServices keeps the exception and the waiting
    // syncs and saves fail with it.
    if (!doc.isArray())
        throw FormatError(QStringLiteral("Saved playlist services are invalid."));

    QList<PlaylistServiceEntry> list;
    QSet<QString> taken;
    QList<QJsonObject> elements;
    // Items that are not objects are dropped. Ids are gathered from every item first, so a new id
    // cannot collide with the id of an item later in the list.
    for (const QJsonValue &value : doc.array()) {
        if (value.isObject()) {
            elements.append(value.toObject());
            taken.insert(member(value.toObject(), "id"));
        }
    }
    bool migrated = false;
    for (const QJsonObject &element : elements) {
        const QString name = member(element, "name");
        QString id = member(element, "id");
        // An item without an id is the older inline form: its details become a record under a new
        // id, and the list is rewritten below.
        if (id.isEmpty()) {
            id = newServiceId(taken);
            taken.insert(id);
            // Exactly the members the older item had.
            QJsonObject kept;
            for (const char *key :
                 {"url", "username", "password", "credentials", "userAgent", "referrer", "expiryDate"}) {
                const QLatin1String name(key);
                if (element.contains(name))
                    kept.insert(name, element.value(name));
            }
            auto write = ServiceRecord::write(id, ServiceRecord::fromJson(kept));
            co_await std::move(write);
            migrated = true;
        }
        // Items without a name are left out of the list, even when their record was just written.
        if (name.isEmpty())
            continue;
        PlaylistServiceEntry entry{id, name, QString(), std::nullopt};
        const QJsonValue serverId = element.value(QLatin1String("serverId"));
        // A missing or null serverId means the portal does not know the item yet; any other value
        // is kept as text.
        if (!serverId.isUndefined() && !serverId.isNull())
            entry.serverId = jsonValueText(serverId);
        // Only a literal true counts; any other value reads as no pending edit.
        entry.editPending = element.value(QLatin1String("editPending")) == QJsonValue(true);
        list.append(entry);
    }
    if (migrated)
        store.setString(active_keys::services, PlaylistServiceEntry::listJson(list));

    std::optional<QString> activeId;
    // The stored active id is used only if the list still names it.
    const QString storedActive = store.getString(active_keys::id).value_or(QString());
    if (std::any_of(list.cbegin(), list.cend(), [&](const PlaylistServiceEntry &e) { return e.id == storedActive; }))
        activeId = storedActive;

    // Every record asked for at once: one after another, two hundred
    // records would wait for two hundred round trips.
    QStringList recordKeys;
    // Entries with an empty id get no key; the loop below skips the same entries, so the results
    // stay aligned with the entries.
    for (const PlaylistServiceEntry &entry : list) {
        if (!entry.id.isEmpty())
            recordKeys.append(ServiceRecord::key(entry.id));
    }
    auto readAll = SecureStore::readMany(recordKeys);
    const QList<SecureStore::ReadResult> records = co_await std::move(readAll);
    qsizetype next = 0;
    for (PlaylistServiceEntry &entry : list) {
        if (entry.id.isEmpty())
            continue;
        // next walks the results in the same order as recordKeys, so each entry gets its own
        // record.
        const SecureStore::ReadResult &read = records[next++];
        std::optional<QString> message;
        try {
            if (read.failure)
                std::rethrow_exception(read.failure);
            const ServiceRecord record = ServiceRecord::parse(read.value);
            entry.type = record.serviceType();
            m_serviceUrls.insert(entry.id, record.url);
            // With no stored active id, the first service whose address and stored credentials
            // equal those this object was created with becomes the active one.
            if (!activeId && !m_playlistUrl.isEmpty() && record.url == m_playlistUrl &&
                record.storedCredentials() == m_credentials)
                activeId = entry.id;
        } catch (const FormatError &error) {
            message = kDetailsInvalid + error.message();
        } catch (const StateError &error) {
            message = kDetailsUnavailable + error.message();
        }
        // A bad record costs only a message: the entry stays in the list with an empty type.
        if (message)
            showMessage(*message);
    }

    m_services = list;
    m_activeServiceId = activeId;
    m_isRestoring = false;
    // Emitted only once the list, active id and address cache are all set.
    Q_EMIT restored();
    rebuild();
}

// ---- synchronisation ----

QCoro::Task<void> PlaylistServices::syncPlaylists()
{
    auto self = shared_from_this();
    // Without a portal there is nothing to sync, and callers return at once.
    if (!PlaylistSyncApi::portalConfigured())
        co_return;
    // Only one run at a time. Callers during a run share one signal and wait for the next full
    // run. Example: a run is going, and B and C both call; they wait on the same signal, a second
    // run starts after the first, and both resume when it ends.
    if (m_isSyncing) {
        // Run once more after the current one, on the list it leaves.
        m_followUpAsked = true;
        if (!m_followUpDone)
            m_followUpDone = CompletionSignal::make();
        auto done = m_followUpDone->wait();
        co_await done;
        co_return;
    }
    m_isSyncing = true;
    rebuild();
    // Completed when the run its askers wait for has finished.
    std::shared_ptr<CompletionSignal> askers;
    while (true) {
        std::optional<QString> failure;
        try {
            auto run = runSync();
            co_await std::move(run);
        } catch (const std::exception &error) {
            // Only the error kind is logged; the user sees the generic sync message.
            failure = errorKind(error);
        }
        if (failure) {
            devLog(kSyncFailedLog + *failure);
            showMessage(kSyncFailed);
        }
        // Releases the callers that asked for the run which has just finished.
        if (askers)
            askers->complete();
        if (!m_followUpAsked)
            break;
        m_followUpAsked = false;
        askers = std::move(m_followUpDone);
        m_followUpDone.reset();
        // After end no further run starts, but the waiting callers are still released.
        if (m_ended) {
            askers->complete();
            break;
        }
    }
    m_isSyncing = false;
    rebuild();
}

// Waits for the restore and the identity before taking the lock, because the restore holds the
// lock until it is done. The lock then covers every portal request and write, so no save or delete
// runs in between.
QCoro::Task<void> PlaylistServices::runSync()
{
    auto restored = waitForRestore();
    co_await std::move(restored);
    auto identified = identity();
    const DeviceIdentity device = co_await std::move(identified);

    co_await m_storeLock.lock();
    const AsyncMutex::Unlocker unlock(m_storeLock);
    // Checked after each suspension; an ended object starts no portal request and commits nothing.
    if (m_ended)
        co_return;
    auto request = m_syncApi->getLists(device.mac, device.key);
    QList<ServerPlaylist> portal = co_await std::move(request);
    if (m_ended)
        co_return;

    // Work is done on a copy; m_services is only replaced at the end, so a run that throws leaves
    // it as it was.
    QList<PlaylistServiceEntry> local = m_services;
    // Ids whose waiting protection code the portal has now.
    QSet<QString> codeSent;
    // Services the portal does not know yet (saved while it could not be
    // reached, or migrated) go up first, so the portal's list keeps them.
    for (PlaylistServiceEntry &entry : local) {
        if (entry.hasServerId())
            continue;
        std::optional<ServiceRecord> record;
        try {
            auto read = ServiceRecord::read(entry.id);
            record = co_await std::move(read);
        } catch (const FormatError &) {
        } catch (const StateError &) {
        }
        // Without a readable record there is nothing to send: it stays here.
        if (!record)
            continue;
        const QString type = record->serviceType();
        // An earlier upload may have reached the portal without the id
        // coming back: take that playlist rather than adding it twice.
        QSet<QString> carried;
        // Portal ids already claimed by other local entries are recomputed for each entry, because
        // an adoption just made claims one more id.
        for (const PlaylistServiceEntry &other : local) {
            if (other.hasServerId())
                carried.insert(*other.serverId);
        }
        std::optional<QString> adopted;
        int matches = 0;
        for (const ServerPlaylist &p : portal) {
            if (p.name == entry.name && p.type == type && p.url == record->url && !carried.contains(p.id)) {
                ++matches;
                adopted = p.id;
            }
        }
        // Adopted only on a single match. Two portal playlists with the same name, type and
        // address are ambiguous, so a new one is uploaded instead.
        if (matches == 1) {
            entry.serverId = adopted;
            codeSent.insert(entry.id);
            continue;
        }
        ServerPlaylistInput input;
        input.name = entry.name;
        input.password = record->password;
        input.protectionCode = record->pendingProtectionCode;
        input.type = type;
        input.url = record->url;
        input.username = record->username;
        // A failed add throws out of the sync before anything is written; a playlist this run
        // already added is adopted by the match above on the next run.
        auto add = m_syncApi->addList(device.mac, device.key, input);
        const ServerPlaylist added = co_await std::move(add);
        if (m_ended)
            co_return;
        entry.serverId = added.id;
        codeSent.insert(entry.id);
        // Added to the portal's list so the steps below treat it as a portal playlist.
        portal.append(added);
    }
    // Changes made here while the portal could not be reached go up before
    // its list is applied, or the list would undo them.
    for (PlaylistServiceEntry &entry : local) {
        if (!entry.editPending || !entry.hasServerId())
            continue;
        const auto held = std::find_if(portal.begin(), portal.end(),
                                       [&](const ServerPlaylist &p) { return p.id == *entry.serverId; });
        std::optional<ServiceRecord> record;
        if (held != portal.end()) {
            try {
                auto read = ServiceRecord::read(entry.id);
                record = co_await std::move(read);
            } catch (const FormatError &) {
            } catch (const StateError &) {
            }
        }
        // Gone from the portal meanwhile, or nothing left to send: the portal's list decides.
        entry.editPending = false;
        if (!record)
            continue;
        ServerPlaylistEdit edit;
        edit.id = *entry.serverId;
        edit.name = entry.name;
        edit.password = record->password;
        edit.protectionCode = record->pendingProtectionCode;
        edit.type = record->serviceType();
        edit.url = record->url;
        edit.username = record->username;
        std::optional<ServerPlaylist> edited;
        try {
            auto update = m_syncApi->updateList(device.mac, device.key, edit);
            edited = co_await std::move(update);
        } catch (const std::exception &error) {
            // Out of reach again: the change waits for the next sync.
            if (PlaylistSyncApi::portalCannotAnswer(error))
                throw;
            // Refused: the portal's playlist stays as it is, and the user hears of it.
            showMessage(serviceText(QStringLiteral("The portal did not accept the change to this playlist")) +
                        QStringLiteral(": ") + entry.name);
        }
        if (m_ended)
            co_return;
        codeSent.insert(entry.id);
        // A successful edit replaces the portal's entry, so the list applied below already shows
        // the change.
        if (edited)
            *held = *edited;
    }

    QSet<QString> taken = idsOf(local);
    QList<PlaylistServiceEntry> next;
    // One a portal playlist, in the portal's order; matched: the device had it.
    struct Planned {
        QString id;
        bool matched;
    };
    QList<Planned> planned;
    // The new list follows the portal's order. Each portal playlist keeps the local id of the
    // entry that carries its portal id, or gets a fresh id if the device did not have it.
    for (const ServerPlaylist &p : portal) {
        const auto match = std::find_if(local.cbegin(), local.cend(),
                                        [&](const PlaylistServiceEntry &e) { return e.serverId == p.id; });
        QString id = match != local.cend() ? match->id : QString();
        if (id.isEmpty()) {
            id = newServiceId(taken);
            taken.insert(id);
        }
        planned.append({id, match != local.cend()});
        next.append({id, p.name, p.type, p.id});
    }
    // Every record read at once: what only this device knows (user agent,
    // referrer, expiry) stays, and since a keyring write costs far more than
    // a read, a record that already holds what the portal says is left as it is.
    QStringList recordKeys;
    for (const Planned &plan : planned)
        recordKeys.append(ServiceRecord::key(plan.id));
    auto readAll = SecureStore::readMany(recordKeys);
    const QList<SecureStore::ReadResult> stored = co_await std::move(readAll);
    QList<std::pair<QString, QString>> changed;
    for (qsizetype i = 0; i < planned.size(); ++i) {
        std::optional<ServiceRecord> kept;
        // An unmatched playlist is new to the device: its read result is not used, and fromPortal
        // starts from an empty record.
        if (planned[i].matched) {
            // A keyring that fails here ends the sync: rewriting the record
            // without its device members would lose them.
            if (stored[i].failure)
                std::rethrow_exception(stored[i].failure);
            try {
                kept = ServiceRecord::parse(stored[i].value);
            } catch (const FormatError &) {
            } catch (const StateError &) {
            }
        }
        // The portal's values are laid over the kept record, so members only this device holds
        // survive.
        ServiceRecord record = ServiceRecord::fromPortal(portal[i], kept.value_or(ServiceRecord{}));
        if (codeSent.contains(planned[i].id))
            record.pendingProtectionCode.clear();
        // Only new or changed records go into the batch written below.
        if (!kept || *kept != record)
            changed.append({ServiceRecord::key(planned[i].id), record.toJson()});
    }
    auto write = SecureStore::writeMany(std::move(changed));
    co_await std::move(write);
    // Address cache updated from the portal's values for every planned id.
    for (qsizetype i = 0; i < planned.size(); ++i)
        m_serviceUrls.insert(planned[i].id, portal[i].url);
    // Services the portal does not know yet stay, after the portal's.
    for (const PlaylistServiceEntry &entry : local) {
        if (!entry.hasServerId())
            next.append(entry);
    }
    const QSet<QString> kept = idsOf(next);
    // Gone from the portal, or a second copy of one of its playlists.
    for (const PlaylistServiceEntry &entry : local) {
        if (kept.contains(entry.id))
            continue;
        auto remove = ServiceRecord::remove(entry.id);
        co_await std::move(remove);
        m_serviceUrls.remove(entry.id);
    }
    KeyValueStore::instance().setString(active_keys::services, PlaylistServiceEntry::listJson(next));

    // If the active service is no longer in the list, its stored active keys are cleared.
    const QString activeId = KeyValueStore::instance().getString(active_keys::id).value_or(QString());
    if (!activeId.isEmpty() && !kept.contains(activeId)) {
        auto forget = SavedServiceLookup::forgetActiveService();
        co_await std::move(forget);
    }
    if (!m_ended) {
        m_services = next;
        rebuild();
    }
}

// ---- operations on one service ----

QString PlaylistServices::serviceText(const QString &key)
{
    // Spanish, French and Arabic come from the built-in table; any other language, or any key not
    // in it, goes to the manager translation table.
    const QString code = AppLanguage::code();
    for (const ServiceTextRow &row : kServiceTexts) {
        if (key != QStringView(row.key))
            continue;
        if (code == QLatin1String("es"))
            return QString::fromUtf16(row.es);
        if (code == QLatin1String("fr"))
            return QString::fromUtf16(row.fr);
        if (code == QLatin1String("ar"))
            return QString::fromUtf16(row.ar);
        // The key was found but the language has no column here: the manager table handles it.
        break;
    }
    // The rest of the manager's words are its table in the translations.
    static const TranslationTable manager(translation_data::manager());
    return AppLanguage::translate(manager, key);
}

// ---- load and save ----

QCoro::Task<std::optional<QString>> PlaylistServices::loadPlaylist(QString url, QString credentials)
{
    auto self = shared_from_this();
    // Inside a save the flag is the save's: it stays set until the save ends.
    const bool ownsFlag = !m_isSaving;
    if (ownsFlag) {
        m_isSaving = true;
        rebuild();
    }
    std::optional<QString> expiry;
    std::exception_ptr failure;
    try {
        // The load callback, when given, does the loading; otherwise the playlist is parsed here
        // with the active service's headers.
        if (m_onLoadPlaylist) {
            auto loading = m_onLoadPlaylist(url, credentials);
            const PlaylistLoadResult result = co_await std::move(loading);
            expiry = result.expiresAt;
        } else {
            auto loading = loadWithActiveHeaders(url, credentials);
            const ParsedPlaylistPtr playlist = co_await std::move(loading);
            expiry = playlist->expiresAt();
        }
    } catch (...) {
        // The failure is held so the flag is cleared before it is rethrown.
        failure = std::current_exception();
    }
    if (ownsFlag) {
        m_isSaving = false;
        rebuild();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return expiry;
}

// Checks only that the trimmed name and URL are not empty; the returned text is translated for
// display.
std::optional<QString> PlaylistServices::validationError(const ServiceFormTexts &form)
{
    if (form.name.trimmed().isEmpty())
        return AppLanguage::translate(QStringLiteral("Enter a service name."));
    if (form.url.trimmed().isEmpty())
        return AppLanguage::translate(QStringLiteral("Enter a playlist or Xtream server URL."));
    return std::nullopt;
}

QCoro::Task<PlaylistServices::SaveResult> PlaylistServices::saveService(ServiceFormTexts form, bool xtream,
                                                                        std::optional<QString> editingId)
{
    auto self = shared_from_this();
    // A second save while one is running returns at once and does nothing.
    if (m_isSaving)
        co_return SaveResult{};
    if (std::optional<QString> invalid = validationError(form))
        co_return SaveResult{false, std::move(invalid)};
    const QString url = form.url.trimmed();
    const QString username = form.username.trimmed();
    QString credentials;
    // Credentials are made only for Xtream, as user:password. For example, user bob with no
    // password gives bob: ; an M3U service gets none.
    if (xtream && (!username.isEmpty() || !form.password.isEmpty()))
        credentials = username + QLatin1Char(':') + form.password;

    m_isSaving = true;
    rebuild();

    std::optional<QString> failure;
    SaveOutcome outcome;
    try {
        // Parsed only: the cache, the keyring and the active keys are
        // written once the service is stored, so a refused save leaves
        // the active service as it was.
        auto loading = loadWithActiveHeaders(url, credentials);
        const ParsedPlaylistPtr playlist = co_await std::move(loading);
        auto storing = storeService(form, xtream, editingId, credentials, playlist->expiresAt());
        outcome = co_await std::move(storing);
        // A portal refusal skips applying the playlist, so the home keeps what it showed.
        if (!outcome.portalFailure) {
            auto applying = applyToHome(url, credentials, playlist);
            co_await std::move(applying);
        }
    } catch (const std::exception &error) {
        const auto *storage = dynamic_cast<const StorageError *>(&error);
        // The keyring's own sentence says what failed: the playlist loaded.
        failure = storage && SecureStoreUnavailable::is(*storage)
                      ? AppLanguage::translate(SecureStoreUnavailable::text())
                      : loadFailed() + errorText(error);
    }
    // A portal refusal takes the place of any other failure text.
    if (outcome.portalFailure)
        failure = outcome.portalFailure;
    if (!failure && !m_ended) {
        Q_EMIT serviceSaved();
        if (outcome.waitingForUpload) {
            // The portal was just out of reach: a sync now would only fail.
            showMessage(serviceText(
                QStringLiteral("Saved on this device; it will be sent to the portal when it can be reached")));
        } else {
            showMessage(AppLanguage::translate(QStringLiteral("Playlist Loaded")));
            // A device-only save, without a configured portal, gets no sync.
            if (!outcome.deviceOnly) {
                auto sync = syncPlaylists();
                co_await std::move(sync);
            }
        }
    }
    m_isSaving = false;
    rebuild();
    // success is true only when no failure text was set.
    co_return SaveResult{!failure, failure};
}

QCoro::Task<void> PlaylistServices::applyToHome(QString url, QString credentials, ParsedPlaylistPtr playlist)
{
    auto self = shared_from_this();
    // The apply callback gets the playlist already parsed; otherwise the load callback reloads it
    // from the address; with neither, nothing is applied.
    if (m_onApplyPlaylist) {
        auto applying = m_onApplyPlaylist(std::move(url), std::move(credentials), std::move(playlist));
        co_await std::move(applying);
    } else if (m_onLoadPlaylist) {
        auto loading = m_onLoadPlaylist(std::move(url), std::move(credentials));
        co_await std::move(loading);
    }
}

QCoro::Task<std::optional<QString>> PlaylistServices::matchingServiceId(const QString &url, const QString &username,
                                                                        bool xtream)
{
    // Iterates over a copy, because m_services may change while a record is read.
    for (const PlaylistServiceEntry &entry : QList<PlaylistServiceEntry>(m_services)) {
        const auto known = m_serviceUrls.constFind(entry.id);
        // Only services whose cached address, trimmed, equals the given address are candidates;
        // for M3U the first of them is the match.
        if (known == m_serviceUrls.cend() || known->trimmed() != url)
            continue;
        if (!xtream)
            co_return entry.id;
        // One Xtream server holds many accounts: the user name tells them apart.
        std::optional<ServiceRecord> record;
        try {
            auto read = ServiceRecord::read(entry.id);
            record = co_await std::move(read);
        } catch (const AppError &) {
        }
        if (record && record->username.trimmed() == username)
            co_return entry.id;
    }
    co_return std::nullopt;
}

QCoro::Task<PlaylistServices::SaveOutcome> PlaylistServices::storeService(ServiceFormTexts form, bool xtream,
                                                                          std::optional<QString> editingId,
                                                                          QString credentials,
                                                                          std::optional<QString> loadedExpiry)
{
    // Waits for the restore first, because the id and portal id below are looked up in the
    // restored list.
    auto self = shared_from_this();
    auto restored = waitForRestore();
    co_await std::move(restored);

    ServiceRecord record;
    record.name = form.name.trimmed();
    record.url = form.url.trimmed();
    record.username = form.username.trimmed();
    record.password = form.password;
    record.credentials = credentials;
    record.type = xtream ? QStringLiteral("xtream") : QStringLiteral("m3u");
    record.userAgent = form.userAgent.trimmed();
    record.referrer = form.referrer.trimmed();
    record.expiryDate = form.expiryDate.trimmed();
    const QString protectionCode = form.protectionCode.trimmed();

    auto identified = identity();
    const DeviceIdentity device = co_await std::move(identified);

    // The portal request and every write after it, against the current list.
    co_await m_storeLock.lock();
    const AsyncMutex::Unlocker unlock(m_storeLock);

    QString id;
    // When editing, the given id is used; otherwise a saved service with the same address (and,
    // for Xtream, the same user) is replaced, and only without one is a new id made.
    if (editingId) {
        id = *editingId;
    } else {
        auto matching = matchingServiceId(record.url, record.username, xtream);
        const std::optional<QString> match = co_await std::move(matching);
        id = match ? *match : newServiceId(idsOf(m_services));
    }
    QString portalId;
    for (const PlaylistServiceEntry &entry : std::as_const(m_services)) {
        if (entry.id == id) {
            portalId = entry.serverId.value_or(QString());
            break;
        }
    }

    SaveOutcome outcome;
    // Kept on the device as typed until the portal answers for it.
    ServerPlaylist stored{QString(), record.name, record.type, record.url, record.username, record.password, false};
    if (!PlaylistSyncApi::portalConfigured()) {
        outcome.deviceOnly = true;
    } else {
        try {
            auto asking = registerOnPortal(device, id, portalId, record, protectionCode);
            stored = co_await std::move(asking);
        } catch (const AppError &error) {
            // A portal that answered with a refusal keeps the form open; one
            // that cannot answer now gets the service at the next sync.
            if (!PlaylistSyncApi::portalCannotAnswer(error))
                co_return SaveOutcome{portalUnreachable() + errorText(error)};
            outcome.deviceOnly = true;
            outcome.waitingForUpload = true;
            // Kept beside the service until the portal has it.
            record.pendingProtectionCode = protectionCode;
        }
    }
    // A save made again without a code keeps the code still waiting from the earlier save; a
    // record that cannot be read keeps none.
    if (outcome.waitingForUpload && protectionCode.isEmpty()) {
        // A service still waiting, saved again without a code: the one kept stays.
        try {
            auto reading = ServiceRecord::read(id);
            const ServiceRecord before = co_await std::move(reading);
            record.pendingProtectionCode = before.pendingProtectionCode;
        } catch (const AppError &) {
        }
    }
    // Any verified code for this id is dropped; registerOnPortal has already taken one it used.
    m_accessCodes.remove(id);

    // The portal's answer decides the stored type, address and login, with credentials rebuilt
    // from them.
    record.type = stored.type;
    record.url = stored.url;
    record.username = stored.username;
    record.password = stored.password;
    record.credentials = ServiceRecord::credentialsFor(stored.type, stored.username, stored.password);
    record.protectionRequired = stored.protectionRequired;
    auto write = ServiceRecord::write(id, record);
    co_await std::move(write);

    PlaylistServiceEntry saved{id, record.name, record.type, std::nullopt};
    // Saved on the portal: the portal's id. Otherwise, a service the portal already has keeps its
    // portal id with a pending edit, and a new one stays without one until a sync uploads it.
    if (!outcome.deviceOnly) {
        saved.serverId = stored.id;
    } else if (!portalId.isEmpty()) {
        // The portal holds it: the change waits, under the same portal id.
        saved.serverId = portalId;
        saved.editPending = true;
    }
    QList<PlaylistServiceEntry> next = m_services;
    next.removeIf([&id](const PlaylistServiceEntry &e) { return e.id == id; });
    // The saved service moves to the front of the list.
    next.prepend(saved);
    KeyValueStore &store = KeyValueStore::instance();
    store.setString(active_keys::services, PlaylistServiceEntry::listJson(next));

    // The whole active service, as Connect stores it: the restore prefers
    // the stored address, and an old one would load under the new name.
    store.setString(active_keys::id, id);
    store.setString(active_keys::name, record.name);
    store.setString(active_keys::server, record.url);
    store.setString(active_keys::username, record.username);
    // Its own expiry, never the one of the service active until now.
    QString expiry = loadedExpiry && !isNoExpiry(*loadedExpiry) ? *loadedExpiry : record.expiryDate;
    if (isNoExpiry(expiry))
        expiry.clear();
    store.setString(active_keys::expDate, expiry);
    store.setString(active_keys::expires, expiry.isEmpty() ? QStringLiteral("N/A") : expiry);
    auto writePassword = SavedServiceLookup::writeActivePassword(record.password);
    co_await std::move(writePassword);
    // Cached so a later save of the same address finds this service.
    m_serviceUrls.insert(id, record.url);

    if (!m_ended) {
        m_services = next;
        m_activeServiceId = id;
        Q_EMIT serviceStored(id);
        rebuild();
    }
    co_return outcome;
}

// Sends a service the portal knows as an edit under its portal id, and a new one as an add; the
// portal's answer is what the caller stores, and errors go to storeService.
QCoro::Task<ServerPlaylist> PlaylistServices::registerOnPortal(DeviceIdentity device, QString id, QString portalId,
                                                               ServiceRecord record, QString protectionCode)
{
    auto self = shared_from_this();
    ServerPlaylist stored;
    if (!portalId.isEmpty()) {
        ServerPlaylistEdit edit;
        // A verified code opens one save only.
        edit.accessCode = m_accessCodes.take(id);
        edit.id = portalId;
        edit.name = record.name;
        edit.password = record.password;
        edit.protectionCode = protectionCode;
        edit.type = record.type;
        edit.url = record.url;
        edit.username = record.username;
        auto update = m_syncApi->updateList(device.mac, device.key, edit);
        stored = co_await std::move(update);
    } else {
        ServerPlaylistInput input;
        input.name = record.name;
        input.password = record.password;
        input.protectionCode = protectionCode;
        input.type = record.type;
        input.url = record.url;
        input.username = record.username;
        auto add = m_syncApi->addList(device.mac, device.key, input);
        stored = co_await std::move(add);
    }
    co_return stored;
}

// ---- delete ----

QCoro::Task<bool> PlaylistServices::deleteService(PlaylistServiceEntry entry)
{
    // Deletes from the portal first, then from the device, so the next sync cannot bring back a
    // playlist removed only here.
    auto self = shared_from_this();
    const QString id = entry.id;
    std::optional<QString> failure;
    try {
        auto identified = identity();
        const DeviceIdentity device = co_await std::move(identified);
        co_await m_storeLock.lock();
        const AsyncMutex::Unlocker unlock(m_storeLock);

        QString portalId = entry.serverId.value_or(QString());
        // With no portal id, a single portal playlist with the same name, type and address is
        // treated as this service.
        if (portalId.isEmpty() && PlaylistSyncApi::portalConfigured()) {
            // The portal may hold it anyway (an upload whose answer was lost):
            // one playlist of the same name, type and address is that one.
            // Without its record there is nothing to compare: it goes from here.
            std::optional<ServiceRecord> record;
            try {
                auto read = ServiceRecord::read(id);
                record = co_await std::move(read);
            } catch (const FormatError &) {
            } catch (const StateError &) {
            }
            QList<ServerPlaylist> portal;
            // Without a readable record the portal is not asked, the list stays empty, and no
            // match is made.
            if (record) {
                try {
                    auto listing = m_syncApi->getLists(device.mac, device.key);
                    portal = co_await std::move(listing);
                } catch (const AppError &error) {
                    // A service waiting for the portal goes from the device alone
                    // while the portal cannot answer.
                    if (!PlaylistSyncApi::portalCannotAnswer(error))
                        throw;
                }
            }
            const ServerPlaylist *match = nullptr;
            int matches = 0;
            for (const ServerPlaylist &p : portal) {
                if (p.name == entry.name && p.type == record->serviceType() && p.url == record->url) {
                    ++matches;
                    match = &p;
                }
            }
            // Two or more matches are ambiguous: no portal id, and only the device copy goes.
            if (matches == 1)
                portalId = match->id;
        }
        if (!portalId.isEmpty() && PlaylistSyncApi::portalConfigured()) {
            try {
                auto remove = m_syncApi->deleteList(device.mac, device.key, portalId);
                co_await std::move(remove);
            } catch (const AppError &error) {
                // The portal still holds it: gone from here, the next sync
                // would bring it back. Nothing is removed, and the user hears why.
                failure =
                    PlaylistSyncApi::portalCannotAnswer(error)
                        ? serviceText(QStringLiteral("The playlist portal could not be reached; nothing was deleted"))
                        : serviceText(QStringLiteral("The portal did not delete the playlist")) + QStringLiteral(": ") +
                              errorText(error);
            }
            // The portal still holds it, so nothing on the device is removed and false tells the
            // caller.
            if (failure) {
                showMessage(*failure);
                co_return false;
            }
        }

        // The record goes first, then the list; if the record removal throws, the list still names
        // the service.
        auto removeRecord = ServiceRecord::remove(id);
        co_await std::move(removeRecord);
        QList<PlaylistServiceEntry> next = m_services;
        next.removeIf([&id](const PlaylistServiceEntry &e) { return e.id == id; });
        KeyValueStore::instance().setString(active_keys::services, PlaylistServiceEntry::listJson(next));

        // Its address, user name, password, the loaded source's secrets and
        // the cached stream addresses (which carry that password) go with it.
        if (KeyValueStore::instance().getString(active_keys::id).value_or(QString()) == id) {
            auto forget = SavedServiceLookup::forgetActiveService();
            co_await std::move(forget);
        }
        m_serviceUrls.remove(id);
        if (!m_ended) {
            m_services = next;
            // The active marker is cleared only when it pointed at the removed service.
            if (m_activeServiceId == id)
                m_activeServiceId.reset();
            Q_EMIT serviceRemoved(id);
            rebuild();
        }
    } catch (const std::exception &error) {
        // Nothing has been removed here when the portal failed.
        showMessage(serviceText(QStringLiteral("Could not delete the playlist")) + QStringLiteral(": ") +
                    errorText(error));
        // Any other failure, before or after the portal step, is shown and reported as false.
        co_return false;
    }
    co_return true;
}

// ---- Connect ----

QCoro::Task<bool> PlaylistServices::activateService(PlaylistServiceEntry entry)
{
    auto self = shared_from_this();
    // An entry without an id, or a second Connect while one runs, is refused.
    if (entry.id.isEmpty() || m_isActivating)
        co_return false;
    m_isActivating = true;
    rebuild();

    std::optional<QString> failure;
    // Order: the record is read, the playlist loaded, the account asked for, and only then are the
    // active keys written, so a failed load leaves the previous active service stored.
    try {
        auto read = ServiceRecord::read(entry.id);
        const ServiceRecord record = co_await std::move(read);
        const QString url = record.url;
        const QString username = record.username;
        const QString password = record.password;
        const QString credentials = record.loadCredentials();

        auto loading = loadPlaylist(url, credentials);
        co_await std::move(loading);
        auto account = refreshAccountInfo(entry.id, url, credentials);
        const std::optional<QString> expiry = co_await std::move(account);

        KeyValueStore &store = KeyValueStore::instance();
        store.setString(active_keys::id, entry.id);
        store.setString(active_keys::name, entry.name);
        store.setString(active_keys::server, url);
        store.setString(active_keys::username, username);
        auto writePassword = SavedServiceLookup::writeActivePassword(password);
        co_await std::move(writePassword);
        // The provider's expiry, also where the home shows it from.
        store.setString(active_keys::expDate, expiry.value_or(QString()));
        store.setString(active_keys::expires, expiry.value_or(QStringLiteral("N/A")));
    } catch (const std::exception &error) {
        const auto *storage = dynamic_cast<const StorageError *>(&error);
        // The kind only: a loader's message may quote the server's reply.
        failure = storage && SecureStoreUnavailable::is(*storage)
                      ? AppLanguage::translate(SecureStoreUnavailable::text())
                      : loadFailed() + errorKind(error);
    }
    // After end nothing is shown and the result is false.
    if (m_ended)
        co_return false;
    if (failure) {
        m_isActivating = false;
        rebuild();
        showMessage(*failure);
        co_return false;
    }
    // Only failure clears m_isActivating in this method.
    m_activeServiceId = entry.id;
    rebuild();
    co_return true;
}

QCoro::Task<std::optional<QString>> PlaylistServices::refreshAccountInfo(QString id, QString url, QString credentials)
{
    auto self = shared_from_this();
    // Asked only with credentials or with an address UniversalPlaylistParser::parseM3uUrl accepts;
    // other services have no account to ask about.
    if (credentials.isEmpty() && !UniversalPlaylistParser::parseM3uUrl(url))
        co_return std::nullopt;
    std::optional<QString> expiry;
    std::optional<QString> failure;
    try {
        auto asking = UniversalPlaylistParser::fetchAccountInfo(url, credentials);
        const XtreamAccountInfo account = co_await std::move(asking);
        // Read, change and write back without a save or sync in between.
        // The user name stays the one typed: a server may echo another one,
        // and the login goes on working with the typed name.
        co_await m_storeLock.lock();
        const AsyncMutex::Unlocker unlock(m_storeLock);
        auto read = ServiceRecord::read(id);
        ServiceRecord record = co_await std::move(read);
        // No expiry in the reply is no expiry: an old date must not stay.
        const ServiceRecord before = record;
        record.expiryDate = account.expiresAt.value_or(QString());
        // Marked present so an empty expiry is written as well, removing an older date.
        record.present |= ServiceRecord::expiryDateMember;
        // Written only when the expiry changed, which spares a secure store write.
        if (record != before) {
            auto write = ServiceRecord::write(id, record);
            co_await std::move(write);
        }
        expiry = account.expiresAt;
    } catch (const std::exception &error) {
        failure = errorKind(error);
    }
    // A failed lookup is only logged and treated as no expiry; Connect goes on without it.
    if (failure) {
        devLog(kAccountLog + *failure);
        co_return std::nullopt;
    }
    co_return expiry;
}

// ---- protection check, details, copy ----

QCoro::Task<PlaylistServices::Access> PlaylistServices::protectionCheck(PlaylistServiceEntry entry)
{
    // Refuses when the record cannot be read; allows when protectionRequired is not literally
    // true; otherwise asks for a code, which only the portal can check.
    auto self = shared_from_this();
    std::optional<QJsonObject> record;
    try {
        auto read = readServiceDetails(entry.id);
        record = co_await std::move(read);
    } catch (const std::exception &) {
    }
    if (!record || m_ended)
        co_return Access::refused;
    if (record->value(QLatin1String("protectionRequired")) != QJsonValue(true))
        co_return Access::allowed;
    if (!entry.hasServerId()) {
        showMessage(kNotSynced);
        co_return Access::refused;
    }
    co_return Access::needsCode;
}

QCoro::Task<bool> PlaylistServices::verifyCode(PlaylistServiceEntry entry, QString code)
{
    auto self = shared_from_this();
    if (m_ended || !entry.hasServerId())
        co_return false;
    bool verified = false;
    try {
        auto identified = identity();
        const DeviceIdentity device = co_await std::move(identified);
        auto verifying = m_syncApi->verifyProtectionCode(device.mac, device.key, *entry.serverId, code);
        verified = co_await std::move(verifying);
    } catch (const std::exception &) {
        verified = false;
    }
    if (verified) {
        m_accessCodes.insert(entry.id, code);
        co_return true;
    }
    showMessage(serviceText(QStringLiteral("Incorrect PIN")));
    co_return false;
}

QByteArray PlaylistServices::exportJson(const QString &name, const QJsonObject &record)
{
    JsonWriter out;
    out.beginObject().key(u"name").value(name);
    for (const char16_t *key : {u"type", u"url", u"username", u"password"}) {
        const QJsonValue value = record.value(QStringView(key));
        out.key(QStringView(key));
        if (value.isUndefined() || value.isNull())
            out.null();
        else
            out.value(jsonValueText(value));
    }
    out.endObject();
    return out.take();
}

QCoro::Task<void> PlaylistServices::copyService(PlaylistServiceEntry entry, bool exporting)
{
    auto self = shared_from_this();
    std::optional<QJsonObject> record;
    try {
        auto read = readServiceDetails(entry.id);
        record = co_await std::move(read);
    } catch (const std::exception &) {
    }
    if (!record || m_ended)
        co_return;
    // Only a GUI application has a clipboard; elsewhere nothing is copied, but the message is
    // still shown.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        auto *mime = new QMimeData;
        mime->setText(QString::fromUtf8(exportJson(entry.name, *record)));
        mime->setData(kPasswordHint, QByteArrayLiteral("secret"));
        // The clipboard takes ownership of the mime data.
        app->clipboard()->setMimeData(mime);
    }
    showMessage(exporting ? kExported : kCopied);
}

} // namespace vk
