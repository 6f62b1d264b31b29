#pragma once

#include "base/url_util.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace vk {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

inline constexpr qint64 kMiB = 1024 * 1024;

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QByteArray contentType; // the Content-Type header as sent, empty when absent
    QUrl url;               // the address finally answered (after redirects)
};

// The HTTP client over QNetworkAccessManager. Every exchange has a deadline
// for the whole of it (connect, headers and body) and a cap on the body in
// bytes (after decompression); any status the server answers is returned to
// the caller, who decides what counts as success.
// Failures: TimeoutError past the deadline, ClientError for transport
// failures (refused, unknown host, TLS, a reply cut short, broken or not
// decompressible, a redirect loop) and for a body past the cap, which is
// refused from its Content-Length or as soon as the bytes read pass it.
// Certificate errors always fail.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers, std::chrono::milliseconds limit, qint64 maxBytes);
    // POST of an HTML form, UTF-8, application/x-www-form-urlencoded.
    QCoro::Task<HttpResponse> postForm(QUrl url, url::QueryItems form, HttpHeaders headers,
                                       std::chrono::milliseconds limit, qint64 maxBytes);
    // Aborts what is in flight; later requests fail with a StateError.
    void close();
    bool isClosed() const { return m_closed; }

    // Number of exchanges in flight (for tests and shutdown).
    int pending() const { return m_pending; }

private:
    // One request, no redirect followed: a redirect comes back as its target.
    struct Hop {
        HttpResponse response;
        std::optional<QUrl> redirect;
    };
    QCoro::Task<HttpResponse> exchange(QNetworkRequest request, QByteArray verb, QByteArray body,
                                       std::chrono::milliseconds limit, qint64 maxBytes);
    QCoro::Task<Hop> exchangeOnce(QNetworkRequest request, QByteArray verb, QByteArray body,
                                  std::chrono::milliseconds limit, std::chrono::milliseconds wholeLimit,
                                  qint64 maxBytes);

    QNetworkAccessManager *m_manager;
    bool m_closed = false;
    int m_pending = 0;
};

} // namespace vk
