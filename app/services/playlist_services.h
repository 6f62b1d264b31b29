#pragma once

#include "base/async_mutex.h"
#include "base/completion_signal.h"
#include "services/active_playlist.h"
#include "services/device_identity.h"
#include "services/playlist_sync_api.h"
#include "services/service_record.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vk {

// One saved service of the visible list (`playlist_services`, a JSON array).
struct PlaylistServiceEntry {
    QString id;
    QString name;
    QString type;                    // "m3u" or "xtream"; empty while unknown (then not written)
    std::optional<QString> serverId; // the portal's id; none for a service the portal does not know
    // A change the portal has not taken yet (it could not be reached): the
    // next sync sends it before it applies the portal's list.
    bool editPending = false;

    bool hasServerId() const { return serverId && !serverId->isEmpty(); }
    // Saved here and not yet on the portal as it is here.
    bool waiting() const { return !hasServerId() || editPending; }
    bool operator==(const PlaylistServiceEntry &) const = default;

    // The list as stored: members id, name, type, serverId in this order,
    // then editPending while set.
    static QString listJson(const QList<PlaylistServiceEntry> &entries);
};

// What a save is given: the add/edit form's five visible fields and three
// the form carries through an edit unchanged.
struct ServiceFormTexts {
    QString name{};
    QString url{};
    QString username{};
    QString password{};
    QString protectionCode{};
    QString userAgent{};
    QString referrer{};
    QString expiryDate{};

    bool operator==(const ServiceFormTexts &) const = default;
};

// The saved playlist services of this device, with no page in it: restores
// (and migrates) the saved list when it starts, synchronises it with the
// portal's list for this device (at start, every 15 seconds and on request),
// saves, deletes and activates one service. Operations return what they did;
// `changed` says the list or a flag changed, `message` carries what the user
// is told, and the other signals name the moments a page follows (the list
// restored, a service stored or saved, one removed).
//
// Made shared: every pending operation holds the object, so it outlives
// them; end() only makes them stop before their next change or message.
class PlaylistServices : public QObject, public std::enable_shared_from_this<PlaylistServices> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultSyncInterval{15000};
    static void setSyncInterval(std::chrono::milliseconds interval);

    using LoadPlaylist = std::function<QCoro::Task<PlaylistLoadResult>(QString url, QString credentials)>;
    using ApplyPlaylist =
        std::function<QCoro::Task<PlaylistLoadResult>(QString url, QString credentials, ParsedPlaylistPtr playlist)>;

    // `playlistUrl` and `credentials` name the shown playlist (the restore
    // marks the service holding it as active). With the home's loaders every
    // load and save lands in the home; without, a load only parses.
    static std::shared_ptr<PlaylistServices> create(QString playlistUrl, QString credentials,
                                                    LoadPlaylist onLoadPlaylist = {},
                                                    ApplyPlaylist onApplyPlaylist = {});
    ~PlaylistServices() override;

    // Starts the identity load and the restore, a synchronisation without
    // upload and the repeating timer.
    void start();
    // Closes the portal client and cancels the timer.
    void end();
    bool ended() const { return m_ended; }
    // Timer ticks do nothing while paused (the manager's form is open).
    void setSyncPaused(bool paused) { m_syncPaused = paused; }
    bool syncPaused() const { return m_syncPaused; }

    // What a save did.
    struct SaveResult {
        bool saved = false;
        // Why nothing (or not all) was saved; none after a save, and when a
        // save already ran.
        std::optional<QString> error;
    };
    // The form's first fault: a name and an address are needed.
    static std::optional<QString> validationError(const ServiceFormTexts &form);

    // ---- operations on one service ----
    // Validates, test-loads, registers on the portal, stores, makes active,
    // then synchronises; a save while a save or load runs does nothing.
    QCoro::Task<SaveResult> saveService(ServiceFormTexts form, bool xtream, std::optional<QString> editingId);
    // True when it was removed; a failure removes nothing and is told
    // through message().
    QCoro::Task<bool> deleteService(PlaylistServiceEntry entry);
    // Loads the service and stores it as the active playlist; true when it
    // is connected (a failure shows its message).
    QCoro::Task<bool> activateService(PlaylistServiceEntry entry);
    // The account's expiry; the account's user name goes into the record.
    QCoro::Task<std::optional<QString>> refreshAccountInfo(QString id, QString url, QString credentials);
    // Through the home when it gave its loader; the provider's expiry.
    QCoro::Task<std::optional<QString>> loadPlaylist(QString url, QString credentials);
    // Whether a service may be opened: its record says whether it is
    // protected, and a protected one must be known to the portal.
    enum class Access { allowed, refused, needsCode };
    QCoro::Task<Access> protectionCheck(PlaylistServiceEntry entry);
    // True when the portal accepted the code, which then opens one save.
    QCoro::Task<bool> verifyCode(PlaylistServiceEntry entry, QString code);
    QCoro::Task<void> copyService(PlaylistServiceEntry entry, bool exporting);
    // The manager's own texts in the selected language (its table of the
    // translations for the rest); a key found nowhere shows itself.
    static QString serviceText(const QString &key);
    // The clipboard text of a service.
    static QByteArray exportJson(const QString &name, const QJsonObject &record);

    const QList<PlaylistServiceEntry> &services() const { return m_services; }
    const QHash<QString, QString> &serviceUrls() const { return m_serviceUrls; }
    const std::optional<QString> &activeServiceId() const { return m_activeServiceId; }
    const std::optional<DeviceIdentity> &loadedIdentity() const { return m_loadedIdentity; }
    bool isRestoring() const { return m_isRestoring; }
    bool isSyncing() const { return m_isSyncing; }
    bool isSaving() const { return m_isSaving; }
    bool isActivating() const { return m_isActivating; }
    // Protection codes the portal accepted while the services run; never stored.
    const QHash<QString, QString> &accessCodes() const { return m_accessCodes; }

    // Finishes after the restore; raises its failure.
    QCoro::Task<void> waitForRestore();
    // A synchronisation asked while one runs is run once after it; the
    // asker resumes after that run. Every run that reaches the portal first
    // uploads the services waiting for it (those without a portal id).
    // Without a portal it does nothing.
    QCoro::Task<void> syncPlaylists();
    // Every change of the list or a record runs under this lock, one at a
    // time in the order asked, so each works on the current list.
    AsyncMutex &storeLock() { return m_storeLock; }
    // Stores the list and shows it; the caller holds storeLock().
    void commitServices(QList<PlaylistServiceEntry> services);

    // At start, before any page writes the list: with no saved list (a
    // settings store set aside as damaged) and no single-playlist keys to
    // migrate, the list is rebuilt from the service records the secure
    // store's index names; gives how many came back. With a list that reads
    // cleanly, records it does not name (a save killed between its record
    // and its list) are removed. An unreadable list or index changes nothing;
    // raises what the stores raise.
    static QCoro::Task<int> checkRecordsAtStart();

    // StateError "Saved service details are unavailable." when missing;
    // FormatError when not JSON or not an object.
    static QCoro::Task<QJsonObject> readServiceDetails(QString id);
    static QString secureServiceKey(const QString &id);
    // Base-36 microseconds, strictly increasing in the process and never one of `taken`.
    static QString newServiceId(const QSet<QString> &taken = {});
    static QString serviceType(const QJsonObject &details);

