/*
 * Interns attribute key names into a process-wide table of numeric ids and builds compact,
 * shareable attribute maps keyed by those ids. A Builder appends each set() as a raw record in a
 * pending buffer. build() then packs the distinct keys into one allocation: a count followed by
 * varint-encoded entries. Names that are not pinned are counted by KeyHold objects shared between
 * a builder and the maps it built, and a name leaves the table when its last hold goes. The rest
 * of the file defines the playlist value classes and helpers that strip control characters from
 * display text.
 */
#include "sources/catalogue.h"

#include "sources/catalogue_arena.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vk {

// An enum value outside the listed cases gives an empty string.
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

// Gives the qualified "PlaylistFormat.<name>" text, or an empty string for an unlisted value.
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
using catalogue_bytes::putVarint;
using catalogue_bytes::readU32;
using catalogue_bytes::writeU32;

// Names read from input that stay for the process's life, so the common ones
// cost no bookkeeping; any later or longer name leaves with its last map.
constexpr int kPinnedReadNames = 512;
// Only names of up to this many UTF-8 bytes are pinned automatically; a 65-byte name can be pinned
// only through AttributeMap::keyId.
constexpr qsizetype kPinnedNameBytes = 64;
// Maps up to this many keys find a repeated key by a scan (Xtream objects
// carry a few dozen members).
constexpr size_t kScanKeys = 64;

// One interned name, kept both as UTF-8 and as decoded text so keyText needs no conversion; a
// pinned name is never freed by releaseKeys, whatever its hold count.
struct Name {
    QByteArray utf8;
    QString text;
    quint32 holds = 0; // key holds that list it
    bool pinned = false;
};

// The ids hash and the names vector always agree: every live id has a non-null slot, and a freed
// slot is null until enterLocked reuses it.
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
    // Each thread starts empty and fills only through keyId calls on that thread, so its first use
    // of a pinned name still takes the lock once.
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
    // A name already present keeps its id; asking with pin set pins it from then on, even if
    // builders still hold it.
    if (const auto id = lookupLocked(t, name)) {
        if (pin)
            t.names[*id]->pinned = true;
        return *id;
    }
    auto entry = std::make_unique<Name>();
    entry->utf8 = name.toByteArray();
    entry->text = QString::fromUtf8(entry->utf8);
    // The first 512 new names of at most 64 bytes are pinned unasked and counted in pinnedRead;
    // once that budget is spent, new names leave with their last hold.
    if (!pin && t.pinnedRead < kPinnedReadNames && name.size() <= kPinnedNameBytes) {
        pin = true;
        ++t.pinnedRead;
    }
    entry->pinned = pin;
    // Defaults to a new slot at the end; free ids that are out of range or already reused are
    // popped and dropped until a usable empty slot turns up.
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
    // A reused id fills its old slot; otherwise the id equals the current size and the entry is
    // appended.
    if (id == t.names.size())
        t.names.push_back(std::move(entry));
    else
        t.names[id] = std::move(entry);
    return id;
}

// Gives back one hold per listed id. Precondition: each id has a live entry, which holds because a
// KeyHold only lists names whose count it raised. It then trims trailing empty slots and shrinks
// storage.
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
    // Trimming can leave ids in freeIds past the new end; enterLocked skips those when it pops
    // them.
    while (!t.names.empty() && !t.names.back())
        t.names.pop_back();
    // Stale free ids pile up after trims; once they outnumber the slots, the list is rebuilt from
    // the empty slots that actually remain.
    if (t.freeIds.size() > t.names.size()) {
        t.freeIds.clear();
        for (size_t i = 0; i < t.names.size(); ++i)
            if (!t.names[i])
                t.freeIds.push_back(quint32(i));
        t.freeIds.shrink_to_fit();
    }
    // With 10 names, capacity is shrunk only above 2*10+64 = 84; the hash is squeezed only above
    // 4*10+64 = 104.
    if (t.names.capacity() > 2 * t.names.size() + 64)
        t.names.shrink_to_fit();
    if (t.ids.capacity() > 4 * t.ids.size() + 64)
        t.ids.squeeze();
}

