#pragma once

#include "base/http_client.h"
#include "services/saved_service_lookup.h"

#include <QString>

#include <QCoroTask>

namespace vk {

// Request headers of every stream and every M3U request, from the active
// service's user agent and referrer. The players and the playlist reader
// below take the finished headers from their callers. Holds no state.
class StreamHeaders {
public:
    StreamHeaders() = delete;

    // User-Agent, Accept, Referer and Origin for an address from the active
    // service's record, read afresh on every call so that a change applies to
    // the very next request. Never fails: no active service or no record
    // gives the defaults; a record or store that cannot be read gives the
    // defaults too, with a log line.
    static QCoro::Task<HttpHeaders> forActiveService(QString url);
    // The headers for an address with these fields; empty ones give the
    // defaults (VLC's agent; the address's origin as referrer).
    static HttpHeaders compose(const QString &url, const ServiceStreamFields &fields);
};

} // namespace vk
