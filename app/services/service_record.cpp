/*
 * Converts a saved service's details record between its fields and stored JSON text, and reads,
 * writes and removes it in the secure store under the key built from its id. The kTextMembers
 * table drives both toJson and fromJson, so each text member's bit, JSON name and field are tied
 * together once and written in table order. The `present` mask decides which members toJson
 * writes, so a record taken through fromJson and back through toJson keeps the members it had.
 * indexedIds turns the secure store's index into record ids.
 */
#include "services/service_record.h"

#include "base/errors.h"
#include "base/json_text.h"
#include "base/json_writer.h"
#include "base/secure_store.h"
#include "base/store_keys.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vk {

namespace {

// One row per text member: its presence bit, its JSON name and a pointer to the field it fills.
struct TextMember {
    ServiceRecord::Member bit;
    const char16_t *name;
    QString ServiceRecord::*field;
};

// In the order they are written; protectionRequired follows them.
const TextMember kTextMembers[] = {
    {ServiceRecord::nameMember, u"name", &ServiceRecord::name},
    {ServiceRecord::urlMember, u"url", &ServiceRecord::url},
    {ServiceRecord::usernameMember, u"username", &ServiceRecord::username},
    {ServiceRecord::passwordMember, u"password", &ServiceRecord::password},
    {ServiceRecord::credentialsMember, u"credentials", &ServiceRecord::credentials},
    {ServiceRecord::typeMember, u"type", &ServiceRecord::type},
    {ServiceRecord::userAgentMember, u"userAgent", &ServiceRecord::userAgent},
    {ServiceRecord::referrerMember, u"referrer", &ServiceRecord::referrer},
    {ServiceRecord::expiryDateMember, u"expiryDate", &ServiceRecord::expiryDate},
};

const QString kProtectionRequired = QStringLiteral("protectionRequired");
const QString kPendingCode = QStringLiteral("pendingProtectionCode");

} // namespace

QString ServiceRecord::serviceType() const
{
    // Only these two exact spellings count; any other stored type, such as "M3U" or empty, falls
    // back to the credentials, so "M3U" with username "a" gives "xtream".
    if (type == QLatin1String("m3u") || type == QLatin1String("xtream"))
        return type;
    if (!username.isEmpty() || !password.isEmpty())
        return QStringLiteral("xtream");
    return QStringLiteral("m3u");
}

QString ServiceRecord::storedCredentials() const
{
    // Chosen by presence, not emptiness: a record that holds an empty credentials member answers
    // empty, while username "u" and password "" with no such member answer "u:".
    return has(credentialsMember) ? credentials : username + QLatin1Char(':') + password;
}

QString ServiceRecord::loadCredentials() const
{
    if (!credentials.isEmpty())
        return credentials;
    if (!username.isEmpty() || !password.isEmpty())
        return username + QLatin1Char(':') + password;
    return {};
}

QString ServiceRecord::credentialsFor(const QString &type, const QString &username, const QString &password)
{
    // Type "xtream" with "u" and "p" gives "u:p"; every other type gives empty credentials.
    return type == QLatin1String("xtream") ? username + QLatin1Char(':') + password : QString();
}

ServiceRecord ServiceRecord::fromPortal(const ServerPlaylist &p, const ServiceRecord &kept)
{
    // A default record has `present` at allMembers, so toJson writes every member of a portal
    // record, empty ones too.
    ServiceRecord r;
    r.name = p.name;
    r.type = p.type;
    r.url = p.url;
    r.username = p.username;
    r.password = p.password;
    r.credentials = credentialsFor(p.type, p.username, p.password);
    r.protectionRequired = p.protectionRequired;
    r.userAgent = kept.userAgent;
    r.referrer = kept.referrer;
    r.expiryDate = kept.expiryDate;
    r.pendingProtectionCode = kept.pendingProtectionCode;
    return r;
}

ServiceRecord ServiceRecord::fromPortal(const ServerPlaylist &playlist)
{
    // An empty `kept` leaves user agent, referrer, expiry and pending code empty.
    return fromPortal(playlist, ServiceRecord{});
}

QString ServiceRecord::toJson() const
{
    JsonWriter out;
    out.beginObject();
    for (const TextMember &m : kTextMembers) {
        if (has(m.bit))
            out.key(QStringView(m.name)).value(this->*m.field);
    }
    // Written after all text members. The pending code has no presence bit and is written only
    // while non-empty.
    if (has(protectionRequiredMember))
        out.key(kProtectionRequired).value(protectionRequired);
    if (!pendingProtectionCode.isEmpty())
        out.key(kPendingCode).value(pendingProtectionCode);
    out.endObject();
    return QString::fromUtf8(out.take());
}

ServiceRecord ServiceRecord::fromJson(const QJsonObject &object)
{
    ServiceRecord r;
    // Cleared so that only members found in the object are marked; a missing one leaves its field
    // at its default.
    r.present = 0;
    for (const TextMember &m : kTextMembers) {
        const auto found = object.constFind(QStringView(m.name));
        if (found == object.constEnd())
            continue;
        r.present |= m.bit;
        r.*m.field = jsonValueText(*found);
    }
    if (object.contains(kProtectionRequired)) {
        r.present |= protectionRequiredMember;
        // Only the JSON value true counts.
        r.protectionRequired = object.value(kProtectionRequired) == QJsonValue(true);
    }
    // Read whether or not the key exists, from the value object.value returns, which is undefined
    // when absent.
    r.pendingProtectionCode = jsonValueText(object.value(kPendingCode));
    return r;
}

QString ServiceRecord::key(const QString &id)
{
    return store_keys::serviceRecord(id);
}

QJsonObject ServiceRecord::parseObject(const std::optional<QString> &text)
{
    if (!text)
        throw StateError(QStringLiteral("Saved service details are unavailable."));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(error.errorString());
    if (!doc.isObject())
        throw FormatError(QStringLiteral("Saved service details are invalid."));
    return doc.object();
}

ServiceRecord ServiceRecord::parse(const std::optional<QString> &text)
{
    return fromJson(parseObject(text));
}

QCoro::Task<ServiceRecord> ServiceRecord::read(QString id)
{
    auto reading = SecureStore::read(key(id));
    const std::optional<QString> text = co_await std::move(reading);
    co_return parse(text);
}

QCoro::Task<void> ServiceRecord::write(QString id, ServiceRecord record)
{
    auto writing = SecureStore::write(key(id), record.toJson());
    co_await std::move(writing);
}

QCoro::Task<void> ServiceRecord::remove(QString id)
{
    auto removing = SecureStore::remove(key(id));
    co_await std::move(removing);
}

QCoro::Task<std::optional<QStringList>> ServiceRecord::indexedIds()
{
    auto reading = SecureStore::read(SecureStore::indexKey());
    const std::optional<QString> text = co_await std::move(reading);
    // No index at all means no records: an empty list, unlike the none for an index that cannot be
    // read.
    if (!text)
        co_return QStringList();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        co_return std::nullopt;
    QStringList ids;
    for (const QJsonValue &value : doc.array()) {
        // One entry that is not a string makes the whole index unreadable and drops the ids
        // gathered so far.
        if (!value.isString())
            co_return std::nullopt;
        const QString name = value.toString();
        // Entries for other keys are skipped, and so is the bare prefix, which would give an empty
        // id.
        if (name.startsWith(store_keys::serviceRecordPrefix) && name.size() > store_keys::serviceRecordPrefix.size())
            ids.append(name.mid(store_keys::serviceRecordPrefix.size()));
    }
    co_return ids;
}

} // namespace vk