// The id of a name without entering it.
std::optional<quint32> findKey(QByteArrayView name)
{
    // Checks this thread's pinned cache without the lock, then the table; it never enters a name
    // or adds it to a cache.
    NameIds &pinned = pinnedIds();
    if (const auto it = pinned.find(bytesOf(name)); it != pinned.end())
        return it->second;
    KeyTable &t = keyTable();
    std::lock_guard lock(t.mutex);
    return lookupLocked(t, name);
}

// An id that is out of range or already freed gives an empty string.
QString keyText(quint32 id)
{
    KeyTable &t = keyTable();
    std::lock_guard lock(t.mutex);
    return id < t.names.size() && t.names[id] ? t.names[id]->text : QString();
}

// Seven bits per byte: 127 takes 1 byte, 128 takes 2, and 16384 takes 3.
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
    // The length is stored shifted left by one, so its low bit is zero in every entry written
    // here. Key 5 with a 3-byte value takes 1+1+3 = 5 bytes; a 100-byte value stores 200, which
    // needs 2 bytes.
    return varintSize(key) + varintSize(quint64(len) << 1) + size_t(len);
}

// Returns the position just past the entry. The caller must have room for entrySize bytes, and an
// empty value copies nothing.
char *putEntry(char *to, quint32 key, QByteArrayView value)
{
    to = putVarint(putVarint(to, key), quint64(value.size()) << 1);
    if (!value.isEmpty())
        std::memcpy(to, value.data(), size_t(value.size()));
    return to + value.size();
}
} // namespace

// Each name this hold counted loses one hold, and unpinned names that reach zero leave the table.
AttributeMap::KeyHold::~KeyHold()
{
    releaseKeys(ids);
}

// Names this builder entered unpinned, so a repeated key in the same builder skips the lock.
struct AttributeMap::Builder::Names {
    NameIds ids;
};

AttributeMap::Builder::Builder() = default;

// Maps built earlier took their own reference through KeyHold::ref in build(), so their names stay
// entered after the builder goes.
AttributeMap::Builder::~Builder()
{
    KeyHold::unref(m_hold);
}

// The source is left with no hold and no replace flag; m_names moves with m_hold so its cached ids
// stay counted.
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
        // The old hold is dropped only after the other builder's hold is taken, so names counted
        // only by the old one may now be freed.
        KeyHold::unref(std::exchange(m_hold, std::exchange(other.m_hold, nullptr)));
        m_names = std::move(other.m_names);
    }
    return *this;
}

// Lookup order is the thread's pinned cache, then this builder's cache, then the locked table.
// Each unpinned name is counted once per builder, because later lookups hit m_names.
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
    // Created on the first key found in neither cache, so a builder whose keys are all already
    // cached as pinned never allocates one.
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
        // Entered unpinned, but enterLocked may still pin it automatically; a pinned name takes no
        // hold.
        id = enterLocked(t, keyUtf8, false);
        Name &n = *t.names[id];
        isPinned = n.pinned;
        if (!isPinned) {
            ++n.holds;
            m_hold->ids.push_back(id);
        }
    }
    // Pinned names go to the thread cache for every later lookup; unpinned ones stay in this
    // builder's cache, since they may leave the table once their holds drop.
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
    // Both texts are converted to UTF-8 temporaries that live until the call returns, which is as
    // long as set() reads them.
    return set(QByteArrayView(key.toUtf8()), QByteArrayView(value.toUtf8()));
}

// Gives the key's first-set position in m_keys. It uses the hash index once there are more than 64
// keys and a linear scan before that, and returns -1 when the key is absent.
qsizetype AttributeMap::Builder::indexOf(quint32 key) const
{
    if (m_index) {
        const auto it = m_index->find(key);
        return it == m_index->end() ? -1 : qsizetype(it->second);
    }
    const auto it = std::find(m_keys.begin(), m_keys.end(), key);
    return it == m_keys.end() ? -1 : qsizetype(it - m_keys.begin());
}