Q_SIGNALS:
    void changed();
    void message(const QString &text);
    // The saved list has been read (the active service is known).
    void restored();
    // A save has written the service first in the list and made it active.
    void serviceStored(const QString &id);
    // A save has finished its writes and the home has the playlist; its
    // message and follow-up synchronisation come next.
    void serviceSaved();
    // A delete has taken the service from the list.
    void serviceRemoved(const QString &id);

private:
    PlaylistServices(QString playlistUrl, QString credentials);

    // Emits `changed`, and a message, while not ended.
    void rebuild();
    void showMessage(const QString &text);
    QCoro::Task<void> loadIdentity();
    QCoro::Task<DeviceIdentity> identity();
    QCoro::Task<void> restoreServices();
    struct SaveOutcome {
        // A portal that refused or failed; nothing is stored then.
        std::optional<QString> portalFailure;
        // Kept on this device only: no portal, or none could be reached.
        bool deviceOnly = false;
        // Waiting for the next synchronisation that reaches the portal.
        bool waitingForUpload = false;
    };
    QCoro::Task<SaveOutcome> storeService(ServiceFormTexts form, bool xtream, std::optional<QString> editingId,
                                          QString credentials, std::optional<QString> loadedExpiry);
    QCoro::Task<ServerPlaylist> registerOnPortal(DeviceIdentity device, QString id, QString portalId,
                                                 ServiceRecord record, QString protectionCode);
    // Hands the saved service's playlist to the home, when there is one.
    QCoro::Task<void> applyToHome(QString url, QString credentials, ParsedPlaylistPtr playlist);
    QCoro::Task<std::optional<QString>> matchingServiceId(const QString &url, const QString &username, bool xtream);
    QCoro::Task<void> runRestore();
    QCoro::Task<void> runSync();
    void onTimer();

    QString m_playlistUrl;
    QString m_credentials;
    LoadPlaylist m_onLoadPlaylist;
    ApplyPlaylist m_onApplyPlaylist;
    std::unique_ptr<PlaylistSyncApi> m_syncApi;
    QTimer m_syncTimer;
    bool m_ended = false;
    bool m_started = false;
    bool m_syncPaused = false;

    QList<PlaylistServiceEntry> m_services;
    QHash<QString, QString> m_serviceUrls;
    QHash<QString, QString> m_accessCodes;
    std::optional<QString> m_activeServiceId;

    std::shared_ptr<CompletionSignal> m_identityDone = CompletionSignal::make();
    std::optional<DeviceIdentity> m_loadedIdentity; // set only while not ended
    std::optional<DeviceIdentity> m_identity;
    std::exception_ptr m_identityFailure;

    std::shared_ptr<CompletionSignal> m_restoreDone = CompletionSignal::make();
    std::exception_ptr m_restoreFailure;
    bool m_isRestoring = true;

    bool m_isSyncing = false;
    bool m_followUpAsked = false;
    bool m_isSaving = false;
    bool m_isActivating = false;
    // Completed when the follow-up run its askers wait for has finished.
    std::shared_ptr<CompletionSignal> m_followUpDone;

    AsyncMutex m_storeLock;
};

} // namespace vk
