/*
 * Tests AttributeMap, the ordered key/value map made through AttributeMap::Builder, and
 * CatalogueBuilder, which makes live-TV channels and media items whose texts sit in a shared
 * arena. The map tests compare the result with a plain ordered list, also at sizes where the
 * builder uses an index, and count interned key names to show they go with the last map using
 * them. The arena tests give texts both as QString and as UTF-8, drop the builder and read every
 * field back: malformed bytes, repeated values, 5000 entries, a 300-key map, and copies taken
 * before the builder went.
 */
#include "sources/catalogue.h"
#include "sources/catalogue_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace vk;

TEST(AttributeMap, KeepsSourceOrderAndLaterValueOfARepeatedKey)
{
    // set takes bytes or QStrings. A repeated key keeps its first place and takes the later value,
    // so tvg-id stays first, holding two.es.
    AttributeMap::Builder b;
    b.set(QByteArrayView("tvg-id"), QByteArrayView("one.es"));
    b.set(QByteArrayView("group-title"), QByteArrayView(" Noticias "));
    b.set(QStringLiteral("tvg-name"), QStringLiteral("Canal ñ ✓"));
    b.set(QByteArrayView("tvg-id"), QByteArrayView("two.es"));
    b.set(QByteArrayView("empty"), QByteArrayView(""));
    const AttributeMap map = b.build();

    const QList<QPair<QString, QString>> expected{
        {"tvg-id", "two.es"}, {"group-title", " Noticias "}, {"tvg-name", QStringLiteral("Canal ñ ✓")}, {"empty", ""}};
    EXPECT_EQ(map.toList(), expected);
    EXPECT_EQ(map.size(), 4);
    EXPECT_EQ(map.keyAt(2), "tvg-name");
    EXPECT_EQ(map.valueAt(2), QStringLiteral("Canal ñ ✓"));
    // value's second argument is what comes back when the key is absent.
    EXPECT_TRUE(map.contains(u"empty"));
    EXPECT_FALSE(map.contains(u"tvg-logo"));
    EXPECT_EQ(map.value(u"tvg-logo", "none"), "none");
    // An index past the end, 9 of 4 here, gives an empty string.
    EXPECT_EQ(map.keyAt(9), QString());

    // A default map has no entries and answers every lookup as empty.
    const AttributeMap none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(none.toList().isEmpty());
    EXPECT_FALSE(none.contains(u"tvg-id"));
}

TEST(AttributeMap, ThousandsOfKeysWithRepeatsMatchASimpleModel)
{
    // Past a handful of keys the builder finds repeats through an index; the
    // result must be what a plain ordered list gives.
    QList<QPair<QString, QString>> model;
    AttributeMap::Builder b;
    for (int i = 0; i < 3000; ++i) {
        // (i * 31) % i is 0 for any i, so each seventh round sets key-0 again. i = 6, 13, …, 2995
        // gives 428 repeats, leaving 2572 distinct keys.
        const int k = i % 7 == 6 ? (i * 31) % i : i; // every seventh sets an earlier key again
        const QString key = "key-" + QString::number(k);
        const QString value = "value " + QString::number(i);
        b.set(key, value);
        // The model finds repeats by linear search, the plain ordered list the builder must match.
        auto it = std::find_if(model.begin(), model.end(), [&](const auto &p) { return p.first == key; });
        if (it != model.end())
            it->second = value;
        else
            model.append({key, value});
    }
    const AttributeMap map = b.build();
    EXPECT_EQ(map.toList(), model);
    // key-0 was last set at i = 2995, so both sides hold "value 2995".
    EXPECT_EQ(map.value(u"key-0"), model[0].second);
    // The builder still answers contains after build, so build leaves its entries in place.
    EXPECT_TRUE(b.contains(QByteArrayView("key-2999")));

    // A builder reused after clear() starts with nothing.
    b.clear();
    b.set(QByteArrayView("key-1"), QByteArrayView("one"));
    EXPECT_EQ(b.build().toList(), (QList<QPair<QString, QString>>{{"key-1", "one"}}));
}

