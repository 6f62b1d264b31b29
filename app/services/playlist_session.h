#pragma once

#include "base/abort_handle.h"
#include "base/observable.h"
#include "sources/catalogue.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace vk {

// One loaded playlist as the pages see it: the catalogue and its category
// lists, the server and credentials it came from, and the requests made
// through them. Never changes once made: a reload makes a new session, so a
// page opened on this one keeps a whole catalogue of one load. The requests
// take copies of what they need, so a session may go while they run.
class PlaylistSession {
public:
    PlaylistSession(ParsedPlaylistPtr catalogue, QString serverUrl, QString credentials,
                    const Observable<bool> *refreshInProgress = nullptr);

    // Null: nothing loaded (empty lists).
    const ParsedPlaylistPtr &catalogue() const { return m_catalogue; }
    const QList<LiveTvChannelPtr> &liveChannels() const;
    const QList<MediaCatalogItemPtr> &mediaItems() const;
    QStringList categoriesFor(MediaCategoryKind kind) const;
    const QString &serverUrl() const { return m_serverUrl; }
    const QString &credentials() const { return m_credentials; }
    // The owner's refresh flag, which outlives the pages; may be null.
    const Observable<bool> *refreshInProgress() const { return m_refreshInProgress; }

    // Details by the item's id ("stream_id" for movies, "series_id" for
    // series); an item without one fails with a StateError.
    QCoro::Task<VodInfoPtr> loadVodInfo(MediaCatalogItemPtr item) const;
    QCoro::Task<SeriesInfoPtr> loadSeriesInfo(MediaCatalogItemPtr item) const;
    QCoro::Task<QList<MediaEpisodePtr>> loadSeriesEpisodes(MediaCatalogItemPtr item) const;
    // An episode's address on this playlist's server.
    QString buildStreamUrl(const QString &episodeId, const QString &extension) const;
    // The programme a channel shows now; never fails.
    static QCoro::Task<std::optional<NowPlayingProgram>> loadEpg(LiveTvChannelPtr channel, AbortHandlePtr abort);

private:
    ParsedPlaylistPtr m_catalogue;
    QString m_serverUrl;
    QString m_credentials;
    const Observable<bool> *m_refreshInProgress;
};

using PlaylistSessionPtr = std::shared_ptr<const PlaylistSession>;

} // namespace vk
