// The Xtream stream-list walker and the two big conversions behind it: any
// reply must give entries or a FormatError, and the walker must agree with
// the tree reader on what is JSON at all and on the text of every member.
#include "base/errors.h"
#include "fuzz_support.h"
#include "sources/xtream_json.h"

#include <QUrl>

namespace {
// Names the two readers once saw differently: a byte-order mark that one
// trimmed and the other kept, raw and escaped, alone and around spaces.
void writeSeeds(const QString &dir)
{
    const char *const seeds[] = {
        "[{\"stream_id\":1,\"name\":\"\xEF\xBB\xBFNews\",\"category_id\":\"1\"}]",
        R"([{"stream_id":2,"name":"\ufeff","category_id":"2"},{"stream_id":3,"name":" \ufeff Dos \ufeff"}])",
        R"([{"stream_id":4,"name":"\u0000\u0000\u0000"},{"stream_id":5,"name":"Line\nTwo\u0085"}])",
    };
    int n = 0;
    for (const char *seed : seeds)
        vkfuzz::writeSeed(dir, QStringLiteral("names-%1").arg(++n), seed);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv, writeSeeds);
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
    JsonNode tree;
    try {
        tree = readTree(body);
    } catch (const vk::FormatError &) {
        treeReads = false;
    }
    // The tree's objects of a list, in order, for the walker to match.
    std::vector<const JsonNode *> treeObjects;
    if (tree.isArray())
        for (const JsonNode &item : tree.items)
            if (item.isObject())
                treeObjects.push_back(&item);

    bool walkerReads = true;
    try {
        JsonNode root;
        size_t objects = 0;
        const bool isList = forEachObject(
            body,
            [&](const FlatObject &object) {
                // Objects before a fault the walker meets later are handed
                // out; only a reply the tree reads has objects to match.
                const size_t index = objects++;
                if (!treeReads)
                    return;
                const JsonNode *same = index < treeObjects.size() ? treeObjects[index] : nullptr;
                if (!same || size_t(object.size()) != same->members.size())
                    vkfuzz::fail("the walker sees other objects than the tree reader");
                for (int i = 0; i < object.size(); ++i) {
                    // Bytes, not decoded texts: a decoder drops a leading
                    // byte-order mark, which hid a text one reader kept.
                    const std::string_view text = object.text(i);
                    const QByteArray walked(text.data(), qsizetype(text.size()));
                    if (walked != textOf(&same->members[size_t(i)].value).toUtf8())
                        vkfuzz::fail("the walker and the tree reader give a member different texts",
                                     QString::fromUtf8(walked));
                }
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
