// The parts of the loader that every source shares: the process-wide HTTP
// client, the credentials split and the request limits.
#include "base/url_util.h"
#include "sources/playlist_parser.h"

#include <QCoreApplication>

#include <algorithm>

namespace vk {

namespace {
using std::chrono::milliseconds;
// Plain values shared by every load and lookup in the process; a setter's new value applies to
// each request that reads it afterwards.
milliseconds g_loadDeadline{60000};
milliseconds g_m3uLimit{60000};
milliseconds g_xtreamLimit{45000};
milliseconds g_epgLimit{30000};

// Returns the pointer slot itself, not its value, so httpClient() can fill it and the destroyed
// handler can clear it; a later call then builds a new client instead of handing out a deleted
// one.
HttpClient *&sharedClient()
{
    static HttpClient *client = nullptr;
    return client;
}
} // namespace

HttpClient &UniversalPlaylistParser::httpClient()
{
    HttpClient *&client = sharedClient();
    // Built on the first call, with the application object as its parent.
    if (!client) {
        // Never closed; it lives as long as the application object.
        client = new HttpClient(QCoreApplication::instance());
        QObject::connect(client, &QObject::destroyed, [] { sharedClient() = nullptr; });
    }
    return *client;
}

// Only makes sure the shared client exists before the first load; it finishes without suspending.
QCoro::Task<void> UniversalPlaylistParser::initialize()
{
    httpClient();
    co_return;
}

Credentials UniversalPlaylistParser::_credentialsFor(const QString &source, const QString &credentials)
{
    // A credentials text counts only with a colon after at least one character, and splits at the
    // first colon: "bob:pa:ss" gives "bob" and "pa:ss", while ":x" or "bob" fall through to the
    // address query.
    const qsizetype colon = credentials.indexOf(u':');
    if (colon > 0)
        return {credentials.left(colon), credentials.mid(colon + 1)};
    Credentials out;
    if (source.isEmpty())
        return out;
    const QUrl url(source);
    if (!url.isValid())
        return out;
    // Takes the first name's value unless it is absent or empty, then the second name's:
    // "?username=&user=a" gives "a"; neither present gives empty.
    auto firstNonEmpty = [&](const QString &a, const QString &b) {
        const auto first = url::queryParam(url, a);
        if (first && !first->isEmpty())
            return *first;
        return url::queryParam(url, b).value_or(QString());
    };
    out.username = firstNonEmpty(QStringLiteral("username"), QStringLiteral("user"));
    out.password = firstNonEmpty(QStringLiteral("password"), QStringLiteral("pass"));
    return out;
}

Credentials UniversalPlaylistParser::_splitCredentials(const QString &credentials)
{
    // With no address only the colon split applies; a text without a usable colon gives empty
    // credentials.
    return _credentialsFor(QString(), credentials);
}

milliseconds UniversalPlaylistParser::loadDeadline()
{
    return g_loadDeadline;
}
void UniversalPlaylistParser::setLoadDeadline(milliseconds limit)
{
    g_loadDeadline = limit;
}
milliseconds UniversalPlaylistParser::_limitWithin(milliseconds own, const QDeadlineTimer &deadline)
{
    // A forever deadline leaves the request its own limit; otherwise the time left is clamped into
    // 0..own, e.g. own 45 s with 10 s left gives 10 s, and with 90 s left gives 45 s.
    if (deadline.isForever())
        return own;
    // Zero left still goes to the client, which fails it as timed out.
    return std::clamp(milliseconds(deadline.remainingTime()), milliseconds(0), own);
}
milliseconds UniversalPlaylistParser::m3uRequestLimit()
{
    return g_m3uLimit;
}
void UniversalPlaylistParser::setM3uRequestLimit(milliseconds limit)
{
    g_m3uLimit = limit;
}
milliseconds UniversalPlaylistParser::xtreamRequestLimit()
{
    return g_xtreamLimit;
}
void UniversalPlaylistParser::setXtreamRequestLimit(milliseconds limit)
{
    g_xtreamLimit = limit;
}
milliseconds UniversalPlaylistParser::epgRequestLimit()
{
    return g_epgLimit;
}
void UniversalPlaylistParser::setEpgRequestLimit(milliseconds limit)
{
    g_epgLimit = limit;
}

} // namespace vk
