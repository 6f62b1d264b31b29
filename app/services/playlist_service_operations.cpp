// The operations the playlist manager's controls start on one saved service:
// save from the form, delete, Connect, account details, the protection
// check, and copying to the clipboard.

#include "base/dev_log.h"
#include "base/errors.h"
#include "base/json_text.h"
#include "base/json_writer.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "prefs/app_language.h"
#include "services/playlist_service_store.h"
#include "services/saved_service_lookup.h"
#include "services/stream_headers.h"
#include "sources/playlist_parser.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMimeData>

#include <algorithm>
#include <utility>

namespace vk {

namespace {

// Fixed user-facing messages that do not pass through AppLanguage: the first is shown by
// authorizeService for a protected service the portal does not know, the next two by copyService
// after an export or a copy.
const QString kNotSynced = QStringLiteral("La lista aún no está sincronizada con el servidor");
const QString kExported = QStringLiteral("Exportación copiada para compartir");
const QString kCopied = QStringLiteral("Datos de la lista copiados");
// Prefix of the developer log line written by refreshAccountInfo; only the error kind follows it,
// never the full message.
const QString kAccountLog = QStringLiteral("Playlist account info unavailable: ");
// Clipboard managers that honour it keep the entry out of their history.
const QString kPasswordHint = QStringLiteral("x-kde-passwordManagerHint");

// Reads one record member as text through jsonValueText, the same way every stored service field
// is read in this file.
QString member(const QJsonObject &object, const char *name)
{
    return jsonValueText(object.value(QLatin1String(name)));
}

// Collects the ids already taken so newServiceId can draw one that is not among them.
QSet<QString> idsOf(const QList<PlaylistServiceEntry> &entries)
{
    QSet<QString> ids;
    for (const PlaylistServiceEntry &entry : entries)
        ids.insert(entry.id);
    return ids;
}

// A stored expiry that says nothing.
bool isNoExpiry(const QString &text)
{
    // Example: "" and "  N/A " both count as no expiry, while "n/a" does not, because the
    // comparison is case-sensitive.
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || trimmed == u"N/A";
}

// Prefix for load failures; saveCurrentService appends the full error text and activateService
// only the error kind.
QString loadFailed()
{
    return AppLanguage::translate(QStringLiteral("Could not load playlist")) + QStringLiteral(": ");
}

// One row per English key, with its Spanish, French and Arabic texts; serviceText picks a column
// by the app's language code.
struct ServiceTextRow {
    const char16_t *key;
    const char16_t *es;
    const char16_t *fr;
    const char16_t *ar;
};

// Keys must equal, character for character, the English strings passed to serviceText; any other
// string is shown untranslated.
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

// Prefix for a portal refusal; saveService appends the error text and returns the result as the
// save's failure.
QString portalUnreachable()
{
    return ChangeServerScreenState::serviceText(QStringLiteral("The playlist portal could not be reached")) +
           QStringLiteral(": ");
}

} // namespace

// Searches the table linearly. The row whose key matches decides the text; for a language code
// other than es, fr or ar the loop breaks and the English key is returned, exactly as for a key
// that is not in the table.
QString ChangeServerScreenState::serviceText(const QString &key)
{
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
        break;
    }
    return key;
}

// Clears the form, its error and the edit target so the next open starts empty, then redraws.
void ChangeServerScreenState::closeForm()
{
    m_formShown = false;
    m_formError.reset();
    m_editingServiceId.reset();
    m_form = {};
    rebuild();
}

// ---- load and save ----

