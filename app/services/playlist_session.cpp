/*
 * Serves one loaded playlist to its callers. The list accessors read the held catalogue and fall
 * back to empty results when none was loaded. The request methods pass the stored server address
 * and credentials, with the caller's item, to the item loader or playlist parser and return their
 * tasks unchanged.
 */
#include "services/playlist_session.h"

#include "sources/item_details_loader.h"
#include "sources/playlist_parser.h"

namespace vk {

PlaylistSession::PlaylistSession(ParsedPlaylistPtr catalogue, QString serverUrl, QString credentials,
                                 const Observable<bool> *refreshInProgress)
    : m_catalogue(std::move(catalogue)), m_serverUrl(std::move(serverUrl)), m_credentials(std::move(credentials)),
      m_refreshInProgress(refreshInProgress)
{
}

const QList<LiveTvChannelPtr> &PlaylistSession::liveChannels() const
{
    // A function-local static, so the returned reference stays valid when there is no catalogue; a
    // temporary empty list would leave it dangling.
    static const QList<LiveTvChannelPtr> none;
    return m_catalogue ? m_catalogue->channels() : none;
}

const QList<MediaCatalogItemPtr> &PlaylistSession::mediaItems() const
{
    static const QList<MediaCatalogItemPtr> none;
    return m_catalogue ? m_catalogue->items() : none;
}

QStringList PlaylistSession::categoriesFor(MediaCategoryKind kind) const
{
    // value() also yields an empty list for a kind with no entry, so callers cannot tell a missing
    // kind from an empty one.
    return m_catalogue ? m_catalogue->categories().value(kind) : QStringList();
}

// Plain functions over copies: nothing of the session is used after a suspension.
QCoro::Task<VodInfoPtr> PlaylistSession::loadVodInfo(MediaCatalogItemPtr item) const
{
    return ItemDetailsLoader::loadVodInfo(m_serverUrl, m_credentials, std::move(item));
}

QCoro::Task<SeriesInfoPtr> PlaylistSession::loadSeriesInfo(MediaCatalogItemPtr item) const
{
    return ItemDetailsLoader::loadSeriesInfo(m_serverUrl, m_credentials, std::move(item));
}

QCoro::Task<QList<MediaEpisodePtr>> PlaylistSession::loadSeriesEpisodes(MediaCatalogItemPtr item) const
{
    return ItemDetailsLoader::loadSeriesEpisodes(m_serverUrl, m_credentials, std::move(item));
}

QString PlaylistSession::buildStreamUrl(const QString &episodeId, const QString &extension) const
{
    return UniversalPlaylistParser::buildStreamUrl(m_serverUrl, m_credentials, episodeId, extension);
}

// Static and uses no session state: only the channel and abort handle travel into the parser's
// task.
QCoro::Task<std::optional<NowPlayingProgram>> PlaylistSession::loadEpg(LiveTvChannelPtr channel, AbortHandlePtr abort)
{
    return UniversalPlaylistParser::loadEpgForChannel(std::move(channel), std::move(abort));
}

} // namespace vk
