/*
 * Talks to the portal's playlist API. Each public call builds parameters keyed by the device's MAC
 * and key and hands them to _request. _request sends a GET or a form POST under a shared time
 * limit and reply cap, rejects any status other than 200, and decodes the body by its content-type
 * charset. It then requires a top-level object whose ok member is the boolean true. The static
 * classifiers sort the resulting exceptions into failures of the way to the portal and trouble the
 * portal reports. close() releases the client, and the destructor also calls it.
 */
#include "services/playlist_sync_api.h"

#include "base/errors.h"
#include "base/json_text.h"
#include "build_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

namespace vk {

namespace {

// Shared by all instances and read when each request starts, so setRequestLimit affects only
// requests sent afterwards.
std::chrono::milliseconds g_requestLimit{15000};
// A reply holds an account's few lists: some KB.
constexpr qint64 kReplyCap = 4 * kMiB;

// Only a JSON boolean true counts; the string "true" or the number 1 reads as false.
bool isTrue(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

// Name, type, then the address and credentials by type; an unknown type sends none.
void appendPlaylist(url::QueryItems &params, const QString &name, const QString &type, const QString &address,
                    const QString &username, const QString &password)
{
    params.append({QStringLiteral("nombre"), name});
    params.append({QStringLiteral("tipo"), type});
    // Compared case-sensitively: "M3U" or an unknown type sends only the name and type.
    if (type == u"m3u") {
        params.append({QStringLiteral("url"), address});
    } else if (type == u"xtream") {
        params.append({QStringLiteral("host"), address});
        params.append({QStringLiteral("usuario"), username});
        params.append({QStringLiteral("contrasena"), password});
    }
}

// The playlist object a change request answers with.
ServerPlaylist replyPlaylist(const QJsonObject &reply, const QString &failure)
{
    const QJsonValue list = reply.value(QLatin1String("lista"));
    // A missing member reads as undefined and fails here with the caller's message; a malformed
    // object instead fails inside fromJson with its own message.
    if (!list.isObject())
        throw FormatError(failure);
    return ServerPlaylist::fromJson(list.toObject());
}

// A status other than 200: the portal answered, but maybe only that it is in trouble.
class PortalStatusError : public StateError {
public:
    // portalCannotAnswer reads the status back from this type to tell server errors (500 and up)
    // from refusals.
    explicit PortalStatusError(int status)
        : StateError(QStringLiteral("Playlist API HTTP ") + QString::number(status)), m_status(status)
    {
    }
    int status() const noexcept { return m_status; }

private:
    int m_status;
};

url::QueryItems deviceParams(const QString &action, const QString &mac, const QString &key)
{
    return {{QStringLiteral("action"), action}, {QStringLiteral("mac"), mac}, {QStringLiteral("clave"), key}};
}

struct ContentType {
    QByteArray mime;
    std::optional<QByteArray> charset;
};

// Example: `text/html; Charset="UTF-8"` gives mime "text/html" and charset "utf-8". Parts without
// '=' are skipped, and only the first charset parameter counts.
ContentType parseContentType(const QByteArray &header)
{
    const QList<QByteArray> parts = header.split(';');
    ContentType out;
    out.mime = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0 || part.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        // Quotes are stripped only when both ends have one; a lone quote stays in the name.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        out.charset = value.trimmed().toLower();
        break;
    }
    return out;
}

[[noreturn]] void undecodable()
{
    throw FormatError(QStringLiteral("The portal reply could not be decoded."));
}

QString decodeStrict(QStringConverter::Encoding encoding, const QByteArray &body)
{
    // The whole body is decoded in one call, and any error the decoder flags rejects the reply
    // rather than passing replacement characters on.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        undecodable();
    return text;
}

QString decodeBody(const QByteArray &body, const QByteArray &contentTypeHeader)
{
    const ContentType type = parseContentType(contentTypeHeader);
    if (type.charset) {
        const QByteArray &name = *type.charset;
        // ASCII is checked by hand: any byte of 0x80 or above rejects the reply, and otherwise
        // Latin-1 maps the bytes unchanged.
        if (name == "us-ascii" || name == "ascii") {
            for (const char c : body) {
                if (static_cast<unsigned char>(c) >= 0x80)
                    undecodable();
            }
            return QString::fromLatin1(body);
        }
        // encodingForName returns an empty optional for a name Qt does not know, which falls
        // through below.
        if (const auto encoding = QStringConverter::encodingForName(name.constData()))
            return decodeStrict(*encoding, body);
        // A charset we do not know reads as if none were named.
    }
    // "application/problem+json" also counts as JSON. Example: "text/plain" with no charset
    // decodes as Latin-1, which maps every byte and never fails.
    const bool json = type.mime == "application/json" || type.mime.endsWith("+json");
    if (json)
        return decodeStrict(QStringConverter::Utf8, body);
    return QString::fromLatin1(body);
}

} // namespace

ServerPlaylist ServerPlaylist::fromJson(const QJsonObject &object)
{
    ServerPlaylist out;
    out.id = jsonValueText(object.value(QLatin1String("id")));
    out.name = jsonValueText(object.value(QLatin1String("nombre")));
    // The type is lowered before the check, so "XTREAM" is accepted and stored as "xtream". The
    // address is then read from "host" for xtream and from "url" otherwise.
    out.type = jsonValueText(object.value(QLatin1String("tipo"))).toLower();
    out.url = jsonValueText(object.value(out.type == u"xtream" ? QLatin1String("host") : QLatin1String("url")));
    if (out.id.isEmpty() || out.name.isEmpty() || (out.type != u"m3u" && out.type != u"xtream") || out.url.isEmpty())
        throw FormatError(QStringLiteral("Invalid server playlist"));
    // Username and password are optional and go unchecked; only id, name, type and address make an
    // object invalid.
    out.username = jsonValueText(object.value(QLatin1String("usuario")));
    const QJsonValue password = object.value(QLatin1String("contrasena"));
    // "contrasena" wins whenever present, even if empty; the accented key is read only when it is
    // null or absent.
    out.password = password.isNull() || password.isUndefined()
                       ? jsonValueText(object.value(QStringLiteral("contraseña")))
                       : jsonValueText(password);
    // Either flag name sets protection, and each counts only as a JSON true.
    out.protectionRequired =
        isTrue(object.value(QLatin1String("protected"))) || isTrue(object.value(QLatin1String("protegida")));
    return out;
}

// The endpoint is fixed at construction; a later change to the environment does not affect this
// instance.
PlaylistSyncApi::PlaylistSyncApi() : _client(std::make_unique<HttpClient>()), _endpoint(endpointUrl()) {}

PlaylistSyncApi::~PlaylistSyncApi()
{
    close();
}

void PlaylistSyncApi::close()
{
    if (!_client)
        return;
    // Requests in flight end with a StateError now; the object goes once
    // their continuations have unwound.
    _client->close();
    // Nulling _client makes a second close() a no-op and makes _request throw for later calls. The
    // client object itself is deleted on a later event-loop turn, not here.
    _client.release()->deleteLater();
}

QUrl PlaylistSyncApi::endpointUrl()
{
    // A set but empty (or blank after trimming) variable gives an empty URL, overriding the build
    // setting and meaning no portal.
    if (qEnvironmentVariableIsSet("VK_PORTAL_ENDPOINT"))
        return QUrl(qEnvironmentVariable("VK_PORTAL_ENDPOINT").trimmed());
    return QUrl(QStringLiteral(VK_DEFAULT_PORTAL_ENDPOINT).trimmed());
}

bool PlaylistSyncApi::portalConfigured()
{
    return !endpointUrl().isEmpty();
}

bool PlaylistSyncApi::isTransportFailure(const std::exception &error)
{
    // A timeout counts as a transport failure whatever else the error carries.
    if (dynamic_cast<const TimeoutError *>(&error))
        return true;
    // A status means the portal answered.
    const auto *client = dynamic_cast<const ClientError *>(&error);
    // Status 0 means no HTTP answer arrived; any other status is the portal's reply.
    return client && client->status() == 0;
}

bool PlaylistSyncApi::portalCannotAnswer(const std::exception &error)
{
    if (isTransportFailure(error))
        return true;
    // Statuses below 500, such as 403, are refusals the portal answered, so they return false.
    if (const auto *status = dynamic_cast<const PortalStatusError *>(&error))
        return status->status() >= 500;
    // A reply that is not the portal's JSON: a proxy's page, a cut body.
    return dynamic_cast<const FormatError *>(&error) != nullptr;
}

std::chrono::milliseconds PlaylistSyncApi::requestLimit()
{
    return g_requestLimit;
}
void PlaylistSyncApi::setRequestLimit(std::chrono::milliseconds limit)
{
    g_requestLimit = limit;
}

QJsonValue PlaylistSyncApi::_decodeReply(const QByteArray &body, const QByteArray &contentType)
{
    const QString text = decodeBody(body, contentType);
    // Qt reads only an object or an array at the top; inside an array any
    // value is read, so a bare value is rejected later instead of failing here.
    QJsonParseError error;
    // The text is re-encoded to UTF-8 because fromJson takes bytes. Examples: body `42` becomes
    // `[42]`, one number, returned here and rejected by _request as not an object. Body `1,2`
    // gives two values and an empty body gives none; both fail with "no value".
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw FormatError(
            QStringLiteral("The reply is not valid JSON: %1")
                .arg(error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("no value")));
    return doc.array().at(0);
}

QCoro::Task<QJsonObject> PlaylistSyncApi::_request(url::QueryItems params, bool get)
{
    // Checked before any suspension, so a call after close() fails at once.
    if (!_client)
        throw StateError(QStringLiteral("The HTTP client is closed."));
    // The reference is used only to start the request, never after the co_await.
    HttpClient &client = *_client;
    HttpResponse response;
    if (get) {
        // GET carries the parameters in the query string, while POST sends them as a form body;
        // both use the same limit and cap.
        auto task = client.get(url::withQuery(_endpoint, params), {}, g_requestLimit, kReplyCap);
        response = co_await std::move(task);
    } else {
        auto task = client.postForm(_endpoint, std::move(params), {}, g_requestLimit, kReplyCap);
        response = co_await std::move(task);
    }
    // Only statics from here on: the instance may be gone.
    if (response.status != 200)
        throw PortalStatusError(response.status);
    const QJsonValue reply = _decodeReply(response.body, response.contentType);
    // A missing or false ok becomes a StateError, which portalCannotAnswer does not treat as the
    // portal being unable to answer.
    if (!reply.isObject() || !isTrue(reply.toObject().value(QLatin1String("ok"))))
        throw StateError(QStringLiteral("Playlist API rejected the request"));
    co_return reply.toObject();
}

QCoro::Task<QList<ServerPlaylist>> PlaylistSyncApi::getLists(QString mac, QString key)
{
    auto task = _request(deviceParams(QStringLiteral("get_lists"), mac, key), true);
    const QJsonObject reply = co_await std::move(task);
    const QJsonValue lists = reply.value(QLatin1String("listas"));
    if (!lists.isArray())
        throw FormatError(QStringLiteral("Invalid playlist response"));
    QList<ServerPlaylist> out;
    const QJsonArray array = lists.toArray();
    out.reserve(array.size());
    // One malformed element fails the whole list rather than being skipped.
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            throw FormatError(QStringLiteral("Invalid server playlist"));
        out.append(ServerPlaylist::fromJson(element.toObject()));
    }
    co_return out;
}

