#include "sources/catalogue_arena.h"

#include <QHash>
#include <QStringEncoder>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <sys/mman.h>
#include <utility>

namespace vk {

// ---- entry records ------------------------------------------------------------

namespace {
using catalogue_bytes::putVarint;
using catalogue_bytes::writeU32;

// A record: [field count] then per field a header and its bytes. A header
// is a varint of (length << 1), or of (attribute position << 1) | 1 for a
// field that equals one of the entry's attribute values (stored once).
const char *getVarint(const char *p, quint64 &v)
{
    v = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = quint8(*p++);
        v |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return p;
    }
}

size_t recordSize(const char *record)
{
    quint64 count = 0;
    const char *p = getVarint(record, count);
    for (quint64 i = 0; i < count; ++i) {
        quint64 h = 0;
        p = getVarint(p, h);
        if (!(h & 1))
            p += h >> 1;
    }
    return size_t(p - record);
}

// Appends one field's header and bytes (or its attribute reference).
void appendField(std::string &out, QByteArrayView bytes, int attribute)
{
    char head[10];
    const quint64 h = attribute >= 0 ? (quint64(attribute) << 1) | 1 : quint64(bytes.size()) << 1;
    out.append(head, size_t(putVarint(head, h) - head));
    if (attribute < 0)
        out.append(bytes.data(), size_t(bytes.size()));
}

bool isAscii(QByteArrayView b)
{
    const char *p = b.data();
    const char *end = p + b.size();
    quint64 seen = 0;
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        seen |= word;
    }
    for (; p < end; ++p)
        seen |= quint8(*p);
    return (seen & 0x8080808080808080ull) == 0;
}

void startRecord(std::string &out, int fields)
{
    out.clear();
    char head[10];
    out.append(head, size_t(putVarint(head, quint64(fields)) - head));
}
} // namespace

EntryTexts::EntryTexts(std::initializer_list<QByteArrayView> fields)
{
    std::string record;
    startRecord(record, int(fields.size()));
    for (QByteArrayView f : fields)
        appendField(record, f, -1);
    char *own = new char[record.size()];
    std::memcpy(own, record.data(), record.size());
    m_record = own;
    m_owned = true;
}

EntryTexts EntryTexts::borrowed(const char *record)
{
    EntryTexts t;
    t.m_record = record;
    return t;
}

EntryTexts::EntryTexts(const EntryTexts &other) : m_owned(other.m_owned)
{
    if (!other.m_owned || !other.m_record) {
        m_record = other.m_record;
        return;
    }
    const size_t n = recordSize(other.m_record);
    char *own = new char[n];
    std::memcpy(own, other.m_record, n);
    m_record = own;
}

EntryTexts &EntryTexts::operator=(const EntryTexts &other)
{
    if (this != &other) {
        EntryTexts copy(other);
        *this = std::move(copy);
    }
    return *this;
}

EntryTexts::EntryTexts(EntryTexts &&other) noexcept
    : m_record(std::exchange(other.m_record, nullptr)), m_owned(std::exchange(other.m_owned, false))
{
}

EntryTexts &EntryTexts::operator=(EntryTexts &&other) noexcept
{
    if (this != &other) {
        if (m_owned)
            delete[] m_record;
        m_record = std::exchange(other.m_record, nullptr);
        m_owned = std::exchange(other.m_owned, false);
    }
    return *this;
}

EntryTexts::~EntryTexts()
{
    if (m_owned)
        delete[] m_record;
}

QByteArrayView EntryTexts::field(int index, const AttributeMap &attributes) const
{
    if (!m_record || index < 0)
        return {};
    quint64 count = 0;
    const char *p = getVarint(m_record, count);
    if (quint64(index) >= count)
        return {};
    for (int i = 0;; ++i) {
        quint64 h = 0;
        p = getVarint(p, h);
        if (i == index) {
            if (h & 1)
                return attributes.rawValueAt(int(h >> 1));
            return QByteArrayView(p, qsizetype(h >> 1));
        }
        if (!(h & 1))
            p += h >> 1;
    }
}

