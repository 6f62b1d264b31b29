#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vk {

class CatalogueBuilder;
class CatalogueStore;

// The kinds of category a catalogue and the media state know.
enum class MediaCategoryKind { live, movie, series };
QString mediaCategoryKindName(MediaCategoryKind kind); // "live", "movie", "series"

// Read-only attribute map that keeps the source's order. Stored compactly:
// keys are interned and values live in one UTF-8 block, so a catalogue of
// 100k entries with a handful of attributes each stays small. There is no way
// to change a map once built.
//
// Key names the code knows, and the first few hundred names ever read, stay
// interned for the process's life; any other name is held by the maps built
// with it (through their builder) and leaves the table with the last of them,
// so a playlist of made-up names costs nothing once its catalogue is gone.
class AttributeMap {
    // The names a builder's maps use that may leave the table, each listed once;
    // the last map (or the builder) to let go releases them.
    struct KeyHold {
        std::atomic<quint32> refs{1};
        std::vector<quint32> ids;
        KeyHold() = default;
        KeyHold(const KeyHold &) = delete;
        KeyHold &operator=(const KeyHold &) = delete;
        ~KeyHold();

        static KeyHold *ref(KeyHold *hold)
        {
            if (hold)
                hold->refs.fetch_add(1, std::memory_order_relaxed);
            return hold;
        }
        static void unref(KeyHold *hold)
        {
            if (hold && hold->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete hold;
        }
    };
    // A built map's bytes behind one counted pointer; copies share them.
    struct Block {
        std::atomic<quint32> refs;
        quint32 size;  // of the bytes that follow this header
        KeyHold *hold; // counted once per block; null when every key stays for good
        const char *bytes() const { return reinterpret_cast<const char *>(this + 1); }
    };

public:
    class Builder {
    public:
        Builder();
        ~Builder();
        Builder(Builder &&other) noexcept;
        Builder &operator=(Builder &&other) noexcept;
        Builder(const Builder &) = delete;
        Builder &operator=(const Builder &) = delete;

        // A repeated key keeps its first position and takes the later value.
        Builder &set(QByteArrayView keyUtf8, QByteArrayView valueUtf8);
        Builder &set(const QString &key, const QString &value);
        // The same with a key id from AttributeMap::keyId or this builder's keyId.
        Builder &setInterned(quint32 keyId, QByteArrayView valueUtf8);
        // The id of a key read from input, valid while this builder or a map
        // it built lives (readers resolve each name once and reuse the id).
        quint32 keyId(QByteArrayView keyUtf8);
        bool contains(QByteArrayView keyUtf8) const;
        bool isEmpty() const { return m_keys.empty(); }
        // Starts a new map, keeping the buffers and the resolved keys (readers
        // reuse one builder).
        void clear();
        AttributeMap build() const;

    private:
        friend class vk::CatalogueBuilder;
        size_t blockSize() const;
        void writeBlock(char *to) const;
        std::vector<size_t> &lastEntries() const;
        // The map's entries as build() lays them out, in order.
        template <typename Fn>
        void forEachEntry(Fn &&fn) const;
        struct Names;
        qsizetype indexOf(quint32 key) const;

        std::vector<quint32> m_keys; // in the map's order
        // Key -> position, kept once a map has more keys than a short scan suits.
        std::unique_ptr<std::unordered_map<quint32, quint32>> m_index;
        // The entries in the map's layout in the order they were set; a
        // repeat adds its entry at the end, and build() takes a key's last.
        std::vector<char> m_data;
        bool m_replaced = false;
        KeyHold *m_hold = nullptr;      // counted: the names this builder's maps need
        std::unique_ptr<Names> m_names; // name -> id of those names
        mutable std::vector<size_t> m_last;
    };

    AttributeMap() = default;
    AttributeMap(const AttributeMap &other);
    AttributeMap(AttributeMap &&other) noexcept;
    AttributeMap &operator=(const AttributeMap &other);
    AttributeMap &operator=(AttributeMap &&other) noexcept;
    ~AttributeMap();

