// Placeholder until the guide lookup lands: no guide entry is known.
#include "core/playlist_parser.h"

namespace vk {

QCoro::Task<std::optional<NowPlayingProgram>> UniversalPlaylistParser::loadEpgForChannel(LiveTvChannelPtr)
{
    co_return std::nullopt;
}

} // namespace vk
