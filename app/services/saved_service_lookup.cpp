/*
 * Looks up and repairs saved service data spread over two stores. A plain key-value store holds
 * the service index, the active id and some plain values. A secure store holds per-service
 * records, the secrets, the password and the device identity. Lookups walk the stored index and
 * read each service's record from the secure store. A decryption failure on a read or write goes
 * through recoverSecureStorage once. That call wipes the known secure keys, rewrites the MAC and
 * device key from the plain store, rebuilds the secrets and the active service's record from what
 * remains, and then the operation is retried once.
 */
#include "services/saved_service_lookup.h"

#include "base/dev_log.h"
#include "base/json_text.h"
#include "base/json_writer.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "base/store_keys.h"
#include "services/service_record.h"
#include "sources/playlist_cache.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vk {

namespace {

// Absent text, unparsable JSON or a non-object all give nullopt rather than throwing.
std::optional<QJsonObject> objectOf(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// `credentials` when the record has the member, else "username:password".
QString recordCredentials(const QJsonObject &record)
{
    // A present credentials member wins even when empty. Example: {"username":"a","password":"b"}
    // with no credentials gives "a:b".
    if (record.contains(QLatin1String("credentials")))
        return jsonValueText(record.value(QLatin1String("credentials")));
    return jsonValueText(record.value(QLatin1String("username"))) + QLatin1Char(':') +
           jsonValueText(record.value(QLatin1String("password")));
}

bool isDecryptionFailure(const StorageError &failure)
{
    // The marker may sit in the code, the message or the details; uppercasing makes the match
    // case-insensitive.
    const QString described =
        (failure.code() + QLatin1Char(' ') + failure.message() + QLatin1Char(' ') + failure.details()).toUpper();
    return described.contains(QLatin1String("BAD_DECRYPT"));
}

} // namespace

SavedServiceLookup::SavedServiceLookup(ShownPlaylistSource shown) : m_shown(std::move(shown)) {}

QString SavedServiceLookup::recordKey(const QString &id)
{
    return store_keys::serviceRecord(id);
}

QList<QJsonObject> SavedServiceLookup::decodePlaylistServices(const std::optional<QString> &text)
{
    QList<QJsonObject> out;
    // Null, empty, unparsable or non-array text gives an empty list, and non-object elements are
    // dropped silently.
    if (!text || text->isEmpty())
        return out;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return out;
    for (const QJsonValue &element : doc.array()) {
        if (element.isObject())
            out.append(element.toObject());
    }
    return out;
}

QList<QJsonObject> SavedServiceLookup::storedPlaylistServices()
{
    return decodePlaylistServices(KeyValueStore::instance().getString(active_keys::services));
}

QString SavedServiceLookup::serviceNameForId(const QString &id)
{
    // The first entry with a matching id wins, and its name is trimmed; an unknown id gives an
    // empty string.
    for (const QJsonObject &entry : storedPlaylistServices()) {
        if (jsonValueText(entry.value(QLatin1String("id"))) == id)
            return jsonValueText(entry.value(QLatin1String("name"))).trimmed();
    }
    return {};
}

// Records are read one at a time, so a lookup costs one secure read per service until a match.
// Entries without an id and unreadable records are skipped, and url and credentials must match
// exactly.
QCoro::Task<std::optional<QString>> SavedServiceLookup::findActivePlaylistId(QString url, QString credentials) const
{
    const QList<QJsonObject> services = storedPlaylistServices();
    for (const QJsonObject &entry : services) {
        const QString id = jsonValueText(entry.value(QLatin1String("id")));
        if (id.isEmpty())
            continue;
        auto read = readActiveServiceDetails(id);
        const std::optional<QJsonObject> record = co_await std::move(read);
        if (!record)
            continue;
        if (jsonValueText(record->value(QLatin1String("url"))) == url && recordCredentials(*record) == credentials)
            co_return id;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> SavedServiceLookup::readActiveServiceDetails(QString id) const
{
    const QString key = recordKey(id);
    std::optional<QString> text;
    std::optional<StorageError> failure;
    // The error is kept and handled after the try block because co_await cannot appear inside a
    // catch handler.
    try {
        auto read = SecureStore::read(key);
        text = co_await std::move(read);
    } catch (const StorageError &error) {
        failure = error;
    }
    if (failure) {
        // Recovered once; a second failure is the caller's.
        auto recover = recoverSecureStorage(*failure);
        co_await std::move(recover);
        auto again = SecureStore::read(key);
        text = co_await std::move(again);
    }
    co_return objectOf(text);
}

// Unlike readActiveServiceDetails, this neither recovers the store nor ignores a malformed record:
// a non-object record throws a FormatError.
QCoro::Task<std::optional<ServiceStreamFields>> SavedServiceLookup::readStreamFields(QString id)
{
    auto read = SecureStore::read(recordKey(id));
    const std::optional<QString> text = co_await std::move(read);
    if (!text)
        co_return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatError(QStringLiteral("The service's details record is not a JSON object."));
    const QJsonObject record = doc.object();
    co_return ServiceStreamFields{jsonValueText(record.value(QLatin1String("userAgent"))).trimmed(),
                                  jsonValueText(record.value(QLatin1String("referrer"))).trimmed()};
}

QString SavedServiceLookup::activeServiceId()
{
    return KeyValueStore::instance().getString(active_keys::id).value_or(QString());
}

// The same catch-then-recover pattern as the read: one recovery, then one retry whose failure
// propagates.
QCoro::Task<void> SavedServiceLookup::writeSecure(QString key, QString value) const
{
    std::optional<StorageError> failure;
    try {
        auto write = SecureStore::write(key, value);
        co_await std::move(write);
    } catch (const StorageError &error) {
        failure = error;
    }
    if (!failure)
        co_return;
    auto recover = recoverSecureStorage(*failure);
    co_await std::move(recover);
    auto again = SecureStore::write(key, value);
    co_await std::move(again);
}

QStringList SavedServiceLookup::knownSecureKeys()
{
    // The fixed identity and secret keys, plus one record key per indexed service that has an id.
    QStringList keys{active_keys::secrets, active_keys::password, active_keys::parentalPin, active_keys::deviceMac,
                     active_keys::deviceKey};
    for (const QJsonObject &entry : storedPlaylistServices()) {
        const QString id = jsonValueText(entry.value(QLatin1String("id")));
        if (!id.isEmpty())
            keys.append(recordKey(id));
    }
    return keys;
}

QCoro::Task<void> SavedServiceLookup::recoverSecureStorage(StorageError failure) const
{
    // Any other storage error is rethrown unchanged to the read or write that hit it.
    if (!isDecryptionFailure(failure))
        throw failure;
    devLog(QStringLiteral("Home secure storage decryption failed; restoring saved identity."));

    const KeyValueStore &store = KeyValueStore::instance();
    const QString mac = store.getString(active_keys::deviceMac).value_or(QString());
    const QString deviceKey = store.getString(active_keys::deviceKey).value_or(QString());
    // Checked before anything is removed, so a missing identity leaves the secure store untouched.
    if (mac.isEmpty() || deviceKey.isEmpty())
        throw StateError(QStringLiteral("Cannot recover secure storage without the saved MAC and clave."));

    // The store cannot be read, so neither can its index: the known names go.
    // Nothing below recovers again; a failure here is the caller's.
    auto empty = SecureStore::removeEntries(knownSecureKeys());
    co_await std::move(empty);
    auto writeMac = SecureStore::write(active_keys::deviceMac, mac);
    co_await std::move(writeMac);
    auto writeKey = SecureStore::write(active_keys::deviceKey, deviceKey);
    co_await std::move(writeKey);

    const ShownPlaylist shown = m_shown ? m_shown() : ShownPlaylist{};
    // The stored server address is preferred; the shown playlist's address is used only when none
    // is stored.
    const QString address = store.getString(active_keys::server).value_or(shown.url);
    const QString username = store.getString(active_keys::username).value_or(QString());
    // Only a key-value copy of an older installation survives the loss.
    const QString password = store.getString(active_keys::password).value_or(QString());
    // Without an address there are no secrets or record to rebuild, so only the identity is
    // restored.
    if (address.isEmpty())
        co_return;

    // Example: username "u" and no password give "u:". Only when both are empty does the shown
    // playlist's credentials string apply.
    const QString credentials =
        !username.isEmpty() || !password.isEmpty() ? username + QLatin1Char(':') + password : shown.credentials;
    JsonWriter secrets;
    secrets.beginObject().key(u"url").value(address).key(u"credentials").value(credentials).endObject();
    auto writeSecrets = SecureStore::write(active_keys::secrets, QString::fromUtf8(secrets.take()));
    co_await std::move(writeSecrets);

    // A record is rebuilt only for an active service id, with its url, username and password
    // marked present.
    const QString id = store.getString(active_keys::id).value_or(QString());
    if (id.isEmpty())
        co_return;
    ServiceRecord record;
    record.present = ServiceRecord::urlMember | ServiceRecord::usernameMember | ServiceRecord::passwordMember;
    record.url = address;
    record.username = username;
    record.password = password;
    auto writeRecord = ServiceRecord::write(id, record);
    co_await std::move(writeRecord);
}

QCoro::Task<QString> SavedServiceLookup::readActivePassword()
{
    KeyValueStore &store = KeyValueStore::instance();
    // A plain copy is moved into the secure store and removed only after that write succeeds; the
    // plain value is returned either way. Without one, the secure value or an empty string is
    // returned.
    const std::optional<QString> plain = store.getString(active_keys::password);
    if (!plain) {
        auto read = SecureStore::read(active_keys::password);
        const std::optional<QString> secure = co_await std::move(read);
        co_return secure.value_or(QString());
    }
    bool moved = true;
    try {
        auto write = SecureStore::write(active_keys::password, *plain);
        co_await std::move(write);
    } catch (const std::exception &) {
        // The plain copy stays until the secure store has taken it.
        moved = false;
    }
    if (moved)
        store.remove(active_keys::password);
    co_return QString(*plain);
}

QCoro::Task<void> SavedServiceLookup::writeActivePassword(QString password)
{
    auto write = SecureStore::write(active_keys::password, password);
    co_await std::move(write);
    // A failed secure write throws before this line, so the plain copy is kept in that case.
    KeyValueStore::instance().remove(active_keys::password);
}

QCoro::Task<void> SavedServiceLookup::forgetActiveService(std::function<bool()> goOn)
{
    KeyValueStore &store = KeyValueStore::instance();
    // Plain keys are removed at once, before any suspension, so readers of the plain store see the
    // service gone even if a secure removal later fails.
    for (const QString &key : {active_keys::id, active_keys::name, active_keys::server, active_keys::username,
                               active_keys::password, active_keys::expDate, active_keys::expires})
        store.remove(key);
    // The loaded source's address and credentials are the service's too.
    for (const QString &key : {active_keys::password, active_keys::secrets}) {
        auto removing = SecureStore::remove(key);
        co_await std::move(removing);
    }
    // goOn is checked after the secure removals: false skips clearing the playlist cache, and a
    // null goOn always clears it.
    if (goOn && !goOn())
        co_return;
    auto clear = PlaylistCache::clear();
    co_await std::move(clear);
}

} // namespace vk
