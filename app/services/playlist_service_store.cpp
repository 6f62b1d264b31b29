/*
 * Keeps the playlist manager's saved services: a JSON list of entries in the key-value store, plus
 * one secret-bearing record per service in the secure store under a key built from the entry's id.
 * start() launches the identity load, the restore and a first synchronisation as independent
 * coroutines. The restore turns older layouts (the single active-playlist keys, or entries without
 * ids) into that shape. Synchronisation waits for the restore and the identity, then, under the
 * store lock, uploads services the portal lacks, rebuilds the list in the portal's order, rewrites
 * records, removes dropped ones and stores the list. The long-running coroutines hold a shared
 * pointer to the object; end() only silences rebuilds and messages and closes the client.
 */
#include "services/playlist_service_store.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "base/json_text.h"
#include "base/json_writer.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "base/store_keys.h"
#include "services/saved_service_lookup.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>

namespace vk {

namespace {

// Read only by the constructor, so setSyncInterval affects states created afterwards, not timers
// already running.
std::chrono::milliseconds g_syncInterval = ChangeServerScreenState::defaultSyncInterval;

const QString kUnreadable = QStringLiteral("Saved playlists could not be read: ");
const QString kDetailsInvalid = QStringLiteral("Saved playlist details are invalid: ");
const QString kDetailsUnavailable = QStringLiteral("Saved playlist details are unavailable: ");
// The user sees only this fixed text; the error kind goes to the developer log with
// kSyncFailedLog.
const QString kSyncFailed = QStringLiteral("No se pudo sincronizar con el servidor");
const QString kSyncFailedLog = QStringLiteral("Playlist synchronization failed: ");

QString member(const QJsonObject &object, const char *name)
{
    return jsonValueText(object.value(QLatin1String(name)));
}

// A stored "credentials" member wins even when empty; otherwise user name and password are joined,
// e.g. "ann" and "pw" give "ann:pw". Compared with m_credentials to find the shown playlist.
QString recordCredentials(const QJsonObject &record)
{
    if (record.contains(QLatin1String("credentials")))
        return member(record, "credentials");
    return member(record, "username") + QLatin1Char(':') + member(record, "password");
}

// Duplicate ids collapse into one set element.
QSet<QString> idsOf(const QList<PlaylistServiceEntry> &entries)
{
    QSet<QString> ids;
    for (const PlaylistServiceEntry &entry : entries)
        ids.insert(entry.id);
    return ids;
}

// JsonWriter writes members in call order, so the two forms differ in order as well as content:
// the sync form puts type right after name, the save form puts it after credentials and adds user
// agent, referrer and expiry.
void writeRecordMembers(JsonWriter &out, const PlaylistServiceDetails &d, bool save)
{
    out.beginObject().key(u"name").value(d.name);
    if (!save)
        out.key(u"type").value(d.type);
    out.key(u"url").value(d.url).key(u"username").value(d.username).key(u"password").value(d.password);
    out.key(u"credentials").value(d.credentials);
    if (save) {
        out.key(u"type").value(d.type);
        out.key(u"userAgent").value(d.userAgent).key(u"referrer").value(d.referrer);
        out.key(u"expiryDate").value(d.expiryDate);
    }
    out.key(u"protectionRequired").value(d.protectionRequired).endObject();
}

} // namespace

// ---- stored forms ----

QString PlaylistServiceEntry::listJson(const QList<PlaylistServiceEntry> &entries)
{
    JsonWriter out;
    out.beginArray();
    // Type is omitted when empty and serverId when absent; an empty-string serverId is still
    // written, though hasServerId treats it as no id.
    for (const PlaylistServiceEntry &entry : entries) {
        out.beginObject().key(u"id").value(entry.id).key(u"name").value(entry.name);
        if (!entry.type.isEmpty())
            out.key(u"type").value(entry.type);
        if (entry.serverId)
            out.key(u"serverId").value(*entry.serverId);
        out.endObject();
    }
    out.endArray();
    return QString::fromUtf8(out.take());
}

QString PlaylistServiceDetails::saveJson() const
{
    JsonWriter out;
    writeRecordMembers(out, *this, true);
    return QString::fromUtf8(out.take());
}

QString PlaylistServiceDetails::syncJson() const
{
    JsonWriter out;
    writeRecordMembers(out, *this, false);
    return QString::fromUtf8(out.take());
}

// Only an "xtream" playlist gets the joined credentials; every other type keeps them empty, and
// user agent, referrer and expiry stay empty.
PlaylistServiceDetails PlaylistServiceDetails::fromPortal(const ServerPlaylist &p)
{
    PlaylistServiceDetails d;
    d.name = p.name;
    d.type = p.type;
    d.url = p.url;
    d.username = p.username;
    d.password = p.password;
    if (p.type == QLatin1String("xtream"))
        d.credentials = p.username + QLatin1Char(':') + p.password;
    d.protectionRequired = p.protectionRequired;
    return d;
}

// ---- helpers ----

QString ChangeServerScreenState::secureServiceKey(const QString &id)
{
    return store_keys::serviceRecord(id);
}

QString ChangeServerScreenState::newServiceId(const QSet<QString> &taken)
{
    // Migrations make several ids within one microsecond: never hand out the same twice.
    static qint64 last = 0;
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    // Taking the larger of the clock and last + 1 keeps ids strictly increasing even if the clock
    // stands still or goes back. E.g. 1000 microseconds gives "rs"; if last was already 1000 the
    // id is 1001, "rt", and a taken "rt" moves it on to "ru".
    qint64 value = std::max<qint64>(now.count(), last + 1);
    QString id = QString::number(value, 36);
    while (taken.contains(id))
        id = QString::number(++value, 36);
    // Remembers the value actually handed out, after skipping taken ids.
    last = value;
    return id;
}

QString ChangeServerScreenState::serviceType(const QJsonObject &details)
{
    const QString type = member(details, "type");
    // An explicit known type wins; otherwise any user name or password means xtream, e.g. no type
    // with username "ann" gives "xtream".
    if (type == QLatin1String("m3u") || type == QLatin1String("xtream"))
        return type;
    if (!member(details, "username").isEmpty() || !member(details, "password").isEmpty())
        return QStringLiteral("xtream");
    return QStringLiteral("m3u");
}

QCoro::Task<QJsonObject> ChangeServerScreenState::readServiceDetails(QString id)
{
    auto read = SecureStore::read(secureServiceKey(id));
    const std::optional<QString> text = co_await std::move(read);
    // A missing key is a StateError and bad content a FormatError, so callers can catch each
    // separately.
    if (!text)
        throw StateError(QStringLiteral("Saved service details are unavailable."));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(error.errorString());
    // Valid JSON that is not an object, such as an array, is still rejected.
    if (!doc.isObject())
        throw FormatError(QStringLiteral("Saved service details are invalid."));
    co_return doc.object();
}

// ---- life cycle ----

void ChangeServerScreenState::setSyncInterval(std::chrono::milliseconds interval)
{
    g_syncInterval = interval;
}

std::shared_ptr<ChangeServerScreenState> ChangeServerScreenState::create(QString playlistUrl, QString credentials)
{
    // Plain new because the constructor is private and std::make_shared could not call it.
    return std::shared_ptr<ChangeServerScreenState>(
        new ChangeServerScreenState(std::move(playlistUrl), std::move(credentials)));
}

std::shared_ptr<ChangeServerScreenState> ChangeServerScreenState::create(const PlaylistManagerRequest &request)
{
    auto state = create(request.playlistUrl, request.credentials);
    // The callbacks are copied after construction; both stay empty with the other create().
    state->m_onLoadPlaylist = request.onLoadPlaylist;
    state->m_onApplyPlaylist = request.onApplyPlaylist;
    return state;
}

ChangeServerScreenState::ChangeServerScreenState(QString playlistUrl, QString credentials)
    : m_playlistUrl(std::move(playlistUrl)), m_credentials(std::move(credentials))
{
    // The interval is fixed here; later setSyncInterval calls do not touch this timer.
    m_syncTimer.setInterval(g_syncInterval);
    connect(&m_syncTimer, &QTimer::timeout, this, &ChangeServerScreenState::onTimer);
}

ChangeServerScreenState::~ChangeServerScreenState()
{
    // m_syncApi exists only once start() has run.
    if (m_syncApi)
        m_syncApi->close();
}

void ChangeServerScreenState::start()
{
    // Start runs once; later calls do nothing.
    if (m_started)
        return;
    m_started = true;
    // The client must exist before syncPlaylists runs, since runSync calls it without a check.
    m_syncApi = std::make_unique<PlaylistSyncApi>();
    // These coroutines are not awaited: each runs until its first suspension and then continues on
    // its own. runSync waits for the restore and the identity itself, so this order is not what
    // sequences them.
    loadIdentity();
    restoreServices();
    syncPlaylists();
    m_syncTimer.start();
}

void ChangeServerScreenState::end()
{
    if (m_ended)
        return;
    // Pending coroutines keep running; they test m_ended to skip rebuilds, messages and, in
    // runSync, further portal work.
    m_ended = true;
    if (m_syncApi)
        m_syncApi->close();
    m_syncTimer.stop();
    // Resetting the form drops any typed password.
    m_form = {};
}

void ChangeServerScreenState::rebuild()
{
    if (!m_ended)
        Q_EMIT changed();
}

void ChangeServerScreenState::showMessage(const QString &text)
{
    if (!m_ended && m_messageSink)
        m_messageSink(text);
}

QCoro::Task<void> ChangeServerScreenState::loadIdentity()
{
    // Keeps the object alive across the await even if every other owner lets go.
    auto self = shared_from_this();
    try {
        auto load = DeviceIdentity::load();
        DeviceIdentity loaded = co_await std::move(load);
        // Stored even after end so that identity() waiters still get a value; the shown copy is
        // set only while not ended.
        m_identity = loaded;
        if (!m_ended) {
            m_loadedIdentity = loaded;
            rebuild();
        }
    } catch (...) {
        // Any exception is kept and rethrown to every identity() caller.
        m_identityFailure = std::current_exception();
    }
    // Completed on both paths, so waiters never hang.
    m_identityDone->complete();
}

QCoro::Task<DeviceIdentity> ChangeServerScreenState::identity()
{
    auto self = shared_from_this();
    // After completion exactly one of m_identityFailure or m_identity is set, so the dereference
    // below is reached only with a value.
    auto done = m_identityDone->wait();
    co_await done;
    if (m_identityFailure)
        std::rethrow_exception(m_identityFailure);
    co_return DeviceIdentity(*m_identity);
}

QCoro::Task<void> ChangeServerScreenState::waitForRestore()
{
    auto self = shared_from_this();
    auto done = m_restoreDone->wait();
    co_await done;
    // A restore failure makes every waiting sync or save fail the same way.
    if (m_restoreFailure)
        std::rethrow_exception(m_restoreFailure);
}

void ChangeServerScreenState::commitServices(QList<PlaylistServiceEntry> services)
{
    // The store is written even after end; the in-memory list and rebuild only while shown.
    KeyValueStore::instance().setString(active_keys::services, PlaylistServiceEntry::listJson(services));
    if (!m_ended) {
        m_services = std::move(services);
        rebuild();
    }
}

void ChangeServerScreenState::onTimer()
{
    // A tick while a sync runs is simply dropped, unlike a direct syncPlaylists call, which queues
    // a follow-up.
    if (m_ended || m_isSyncing || m_formShown)
        return;
    syncPlaylists();
}

// ---- restore ----

QCoro::Task<void> ChangeServerScreenState::restoreServices()
{
    auto self = shared_from_this();
    std::optional<QString> failure;
    try {
        co_await m_storeLock.lock();
        // The lock is held for the whole restore, so no sync or save sees a half-migrated list.
        const AsyncMutex::Unlocker unlock(m_storeLock);
        auto run = runRestore();
        co_await std::move(run);
    } catch (const std::exception &error) {
        m_restoreFailure = std::current_exception();
        // Only std::exception is caught; the stored failure is what waitForRestore rethrows.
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
    // Completed on success and failure alike, releasing waitForRestore.
    m_restoreDone->complete();
}

QCoro::Task<void> ChangeServerScreenState::runRestore()
{
    KeyValueStore &store = KeyValueStore::instance();
    const std::optional<QString> storedList = store.getString(active_keys::services);

    // No stored list: the older single active-playlist keys are migrated if id, name and server
    // are all non-empty; otherwise the list stays empty and nothing is written.
    if (!storedList) {
        const QString activeId = store.getString(active_keys::id).value_or(QString());
        const QString activeName = store.getString(active_keys::name).value_or(QString());
        const QString activeServer = store.getString(active_keys::server).value_or(QString());
        if (activeId.isEmpty() || activeName.isEmpty() || activeServer.isEmpty()) {
            m_isRestoring = false;
            rebuild();
            co_return;
        }
        PlaylistServiceDetails record;
        record.name = activeName;
        record.url = activeServer;
        record.username = store.getString(active_keys::username).value_or(QString());
        auto readPassword = SavedServiceLookup::readActivePassword();
        record.password = co_await std::move(readPassword);
        // An empty user name means m3u, any user name xtream.
        record.type = record.username.isEmpty() ? QStringLiteral("m3u") : QStringLiteral("xtream");
        JsonWriter out;
        out.beginObject()
            .key(u"name")
            .value(record.name)
            .key(u"url")
            .value(record.url)
            .key(u"username")
            .value(record.username)
            .key(u"password")
            .value(record.password)
            .key(u"type")
            .value(record.type)
            .endObject();
        // The record first: until the list names it, the old keys are the
        // only copy of the password, and a failed write leaves them as they were.
        auto write = SecureStore::write(secureServiceKey(activeId), QString::fromUtf8(out.take()));
        co_await std::move(write);
        // The list is stored only after the record write returned; if that write throws, the
        // restore fails with nothing new in the key-value store.
        const QList<PlaylistServiceEntry> list{{activeId, activeName, record.type, std::nullopt}};
        store.setString(active_keys::services, PlaylistServiceEntry::listJson(list));
        m_serviceUrls.insert(activeId, record.url);
        m_services = list;
        // The migrated service becomes active and takes the first tile.
        m_activeServiceId = activeId;
        m_isRestoring = false;
        m_focusedTile = 0;
        rebuild();
        co_return;
    }

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(storedList->toUtf8(), &parseError);
    // This path returns normally, so waitForRestore does not fail and later syncs start from the
    // empty list.
    if (parseError.error != QJsonParseError::NoError) {
        showMessage(kUnreadable + parseError.errorString());
        m_services.clear();
        m_isRestoring = false;
        rebuild();
        co_return;
    }
    if (!doc.isArray())
        throw FormatError(QStringLiteral("Saved playlist services are invalid."));

    QList<PlaylistServiceEntry> list;
    QSet<QString> taken;
    QList<QJsonObject> elements;
    // All existing ids are gathered first, so ids made for id-less elements cannot collide with
    // later elements; non-object elements are dropped.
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
        // An id-less element gets a new id and its secret members are moved into a record; the
        // record is written before the name check, so an element without a name is still migrated
        // but left out of the list.
        if (id.isEmpty()) {
            id = newServiceId(taken);
            taken.insert(id);
            QJsonObject record;
            for (const char *key :
                 {"url", "username", "password", "credentials", "userAgent", "referrer", "expiryDate"}) {
                const QLatin1String name(key);
                if (element.contains(name))
                    record.insert(name, element.value(name));
            }
            auto write = SecureStore::write(secureServiceKey(id),
                                            QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
            co_await std::move(write);
            migrated = true;
        }
        if (name.isEmpty())
            continue;
        // Type stays empty until the record is read below; a serverId counts unless absent or
        // null.
        PlaylistServiceEntry entry{id, name, QString(), std::nullopt};
        const QJsonValue serverId = element.value(QLatin1String("serverId"));
        if (!serverId.isUndefined() && !serverId.isNull())
            entry.serverId = jsonValueText(serverId);
        list.append(entry);
    }
    // The list is rewritten only when an id was created; nameless and non-object elements
    // disappear from it then.
    if (migrated)
        store.setString(active_keys::services, PlaylistServiceEntry::listJson(list));

    std::optional<QString> activeId;
    const QString storedActive = store.getString(active_keys::id).value_or(QString());
    // The stored active id wins when it names a listed service; otherwise the shown playlist is
    // matched by URL and credentials below.
    if (std::any_of(list.cbegin(), list.cend(), [&](const PlaylistServiceEntry &e) { return e.id == storedActive; }))
        activeId = storedActive;

    for (PlaylistServiceEntry &entry : list) {
        if (entry.id.isEmpty())
            continue;
        std::optional<QString> message;
        // A missing or malformed record only produces a message; the entry stays with an empty
        // type. Other exceptions end the restore.
        try {
            auto read = readServiceDetails(entry.id);
            const QJsonObject record = co_await std::move(read);
            entry.type = serviceType(record);
            const QString url = member(record, "url");
            m_serviceUrls.insert(entry.id, url);
            // The first entry whose URL and credentials equal the shown playlist's becomes active;
            // an empty shown URL never matches.
            if (!activeId && !m_playlistUrl.isEmpty() && url == m_playlistUrl &&
                recordCredentials(record) == m_credentials)
                activeId = entry.id;
        } catch (const FormatError &error) {
            message = kDetailsInvalid + error.message();
        } catch (const StateError &error) {
            message = kDetailsUnavailable + error.message();
        }
        if (message)
            showMessage(*message);
    }

    m_services = list;
    m_activeServiceId = activeId;
    m_isRestoring = false;
    m_focusedTile = 0;
    // Focus goes to the active service's tile, or the first tile when none is active or found.
    for (qsizetype i = 0; activeId && i < list.size(); ++i) {
        if (list[i].id == *activeId) {
            m_focusedTile = int(i);
            break;
        }
    }
    rebuild();
}

// ---- synchronisation ----

QCoro::Task<void> ChangeServerScreenState::syncPlaylists()
{
    auto self = shared_from_this();
    // Without a configured portal nothing runs and the syncing flag is never set.
    if (!PlaylistSyncApi::portalConfigured())
        co_return;
    // Callers arriving during a run share one follow-up signal. E.g. A starts run 1; B and C call
    // meanwhile and wait on signal S; run 2 follows, then S releases B and C. D calling during run
    // 2 gets a new signal and a run 3.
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
            // A failed run does not stop the loop, so queued followers still get their run.
            failure = errorKind(error);
        }
        if (failure) {
            devLog(kSyncFailedLog + *failure);
            showMessage(kSyncFailed);
        }
        // Released only after the run that started after their request, so they see its result.
        if (askers)
            askers->complete();
        if (!m_followUpAsked)
            break;
        m_followUpAsked = false;
        // The signal is detached before the next run, so callers during that run create a fresh
        // one.
        askers = std::move(m_followUpDone);
        m_followUpDone.reset();
        // Once ended, waiting callers are released without another run.
        if (m_ended) {
            askers->complete();
            break;
        }
    }
    m_isSyncing = false;
    rebuild();
}

