#pragma once

#include "services/playlist_sync_api.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace vk {

// The secret-bearing record of one saved service, kept in the secure store
// under `playlist_service_` + id. Every writer (save, Connect, sync, the
// home's reconcile and recovery, the migrations) goes through this type, so
// the members are spelled and ordered once. Every field has a default, so
// that callers name only what they set.
struct ServiceRecord {
    // The stored members, in the order they are written.
    enum Member : unsigned {
        nameMember = 1u << 0,
        urlMember = 1u << 1,
        usernameMember = 1u << 2,
        passwordMember = 1u << 3,
        credentialsMember = 1u << 4,
        typeMember = 1u << 5,
        userAgentMember = 1u << 6,
        referrerMember = 1u << 7,
        expiryDateMember = 1u << 8,
        protectionRequiredMember = 1u << 9,
        allMembers = (1u << 10) - 1,
    };

    QString name{};
    QString url{};
    QString username{};
    QString password{};
    QString credentials{}; // "username:password" for xtream, else empty
    QString type{};
    bool protectionRequired = false;
    QString userAgent{};
    QString referrer{};
    QString expiryDate{};
    // The protection code typed while the portal could not take it; sent
    // with the upload, then dropped. Written only while there is one.
    QString pendingProtectionCode{};
    // Which members the record holds: older writers left some out, and a
    // record read and written back keeps exactly what it had.
    unsigned present = allMembers;

    bool operator==(const ServiceRecord &) const = default;
    bool has(Member member) const { return (present & member) != 0; }

    // "m3u" or "xtream": the stored type, else what the credentials say.
    QString serviceType() const;
    // `credentials` when the record has the member, else "username:password".
    QString storedCredentials() const;
    // What a load is given: `credentials` when non-empty, else
    // "username:password" when either is set, else empty.
    QString loadCredentials() const;

    // The portal's playlist, keeping what only this device knows (user
    // agent, referrer, expiry, a code waiting for upload) from `kept`.
    static ServiceRecord fromPortal(const ServerPlaylist &playlist, const ServiceRecord &kept);
    static ServiceRecord fromPortal(const ServerPlaylist &playlist);
    static QString credentialsFor(const QString &type, const QString &username, const QString &password);

    QString toJson() const;
    // Text members in their text form; `present` says which there were.
    static ServiceRecord fromJson(const QJsonObject &object);

    static QString key(const QString &id);
    // A stored text as read() takes it (nullopt: no record), with read()'s failures.
    static QJsonObject parseObject(const std::optional<QString> &text);
    static ServiceRecord parse(const std::optional<QString> &text);
    // StateError "Saved service details are unavailable." when missing;
    // FormatError when not JSON or not an object.
    static QCoro::Task<ServiceRecord> read(QString id);
    static QCoro::Task<void> write(QString id, ServiceRecord record);
    static QCoro::Task<void> remove(QString id);
    // The ids of the service records the secure store's index names; none
    // when the index cannot be read as a list.
    static QCoro::Task<std::optional<QStringList>> indexedIds();
};

} // namespace vk
