#include "base/url_util.h"

namespace vk::url {

namespace {
int defaultPort(const QString &scheme)
{
    const QString s = scheme.toLower();
    if (s == u"http" || s == u"ws")
        return 80;
    if (s == u"https" || s == u"wss")
        return 443;
    if (s == u"ftp")
        return 21;
    if (s == u"rtsp")
        return 554;
    return -1;
}

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

QByteArray encode(const QString &value, bool spaceAsPlus)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (char ch : utf8) {
        if (isUnreserved(ch)) {
            out.append(ch);
        } else if (spaceAsPlus && ch == ' ') {
            out.append('+');
        } else {
            const auto b = static_cast<unsigned char>(ch);
            out.append('%');
            out.append(hex[b >> 4]);
            out.append(hex[b & 0xF]);
        }
    }
    return out;
}

QByteArray join(const QueryItems &items, bool spaceAsPlus)
{
    QByteArray out;
    for (const auto &[name, value] : items) {
        if (!out.isEmpty())
            out.append('&');
        out.append(encode(name, spaceAsPlus));
        out.append('=');
        out.append(encode(value, spaceAsPlus));
    }
    return out;
}
} // namespace

bool hasNonDefaultPort(const QUrl &url)
{
    const int port = url.port();
    return port >= 0 && port != defaultPort(url.scheme());
}

QString origin(const QUrl &url)
{
    if (!hasSchemeAndHost(url))
        return {};
    // An IPv6 host keeps its brackets, or the port would read as part of it.
    const QString host = url.host(QUrl::FullyEncoded);
    const bool ipv6 = host.contains(u':');
    QString out = url.scheme() + QStringLiteral("://") + (ipv6 ? u'[' + host + u']' : host);
    if (hasNonDefaultPort(url))
        out += u':' + QString::number(url.port());
    return out;
}

QByteArray encodeQueryValue(const QString &value)
{
    return encode(value, false);
}

QByteArray encodeQuery(const QueryItems &items)
{
    return join(items, false);
}

QByteArray encodeForm(const QueryItems &items)
{
    return join(items, true);
}

QUrl withQuery(const QUrl &url, const QueryItems &items)
{
    QUrl out = url;
    if (items.isEmpty()) {
        out.setQuery(QString());
    } else {
        out.setQuery(QString::fromLatin1(encodeQuery(items)), QUrl::StrictMode);
    }
    return out;
}

QString encodedText(const QUrl &url)
{
    return QString::fromUtf8(url.toEncoded());
}

QString decodedPath(const QUrl &url)
{
    return url.path(QUrl::FullyDecoded);
}

std::optional<QString> queryParam(const QUrl &url, const QString &name)
{
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (query.isEmpty())
        return std::nullopt;
    auto decode = [](QByteArray part) {
        part.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
    };
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        if (decode(key) == name)
            return eq < 0 ? QString() : decode(pair.mid(eq + 1));
    }
    return std::nullopt;
}

bool hasSchemeAndHost(const QUrl &url)
{
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

} // namespace vk::url
