#include "playback/generic_video_player.h"

#include "base/errors.h"

namespace vk {

std::unique_ptr<GenericVideoPlayer> createPlatformVideoPlayer(const QString &, const HttpHeaders &)
{
    throw StateError(QStringLiteral("No platform video player is available."));
}

} // namespace vk
