#pragma once

#include "base/async_mutex.h"
#include "base/completion_signal.h"
#include "services/active_playlist.h"
#include "services/device_identity.h"
#include "services/playlist_sync_api.h"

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

    bool hasServerId() const { return serverId && !serverId->isEmpty(); }
    bool operator==(const PlaylistServiceEntry &) const = default;

    // The list as stored: members id, name, type, serverId in this order.
    static QString listJson(const QList<PlaylistServiceEntry> &entries);
};

// The secret-bearing record of one service, kept in the secure store under
// `playlist_service_` + id. Every field has a default, so that callers
// name only what they set.
struct PlaylistServiceDetails {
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

    // What a save writes, in its order.
    QString saveJson() const;
    // What a synchronisation writes: no user agent, referrer or expiry.
    QString syncJson() const;
    static PlaylistServiceDetails fromPortal(const ServerPlaylist &playlist);
};

// The texts of the add/edit form: the five visible fields and three the form
// carries through an edit unchanged.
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

// The store half of the playlist manager's state: restores (and migrates)
// the saved list when it starts, and synchronises it with the portal's list
// for this device, at start, every 15 seconds and on request. There is no
// widget here: `changed` asks the page to rebuild, messages go to the sink
// the page sets, and "still shown" means not ended.
//
// Made shared: every pending operation holds the object, so it outlives
// them; end() only makes them stop before their next rebuild or message.
class ChangeServerScreenState : public QObject, public std::enable_shared_from_this<ChangeServerScreenState> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultSyncInterval{15000};
    static void setSyncInterval(std::chrono::milliseconds interval);

    using MessageSink = std::function<void(const QString &)>;

    using LoadPlaylist = std::function<QCoro::Task<PlaylistLoadResult>(QString url, QString credentials)>;
    using ApplyPlaylist =
        std::function<QCoro::Task<PlaylistLoadResult>(QString url, QString credentials, ParsedPlaylistPtr playlist)>;
    // Asks for a protection code; none when the dialog was dismissed.
    using CodeDialog = std::function<QCoro::Task<std::optional<QString>>()>;
    using EntryHook = std::function<void(const PlaylistServiceEntry &)>;

    static std::shared_ptr<ChangeServerScreenState> create(QString playlistUrl, QString credentials);
    // With the home's loader: every load lands in the home while the manager is open.
    static std::shared_ptr<ChangeServerScreenState> create(const PlaylistManagerRequest &request);
    ~ChangeServerScreenState() override;

    // Copies the shown playlist, starts the identity load and the restore,
    // a synchronisation without upload and the repeating timer.
    void start();
    // Closes the portal client and cancels the timer.
    void end();
    bool ended() const { return m_ended; }
    void setMessageSink(MessageSink sink) { m_messageSink = std::move(sink); }
    // Asks the page to rebuild, and shows a message, while not ended.
    void rebuild();
    void showMessage(const QString &text);
    // The form is open: timer ticks do nothing.
    void setFormShown(bool shown) { m_formShown = shown; }
    bool formShown() const { return m_formShown; }

    // What the page fills in (playlist_service_operations.cpp uses them).
    void setCodeDialog(CodeDialog dialog) { m_codeDialog = std::move(dialog); }
    void setDetailsHook(EntryHook hook) { m_detailsHook = std::move(hook); }
    void setEditHook(EntryHook hook) { m_editHook = std::move(hook); }
    // Closes the manager's page after a Connect.
    void setPageCloser(std::function<void()> close) { m_closePage = std::move(close); }

    // ---- the add/edit form's state ----
    ServiceFormTexts &formTexts() { return m_form; }
    const ServiceFormTexts &formTexts() const { return m_form; }
    bool xtreamForm() const { return m_xtreamForm; }
    void setXtreamForm(bool xtream) { m_xtreamForm = xtream; }
    const std::optional<QString> &formError() const { return m_formError; }
    void setFormError(std::optional<QString> error) { m_formError = std::move(error); }
    void setEditingServiceId(std::optional<QString> id) { m_editingServiceId = std::move(id); }
    void setFocusedTile(int tile) { m_focusedTile = tile; }
    // Hides the form and empties its texts: passwords do not linger in the
    // manager once the form is gone (every opening fills all eight anew).
    void closeForm();

    // ---- operations on one service (playlist_service_operations.cpp) ----
    // Validates, test-loads, registers on the portal, stores, makes active,
    // then synchronises. Works on the form as it was when pressed; a press
    // while a save or load runs does nothing.
    QCoro::Task<void> saveCurrentService();
    QCoro::Task<void> deleteService(PlaylistServiceEntry entry);
    // Loads the service, stores it as the active playlist and closes the page.
    QCoro::Task<void> activateService(PlaylistServiceEntry entry);
    // The account's expiry; the account's user name goes into the record.
    QCoro::Task<std::optional<QString>> refreshAccountInfo(QString id, QString url, QString credentials);
    // Through the home when it gave its loader; the provider's expiry.
    QCoro::Task<std::optional<QString>> loadPlaylist(QString url, QString credentials);
    // True when the service needs no code or the portal accepted the one typed.
    QCoro::Task<bool> authorizeService(PlaylistServiceEntry entry);
    // "edit", "view", "copy" or "export", after the protection check.
    QCoro::Task<void> requestServiceAccess(PlaylistServiceEntry entry, QString action);
    QCoro::Task<void> copyService(PlaylistServiceEntry entry, bool exporting);
    // The page's own texts in the selected language; other keys show the key.
    static QString serviceText(const QString &key);
    // The clipboard text of a service.
    static QByteArray exportJson(const QString &name, const QJsonObject &record);

    const QList<PlaylistServiceEntry> &services() const { return m_services; }
    const QHash<QString, QString> &serviceUrls() const { return m_serviceUrls; }
    const std::optional<QString> &activeServiceId() const { return m_activeServiceId; }
    const std::optional<DeviceIdentity> &loadedIdentity() const { return m_loadedIdentity; }
    bool isRestoring() const { return m_isRestoring; }
    bool isSyncing() const { return m_isSyncing; }
    // Set by the operations on one service and by the form.
    bool isSaving() const { return m_isSaving; }
    bool isActivating() const { return m_isActivating; }
    const std::optional<QString> &editingServiceId() const { return m_editingServiceId; }
    // Protection codes the portal accepted while the page is open; never stored.
    const QHash<QString, QString> &accessCodes() const { return m_accessCodes; }
    int focusedTile() const { return m_focusedTile; }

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

    // StateError "Saved service details are unavailable." when missing;
    // FormatError when not JSON or not an object.
    static QCoro::Task<QJsonObject> readServiceDetails(QString id);
    static QString secureServiceKey(const QString &id);
    // Base-36 microseconds, strictly increasing in the process and never one of `taken`.
    static QString newServiceId(const QSet<QString> &taken = {});
    static QString serviceType(const QJsonObject &details);

