#include "sources/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vk;

TEST(AttributeMap, KeepsSourceOrderAndLaterValueOfARepeatedKey)
{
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
    EXPECT_TRUE(map.contains(u"empty"));
    EXPECT_FALSE(map.contains(u"tvg-logo"));
    EXPECT_EQ(map.value(u"tvg-logo", "none"), "none");
    EXPECT_EQ(map.keyAt(9), QString());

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
        const int k = i % 7 == 6 ? (i * 31) % i : i; // every seventh sets an earlier key again
        const QString key = "key-" + QString::number(k);
        const QString value = "value " + QString::number(i);
        b.set(key, value);
        auto it = std::find_if(model.begin(), model.end(), [&](const auto &p) { return p.first == key; });
        if (it != model.end())
            it->second = value;
        else
            model.append({key, value});
    }
    const AttributeMap map = b.build();
    EXPECT_EQ(map.toList(), model);
    EXPECT_EQ(map.value(u"key-0"), model[0].second);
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
        AttributeMap::Builder fill;
        for (int i = 0; i < 2000; ++i)
            fill.set(QByteArrayView("fill-" + QByteArray::number(i)), QByteArrayView("x"));
    }
    const quint32 known = AttributeMap::keyId(QByteArrayView("tvg-id"));
    const qsizetype before = AttributeMap::internedKeyCount();
    AttributeMap copy;
    {
        AttributeMap::Builder b;
        for (int i = 0; i < 1000; ++i)
            b.set(QByteArrayView("held-" + QByteArray::number(i)), QByteArrayView(QByteArray::number(i)));
        b.setInterned(known, QByteArrayView("id"));
        EXPECT_EQ(b.keyId(QByteArrayView("tvg-id")), known);
        const AttributeMap map = b.build();
        copy = map;
        EXPECT_EQ(AttributeMap::internedKeyCount(), before + 1000);
    }
    // The builder and the first map are gone; the copy still reads its names.
    EXPECT_EQ(copy.keyAt(999), "held-999");
    EXPECT_EQ(copy.value(u"held-5"), "5");
    EXPECT_EQ(copy.value(u"tvg-id"), "id");
    copy = AttributeMap();
    EXPECT_EQ(AttributeMap::internedKeyCount(), before);
}

TEST(Catalogue, ValuesAreDistinctObjectsAndFormatsHaveTextForms)
{
    auto a = std::make_shared<const LiveTvChannel>("A", "", "http://h/1.ts", "News", AttributeMap(), "1", "", "");
    auto b = std::make_shared<const LiveTvChannel>("A", "", "http://h/1.ts", "News", AttributeMap(), "1", "", "");
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(playlistFormatText(PlaylistFormat::m3uPlus), "PlaylistFormat.m3uPlus");
    EXPECT_EQ(playlistFormatText(PlaylistFormat::xtream), "PlaylistFormat.xtream");
    EXPECT_EQ(mediaCategoryKindName(MediaCategoryKind::series), "series");
}
