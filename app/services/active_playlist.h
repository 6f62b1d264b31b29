#pragma once

#include "base/observable.h"
#include "prefs/app_media_settings.h"
#include "services/playlist_session.h"
#include "services/saved_service_lookup.h"
#include "sources/catalogue.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace vk {

// What one load did.
struct PlaylistLoadResult {
    // False when nothing was written: a load started later had already
    // succeeded, or the owner had gone.
    bool applied = true;
    // The provider's expiry of the parsed playlist, when it gave one.
    std::optional<QString> expiresAt;
};

// The playlist half of the home's state: the active source, its name and
// expiry, and the loaded catalogue, which it lends as is (one shared
// ParsedPlaylist) to the pages the home opens. Restores it at start from the
// stored keys and the disk cache, reconciles a portal service with the
// portal, loads every playlist of the app, reloads it on a schedule and on
// request. Messages for the home go out through `message`; pages and
// popups are the home's.
//
// "Still shown" is the owner's predicate (its page on the stack). Every
// operation stops at its next await, writing nothing more, once the owner
// is gone or no longer shown (a data reset has emptied the stores).
class ActivePlaylist : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds updateCheckInterval{60000};

    using StillShown = std::function<bool()>;
    // How often the schedule is checked (a minute); tests shorten it.
    static void setUpdateCheckInterval(std::chrono::milliseconds interval);

    explicit ActivePlaylist(StillShown stillShown, QObject *parent = nullptr);
    ~ActivePlaylist() override;

    // What the home does when it starts: registers the empty catalogue once,
    // starts the restore without waiting, checks the schedule every minute
    // and whenever the app becomes active again.
    void start();
    // Holds the playlist work while the stores are emptied under it: the
    // schedule stops, and every pending operation stops at its next await,
    // writing nothing more, as if the owner had gone. resumeWork takes up
    // the schedule again (the reset failed).
    void pauseWork();
    void resumeWork();
    bool workPaused() const { return m_paused; }
    // Not paused, and the owner's page still shown.
    bool shown() const;

    // ---- the shown playlist ----
    const QString &playlistUrl() const { return m_url; }
    const QString &playlistCredentials() const { return m_credentials; }
    const QString &playlistName() const { return m_name; }
    const QString &playlistExpiresAt() const { return m_expiresAt; }
    bool playlistLoaded() const { return m_catalogue != nullptr; }
    // The catalogue shown, shared as is; null until one is loaded.
    const ParsedPlaylistPtr &catalogue() const { return m_catalogue; }
    const QList<LiveTvChannelPtr> &liveChannels() const;
    const QList<MediaCatalogItemPtr> &mediaItems() const;
    QStringList categoriesFor(MediaCategoryKind kind) const;
    // The shown playlist for a page to open with; a new one after every
    // change of catalogue, address or credentials.
    PlaylistSessionPtr session() const;
    // Computed once per catalogue.
    const ChannelRecordList &channelRecords() const { return m_records; }
    // The catalogue's counts, or the stored counts of the last load when it has none.
    int liveCount() const;
    int movieCount() const;
    int seriesCount() const;
    std::optional<QDate> playlistExpiryDate() const;
    // The expiry's calendar day is before today's (local time).
    bool isPlaylistExpired() const;

    bool refreshInProgress() const { return m_refreshInProgress; }
    // Mirrors refreshInProgress for the live page.
    const Observable<bool> &refreshNotifier() const { return m_refreshNotifier; }

    // ---- operations ----
    // Loads a playlist and makes it the active one: cache, secure entry,
    // keys, then (while shown) the catalogue. Raises the loader's failure.
    QCoro::Task<PlaylistLoadResult> loadPlaylist(QString url, QString credentials);
    // The same with a playlist parsed already: everything after the parse.
    QCoro::Task<PlaylistLoadResult> applyPlaylist(QString url, QString credentials, ParsedPlaylistPtr playlist);
    QCoro::Task<void> restorePlaylistAndUpdateSchedule();
    // The background reload: nothing while a refresh runs; a failure is logged.
    QCoro::Task<void> loadActivePlaylist(QString url, QString credentials);
    // The scheduled check; never raises.
    QCoro::Task<void> maybeUpdatePlaylist();
    void setPlaylistRefreshInProgress(bool value);
    // The manual reload of the shown playlist: the failure's text, none
    // when it loaded (or was stopped by a later load).
    QCoro::Task<std::optional<QString>> reloadPlaylist();
    // After the playlist manager closed: clears the shown playlist when the
    // manager removed the active service (its keys are the manager's business).
    void dropRemovedService();
    // False when the portal no longer lists the service (it has been removed)
    // or when `goOn` turned false; a portal failure is logged and gives true.
    QCoro::Task<bool> reconcileActivePlaylistWithServer(QString id, std::function<bool()> goOn = {});
    void registerPlaylistCategories();

    // ---- rules ----
    static bool isMovieItem(const MediaCatalogItem &item);
    static bool isSeriesItem(const MediaCatalogItem &item);
    // An ISO-8601 date or date-time as a local calendar day; none for anything else.
    static std::optional<QDate> expiryDateOf(const QString &text);

Q_SIGNALS:
    // What the owner shows has changed (one rebuild).
    void changed();
    // A transient message for the owner to show.
    void message(const QString &text);

private:
    struct Counts {
        int live = 0;
        int movies = 0;
        int series = 0;
    };

    void setCatalogue(ParsedPlaylistPtr catalogue);
    void clearShownPlaylist();
    QCoro::Task<void> runRestore();
    QCoro::Task<void> runUpdateCheck();
    QCoro::Task<PlaylistLoadResult> applyParsed(quint64 started, QString url, QString credentials,
                                                ParsedPlaylistPtr playlist);

    StillShown m_stillShown;
    SavedServiceLookup m_lookup;

    QString m_url;
    QString m_credentials;
    QString m_name;
    QString m_expiresAt = QStringLiteral("N/A");
    ParsedPlaylistPtr m_catalogue;
    Counts m_counts;
    ChannelRecordList m_records;
    Counts m_cachedCounts;
    mutable PlaylistSessionPtr m_session;

    bool m_started = false;
    bool m_paused = false;
    bool m_refreshInProgress = false;
    Observable<bool> m_refreshNotifier{false};
    QTimer m_updateTimer;

    // Loads are not serialised: a load that passed its parse stops every
    // load started before it at their next await.
    quint64 m_loadsStarted = 0;
    quint64 m_newestSucceeded = 0;
    quint64 m_successes = 0;
};

} // namespace vk