QString EntryTexts::text(int index, const AttributeMap &attributes) const
{
    const QByteArrayView bytes = field(index, attributes);
    return bytes.isEmpty() ? QString() : QString::fromUtf8(bytes);
}

// ---- the arena --------------------------------------------------------------

// What a catalogue's entries point into. Its chunks come straight from the
// system, so freeing the store gives them back whole; nothing in them has a
// destructor to run.
class CatalogueStore {
public:
    CatalogueStore() = default;
    CatalogueStore(const CatalogueStore &) = delete;
    CatalogueStore &operator=(const CatalogueStore &) = delete;
    ~CatalogueStore()
    {
        for (AttributeMap::KeyHold *hold : holds)
            AttributeMap::KeyHold::unref(hold);
        for (const Chunk &c : chunks)
            freeChunk(c);
    }

    void *allocate(size_t n, size_t align)
    {
        size_t pad = (align - (reinterpret_cast<quintptr>(m_next) & (align - 1))) & (align - 1);
        if (!m_next || pad + n > m_left) {
            // Chunks grow with the catalogue, so a short list costs one small one.
            m_chunkSize = std::min(m_chunkSize * 2, kMaxChunk);
            const size_t size = std::max(m_chunkSize, roundToPage(n + align));
            const Chunk c{newChunk(size), size};
            chunks.push_back(c);
            m_next = static_cast<char *>(c.memory);
            m_populated = m_next;
            m_left = size;
            pad = 0;
        }
        char *at = m_next + pad;
        m_next = at + n;
        m_left -= pad + n;
        used += qsizetype(pad + n);
        if (m_next > m_populated)
            populate();
        return at;
    }

    // The allocation that ended at m_next now ends at `end`: what a writer
    // reserved beyond what it wrote goes back to the arena.
    void giveBack(const char *end)
    {
        const auto unused = size_t(m_next - end);
        m_next -= unused;
        m_left += unused;
        used -= qsizetype(unused);
    }

    const char *copy(QByteArrayView bytes)
    {
        char *at = static_cast<char *>(allocate(size_t(bytes.size()), 1));
        if (!bytes.isEmpty())
            std::memcpy(at, bytes.data(), size_t(bytes.size()));
        return at;
    }

    void keep(AttributeMap::KeyHold *hold)
    {
        if (!hold || std::find(holds.begin(), holds.end(), hold) != holds.end())
            return;
        holds.push_back(AttributeMap::KeyHold::ref(hold));
    }

    struct Pooled {
        QString text;
        QByteArrayView utf8;
    };
    std::vector<Pooled> pool;
    std::deque<QList<MediaEpisodePtr>> episodeLists;
    std::vector<AttributeMap::KeyHold *> holds;
    qsizetype used = 0;

private:
    struct Chunk {
        void *memory;
        size_t size;
    };
    static constexpr size_t kMaxChunk = 8u << 20;
    static constexpr size_t kHugePage = 2u << 20;
    static size_t roundToPage(size_t n) { return (n + 4095) & ~size_t(4095); }
    static void *newChunk(size_t size)
    {
#if defined(Q_OS_LINUX)
        if (size < kHugePage) {
            void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            return p;
        }
        // Big chunks on huge-page boundaries: a few faults fill them instead
        // of one per small page, and the readers' threads fault in parallel.
        const size_t span = size + kHugePage;
        void *raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<quintptr>(raw);
        const quintptr aligned = (start + kHugePage - 1) & ~quintptr(kHugePage - 1);
        if (aligned > start)
            ::munmap(raw, aligned - start);
        if (const size_t tail = start + span - (aligned + size))
            ::munmap(reinterpret_cast<void *>(aligned + size), tail);
        void *p = reinterpret_cast<void *>(aligned);
        ::madvise(p, size, MADV_HUGEPAGE);
        return p;
#else
        return ::operator new(size);
#endif
    }
    static void freeChunk(const Chunk &c)
    {
#if defined(Q_OS_LINUX)
        ::munmap(c.memory, c.size);
#else
        ::operator delete(c.memory);
#endif
    }

