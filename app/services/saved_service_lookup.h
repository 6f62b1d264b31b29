#pragma once

#include "base/errors.h"
#include "base/store_keys.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace vk {

// The services' names for keys of base/store_keys.h (where each is
// described). Key-value store unless marked secure.
namespace active_keys {
inline const QString id = store_keys::activePlaylistId;
inline const QString name = store_keys::activePlaylistName;
inline const QString expires = store_keys::activePlaylistExpires;
inline const QString expDate = store_keys::activeExpDate;
inline const QString server = store_keys::activeServer;
inline const QString username = store_keys::activeUsername;
inline const QString liveCount = store_keys::cachedLiveCount;
inline const QString movieCount = store_keys::cachedMovieCount;
inline const QString seriesCount = store_keys::cachedSeriesCount;
inline const QString lastRefreshMs = store_keys::playlistLastRefreshMs;
inline const QString legacyUrl = store_keys::legacyActivePlaylistUrl;
inline const QString legacyCredentials = store_keys::legacyActivePlaylistCredentials;
// Secure, or an older installation's key-value copy.
inline const QString password = store_keys::activePassword;
// Secure.
inline const QString secrets = store_keys::activePlaylistSecrets;
inline const QString services = store_keys::playlistServices;
// Secure, or an older installation's key-value copy.
inline const QString parentalPin = store_keys::parentalSecurityPin;
// In both stores.
inline const QString deviceMac = store_keys::deviceMac;
inline const QString deviceKey = store_keys::deviceKey;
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
