// Loading a playlist: the choice of loader with its fallbacks, format
// detection, the M3U request and the single media address. The body itself
// is read by m3u_reader on a worker thread.
#include "sources/playlist_parser.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "base/off_thread.h"
#include "base/url_util.h"
#include "sources/m3u_reader.h"

#include <exception>
#include <initializer_list>

namespace vk {

namespace {

// Value of the first of these query parameters present, in lower case.
QString firstParamLower(const QUrl &url, std::initializer_list<const char *> names)
{
    // Names are tried in the order given and the first one present wins, even when a later one is
    // also set: with {"output", "o", "format"} and "?o=TS&format=m3u" the result is "ts".
    for (const char *name : names)
        if (auto value = url::queryParam(url, QString::fromLatin1(name)))
            return value->toLower();
    // When none of the names is present, the empty result matches none of the hints its callers
    // compare against.
    return {};
}

// Turns a captured failure back into a short kind name for the developer log. Standard exceptions
// are named by errorKind, and anything else is reported as "Exception".
QString failureKind(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return errorKind(e);
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

// 100k entries are about 25 MB: ten times that is no playlist.
constexpr qint64 kPlaylistCap = 256 * kMiB;

// Checks the address, fetches it with the M3U request limit passed through _limitWithin with the
// load's deadline, and stops reading past kPlaylistCap. It then parses the body as the given
// format. A bad address raises FormatError, and a non-2xx status raises ClientError carrying that
// status.
QCoro::Task<ParsedPlaylistPtr> loadM3u(QString source, PlaylistFormat format, HttpHeaders headers,
                                       QDeadlineTimer deadline)
{
    const QUrl url(source);
    if (!url::hasSchemeAndHost(url))
        throw FormatError(QStringLiteral("The playlist URL is invalid."));

    auto request = UniversalPlaylistParser::httpClient().get(
        url, headers, UniversalPlaylistParser::_limitWithin(UniversalPlaylistParser::m3uRequestLimit(), deadline),
        kPlaylistCap);
    HttpResponse response = co_await std::move(request);
    // Only 200 to 299 inclusive count as success, so a 304 or a 404 both end here.
    if (response.status < 200 || response.status > 299) {
        throw ClientError(QStringLiteral("Playlist request failed with HTTP %1.").arg(response.status), url,
                          response.status);
    }

    // Bodies run to tens of MB: read them off the UI thread, which only waits.
    auto parsing = offThread([body = std::move(response.body), url, format] { return m3u::parse(body, url, format); });
    // The body is moved into the worker lambda, so this coroutine keeps no copy of it while the
    // parse runs.
    ParsedPlaylistPtr playlist = co_await std::move(parsing);
    co_return playlist;
}

// Past the load's deadline: whichever request was cut short, the load as a
// whole is what did not finish.
bool pastDeadline(const QDeadlineTimer &deadline)
{
    return !deadline.isForever() && deadline.remainingTime() <= 0;
}

[[noreturn]] void failWholeLoad()
{
    // Rounds the deadline up to whole seconds for the message, so 30500 becomes (30500 + 999) /
    // 1000 = 31.
    const qint64 seconds = (UniversalPlaylistParser::loadDeadline().count() + 999) / 1000;
    throw TimeoutError(QStringLiteral("The playlist did not finish loading within %1 seconds.").arg(seconds));
}

// The playlist address itself, then the Xtream API of its server, each once.
// When both fail, the address's own failure is the one told: the API was
// only a guess.
QCoro::Task<ParsedPlaylistPtr> loadM3uWithFallback(QString source, PlaylistFormat format, QString credentials,
                                                   HttpHeaders headers, QDeadlineTimer deadline)
{
    ParsedPlaylistPtr playlist;
    std::exception_ptr failure;
    try {
        // The caller's headers go only to the playlist request; the Xtream fallback below is made
        // without them.
        auto task = loadM3u(source, format, std::move(headers), deadline);
        playlist = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return playlist;
    // The Xtream fallback is tried only when the address itself carries a username and password,
    // no separate credentials were given, and the load's deadline has not passed. Otherwise the
    // M3U failure propagates unchanged.
    if (!UniversalPlaylistParser::parseM3uUrl(source) || !credentials.isEmpty() || pastDeadline(deadline))
        std::rethrow_exception(failure);
    devLog(QStringLiteral("M3U request failed, trying Xtream API: ") + failureKind(failure));
    try {
        // The empty credentials leave _loadXtream to work from the address alone.
        auto xtream = UniversalPlaylistParser::_loadXtream(source, QString(), deadline);
        playlist = co_await std::move(xtream);
    } catch (...) {
        devLog(QStringLiteral("Xtream API unavailable too: ") + failureKind(std::current_exception()));
        // The fallback's own failure reaches only the log, and the first failure is rethrown.
        std::rethrow_exception(failure);
    }
    co_return playlist;
}

// A get.php address: the server's Xtream API first, then the playlist
// address, each once; the address's own failure is the one told.
QCoro::Task<ParsedPlaylistPtr> loadXtreamPlaylistAddress(QString source, HttpHeaders headers, QDeadlineTimer deadline)
{
    ParsedPlaylistPtr playlist;
    std::exception_ptr failure;
    try {
        auto xtream = UniversalPlaylistParser::_loadXtream(source, QString(), deadline);
        playlist = co_await std::move(xtream);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return playlist;
    // With no time left, a second request could only time out, so the Xtream failure stands.
    if (pastDeadline(deadline))
        std::rethrow_exception(failure);
    devLog(QStringLiteral("Xtream playlist unavailable, trying playlist response: ") + failureKind(failure));
    // Unlike the other order, a failure here propagates as is and the logged Xtream failure is
    // dropped. detectFormat gives m3u for a get.php path unless a m3u_plus hint is present.
    auto task = loadM3u(source, UniversalPlaylistParser::detectFormat(source, QString()), std::move(headers), deadline);
    playlist = co_await std::move(task);
    co_return playlist;
}

// Wraps a single media address in a one-entry catalogue. A path ending in ".ts" becomes a live
// channel in group "LIVE", and anything else becomes a movie in group "Movies". All three category
// kinds are always present, with the unused ones empty.
ParsedPlaylistPtr loadDirect(const QString &source)
{
    const QUrl url(source.trimmed());
    if (!url::hasSchemeAndHost(url))
        throw FormatError(QStringLiteral("The media URL is invalid."));
    // The path is decoded and lowercased before the name is taken from it, so
    // "/Films/My%20Movie.MKV" gives a name built from "my movie.mkv".
    const QString path = url.path(QUrl::FullyDecoded).toLower();
    QString name = shownName(m3u::fileStem(path.mid(path.lastIndexOf(u'/') + 1)));
    // An address ending in "/" leaves no file name, hence the fixed fallback.
    if (name.isEmpty())
        name = QStringLiteral("Direct media");
    const QString address = url::encodedText(url);
    if (path.endsWith(QStringLiteral(".ts"))) {
        const QString group = QStringLiteral("LIVE");
        QList<LiveTvChannelPtr> channels{std::make_shared<const LiveTvChannel>(
            name, QString(), address, group, AttributeMap(), QString(), QString(), QString())};
        CategoryMap categories{
            {MediaCategoryKind::live, {group}}, {MediaCategoryKind::movie, {}}, {MediaCategoryKind::series, {}}};
        return std::make_shared<const ParsedPlaylist>(std::move(channels), QList<MediaCatalogItemPtr>(),
                                                      std::move(categories), std::nullopt, std::nullopt);
    }
    const QString group = QStringLiteral("Movies");
    QList<MediaCatalogItemPtr> items{std::make_shared<const MediaCatalogItem>(
        name, QString(), address, group, QStringLiteral("movie"), QList<MediaEpisodePtr>(), AttributeMap(), QString())};
    CategoryMap categories{
        {MediaCategoryKind::live, {}}, {MediaCategoryKind::movie, {group}}, {MediaCategoryKind::series, {}}};
    return std::make_shared<const ParsedPlaylist>(QList<LiveTvChannelPtr>(), std::move(items), std::move(categories),
                                                  std::nullopt, std::nullopt);
}

} // namespace

namespace {

// Picks the loader from the address. Paths ending "/gets.php" or an mpegts/ts output hint go to
// M3U with Xtream fallback. A "/get.php" path with a username and password in the query goes to
// Xtream with M3U fallback. Everything else goes through detectFormat.
QCoro::Task<ParsedPlaylistPtr> loadRoads(QString source, QString credentials, HttpHeaders headers,
                                         QDeadlineTimer deadline)
{
    const QUrl parsed(source.trimmed());
    const bool ok = parsed.isValid();
    // An invalid address leaves path and output empty, so the first two routes are skipped and
    // detectFormat decides.
    const QString path = ok ? parsed.path(QUrl::FullyEncoded).toLower() : QString();
    const QString output = ok ? firstParamLower(parsed, {"output", "o", "format"}) : QString();

    if (path.endsWith(QStringLiteral("/gets.php")) || output == u"mpegts" || output == u"ts") {
        auto task = loadM3uWithFallback(source, UniversalPlaylistParser::detectFormat(source, QString()), credentials,
                                        headers, deadline);
        ParsedPlaylistPtr playlist = co_await std::move(task);
        co_return playlist;
    }

    if (ok && path.endsWith(QStringLiteral("/get.php")) && UniversalPlaylistParser::parseM3uUrl(source)) {
        auto task = loadXtreamPlaylistAddress(source, headers, deadline);
        ParsedPlaylistPtr playlist = co_await std::move(task);
        co_return playlist;
    }

    // This may throw FormatError when nothing about the address is recognised.
    const PlaylistFormat format = UniversalPlaylistParser::detectFormat(source, credentials);
    switch (format) {
    case PlaylistFormat::xtream: {
        auto task = UniversalPlaylistParser::_loadXtream(source, credentials, deadline);
        ParsedPlaylistPtr playlist = co_await std::move(task);
        co_return playlist;
    }
    case PlaylistFormat::m3u:
    case PlaylistFormat::m3uPlus: {
        auto task = loadM3u(source, format, std::move(headers), deadline);
        ParsedPlaylistPtr playlist = co_await std::move(task);
        co_return playlist;
    }
    // Direct media needs no request and is built synchronously after the switch.
    case PlaylistFormat::direct:
        break;
    }
    co_return loadDirect(source);
}

} // namespace

QCoro::Task<ParsedPlaylistPtr> UniversalPlaylistParser::load(QString source, QString credentials, HttpHeaders headers)
{
    httpClient();
    // One deadline starts here and is shared by every request the load makes, including fallbacks.
    const QDeadlineTimer deadline(loadDeadline(), Qt::PreciseTimer);
    try {
        auto roads = loadRoads(std::move(source), std::move(credentials), std::move(headers), deadline);
        ParsedPlaylistPtr playlist = co_await std::move(roads);
        co_return playlist;
    } catch (const TimeoutError &) {
        if (pastDeadline(deadline))
            failWholeLoad();
        throw;
    }
}

// Decides the format by precedence. A username and password both non-empty mean xtream. Otherwise
// a m3u_plus hint or extension means m3uPlus, then a get.php/gets.php path or an M3U/HLS/TS hint
// or extension means m3u, then a video file extension means direct. Anything else raises
// FormatError.
PlaylistFormat UniversalPlaylistParser::detectFormat(const QString &source, const QString &credentials)
{
    const Credentials split = _splitCredentials(credentials);
    if (!split.username.isEmpty() && !split.password.isEmpty())
        return PlaylistFormat::xtream;

    const QUrl url(source);
    const bool ok = url.isValid();
    const QString type = ok ? firstParamLower(url, {"type", "t"}) : QString();
    const QString output = ok ? firstParamLower(url, {"output", "o", "format"}) : QString();
    // An unparsable address is matched as lowercased raw text.
    const QString path = ok ? url.path(QUrl::FullyEncoded).toLower() : source.toLower();

    auto hintIs = [&](std::initializer_list<const char16_t *> values) {
        for (const char16_t *v : values)
            if (type == v || output == v)
                return true;
        return false;
    };
    // This is checked before get.php, so "get.php?type=m3u_plus" gives m3uPlus rather than m3u.
    if (hintIs({u"m3u_plus", u"m3uplus"}) || path.endsWith(QStringLiteral(".m3u_plus")))
        return PlaylistFormat::m3uPlus;
    if (path.contains(QStringLiteral("get.php")) || path.contains(QStringLiteral("gets.php")))
        return PlaylistFormat::m3u;
    if (hintIs({u"m3u", u"m3u8", u"hls", u"mpegts", u"ts"}) || path.endsWith(QStringLiteral(".m3u")) ||
        path.endsWith(QStringLiteral(".m3u8")))
        return PlaylistFormat::m3u;

    // Percent-decoding can bring back a "?" that was encoded in the path, so the extension is cut
    // there: "/clip.mp4%3Fx" becomes "mp4" and gives direct. With no dot, the whole path is
    // compared and matches nothing.
    const QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
    QString extension = decoded.mid(decoded.lastIndexOf(u'.') + 1);
    if (const qsizetype q = extension.indexOf(u'?'); q >= 0)
        extension.truncate(q);
    for (const char16_t *e : {u"ts", u"mp4", u"mkv", u"mov", u"avi"})
        if (extension == e)
            return PlaylistFormat::direct;

    throw FormatError(QStringLiteral("Enter an Xtream server with username and password, or a playable URL."));
}

std::optional<M3uCredentials> UniversalPlaylistParser::parseM3uUrl(const QString &address)
{
    const QUrl url(address.trimmed());
    if (!url::hasSchemeAndHost(url))
        return std::nullopt;
    // The first name is used unless it is missing or blank after trimming, so "?user=a&username="
    // yields "a".
    auto pick = [&url](const char *first, const char *second) {
        const QString a = url::queryParam(url, QString::fromLatin1(first)).value_or(QString()).trimmed();
        if (!a.isEmpty())
            return a;
        return url::queryParam(url, QString::fromLatin1(second)).value_or(QString()).trimmed();
    };
    const QString username = pick("username", "user");
    const QString password = pick("password", "pass");
    // Both parts are required; an address with only a username is not treated as an Xtream
    // address.
    if (username.isEmpty() || password.isEmpty())
        return std::nullopt;
    // The address's origin stands for the server, and path and query are left out.
    return M3uCredentials{url::origin(url), username, password};
}

} // namespace vk
