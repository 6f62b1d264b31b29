#include "sources/catalogue.h"

#include <QHash>
#include <QStringEncoder>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unordered_map>
#include <utility>

namespace vk {

QString mediaCategoryKindName(MediaCategoryKind kind)
{
    switch (kind) {
    case MediaCategoryKind::live:
        return QStringLiteral("live");
    case MediaCategoryKind::movie:
        return QStringLiteral("movie");
    case MediaCategoryKind::series:
        return QStringLiteral("series");
    }
    return {};
}

QString playlistFormatText(PlaylistFormat format)
{
    switch (format) {
    case PlaylistFormat::xtream:
        return QStringLiteral("PlaylistFormat.xtream");
    case PlaylistFormat::m3u:
        return QStringLiteral("PlaylistFormat.m3u");
    case PlaylistFormat::m3uPlus:
        return QStringLiteral("PlaylistFormat.m3uPlus");
    case PlaylistFormat::direct:
        return QStringLiteral("PlaylistFormat.direct");
    }
    return {};
}

// ---- interned attribute keys ------------------------------------------------

namespace {
// Names read from input that stay for the process's life, so the common ones
// cost no bookkeeping; any later or longer name leaves with its last map.
constexpr int kPinnedReadNames = 512;
constexpr qsizetype kPinnedNameBytes = 64;
// Maps up to this many keys find a repeated key by a scan (Xtream objects
// carry a few dozen members).
constexpr size_t kScanKeys = 64;

struct Name {
    QByteArray utf8;
    QString text;
    quint32 holds = 0; // key holds that list it
    bool pinned = false;
};

struct KeyTable {
    std::mutex mutex;
    QHash<QByteArray, quint32> ids;
    std::vector<std::unique_ptr<Name>> names; // by id; an empty slot is free
    std::vector<quint32> freeIds;             // may name slots past the end or taken again: checked on use
    int pinnedRead = 0;
};

KeyTable &keyTable()
{
    // Never destroyed: maps in static objects may release their keys at exit.
    static KeyTable *table = new KeyTable;
    return *table;
}

// Hashes keys by their bytes so lookups need no copy of the key.
struct BytesHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using NameIds = std::unordered_map<std::string, quint32, BytesHash, std::equal_to<>>;

// Pinned names never leave the table, so each thread may remember them
// without the lock (parsers run on worker threads).
NameIds &pinnedIds()
{
    thread_local NameIds cache;
    return cache;
}

std::string_view bytesOf(QByteArrayView v)
{
    return std::string_view(v.data(), size_t(v.size()));
}

// The id of a name in the table, if present; the caller holds the lock. The
// lookup key is a view that lives only for the call.
std::optional<quint32> lookupLocked(KeyTable &t, QByteArrayView name)
{
    const auto it = t.ids.constFind(QByteArray::fromRawData(name.data(), name.size()));
    if (it == t.ids.constEnd())
        return std::nullopt;
    return it.value();
}

// Finds or enters a name; the caller holds the lock. `pin` keeps it for good.
quint32 enterLocked(KeyTable &t, QByteArrayView name, bool pin)
{
    if (const auto id = lookupLocked(t, name)) {
        if (pin)
            t.names[*id]->pinned = true;
        return *id;
    }
    auto entry = std::make_unique<Name>();
    entry->utf8 = name.toByteArray();
    entry->text = QString::fromUtf8(entry->utf8);
    if (!pin && t.pinnedRead < kPinnedReadNames && name.size() <= kPinnedNameBytes) {
        pin = true;
        ++t.pinnedRead;
    }
    entry->pinned = pin;
    quint32 id = quint32(t.names.size());
    while (!t.freeIds.empty()) {
        const quint32 candidate = t.freeIds.back();
        t.freeIds.pop_back();
        if (candidate < t.names.size() && !t.names[candidate]) {
            id = candidate;
            break;
        }
    }
    t.ids.insert(entry->utf8, id);
    if (id == t.names.size())
        t.names.push_back(std::move(entry));
    else
        t.names[id] = std::move(entry);
    return id;
}

void releaseKeys(const std::vector<quint32> &ids)
{
    if (ids.empty())
        return;
    KeyTable &t = keyTable();
    std::lock_guard lock(t.mutex);
    for (quint32 id : ids) {
        Name &n = *t.names[id];
        if (--n.holds == 0 && !n.pinned) {
            t.ids.remove(n.utf8);
            t.names[id].reset();
            t.freeIds.push_back(id);
        }
    }
    while (!t.names.empty() && !t.names.back())
        t.names.pop_back();
    if (t.freeIds.size() > t.names.size()) {
        t.freeIds.clear();
        for (size_t i = 0; i < t.names.size(); ++i)
            if (!t.names[i])
                t.freeIds.push_back(quint32(i));
        t.freeIds.shrink_to_fit();
    }
    if (t.names.capacity() > 2 * t.names.size() + 64)
        t.names.shrink_to_fit();
    if (t.ids.capacity() > 4 * t.ids.size() + 64)
        t.ids.squeeze();
}

// The id of a name without entering it.
std::optional<quint32> findKey(QByteArrayView name)
{
    NameIds &pinned = pinnedIds();
    if (const auto it = pinned.find(bytesOf(name)); it != pinned.end())
        return it->second;
    KeyTable &t = keyTable();
    std::lock_guard lock(t.mutex);
    return lookupLocked(t, name);
}

QString keyText(quint32 id)
{
    KeyTable &t = keyTable();
    std::lock_guard lock(t.mutex);
    return id < t.names.size() && t.names[id] ? t.names[id]->text : QString();
}

quint32 readU32(QByteArrayView data, qsizetype off)
{
    quint32 v = 0;
    if (off >= 0 && off + qsizetype(sizeof v) <= data.size())
        std::memcpy(&v, data.constData() + off, sizeof v);
    return v;
}

void writeU32(char *at, quint32 v)
{
    std::memcpy(at, &v, sizeof v);
}

char *putVarint(char *p, quint64 v)
{
    while (v >= 0x80) {
        *p++ = char(quint8(v) | 0x80);
        v >>= 7;
    }
    *p++ = char(v);
    return p;
}

size_t varintSize(quint64 v)
{
    size_t n = 1;
    for (; v >= 0x80; v >>= 7)
        ++n;
    return n;
}

// One entry of a built map's block (see AttributeMap::readEntry).
size_t entrySize(quint32 key, qsizetype len)
{
    return varintSize(key) + varintSize(quint64(len) << 1) + size_t(len);
}

char *putEntry(char *to, quint32 key, QByteArrayView value)
{
    to = putVarint(putVarint(to, key), quint64(value.size()) << 1);
    if (!value.isEmpty())
        std::memcpy(to, value.data(), size_t(value.size()));
    return to + value.size();
}
} // namespace

// The names a builder's maps use that may leave the table, each listed once;
// the last map (or the builder) to let go releases them.
struct AttributeMap::KeyHold {
    std::atomic<quint32> refs{1};
    std::vector<quint32> ids;
    KeyHold() = default;
    KeyHold(const KeyHold &) = delete;
    KeyHold &operator=(const KeyHold &) = delete;
    ~KeyHold() { releaseKeys(ids); }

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

struct AttributeMap::Builder::Names {
    NameIds ids;
};

AttributeMap::Builder::Builder() = default;

AttributeMap::Builder::~Builder()
{
    KeyHold::unref(m_hold);
}

AttributeMap::Builder::Builder(Builder &&other) noexcept
    : m_keys(std::move(other.m_keys)), m_index(std::move(other.m_index)), m_data(std::move(other.m_data)),
      m_replaced(std::exchange(other.m_replaced, false)), m_hold(std::exchange(other.m_hold, nullptr)),
      m_names(std::move(other.m_names))
{
}

AttributeMap::Builder &AttributeMap::Builder::operator=(Builder &&other) noexcept
{
    if (this != &other) {
        m_keys = std::move(other.m_keys);
        m_index = std::move(other.m_index);
        m_data = std::move(other.m_data);
        m_replaced = std::exchange(other.m_replaced, false);
        KeyHold::unref(std::exchange(m_hold, std::exchange(other.m_hold, nullptr)));
        m_names = std::move(other.m_names);
    }
    return *this;
}

quint32 AttributeMap::Builder::keyId(QByteArrayView keyUtf8)
{
    const std::string_view bytes = bytesOf(keyUtf8);
    NameIds &pinned = pinnedIds();
    if (const auto it = pinned.find(bytes); it != pinned.end())
        return it->second;
    if (m_names) {
        if (const auto it = m_names->ids.find(bytes); it != m_names->ids.end())
            return it->second;
    } else {
        m_names = std::make_unique<Names>();
    }
    if (!m_hold)
        m_hold = new KeyHold;
    // Room first: nothing may fail once the name counts this hold.
    if (m_hold->ids.size() == m_hold->ids.capacity())
        m_hold->ids.reserve(2 * m_hold->ids.size() + 16);
    KeyTable &t = keyTable();
    quint32 id;
    bool isPinned;
    {
        std::lock_guard lock(t.mutex);
        id = enterLocked(t, keyUtf8, false);
        Name &n = *t.names[id];
        isPinned = n.pinned;
        if (!isPinned) {
            ++n.holds;
            m_hold->ids.push_back(id);
        }
    }
    if (isPinned)
        pinned.emplace(std::string(bytes), id);
    else
        m_names->ids.emplace(std::string(bytes), id);
    return id;
}

AttributeMap::Builder &AttributeMap::Builder::set(QByteArrayView keyUtf8, QByteArrayView valueUtf8)
{
    return setInterned(keyId(keyUtf8), valueUtf8);
}

AttributeMap::Builder &AttributeMap::Builder::set(const QString &key, const QString &value)
{
    return set(QByteArrayView(key.toUtf8()), QByteArrayView(value.toUtf8()));
}

qsizetype AttributeMap::Builder::indexOf(quint32 key) const
{
    if (m_index) {
        const auto it = m_index->find(key);
        return it == m_index->end() ? -1 : qsizetype(it->second);
    }
    const auto it = std::find(m_keys.begin(), m_keys.end(), key);
    return it == m_keys.end() ? -1 : qsizetype(it - m_keys.begin());
}

AttributeMap::Builder &AttributeMap::Builder::setInterned(quint32 key, QByteArrayView valueUtf8)
{
    const auto len = quint32(valueUtf8.size());
    if (m_data.empty())
        m_data.assign(4, 0); // the count, written by build()
    const size_t at = m_data.size();
    m_data.resize(at + 8 + size_t(len));
    writeU32(m_data.data() + at, key);
    writeU32(m_data.data() + at + 4, len);
    if (len)
        std::memcpy(m_data.data() + at + 8, valueUtf8.data(), len);
    // A repeat keeps its place in the order; build() leaves out what it replaced.
    const bool repeat = m_index ? !m_index->try_emplace(key, quint32(m_keys.size())).second
                                : std::find(m_keys.begin(), m_keys.end(), key) != m_keys.end();
    if (repeat) {
        m_replaced = true;
        return *this;
    }
    m_keys.push_back(key);
    if (!m_index && m_keys.size() > kScanKeys) {
        m_index = std::make_unique<std::unordered_map<quint32, quint32>>();
        for (size_t i = 0; i < m_keys.size(); ++i)
            m_index->emplace(m_keys[i], quint32(i));
    }
    return *this;
}

bool AttributeMap::Builder::contains(QByteArrayView keyUtf8) const
{
    std::optional<quint32> id;
    if (m_names) {
        if (const auto it = m_names->ids.find(bytesOf(keyUtf8)); it != m_names->ids.end())
            id = it->second;
    }
    if (!id)
        id = findKey(keyUtf8);
    return id && indexOf(*id) >= 0;
}

void AttributeMap::Builder::clear()
{
    m_keys.clear();
    m_data.clear();
    m_replaced = false;
    m_index.reset();
}

AttributeMap AttributeMap::Builder::build() const
{
    AttributeMap map;
    if (m_keys.empty())
        return map;
    const size_t total = blockSize();
    // One allocation of the exact size per map.
    void *memory = ::operator new(sizeof(Block) + total);
    Block *block = new (memory) Block{{1}, quint32(total), nullptr};
    writeBlock(const_cast<char *>(block->bytes()));
    if (m_hold && !m_hold->ids.empty())
        block->hold = KeyHold::ref(m_hold);
    map.m_block = block;
    return map;
}

template <typename Fn>
void AttributeMap::Builder::forEachEntry(Fn &&fn) const
{
    const QByteArrayView pending(m_data.data(), qsizetype(m_data.size()));
    const auto at = [&](size_t from) {
        const quint32 len = readU32(pending, qsizetype(from + 4));
        fn(readU32(pending, qsizetype(from)), QByteArrayView(m_data.data() + from + 8, qsizetype(len)));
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

size_t AttributeMap::Builder::blockSize() const
{
    size_t total = 4;
    forEachEntry([&](quint32 key, QByteArrayView value) { total += entrySize(key, value.size()); });
    return total;
}

std::vector<size_t> &AttributeMap::Builder::lastEntries() const
{
    // After a repeat, each key's entry is the last one set for it.
    const QByteArrayView pending(m_data.data(), qsizetype(m_data.size()));
    m_last.assign(m_keys.size(), 0);
    for (size_t at = 4; at < m_data.size(); at += 8 + size_t(readU32(pending, qsizetype(at + 4))))
        m_last[size_t(indexOf(readU32(pending, qsizetype(at))))] = at;
    return m_last;
}

void AttributeMap::Builder::writeBlock(char *p) const
{
    writeU32(p, quint32(m_keys.size()));
    char *to = p + 4;
    forEachEntry([&](quint32 key, QByteArrayView value) { to = putEntry(to, key, value); });
}

quint32 AttributeMap::keyId(QByteArrayView keyUtf8)
{
    NameIds &pinned = pinnedIds();
    if (const auto it = pinned.find(bytesOf(keyUtf8)); it != pinned.end())
        return it->second;
    KeyTable &t = keyTable();
    quint32 id;
    {
        std::lock_guard lock(t.mutex);
        id = enterLocked(t, keyUtf8, true);
    }
    pinned.emplace(std::string(bytesOf(keyUtf8)), id);
    return id;
}

qsizetype AttributeMap::internedKeyCount()
{
    KeyTable &t = keyTable();
    std::lock_guard lock(t.mutex);
    return t.ids.size();
}

AttributeMap::Block *AttributeMap::share(Block *block)
{
    if (!block)
        return nullptr;
    if (block->refs.load(std::memory_order_relaxed) != kArenaBlock) {
        block->refs.fetch_add(1, std::memory_order_relaxed);
        return block;
    }
    // A copy may outlive the arena: it takes the bytes with it, values the
    // arena shares between entries included.
    AttributeMap from;
    from.m_block = block;
    size_t total = 4;
    from.forEachRaw([&](quint32 key, QByteArrayView value) { total += entrySize(key, value.size()); });
    void *memory = ::operator new(sizeof(Block) + total);
    Block *own = new (memory) Block{{1}, quint32(total), KeyHold::ref(block->hold)};
    char *to = const_cast<char *>(own->bytes());
    std::memcpy(to, block->bytes(), 4);
    to += 4;
    from.forEachRaw([&](quint32 key, QByteArrayView value) { to = putEntry(to, key, value); });
    from.m_block = nullptr;
    return own;
}

AttributeMap::AttributeMap(const AttributeMap &other) : m_block(share(other.m_block)) {}

AttributeMap::AttributeMap(AttributeMap &&other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}

AttributeMap &AttributeMap::operator=(const AttributeMap &other)
{
    if (this != &other)
        release(std::exchange(m_block, share(other.m_block)));
    return *this;
}

AttributeMap &AttributeMap::operator=(AttributeMap &&other) noexcept
{
    if (this != &other)
        release(std::exchange(m_block, std::exchange(other.m_block, nullptr)));
    return *this;
}

AttributeMap::~AttributeMap()
{
    release(m_block);
}

void AttributeMap::release(Block *block)
{
    if (!block || block->refs.load(std::memory_order_relaxed) == kArenaBlock ||
        block->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    KeyHold::unref(block->hold);
    block->~Block();
    ::operator delete(static_cast<void *>(block));
}

QByteArrayView AttributeMap::bytes() const
{
    return m_block ? QByteArrayView(m_block->bytes(), qsizetype(m_block->size)) : QByteArrayView();
}

int AttributeMap::size() const
{
    return m_block ? int(readU32(bytes(), 0)) : 0;
}

// The entry at `index`, walking from the start (maps are small).
bool AttributeMap::entry(int index, quint32 &key, QByteArrayView &value) const
{
    if (index < 0 || index >= size())
        return false;
    const char *p = m_block->bytes() + 4;
    for (int i = 0;; ++i) {
        p += readEntry(p, key, value);
        if (i == index)
            return true;
    }
}

QString AttributeMap::keyAt(int index) const
{
    quint32 key = 0;
    QByteArrayView value;
    return entry(index, key, value) ? keyText(key) : QString();
}

QByteArrayView AttributeMap::rawValueAt(int index) const
{
    quint32 key = 0;
    QByteArrayView value;
    return entry(index, key, value) ? value : QByteArrayView();
}

QString AttributeMap::valueAt(int index) const
{
    quint32 key = 0;
    QByteArrayView value;
    return entry(index, key, value) ? QString::fromUtf8(value) : QString();
}

int AttributeMap::find(QStringView key) const
{
    const int n = size();
    if (n == 0)
        return -1;
    const QByteArray k = key.toUtf8();
    // A name absent from the table is in no map.
    const std::optional<quint32> id = findKey(QByteArrayView(k));
    if (!id)
        return -1;
    int found = -1;
    int i = 0;
    forEachRaw([&](quint32 each, QByteArrayView) {
        if (found < 0 && each == *id)
            found = i;
        ++i;
    });
    return found;
}

bool AttributeMap::contains(QStringView key) const
{
    return find(key) >= 0;
}

QString AttributeMap::value(QStringView key, const QString &fallback) const
{
    const int i = find(key);
    return i < 0 ? fallback : valueAt(i);
}

QList<QPair<QString, QString>> AttributeMap::toList() const
{
    QList<QPair<QString, QString>> out;
    out.reserve(size());
    forEachRaw([&](quint32 key, QByteArrayView value) { out.append({keyText(key), QString::fromUtf8(value)}); });
    return out;
}

// ---- value classes ----------------------------------------------------------

// ---- entry records ------------------------------------------------------------

namespace {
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

// ---- value classes ----------------------------------------------------------

namespace {
QByteArray utf8Of(const QString &s)
{
    return s.toUtf8();
}
} // namespace

MediaEpisode::MediaEpisode(QString title, QString url, QString image)
    : m_texts({QByteArrayView(utf8Of(title)), QByteArrayView(utf8Of(url)), QByteArrayView(utf8Of(image))})
{
}

MediaEpisode::MediaEpisode(Utf8, EntryTexts texts) : m_texts(std::move(texts)) {}

LiveTvChannel::LiveTvChannel(QString name, QString logo, QString url, QString group, AttributeMap attributes,
                             QString number, QString epgUrl, QString epgChannelId)
    : m_texts({QByteArrayView(utf8Of(name)), QByteArrayView(utf8Of(logo)), QByteArrayView(utf8Of(url)),
               QByteArrayView(utf8Of(number)), QByteArrayView(utf8Of(epgChannelId)), QByteArrayView(utf8Of(group)),
               QByteArrayView(utf8Of(epgUrl))}),
      m_attributes(std::move(attributes))
{
}

LiveTvChannel::LiveTvChannel(const LiveTvChannel &other)
    : LiveTvChannel(other.name(), other.logo(), other.url(), other.group(), other.attributes(), other.number(),
                    other.epgUrl(), other.epgChannelId())
{
}

LiveTvChannel &LiveTvChannel::operator=(const LiveTvChannel &other)
{
    if (this != &other) {
        LiveTvChannel copy(other);
        m_store = nullptr;
        m_texts = std::move(copy.m_texts);
        m_attributes = std::move(copy.m_attributes);
    }
    return *this;
}

LiveTvChannel::~LiveTvChannel() = default;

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

const QList<MediaEpisodePtr> &MediaCatalogItem::noEpisodes()
{
    static const QList<MediaEpisodePtr> none;
    return none;
}

MediaCatalogItem::MediaCatalogItem(QString title, QString poster, QString url, QString groupTitle, QString type,
                                   QList<MediaEpisodePtr> episodes, AttributeMap attributes, QString rating)
    : m_texts({QByteArrayView(utf8Of(title)), QByteArrayView(utf8Of(poster)), QByteArrayView(utf8Of(url)),
               QByteArrayView(utf8Of(rating)), QByteArrayView(utf8Of(groupTitle)), QByteArrayView(utf8Of(type))}),
      m_attributes(std::move(attributes))
{
    if (!episodes.isEmpty())
        m_episodes = new QList<MediaEpisodePtr>(std::move(episodes));
}

MediaCatalogItem::MediaCatalogItem(const MediaCatalogItem &other)
    : MediaCatalogItem(other.title(), other.poster(), other.url(), other.groupTitle(), other.type(), other.episodes(),
                       other.attributes(), other.rating())
{
}

MediaCatalogItem &MediaCatalogItem::operator=(const MediaCatalogItem &other)
{
    if (this != &other) {
        MediaCatalogItem copy(other);
        if (!m_store && m_episodes != &noEpisodes())
            delete m_episodes;
        m_store = nullptr;
        m_texts = std::move(copy.m_texts);
        m_attributes = std::move(copy.m_attributes);
        m_episodes = std::exchange(copy.m_episodes, &noEpisodes());
    }
    return *this;
}

MediaCatalogItem::~MediaCatalogItem()
{
    if (!m_store && m_episodes != &noEpisodes())
        delete m_episodes;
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

ParsedPlaylist::ParsedPlaylist(QList<LiveTvChannelPtr> channels, QList<MediaCatalogItemPtr> items,
                               CategoryMap categories, std::optional<QString> expiresAt,
                               std::optional<QString> playlistName)
    : m_channels(std::move(channels)), m_items(std::move(items)), m_categories(std::move(categories)),
      m_expiresAt(std::move(expiresAt)), m_playlistName(std::move(playlistName))
{
}

SeriesEpisode::SeriesEpisode(QString id, QString title, QString episodeNum, QString season, QString image,
                             QString containerExtension)
    : m_id(std::move(id)), m_title(std::move(title)), m_episodeNum(std::move(episodeNum)), m_season(std::move(season)),
      m_image(std::move(image)), m_containerExtension(std::move(containerExtension))
{
}

SeriesInfo::SeriesInfo(QString name, QString poster, QString plot, QString genre, QString rating, QString releaseDate,
                       QList<SeriesSeason> seasons, QList<QPair<QString, QList<SeriesEpisodePtr>>> episodes)
    : m_name(std::move(name)), m_poster(std::move(poster)), m_plot(std::move(plot)), m_genre(std::move(genre)),
      m_rating(std::move(rating)), m_releaseDate(std::move(releaseDate)), m_seasons(std::move(seasons)),
      m_episodes(std::move(episodes))
{
}

QList<SeriesEpisodePtr> SeriesInfo::episodesOf(const QString &seasonKey) const
{
    for (const auto &[key, list] : m_episodes)
        if (key == seasonKey)
            return list;
    return {};
}

VodInfo::VodInfo(QString name, QString poster, QString backdrop, QString plot, QString genre, QString rating,
                 QString releaseDate, QString trailer)
    : m_name(std::move(name)), m_poster(std::move(poster)), m_backdrop(std::move(backdrop)), m_plot(std::move(plot)),
      m_genre(std::move(genre)), m_rating(std::move(rating)), m_releaseDate(std::move(releaseDate)),
      m_trailer(std::move(trailer))
{
}

namespace {
bool isControl(char16_t u)
{
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0);
}
} // namespace

QString withoutControlChars(QString text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\t')
            out += u' ';
        else if (!isControl(u))
            out += c;
    }
    return out;
}

QString shownName(QString text)
{
    text = withoutControlChars(std::move(text));
    qsizetype begin = 0, end = text.size();
    const auto blank = [](QChar c) { return c.isSpace() || c.unicode() == 0xfeff; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.sliced(begin, end - begin);
}

bool hasControlChars(QByteArrayView utf8)
{
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const qsizetype n = utf8.size();
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c < 0x20 || c == 0x7f)
            return true;
        // C1 controls are U+0080..U+009F: C2 80..C2 9F.
        if (c == 0xc2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] < 0xa0)
            return true;
    }
    return false;
}

} // namespace vk
