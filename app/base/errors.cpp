#include "base/errors.h"

#include <QStringDecoder>
#include <QUrlQuery>

#include <algorithm>

namespace vk {

AppError::AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

ClientError::ClientError(QString message, QUrl url, int status)
    : AppError(std::move(message)), m_url(std::move(url)), m_status(status)
{
}

StorageError::StorageError(QString message, QString code, QString details)
    : AppError(std::move(message)), m_code(std::move(code)), m_details(std::move(details))
{
}

QString errorText(const std::exception &error)
{
    if (auto *app = dynamic_cast<const AppError *>(&error))
        return app->message();
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return QStringLiteral("Out of memory");
    return QStringLiteral("Unexpected error");
}

QString errorKind(const std::exception &error)
{
    if (auto *app = dynamic_cast<const AppError *>(&error))
        return QString::fromLatin1(app->kind());
    return QStringLiteral("Exception");
}

namespace {
QString withoutControls(const QString &text, qsizetype limit)
{
    QString out;
    out.reserve(qMin(text.size(), limit));
    for (QChar c : text) {
        if (out.size() >= limit)
            break;
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            continue;
        out.append(c);
    }
    return out;
}
} // namespace

QString bodySnippet(const QByteArray &body, int maxChars)
{
    return withoutControls(QString::fromUtf8(body.left(maxChars * 4)), maxChars);
}

namespace {
// A value as a JSON writer puts it between quotes: with or without "\/" for
// a slash, and with non-ASCII as itself or as \u escapes in either case.
QString jsonEscaped(const QString &value, bool escapeSlash, int unicodeCase)
{
    QString out;
    for (QChar c : value) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            out += u'\\';
            out += c;
        } else if (u == u'/' && escapeSlash) {
            out += QStringLiteral("\\/");
        } else if (u < 0x20 || (u >= 0x80 && unicodeCase != 0)) {
            QString hex = QStringLiteral("%1").arg(uint(u), 4, 16, QLatin1Char('0'));
            out += QStringLiteral("\\u") + (unicodeCase > 0 ? hex.toUpper() : hex);
        } else {
            out += c;
        }
    }
    return out;
}
} // namespace

QString replyText(const QString &reply, const QUrl &request, int maxChars)
{
    QStringList secrets;
    const auto add = [&secrets](const QString &value) {
        // Short values ("1", "ts") would blank ordinary words.
        if (value.size() >= 3 && !secrets.contains(value))
            secrets.append(value);
    };
    // A decoded value as an HTML page or a JSON text shows it, too.
    const auto addShown = [&add](const QString &value) {
        add(value);
        const QString html = value.toHtmlEscaped();
        add(html);
        if (value.contains(u'\''))
            for (const char *apostrophe : {"&#39;", "&#039;", "&#x27;"})
                add(QString(html).replace(u'\'', QLatin1String(apostrophe)));
        for (bool slash : {false, true})
            for (int unicodeCase : {0, -1, 1})
                add(jsonEscaped(value, slash, unicodeCase));
    };
    // As sent, then as the server may read them back.
    add(request.host(QUrl::FullyEncoded));
    addShown(request.host(QUrl::FullyDecoded));
    add(request.userName(QUrl::FullyEncoded));
    add(request.password(QUrl::FullyEncoded));
    addShown(request.userName(QUrl::FullyDecoded));
    addShown(request.password(QUrl::FullyDecoded));
    for (const auto &[key, value] : QUrlQuery(request).queryItems(QUrl::FullyEncoded)) {
        add(value);
        addShown(QUrl::fromPercentEncoding(value.toUtf8()));
        // A server reading the query as a form turns '+' into a space.
        addShown(QUrl::fromPercentEncoding(QString(value).replace(u'+', u' ').toUtf8()));
    }
    // Longest first, so a value inside another goes with it.
    std::sort(secrets.begin(), secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    // Cleaned over a wider window first, so a secret cut by the limit is still found.
    QString text = withoutControls(reply.left(qsizetype(maxChars) * 8), qsizetype(maxChars) * 2);
    for (const QString &secret : secrets)
        text.replace(secret, QStringLiteral("***"));
    return text.left(maxChars);
}

QString bodySnippet(const QByteArray &body, const QUrl &request, int maxChars)
{
    return replyText(QString::fromUtf8(body.left(qsizetype(maxChars) * 8)), request, maxChars);
}

} // namespace vk
