/*
 * Builds synthetic benchmark inputs in memory: a parsed catalogue, an M3U body, Xtream JSON
 * replies, a live channel list and its session, and single-colour PNGs. Nothing here is random:
 * every name, address, category and attribute comes from the entry index through modulo
 * arithmetic, so each run gets identical data. makeCatalogue and the live helpers build the app's
 * catalogue types directly, while makeM3u and the reply builders produce the raw bytes a parser
 * reads. In makeCatalogue the category names given to records use the same counts as the category
 * lists, so every record's category is in its list.
 */
#include "bench_catalogue.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <iterator>

using namespace vk;

namespace vkbench {

namespace {

// Builds one record's attribute map. num, the id key, category_id and is_adult are always set; the
// rest depend on the kind and on rich. Example: a rich movie with id 500001 gets category_id 201
// (500001 % 300), is_adult 0 (500001 % 50 is 1) and container_extension mp4 (500001 % 3 is 0).
AttributeMap xtreamAttributes(int id, bool movie, bool series, bool rich)
{
    AttributeMap::Builder b;
    const QByteArray n = QByteArray::number(id);
    b.set(QByteArrayView("num"), QByteArrayView(n));
    if (rich)
        b.set(QByteArrayView("name"), QByteArrayView("Título de prueba " + n));
    // The series flag picks series_id over stream_id; either way the value is the record's own id.
    b.set(QByteArrayView(series ? "series_id" : "stream_id"), QByteArrayView(n));
    if (rich)
        b.set(QByteArrayView("stream_icon"), QByteArrayView("http://img.example.com/icons/" + n + ".png"));
    // Always 0..299, the range of the 300 live category names built in makeCatalogue.
    b.set(QByteArrayView("category_id"), QByteArrayView(QByteArray::number(id % 300)));
    b.set(QByteArrayView("is_adult"), QByteArrayView(id % 50 == 0 ? "1" : "0"));
    if (movie)
        b.set(QByteArrayView("container_extension"), QByteArrayView(id % 3 ? "mkv" : "mp4"));
    // Only records that are neither movie nor series, the live channels, get a guide channel id.
    if (!movie && !series)
        b.set(QByteArrayView("epg_channel_id"), QByteArrayView("channel" + n + ".example"));
    if (rich)
        b.set(QByteArrayView("added"), QByteArrayView("1735689600"));
    return b.build();
}

} // namespace

// Channels take ids from 100000, movies from movieBase and series from seriesBase, and each kind
// gets its own category names and list.
ParsedPlaylistPtr makeCatalogue(bool richAttributes, int entries)
{
    // Integer division puts any rounding loss into the series count. Example: 100000 entries give
    // 50000, 40000 and 10000; 7 entries give 3, 2 and 2.
    const int channelCount = entries / 2;
    const int movieCount = entries * 2 / 5;
    const int seriesCount = entries - channelCount - movieCount;
    // Ids stay unique across the kinds at any count.
    const int movieBase = std::max(500000, 100000 + channelCount);
    // Each base is pushed past the end of the range before it. Example: with 500000 channels the
    // channel ids end at 599999, so movieBase becomes 600000 rather than 500000.
    const int seriesBase = std::max(900000, movieBase + movieCount);
    const QString base = QStringLiteral("http://provider.example.com:8080");
    QList<LiveTvChannelPtr> channels;
    QList<MediaCatalogItemPtr> items;
    channels.reserve(channelCount);
    items.reserve(movieCount + seriesCount);
    // The channel's category is "Categoría i % 300", its number is its position counted from 1,
    // and the last argument repeats the epg_channel_id attribute value.
    for (int i = 0; i < channelCount; ++i) {
        const QString id = QString::number(100000 + i);
        channels.append(std::make_shared<const LiveTvChannel>(
            QStringLiteral("ES | Canal %1 HD").arg(i), base + "/images/" + id + ".png",
            base + "/live/usuario/s3cr3t/" + id + ".ts", QStringLiteral("Categoría %1").arg(i % 300),
            xtreamAttributes(100000 + i, false, false, richAttributes), QString::number(i + 1),
            base + "/player_api.php?username=usuario&password=s3cr3t&action=get_simple_data_table&stream_id=" + id,
            "channel" + id + ".example"));
    }
    // Movies cycle through the 120 "Cine" categories and all carry the same rating string.
    for (int i = 0; i < movieCount; ++i) {
        const QString id = QString::number(movieBase + i);
        items.append(std::make_shared<const MediaCatalogItem>(
            QStringLiteral("Película número %1 (2024)").arg(i), base + "/posters/" + id + ".jpg",
            base + "/movie/usuario/s3cr3t/" + id + ".mkv", QStringLiteral("Cine %1").arg(i % 120),
            QStringLiteral("movie"), QList<MediaEpisodePtr>(),
            xtreamAttributes(movieBase + i, true, false, richAttributes), "7.2"));
    }
    // A series has no stream file: its address is "xtream-series:" plus its id, and its episode
    // list is empty.
    for (int i = 0; i < seriesCount; ++i) {
        const QString id = QString::number(seriesBase + i);
        items.append(std::make_shared<const MediaCatalogItem>(
            QStringLiteral("Serie %1").arg(i), base + "/covers/" + id + ".jpg", "xtream-series:" + id,
            QStringLiteral("Series %1").arg(i % 80), QStringLiteral("series"), QList<MediaEpisodePtr>(),
            xtreamAttributes(seriesBase + i, false, true, richAttributes), "8.1"));
    }
    // The lists hold exactly the names the loops above produce: 300 live, 120 movie and 80 series
    // categories.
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

namespace {

// Group names that makeM3u cycles through by index; the cycle length comes from std::size, so
// adding a name needs no other change.
const char *const kLiveGroups[] = {"ES | Noticias", "ES | Deportes",    "ES | Infantil", "UK | Entertainment",
                                   "FR | Général",  "DE | Nachrichten", "AR | رياضة",    "LATAM | Música"};
const char *const kMovieGroups[] = {"VOD | Acción", "VOD | Comedia", "VOD | Drama", "VOD | Terror", "VOD | 4K"};
const char *const kSeriesGroups[] = {"SERIES | Drama", "SERIES | Crimen", "SERIES | Animación"};
// makeLiveChannels indexes this with i % 10, so it must keep at least ten words.
const char *const kWords[] = {"alpha", "bravo", "delta", "echo", "golf", "hotel", "india", "kilo", "lima", "mike"};

} // namespace

// Writes the header line, then two lines per entry: an #EXTINF line carrying the attributes and
// the display name after the comma, then the stream address.
QByteArray makeM3u(int entries)
{
    const QByteArray base = "http://line.provider-example.com:8080";
    QByteArray out;
    // About 252 bytes per entry, so the buffer usually grows no more while filling.
    out.reserve(qsizetype(entries) * 252);
    out += "#EXTM3U url-tvg=\"http://epg.provider-example.com/xmltv.php?username=usuario&password=s3cr3t\"\n";
    for (int i = 0; i < entries; ++i) {
        const QByteArray n = QByteArray::number(i);
        QByteArray id, name, group, logo, url;
        // The last digit of the index picks the kind: 0 to 5 live, 6 to 8 movie, 9 series.
        // Example: i = 17 is a movie, i = 29 a series episode.
        if (i % 10 < 6) {
            id = "canal" + n + ".es";
            // Every third entry, from index 0, is FHD; the others are HD.
            name = "ES | Canal " + n + (i % 3 ? " HD" : " FHD");
            group = kLiveGroups[i % std::size(kLiveGroups)];
            logo = "http://img.provider-example.com/logos/" + n + ".png";
            url = base + "/live/usuario/s3cr3t/" + n + ".ts";
        } else if (i % 10 < 9) {
            // Only live entries get a tvg-id; movies and episodes leave it empty.
            id = "";
            // The name ends in 20 followed by 10 + i % 15, so its last two digits run from 10 to
            // 24.
            name = "Película número " + n + " (20" + QByteArray::number(10 + i % 15) + ")";
            group = kMovieGroups[i % std::size(kMovieGroups)];
            logo = "http://img.provider-example.com/posters/" + n + ".jpg";
            url = base + "/movie/usuario/s3cr3t/" + n + (i % 2 ? ".mkv" : ".mp4");
        } else {
            id = "";
            // Names repeat every 700 indices, with seasons 1 to 5 and episodes 1 to 22. Example: i
            // = 9 gives "Serie 9 S05 E10".
            name = "Serie " + QByteArray::number(i % 700) + " S0" + QByteArray::number(1 + i % 5) + " E" +
                   QByteArray::number(1 + i % 22);
            group = kSeriesGroups[i % std::size(kSeriesGroups)];
            logo = "http://img.provider-example.com/covers/" + n + ".jpg";
            url = base + "/series/usuario/s3cr3t/" + n + ".mkv";
        }
        out += "#EXTINF:-1 tvg-id=\"" + id + "\" tvg-name=\"" + name + "\" tvg-logo=\"" + logo + "\" tvg-chno=\"" +
               QByteArray::number(i + 1) + "\" group-title=\"" + group + "\"," + name + "\n" + url + "\n";
    }
    return out;
}

// Builds the JSON array by appending strings, with a comma before every object but the first;
// stream ids start at 200000 and num at 1.
QByteArray makeXtreamLiveReply(int channels)
{
    QByteArray out;
    out.reserve(qsizetype(channels) * 280 + 2);
    out.append('[');
    for (int i = 0; i < channels; ++i) {
        const QByteArray n = QByteArray::number(200000 + i);
        if (i)
            out.append(',');
        out.append("{\"num\":").append(QByteArray::number(i + 1));
        out.append(",\"name\":\"ES | Canal ")
            .append(n)
            .append(" HD\",\"stream_type\":\"live\",\"stream_id\":")
            .append(n);
        // Slashes in the icon address are written as \/, which JSON allows, so the parser has to
        // read the escaped form.
        out.append(",\"stream_icon\":\"http:\\/\\/logos.example.com\\/").append(n).append(".png\"");
        out.append(",\"epg_channel_id\":\"canal").append(n).append(".es\",\"added\":\"1700000000\",\"is_adult\":\"0\"");
        // Category ids run "0" to "299" as strings, as in the header's 300 categories.
        out.append(",\"category_id\":\"").append(QByteArray::number(i % 300)).append("\"");
        out.append(",\"custom_sid\":\"\",\"tv_archive\":0,\"direct_source\":\"\",\"tv_archive_duration\":0}");
    }
    out.append(']');
    return out;
}

// Categories whose number is 7 modulo 100 (7, 107, 207 ...) get an "Adult" name; every other gets
// a "Group" name.
QString liveCategoryName(int category)
{
    if (category % 100 == 7)
        return QStringLiteral("Adult %1").arg(category);
    return QStringLiteral("Group %1").arg(category);
}

// Streams cycle through 20 addresses and logos through 500, so many channels share a stream and a
// picture; categories must be positive, as it is a modulo divisor. Example: i = 103 with 40
// categories is "Channel 103 zulu HD" in "Group 23", streaming ch3 with logo 103.
QList<LiveTvChannelPtr> makeLiveChannels(int count, int categories, int port)
{
    constexpr int kStreams = 20;
    QList<LiveTvChannelPtr> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        // One channel in a hundred carries "zulu": three letters typed match ~1 %.
        const QString word = i % 100 == 3 ? QStringLiteral("zulu") : QString::fromLatin1(kWords[i % 10]);
        out.append(std::make_shared<const LiveTvChannel>(
            QStringLiteral("Channel %1 %2 HD").arg(i).arg(word),
            QStringLiteral("http://127.0.0.1:%1/logo/%2.png").arg(port).arg(i % 500),
            QStringLiteral("http://127.0.0.1:%1/ch%2/index.m3u8").arg(port).arg(i % kStreams),
            liveCategoryName(i % categories), AttributeMap(), QString::number(i + 1), QString(), QString()));
    }
    return out;
}

// Wraps the channels in a catalogue with no items and only live categories, then in a session
// whose two strings are empty.
vk::PlaylistSessionPtr makeLiveSession(QList<vk::LiveTvChannelPtr> channels, QStringList categories)
{
    CategoryMap map;
    map.insert(MediaCategoryKind::live, std::move(categories));
    auto catalogue = std::make_shared<const ParsedPlaylist>(std::move(channels), QList<MediaCatalogItemPtr>(),
                                                            std::move(map), std::nullopt, std::nullopt);
    return std::make_shared<const PlaylistSession>(std::move(catalogue), QString(), QString());
}

// Example: count 2 and first 5 give two objects with ids "5" and "6", named "Categoría 5" and
// "Categoría 6".
std::string xtreamCategoriesReply(int count, int first)
{
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += "{\"category_id\":\"" + std::to_string(first + i) + "\",\"category_name\":\"Categoría " +
               std::to_string(first + i) + "\",\"parent_id\":0}";
    }
    return out + "]";
}

