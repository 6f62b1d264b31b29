#pragma once

#include "core/http_client.h"

#include <QCoroTask>
#include <QString>

namespace vk {

// The libmpv engine player. The request headers of every stream and every
// M3U request are built here (iptv_player_headers.cpp).
class IptvPlayer {
public:
    // User-Agent, Accept, Referer and Origin for an address, from the active
    // service's details; never fails (defaults on any failure).
    static QCoro::Task<HttpHeaders> httpHeadersFor(QString url);
};

} // namespace vk
