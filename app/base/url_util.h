#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace vk::url {

using QueryItems = QList<QPair<QString, QString>>;

// "scheme://host[:port]" with the scheme's default port left out; empty when
// the address has no scheme or no host.
QString origin(const QUrl &url);
// Port of an address only when it is given and is not the scheme's default.
bool hasNonDefaultPort(const QUrl &url);

// Percent-encodes one query value or name: everything but the unreserved
// characters A-Z a-z 0-9 - . _ ~ is encoded, so "+", "&", "#", "/" and spaces
// arrive as they were typed.
QByteArray encodeQueryValue(const QString &value);
// "a=1&b=2" from pairs, in their order, each side encoded as above.
QByteArray encodeQuery(const QueryItems &items);
// An address with its whole query replaced by the given pairs.
QUrl withQuery(const QUrl &url, const QueryItems &items);
// Body of an HTML form post (application/x-www-form-urlencoded): as above,
// with a space written "+".
QByteArray encodeForm(const QueryItems &items);

// The encoded text form of an address, as sent on the wire.
QString encodedText(const QUrl &url);
// Path of an address with percent escapes decoded.
QString decodedPath(const QUrl &url);

// The first query parameter of that name, decoded the way servers read a
// query ("+" is a space, percent escapes as UTF-8); nullopt when absent.
std::optional<QString> queryParam(const QUrl &url, const QString &name);

// A parsed address that has a scheme and a non-empty host; nullopt-like
// invalid QUrl otherwise.
bool hasSchemeAndHost(const QUrl &url);

} // namespace vk::url