    // Maps the pages ahead of the next allocations in one call: a fault per
    // small page costs more than the page itself (the more so in a virtual
    // machine), and a step keeps what is mapped but unused small.
    void populate()
    {
        static constexpr size_t kStep = 256u << 10;
        char *const end = m_next + m_left;
        char *const to = std::min(end, std::max(m_next, m_populated + kStep));
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
        const auto page = reinterpret_cast<quintptr>(m_populated) & ~quintptr(4095);
        ::madvise(reinterpret_cast<void *>(page), size_t(reinterpret_cast<quintptr>(to) - page), MADV_POPULATE_WRITE);
#endif
        m_populated = to;
    }

    std::vector<Chunk> chunks;
    char *m_populated = nullptr; // pages below are mapped
    char *m_next = nullptr;
    size_t m_left = 0;
    size_t m_chunkSize = 32u << 10;
};

struct CatalogueBuilder::State {
    std::shared_ptr<CatalogueStore> store = std::make_shared<CatalogueStore>();
    QHash<QByteArray, quint32> poolIds; // keys are views of the arena's bytes
    QByteArray scratch;
    QStringEncoder encoder{QStringEncoder::Utf8};

    // The UTF-8 bytes of a text; a QString is converted into `into`.
    QByteArrayView bytes(const Text &t, QByteArray &into);
    quint32 pooled(const Text &t);
    quint32 lookup(QByteArrayView b, const Text &t);
    static constexpr quint32 kInRecord = LiveTvChannel::kInRecord;
    static constexpr size_t kMaxPooled = 4096;
    std::array<quint32, 4> recent{~0u, ~0u, ~0u, ~0u};
    size_t nextRecent = 0;
    // The arena copy of the builder's map, or an empty map.
    AttributeMap attributes(const AttributeMap::Builder &b);
    AttributeMap attributes(std::span<const Attribute> entries, const AttributeMap::Builder &names);
    // Writes a map of `count` entries into the arena; `forEach` hands them
    // over in order and `bound` is at least what they take.
    template <typename ForEach>
    AttributeMap placeEntries(quint32 count, size_t bound, const AttributeMap::Builder &names, ForEach &&forEach);
    // The value each key had in the last entry that held it in full.
    struct Shared {
        const char *bytes = nullptr;
        quint32 size = 0;
    };
    static constexpr quint32 kTrackedKeys = 1 << 16;
    std::vector<Shared> lastValues;
    // The values of the map placed last, for the fields of its entry.
    const AttributeMap::Block *lastBlock = nullptr;
    std::vector<QByteArrayView> lastBlockValues;
    // An entry's record written into the arena: its fields, each as a
    // reference when an attribute holds the same bytes.
    const char *record(std::initializer_list<const Text *> fields, const AttributeMap &attributes);
    std::array<QByteArray, 7> fieldScratch;
};

QByteArrayView CatalogueBuilder::State::bytes(const Text &t, QByteArray &into)
{
    if (!t.m_text) {
        const QByteArrayView b = t.m_utf8;
        if (isAscii(b) || simdjson::validate_utf8(b.data(), size_t(b.size())))
            return b;
        // Malformed bytes read as U+FFFD, as a QString of them would hold.
        into = QString::fromUtf8(b).toUtf8();
        return QByteArrayView(into);
    }
    const QString &s = *t.m_text;
    if (s.isEmpty())
        return {};
    into.resize(encoder.requiredSpace(s.size()));
    char *end = encoder.appendToBuffer(into.data(), s);
    return QByteArrayView(into.constData(), end - into.constData());
}

quint32 CatalogueBuilder::State::pooled(const Text &t)
{
    if (t.m_own)
        return kInRecord;
    const QByteArrayView b = bytes(t, scratch);
    // Neighbouring entries mostly share their group and guide.
    for (quint32 id : recent) {
        const QByteArrayView have = id < store->pool.size() ? store->pool[id].utf8 : QByteArrayView();
        if (id < store->pool.size() && have.size() == b.size() &&
            (b.isEmpty() || std::memcmp(have.data(), b.data(), size_t(b.size())) == 0))
            return id;
    }
    const quint32 found = lookup(b, t);
    if (found != kInRecord) {
        recent[nextRecent] = found;
        nextRecent = (nextRecent + 1) % recent.size();
    }
    return found;
}