// Every call appends a record of a 4-byte key, a 4-byte length and the value, after a 4-byte count
// slot reserved on the first call. Setting a to "x" and then b to "yz" leaves m_data at 4+9+10 =
// 23 bytes.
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
    // A repeat adds no slot to m_keys; m_replaced notes that m_data now holds a superseded record.
    if (repeat) {
        m_replaced = true;
        return *this;
    }
    m_keys.push_back(key);
    // The index is built when the 65th distinct key arrives and is filled with every position so
    // far; from then on, try_emplace both tests for a key and records it.
    if (!m_index && m_keys.size() > kScanKeys) {
        m_index = std::make_unique<std::unordered_map<quint32, quint32>>();
        for (size_t i = 0; i < m_keys.size(); ++i)
            m_index->emplace(m_keys[i], quint32(i));
    }
    return *this;
}

// Resolves the name without entering it. A name in neither the builder's cache nor the table has
// no id, so no builder holds it.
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

// Keeps m_hold and m_names, so names entered before stay held until the builder is destroyed, and
// later sets of them skip the lock.
void AttributeMap::Builder::clear()
{
    m_keys.clear();
    m_data.clear();
    m_replaced = false;
    m_index.reset();
}

// An empty builder gives a map with no block, whose size is 0. The builder is left as it was, so
// each build() makes a separate block.
AttributeMap AttributeMap::Builder::build() const
{
    AttributeMap map;
    if (m_keys.empty())
        return map;
    const size_t total = blockSize();
    // One allocation of the exact size per map.
    void *memory = ::operator new(sizeof(Block) + total);
    // The block starts with one reference, its exact byte size and no hold.
    Block *block = new (memory) Block{{1}, quint32(total), nullptr};
    writeBlock(const_cast<char *>(block->bytes()));
    if (m_hold && !m_hold->ids.empty())
        block->hold = KeyHold::ref(m_hold);
    map.m_block = block;
    return map;
}

// This must match writeBlock byte for byte, since build() allocates exactly this much.
size_t AttributeMap::Builder::blockSize() const
{
    size_t total = 4;
    forEachEntry([&](quint32 key, QByteArrayView value) { total += entrySize(key, value.size()); });
    return total;
}

// Walks the records by their stored lengths, and later records overwrite earlier ones. Setting a
// to 1, b to 2 and a to 3 gives records at offsets 4, 13 and 22, so m_last holds 22 for a and 13
// for b.
std::vector<size_t> &AttributeMap::Builder::lastEntries() const
{
    // After a repeat, each key's entry is the last one set for it.
    const QByteArrayView pending(m_data.data(), qsizetype(m_data.size()));
    m_last.assign(m_keys.size(), 0);
    for (size_t at = 4; at < m_data.size(); at += 8 + size_t(readU32(pending, qsizetype(at + 4))))
        m_last[size_t(indexOf(readU32(pending, qsizetype(at))))] = at;
    return m_last;
}

// The count written is the number of distinct keys, not the number of records.
void AttributeMap::Builder::writeBlock(char *p) const
{
    writeU32(p, quint32(m_keys.size()));
    char *to = p + 4;
    forEachEntry([&](quint32 key, QByteArrayView value) { to = putEntry(to, key, value); });
}

// Enters the name pinned for good, whatever its length or the automatic budget, and caches it for
// this thread.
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

// Counts every name currently entered, pinned ones included.
qsizetype AttributeMap::internedKeyCount()
{
    KeyTable &t = keyTable();
    std::lock_guard lock(t.mutex);
    return t.ids.size();
}

// An owned block gains a reference and its bytes are shared. An arena block is instead copied into
// a new owned block with its own reference on the hold.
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
    // The entry count is copied as is, since the entries are copied one for one.
    std::memcpy(to, block->bytes(), 4);
    to += 4;
    from.forEachRaw([&](quint32 key, QByteArrayView value) { to = putEntry(to, key, value); });
    // Cleared before the temporary map is destroyed, so it never releases the arena's block.
    from.m_block = nullptr;
    return own;
}

AttributeMap::AttributeMap(const AttributeMap &other) : m_block(share(other.m_block)) {}

AttributeMap::AttributeMap(AttributeMap &&other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}

AttributeMap &AttributeMap::operator=(const AttributeMap &other)
{
    // share() runs before the old block is released, so a failed copy of an arena block leaves
    // this map unchanged.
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

// Null and arena blocks are ignored. The last owner of an owned block drops its hold and frees the
// single allocation; acq_rel makes the other owners' earlier accesses finish before the free.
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
    // The first four bytes of a block are its entry count.
    return m_block ? int(readU32(bytes(), 0)) : 0;
}

