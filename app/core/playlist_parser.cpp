// Placeholder until the M3U loader lands.
#include "core/errors.h"
#include "core/playlist_parser.h"

namespace vk {

QCoro::Task<ParsedPlaylistPtr> UniversalPlaylistParser::load(QString, QString)
{
    throw StateError(QStringLiteral("Playlist loading is not available yet."));
    co_return {};
}

PlaylistFormat UniversalPlaylistParser::detectFormat(const QString &, const QString &)
{
    throw StateError(QStringLiteral("Playlist loading is not available yet."));
}

std::optional<M3uCredentials> UniversalPlaylistParser::parseM3uUrl(const QString &)
{
    return std::nullopt;
}

} // namespace vk
