/*
 * Each loader reads the item's id attribute, throws StateError before any request when it is
 * empty, then awaits the matching UniversalPlaylistParser load and returns its result as is.
 */
#include "sources/item_details_loader.h"

#include "base/errors.h"
#include "sources/playlist_parser.h"

namespace vk {

namespace {

QString attribute(const MediaCatalogItemPtr &item, const char *name)
{
    // A null item gives an empty id, and trimming makes a value of only white space empty too, so
    // callers treat both as a missing id.
    return item ? item->attributes().value(QString::fromLatin1(name)).trimmed() : QString();
}

QString seriesIdOf(const MediaCatalogItemPtr &item)
{
    // Both series loaders go through here, so a missing "series_id" fails them with the same
    // message.
    const QString id = attribute(item, "series_id");
    if (id.isEmpty())
        throw StateError(QStringLiteral("Series details are unavailable."));
    return id;
}

} // namespace

QCoro::Task<VodInfoPtr> ItemDetailsLoader::loadVodInfo(QString server, QString credentials, MediaCatalogItemPtr item)
{
    const QString id = attribute(item, "stream_id");
    if (id.isEmpty())
        throw StateError(QStringLiteral("Movie details are unavailable."));
    // The parameters are owned copies, so server and credentials can be moved into the request;
    // the id is passed as it stands.
    auto loading = UniversalPlaylistParser::loadVodInfo(std::move(server), std::move(credentials), id);
    VodInfoPtr info = co_await std::move(loading);
    co_return info;
}

QCoro::Task<SeriesInfoPtr> ItemDetailsLoader::loadSeriesInfo(QString server, QString credentials,
                                                             MediaCatalogItemPtr item)
{
    const QString id = seriesIdOf(item);
    auto loading = UniversalPlaylistParser::loadSeriesInfo(std::move(server), std::move(credentials), id);
    SeriesInfoPtr info = co_await std::move(loading);
    co_return info;
}

QCoro::Task<QList<MediaEpisodePtr>> ItemDetailsLoader::loadSeriesEpisodes(QString server, QString credentials,
                                                                          MediaCatalogItemPtr item)
{
    const QString id = seriesIdOf(item);
    auto loading = UniversalPlaylistParser::loadSeriesEpisodes(std::move(server), std::move(credentials), id);
    QList<MediaEpisodePtr> episodes = co_await std::move(loading);
    co_return episodes;
}

} // namespace vk