TEST(AttributeMap, NamesReadFromInputLeaveWithTheirLastMap)
{
    // Past the share of names kept for good, a name lives as long as a map
    // (or the builder) using it.
    {
        // 2000 throwaway names read first, so the names that follow lie past the share kept for
        // good.
        AttributeMap::Builder fill;
        for (int i = 0; i < 2000; ++i)
            fill.set(QByteArrayView("fill-" + QByteArray::number(i)), QByteArrayView("x"));
    }
    // tvg-id is interned before the count is taken, so it is not among the names counted below.
    const quint32 known = AttributeMap::keyId(QByteArrayView("tvg-id"));
    const qsizetype before = AttributeMap::internedKeyCount();
    AttributeMap copy;
    {
        AttributeMap::Builder b;
        for (int i = 0; i < 1000; ++i)
            b.set(QByteArrayView("held-" + QByteArray::number(i)), QByteArrayView(QByteArray::number(i)));
        // Writes by an id already known, with no name lookup; the value must land under tvg-id.
        b.setInterned(known, QByteArrayView("id"));
        EXPECT_EQ(b.keyId(QByteArrayView("tvg-id")), known);
        const AttributeMap map = b.build();
        copy = map;
        // Exactly the 1000 held- names were added; tvg-id already existed.
        EXPECT_EQ(AttributeMap::internedKeyCount(), before + 1000);
    }
    // The builder and the first map are gone; the copy still reads its names.
    EXPECT_EQ(copy.keyAt(999), "held-999");
    EXPECT_EQ(copy.value(u"held-5"), "5");
    EXPECT_EQ(copy.value(u"tvg-id"), "id");
    // Dropping the last map that uses them releases the 1000 names, and the count returns to where
    // it was.
    copy = AttributeMap();
    EXPECT_EQ(AttributeMap::internedKeyCount(), before);
}

TEST(Catalogue, ValuesAreDistinctObjectsAndFormatsHaveTextForms)
{
    // Equal arguments still give two separate objects, not one shared value.
    auto a = std::make_shared<const LiveTvChannel>("A", "", "http://h/1.ts", "News", AttributeMap(), "1", "", "");
    auto b = std::make_shared<const LiveTvChannel>("A", "", "http://h/1.ts", "News", AttributeMap(), "1", "", "");
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(playlistFormatText(PlaylistFormat::m3uPlus), "PlaylistFormat.m3uPlus");
    EXPECT_EQ(playlistFormatText(PlaylistFormat::xtream), "PlaylistFormat.xtream");
    EXPECT_EQ(mediaCategoryKindName(MediaCategoryKind::series), "series");
}

namespace {
// Texts an arena must give back exactly.
const QString kLong = QString(300000, QChar(u'ج')) + QStringLiteral("end");
// what names the case in failure output.
struct TextCase {
    const char *what;
    QString text;
};
// The long case is 300003 characters, and ج takes two bytes in UTF-8, so it is 600003 bytes. The
// empty case is a null QString.
const TextCase kTexts[] = {
    {"ASCII", QStringLiteral("Channel 1")},
    {"Arabic", QStringLiteral("قناة الأخبار")},
    {"Spanish", QStringLiteral("Niños y Señales")},
    {"CJK and emoji", QStringLiteral("新闻 📺 ✓")},
    {"empty", QString()},
    {"very long", kLong},
};
} // namespace