quint32 CatalogueBuilder::State::lookup(QByteArrayView b, const Text &t)
{
    const auto it = poolIds.constFind(QByteArray::fromRawData(b.data(), b.size()));
    if (it != poolIds.constEnd())
        return it.value();
    // A text of its own on every entry (an Xtream guide address) is no
    // shared text: past this many the entries keep theirs in their records.
    if (store->pool.size() >= kMaxPooled)
        return kInRecord;
    const char *at = store->copy(b);
    const auto id = quint32(store->pool.size());
    QString text = t.m_text ? *t.m_text : (b.isEmpty() ? QString() : QString::fromUtf8(b));
    store->pool.push_back({std::move(text), QByteArrayView(at, b.size())});
    poolIds.insert(QByteArray::fromRawData(at, b.size()), id);
    return id;
}

template <typename ForEach>
AttributeMap CatalogueBuilder::State::placeEntries(quint32 count, size_t bound, const AttributeMap::Builder &names,
                                                   ForEach &&forEach)
{
    // Written straight into the arena, with a value the key's previous
    // entry holds already (a guide address, a group, a format on every
    // entry) kept once; what the bound reserved beyond goes back.
    auto *const start =
        static_cast<char *>(store->allocate(sizeof(AttributeMap::Block) + bound, alignof(AttributeMap::Block)));
    char *const bytes = start + sizeof(AttributeMap::Block);
    writeU32(bytes, count);
    char *to = bytes + 4;
    // No entry may take these values for another map's, even if this one fails.
    lastBlock = nullptr;
    lastBlockValues.clear();
    forEach([&](quint32 key, QByteArrayView value) {
        to = putVarint(to, key);
        const auto len = quint32(value.size());
        const Shared *earlier = key < lastValues.size() ? &lastValues[key] : nullptr;
        if (len > sizeof(const char *) && earlier && earlier->size == len &&
            std::memcmp(earlier->bytes, value.data(), len) == 0) {
            to = putVarint(to, (quint64(len) << 1) | 1);
            std::memcpy(to, &earlier->bytes, sizeof earlier->bytes);
            to += sizeof earlier->bytes;
            lastBlockValues.push_back(QByteArrayView(earlier->bytes, qsizetype(len)));
            return;
        }
        to = putVarint(to, quint64(len) << 1);
        if (len)
            std::memcpy(to, value.data(), len);
        lastBlockValues.push_back(QByteArrayView(to, qsizetype(len)));
        if (key < kTrackedKeys) {
            if (key >= lastValues.size())
                lastValues.resize(key + 1);
            lastValues[key] = {to, len};
        }
        to += len;
    });
    store->giveBack(to);
    AttributeMap::KeyHold *hold = names.m_hold && !names.m_hold->ids.empty() ? names.m_hold : nullptr;
    store->keep(hold);
    auto *block = new (start) AttributeMap::Block{{AttributeMap::kArenaBlock}, quint32(to - bytes), hold};
    lastBlock = block;
    AttributeMap map;
    map.m_block = block;
    return map;
}

// An entry of a map takes at most a varint of its key, one of its length and
// its bytes or a pointer.
constexpr size_t kEntryOverhead = 10 + sizeof(const char *);

AttributeMap CatalogueBuilder::State::attributes(const AttributeMap::Builder &b)
{
    if (b.m_keys.empty())
        return AttributeMap();
    // m_data holds every value set, each behind 8 bytes of its own.
    const size_t bound = 4 + b.m_data.size() + kEntryOverhead * (b.m_data.size() / 8);
    return placeEntries(quint32(b.m_keys.size()), bound, b, [&](auto &&put) { b.forEachEntry(put); });
}

