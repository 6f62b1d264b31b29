// The Xtream guide reply and the text decoders of both guide forms (base64
// titles, XML entities, XMLTV times).
#include "base/errors.h"
#include "fuzz_support.h"
#include "sources/playlist_parser.h"

#include <QDateTime>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Parser = vk::UniversalPlaylistParser;
    static const QDateTime now = QDateTime::fromString(QStringLiteral("2024-03-10T20:30:00Z"), Qt::ISODate);
    const QByteArray body = vkfuzz::bytes(data, size);
    try {
        const auto programme = Parser::_currentXtreamProgramme(body, now);
        if (programme)
            (void)(programme->title().size() + programme->description().size());
    } catch (const vk::FormatError &) {
    }

    const QString text = QString::fromUtf8(body);
    const QString decoded = Parser::_decodeXtreamText(text);
    // A decoded title never brings control characters other than tab and newline.
    if (decoded != text) {
        for (QChar c : decoded) {
            if (c.unicode() < 32 && c != u'\t' && c != u'\n')
                vkfuzz::fail("control character in a decoded guide text");
        }
    }
    (void)Parser::_decodeXmlText(text);
    (void)Parser::_parseXmltvTime(text);
    (void)Parser::_xmltvElement(text, QStringLiteral("title"));
    return 0;
}
