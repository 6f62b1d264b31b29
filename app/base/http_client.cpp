#include "base/http_client.h"

#include "base/errors.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoroNetworkReply>

namespace vk {

namespace {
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
        return QStringLiteral("Too many redirects");
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("Insecure redirect refused");
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("Unsupported address scheme");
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

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpHeaders headers, std::chrono::milliseconds limit)
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    co_return co_await exchange(std::move(request), QByteArrayLiteral("GET"), {}, limit);
}

QCoro::Task<HttpResponse> HttpClient::postForm(QUrl url, url::QueryItems form, HttpHeaders headers,
                                               std::chrono::milliseconds limit)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    co_return co_await exchange(std::move(request), QByteArrayLiteral("POST"), url::encodeForm(form), limit);
}

QCoro::Task<HttpResponse> HttpClient::exchange(QNetworkRequest request, QByteArray verb, QByteArray body,
                                               std::chrono::milliseconds limit)
{
    const QUrl url = request.url();
    if (m_closed)
        throw StateError(QStringLiteral("The HTTP client is closed."));

    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    QNetworkReply *raw = verb == "GET" ? m_manager->get(request) : m_manager->sendCustomRequest(request, verb, body);
    // Owned here; deleted later so that queued signals never reach a dead object.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(raw, [](QNetworkReply *r) { r->deleteLater(); });
    ++m_pending;
    QPointer<HttpClient> self(this);

    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the limit is a promise to the caller.
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, raw, [&timedOut, raw] {
        timedOut = true;
        raw->abort();
    });
    deadline.start(limit);

    if (!raw->isFinished())
        co_await raw;
    deadline.stop();
    if (self)
        --m_pending;

    if (timedOut) {
        throw TimeoutError(QStringLiteral("The request did not finish within %1 seconds.")
                               .arg(static_cast<double>(limit.count()) / 1000.0));
    }

    const QVariant statusAttr = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid() || statusAttr.toInt() <= 0) {
        if (raw->error() == QNetworkReply::OperationCanceledError && (!self || m_closed))
            throw StateError(QStringLiteral("The HTTP client is closed."));
        throw ClientError(transportMessage(raw->error()), url);
    }

    HttpResponse response;
    response.status = statusAttr.toInt();
    response.body = raw->readAll();
    response.contentType = raw->rawHeader(QByteArrayLiteral("Content-Type"));
    response.url = raw->url();
    // A reply cut short after the headers is a transport failure, not a body.
    const auto err = raw->error();
    if (err == QNetworkReply::RemoteHostClosedError || err == QNetworkReply::UnknownNetworkError ||
        err == QNetworkReply::OperationCanceledError) {
        throw ClientError(transportMessage(err), url, response.status);
    }
    co_return response;
}

} // namespace vk