QCoro::Task<void> ChangeServerScreenState::runSync()
{
    // Rethrows a restore failure, which syncPlaylists reports as a failed sync.
    auto restored = waitForRestore();
    co_await std::move(restored);
    auto identified = identity();
    const DeviceIdentity device = co_await std::move(identified);

    // The lock is taken only after both waits; the restore holds it while it runs.
    co_await m_storeLock.lock();
    const AsyncMutex::Unlocker unlock(m_storeLock);
    if (m_ended)
        co_return;
    auto request = m_syncApi->getLists(device.mac, device.key);
    QList<ServerPlaylist> portal = co_await std::move(request);
    if (m_ended)
        co_return;

    // Work is done on a copy; m_services changes only at the end, and only while shown.
    QList<PlaylistServiceEntry> local = m_services;
    // Services the portal does not know yet (saved while it could not be
    // reached, or migrated) go up first, so the portal's list keeps them.
    for (PlaylistServiceEntry &entry : local) {
        if (entry.hasServerId())
            continue;
        std::optional<QJsonObject> record;
        try {
            auto read = readServiceDetails(entry.id);
            // Unreadable records are skipped silently; the entry stays local for a later sync.
            record = co_await std::move(read);
        } catch (const FormatError &) {
        } catch (const StateError &) {
        }
        // Without a readable record there is nothing to send: it stays here.
        if (!record)
            continue;
        const QString type = serviceType(*record);
        const QString url = member(*record, "url");
        // An earlier upload may have reached the portal without the id
        // coming back: take that playlist rather than adding it twice.
        QSet<QString> carried;
        // Recomputed for each entry because earlier iterations may already have taken a portal id.
        for (const PlaylistServiceEntry &other : local) {
            if (other.hasServerId())
                carried.insert(*other.serverId);
        }
        std::optional<QString> adopted;
        int matches = 0;
        for (const ServerPlaylist &p : portal) {
            if (p.name == entry.name && p.type == type && p.url == url && !carried.contains(p.id)) {
                ++matches;
                adopted = p.id;
            }
        }
        // Exactly one unclaimed match is adopted; zero or several lead to a new upload, e.g. two
        // identical portal copies give matches 2 and a third is added.
        if (matches == 1) {
            entry.serverId = adopted;
            continue;
        }
        ServerPlaylistInput input;
        input.name = entry.name;
        input.password = member(*record, "password");
        input.type = type;
        input.url = url;
        input.username = member(*record, "username");
        auto add = m_syncApi->addList(device.mac, device.key, input);
        const ServerPlaylist added = co_await std::move(add);
        if (m_ended)
            co_return;
        entry.serverId = added.id;
        // Appended so the new playlist takes its place in the portal order below.
        portal.append(added);
    }

    QSet<QString> taken = idsOf(local);
    QList<PlaylistServiceEntry> next;
    for (const ServerPlaylist &p : portal) {
        const auto match = std::find_if(local.cbegin(), local.cend(),
                                        [&](const PlaylistServiceEntry &e) { return e.serverId == p.id; });
        QString id = match != local.cend() ? match->id : QString();
        if (id.isEmpty()) {
            id = newServiceId(taken);
            taken.insert(id);
        }
        // Every portal playlist's record is replaced with the sync form, which holds no user
        // agent, referrer or expiry.
        auto write = SecureStore::write(secureServiceKey(id), PlaylistServiceDetails::fromPortal(p).syncJson());
        co_await std::move(write);
        m_serviceUrls.insert(id, p.url);
        next.append({id, p.name, p.type, p.id});
    }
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
        // Records of dropped entries are deleted before the list is stored.
        auto remove = SecureStore::remove(secureServiceKey(entry.id));
        co_await std::move(remove);
        m_serviceUrls.remove(entry.id);
    }
    KeyValueStore::instance().setString(active_keys::services, PlaylistServiceEntry::listJson(next));

    const QString activeId = KeyValueStore::instance().getString(active_keys::id).value_or(QString());
    // The active service is forgotten when this sync dropped it.
    if (!activeId.isEmpty() && !kept.contains(activeId)) {
        auto forget = SavedServiceLookup::forgetActiveService();
        co_await std::move(forget);
    }
    // Only the in-memory list depends on being shown; the stored list above is written regardless.
    if (!m_ended) {
        m_services = next;
        rebuild();
    }
}

} // namespace vk
