#include "sources/m3u_reader.h"

#include "base/errors.h"
#include "base/url_util.h"
#include "sources/catalogue_arena.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vk::m3u {

namespace {

using View = QByteArrayView;

const QString kNoEntries = QStringLiteral("No playable entries were found in M3U.");

// Byte length of the white-space character at p, 0 when there is none.
// Unicode spaces and U+FEFF count, so a byte-order mark trims away.
int spaceAt(const char *p, const char *end)
{
    const auto c = uchar(*p);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    if (c < 0xC2)
        return 0;
    const qsizetype n = end - p;
    const uchar c1 = n > 1 ? uchar(p[1]) : 0;
    const uchar c2 = n > 2 ? uchar(p[2]) : 0;
    if (c == 0xC2 && (c1 == 0x85 || c1 == 0xA0))
        return 2;
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80)
        return 3;
    if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
        return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F)
        return 3;
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80)
        return 3;
    if (c == 0xEF && c1 == 0xBB && c2 == 0xBF)
        return 3;
    return 0;
}

// Bytes that are never white space nor its start: everything but ASCII
// space and the lead bytes of the multi-byte spaces spaceAt knows.
constexpr auto kNeverSpace = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] =
            !(c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3 || c == 0xEF);
    return table;
}();

// The end of the run from p that holds no white space and, when
// `stopAtEquals`, no '='.
template <bool stopAtEquals>
const char *skipWord(const char *p, const char *end)
{
    for (;;) {
        while (p < end && kNeverSpace[uchar(*p)] && (!stopAtEquals || *p != '='))
            ++p;
        if (p < end && uchar(*p) >= 0x80 && !spaceAt(p, end)) {
            ++p;
            continue;
        }
        return p;
    }
}

