// Request headers of every stream and every M3U request, from the active
// service's user agent and referrer.
#include "base/json_text.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "base/url_util.h"
#include "playback/iptv_player.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>
#include <QVariant>

namespace vk {

namespace {
const QByteArray kDefaultUserAgent = QByteArrayLiteral("VLC/3.0.21 LibVLC/3.0.21");

} // namespace

QCoro::Task<HttpHeaders> IptvPlayer::httpHeadersFor(QString url)
{
    const QString origin = url::origin(QUrl(url.trimmed()));
    QString userAgent;
    QString referrer;
    try {
        // Read afresh every time: a change of the active service or of its
        // record applies to the very next request.
        const QString id =
            KeyValueStore::instance().getString(QStringLiteral("active_playlist_id")).value_or(QString());
        if (!id.isEmpty()) {
            auto read = SecureStore::read(QStringLiteral("playlist_service_") + id);
            const std::optional<QString> record = co_await std::move(read);
            if (record) {
                QJsonParseError error{};
                const QJsonDocument doc = QJsonDocument::fromJson(record->toUtf8(), &error);
                if (error.error == QJsonParseError::NoError && doc.isObject()) {
                    const QJsonObject object = doc.object();
                    userAgent = jsonValueText(object.value(QStringLiteral("userAgent"))).trimmed();
                    referrer = jsonValueText(object.value(QStringLiteral("referrer"))).trimmed();
                }
            }
        }
    } catch (...) {
        // Any store or record failure means the defaults.
        userAgent.clear();
        referrer.clear();
    }

    HttpHeaders headers;
    headers.append({QByteArrayLiteral("User-Agent"), userAgent.isEmpty() ? kDefaultUserAgent : userAgent.toUtf8()});
    headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("*/*")});
    const QString referer = referrer.isEmpty() ? origin : referrer;
    if (!referer.isEmpty())
        headers.append({QByteArrayLiteral("Referer"), referer.toUtf8()});
    if (!origin.isEmpty())
        headers.append({QByteArrayLiteral("Origin"), origin.toUtf8()});
    co_return headers;
}

} // namespace vk
