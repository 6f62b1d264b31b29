#pragma once

#include "base/abort_handle.h"
#include "base/http_client.h"
#include "sources/catalogue.h"

#include <QDateTime>
#include <QDeadlineTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QJsonObject;

namespace vk {

// Server, user name and password found in a playlist address.
struct M3uCredentials {
    QString server;
    QString username;
    QString password;
};

// Account details an Xtream server reports.
struct XtreamAccountInfo {
    QString username;
    std::optional<QString> expiresAt;
};

// Turns the address of an IPTV source (and optionally a credentials text,
// "user:password") into a catalogue, and fetches details and guide entries.
// Static operations only. The operations are implemented in three files:
// playlist_parser.cpp (loading, M3U and direct addresses),
// playlist_parser_xtream.cpp (the Xtream Codes API) and
// playlist_parser_epg.cpp (the now-playing guide).
class UniversalPlaylistParser {
public:
    UniversalPlaylistParser() = delete;

    // ---- loading (playlist_parser.cpp) ----
    static QCoro::Task<void> initialize();
    // `headers` go with the M3U request (the caller's, e.g. the active
    // service's user agent); the Xtream API requests send none.
    static QCoro::Task<ParsedPlaylistPtr> load(QString source, QString credentials, HttpHeaders headers);
    static PlaylistFormat detectFormat(const QString &source, const QString &credentials);
    static std::optional<M3uCredentials> parseM3uUrl(const QString &url);

    // The process-wide client every loader request goes through.
    static HttpClient &httpClient();

    // User name and password from a credentials text, else from the address query.
    static Credentials _credentialsFor(const QString &source, const QString &credentials);
    static Credentials _splitCredentials(const QString &credentials);

    // The limit of one load as a whole, every road it tries included
    // (60 s); tests shorten it. Past it the load fails with a TimeoutError
    // that names it.
    static std::chrono::milliseconds loadDeadline();
    static void setLoadDeadline(std::chrono::milliseconds limit);
    // What one request of a load may take: its own limit, cut to what is
    // left of the load's deadline.
    static std::chrono::milliseconds _limitWithin(std::chrono::milliseconds own, const QDeadlineTimer &deadline);

    // The whole-exchange limit of the M3U request (60 s); tests shorten it.
    static std::chrono::milliseconds m3uRequestLimit();
    static void setM3uRequestLimit(std::chrono::milliseconds limit);

    // ---- Xtream Codes API (playlist_parser_xtream.cpp) ----
    static QCoro::Task<ParsedPlaylistPtr>
    _loadXtream(QString source, QString credentials, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    static QCoro::Task<XtreamAccountInfo> fetchAccountInfo(QString server, QString credentials);
    static QCoro::Task<SeriesInfoPtr> loadSeriesInfo(QString server, QString credentials, QString seriesId);
    static QCoro::Task<QList<MediaEpisodePtr>> loadSeriesEpisodes(QString server, QString credentials,
                                                                  QString seriesId);
    static QCoro::Task<VodInfoPtr> loadVodInfo(QString server, QString credentials, QString vodId);
    static QString buildStreamUrl(const QString &server, const QString &credentials, const QString &episodeId,
                                  const QString &extension);
    // An Xtream live channel's stream address with another extension ("ts",
    // "m3u8"); none for any other channel (M3U entries among them), which
    // plays as it is. A channel counts as an Xtream live stream when its
    // guide address is the server's get_simple_data_table request for its
    // stream_id and its address ends in "/live/…/<stream_id>[.ext]".
    static std::optional<QString> xtreamLiveUrlWithExtension(const LiveTvChannel &channel, const QString &extension);
    // The player_api.php address of a server address (path rewritten, query kept for the caller to replace).
    static QUrl _xtreamEndpoint(const QUrl &server);
    // Stream address of kind "live", "movie" or "series" on a server.
    static QString _xtreamUrl(const QUrl &server, const QString &kind, const QString &username, const QString &password,
                              const QString &streamId, const QString &extension);
    // The limit of every Xtream request (45 s); tests shorten it.
    static std::chrono::milliseconds xtreamRequestLimit();
    static void setXtreamRequestLimit(std::chrono::milliseconds limit);

    // ---- now-playing guide (playlist_parser_epg.cpp) ----
    // Never fails: a failure is logged and gives nothing.
    // An aborted lookup stops its download and its scan's answer and gives
    // nothing, without a log line.
    static QCoro::Task<std::optional<NowPlayingProgram>> loadEpgForChannel(LiveTvChannelPtr channel,
                                                                           AbortHandlePtr abort = {});
    // The limit of a guide request (30 s); tests shorten it.
    static std::chrono::milliseconds epgRequestLimit();
    static void setEpgRequestLimit(std::chrono::milliseconds limit);
    // The clock the lookup compares programme times with; an empty function
    // restores the system clock.
    static void setEpgClockForTests(std::function<QDateTime()> clock);

    // The steps of the lookup, open to tests. The readers take the raw body
    // and the current time and fail with a FormatError.
    static std::optional<NowPlayingProgram> _currentXmltvProgramme(QByteArrayView body, const QString &channelId,
                                                                   const QDateTime &now);
    static std::optional<NowPlayingProgram> _currentXtreamProgramme(const QByteArray &body, const QDateTime &now);
    static std::optional<QDateTime> _parseXmltvTime(const QString &text);
    static std::optional<QDateTime> _programmeTime(const QJsonObject &listing, const QString &name,
                                                   const QString &fallbackName);
    static QString _xmltvElement(const QString &content, const QString &name);
    static QString _decodeXmlText(const QString &text);
    static QString _decodeXtreamText(const QString &text);
};

} // namespace vk
