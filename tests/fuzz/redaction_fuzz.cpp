// A password in the request address never survives bodySnippet when the
// body echoes it, in any of the forms servers echo it in: decoded,
// percent-encoded, form-decoded ("+" read as a space), HTML-escaped and
// JSON-escaped (as PHP writes it: "\/" for a slash, \u escapes beyond ASCII).
//
// The input picks the form (first byte), the password as pieces of query
// text (a count, then one byte per piece) and the text around the echo (the
// rest, halved). Passwords hold no "*" (the mark that replaces a secret) and
// no control characters, and have at least three characters in every form:
// shorter values are never blanked, by design.
#include "base/errors.h"
#include "fuzz_support.h"

#include <QUrl>
#include <QUrlQuery>

#include <array>
#include <string_view>

namespace {
// Pieces of a query value as written in an address.
constexpr std::array<std::string_view, 48> kPieces = {
    "a",   "c",   "e",   "m",   "p",   "q",   "r",   "s",   "t",      "w",        "y",        "z",
    "Z",   "7",   "0",   "-",   ".",   "_",   "~",   "!",   "$",      "'",        "(",        ")",
    ",",   ";",   ":",   "@",   "/",   "?",   "+",   "%20", "%2B",    "%26",      "%3D",      "%23",
    "%25", "%3C", "%3E", "%22", "%27", "%21", "%41", "%7E", "%C3%BC", "\xc3\xa9", "\xd0\xb6", "\xe4\xb8\xad"};

enum class Echo { decoded, percentEncoded, formDecoded, htmlEscaped, jsonEscaped };
constexpr std::array<const char *, 5> kEchoNames = {"decoded", "percent-encoded", "form-decoded", "HTML-escaped",
                                                    "JSON-escaped"};

QString phpJson(const QString &text)
{
    QString out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\' || u == u'/')
            out += u'\\';
        if (u < 0x20 || u >= 0x80)
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

char pieceIndex(std::string_view piece)
{
    for (size_t i = 0; i < kPieces.size(); ++i) {
        if (kPieces[i] == piece)
            return char(i);
    }
    vkfuzz::fail("no such piece");
}

// Each form with the two passwords of the reported cases, inside an error page.
void writeSeeds(const QString &dir)
{
    const std::initializer_list<std::initializer_list<std::string_view>> passwords = {
        {"m", "y", "+", "s", "e", "c", "r", "e", "t", "+", "p", "w"}, {"p", "%3C", "w", "%3E", "%26", "q", "%22", "z"}};
    int n = 0;
    for (const auto &password : passwords) {
        for (int echo = 0; echo < int(kEchoNames.size()); ++echo) {
            QByteArray seed;
            seed += char(echo);
            seed += char(password.size() - 3);
            for (std::string_view piece : password)
                seed += pieceIndex(piece);
            seed += "<html><body><p>Wrong password: </p>  </body></html>";
            vkfuzz::writeSeed(dir, QStringLiteral("echo-%1").arg(++n), seed);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const auto echo = Echo(data[0] % kEchoNames.size());
    const size_t count = 3 + data[1] % 22;
    if (size < 2 + count)
        return 0;
    QByteArray raw;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view piece = kPieces[data[2 + i] % kPieces.size()];
        raw.append(piece.data(), qsizetype(piece.size()));
    }
    const size_t rest = 2 + count;
    const size_t half = (size - rest) / 2;
    const QByteArray before = vkfuzz::bytes(data + rest, std::min<size_t>(half, 100));
    const QByteArray after = vkfuzz::bytes(data + rest + half, std::min<size_t>(size - rest - half, 100));

    const QUrl request = QUrl::fromEncoded("http://127.0.0.1:8080/get.php?username=user&password=" + raw);
    const QUrlQuery query(request);
    const QString plain = query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    QString echoed;
    switch (echo) {
    case Echo::decoded:
        echoed = plain;
        break;
    case Echo::percentEncoded:
        echoed = query.queryItemValue(QStringLiteral("password"), QUrl::FullyEncoded);
        break;
    case Echo::formDecoded:
        echoed = QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray(raw).replace('+', ' ')));
        break;
    case Echo::htmlEscaped:
        echoed = plain.toHtmlEscaped();
        break;
    case Echo::jsonEscaped:
        echoed = phpJson(plain);
        break;
    }
    if (plain.size() < 3 || echoed.size() < 3)
        return 0;

    const QByteArray body = before + echoed.toUtf8() + after;
    const QString snippet = vk::bodySnippet(body, request);
    if (snippet.contains(plain) || snippet.contains(echoed))
        vkfuzz::fail(kEchoNames[size_t(echo)], QStringLiteral("password %1 survives in: %2").arg(plain, snippet));
    return 0;
}
