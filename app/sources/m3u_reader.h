#pragma once

// The M3U / M3U8 / HLS body reader behind UniversalPlaylistParser. It works
// on the raw body bytes (tens of MB for big providers) and is thread-safe, so
// the loader runs it on a worker thread.
#include "sources/catalogue.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace vk::m3u {

// Reads a playlist body fetched from playlistUrl into a catalogue. Throws
// FormatError "No playable entries were found in M3U." when nothing playable
// is found (also for an HTML or JSON page served in place of a playlist).
ParsedPlaylistPtr parse(const QByteArray &body, const QUrl &playlistUrl, PlaylistFormat format);

// `name=value` attributes of an #EXTM3U / #EXTINF line (also used by the
// guide reader): names lower-cased, values double- or single-quoted or bare,
// a repeated name keeps its first position and takes the later value.
QList<QPair<QString, QString>> parseAttributes(QStringView text);

// Index of the title comma of an #EXTINF line (the first comma outside a
// quoted run, from just after "#EXTINF:"), or -1.
qsizetype findExtInfComma(QByteArrayView line);

// "live", "movie" or "series" for an entry, from its group, its type
// attributes and the path of its address.
QString entryKind(const QString &group, const QList<QPair<QString, QString>> &attributes, const QUrl &address);

// Category names in order of first appearance; blank names become
// "Uncategorized".
QStringList groupsForType(const QStringList &groups);

// A file name without its extension, each run of "_" and "-" as one space
// (not trimmed).
QString fileStem(const QString &segment);

// True for an absolute http(s) address that QUrl would give back byte for
// byte as its text form, so the reader can take it without parsing it.
bool isPlainAddress(QByteArrayView address);

// Trims white space the way the playlist reader does (Unicode spaces and a
// byte-order mark included).
QByteArrayView trimmed(QByteArrayView text);

} // namespace vk::m3u