// The entry at `index`, walking from the start (maps are small).
bool AttributeMap::entry(int index, quint32 &key, QByteArrayView &value) const
{
    // The range check guarantees the walk stops; reaching entry n reads n+1 entries, since entries
    // have varying lengths.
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
    // Gives an empty string when the index is out of range or the key's name has already been
    // freed.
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

// Gives the first entry with the key, or -1 for an empty map or a name the table does not know.
// The name is never entered.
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

// A key present with an empty value gives that empty value, not the fallback.
QString AttributeMap::value(QStringView key, const QString &fallback) const
{
    const int i = find(key);
    return i < 0 ? fallback : valueAt(i);
}

QList<QPair<QString, QString>> AttributeMap::toList() const
{
    QList<QPair<QString, QString>> out;
    out.reserve(size());
    // Entries come out in block order; each keyText call takes the table lock.
    forEachRaw([&](quint32 key, QByteArrayView value) { out.append({keyText(key), QString::fromUtf8(value)}); });
    return out;
}

// ---- value classes ----------------------------------------------------------

namespace {
QByteArray utf8Of(const QString &s)
{
    return s.toUtf8();
}
} // namespace

// The three texts are stored as UTF-8 in the order title, url, image.
MediaEpisode::MediaEpisode(QString title, QString url, QString image)
    : m_texts({QByteArrayView(utf8Of(title)), QByteArrayView(utf8Of(url)), QByteArrayView(utf8Of(image))})
{
}

// Takes texts already encoded as UTF-8 and skips the conversion.
MediaEpisode::MediaEpisode(Utf8, EntryTexts texts) : m_texts(std::move(texts)) {}

// The stored order is name, logo, url, number, epgChannelId, group, epgUrl, which differs from the
// parameter order.
LiveTvChannel::LiveTvChannel(QString name, QString logo, QString url, QString group, AttributeMap attributes,
                             QString number, QString epgUrl, QString epgChannelId)
    : m_texts({QByteArrayView(utf8Of(name)), QByteArrayView(utf8Of(logo)), QByteArrayView(utf8Of(url)),
               QByteArrayView(utf8Of(number)), QByteArrayView(utf8Of(epgChannelId)), QByteArrayView(utf8Of(group)),
               QByteArrayView(utf8Of(epgUrl))}),
      m_attributes(std::move(attributes))
{
}

// Rebuilds the channel from the accessors' values rather than copying the members.
LiveTvChannel::LiveTvChannel(const LiveTvChannel &other)
    : LiveTvChannel(other.name(), other.logo(), other.url(), other.group(), other.attributes(), other.number(),
                    other.epgUrl(), other.epgChannelId())
{
}

// The full copy is made first, so a throw leaves this channel unchanged; after that it is no
// longer tied to a store.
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

// A shared empty list that m_episodes can point to; it is never deleted.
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
    // The list is allocated only when there are episodes; otherwise m_episodes stays at its
    // default.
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
        // The list is deleted only when this item owns it: not backed by a store and not the
        // shared empty list.
        if (!m_store && m_episodes != &noEpisodes())
            delete m_episodes;
        m_store = nullptr;
        m_texts = std::move(copy.m_texts);
        m_attributes = std::move(copy.m_attributes);
        // The copy gets the shared empty list in exchange, so its destructor does not delete the
        // list this item now owns.
        m_episodes = std::exchange(copy.m_episodes, &noEpisodes());
    }
    return *this;
}

MediaCatalogItem::~MediaCatalogItem()
{
    if (!m_store && m_episodes != &noEpisodes())
        delete m_episodes;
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

// A linear search that returns the first season with a matching key, or an empty list when none
// matches.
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
// Covers C0 controls, DEL and the C1 range U+0080 to U+009F.
bool isControl(char16_t u)
{
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0);
}
} // namespace

// Text with no control characters is returned unchanged. Otherwise newlines and tabs become spaces
// and other controls are dropped, so "a\tb\rc" becomes "a bc".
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

// Scans raw UTF-8 without decoding it. Tab and newline count as controls here, although
// withoutControlChars turns them into spaces; other bytes of 0x80 and above are parts of multibyte
// characters and do not match.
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