QCoro::Task<std::optional<QString>> ChangeServerScreenState::loadPlaylist(QString url, QString credentials)
{
    // The shared pointer keeps this state alive across the awaits below even if its owner lets go
    // of it meanwhile; every coroutine here begins the same way.
    auto self = shared_from_this();
    // Inside a save the flag is the save's: it stays set until the save ends.
    const bool ownsFlag = !m_isSaving;
    if (ownsFlag) {
        m_isSaving = true;
        rebuild();
    }
    // The failure is caught and rethrown only after the flag is cleared, so a failing load never
    // leaves the screen stuck in the saving state.
    std::optional<QString> expiry;
    std::exception_ptr failure;
    try {
        // A host-supplied loader takes precedence; without one the playlist is fetched and parsed
        // here, and only its expiry is kept.
        if (m_onLoadPlaylist) {
            auto loading = m_onLoadPlaylist(url, credentials);
            const PlaylistLoadResult result = co_await std::move(loading);
            expiry = result.expiresAt;
        } else {
            auto loading = StreamHeaders::loadPlaylist(url, credentials);
            const ParsedPlaylistPtr playlist = co_await std::move(loading);
            expiry = playlist->expiresAt();
        }
    } catch (...) {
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

QCoro::Task<void> ChangeServerScreenState::saveCurrentService()
{
    auto self = shared_from_this();
    // A second press while a save runs, or while loadPlaylist holds the flag, does nothing.
    if (m_isSaving)
        co_return;
    // The form may close and open on another service while the test-load
    // runs: the save works on what was there when it was pressed.
    const ServiceFormTexts form = m_form;
    const bool xtream = m_xtreamForm;
    const std::optional<QString> editingId = m_editingServiceId;

    // Validation errors go to the form and end the save before the saving flag is set, so no load
    // starts.
    if (form.name.trimmed().isEmpty()) {
        m_formError = AppLanguage::translate(QStringLiteral("Enter a service name."));
        rebuild();
        co_return;
    }
    const QString url = form.url.trimmed();
    if (url.isEmpty()) {
        m_formError = AppLanguage::translate(QStringLiteral("Enter a playlist or Xtream server URL."));
        rebuild();
        co_return;
    }
    const QString username = form.username.trimmed();
    QString credentials;
    // Credentials are built only for the Xtream form and only when a name or a password was given:
    // user "bob" with an empty password gives "bob:", while an M3U form sends none.
    if (xtream && (!username.isEmpty() || !form.password.isEmpty()))
        credentials = username + QLatin1Char(':') + form.password;

    m_isSaving = true;
    m_formError.reset();
    rebuild();

    std::optional<QString> failure;
    SaveOutcome outcome;
    try {
        // Parsed only: the cache, the keyring and the active keys are
        // written once the service is stored, so a refused save leaves
        // the active service as it was.
        auto loading = StreamHeaders::loadPlaylist(url, credentials);
        // The playlist must load before anything is saved: a failure here throws and stores
        // nothing.
        const ParsedPlaylistPtr playlist = co_await std::move(loading);
        auto saving = saveService(form, xtream, editingId, credentials, playlist->expiresAt());
        outcome = co_await std::move(saving);
        // After a portal refusal saveService returned before writing anything, so nothing is
        // applied to the home screen either.
        if (!outcome.portalFailure) {
            auto applying = applyToHome(url, credentials, playlist);
            co_await std::move(applying);
        }
    } catch (const std::exception &error) {
        failure = loadFailed() + errorText(error);
    }
    // A portal refusal is returned rather than thrown, so it is taken from the outcome here; it
    // already carries its own prefix.
    if (outcome.portalFailure)
        failure = outcome.portalFailure;
    // Once m_ended is set the form and messages are left alone, but the saving flag is still
    // cleared below.
    if (!failure && !m_ended) {
        closeForm();
        if (outcome.waitingForUpload) {
            // The portal was just out of reach: a sync now would only fail.
            showMessage(serviceText(
                QStringLiteral("Saved on this device; it will be sent to the portal when it can be reached")));
        } else {
            showMessage(AppLanguage::translate(QStringLiteral("Playlist Loaded")));
            // A service saved on the device only has nothing to send to the portal, so no sync
            // follows.
            if (!outcome.deviceOnly) {
                auto sync = syncPlaylists();
                co_await std::move(sync);
            }
        }
    }
    if (failure && !m_ended)
        m_formError = *failure;
    m_isSaving = false;
    rebuild();
}

// Hands the parsed playlist to the host. If only the loader hook is set, the playlist is loaded
// again from its address; with neither hook nothing happens.
QCoro::Task<void> ChangeServerScreenState::applyToHome(QString url, QString credentials, ParsedPlaylistPtr playlist)
{
    auto self = shared_from_this();
    if (m_onApplyPlaylist) {
        auto applying = m_onApplyPlaylist(std::move(url), std::move(credentials), std::move(playlist));
        co_await std::move(applying);
    } else if (m_onLoadPlaylist) {
        auto loading = m_onLoadPlaylist(std::move(url), std::move(credentials));
        co_await std::move(loading);
    }
}

// Finds a saved service at the same address, so saving an existing service again replaces it
// rather than adding a duplicate entry.
QCoro::Task<std::optional<QString>> ChangeServerScreenState::matchingServiceId(const QString &url,
                                                                               const QString &username, bool xtream)
{
    // Iterates over a copy because the awaits below can let m_services change in the meantime.
    for (const PlaylistServiceEntry &entry : QList<PlaylistServiceEntry>(m_services)) {
        const auto known = m_serviceUrls.constFind(entry.id);
        // Services whose address is not known never match; the stored address is trimmed before
        // the comparison with the already trimmed url.
        if (known == m_serviceUrls.cend() || known->trimmed() != url)
            continue;
        if (!xtream)
            co_return entry.id;
        // One Xtream server holds many accounts: the user name tells them apart.
        std::optional<QJsonObject> record;
        // A record that cannot be read is skipped, not allowed to fail the save.
        try {
            auto read = readServiceDetails(entry.id);
            record = co_await std::move(read);
        } catch (const AppError &) {
        }
        if (record && member(*record, "username").trimmed() == username)
            co_return entry.id;
    }
    co_return std::nullopt;
}

QCoro::Task<ChangeServerScreenState::SaveOutcome>
ChangeServerScreenState::saveService(ServiceFormTexts form, bool xtream, std::optional<QString> editingId,
                                     QString credentials, std::optional<QString> loadedExpiry)
{
    auto self = shared_from_this();
    // Awaited before anything else, so the lookups and writes below start from the list as it
    // stands after waitForRestore.
    auto restored = waitForRestore();
    co_await std::move(restored);

    // The record keeps the form as typed: every field is trimmed except the password.
    PlaylistServiceDetails record;
    record.name = form.name.trimmed();
    record.url = form.url.trimmed();
    record.username = form.username.trimmed();
    record.password = form.password;
    record.credentials = credentials;
    record.type = xtream ? QStringLiteral("xtream") : QStringLiteral("m3u");
    record.userAgent = form.userAgent.trimmed();
    record.referrer = form.referrer.trimmed();
    record.expiryDate = form.expiryDate.trimmed();
    // The protection code is sent to the portal only; it is never put in the stored record.
    const QString protectionCode = form.protectionCode.trimmed();

    auto identified = identity();
    const DeviceIdentity device = co_await std::move(identified);

    // The portal request and every write after it, against the current list.
    co_await m_storeLock.lock();
    const AsyncMutex::Unlocker unlock(m_storeLock);

    // Editing keeps the id being edited; otherwise a service with the same address (and, for
    // Xtream, the same user name) is reused, and failing that a fresh id is drawn.
    QString id;
    if (editingId) {
        id = *editingId;
    } else {
        auto matching = matchingServiceId(record.url, record.username, xtream);
        const std::optional<QString> match = co_await std::move(matching);
        id = match ? *match : newServiceId(idsOf(m_services));
    }
    QString portalId;
    // An empty portalId means the portal does not hold this service yet, so registerOnPortal adds
    // it instead of updating it.
    for (const PlaylistServiceEntry &entry : std::as_const(m_services)) {
        if (entry.id == id) {
            portalId = entry.serverId.value_or(QString());
            break;
        }
    }

    SaveOutcome outcome;
    // Kept on the device as typed until the portal answers for it.
    ServerPlaylist stored{QString(), record.name, record.type, record.url, record.username, record.password, false};
    // Without a configured portal the save stays on the device and is never synced.
    if (!PlaylistSyncApi::portalConfigured()) {
        outcome.deviceOnly = true;
    } else {
        try {
            auto asking = registerOnPortal(device, id, portalId, record, protectionCode);
            stored = co_await std::move(asking);
        } catch (const AppError &error) {
            // Only a service the portal does not hold yet can wait for it:
            // a change to one it holds would be undone by the next sync.
            if (!portalId.isEmpty() || !PlaylistSyncApi::isTransportFailure(error))
                co_return SaveOutcome{portalUnreachable() + errorText(error)};
            // A new service that could not reach the portal is still stored on the device and
            // marked as waiting for upload.
            outcome.deviceOnly = true;
            outcome.waitingForUpload = true;
        }
    }
    // Any verified access code for this service is dropped here, whether or not the portal was
    // asked.
    m_accessCodes.remove(id);

    // The portal's answer overrides the typed type, address and account, and the credentials are
    // rebuilt from it: Xtream user "a" with password "b" gives "a:b", and an M3U service gets
    // none.
    record.type = stored.type;
    record.url = stored.url;
    record.username = stored.username;
    record.password = stored.password;
    record.credentials =
        stored.type == QLatin1String("xtream") ? stored.username + QLatin1Char(':') + stored.password : QString();
    record.protectionRequired = stored.protectionRequired;
    // The whole record goes to the secure store under a key derived from the id; the list entry
    // below holds only the id, name, type and portal id.
    auto write = SecureStore::write(secureServiceKey(id), record.saveJson());
    co_await std::move(write);

    // The saved service moves to the front of the list, replacing any earlier entry with the same
    // id.
    QList<PlaylistServiceEntry> next = m_services;
    next.removeIf([&id](const PlaylistServiceEntry &e) { return e.id == id; });
    // Device-only entries get no portal id, so a later save of the same service adds it on the
    // portal instead of updating it.
    next.prepend({id, record.name, record.type, outcome.deviceOnly ? std::nullopt : std::optional<QString>(stored.id)});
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
    // The display key never stays empty: it reads "N/A" when there is no expiry.
    store.setString(active_keys::expires, expiry.isEmpty() ? QStringLiteral("N/A") : expiry);
    auto writePassword = SavedServiceLookup::writeActivePassword(record.password);
    co_await std::move(writePassword);
    // Remembered so that matchingServiceId finds this service by its address on a later save.
    m_serviceUrls.insert(id, record.url);

    if (!m_ended) {
        m_services = next;
        // Focus moves to the first tile, where the saved service now sits.
        m_focusedTile = 0;
        m_activeServiceId = id;
        m_editingServiceId.reset();
        rebuild();
    }
    co_return outcome;
}

// Updates the portal's playlist when a portal id is known and adds a new one otherwise; in both
// cases the portal's stored copy is returned, and its errors reach saveService.
QCoro::Task<ServerPlaylist> ChangeServerScreenState::registerOnPortal(DeviceIdentity device, QString id,
                                                                      QString portalId, PlaylistServiceDetails record,
                                                                      QString protectionCode)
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
        // Sends the device mac and key with the edit, as every portal call here does.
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

QCoro::Task<void> ChangeServerScreenState::deleteService(PlaylistServiceEntry entry)
{
    auto self = shared_from_this();
    const QString id = entry.id;
    try {
        auto identified = identity();
        const DeviceIdentity device = co_await std::move(identified);
        co_await m_storeLock.lock();
        const AsyncMutex::Unlocker unlock(m_storeLock);

        // A stored portal id is used as it is; the search below runs only when none is stored and
        // a portal is configured.
        QString portalId = entry.serverId.value_or(QString());
        if (portalId.isEmpty() && PlaylistSyncApi::portalConfigured()) {
            // The portal may hold it anyway (an upload whose answer was lost):
            // one playlist of the same name, type and address is that one.
            auto read = readServiceDetails(id);
            const QJsonObject record = co_await std::move(read);
            const QString type = serviceType(record);
            const QString url = member(record, "url");
            QList<ServerPlaylist> portal;
            try {
                auto listing = m_syncApi->getLists(device.mac, device.key);
                portal = co_await std::move(listing);
            } catch (const AppError &error) {
                // A service waiting for the portal goes from the device alone
                // while the portal cannot be reached.
                if (!PlaylistSyncApi::isTransportFailure(error))
                    throw;
            }
            // Only a single match is trusted: with no candidate, or with several, the portal copy
            // is left alone and only the device copy goes.
            const ServerPlaylist *match = nullptr;
            int matches = 0;
            for (const ServerPlaylist &p : portal) {
                if (p.name == entry.name && p.type == type && p.url == url) {
                    ++matches;
                    match = &p;
                }
            }
            if (matches == 1)
                portalId = match->id;
        }
        // The portal delete runs first: if it throws, the catch below ends the delete before
        // anything on the device is removed.
        if (!portalId.isEmpty() && PlaylistSyncApi::portalConfigured()) {
            auto remove = m_syncApi->deleteList(device.mac, device.key, portalId);
            co_await std::move(remove);
        }

        // Then the secure record and the list entry are removed.
        auto removeRecord = SecureStore::remove(secureServiceKey(id));
        co_await std::move(removeRecord);
        QList<PlaylistServiceEntry> next = m_services;
        next.removeIf([&id](const PlaylistServiceEntry &e) { return e.id == id; });
        KeyValueStore::instance().setString(active_keys::services, PlaylistServiceEntry::listJson(next));

        // Its address, user name, password and the cached stream addresses
        // (which carry that password) go with it.
        if (KeyValueStore::instance().getString(active_keys::id).value_or(QString()) == id) {
            auto forget = SavedServiceLookup::forgetActiveService();
            co_await std::move(forget);
        }
        m_serviceUrls.remove(id);
        if (!m_ended) {
            m_services = next;
            // Keeps the focus between 0 and the new list size; for an empty list it is 0.
            m_focusedTile = std::clamp(m_focusedTile, 0, int(next.size()));
            if (m_activeServiceId == id)
                m_activeServiceId.reset();
            rebuild();
        }
    } catch (const std::exception &) {
        // Ends quietly: a portal failure has removed nothing here.
    }
}

// ---- Connect ----

QCoro::Task<void> ChangeServerScreenState::activateService(PlaylistServiceEntry entry)
{
    auto self = shared_from_this();
    // An entry without an id, or a second Connect while one is running, is ignored.
    if (entry.id.isEmpty() || m_isActivating)
        co_return;
    m_isActivating = true;
    rebuild();

    std::optional<QString> failure;
    try {
        auto read = readServiceDetails(entry.id);
        const QJsonObject record = co_await std::move(read);
        const QString url = member(record, "url");
        const QString username = member(record, "username");
        const QString password = member(record, "password");
        // When no credentials were stored but a user name or a password was, they are joined as
        // "user:password".
        QString credentials = member(record, "credentials");
        if (credentials.isEmpty() && (!username.isEmpty() || !password.isEmpty()))
            credentials = username + QLatin1Char(':') + password;

        // No save runs at this point, so loadPlaylist sets and clears the saving flag itself; a
        // failure throws into the catch below.
        auto loading = loadPlaylist(url, credentials);
        co_await std::move(loading);
        // Account info failures are logged inside refreshAccountInfo and give no expiry; they
        // never stop Connect.
        auto account = refreshAccountInfo(entry.id, url, credentials);
        const std::optional<QString> expiry = co_await std::move(account);

        // The active keys are written only after the load succeeded, so a failed Connect leaves
        // the previous active service in place.
        KeyValueStore &store = KeyValueStore::instance();
        store.setString(active_keys::id, entry.id);
        store.setString(active_keys::name, entry.name);
        store.setString(active_keys::server, url);
        store.setString(active_keys::username, username);
        auto writePassword = SavedServiceLookup::writeActivePassword(password);
        co_await std::move(writePassword);
        // A missing expiry clears the stored one instead of keeping the one of the service that
        // was active before.
        store.setString(active_keys::expDate, expiry.value_or(QString()));
    } catch (const std::exception &error) {
        // The kind only: a loader's message may quote the server's reply.
        failure = errorKind(error);
    }
    // After the screen has ended nothing on it is touched.
    if (m_ended)
        co_return;
    if (failure) {
        m_isActivating = false;
        rebuild();
        showMessage(loadFailed() + *failure);
        co_return;
    }
    m_activeServiceId = entry.id;
    rebuild();
    // Closing the page is left to the host hook; without the hook the page stays open.
    if (m_closePage)
        m_closePage();
}

QCoro::Task<std::optional<QString>> ChangeServerScreenState::refreshAccountInfo(QString id, QString url,
                                                                                QString credentials)
{
    auto self = shared_from_this();
    // With no credentials there is nothing to ask unless parseM3uUrl accepts the address.
    if (credentials.isEmpty() && !UniversalPlaylistParser::parseM3uUrl(url))
        co_return std::nullopt;
    std::optional<QString> expiry;
    std::optional<QString> failure;
    try {
        auto asking = UniversalPlaylistParser::fetchAccountInfo(url, credentials);
        const XtreamAccountInfo account = co_await std::move(asking);
        // Read, change and write back without a save or sync in between.
        co_await m_storeLock.lock();
        const AsyncMutex::Unlocker unlock(m_storeLock);
        auto read = readServiceDetails(id);
        QJsonObject record = co_await std::move(read);
        // The server's user name and expiry overwrite the stored ones; an absent expiry is stored
        // as an empty text.
        record.insert(QStringLiteral("username"), account.username);
        record.insert(QStringLiteral("expiryDate"), account.expiresAt.value_or(QString()));
        auto write = SecureStore::write(secureServiceKey(id),
                                        QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
        co_await std::move(write);
        expiry = account.expiresAt;
    } catch (const std::exception &error) {
        failure = errorKind(error);
    }
    // Failures are logged by kind only and give no expiry, so the caller carries on.
    if (failure) {
        devLog(kAccountLog + *failure);
        co_return std::nullopt;
    }
    co_return expiry;
}

// ---- protection check, details, copy ----

QCoro::Task<bool> ChangeServerScreenState::authorizeService(PlaylistServiceEntry entry)
{
    // Answers whether the requested action may go on for this service, asking for the protection
    // code when the record requires one.
    auto self = shared_from_this();
    std::optional<QJsonObject> record;
    try {
        auto read = readServiceDetails(entry.id);
        record = co_await std::move(read);
    } catch (const std::exception &) {
    }
    // An unreadable record denies the action.
    if (!record || m_ended)
        co_return false;
    // Only a literal true protectionRequired asks for a code; a missing flag or any other value
    // lets the action through.
    if (record->value(QLatin1String("protectionRequired")) != QJsonValue(true))
        co_return true;
    // A protected service the portal does not know cannot have its code checked, so the action is
    // refused.
    if (!entry.hasServerId()) {
        showMessage(kNotSynced);
        co_return false;
    }
    // Without a code dialog hook a protected service cannot be opened.
    if (!m_codeDialog)
        co_return false;
    // Asked every time: an accepted code only opens the next save.
    auto asking = m_codeDialog();
    const std::optional<QString> code = co_await std::move(asking);
    if (!code || m_ended)
        co_return false;
    bool verified = false;
    try {
        auto identified = identity();
        const DeviceIdentity device = co_await std::move(identified);
        auto verifying = m_syncApi->verifyProtectionCode(device.mac, device.key, *entry.serverId, *code);
        verified = co_await std::move(verifying);
    } catch (const std::exception &) {
        verified = false;
    }
    if (verified) {
        // The code stays stored for this service until the next save spends it or another
        // verification replaces it.
        m_accessCodes.insert(entry.id, *code);
        co_return true;
    }
    showMessage(serviceText(QStringLiteral("Incorrect PIN")));
    co_return false;
}

// Runs the protection check, then dispatches on the action text; an unknown action passes the
// check and then does nothing.
QCoro::Task<void> ChangeServerScreenState::requestServiceAccess(PlaylistServiceEntry entry, QString action)
{
    auto self = shared_from_this();
    auto checking = authorizeService(entry);
    const bool allowed = co_await std::move(checking);
    if (!allowed || m_ended)
        co_return;
    if (action == QLatin1String("edit")) {
        if (m_editHook)
            m_editHook(entry);
    } else if (action == QLatin1String("view")) {
        if (m_detailsHook)
            m_detailsHook(entry);
    } else if (action == QLatin1String("copy") || action == QLatin1String("export")) {
        auto copying = copyService(entry, action == QLatin1String("export"));
        co_await std::move(copying);
    }
}

// Writes the name, then type, url, username and password in that order; a missing or null member
// becomes JSON null and any other value its text. Credentials, expiry and the protection flag are
// left out.
QByteArray ChangeServerScreenState::exportJson(const QString &name, const QJsonObject &record)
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

QCoro::Task<void> ChangeServerScreenState::copyService(PlaylistServiceEntry entry, bool exporting)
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
    // Only a GUI application has a clipboard; elsewhere nothing is copied, yet the message below
    // is still shown.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // The clipboard takes ownership of the mime data once it is set.
        auto *mime = new QMimeData;
        mime->setText(QString::fromUtf8(exportJson(entry.name, *record)));
        mime->setData(kPasswordHint, QByteArrayLiteral("secret"));
        app->clipboard()->setMimeData(mime);
    }
    // Copy and export put the same text on the clipboard; only the message shown afterwards
    // differs.
    showMessage(exporting ? kExported : kCopied);
}

} // namespace vk
