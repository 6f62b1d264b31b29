#pragma once

#include "services/playlist_session.h"
#include "sources/catalogue.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <string>

namespace vkbench {

// The catalogue the cache and restore benchmarks work on: 50k channels, 40k
// movies, 10k series a 100k entries (the same shares for other counts) with
// Xtream-style addresses and attributes (three more attributes a record when
// rich).
vk::ParsedPlaylistPtr makeCatalogue(bool richAttributes, int entries = 100000);

// The M3U body the M3U benchmark reads: tvg-id, tvg-name, tvg-logo, tvg-chno
// and group-title on every line, Xtream-style addresses; six in ten entries
// live channels, three movies, one a series episode (about 250 bytes each).
QByteArray makeM3u(int entries);

// A get_live_streams reply of `channels` objects (about 270 bytes each) over
// 300 categories, ids "0".."299".
QByteArray makeXtreamLiveReply(int channels);

// The live page's channels: "Channel N word HD" (one in a hundred carries
// "zulu"), logos and streams on the loopback port, spread over `categories`
// categories named by liveCategoryName.
QString liveCategoryName(int category);
QList<vk::LiveTvChannelPtr> makeLiveChannels(int count, int categories, int port);
// The session the live page reads them through (no server, as an M3U list).
vk::PlaylistSessionPtr makeLiveSession(QList<vk::LiveTvChannelPtr> channels, QStringList categories);

// A get_*_categories reply: ids first..first+count-1 named "Categoría N".
std::string xtreamCategoriesReply(int count, int first);
// The movie library's replies: `movies` movies, the first `bigCategory` of
// them in category 100, the rest over the next categories - 1 categories;
// `series` series over categories 600..699; posters under base/p/.
std::string libraryVodReply(const std::string &base, int movies, int bigCategory, int categories);
std::string librarySeriesReply(const std::string &base, int series);

// A PNG of one colour.
std::string solidPng(int width, int height, QColor color, QImage::Format format);

} // namespace vkbench
