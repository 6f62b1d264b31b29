#include "sources/catalogue.h"

#include <gtest/gtest.h>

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

TEST(Catalogue, ValuesAreDistinctObjectsAndFormatsHaveTextForms)
{
    auto a = std::make_shared<const LiveTvChannel>("A", "", "http://h/1.ts", "News", AttributeMap(), "1", "", "");
    auto b = std::make_shared<const LiveTvChannel>("A", "", "http://h/1.ts", "News", AttributeMap(), "1", "", "");
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(playlistFormatText(PlaylistFormat::m3uPlus), "PlaylistFormat.m3uPlus");
    EXPECT_EQ(playlistFormatText(PlaylistFormat::xtream), "PlaylistFormat.xtream");
    EXPECT_EQ(mediaCategoryKindName(MediaCategoryKind::series), "series");
}
