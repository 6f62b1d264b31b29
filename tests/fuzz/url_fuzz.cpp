// The address helpers. The input's first line is an address, the rest a
// value. Checked: the playlist reader's fast path takes an address only when
// QUrl would give it back byte for byte; a value put into a query or a form
// reads back unchanged; an origin reads back to the same scheme, host and port.
#include "base/url_util.h"
#include "fuzz_support.h"
#include "sources/m3u_reader.h"

#include <QUrl>

namespace {
void writeSeeds(const QString &dir)
{
    const char *const seeds[] = {
        "http://127.0.0.1:8080/get.php?username=u&password=p&type=m3u_plus\nmy+secret pw",
        "https://user:pa%40ss@provider.example:8443/live/u/p/1.ts\n\xc3\xa9t\xc3\xa9",
        "http://10.0.0.1/movie/a/b/2.mkv?token=abc#frag\na&b=c#d",
        "http://a-b.example.net:80/x\n%2B%20",
        "http://[::1]:8080/x.ts\n~",
    };
    int n = 0;
    for (const char *seed : seeds)
        vkfuzz::writeSeed(dir, QStringLiteral("address-%1").arg(++n), seed);
}

QString formDecoded(QByteArray part)
{
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = vkfuzz::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QByteArray address = newline < 0 ? input : input.left(newline);
    const QString value = QString::fromUtf8(newline < 0 ? QByteArray() : input.mid(newline + 1));
    const QUrl url(QString::fromUtf8(address));

    if (vk::m3u::isPlainAddress(address)) {
        if (!vk::url::hasSchemeAndHost(url) || url.toEncoded() != address)
            vkfuzz::fail("a plain address is not what QUrl gives back", QString::fromUtf8(address));
    }

    (void)vk::url::encodedText(url);
    (void)vk::url::decodedPath(url);
    (void)vk::url::queryParam(url, QStringLiteral("password"));

    const QString origin = vk::url::origin(url);
    if (!origin.isEmpty()) {
        const QUrl back(origin);
        if (!vk::url::hasSchemeAndHost(back) || back.scheme() != url.scheme() || back.host() != url.host() ||
            vk::url::hasNonDefaultPort(back) != vk::url::hasNonDefaultPort(url) ||
            (vk::url::hasNonDefaultPort(url) && back.port() != url.port()))
            vkfuzz::fail("an origin does not read back to its scheme, host and port", origin);
    }

    const QByteArray encoded = vk::url::encodeQueryValue(value);
    for (char c : encoded) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
        if (!unreserved)
            vkfuzz::fail("an encoded query value holds a reserved character", QString::fromLatin1(encoded));
    }
    if (QString::fromUtf8(QByteArray::fromPercentEncoding(encoded)) != value)
        vkfuzz::fail("an encoded query value does not decode to itself", value);

    const QByteArray form = vk::url::encodeForm({{QStringLiteral("v"), value}});
    if (!form.startsWith("v=") || formDecoded(form.mid(2)) != value)
        vkfuzz::fail("a form value does not decode to itself", value);

    if (vk::url::hasSchemeAndHost(url)) {
        const QUrl withValue = vk::url::withQuery(
            url, {{QStringLiteral("username"), QStringLiteral("u")}, {QStringLiteral("password"), value}});
        if (vk::url::queryParam(withValue, QStringLiteral("password")) != value)
            vkfuzz::fail("a query value does not read back", value);
    }
    return 0;
}