Q_SIGNALS:
    void changed();

private:
    ChangeServerScreenState(QString playlistUrl, QString credentials);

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
    QCoro::Task<SaveOutcome> saveService(ServiceFormTexts form, bool xtream, std::optional<QString> editingId,
                                         QString credentials, std::optional<QString> loadedExpiry);
    QCoro::Task<ServerPlaylist> registerOnPortal(DeviceIdentity device, QString id, QString portalId,
                                                 PlaylistServiceDetails record, QString protectionCode);
    // Hands the saved service's playlist to the home, when the manager has one.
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
    MessageSink m_messageSink;
    bool m_ended = false;
    bool m_started = false;
    bool m_formShown = false;

    QList<PlaylistServiceEntry> m_services;
    QHash<QString, QString> m_serviceUrls;
    QHash<QString, QString> m_accessCodes;
    std::optional<QString> m_activeServiceId;
    int m_focusedTile = 0;

    std::shared_ptr<CompletionSignal> m_identityDone = CompletionSignal::make();
    std::optional<DeviceIdentity> m_loadedIdentity; // set only while shown
    std::optional<DeviceIdentity> m_identity;
    std::exception_ptr m_identityFailure;

    std::shared_ptr<CompletionSignal> m_restoreDone = CompletionSignal::make();
    std::exception_ptr m_restoreFailure;
    bool m_isRestoring = true;

    bool m_isSyncing = false;
    bool m_followUpAsked = false;
    bool m_isSaving = false;
    bool m_isActivating = false;
    std::optional<QString> m_editingServiceId;
    ServiceFormTexts m_form;
    bool m_xtreamForm = false;
    std::optional<QString> m_formError;
    CodeDialog m_codeDialog;
    EntryHook m_detailsHook;
    EntryHook m_editHook;
    std::function<void()> m_closePage;
    // Completed when the follow-up run its askers wait for has finished.
    std::shared_ptr<CompletionSignal> m_followUpDone;

    AsyncMutex m_storeLock;
};

} // namespace vk
