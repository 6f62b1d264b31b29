// Placeholder until the request headers land: the defaults only.
#include "core/iptv_player.h"

namespace vk {

QCoro::Task<HttpHeaders> IptvPlayer::httpHeadersFor(QString)
{
    co_return HttpHeaders{{"User-Agent", "VLC/3.0.21 LibVLC/3.0.21"}, {"Accept", "*/*"}};
}

} // namespace vk