    int size() const;
    bool isEmpty() const { return size() == 0; }
    QString keyAt(int index) const;
    QString valueAt(int index) const;
    bool contains(QStringView key) const;
    // The value of a key, or fallback when absent.
    QString value(QStringView key, const QString &fallback = QString()) const;
    QList<QPair<QString, QString>> toList() const;

    // Raw access for writers: interned key ids and UTF-8 values, in order.
    // The views live as long as the map.
    template <typename Fn>
    void forEachRaw(Fn &&fn) const
    {
        if (!m_block)
            return;
        const char *p = m_block->bytes();
        quint32 n = 0;
        std::memcpy(&n, p, 4);
        p += 4;
        for (quint32 i = 0; i < n; ++i) {
            quint32 key = 0;
            QByteArrayView value;
            p += readEntry(p, key, value);
            fn(key, value);
        }
    }
    // The interned id of a key the code knows (creating it when new); the
    // name stays interned for the process's life.
    static quint32 keyId(QByteArrayView keyUtf8);
    // Names in the intern table now.
    static qsizetype internedKeyCount();
    // The UTF-8 value at a position, valid while the map lives.
    QByteArrayView rawValueAt(int index) const;

private:
    friend class CatalogueBuilder;
    friend class CatalogueStore;
    // Blocks in a catalogue's arena are not counted: the arena outlives
    // every entry that holds one, and a copy of the map gets a block of its own.
    static constexpr quint32 kArenaBlock = 0xffffffffu;
    bool entry(int index, quint32 &key, QByteArrayView &value) const;
    // Layout of an entry: a varint of the key id, a varint of the value's
    // length << 1, then the value's bytes; or in a catalogue's arena, for a
    // value an earlier entry holds already, (length << 1) | 1 and a pointer
    // to those bytes. Small ids and short values take a byte each.
    static const char *readVarint(const char *p, quint32 &v)
    {
        v = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = quint8(*p++);
            v |= quint32(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return p;
        }
    }
    static size_t readEntry(const char *p, quint32 &key, QByteArrayView &value)
    {
        quint32 head = 0;
        const char *q = readVarint(readVarint(p, key), head);
        if (head & 1) {
            const char *at = nullptr;
            std::memcpy(&at, q, sizeof at);
            value = QByteArrayView(at, qsizetype(head >> 1));
            return size_t(q - p) + sizeof at;
        }
        value = QByteArrayView(q, qsizetype(head >> 1));
        return size_t(q - p) + (head >> 1);
    }
    QByteArrayView bytes() const;
    // Layout: [count u32] then the entries.
    int find(QStringView key) const;
    static void release(Block *block);
    static Block *share(Block *block);
    Block *m_block = nullptr;
};

// An entry's texts as one record of UTF-8 fields. A catalogue's entries
// borrow their records from the catalogue's arena; an entry made on its own
// owns a heap copy of its record.
class EntryTexts {
public:
    EntryTexts() = default;
    // A heap record of these fields.
    explicit EntryTexts(std::initializer_list<QByteArrayView> fields);
    EntryTexts(const EntryTexts &other);
    EntryTexts &operator=(const EntryTexts &other);
    EntryTexts(EntryTexts &&other) noexcept;
    EntryTexts &operator=(EntryTexts &&other) noexcept;
    ~EntryTexts();

    // Field `index`; `attributes` resolves a field stored as a reference to
    // one of the entry's attribute values.
    QByteArrayView field(int index, const AttributeMap &attributes) const;
    QString text(int index, const AttributeMap &attributes) const;

private:
    friend class CatalogueBuilder;
    static EntryTexts borrowed(const char *record);
    const char *m_record = nullptr;
    bool m_owned = false;
};

class MediaEpisode {
public:
    MediaEpisode(QString title, QString url, QString image);
    // Texts a catalogue builder made from UTF-8 (title, url, image).
    class Utf8 {
        friend class CatalogueBuilder;
        Utf8() = default;
    };
    MediaEpisode(Utf8, EntryTexts texts);
    QString title() const { return text(0); }
    QString url() const { return text(1); }
    QString image() const { return text(2); }

private:
    QString text(int index) const { return m_texts.text(index, AttributeMap()); }
    EntryTexts m_texts;
};
using MediaEpisodePtr = std::shared_ptr<const MediaEpisode>;

class LiveTvChannel {
public:
    enum class Text { name, logo, url, number, epgChannelId, group, epgUrl };

