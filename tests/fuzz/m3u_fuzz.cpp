// The M3U / HLS body reader: any body must give a catalogue or a FormatError,
// and everything kept must still be readable once the body is gone.
#include "base/errors.h"
#include "fuzz_support.h"
#include "sources/m3u_reader.h"

#include <QUrl>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QUrl base(QStringLiteral("http://127.0.0.1:8080/lists/get.php?username=u&password=p&type=m3u"));
    vk::ParsedPlaylistPtr playlist;
    {
        const QByteArray body = vkfuzz::bytes(data, size);
        try {
            playlist = vk::m3u::parse(body, base, vk::PlaylistFormat::m3uPlus);
        } catch (const vk::FormatError &) {
        }
        // The attribute reader the guide uses, on the first line.
        const qsizetype end = body.indexOf('\n');
        const QString firstLine = QString::fromUtf8(body.left(end < 0 ? body.size() : end));
        for (const auto &[name, value] : vk::m3u::parseAttributes(firstLine)) {
            if (name != name.toLower())
                vkfuzz::fail("attribute name not lower-cased", name);
        }
    }
    if (playlist)
        (void)vkfuzz::dump(*playlist);
    return 0;
}
