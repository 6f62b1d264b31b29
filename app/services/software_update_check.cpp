#include "services/software_update_check.h"

#include "base/app_version.h"
#include "base/errors.h"
#include "base/http_client.h"
#include "base/json_text.h"
#include "base/url_util.h"
#include "services/playlist_sync_api.h"

#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace vk {

namespace {

std::chrono::milliseconds g_requestLimit{15000};
// The reply is a few fields; the portal's cap.
constexpr qint64 kReplyCap = 4 * kMiB;

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// A part as a sign and its digits without leading zeros ("" for zero), or
// nothing when it is not a whole number.
struct Part {
    bool negative = false;
    QString digits;
};

Part readPart(const QString &text)
{
    QStringView part = QStringView(text).trimmed();
    bool negative = false;
    if (!part.isEmpty() && (part.front() == u'+' || part.front() == u'-')) {
        negative = part.front() == u'-';
        part = part.mid(1);
    }
    if (part.isEmpty() || !std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return {};
    while (!part.isEmpty() && part.front() == u'0')
        part = part.mid(1);
    if (part.isEmpty())
        return {};
    return {negative, part.toString()};
}

int compareParts(const Part &a, const Part &b)
{
    if (a.digits.isEmpty() && b.digits.isEmpty())
        return 0;
    const int signA = a.digits.isEmpty() ? 0 : (a.negative ? -1 : 1);
    const int signB = b.digits.isEmpty() ? 0 : (b.negative ? -1 : 1);
    if (signA != signB)
        return signA < signB ? -1 : 1;
    // Same sign: the longer number is the larger one, else the text decides.
    int magnitude = 0;
    if (a.digits.size() != b.digits.size())
        magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
    else if (a.digits != b.digits)
        magnitude = a.digits < b.digits ? -1 : 1;
    return signA < 0 ? -magnitude : magnitude;
}

} // namespace

std::chrono::milliseconds SoftwareUpdateCheck::requestLimit()
{
    return g_requestLimit;
}

void SoftwareUpdateCheck::setRequestLimit(std::chrono::milliseconds limit)
{
    g_requestLimit = limit;
}

int SoftwareUpdateCheck::compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const int order = compareParts(readPart(left.value(i)), readPart(right.value(i)));
        if (order != 0)
            return order;
    }
    return 0;
}

namespace {
std::optional<LatestUpdate> g_lastSucceeded;
} // namespace

QCoro::Task<LatestUpdate> SoftwareUpdateCheck::fetchLatest()
{
    // A client of its own for this exchange alone: a page that closes
    // mid-check leaves it to end by itself. It goes from the event loop: the
    // exchange may end inside a signal of the network reply the client owns.
    const std::unique_ptr<HttpClient, DeleteLater> owned(new HttpClient);
    HttpClient &client = *owned;
    const QUrl target =
        url::withQuery(PlaylistSyncApi::endpointUrl(), {{QStringLiteral("action"), QStringLiteral("get_latest_update")},
                                                        {QStringLiteral("platform"), QStringLiteral("windows")}});
    auto pending = client.get(target, {}, g_requestLimit, kReplyCap);
    const HttpResponse response = co_await std::move(pending);
    if (response.status < 200 || response.status > 299)
        throw StateError(QStringLiteral("HTTP ") + QString::number(response.status));
    const QJsonValue reply = PlaylistSyncApi::_decodeReply(response.body, response.contentType);
    const QJsonValue ok = reply.toObject().value(QLatin1String("ok"));
    if (!reply.isObject() || !ok.isBool() || !ok.toBool())
        throw FormatError(QStringLiteral("Invalid update response"));
    const QJsonObject object = reply.toObject();
    const QJsonValue version = object.value(QLatin1String("version"));
    LatestUpdate latest;
    latest.version = version.isNull() || version.isUndefined() ? appVersion() : jsonValueText(version);
    latest.downloadUrl = jsonValueText(object.value(QLatin1String("download_url")));
    g_lastSucceeded = latest;
    co_return latest;
}

std::optional<LatestUpdate> SoftwareUpdateCheck::lastSucceeded()
{
    return g_lastSucceeded;
}

bool SoftwareUpdateCheck::knownUpToDate()
{
    return g_lastSucceeded && compareVersions(g_lastSucceeded->version, appVersion()) <= 0;
}

} // namespace vk