    LiveTvChannel(QString name, QString logo, QString url, QString group, AttributeMap attributes, QString number,
                  QString epgUrl, QString epgChannelId);
    LiveTvChannel(const LiveTvChannel &other);
    LiveTvChannel &operator=(const LiveTvChannel &other);
    ~LiveTvChannel();

    QString name() const { return text(Text::name); }
    QString logo() const { return text(Text::logo); }
    QString url() const { return text(Text::url); }
    QString group() const { return text(Text::group); }
    const AttributeMap &attributes() const { return m_attributes; }
    QString number() const { return text(Text::number); }
    QString epgUrl() const { return text(Text::epgUrl); }
    QString epgChannelId() const { return text(Text::epgChannelId); }

    QString text(Text which) const;
    // The UTF-8 bytes of a text, valid while the channel lives.
    QByteArrayView utf8(Text which) const;

private:
    friend class CatalogueBuilder;
    LiveTvChannel() = default;

    static constexpr quint32 kInRecord = 0xffffffffu; // a pooled text kept in the record instead

    const CatalogueStore *m_store = nullptr; // null: the record is the channel's own
    EntryTexts m_texts;
    AttributeMap m_attributes;
    quint32 m_group = 0, m_epgUrl = 0; // in the store's pool
};
using LiveTvChannelPtr = std::shared_ptr<const LiveTvChannel>;

class MediaCatalogItem {
public:
    enum class Text { title, poster, url, rating, groupTitle, type };

    MediaCatalogItem(QString title, QString poster, QString url, QString groupTitle, QString type,
                     QList<MediaEpisodePtr> episodes, AttributeMap attributes, QString rating);
    MediaCatalogItem(const MediaCatalogItem &other);
    MediaCatalogItem &operator=(const MediaCatalogItem &other);
    ~MediaCatalogItem();

    QString title() const { return text(Text::title); }
    QString poster() const { return text(Text::poster); }
    QString url() const { return text(Text::url); }
    QString groupTitle() const { return text(Text::groupTitle); }
    QString type() const { return text(Text::type); }
    const QList<MediaEpisodePtr> &episodes() const { return *m_episodes; }
    const AttributeMap &attributes() const { return m_attributes; }
    QString rating() const { return text(Text::rating); }

    QString text(Text which) const;
    QByteArrayView utf8(Text which) const;

private:
    friend class CatalogueBuilder;
    MediaCatalogItem() = default;
    static const QList<MediaEpisodePtr> &noEpisodes();

    static constexpr quint32 kInRecord = 0xffffffffu; // a pooled text kept in the record instead

