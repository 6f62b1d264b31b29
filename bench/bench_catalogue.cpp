#include "bench_catalogue.h"

using namespace vk;

namespace vkbench {

namespace {

AttributeMap xtreamAttributes(int id, bool movie, bool series, bool rich)
{
    AttributeMap::Builder b;
    const QByteArray n = QByteArray::number(id);
    b.set(QByteArrayView("num"), QByteArrayView(n));
    if (rich)
        b.set(QByteArrayView("name"), QByteArrayView("Título de prueba " + n));
    b.set(QByteArrayView(series ? "series_id" : "stream_id"), QByteArrayView(n));
    if (rich)
        b.set(QByteArrayView("stream_icon"), QByteArrayView("http://img.example.com/icons/" + n + ".png"));
    b.set(QByteArrayView("category_id"), QByteArrayView(QByteArray::number(id % 300)));
    b.set(QByteArrayView("is_adult"), QByteArrayView(id % 50 == 0 ? "1" : "0"));
    if (movie)
        b.set(QByteArrayView("container_extension"), QByteArrayView(id % 3 ? "mkv" : "mp4"));
    if (!movie && !series)
        b.set(QByteArrayView("epg_channel_id"), QByteArrayView("channel" + n + ".example"));
    if (rich)
        b.set(QByteArrayView("added"), QByteArrayView("1735689600"));
    return b.build();
}

} // namespace

ParsedPlaylistPtr makeCatalogue(bool richAttributes)
{
    const QString base = QStringLiteral("http://provider.example.com:8080");
    QList<LiveTvChannelPtr> channels;
    QList<MediaCatalogItemPtr> items;
    for (int i = 0; i < 50000; ++i) {
        const QString id = QString::number(100000 + i);
        channels.append(std::make_shared<const LiveTvChannel>(
            QStringLiteral("ES | Canal %1 HD").arg(i), base + "/images/" + id + ".png",
            base + "/live/usuario/s3cr3t/" + id + ".ts", QStringLiteral("Categoría %1").arg(i % 300),
            xtreamAttributes(100000 + i, false, false, richAttributes), QString::number(i + 1),
            base + "/player_api.php?username=usuario&password=s3cr3t&action=get_simple_data_table&stream_id=" + id,
            "channel" + id + ".example"));
    }
    for (int i = 0; i < 40000; ++i) {
        const QString id = QString::number(500000 + i);
        items.append(std::make_shared<const MediaCatalogItem>(
            QStringLiteral("Película número %1 (2024)").arg(i), base + "/posters/" + id + ".jpg",
            base + "/movie/usuario/s3cr3t/" + id + ".mkv", QStringLiteral("Cine %1").arg(i % 120),
            QStringLiteral("movie"), QList<MediaEpisodePtr>(),
            xtreamAttributes(500000 + i, true, false, richAttributes), "7.2"));
    }
    for (int i = 0; i < 10000; ++i) {
        const QString id = QString::number(900000 + i);
        items.append(std::make_shared<const MediaCatalogItem>(
            QStringLiteral("Serie %1").arg(i), base + "/covers/" + id + ".jpg", "xtream-series:" + id,
            QStringLiteral("Series %1").arg(i % 80), QStringLiteral("series"), QList<MediaEpisodePtr>(),
            xtreamAttributes(900000 + i, false, true, richAttributes), "8.1"));
    }
    CategoryMap cats;
    QStringList live, movie, series;
    for (int i = 0; i < 300; ++i)
        live.append(QStringLiteral("Categoría %1").arg(i));
    for (int i = 0; i < 120; ++i)
        movie.append(QStringLiteral("Cine %1").arg(i));
    for (int i = 0; i < 80; ++i)
        series.append(QStringLiteral("Series %1").arg(i));
    cats.insert(MediaCategoryKind::live, live);
    cats.insert(MediaCategoryKind::movie, movie);
    cats.insert(MediaCategoryKind::series, series);
    return std::make_shared<const ParsedPlaylist>(channels, items, cats, QStringLiteral("2027-01-31"),
                                                  QStringLiteral("usuario"));
}

} // namespace vkbench