int spaceBefore(const char *begin, const char *end)
{
    const auto c = uchar(end[-1]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    if (c < 0x80)
        return 0;
    for (int len : {2, 3})
        if (end - begin >= len && spaceAt(end - len, end) == len)
            return len;
    return 0;
}

QString text(View v)
{
    return v.isEmpty() ? QString() : QString::fromUtf8(v);
}

// A view as a QByteArray without copying, for bytes of the body (which
// outlives every reader structure) or a lookup that ends before its bytes.
QByteArray raw(View v)
{
    return QByteArray::fromRawData(v.data(), v.size());
}

QByteArray lowerName(View name)
{
    bool ascii = true, upper = false;
    for (char c : name) {
        if (uchar(c) >= 0x80)
            ascii = false;
        else if (c >= 'A' && c <= 'Z')
            upper = true;
    }
    if (!ascii)
        return QString::fromUtf8(name).toLower().toUtf8();
    if (!upper)
        return raw(name);
    QByteArray out(name.data(), name.size());
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return out;
}

struct Attr {
    quint32 key;     // interned name, so look-ups compare numbers
    QByteArray name; // lower case
    QByteArray value;
};

// The attributes of one line in source order. A repeated name keeps its
// first position and takes the later value; past a few names, repeats are
// found through an index (a line may carry thousands of names).
class Attrs {
public:
    // Ids come from `keys`; without a builder each distinct name gets an id
    // of its own here.
    explicit Attrs(AttributeMap::Builder *keys) : m_keys(keys) {}

    void set(QByteArray &&name, QByteArray &&value) { set(keyOf(name), std::move(name), std::move(value)); }
    void set(quint32 key, QByteArray &&name, QByteArray &&value)
    {
        if (m_index.empty()) {
            for (Attr &a : m_list) {
                if (a.key == key) {
                    a.value = std::move(value);
                    return;
                }
            }
            m_list.push_back({key, std::move(name), std::move(value)});
            if (m_list.size() > kScanAttrs)
                for (size_t i = 0; i < m_list.size(); ++i)
                    m_index.emplace(m_list[i].key, i);
            return;
        }
        const auto [it, added] = m_index.try_emplace(key, m_list.size());
        if (!added) {
            m_list[it->second].value = std::move(value);
            return;
        }
        m_list.push_back({key, std::move(name), std::move(value)});
    }
    const Attr *find(quint32 key) const
    {
        if (m_index.empty()) {
            for (const Attr &a : m_list)
                if (a.key == key)
                    return &a;
            return nullptr;
        }
        const auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : &m_list[it->second];
    }
    void clear()
    {
        m_list.clear();
        // Dropped, not cleared: clearing keeps every bucket of a grown index,
        // and each later line would pay for them.
        if (!m_index.empty())
            m_index = {};
    }
    bool empty() const { return m_list.empty(); }
    size_t size() const { return m_list.size(); }
    std::vector<Attr>::const_iterator begin() const { return m_list.begin(); }
    std::vector<Attr>::const_iterator end() const { return m_list.end(); }

private:
    static constexpr size_t kScanAttrs = 16;
    static constexpr size_t kRecentPlaces = 64;

    // Lines of a playlist mostly repeat the same names in the same order, so
    // each place remembers its last name and id, and only a new name is
    // looked up.
    quint32 keyOf(const QByteArray &name)
    {
        const size_t place = m_list.size();
        if (place < m_recent.size() && View(m_recent[place].name) == View(name))
            return m_recent[place].key;
        const quint32 key = m_keys ? m_keys->keyId(View(name)) : localId(name);
        if (place < kRecentPlaces) {
            if (place >= m_recent.size())
                m_recent.resize(place + 1);
            // An owning copy: the name may be a view into a line that goes away first.
            m_recent[place] = {QByteArray(name.constData(), name.size()), key};
        }
        return key;
    }
    quint32 localId(const QByteArray &name)
    {
        return m_localIds.try_emplace(std::string(name.constData(), size_t(name.size())), quint32(m_localIds.size()))
            .first->second;
    }

    struct Recent {
        QByteArray name;
        quint32 key = 0;
    };
    std::vector<Attr> m_list;
    std::unordered_map<quint32, size_t> m_index;
    AttributeMap::Builder *m_keys;
    std::vector<Recent> m_recent;
    std::unordered_map<std::string, quint32> m_localIds;
};

// Interned ids of the names the reader looks up.
struct Keys {
    static quint32 id(const char *name) { return AttributeMap::keyId(View(name)); }
    const quint32 tvgName = id("tvg-name"), tvgLogo = id("tvg-logo"), tvgId = id("tvg-id"), tvgChno = id("tvg-chno"),
                  channelNumber = id("channel-number"), num = id("num"), groupTitle = id("group-title"),
                  rating = id("rating"), type = id("type"), contentType = id("content-type"), name = id("name"),
                  resolution = id("resolution"), bandwidth = id("bandwidth"), urlTvg = id("url-tvg"),
                  xTvgUrl = id("x-tvg-url"), urlTvgUrl = id("url-tvg-url"), epgUrl = id("epg-url"),
                  playlistFormat = id("playlist-format"), bareEntry = id("bare-entry");
};

const Keys &keys()
{
    static const Keys k;
    return k;
}

void scanAttributes(View line, Attrs &out)
{
    const char *p = line.data();
    const char *end = p + line.size();
    int s = 0;
    while (p < end) {
        if ((s = spaceAt(p, end))) {
            p += s;
            continue;
        }
        if (*p == '=') {
            ++p;
            continue;
        }
        const char *nameBegin = p;
        p = skipWord<true>(p, end);
        const View name(nameBegin, p - nameBegin);
        const char *q = p;
        while (q < end && (s = spaceAt(q, end)))
            q += s;
        if (q >= end || *q != '=') {
            // Text between attributes, such as the duration "-1".
            p = q;
            continue;
        }
        ++q;
        while (q < end && (s = spaceAt(q, end)))
            q += s;
        if (q < end && (*q == '"' || *q == '\'')) {
            if (const void *close = std::memchr(q + 1, *q, size_t(end - q - 1))) {
                const auto *c = static_cast<const char *>(close);
                out.set(lowerName(name), raw(View(q + 1, c - q - 1)));
                p = c + 1;
                continue;
            }
        }
        // Unquoted (or a quote never closed): up to the next white space.
        const char *valueBegin = q;
        q = skipWord<false>(q, end);
        out.set(lowerName(name), raw(View(valueBegin, q - valueBegin)));
        p = q;
    }
}

// HLS attribute list: NAME=VALUE pairs separated by commas.
void scanHlsAttributes(View list, Attrs &out)
{
    const char *p = list.data();
    const char *end = p + list.size();
    while (p < end) {
        const char *nameBegin = p;
        while (p < end && *p != '=' && *p != ',')
            ++p;
        const View name = trimmed(View(nameBegin, p - nameBegin));
        if (p >= end || *p == ',') {
            if (p < end)
                ++p;
            continue;
        }
        ++p; // '='
        View value;
        const void *close = nullptr;
        if (p < end && *p == '"' && (close = std::memchr(p + 1, '"', size_t(end - p - 1)))) {
            const auto *c = static_cast<const char *>(close);
            value = View(p + 1, c - p - 1);
            p = c + 1;
            while (p < end && *p != ',')
                ++p;
        } else {
            const char *valueBegin = p;
            while (p < end && *p != ',')
                ++p;
            value = View(valueBegin, p - valueBegin);
        }
        if (p < end)
            ++p;
        if (!name.isEmpty())
            out.set(lowerName(name), raw(value));
    }
}

// ---- kind of an entry ---------------------------------------------------

// The words that make an entry a series or a movie, found in any of its
// texts, ASCII letters in either case. "serie" covers "series".
enum KindWords : unsigned { kSeriesWord = 1, kMovieWord = 2 };

bool restIs(const char *p, const char *end, std::string_view word)
{
    // p[0] matched word[0] already.
    if (size_t(end - p) < word.size())
        return false;
    for (size_t i = 1; i < word.size(); ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
        if (c != word[i])
            return false;
    }
    return true;
}

struct KindWord {
    std::string_view word; // lower case
    KindWords kind;
};
constexpr KindWord kKindWords[] = {{"serie", kSeriesWord}, {"season", kSeriesWord}, {"show", kSeriesWord},
                                   {"movie", kMovieWord},  {"cine", kMovieWord},    {"pelicula", kMovieWord},
                                   {"film", kMovieWord},   {"vod", kMovieWord}};

// Bytes that begin a kind word, in either case.
constexpr auto kKindWordStart = [] {
    std::array<bool, 256> table{};
    for (const KindWord &w : kKindWords) {
        table[uchar(w.word[0])] = true;
        table[uchar(w.word[0] - 32)] = true;
    }
    return table;
}();

// One pass over a text instead of a search per word; a series word decides
// at once, since it wins over a movie word wherever either stands.
unsigned kindWords(View v)
{
    unsigned found = 0;
    const char *end = v.data() + v.size();
    for (const char *p = v.data(); p < end; ++p) {
        if (!kKindWordStart[uchar(*p)])
            continue;
        const char first = char(*p | 0x20);
        for (const KindWord &w : kKindWords) {
            if (w.word[0] != first || (found && w.kind == kMovieWord) || !restIs(p, end, w.word))
                continue;
            if (w.kind == kSeriesWord)
                return found | kSeriesWord;
            found = kMovieWord;
        }
    }
    return found;
}

enum class Kind { live, movie, series };

// Only the path of the address counts: a provider whose host name happens
// to contain "vod" or "show" must not reclassify every channel.
Kind kindOf(unsigned groupWords, const Attrs &attrs, View path)
{
    unsigned words = groupWords;
    const Keys &k = keys();
    for (quint32 key : {k.type, k.contentType, k.tvgId}) {
        if (words & kSeriesWord)
            break;
        if (const Attr *a = attrs.find(key))
            words |= kindWords(View(a->value));
    }
    if (!(words & kSeriesWord))
        words |= kindWords(path);
    return (words & kSeriesWord) ? Kind::series : (words & kMovieWord) ? Kind::movie : Kind::live;
}

QString kindName(Kind kind)
{
    static const QString series = QStringLiteral("series"), movie = QStringLiteral("movie"),
                         live = QStringLiteral("live");
    return kind == Kind::series ? series : kind == Kind::movie ? movie : live;
}

// The decoded path of an address from its encoded text form.
QByteArray pathOf(View encoded)
{
    qsizetype start = encoded.indexOf(View("://"));
    start = start < 0 ? 0 : start + 3;
    qsizetype i = start;
    while (i < encoded.size() && encoded[i] != '/' && encoded[i] != '?' && encoded[i] != '#')
        ++i;
    qsizetype j = i;
    while (j < encoded.size() && encoded[j] != '?' && encoded[j] != '#')
        ++j;
    const View path = encoded.sliced(i, j - i);
    if (path.indexOf('%') < 0)
        return raw(path);
    return QByteArray::fromPercentEncoding(path.toByteArray());
}

// ---- names from addresses -----------------------------------------------

QString lastNonEmptySegment(const QString &path);
qsizetype plainPathStart(QByteArrayView address);
} // namespace