AttributeMap CatalogueBuilder::State::attributes(std::span<const Attribute> entries, const AttributeMap::Builder &names)
{
    if (entries.empty())
        return AttributeMap();
    size_t bound = 4;
    for (const Attribute &a : entries)
        bound += kEntryOverhead + size_t(a.value.size());
    return placeEntries(quint32(entries.size()), bound, names, [&](auto &&put) {
        for (const Attribute &a : entries)
            put(a.key, a.value);
    });
}

const char *CatalogueBuilder::State::record(std::initializer_list<const Text *> fields, const AttributeMap &attributes)
{
    std::array<QByteArrayView, 7> views;
    Q_ASSERT(fields.size() <= views.size());
    size_t bound = 10;
    size_t n = 0;
    for (const Text *t : fields) {
        views[n] = bytes(*t, fieldScratch[n]);
        bound += 10 + size_t(views[n].size());
        ++n;
    }
    // The map's values, read once for all the fields.
    if (attributes.m_block != lastBlock) {
        lastBlock = attributes.m_block;
        lastBlockValues.clear();
        attributes.forEachRaw([&](quint32, QByteArrayView value) { lastBlockValues.push_back(value); });
    }
    char *const start = static_cast<char *>(store->allocate(bound, 1));
    char *to = putVarint(start, n);
    for (size_t i = 0; i < n; ++i) {
        const QByteArrayView b = views[i];
        // Only a value long enough to be worth a lookup.
        qsizetype found = -1;
        if (b.size() > 2) {
            for (qsizetype v = 0; v < qsizetype(lastBlockValues.size()); ++v) {
                const QByteArrayView value = lastBlockValues[size_t(v)];
                if (value.size() == b.size() &&
                    (value.data() == b.data() || std::memcmp(value.data(), b.data(), size_t(b.size())) == 0)) {
                    found = v;
                    break;
                }
            }
        }
        if (found >= 0) {
            to = putVarint(to, (quint64(found) << 1) | 1);
            continue;
        }
        to = putVarint(to, quint64(b.size()) << 1);
        if (!b.isEmpty())
            std::memcpy(to, b.data(), size_t(b.size()));
        to += b.size();
    }
    store->giveBack(to);
    return start;
}

CatalogueBuilder::CatalogueBuilder() : d(std::make_unique<State>()) {}

CatalogueBuilder::~CatalogueBuilder() = default;

qsizetype CatalogueBuilder::arenaBytes() const
{
    return d->store->used;
}

CatalogueBuilder::Placed CatalogueBuilder::place(const AttributeMap::Builder &attributes)
{
    Placed placed;
    placed.m_map = d->attributes(attributes);
    return placed;
}

void CatalogueBuilder::setAttribute(std::vector<Attribute> &attributes, quint32 key, QByteArrayView value)
{
    for (Attribute &a : attributes) {
        if (a.key == key) {
            a.value = value;
            return;
        }
    }
    attributes.push_back({key, value});
}

CatalogueBuilder::Placed CatalogueBuilder::place(std::span<const Attribute> attributes,
                                                 const AttributeMap::Builder &names)
{
    Placed placed;
    placed.m_map = d->attributes(attributes, names);
    return placed;
}

MediaEpisodePtr CatalogueBuilder::episode(Text title, Text url, Text image)
{
    QByteArray a, b, c;
    return std::make_shared<const MediaEpisode>(MediaEpisode::Utf8(),
                                                EntryTexts({d->bytes(title, a), d->bytes(url, b), d->bytes(image, c)}));
}

LiveTvChannelPtr CatalogueBuilder::channel(Text name, Text logo, Text url, Text group,
                                           const AttributeMap::Builder &attributes, Text number, Text epgUrl,
                                           Text epgChannelId)
{
    return channel(name, logo, url, group, place(attributes), number, epgUrl, epgChannelId);
}

MediaCatalogItemPtr CatalogueBuilder::item(Text title, Text poster, Text url, Text groupTitle, Text type,
                                           QList<MediaEpisodePtr> episodes, const AttributeMap::Builder &attributes,
                                           Text rating)
{
    return item(title, poster, url, groupTitle, type, std::move(episodes), place(attributes), rating);
}