    const CatalogueStore *m_store = nullptr; // null: the record and the episode list are the item's own
    EntryTexts m_texts;
    AttributeMap m_attributes;
    const QList<MediaEpisodePtr> *m_episodes = &noEpisodes();
    quint32 m_group = 0, m_type = 0; // in the store's pool
};
using MediaCatalogItemPtr = std::shared_ptr<const MediaCatalogItem>;

using CategoryMap = QMap<MediaCategoryKind, QStringList>;

class ParsedPlaylist {
public:
    ParsedPlaylist(QList<LiveTvChannelPtr> channels, QList<MediaCatalogItemPtr> items, CategoryMap categories,
                   std::optional<QString> expiresAt, std::optional<QString> playlistName);
    const QList<LiveTvChannelPtr> &channels() const { return m_channels; }
    const QList<MediaCatalogItemPtr> &items() const { return m_items; }
    const CategoryMap &categories() const { return m_categories; }
    const std::optional<QString> &expiresAt() const { return m_expiresAt; }
    const std::optional<QString> &playlistName() const { return m_playlistName; }

private:
    QList<LiveTvChannelPtr> m_channels;
    QList<MediaCatalogItemPtr> m_items;
    CategoryMap m_categories;
    std::optional<QString> m_expiresAt;
    std::optional<QString> m_playlistName;
};
using ParsedPlaylistPtr = std::shared_ptr<const ParsedPlaylist>;

class SeriesSeason {
public:
    explicit SeriesSeason(QString number) : m_number(std::move(number)) {}
    QString number() const { return m_number; }

private:
    QString m_number;
};

class SeriesEpisode {
public:
    SeriesEpisode(QString id, QString title, QString episodeNum, QString season, QString image,
                  QString containerExtension);
    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString episodeNum() const { return m_episodeNum; }
    QString season() const { return m_season; }
    QString image() const { return m_image; }
    QString containerExtension() const { return m_containerExtension; }

private:
    QString m_id, m_title, m_episodeNum, m_season, m_image, m_containerExtension;
};
using SeriesEpisodePtr = std::shared_ptr<const SeriesEpisode>;

class SeriesInfo {
public:
    // Season keys in `episodes` keep the server's order; `seasonKeys` lists them.
    SeriesInfo(QString name, QString poster, QString plot, QString genre, QString rating, QString releaseDate,
               QList<SeriesSeason> seasons, QList<QPair<QString, QList<SeriesEpisodePtr>>> episodes);
    QString name() const { return m_name; }
    QString poster() const { return m_poster; }
    QString plot() const { return m_plot; }
    QString genre() const { return m_genre; }
    QString rating() const { return m_rating; }
    QString releaseDate() const { return m_releaseDate; }
    const QList<SeriesSeason> &seasons() const { return m_seasons; }
    // Ordered season key -> episodes.
    const QList<QPair<QString, QList<SeriesEpisodePtr>>> &episodes() const { return m_episodes; }
    // Episodes of one season key; empty when the key is unknown.
    QList<SeriesEpisodePtr> episodesOf(const QString &seasonKey) const;

private:
    QString m_name, m_poster, m_plot, m_genre, m_rating, m_releaseDate;
    QList<SeriesSeason> m_seasons;
    QList<QPair<QString, QList<SeriesEpisodePtr>>> m_episodes;
};
using SeriesInfoPtr = std::shared_ptr<const SeriesInfo>;

class VodInfo {
public:
    VodInfo(QString name, QString poster, QString backdrop, QString plot, QString genre, QString rating,
            QString releaseDate, QString trailer);
    QString name() const { return m_name; }
    QString poster() const { return m_poster; }
    QString backdrop() const { return m_backdrop; }
    QString plot() const { return m_plot; }
    QString genre() const { return m_genre; }
    QString rating() const { return m_rating; }
    QString releaseDate() const { return m_releaseDate; }
    QString trailer() const { return m_trailer; }

private:
    QString m_name, m_poster, m_backdrop, m_plot, m_genre, m_rating, m_releaseDate, m_trailer;
};
using VodInfoPtr = std::shared_ptr<const VodInfo>;

class NowPlayingProgram {
public:
    NowPlayingProgram(QString title, QString description)
        : m_title(std::move(title)), m_description(std::move(description))
    {
    }
    QString title() const { return m_title; }
    QString description() const { return m_description; }

private:
    QString m_title, m_description;
};

// Names as they are shown, whatever the source sent: a line break or a tab
// becomes a space and every other control character (C0, DEL, C1) is
// removed, so a name stays one line and holds nothing unprintable.
QString withoutControlChars(QString text);
// The same, then trimmed of white space and byte-order marks; an empty
// result counts as no name.
QString shownName(QString text);
// True when UTF-8 text holds a control character that the two above change;
// the readers' fast path skips them for the usual clean name.
bool hasControlChars(QByteArrayView utf8);

enum class PlaylistFormat { xtream, m3u, m3uPlus, direct };
// "PlaylistFormat." followed by the value's name.
QString playlistFormatText(PlaylistFormat format);

// A user name and password of an Xtream service.
struct Credentials {
    QString username;
    QString password;
};

} // namespace vk