QString fileStem(const QString &segment)
{
    const qsizetype dot = segment.lastIndexOf(u'.');
    const QString stem = dot < 0 ? segment : segment.left(dot);
    QString out;
    out.reserve(stem.size());
    bool inRun = false;
    for (QChar c : stem) {
        if (c == u'_' || c == u'-') {
            if (!inRun)
                out.append(u' ');
            inRun = true;
        } else {
            out.append(c);
            inRun = false;
        }
    }
    return out;
}

namespace {
QString lastNonEmptySegment(const QString &path)
{
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

// What a stretch of the body starts from: the guide address of the last
// #EXTM3U line before it and the number of channels read before it.
struct StartState {
    QByteArray guideUtf8;
    qsizetype channelsBefore = 0;
};

// Reads whole lines of one stretch of the body.
class Reader {
public:
    Reader(const QUrl &base, PlaylistFormat format, const StartState &start)
        : m_base(base), m_format(format == PlaylistFormat::m3uPlus ? "m3u_plus" : "m3u"),
          m_guide(text(start.guideUtf8)), m_guideUtf8(start.guideUtf8), m_channelsBefore(start.channelsBefore)
    {
    }

    void scan(const char *p, const char *end);

    const QByteArray &guideUtf8() const { return m_guideUtf8; }
    // True when a bare entry was named from the running channel count.
    bool countedChannels() const { return m_countedChannels; }
    bool sawPlaylistTag() const { return m_sawPlaylistTag; }

    QList<LiveTvChannelPtr> m_channels;
    QList<MediaCatalogItemPtr> m_items;
    // Each kind's group names in order of first appearance.
    QStringList m_liveGroups, m_movieGroups, m_seriesGroups;

private:
    void onLine(View line);
    void onAddress(View line);
    struct Group {
        QString text;       // one shared text per group name
        QByteArray utf8;    // the same as UTF-8
        unsigned kinds = 0; // bit per kind the group is already listed under
        unsigned words = 0; // the kind words in its name
    };
    Group &groupFor(View name);
    // A trimmed name as shown, as UTF-8: the bytes themselves unless control
    // characters must go (then a copy kept until the next call).
    View shownBytes(View v)
    {
        v = trimmed(v);
        if (!hasControlChars(v))
            return v;
        m_nameScratch = shownName(text(v)).toUtf8();
        return View(m_nameScratch);
    }
    QByteArray m_nameScratch;

    const QUrl m_base;
    const QByteArray m_format;
    const Keys &m_keys = keys();

    // Resolves the names of every line; the entries' maps share its hold
    // on names that may leave the intern table.
    AttributeMap::Builder m_builder;
    // The stretch's entries and their texts.
    CatalogueBuilder m_catalogue;
    std::vector<CatalogueBuilder::Attribute> m_attributes;
    Attrs m_pending{&m_builder};
    QByteArray m_pendingTitle;
    QString m_guide;
    QByteArray m_guideUtf8;
    const qsizetype m_channelsBefore;
    bool m_countedChannels = false;
    bool m_sawPlaylistTag = false;

    QHash<QByteArray, Group> m_groups;
};

Reader::Group &Reader::groupFor(View name)
{
    // The name may lie in a value the next line replaces (an HLS variant's
    // made-up group): look up with a view, keep an owning copy as the key.
    auto it = m_groups.find(raw(name));
    if (it != m_groups.end())
        return it.value();
    // Kept untrimmed, as the source wrote it, but on one line.
    QString shown = hasControlChars(name) ? withoutControlChars(text(name)) : text(name);
    QByteArray utf8 = shown.toUtf8();
    return m_groups.insert(name.toByteArray(), Group{std::move(shown), std::move(utf8), 0, kindWords(name)}).value();
}

// A fixed prefix, compared inline (most lines are one of a few tags).
template <size_t N>
bool startsWith(View line, const char (&prefix)[N])
{
    return size_t(line.size()) >= N - 1 && std::memcmp(line.data(), prefix, N - 1) == 0;
}

void Reader::onLine(View line)
{
    if (line.front() != '#') {
        onAddress(line);
        return;
    }
    if (startsWith(line, "#EXTM3U")) {
        m_sawPlaylistTag = true;
        Attrs header(&m_builder);
        scanAttributes(line.sliced(7), header);
        const Attr *guide = nullptr;
        for (quint32 key : {m_keys.urlTvg, m_keys.xTvgUrl, m_keys.urlTvgUrl})
            if (!guide)
                guide = header.find(key);
        View first;
        if (guide) {
            first = View(guide->value);
            const qsizetype comma = first.indexOf(',');
            if (comma >= 0)
                first = first.first(comma);
            first = trimmed(first);
        }
        m_guideUtf8 = first.toByteArray();
        m_guide = text(first);
        return;
    }
    if (startsWith(line, "#EXTINF:")) {
        m_sawPlaylistTag = true;
        const qsizetype comma = findExtInfComma(line);
        m_pending.clear();
        scanAttributes(line.sliced(8, (comma < 0 ? line.size() : comma) - 8), m_pending);
        View title = comma < 0 ? View() : trimmed(line.sliced(comma + 1));
        if (title.isEmpty()) {
            const Attr *name = m_pending.find(m_keys.tvgName);
            title = name ? View(name->value) : View();
        }
        m_pendingTitle = raw(title);
        return;
    }
    if (startsWith(line, "#EXT-X-STREAM-INF:")) {
        m_sawPlaylistTag = true;
        m_pending.clear();
        scanHlsAttributes(line.sliced(18), m_pending);
        const Attr *name = m_pending.find(m_keys.name);
        const bool named = name != nullptr;
        const QByteArray variantName = named ? name->value : QByteArray(); // `name` moves with the next set
        m_pending.set(m_keys.groupTitle, QByteArray("group-title"), QByteArray("HLS"));
        if (named)
            m_pending.set(m_keys.tvgName, QByteArray("tvg-name"), QByteArray(variantName));
        const Attr *title = nullptr;
        for (quint32 key : {m_keys.name, m_keys.resolution, m_keys.bandwidth})
            if (!title)
                title = m_pending.find(key);
        m_pendingTitle = title ? title->value : QByteArray("HLS stream");
        return;
    }
    if (startsWith(line, "#EXT-X-") || startsWith(line, "#EXTINF"))
        m_sawPlaylistTag = true;
}

void Reader::onAddress(View line)
{
    QByteArray encoded;
    View path;
    QByteArray decodedPath;
    if (const qsizetype pathStart = plainPathStart(line); pathStart >= 0) {
        encoded = raw(line);
        // A plain address has no fragment and nothing percent-encoded.
        path = line.sliced(pathStart);
        if (const qsizetype query = path.indexOf('?'); query >= 0)
            path = path.first(query);
    } else {
        const QUrl reference(QString::fromUtf8(line));
        if (!reference.isValid())
            return;
        const QUrl url = reference.isRelative() ? m_base.resolved(reference) : reference;
        if (!url::hasSchemeAndHost(url))
            return; // pending attributes and title wait for the next address
        encoded = url.toEncoded();
        decodedPath = pathOf(encoded);
        path = View(decodedPath);
    }

    if (m_pendingTitle.isEmpty() && m_pending.empty()) {
        QString title = shownName(fileStem(lastNonEmptySegment(QString::fromUtf8(path))));
        if (title.isEmpty()) {
            title = QStringLiteral("Stream %1").arg(m_channelsBefore + m_channels.size() + 1);
            m_countedChannels = true;
        }
        m_pendingTitle = title.toUtf8();
        m_pending.set(m_keys.playlistFormat, QByteArray("playlist-format"), QByteArray(m_format));
        m_pending.set(m_keys.bareEntry, QByteArray("bare-entry"), QByteArray("true"));
    }

    auto attr = [this](quint32 key) {
        const Attr *a = m_pending.find(key);
        return a ? View(a->value) : View();
    };

    // An empty tvg-name counts as absent, so the title after the comma wins.
    const Attr *tvgName = m_pending.find(m_keys.tvgName);
    View title = tvgName ? shownBytes(tvgName->value) : View();
    if (title.isEmpty())
        title = shownBytes(m_pendingTitle);
    if (title.isEmpty())
        title = View("Untitled");

    const Attr *groupAttr = m_pending.find(m_keys.groupTitle);
    const View groupBytes = groupAttr ? View(groupAttr->value) : View();
    Group &groupEntry = groupFor(groupBytes);
    const QString &group = groupEntry.text;
    const Kind kind = kindOf(groupEntry.words, m_pending, path);

    // The entry's map: the line's attributes, then the guide and the
    // format, each taking the place of a same-named attribute.
    m_attributes.clear();
    for (const Attr &a : m_pending)
        m_attributes.push_back({a.key, View(a.value)});
    if (!m_guideUtf8.isEmpty())
        CatalogueBuilder::setAttribute(m_attributes, m_keys.epgUrl, View(m_guideUtf8));
    CatalogueBuilder::setAttribute(m_attributes, m_keys.playlistFormat, View(m_format));

    // Lists each group once per kind; category names only need first appearances.
    auto listGroup = [&](QStringList &groups, unsigned bit) {
        if (!(groupEntry.kinds & bit)) {
            groupEntry.kinds |= bit;
            groups.append(group);
        }
    };
    const View logo = attr(m_keys.tvgLogo);
    if (kind == Kind::live) {
        View number;
        for (quint32 key : {m_keys.tvgChno, m_keys.channelNumber, m_keys.num}) {
            if (const Attr *a = m_pending.find(key)) {
                number = a->value;
                break;
            }
        }
        m_channels.append(m_catalogue.channel(title, logo, encoded, groupEntry.utf8,
                                              m_catalogue.place(m_attributes, m_builder), number, m_guideUtf8,
                                              attr(m_keys.tvgId)));
        listGroup(m_liveGroups, 1);
    } else {
        QList<MediaEpisodePtr> episodes;
        if (kind == Kind::series) {
            episodes.append(m_catalogue.episode(title, encoded, logo));
            listGroup(m_seriesGroups, 4);
        } else {
            listGroup(m_movieGroups, 2);
        }
        m_items.append(m_catalogue.item(title, logo, encoded, groupEntry.utf8,
                                        kind == Kind::series ? "series" : "movie", std::move(episodes),
                                        m_catalogue.place(m_attributes, m_builder), attr(m_keys.rating)));
    }
    m_pending.clear();
    m_pendingTitle.clear();
}

ParsedPlaylistPtr hlsMediaPlaylist(const QUrl &url)
{
    QString name = fileStem(lastNonEmptySegment(url.path(QUrl::FullyDecoded)));
    if (shownName(name).isEmpty())
        name = QStringLiteral("HLS stream");
    else
        name = withoutControlChars(std::move(name));
    AttributeMap::Builder attributes;
    attributes.set(View("playlist-format"), View("hls"));
    const QString group = QStringLiteral("HLS");
    QList<LiveTvChannelPtr> channels{std::make_shared<const LiveTvChannel>(
        name, QString(), url::encodedText(url), group, attributes.build(), QString(), QString(), QString())};
    CategoryMap categories{
        {MediaCategoryKind::live, {group}}, {MediaCategoryKind::movie, {}}, {MediaCategoryKind::series, {}}};
    return std::make_shared<const ParsedPlaylist>(std::move(channels), QList<MediaCatalogItemPtr>(),
                                                  std::move(categories), std::nullopt, std::nullopt);
}

void Reader::scan(const char *p, const char *end)
{
    const char *nextNewline = nullptr;
    // The first carriage return at or after p (end when none): most bodies
    // have none, or one per line.
    const char *nextReturn = nullptr;
    while (p < end) {
        if (!nextNewline || nextNewline < p) {
            const void *nl = std::memchr(p, '\n', size_t(end - p));
            nextNewline = nl ? static_cast<const char *>(nl) : end;
        }
        if (!nextReturn || nextReturn < p) {
            const void *cr = std::memchr(p, '\r', size_t(end - p));
            nextReturn = cr ? static_cast<const char *>(cr) : end;
        }
        const char *lineEnd = nextNewline;
        const char *next = nextNewline < end ? nextNewline + 1 : end;
        if (nextReturn < nextNewline) {
            lineEnd = nextReturn;
            next = lineEnd + 1;
            if (next == nextNewline)
                next = nextNewline + 1; // "\r\n"
        }
        const View line = trimmed(View(p, lineEnd - p));
        p = next;
        if (!line.isEmpty())
            onLine(line);
    }
}

// Bodies this large are read in stretches on several threads.
constexpr qsizetype kParallelFrom = 4 * 1024 * 1024;
constexpr qsizetype kMinStretch = 1024 * 1024;
constexpr unsigned kMaxThreads = 4;

// Stretch boundaries: each stretch after the first starts at an #EXTINF line,
// which sets every pending value afresh, so a stretch reads the same lines
// the same way as one pass over the whole body would.
std::vector<const char *> stretchBounds(const QByteArray &body)
{
    const char *begin = body.constData();
    const char *end = begin + body.size();
    std::vector<const char *> bounds{begin};
    const unsigned threads = std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
    if (body.size() >= kParallelFrom && threads > 1) {
        const qsizetype step = std::max(kMinStretch, body.size() / threads);
        const View all(body);
        for (qsizetype target = step; target < body.size(); target += step) {
            if (target <= bounds.back() - begin)
                continue;
            const qsizetype at = all.indexOf(View("\n#EXTINF:"), target);
            if (at < 0)
                break;
            bounds.push_back(begin + at + 1);
        }
    }
    bounds.push_back(end);
    return bounds;
}

ParsedPlaylistPtr run(const QByteArray &body, const QUrl &base, PlaylistFormat format)
{
    // A page served in place of a playlist (an expired account's HTML page,
    // a JSON error) must not load as entries that replace a good catalogue.
    bool looksLikeMarkup = false;
    {
        const View start = trimmed(View(body));
        looksLikeMarkup = !start.isEmpty() && (start[0] == '<' || start[0] == '{' || start[0] == '[');
    }

    const std::vector<const char *> bounds = stretchBounds(body);
    const size_t count = bounds.size() - 1;

    // Later stretches guess their start from the header line; a wrong guess
    // (another #EXTM3U line, a bare entry named by count) is read again below.
    StartState guess;
    if (count > 1) {
        const char *begin = body.constData();
        const char *lineEnd = std::find_if(begin, begin + body.size(), [](char c) { return c == '\n' || c == '\r'; });
        const View head = trimmed(View(begin, lineEnd - begin));
        if (head.startsWith(View("#EXTM3U"))) {
            Reader header(base, format, StartState());
            header.scan(head.data(), head.data() + head.size());
            guess.guideUtf8 = header.guideUtf8();
        }
    }
    std::vector<std::unique_ptr<Reader>> readers(count);
    std::vector<StartState> guesses(count, guess);
    guesses[0] = StartState();
    {
        std::vector<std::exception_ptr> errors(count);
        std::vector<std::thread> threads;
        auto read = [&](size_t i) {
            try {
                readers[i] = std::make_unique<Reader>(base, format, guesses[i]);
                readers[i]->scan(bounds[i], bounds[i + 1]);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        };
        threads.reserve(count);
        size_t started = 1;
        for (; started < count; ++started) {
            try {
                threads.emplace_back(read, started);
            } catch (...) {
                break; // no thread to be had: the rest is read on this one
            }
        }
        read(0);
        for (size_t i = started; i < count; ++i)
            read(i);
        for (std::thread &t : threads)
            t.join();
        for (const std::exception_ptr &e : errors)
            if (e)
                std::rethrow_exception(e);
    }

    StartState actual;
    bool sawPlaylistTag = false;
    qsizetype channels = 0, items = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && (guesses[i].guideUtf8 != actual.guideUtf8 ||
                      (readers[i]->countedChannels() && guesses[i].channelsBefore != actual.channelsBefore))) {
            readers[i] = std::make_unique<Reader>(base, format, actual);
            readers[i]->scan(bounds[i], bounds[i + 1]);
        }
        const Reader &r = *readers[i];
        sawPlaylistTag = sawPlaylistTag || r.sawPlaylistTag();
        actual.guideUtf8 = r.guideUtf8();
        actual.channelsBefore += r.m_channels.size();
        channels += r.m_channels.size();
        items += r.m_items.size();
    }

    if ((looksLikeMarkup && !sawPlaylistTag) || (channels == 0 && items == 0))
        throw FormatError(kNoEntries);

    if (count == 1) {
        Reader &r = *readers[0];
        CategoryMap categories{{MediaCategoryKind::live, groupsForType(r.m_liveGroups)},
                               {MediaCategoryKind::movie, groupsForType(r.m_movieGroups)},
                               {MediaCategoryKind::series, groupsForType(r.m_seriesGroups)}};
        return std::make_shared<const ParsedPlaylist>(std::move(r.m_channels), std::move(r.m_items),
                                                      std::move(categories), std::nullopt, std::nullopt);
    }
    QList<LiveTvChannelPtr> allChannels;
    QList<MediaCatalogItemPtr> allItems;
    QStringList liveGroups, movieGroups, seriesGroups;
    allChannels.reserve(channels);
    allItems.reserve(items);
    // Each stretch's lists go as soon as they are taken, so only one of
    // them is held beside the whole.
    for (const std::unique_ptr<Reader> &r : readers) {
        allChannels.append(std::move(r->m_channels));
        r->m_channels = {};
        allItems.append(std::move(r->m_items));
        r->m_items = {};
        liveGroups.append(std::move(r->m_liveGroups));
        movieGroups.append(std::move(r->m_movieGroups));
        seriesGroups.append(std::move(r->m_seriesGroups));
    }
    readers.clear();
    CategoryMap categories{{MediaCategoryKind::live, groupsForType(liveGroups)},
                           {MediaCategoryKind::movie, groupsForType(movieGroups)},
                           {MediaCategoryKind::series, groupsForType(seriesGroups)}};
    return std::make_shared<const ParsedPlaylist>(std::move(allChannels), std::move(allItems), std::move(categories),
                                                  std::nullopt, std::nullopt);
}

bool isLowerAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Characters QUrl keeps as they are in the path and query of its text form.
constexpr auto kPlainPathChars = [] {
    std::array<bool, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c)
        table[size_t(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[size_t(c)] = true;
    for (int c = '0'; c <= '9'; ++c)
        table[size_t(c)] = true;
    for (char c : std::string_view("-._~!$&'()*+,;=:@/?"))
        table[uchar(c)] = true;
    return table;
}();

bool isPlainPathChar(char c)
{
    return kPlainPathChars[uchar(c)];
}

// Four decimal parts without leading zeros, each up to 255.
bool isCanonicalIpv4(View host)
{
    int parts = 0;
    qsizetype i = 0;
    while (i <= host.size()) {
        const qsizetype start = i;
        int value = 0;
        // Four digits already rule a part out: stop before the value can overflow.
        while (i < host.size() && isDigit(host[i]) && i - start < 4)
            value = value * 10 + (host[i++] - '0');
        const qsizetype len = i - start;
        if (len == 0 || len > 3 || value > 255 || (len > 1 && host[start] == '0'))
            return false;
        ++parts;
        if (i == host.size())
            break;
        if (host[i] != '.')
            return false;
        ++i;
    }
    return parts == 4;
}

// The host rule QUrl applies to an ASCII label, so a host taken without QUrl
// is one it would have taken too: 1 to 63 letters, digits and inner hyphens.
// Labels in the IDNA form ("xn--") are left to QUrl, which decodes them.
bool isPlainHostLabel(View label)
{
    const bool idna = label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' && label[3] == '-';
    return !label.isEmpty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' && !idna;
}

// Where the path (or query) of a plain address starts, or -1 when the
// address is not plain.
qsizetype plainPathStart(QByteArrayView s)
{
    qsizetype i = 0;
    if (startsWith(s, "http://"))
        i = 7;
    else if (startsWith(s, "https://"))
        i = 8;
    else
        return -1;
    const qsizetype n = s.size();
    const qsizetype hostBegin = i;
    qsizetype lastLabel = i;
    for (;; ++i) {
        const bool inHost = i < n && (isLowerAlnum(s[i]) || s[i] == '-' || s[i] == '.');
        if (inHost && s[i] != '.')
            continue;
        if (!isPlainHostLabel(s.sliced(lastLabel, i - lastLabel)))
            return -1;
        if (!inHost)
            break;
        lastLabel = i + 1;
    }
    const View host = s.sliced(hostBegin, i - hostBegin);
    // Numeric hosts have several spellings QUrl rewrites; only the usual one is plain.
    if (isDigit(s[lastLabel]) && !isCanonicalIpv4(host))
        return -1;
    if (i < n && s[i] == ':') {
        const qsizetype portBegin = ++i;
        int port = 0;
        while (i < n && isDigit(s[i]) && i - portBegin < 5)
            port = port * 10 + (s[i++] - '0');
        if (i == portBegin || s[portBegin] == '0' || port > 65535 || (i < n && isDigit(s[i])))
            return -1;
    }
    if (i < n && s[i] != '/' && s[i] != '?')
        return -1;
    const qsizetype pathStart = i;
    for (; i < n; ++i)
        if (!isPlainPathChar(s[i]))
            return -1;
    return pathStart;
}
} // namespace

bool isPlainAddress(QByteArrayView s)
{
    return plainPathStart(s) >= 0;
}

QByteArrayView trimmed(QByteArrayView v)
{
    const char *b = v.data();
    const char *e = b + v.size();
    int s = 0;
    while (b < e && (s = spaceAt(b, e)))
        b += s;
    while (e > b && (s = spaceBefore(b, e)))
        e -= s;
    return QByteArrayView(b, e - b);
}

qsizetype findExtInfComma(QByteArrayView line)
{
    if (line.size() <= 8)
        return -1;
    const char *const begin = line.data();
    const char *const end = begin + line.size();
    for (const char *p = begin + 8; p < end; ++p) {
        const char c = *p;
        if (c == ',')
            return p - begin;
        if (c != '"' && c != '\'')
            continue;
        // A quoted run holds no title comma: jump to where it closes.
        const void *close = std::memchr(p + 1, c, size_t(end - p - 1));
        if (!close)
            return -1;
        p = static_cast<const char *>(close);
    }
    return -1;
}

QList<QPair<QString, QString>> parseAttributes(QStringView textIn)
{
    // The names are compared here alone, so they are never interned.
    const QByteArray utf8 = textIn.toUtf8();
    Attrs attrs(nullptr);
    scanAttributes(View(utf8), attrs);
    QList<QPair<QString, QString>> out;
    out.reserve(qsizetype(attrs.size()));
    for (const Attr &a : attrs)
        out.append({QString::fromUtf8(a.name), QString::fromUtf8(a.value)});
    return out;
}

QString entryKind(const QString &group, const QList<QPair<QString, QString>> &attributes, const QUrl &address)
{
    AttributeMap::Builder keys; // holds the names for this call only
    Attrs attrs(&keys);
    for (const auto &[name, value] : attributes)
        attrs.set(name.toUtf8(), value.toUtf8());
    const QByteArray groupUtf8 = group.toUtf8();
    const QByteArray encoded = address.toEncoded();
    return kindName(kindOf(kindWords(View(groupUtf8)), attrs, View(pathOf(View(encoded)))));
}

QStringList groupsForType(const QStringList &groups)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &g : groups) {
        QString name = g.trimmed();
        if (name.isEmpty())
            name = QStringLiteral("Uncategorized");
        if (seen.contains(name))
            continue;
        seen.insert(name);
        out.append(name);
    }
    return out;
}

ParsedPlaylistPtr parse(const QByteArray &body, const QUrl &playlistUrl, PlaylistFormat format)
{
    if (body.contains("#EXT-X-TARGETDURATION") && !body.contains("#EXT-X-STREAM-INF"))
        return hlsMediaPlaylist(playlistUrl);
    return run(body, playlistUrl, format);
}

} // namespace vk::m3u