LiveTvChannelPtr CatalogueBuilder::channel(Text name, Text logo, Text url, Text group, Placed attributes, Text number,
                                           Text epgUrl, Text epgChannelId)
{
    CatalogueStore &store = *d->store;
    AttributeMap map = std::move(attributes.m_map);
    const quint32 groupId = d->pooled(group);
    const quint32 guideId = d->pooled(epgUrl);
    const bool inRecord = groupId == State::kInRecord || guideId == State::kInRecord;
    const Text none;
    const char *record =
        inRecord ? d->record({&name, &logo, &url, &number, &epgChannelId, groupId == State::kInRecord ? &group : &none,
                              guideId == State::kInRecord ? &epgUrl : &none},
                             map)
                 : d->record({&name, &logo, &url, &number, &epgChannelId}, map);
    auto *c = new (store.allocate(sizeof(LiveTvChannel), alignof(LiveTvChannel))) LiveTvChannel;
    c->m_store = &store;
    c->m_texts = EntryTexts::borrowed(record);
    c->m_attributes = std::move(map);
    c->m_group = groupId;
    c->m_epgUrl = guideId;
    return LiveTvChannelPtr(d->store, c);
}

MediaCatalogItemPtr CatalogueBuilder::item(Text title, Text poster, Text url, Text groupTitle, Text type,
                                           QList<MediaEpisodePtr> episodes, Placed attributes, Text rating)
{
    CatalogueStore &store = *d->store;
    AttributeMap map = std::move(attributes.m_map);
    const quint32 groupId = d->pooled(groupTitle);
    const quint32 typeId = d->pooled(type);
    const bool inRecord = groupId == State::kInRecord || typeId == State::kInRecord;
    const Text none;
    const char *record =
        inRecord ? d->record({&title, &poster, &url, &rating, groupId == State::kInRecord ? &groupTitle : &none,
                              typeId == State::kInRecord ? &type : &none},
                             map)
                 : d->record({&title, &poster, &url, &rating}, map);
    auto *m = new (store.allocate(sizeof(MediaCatalogItem), alignof(MediaCatalogItem))) MediaCatalogItem;
    m->m_store = &store;
    m->m_texts = EntryTexts::borrowed(record);
    m->m_attributes = std::move(map);
    if (!episodes.isEmpty()) {
        store.episodeLists.push_back(std::move(episodes));
        m->m_episodes = &store.episodeLists.back();
    }
    m->m_group = groupId;
    m->m_type = typeId;
    return MediaCatalogItemPtr(d->store, m);
}

// ---- entries' texts, shared ones read from the store ------------------------

QByteArrayView LiveTvChannel::utf8(Text which) const
{
    if (m_store) {
        if (which == Text::group && m_group != kInRecord)
            return m_store->pool[m_group].utf8;
        if (which == Text::epgUrl && m_epgUrl != kInRecord)
            return m_store->pool[m_epgUrl].utf8;
    }
    return m_texts.field(int(which), m_attributes);
}

QString LiveTvChannel::text(Text which) const
{
    if (m_store) {
        if (which == Text::group && m_group != kInRecord)
            return m_store->pool[m_group].text;
        if (which == Text::epgUrl && m_epgUrl != kInRecord)
            return m_store->pool[m_epgUrl].text;
    }
    return m_texts.text(int(which), m_attributes);
}

QByteArrayView MediaCatalogItem::utf8(Text which) const
{
    if (m_store) {
        if (which == Text::groupTitle && m_group != kInRecord)
            return m_store->pool[m_group].utf8;
        if (which == Text::type && m_type != kInRecord)
            return m_store->pool[m_type].utf8;
    }
    return m_texts.field(int(which), m_attributes);
}

QString MediaCatalogItem::text(Text which) const
{
    if (m_store) {
        if (which == Text::groupTitle && m_group != kInRecord)
            return m_store->pool[m_group].text;
        if (which == Text::type && m_type != kInRecord)
            return m_store->pool[m_type].text;
    }
    return m_texts.text(int(which), m_attributes);
}

} // namespace vk
