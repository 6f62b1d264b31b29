#pragma once

// The arena under a catalogue's entries: the readers that build a catalogue
// include this; the rest of the code reads the entries through catalogue.h.

#include "sources/catalogue.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace vk {

// The byte readers and writers of the layouts an entry's record and an
// attribute map's block share.
namespace catalogue_bytes {
inline quint32 readU32(QByteArrayView data, qsizetype off)
{
    quint32 v = 0;
    if (off >= 0 && off + qsizetype(sizeof v) <= data.size())
        std::memcpy(&v, data.constData() + off, sizeof v);
    return v;
}

inline void writeU32(char *at, quint32 v)
{
    std::memcpy(at, &v, sizeof v);
}

inline char *putVarint(char *p, quint64 v)
{
    while (v >= 0x80) {
        *p++ = char(quint8(v) | 0x80);
        v >>= 7;
    }
    *p++ = char(v);
    return p;
}
} // namespace catalogue_bytes

// The entries a map builder holds, in the order build() lays them out; the
// arena places maps from them.
template <typename Fn>
void AttributeMap::Builder::forEachEntry(Fn &&fn) const
{
    const QByteArrayView pending(m_data.data(), qsizetype(m_data.size()));
    const auto at = [&](size_t from) {
        const quint32 len = catalogue_bytes::readU32(pending, qsizetype(from + 4));
        fn(catalogue_bytes::readU32(pending, qsizetype(from)),
           QByteArrayView(m_data.data() + from + 8, qsizetype(len)));
        return 8 + size_t(len);
    };
    if (!m_replaced) {
        for (size_t from = 4; from < m_data.size();)
            from += at(from);
    } else {
        for (size_t from : lastEntries())
            at(from);
    }
}

// Builds a catalogue's entries into one arena: each entry's texts become one
// record of UTF-8 bytes, its attributes one block beside it, and group
// names, kinds and guide addresses are kept once. The entries handed out
// keep the arena alive; it is freed in one piece when the last of them goes.
// One builder per thread.
class CatalogueBuilder {
public:
    CatalogueBuilder();
    ~CatalogueBuilder();
    CatalogueBuilder(const CatalogueBuilder &) = delete;
    CatalogueBuilder &operator=(const CatalogueBuilder &) = delete;

    // A text given as UTF-8 bytes or as a QString.
    class Text {
    public:
        Text() = default;
        Text(QByteArrayView utf8) : m_utf8(utf8) {}
        Text(const char *utf8) : m_utf8(utf8) {}
        Text(const QByteArray &utf8) : m_utf8(utf8) {}
        Text(const QString &text) : m_text(&text) {}
        // A group or guide text that is the entry's own (an Xtream guide
        // address): kept in its record, never looked up among shared ones.
        static Text own(const QString &text)
        {
            Text t(text);
            t.m_own = true;
            return t;
        }

    private:
        friend class CatalogueBuilder;
        QByteArrayView m_utf8;
        const QString *m_text = nullptr;
        bool m_own = false;
    };

    // An entry's attribute map placed in the arena ahead of the entry, for
    // a reader that keeps the maps of a whole reply before it builds the
    // entries. It lives as long as this builder, or the entry made with it.
    class Placed {
    public:
        Placed(Placed &&) noexcept = default;
        Placed &operator=(Placed &&) noexcept = default;
        // A copy would be a map of its own, which no arena entry frees.
        Placed(const Placed &) = delete;
        Placed &operator=(const Placed &) = delete;
        const AttributeMap &map() const { return m_map; }

    private:
        friend class CatalogueBuilder;
        Placed() = default;
        AttributeMap m_map;
    };
    Placed place(const AttributeMap::Builder &attributes);
    // One attribute as a reader holds it while it builds the entry.
    struct Attribute {
        quint32 key;
        QByteArrayView value;
    };
    // Sets an attribute of such a list: a repeated key keeps its first
    // position and takes the later value, as in a built map.
    static void setAttribute(std::vector<Attribute> &attributes, quint32 key, QByteArrayView value);
    // A map of these attributes, distinct keys in the map's order, their
    // ids from `names` (which holds the names that may leave the table).
    Placed place(std::span<const Attribute> attributes, const AttributeMap::Builder &names);

    // An episode whose texts are given as UTF-8.
    MediaEpisodePtr episode(Text title, Text url, Text image);

    // The attributes are taken from the builder as they stand.
    LiveTvChannelPtr channel(Text name, Text logo, Text url, Text group, const AttributeMap::Builder &attributes,
                             Text number, Text epgUrl, Text epgChannelId);
    MediaCatalogItemPtr item(Text title, Text poster, Text url, Text groupTitle, Text type,
                             QList<MediaEpisodePtr> episodes, const AttributeMap::Builder &attributes, Text rating);
    // The same with a map this builder placed.
    LiveTvChannelPtr channel(Text name, Text logo, Text url, Text group, Placed attributes, Text number, Text epgUrl,
                             Text epgChannelId);
    MediaCatalogItemPtr item(Text title, Text poster, Text url, Text groupTitle, Text type,
                             QList<MediaEpisodePtr> episodes, Placed attributes, Text rating);

    // Bytes in the arena so far.
    qsizetype arenaBytes() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace vk