TEST(CatalogueArena, EveryTextReadsBackAsGivenAndOutlivesItsBuilder)
{
    std::vector<LiveTvChannelPtr> channels;
    std::vector<MediaCatalogItemPtr> items;
    {
        CatalogueBuilder builder;
        AttributeMap::Builder attributes;
        for (const TextCase &c : kTexts) {
            // Cleared each round so each entry holds only its own tvg-name.
            attributes.clear();
            attributes.set(QStringLiteral("tvg-name"), c.text);
            // Texts given as QStrings and as UTF-8 must store the same.
            const QByteArray utf8 = c.text.toUtf8();
            // The arguments alternate between QString and UTF-8 forms, so the getters below read
            // fields given each way.
            channels.push_back(builder.channel(c.text, utf8, c.text, c.text, attributes, utf8, c.text, utf8));
            items.push_back(
                builder.item(utf8, c.text, utf8, c.text, utf8, QList<MediaEpisodePtr>(), attributes, c.text));
        }
    } // the entries keep the arena
    // Read after the builder's scope has ended; the entries keep the arena alive.
    for (size_t i = 0; i < std::size(kTexts); ++i) {
        const TextCase &c = kTexts[i];
        const LiveTvChannel &ch = *channels[i];
        for (const QString &v :
             {ch.name(), ch.logo(), ch.url(), ch.group(), ch.number(), ch.epgUrl(), ch.epgChannelId()})
            EXPECT_EQ(v, c.text) << c.what;
        // utf8() must equal the text's own UTF-8 encoding.
        EXPECT_EQ(ch.utf8(LiveTvChannel::Text::name), c.text.toUtf8()) << c.what;
        EXPECT_EQ(ch.attributes().value(u"tvg-name"), c.text) << c.what;
        const MediaCatalogItem &m = *items[i];
        for (const QString &v : {m.title(), m.poster(), m.url(), m.groupTitle(), m.type(), m.rating()})
            EXPECT_EQ(v, c.text) << c.what;
        EXPECT_TRUE(m.episodes().isEmpty());
    }
}

TEST(CatalogueArena, CopiesAndMalformedBytesKeepTheirValues)
{
    AttributeMap kept;
    std::optional<LiveTvChannel> copy;
    MediaCatalogItemPtr series;
    {
        CatalogueBuilder builder;
        AttributeMap::Builder attributes;
        attributes.set(QByteArrayView("tvg-logo"), QByteArrayView("http://img/1.png"));
        // \xff is never valid UTF-8, and the \xc3 below starts a two-byte sequence that the space
        // breaks.
        attributes.set(QByteArrayView("note"), QByteArrayView("bad \xff byte"));
        // Malformed UTF-8 reads as U+FFFD, as a QString made of it does.
        const LiveTvChannelPtr c = builder.channel(QByteArrayView("A \xc3 B"), QByteArrayView("http://img/1.png"),
                                                   "http://h/1.ts", "G", attributes, "1", "", "id");
        EXPECT_EQ(c->name(), QString::fromUtf8("A \xc3 B"));
        // The UTF-8 form is the decoded text encoded again, not the bytes given.
        EXPECT_EQ(c->utf8(LiveTvChannel::Text::name), QString::fromUtf8("A \xc3 B").toUtf8());
        EXPECT_EQ(c->logo(), "http://img/1.png");
        kept = c->attributes();
        // Copies the channel value out of its shared pointer, for reading after the builder is
        // gone.
        copy.emplace(*c);
        series = builder.item("S", "", "xtream-series:1", "G", "series",
                              {std::make_shared<const MediaEpisode>("E1", "http://h/e1.mp4", "")}, attributes, "");
    }
    // Copies taken from an arena entry hold their own bytes.
    EXPECT_EQ(kept.value(u"tvg-logo"), "http://img/1.png");
    // Both attributes survive, the malformed one included.
    EXPECT_EQ(kept.toList().size(), 2);
    EXPECT_EQ(copy->name(), QString::fromUtf8("A \xc3 B"));
    EXPECT_EQ(copy->logo(), "http://img/1.png");
    EXPECT_EQ(copy->group(), "G");
    EXPECT_EQ(copy->epgChannelId(), "id");
    ASSERT_EQ(series->episodes().size(), 1);
    EXPECT_EQ(series->episodes()[0]->url(), "http://h/e1.mp4");
    EXPECT_EQ(series->type(), "series");
}

