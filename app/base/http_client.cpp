#include "base/http_client.h"

#include "base/errors.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoroNetworkReply>

#include <algorithm>
#include <optional>

namespace vk {

namespace {
// The length a reply announces. Qt joins repeated headers with ", " and then
// reads no number at all, so the values are read here: copies of one value
// are that value, differing ones make the reply unreadable (which body is
// the one meant cannot be known).
struct Announced {
    std::optional<qint64> length;
    bool conflicting = false;
};
Announced announcedLength(const QNetworkReply *reply)
{
    Announced out;
    const QByteArray header = reply->rawHeader(QByteArrayLiteral("Content-Length"));
    if (header.isEmpty())
        return out;
    for (const QByteArray &part : header.split(',')) {
        bool ok = false;
        const qint64 value = part.trimmed().toLongLong(&ok);
        if (!ok || value < 0)
            continue;
        if (out.length && *out.length != value) {
            out.conflicting = true;
            out.length.reset();
            return out;
        }
        out.length = value;
    }
    return out;
}

// Short texts for transport failures. Qt's errorString() names the address,
// which may hold a password, so it is never used.
QString transportMessage(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Connection closed by the server");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Server not found");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Secure connection failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("Network unavailable");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("The server redirects in a loop");
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("Insecure redirect refused");
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("Unsupported address scheme");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("The server sent a malformed reply");
    case QNetworkReply::UnknownContentError:
        return QStringLiteral("The reply could not be decoded");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("Proxy failure");
    default:
        return QStringLiteral("Network request failed");
    }
}

// Qt sets an error for every status from 400 on as well (not found, server
// error, ...): those replies go to the caller, who reads the status. Codes
// under 100 are the connection's own (closed, timed out, reset) and fail
// whatever the status.
bool onlyTheStatus(QNetworkReply::NetworkError error, int status)
{
    return status >= 400 && error >= QNetworkReply::ProxyConnectionRefusedError;
}

QString sizeText(qint64 bytes)
{
    if (bytes >= kMiB)
        return QStringLiteral("%1 MB").arg(bytes / kMiB);
    if (bytes >= 1024)
        return QStringLiteral("%1 KB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// What Qt holds for us between two reads. Qt stops reading from the socket
// while it is full, so a body past the cap never piles up in memory.
constexpr qint64 kReadBuffer = 1024 * 1024;
} // namespace

HttpClient::HttpClient(QObject *parent) : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    // Every exchange opens afresh; nothing is cached between requests.
    m_manager->setAutoDeleteReplies(false);
}

HttpClient::~HttpClient()
{
    // Waiting callers get a failure instead of waiting forever.
    close();
}

void HttpClient::close()
{
    m_closed = true;
    const auto replies = m_manager->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->abort();
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpHeaders headers, std::chrono::milliseconds limit,
                                          qint64 maxBytes)
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    co_return co_await exchange(std::move(request), QByteArrayLiteral("GET"), {}, limit, maxBytes);
}

QCoro::Task<HttpResponse> HttpClient::postForm(QUrl url, url::QueryItems form, HttpHeaders headers,
                                               std::chrono::milliseconds limit, qint64 maxBytes)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    co_return co_await exchange(std::move(request), QByteArrayLiteral("POST"), url::encodeForm(form), limit, maxBytes);
}

QCoro::Task<HttpResponse> HttpClient::exchange(QNetworkRequest request, QByteArray verb, QByteArray body,
                                               std::chrono::milliseconds limit, qint64 maxBytes)
{
    // Redirects are followed here, each hop a request of its own: Qt's own
    // following can hand the hop's Content-Encoding on to the next reply when
    // the hop's body comes compressed and in pieces, and the good body then
    // fails to decode. Its rules are kept: at most 50 hops, never from https
    // to http, and 303 (or 301/302 after a POST) goes on as a GET without body.
    constexpr int kMaxRedirects = 50;
    QElapsedTimer clock;
    clock.start();
    for (int hops = 0;; ++hops) {
        const auto left = limit - std::chrono::milliseconds(clock.elapsed());
        Hop hop =
            co_await exchangeOnce(request, verb, body, std::max(left, std::chrono::milliseconds(0)), limit, maxBytes);
        if (!hop.redirect)
            co_return std::move(hop.response);
        const QUrl from = request.url();
        const QUrl to = from.resolved(*hop.redirect);
        if (hops + 1 > kMaxRedirects)
            throw ClientError(transportMessage(QNetworkReply::TooManyRedirectsError), from, hop.response.status);
        const QString scheme = to.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            throw ClientError(transportMessage(QNetworkReply::ProtocolUnknownError), from, hop.response.status);
        if (from.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))
            throw ClientError(transportMessage(QNetworkReply::InsecureRedirectError), from, hop.response.status);
        const int status = hop.response.status;
        if (status == 303 || ((status == 301 || status == 302) && verb == "POST")) {
            verb = QByteArrayLiteral("GET");
            body.clear();
            request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        }
        request.setUrl(to);
    }
}

