#pragma once

#include "base/errors.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace vk {

// Keys of the active playlist. Key-value store unless marked secure.
namespace active_keys {
inline const QString id = QStringLiteral("active_playlist_id");
inline const QString name = QStringLiteral("active_playlist_name");
inline const QString expires = QStringLiteral("active_playlist_expires");
inline const QString expDate = QStringLiteral("active_exp_date");
// An M3U server here is a get.php address with the password in its query;
// the store is an owner-only file.
inline const QString server = QStringLiteral("active_server");
inline const QString username = QStringLiteral("active_username");
inline const QString liveCount = QStringLiteral("cached_live_count");
inline const QString movieCount = QStringLiteral("cached_movie_count");
inline const QString seriesCount = QStringLiteral("cached_series_count");
inline const QString lastRefreshMs = QStringLiteral("playlist_last_refresh_ms");
// Older keys, no longer written.
inline const QString legacyUrl = QStringLiteral("active_playlist_url");
inline const QString legacyCredentials = QStringLiteral("active_playlist_credentials");
// Secure; a copy left in the key-value store by an older installation moves over when read.
inline const QString password = QStringLiteral("active_password");
// Secure: {"url", "credentials"} of the last loaded source.
inline const QString secrets = QStringLiteral("active_playlist_secrets");
inline const QString services = QStringLiteral("playlist_services");
inline const QString parentalPin = QStringLiteral("parental_security_pin");
inline const QString deviceMac = QStringLiteral("device_mac");
inline const QString deviceKey = QStringLiteral("device_key");
} // namespace active_keys

// The members of a service's details record that shape its stream requests.
struct ServiceStreamFields {
    QString userAgent;
    QString referrer;
};

// Look-ups in the saved playlist services (the list in the key-value store,
// one details record per service in the secure store), the active password,
// and the rebuild of a secure store that can no longer be decrypted. Holds no
// state: every call reads the stores afresh.
class SavedServiceLookup {
public:
    // The playlist the owner shows: the recovery falls back to it.
    struct ShownPlaylist {
        QString url;
        QString credentials;
    };
    using ShownPlaylistSource = std::function<ShownPlaylist()>;

    explicit SavedServiceLookup(ShownPlaylistSource shown = {});

    // The secure key of a service's details record.
    static QString recordKey(const QString &id);

    // The id of the first saved service whose record holds exactly this
    // address and credentials (a record without `credentials` compares as
    // "username:password"), or none.
    QCoro::Task<std::optional<QString>> findActivePlaylistId(QString url, QString credentials) const;
    // The details record; none when missing or not a JSON object. A
    // decryption failure rebuilds the store and reads once more.
    QCoro::Task<std::optional<QJsonObject>> readActiveServiceDetails(QString id) const;
    // The stream fields of a service's record, trimmed; none when there is no
    // record. Raises FormatError when the record is not a JSON object, and
    // what the secure store raises: a stream request does not rebuild the
    // store behind the user's back.
    static QCoro::Task<std::optional<ServiceStreamFields>> readStreamFields(QString id);
    // The active service's id; empty when none. Raises FormatError when the
    // key holds another type.
    static QString activeServiceId();
    // Writes a secure entry; a decryption failure rebuilds the store and
    // writes once more.
    QCoro::Task<void> writeSecure(QString key, QString value) const;
    // Rebuilds the secure store after a failure whose code, message or
    // details name BAD_DECRYPT, from the device identity and the key-value
    // copies; any other failure is raised again as it came.
    QCoro::Task<void> recoverSecureStorage(StorageError failure) const;

    // The objects of the stored list, in order; anything unreadable is no services.
    static QList<QJsonObject> decodePlaylistServices(const std::optional<QString> &text);
    // decodePlaylistServices of what is stored now.
    static QList<QJsonObject> storedPlaylistServices();
    // The trimmed name of the saved service with this id, or empty.
    static QString serviceNameForId(const QString &id);

    // The active password: a key-value copy (an older installation) is the
    // answer and moves into the secure store, leaving the key-value store
    // only once the secure write has worked; else the secure entry (empty
    // when missing).
    static QCoro::Task<QString> readActivePassword();
    // Writes the secure entry, then drops any key-value copy.
    static QCoro::Task<void> writeActivePassword(QString password);

    // The active service is gone: removes the active keys (the password
    // from both stores), then, unless `goOn` says otherwise by then, the
    // playlist cache. Raises what the stores and the cache raise.
    static QCoro::Task<void> forgetActiveService(std::function<bool()> goOn = {});

    // The secure entries a rebuild deletes, for an index that cannot be read.
    static QStringList knownSecureKeys();

private:
    ShownPlaylistSource m_shown;
};

} // namespace vk