// Stream ids start at 1000000 and posters sit at base/p/i.png. When movies exceed bigCategory,
// categories must be at least 2, since categories - 1 is then a modulo divisor.
std::string libraryVodReply(const std::string &base, int movies, int bigCategory, int categories)
{
    std::string out;
    out.reserve(size_t(movies) * 350);
    out += '[';
    for (int i = 0; i < movies; ++i) {
        const std::string n = std::to_string(1000000 + i);
        // The first bigCategory in one category, the rest spread over the others.
        const int category = i < bigCategory ? 100 : 101 + i % (categories - 1);
        if (i)
            out += ',';
        out += "{\"num\":" + std::to_string(i + 1) + ",\"name\":\"Película de prueba " + n +
               " (2024)\",\"stream_type\":\"movie\",\"stream_id\":" + n + ",\"stream_icon\":\"" + base + "/p/" +
               std::to_string(i) + ".png\",\"rating\":\"7.1\",\"category_id\":\"" + std::to_string(category) +
               "\",\"container_extension\":\"mkv\"}";
    }
    return out + "]";
}

// Series ids start at 7000000, and categories 600 to 699 repeat every hundred series.
std::string librarySeriesReply(const std::string &base, int series)
{
    std::string out = "[";
    for (int i = 0; i < series; ++i) {
        if (i)
            out += ',';
        out += "{\"num\":" + std::to_string(i + 1) + ",\"name\":\"Serie " + std::to_string(i) +
               "\",\"series_id\":" + std::to_string(7000000 + i) + ",\"cover\":\"" + base + "/p/s" + std::to_string(i) +
               ".png\",\"category_id\":\"" + std::to_string(600 + i % 100) + "\"}";
    }
    return out + "]";
}

// Encodes the image as PNG into an in-memory buffer and returns the bytes as a std::string, ready
// for a server reply.
std::string solidPng(int width, int height, QColor color, QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace vkbench