QCoro::Task<HttpClient::Hop> HttpClient::exchangeOnce(QNetworkRequest request, QByteArray verb, QByteArray body,
                                                      std::chrono::milliseconds limit,
                                                      std::chrono::milliseconds wholeLimit, qint64 maxBytes)
{
    const QUrl url = request.url();
    if (m_closed)
        throw StateError(QStringLiteral("The HTTP client is closed."));
    if (limit.count() <= 0) {
        throw TimeoutError(QStringLiteral("The request did not finish within %1 seconds.")
                               .arg(static_cast<double>(wholeLimit.count()) / 1000.0));
    }

    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt's ratio check refuses highly compressible replies that are fine (a
    // guide of repeated entries); the cap bounds what decompression can make.
    request.setDecompressedSafetyCheckThreshold(-1);

    QNetworkReply *raw = verb == "GET" ? m_manager->get(request) : m_manager->sendCustomRequest(request, verb, body);
    // Owned here; deleted later so that queued signals never reach a dead object.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(raw, [](QNetworkReply *r) { r->deleteLater(); });
    raw->setReadBufferSize(kReadBuffer);
    ++m_pending;
    QPointer<HttpClient> self(this);

    enum class Stopped { no, deadline, cap };
    Stopped stopped = Stopped::no;
    HttpResponse response;
    QByteArray &received = response.body;
    // The body is taken as it comes, so the cap holds for what is in memory.
    const auto take = [&stopped, &received, raw, maxBytes] {
        const qint64 available = raw->bytesAvailable();
        if (available <= 0 || stopped != Stopped::no)
            return;
        if (received.size() + available > maxBytes) {
            stopped = Stopped::cap;
            raw->abort();
            return;
        }
        const qsizetype at = received.size();
        received.resize(at + available);
        const qint64 got = raw->read(received.data() + at, available);
        received.resize(at + qMax<qint64>(got, 0));
    };
    // Connections that reach the locals above end with this object, before the frame goes.
    QObject scope;
    QObject::connect(raw, &QIODevice::readyRead, &scope, take);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &scope, [&stopped, &received, raw, maxBytes] {
        const std::optional<qint64> length = announcedLength(raw).length;
        if (!length || stopped != Stopped::no)
            return;
        const qint64 announced = *length;
        if (announced > maxBytes) {
            stopped = Stopped::cap;
            raw->abort();
        } else if (announced > received.capacity()) {
            received.reserve(announced);
        }
    });

    QTimer deadline;
    deadline.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the limit is a promise to the caller.
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &scope, [&stopped, raw] {
        stopped = Stopped::deadline;
        raw->abort();
    });
    deadline.start(limit);

    if (!raw->isFinished())
        co_await raw;
    deadline.stop();
    if (self)
        --m_pending;
    take();

    if (stopped == Stopped::deadline) {
        throw TimeoutError(QStringLiteral("The request did not finish within %1 seconds.")
                               .arg(static_cast<double>(wholeLimit.count()) / 1000.0));
    }
    const QVariant statusAttr = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    if (stopped == Stopped::cap)
        throw ClientError(QStringLiteral("The reply is larger than %1.").arg(sizeText(maxBytes)), url, status);

    const auto error = raw->error();
    if (error == QNetworkReply::OperationCanceledError && (!self || m_closed))
        throw StateError(QStringLiteral("The HTTP client is closed."));
    if (status <= 0)
        throw ClientError(transportMessage(error), url);
    // A redirect's own body is dropped unread, whatever state it came in.
    const QVariant target = raw->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (status >= 300 && status < 400 && target.isValid() && !target.toUrl().isEmpty()) {
        Hop hop;
        hop.response.status = status;
        hop.redirect = target.toUrl();
        co_return hop;
    }
    // A reply cut short, broken or not decompressible is a failure, not a body.
    if (error != QNetworkReply::NoError && !onlyTheStatus(error, status))
        throw ClientError(transportMessage(error), url, status);
    // Qt drops Content-Length when it decompresses; otherwise the body must
    // match it (204 and 304 have none, whatever the header says).
    const Announced announced = announcedLength(raw);
    if (announced.conflicting)
        throw ClientError(QStringLiteral("The reply announced conflicting lengths"), url, status);
    if (announced.length && *announced.length != received.size() && status != 204 && status != 304) {
        throw ClientError(received.size() < *announced.length ? QStringLiteral("The reply was cut short")
                                                              : QStringLiteral("The reply is longer than it announced"),
                          url, status);
    }

    response.status = status;
    response.contentType = raw->rawHeader(QByteArrayLiteral("Content-Type"));
    response.url = raw->url();
    co_return Hop{std::move(response), std::nullopt};
}

} // namespace vk
