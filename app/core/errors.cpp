#include "core/errors.h"

#include <QStringDecoder>

namespace vk {

AppError::AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

ClientError::ClientError(QString message, QUrl url, int status)
    : AppError(std::move(message)), m_url(std::move(url)), m_status(status) {}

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

QString bodySnippet(const QByteArray &body, int maxChars)
{
    const QString text = QString::fromUtf8(body.left(maxChars * 4));
    QString out;
    out.reserve(qMin(text.size(), maxChars));
    for (QChar c : text) {
        if (out.size() >= maxChars)
            break;
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            continue;
        out.append(c);
    }
    return out;
}

} // namespace vk
