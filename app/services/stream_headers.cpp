/*
 * Builds the headers of stream requests: forActiveService reads the active service's user agent
 * and referrer through SavedServiceLookup, falling back to empty fields, and hands them to
 * compose, which adds the fixed Accept and the address's origin.
 */
#include "services/stream_headers.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "base/url_util.h"

#include <QUrl>

#include <exception>
#include <optional>

namespace vk {

namespace {

const QByteArray kDefaultUserAgent = QByteArrayLiteral("VLC/3.0.21 LibVLC/3.0.21");

} // namespace

HttpHeaders StreamHeaders::compose(const QString &url, const ServiceStreamFields &fields)
{
    // An address whose origin is empty leaves out Origin, and also Referer unless the record names
    // a referrer.
    const QString origin = url::origin(QUrl(url.trimmed()));
    const QString userAgent = fields.userAgent.trimmed();
    const QString referrer = fields.referrer.trimmed();
    HttpHeaders headers;
    headers.append({QByteArrayLiteral("User-Agent"), userAgent.isEmpty() ? kDefaultUserAgent : userAgent.toUtf8()});
    headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("*/*")});
    // An empty referrer sends the origin instead.
    const QString referer = referrer.isEmpty() ? origin : referrer;
    if (!referer.isEmpty())
        headers.append({QByteArrayLiteral("Referer"), referer.toUtf8()});
    if (!origin.isEmpty())
        headers.append({QByteArrayLiteral("Origin"), origin.toUtf8()});
    return headers;
}

QCoro::Task<HttpHeaders> StreamHeaders::forActiveService(QString url)
{
    ServiceStreamFields fields;
    try {
        // A key of the wrong type raises FormatError here, which the catch below turns into the
        // defaults.
        const QString id = SavedServiceLookup::activeServiceId();
        if (!id.isEmpty()) {
            auto read = SavedServiceLookup::readStreamFields(id);
            const std::optional<ServiceStreamFields> stored = co_await std::move(read);
            // No record (a service removed meanwhile): the defaults, as for no service.
            if (stored)
                fields = *stored;
        }
    } catch (const std::exception &error) {
        // The stream still plays with the defaults; the log names the kind
        // only, as the record holds the service's password.
        fields = {};
        devLog(QStringLiteral("Active service's stream headers unreadable (%1); using the defaults.")
                   .arg(errorKind(error)));
    }
    // Reached on every path, after a failure too, which is why the call always yields headers.
    co_return compose(url, fields);
}

} // namespace vk
