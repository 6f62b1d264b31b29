// Bodies a server controls completely: the reader must stay correct and
// proportionate however odd the lines are.
#include "sources/m3u_reader.h"

#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vk;

namespace {

using Pairs = QList<QPair<QString, QString>>;

QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(VK_FIXTURES_DIR "/m3u/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + name);
    return f.readAll();
}

ParsedPlaylistPtr parse(const QByteArray &body)
{
    return m3u::parse(body, QUrl(QStringLiteral("http://h.example/hls/master.m3u8")), PlaylistFormat::m3u);
}

} // namespace

TEST(M3uReaderInput, HlsVariantsWithoutNamesShareTheirMadeUpGroup)
{
    // The second variant looks up the group "HLS" the first one entered,
    // after the first variant's attributes are gone.
    const ParsedPlaylistPtr p = parse(fixture("hls_variants_unnamed.m3u8"));
    ASSERT_EQ(p->channels().size(), 2);
    EXPECT_EQ(p->channels()[0]->name(), "1");
    EXPECT_EQ(p->channels()[1]->name(), "2");
    EXPECT_EQ(p->channels()[1]->url(), "http://h.example/hls/b");
    for (const LiveTvChannelPtr &c : p->channels())
        EXPECT_EQ(c->group(), "HLS");
    EXPECT_EQ(p->categories().value(MediaCategoryKind::live), QStringList{"HLS"});
}

TEST(M3uReaderInput, HostsQUrlRejectsGiveNoEntries)
{
    // A hyphen at either end of a label or a label of 64 letters: the entry
    // is skipped whether or not the reader would have taken the fast path.
    const ParsedPlaylistPtr p = parse(fixture("hosts.m3u"));
    QStringList names, urls;
    for (const LiveTvChannelPtr &c : p->channels()) {
        names.append(c->name());
        urls.append(c->url());
    }
    EXPECT_EQ(names, (QStringList{"Longest Label", "Eleven Digits"}));
    EXPECT_EQ(urls, (QStringList{"http://" + QString(63, u'a') + ".b/x.ts", "http://11111111111/"}));
}

TEST(M3uReaderInput, OneLineWithEightyThousandAttributesKeepsThemAllInOrder)
{
    constexpr int kCount = 80000;
    QByteArray line = "#EXTINF:-1";
    for (int i = 0; i < kCount; ++i)
        line += " a" + QByteArray::number(i) + "=\"v" + QByteArray::number(i) + "\"";
    // Repeats, one in another case: each keeps its first place and takes the later value.
    line += " a5=\"again\" A7='upper' tvg-name=\"Named\",Title\nhttp://h.example/1.ts\n";

    const ParsedPlaylistPtr p = parse(line);
    ASSERT_EQ(p->channels().size(), 1);
    const LiveTvChannel &c = *p->channels()[0];
    EXPECT_EQ(c.name(), "Named");
    const Pairs got = c.attributes().toList();
    ASSERT_EQ(got.size(), kCount + 2);
    for (int i = 0; i < kCount; ++i) {
        const QString value = i == 5   ? QStringLiteral("again")
                              : i == 7 ? QStringLiteral("upper")
                                       : "v" + QString::number(i);
        ASSERT_EQ(got[i], (QPair<QString, QString>("a" + QString::number(i), value))) << i;
    }
    EXPECT_EQ(got[kCount], (QPair<QString, QString>("tvg-name", "Named")));
    EXPECT_EQ(got[kCount + 1], (QPair<QString, QString>("playlist-format", "m3u")));

    // The guide reader's attribute parse takes the same line alike.
    const Pairs direct = m3u::parseAttributes(QString::fromUtf8(line.sliced(8, line.indexOf(',') - 8)));
    ASSERT_EQ(direct.size(), kCount + 1);
    EXPECT_EQ(direct[5].second, "again");
    EXPECT_EQ(direct[7].second, "upper");
    EXPECT_EQ(direct[kCount - 1].first, "a" + QString::number(kCount - 1));
}

TEST(M3uReaderInput, NamesOfAFreedCatalogueLeaveTheInternTable)
{
    // Three playlists of made-up attribute names, each freed before the next:
    // the table ends each time where it ended after the first.
    constexpr int kNames = 20000;
    auto body = [](int load) {
        QByteArray out = "#EXTM3U\n";
        for (int i = 0; i < kNames; ++i) {
            const QByteArray n = QByteArray::number(load) + "-" + QByteArray::number(i);
            out += "#EXTINF:-1 tvg-id=\"" + n + "\" x-" + n + "=\"" + n + "\",Channel " + n + "\nhttp://h.example/" +
                   n + ".ts\n";
        }
        return out;
    };
    parse(body(0)); // the names the reader itself knows are there from now on
    const qsizetype before = AttributeMap::internedKeyCount();
    std::vector<qsizetype> after;
    for (int load = 1; load <= 3; ++load) {
        ParsedPlaylistPtr p = parse(body(load));
        ASSERT_EQ(p->channels().size(), kNames);
        // A channel kept past its catalogue keeps its names readable.
        LiveTvChannelPtr kept = p->channels()[kNames - 1];
        p.reset();
        const QString n = QString::number(load) + "-" + QString::number(kNames - 1);
        EXPECT_EQ(kept->attributes().keyAt(1), "x-" + n);
        EXPECT_EQ(kept->attributes().value(QString("x-" + n)), n);
        kept.reset();
        after.push_back(AttributeMap::internedKeyCount());
    }
    EXPECT_LT(after[0] - before, kNames / 10);
    EXPECT_EQ(after[1], after[0]);
    EXPECT_EQ(after[2], after[0]);
}