QCoro::Task<ServerPlaylist> PlaylistSyncApi::addList(QString mac, QString key, ServerPlaylistInput list)
{
    url::QueryItems params = deviceParams(QStringLiteral("add_list"), mac, key);
    appendPlaylist(params, list.name, list.type, list.url, list.username, list.password);
    // An empty code omits the parameter, so the playlist is sent as unprotected.
    if (!list.protectionCode.isEmpty())
        params.append({QStringLiteral("lista_password"), list.protectionCode});
    auto task = _request(std::move(params));
    const QJsonObject reply = co_await std::move(task);
    co_return replyPlaylist(reply, QStringLiteral("Invalid added playlist"));
}

QCoro::Task<ServerPlaylist> PlaylistSyncApi::updateList(QString mac, QString key, ServerPlaylistEdit list)
{
    url::QueryItems params = deviceParams(QStringLiteral("edit_list"), mac, key);
    params.append({QStringLiteral("id"), list.id});
    appendPlaylist(params, list.name, list.type, list.url, list.username, list.password);
    // Each code is sent only when non-empty.
    if (!list.accessCode.isEmpty())
        params.append({QStringLiteral("access_code"), list.accessCode});
    if (!list.protectionCode.isEmpty())
        params.append({QStringLiteral("lista_password"), list.protectionCode});
    auto task = _request(std::move(params));
    const QJsonObject reply = co_await std::move(task);
    co_return replyPlaylist(reply, QStringLiteral("Invalid edited playlist"));
}

QCoro::Task<void> PlaylistSyncApi::deleteList(QString mac, QString key, QString id)
{
    url::QueryItems params = deviceParams(QStringLiteral("delete_list"), mac, key);
    params.append({QStringLiteral("id"), id});
    auto task = _request(std::move(params));
    // Only _request's checks apply; the reply's content is not read.
    co_await std::move(task);
}

QCoro::Task<bool> PlaylistSyncApi::verifyProtectionCode(QString mac, QString key, QString id, QString code)
{
    url::QueryItems params = deviceParams(QStringLiteral("verify_list_password"), mac, key);
    params.append({QStringLiteral("id"), id});
    params.append({QStringLiteral("lista_password"), code});
    auto task = _request(std::move(params));
    const QJsonObject reply = co_await std::move(task);
    // A missing or non-boolean verified member counts as not confirmed.
    co_return isTrue(reply.value(QLatin1String("verified")));
}

} // namespace vk
