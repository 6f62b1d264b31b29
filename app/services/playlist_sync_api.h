#pragma once

#include "base/http_client.h"
#include "base/url_util.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>

namespace vk {

// One playlist of the device's list on the portal.
struct ServerPlaylist {
    QString id;
    QString name;
    QString type; // "m3u" or "xtream"
    QString url;  // the M3U address, or the Xtream server address
    QString username;
    QString password;
    bool protectionRequired = false;

    // Reads one playlist object of the portal; FormatError("Invalid server
    // playlist") when it lacks an id, a name, a known type or an address.
    static ServerPlaylist fromJson(const QJsonObject &object);

    bool operator==(const ServerPlaylist &) const = default;
};

// What the device sends to register a playlist on the portal. Every field
// has a default so that callers name only what they send.
struct ServerPlaylistInput {
    QString name{};
    QString password{};
    QString protectionCode{}; // empty: the playlist is not protected
    QString type{};
    QString url{};
    QString username{};
};

// What the device sends to change a playlist on the portal.
struct ServerPlaylistEdit {
    QString accessCode{}; // the code the user unlocked this playlist with, or empty
    QString id{};
    QString name{};
    QString password{};
    QString protectionCode{}; // the new protection code, or empty
    QString type{};
    QString url{};
    QString username{};
};

// Client of the portal's API for the device's playlist list. Each instance
// has its own HTTP client; the owner calls close() when done. Every request
// is keyed by the device's MAC-form identifier and device key. Failures:
// TimeoutError, the HTTP client's ClientError, StateError for a status
// other than 200 or a rejected request, FormatError for replies that cannot
// be read. Nothing here is logged or shown.
class PlaylistSyncApi {
public:
    PlaylistSyncApi();
    ~PlaylistSyncApi();
    PlaylistSyncApi(const PlaylistSyncApi &) = delete;
    PlaylistSyncApi &operator=(const PlaylistSyncApi &) = delete;

    QCoro::Task<QList<ServerPlaylist>> getLists(QString mac, QString key);
    QCoro::Task<ServerPlaylist> addList(QString mac, QString key, ServerPlaylistInput list);
    QCoro::Task<ServerPlaylist> updateList(QString mac, QString key, ServerPlaylistEdit list);
    QCoro::Task<void> deleteList(QString mac, QString key, QString id);
    // True only when the portal confirms the code.
    QCoro::Task<bool> verifyProtectionCode(QString mac, QString key, QString id, QString code);
    // Releases the HTTP client; requests in flight and later ones fail with a StateError.
    void close();

    const QUrl &endpoint() const { return _endpoint; }

    // The portal's API address: VK_PORTAL_ENDPOINT from the environment when
    // set (tests point it at a loopback server), else the build's setting.
    // Empty (either of them set to nothing): there is no portal.
    static QUrl endpointUrl();
    // False when the endpoint is empty: services stay on the device only.
    static bool portalConfigured();
    // A failure of the way to the portal (no address, refused, timed out),
    // not an answer of the portal.
    static bool isTransportFailure(const std::exception &error);
    // The portal cannot take a request now: a transport failure, a status
    // of 500 or more, or a reply that is not its JSON. A refusal it answers
    // (ok false, another status) is not one.
    static bool portalCannotAnswer(const std::exception &error);

    // The limit of one whole exchange (15 s); tests shorten it.
    static std::chrono::milliseconds requestLimit();
    static void setRequestLimit(std::chrono::milliseconds limit);

    // The reply decoded by the charset its content type names (JSON without
    // one as UTF-8, anything else as Latin-1) and read as JSON.
    static QJsonValue _decodeReply(const QByteArray &body, const QByteArray &contentType);

private:
    QCoro::Task<QJsonObject> _request(url::QueryItems params, bool get = false);

    std::unique_ptr<HttpClient> _client;
    QUrl _endpoint;
};

} // namespace vk
