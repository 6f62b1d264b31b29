// Large bodies are read in stretches on several threads; what one line leaves
// for the lines after it (the guide of a later #EXTM3U line, the running count
// that names a bare entry, the first appearance of a group) must cross the
// seams between stretches exactly as in one pass.
#include "sources/m3u_reader.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace vk;

TEST(M3uReaderLarge, StateCrossesStretchSeams)
{
    QByteArray body = "#EXTM3U url-tvg=\"http://epg.one.example/a.xml\"\n";
    for (int i = 0; i < 60000; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i == 30000)
            body += "#EXTM3U url-tvg=\"http://epg.two.example/b.xml\"\n";
        if (i == 45000)
            body += "#EXTINF:-1 tvg-name=\"Dangling\",Dangling\n"; // no address: the next entry replaces it
        if (i == 50000)
            body += "http://h.example.com/\n"; // bare, named from the channel count
        body += "#EXTINF:-1 tvg-id=\"c" + n + "\" group-title=\"G" + QByteArray::number(i / 4000) + "\",Name " + n +
                "\nhttp://h.example.com/" + (i % 10 == 0 ? "movie" : "live") + "/" + n + ".ts\n";
    }
    ASSERT_GT(body.size(), 5 * 1024 * 1024);

    const ParsedPlaylistPtr p = m3u::parse(body, QUrl("http://h.example.com/get.php"), PlaylistFormat::m3u);

    ASSERT_EQ(p->channels().size(), 54001);
    ASSERT_EQ(p->items().size(), 6000);
    int live = 0;
    for (int i = 0; i < 60000; ++i) {
        if (i == 50000) {
            const LiveTvChannelPtr &bare = p->channels()[live++];
            EXPECT_EQ(bare->name(), "Stream 45001");
            EXPECT_EQ(bare->epgUrl(), "http://epg.two.example/b.xml");
        }
        if (i % 10 == 0) {
            const MediaCatalogItemPtr &item = p->items()[i / 10];
            ASSERT_EQ(item->title(), "Name " + QString::number(i));
            ASSERT_EQ(item->attributes().value(u"epg-url"),
                      i < 30000 ? "http://epg.one.example/a.xml" : "http://epg.two.example/b.xml");
            continue;
        }
        const LiveTvChannelPtr &c = p->channels()[live++];
        ASSERT_EQ(c->name(), "Name " + QString::number(i));
        ASSERT_EQ(c->epgUrl(), i < 30000 ? "http://epg.one.example/a.xml" : "http://epg.two.example/b.xml");
        ASSERT_EQ(c->attributes().value(u"epg-url"), c->epgUrl());
    }

    QStringList groups;
    for (int g = 0; g < 15; ++g)
        groups.append("G" + QString::number(g));
    EXPECT_EQ(p->categories().value(MediaCategoryKind::movie), groups);
    groups.insert(13, "Uncategorized"); // the bare entry, which has no group, came in G12's stretch
    EXPECT_EQ(p->categories().value(MediaCategoryKind::live), groups);
    EXPECT_TRUE(p->categories().value(MediaCategoryKind::series).isEmpty());
}
