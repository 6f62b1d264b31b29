// Placeholder until the Xtream Codes client lands: every call fails plainly.
#include "core/errors.h"
#include "core/playlist_parser.h"

namespace vk {

namespace {
[[noreturn]] void unavailable()
{
    throw StateError(QStringLiteral("Xtream Codes servers are not supported yet."));
}
} // namespace

QCoro::Task<ParsedPlaylistPtr> UniversalPlaylistParser::_loadXtream(QString, QString)
{
    unavailable();
    co_return {};
}
QCoro::Task<XtreamAccountInfo> UniversalPlaylistParser::fetchAccountInfo(QString, QString)
{
    unavailable();
    co_return {};
}
QCoro::Task<SeriesInfoPtr> UniversalPlaylistParser::loadSeriesInfo(QString, QString, QString)
{
    unavailable();
    co_return {};
}
QCoro::Task<QList<MediaEpisodePtr>> UniversalPlaylistParser::loadSeriesEpisodes(QString, QString, QString)
{
    unavailable();
    co_return {};
}
QCoro::Task<VodInfoPtr> UniversalPlaylistParser::loadVodInfo(QString, QString, QString)
{
    unavailable();
    co_return {};
}
QString UniversalPlaylistParser::buildStreamUrl(const QString &, const QString &, const QString &, const QString &)
{
    unavailable();
}

} // namespace vk
