// The Xtream stream-list walker and the two big conversions behind it: any
// reply must give entries or a FormatError, and the walker must agree with
// the tree reader on what is JSON at all.
#include "base/errors.h"
#include "fuzz_support.h"
#include "sources/xtream_json.h"

#include <QUrl>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vk::xtream;
    static const QUrl server(QStringLiteral("http://127.0.0.1:8080"));
    static const vk::Credentials credentials{QStringLiteral("user"), QStringLiteral("pass")};
    static const QList<QPair<QString, QString>> categories{{QStringLiteral("1"), QStringLiteral("News")},
                                                           {QStringLiteral("2"), QStringLiteral("Films")}};
    const QByteArray body = vkfuzz::bytes(data, size);

    bool treeReads = true;
    try {
        (void)readTree(body);
    } catch (const vk::FormatError &) {
        treeReads = false;
    }

    bool walkerReads = true;
    try {
        JsonNode root;
        size_t objects = 0;
        const bool isList = forEachObject(
            body,
            [&](const FlatObject &object) {
                ++objects;
                for (int i = 0; i < object.size(); ++i)
                    (void)(object.key(i).size() + object.text(i).size());
                (void)object.firstUsable({"name", "title", "stream_id"});
            },
            root);
        if (!isList)
            (void)textOf(&root);
    } catch (const vk::FormatError &) {
        walkerReads = false;
    }
    // Non-JSON is a format error for both readers alike.
    if (treeReads != walkerReads)
        vkfuzz::fail(treeReads ? "the walker rejects what the tree reader takes"
                               : "the walker takes what the tree reader rejects");

    try {
        for (const vk::LiveTvChannelPtr &channel : convertLiveStreams(body, server, credentials, categories))
            (void)vkfuzz::dump(*channel);
    } catch (const vk::FormatError &) {
    }
    try {
        for (const vk::MediaCatalogItemPtr &item : convertVodStreams(body, server, credentials, categories))
            (void)vkfuzz::dump(*item);
    } catch (const vk::FormatError &) {
    }
    return 0;
}
