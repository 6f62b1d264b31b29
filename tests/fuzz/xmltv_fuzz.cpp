// The XMLTV scan and the now-playing lookup over it. The first line of the
// input is the channel id looked up, the rest is the guide.
#include "base/errors.h"
#include "fuzz_support.h"
#include "sources/playlist_parser.h"
#include "sources/xmltv_scan.h"

#include <QDateTime>
#include <QFile>
#include <QSet>

namespace {
// The fixture guide once per channel it names (and once for none).
void writeSeeds(const QString &dir)
{
    // The fixture guide is read once at set-up, and a missing file stops the whole harness before
    // any input runs.
    QFile file(QStringLiteral(VK_FIXTURES_DIR "/epg/guide.xml"));
    if (!file.open(QIODevice::ReadOnly))
        vkfuzz::fail("fixture missing", file.fileName());
    const QByteArray guide = file.readAll();
    // The set starts with an empty id, so one seed has an empty first line (no channel), and the
    // set keeps each channel of the guide only once.
    QSet<QByteArray> channels{QByteArray()};
    vk::xmltv::forEachProgramme(std::string_view(guide.constData(), size_t(guide.size())),
                                [&](std::string_view attributeText, std::string_view) {
                                    const auto channel = vk::xmltv::readProgrammeAttributes(attributeText).channel;
                                    if (channel)
                                        channels.insert(QByteArray(channel->data(), qsizetype(channel->size())));
                                    // The callback answers false for every programme, so the scan
                                    // is never cut short and every channel of the fixture is
                                    // collected.
                                    return false;
                                });
    // Seeds are numbered guide-1, guide-2 and so on in the set's iteration order, which QSet does
    // not fix, so a number need not name the same channel every time.
    int n = 0;
    for (const QByteArray &channel : channels)
        vkfuzz::writeSeed(dir, QStringLiteral("guide-%1").arg(++n), channel + '\n' + guide);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A fixed instant keeps the now-playing lookup the same on every run of one input.
    static const QDateTime now = QDateTime::fromString(QStringLiteral("2024-03-10T20:30:00Z"), Qt::ISODate);
    const QByteArray input = vkfuzz::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    // With no newline the id is empty and the whole input is the guide: "abc" gives id "" and
    // guide "abc", while "x\nabc" gives id "x" and guide "abc".
    const QString channelId = QString::fromUtf8(input.left(newline < 0 ? 0 : newline));
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);
    const std::string_view text(body.constData(), size_t(body.size()));

    // Counts the programmes seen; the callback answers true once the count passes 1000, which
    // bounds the work on one large input.
    int programmes = 0;
    vk::xmltv::forEachProgramme(text, [&](std::string_view attributeText, std::string_view content) {
        const auto attributes = vk::xmltv::readProgrammeAttributes(attributeText);
        // Each attribute that is present goes through trimming, and the results are thrown away
        // because only the parsing is under test.
        for (const auto &value : {attributes.channel, attributes.start, attributes.stop}) {
            if (value)
                (void)vk::xmltv::trimmed(*value);
        }
        if (attributes.start)
            (void)vk::xmltv::parseTimeMs(*attributes.start);
        (void)vk::xmltv::elementContent(content, "title");
        (void)vk::xmltv::elementContent(content, "desc");
        return ++programmes > 1000;
    });

    // A FormatError from the lookup counts as an accepted answer; any other exception, or a crash,
    // ends the run as a finding.
    try {
        const auto programme = vk::UniversalPlaylistParser::_currentXmltvProgramme(body, channelId, now);
        if (programme)
            (void)(programme->title().size() + programme->description().size());
    } catch (const vk::FormatError &) {
    }
    return 0;
}