TEST(CatalogueArena, RepeatedValuesAndThousandsOfDistinctTextsReadBackPerEntry)
{
    constexpr int kEntries = 5000; // past the shared group and guide texts
    const QString guide = QStringLiteral("http://epg.example.com/xmltv.php?username=u&password=p");
    std::vector<LiveTvChannelPtr> channels;
    AttributeMap keptMap;
    std::optional<LiveTvChannel> keptCopy;
    MediaCatalogItemPtr wide;
    {
        CatalogueBuilder builder;
        AttributeMap::Builder attributes;
        // For i = 5: url-tvg is the guide, group-title is "Grupo ñ 2" as for entry 4, and tvg-logo
        // ends in 5.png.
        for (int i = 0; i < kEntries; ++i) {
            const QString n = QString::number(i);
            attributes.clear();
            // The same long value on every entry, a value that changes every
            // other entry, and one of the entry's own.
            attributes.set(QStringLiteral("url-tvg"), guide);
            attributes.set(QStringLiteral("group-title"), QStringLiteral("Grupo ñ ") + QString::number(i / 2));
            attributes.set(QStringLiteral("tvg-logo"), QStringLiteral("http://img.example.com/") + n + ".png");
            // The channel's group is "Grupo ñ i" while its group-title attribute is "Grupo ñ i/2",
            // so the checks tell the two apart.
            channels.push_back(builder.channel(QStringLiteral("Canal ") + n, QString(), QStringLiteral("http://h/") + n,
                                               QStringLiteral("Grupo ñ ") + n, attributes, n,
                                               QStringLiteral("http://epg/") + n, QString()));
        }
        // Both are taken while the builder lives and are read after every channel is dropped.
        keptMap = channels.back()->attributes();
        keptCopy.emplace(*channels[kEntries / 2]);

        // A map of many keys, one set twice: ids and lengths past one byte.
        attributes.clear();
        // key-299 holds 299 x's, past the 255 that fits in one byte.
        for (int k = 0; k < 300; ++k)
            attributes.set(QStringLiteral("key-%1").arg(k), QString(k, QChar(u'x')));
        // Setting key-7 again keeps it at position 7 with the new value, so the count stays 300.
        attributes.set(QStringLiteral("key-7"), QStringLiteral("again"));
        wide = builder.item("W", "", "http://h/w", "G", "movie", {}, attributes, "");
    }
    for (int i = 0; i < kEntries; ++i) {
        const QString n = QString::number(i);
        const LiveTvChannel &c = *channels[size_t(i)];
        ASSERT_EQ(c.name(), QStringLiteral("Canal ") + n);
        ASSERT_EQ(c.group(), QStringLiteral("Grupo ñ ") + n);
        ASSERT_EQ(c.epgUrl(), QStringLiteral("http://epg/") + n);
        ASSERT_EQ(c.number(), n);
        ASSERT_EQ(c.attributes().value(u"url-tvg"), guide);
        ASSERT_EQ(c.attributes().value(u"group-title"), QStringLiteral("Grupo ñ ") + QString::number(i / 2));
        ASSERT_EQ(c.attributes().keyAt(2), "tvg-logo");
        ASSERT_EQ(c.attributes().valueAt(2), QStringLiteral("http://img.example.com/") + n + ".png");
    }
    // Copies hold the shared values themselves.
    channels.clear();
    EXPECT_EQ(keptMap.value(u"url-tvg"), guide);
    EXPECT_EQ(keptMap.toList().size(), 3);
    EXPECT_EQ(keptCopy->attributes().value(u"url-tvg"), guide);
    // Entry 2500: its own group uses i itself, giving "Grupo ñ 2500".
    EXPECT_EQ(keptCopy->group(), QStringLiteral("Grupo ñ %1").arg(kEntries / 2));
    EXPECT_EQ(keptCopy->epgUrl(), QStringLiteral("http://epg/%1").arg(kEntries / 2));

    const AttributeMap &w = wide->attributes();
    ASSERT_EQ(w.size(), 300);
    EXPECT_EQ(w.keyAt(7), "key-7");
    EXPECT_EQ(w.valueAt(7), "again");
    EXPECT_EQ(w.keyAt(299), "key-299");
    EXPECT_EQ(w.value(u"key-299"), QString(299, QChar(u'x')));
    // A copy of the map reads the same values as the original.
    EXPECT_EQ(AttributeMap(w).value(u"key-200"), QString(200, QChar(u'x')));
}
