/*
 * Keeps the media preferences (hidden categories and channels, history, resume positions,
 * favourites, auto-resume and update mode) in one static MediaState mirrored to the key-value
 * store. initialize() reloads every stored value independently, an unreadable one falling back to
 * its default. Saving methods write the store, update the state and bump one of three Observable
 * counters that screens watch. ChannelRecordList shows a catalogue's channels and items, or a
 * plain record list, as one indexed list without copying them; registerChannels() leaves the
 * deduplicating and hashing of their ids to indexChannels() on first use. Resume positions keep an
 * oldest-first order recovered from the stored JSON text.
 */
#include "prefs/app_media_settings.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "base/json_writer.h"
#include "base/key_value_store.h"
#include "base/store_keys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vk {

// revision follows categories, channels, hidden sets and history; favouritesRevision follows
// favourites; resumeRevision follows resume positions.
Observable<int> AppMediaSettings::revision{0};
Observable<int> AppMediaSettings::favouritesRevision{0};
Observable<int> AppMediaSettings::resumeRevision{0};

namespace {

// The ids of a record list by position: open addressing in one flat table
// whose slots keep the id's hash beside the position, so a probe rarely
// touches a record. A catalogue holds 100k long addresses; filling a QHash
// with them costs several times more, and every start registers one.
class ChannelIdIndex {
public:
    // An empty index sized for `count` ids.
    void reset(qsizetype count)
    {
        // Capacity is the smallest power of two, at least 16, holding twice the count, so the
        // table stays at most half full and the mask replaces a modulo: 100000 ids give 262144
        // slots.
        std::size_t capacity = 16;
        while (capacity < std::size_t(count) * 2)
            capacity <<= 1;
        m_slots.assign(capacity, 0);
        m_mask = capacity - 1;
    }
    // The position of the record with this id, or -1; with `insertAt` >= 0
    // an absent id is recorded at that position.
    qsizetype find(const ChannelRecordList &records, const QString &id, qsizetype insertAt = -1)
    {
        // A default-constructed index has no slots: every lookup misses and nothing is inserted.
        if (m_slots.empty())
            return -1;
        // Linear probing from hash & mask; a zero slot ends the probe. The stored hash is compared
        // first so records.id(), which builds a string, is only called on a likely match.
        const auto hash = quint32(qHash(id));
        std::size_t at = hash & m_mask;
        while (const quint64 slot = m_slots[at]) {
            // The low half holds position plus one, so position 0 still makes a non-zero slot.
            const qsizetype position = qsizetype(slot & 0xffffffffu) - 1;
            if (quint32(slot >> 32) == hash && records.id(position) == id)
                return position;
            at = (at + 1) & m_mask;
        }
        // An id already present returns its first position and is not inserted again; there is no
        // deletion, which is why reset() rebuilds.
        if (insertAt >= 0)
            m_slots[at] = (quint64(hash) << 32) | quint64(insertAt + 1);
        return -1;
    }

private:
    // Hash in the high half, position plus one in the low half; 0 is free.
    std::vector<quint64> m_slots;
    std::size_t m_mask = 0;
};

bool isBlank(const QString &text);
} // namespace

ChannelRecordList::ChannelRecordList(ParsedPlaylistPtr catalogue, std::vector<ItemRow> rows)
    : m_catalogue(std::move(catalogue)), m_rows(std::make_shared<const std::vector<ItemRow>>(std::move(rows)))
{
}

qsizetype ChannelRecordList::baseSize() const
{
    // With a catalogue, positions below its channel count are live channels and the rest index
    // m_rows.
    if (!m_catalogue)
        return m_records.size();
    return m_catalogue->channels().size() + qsizetype(m_rows->size());
}

qsizetype ChannelRecordList::size() const
{
    // A picked view's size is its mapping's size, not the base list's.
    return m_picked ? qsizetype(m_picked->size()) : baseSize();
}

AppChannelRecord ChannelRecordList::at(qsizetype i) const
{
    const qsizetype r = row(i);
    if (!m_catalogue)
        return m_records[r];
    const QList<LiveTvChannelPtr> &channels = m_catalogue->channels();
    // The base position is split at the channel count: below it a live channel, with a blank group
    // shown as "LIVE"; above it row r minus that count of m_rows.
    if (r < channels.size()) {
        const LiveTvChannel &c = *channels[r];
        QString group = c.group();
        static const QString live = QStringLiteral("live"), liveGroup = QStringLiteral("LIVE");
        return AppChannelRecord(c.url(), c.name(), isBlank(group) ? liveGroup : std::move(group), live);
    }
    static const QString movie = QStringLiteral("movie"), series = QStringLiteral("series");
    const ItemRow item = (*m_rows)[size_t(r - channels.size())];
    const MediaCatalogItem &m = *m_catalogue->items()[item.item];
    // The row's series flag chooses the type "series", otherwise "movie"; item.item indexes the
    // catalogue's items.
    return AppChannelRecord(m.url(), m.title(), m.groupTitle(), item.series ? series : movie);
}

// Same split as at() but yields only the id (the url for catalogue entries) without building a
// record, which is what the index probes call.
QString ChannelRecordList::id(qsizetype i) const
{
    const qsizetype r = row(i);
    if (!m_catalogue)
        return m_records[r].id();
    const QList<LiveTvChannelPtr> &channels = m_catalogue->channels();
    if (r < channels.size())
        return channels[r]->url();
    return m_catalogue->items()[(*m_rows)[size_t(r - channels.size())].item]->url();
}

// Positions are given in this list; when it is already a view they are composed through the old
// mapping, so m_picked always indexes the base list: m_picked {5, 9, 2} with rows {2, 0} becomes
// {2, 5}.
ChannelRecordList ChannelRecordList::picked(std::vector<qsizetype> rows) const
{
    ChannelRecordList out = *this;
    if (m_picked)
        for (qsizetype &r : rows)
            r = (*m_picked)[size_t(r)];
    out.m_picked = std::make_shared<const std::vector<qsizetype>>(std::move(rows));
    return out;
}

namespace {
// An empty string counts as blank too: the loop finds no non-space character.
bool isBlank(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// The three-element arrays are indexed by slot(kind).
struct MediaState {
    std::array<QStringList, 3> categories;
    // Sets kept in their stored order.
    std::array<QStringList, 3> hidden;
    ChannelRecordList channels;
    // Every start registers the whole catalogue and most runs never look
    // into it: the list is indexed (blanks dropped, repeats merged) on first use.
    ChannelIdIndex channelIndex;
    // True at first because an empty list needs no indexing; registerChannels() sets it false.
    bool channelsIndexed = true;
    QSet<QString> hiddenChannelIds;
    // The same ids in their stored order.
    QStringList hiddenChannelList;
    QList<AppChannelRecord> history;
    QHash<QString, qint64> resumePositions;
    // Per kind, in their stored order and as a set.
    std::array<QStringList, 3> favouriteList;
    std::array<QSet<QString>, 3> favourites;
};

MediaState &_state()
{
    static MediaState s;
    return s;
}

// The enum's value is used directly as the index into the three-element arrays.
std::size_t slot(MediaCategoryKind kind)
{
    return static_cast<std::size_t>(kind);
}

constexpr std::array<MediaCategoryKind, 3> kKinds{MediaCategoryKind::live, MediaCategoryKind::movie,
                                                  MediaCategoryKind::series};

// Observers see a change only through this counter, so each change must bump it.
void _bumpRevision()
{
    AppMediaSettings::revision.set(AppMediaSettings::revision.get() + 1);
}

// A malformed stored value must not stop the restore of the active playlist:
// it reads as its default. Failures of the store itself still reach the caller.
template <typename Read>
void _readStored(Read &&read)
{
    // Only FormatError is absorbed; whatever the lambda had not yet assigned keeps its default.
    try {
        read();
    } catch (const FormatError &error) {
        devLog(QStringLiteral("Media state value unreadable, using its default: ") + error.message());
    }
}

QJsonDocument _decodeJson(const QString &key, const QString &text)
{
    QJsonParseError parseError{};
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // Invalid JSON becomes a FormatError so _readStored falls back to the default; valid JSON of
    // the wrong shape returns normally and callers check isArray or isObject.
    if (parseError.error != QJsonParseError::NoError)
        throw FormatError(QStringLiteral("The stored value of %1 is not valid JSON.").arg(key));
    return doc;
}

// Builds the array by joining each record's own JSON, in history order, newest first.
QString _historyJson(const QList<AppChannelRecord> &history)
{
    QByteArray out("[");
    for (qsizetype i = 0; i < history.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(history[i].toJson());
    }
    out.append(']');
    return QString::fromUtf8(out);
}

QStringList _uniqueInOrder(const QStringList &names)
{
    QStringList out = names;
    // Keeps the first occurrence of each name and the order otherwise.
    out.removeDuplicates();
    return out;
}

void _bumpFavourites()
{
    AppMediaSettings::favouritesRevision.set(AppMediaSettings::favouritesRevision.get() + 1);
}

void _loadFavourites(KeyValueStore &store, MediaState &state)
{
    for (const MediaCategoryKind kind : kKinds) {
        QStringList urls;
        // An unreadable list leaves that kind's favourites empty; the other kinds still load.
        _readStored([&] {
            urls = _uniqueInOrder(store.getStringList(AppMediaSettings::favouritesKey(kind)).value_or(QStringList()));
        });
        state.favourites[slot(kind)] = QSet<QString>(urls.begin(), urls.end());
        state.favouriteList[slot(kind)] = std::move(urls);
    }
    // One favouritesRevision bump after all three kinds are loaded.
    _bumpFavourites();
}

} // namespace

QByteArray AppChannelRecord::toJson() const
{
    // Keys in the fixed order id, name, category, type, each value escaped by JsonWriter.
    QByteArray out("{\"id\":");
    JsonWriter::appendEscaped(out, m_id);
    out.append(",\"name\":");
    JsonWriter::appendEscaped(out, m_name);
    out.append(",\"category\":");
    JsonWriter::appendEscaped(out, m_category);
    out.append(",\"type\":");
    JsonWriter::appendEscaped(out, m_type);
    out.append('}');
    return out;
}

std::optional<AppChannelRecord> AppChannelRecord::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue type = object.value(QLatin1String("type"));
    // id, name and type must be strings; a missing or non-string category becomes a null QString
    // instead of rejecting the record.
    if (!id.isString() || !name.isString() || !type.isString())
        return std::nullopt;
    const QJsonValue category = object.value(QLatin1String("category"));
    return AppChannelRecord(id.toString(), name.toString(), category.isString() ? category.toString() : QString(),
                            type.toString());
}

QString AppMediaSettings::hiddenCategoriesKey(MediaCategoryKind kind)
{
    switch (kind) {
    case MediaCategoryKind::live:
        return store_keys::hiddenLiveCategories;
    case MediaCategoryKind::movie:
        return store_keys::hiddenMovieCategories;
    case MediaCategoryKind::series:
        return store_keys::hiddenSeriesCategories;
    }
    // A value outside the three kinds gets an empty key.
    return {};
}

QCoro::Task<void> AppMediaSettings::initialize()
{
    // Registered categories and channels are not touched here; they come from the register calls.
    // Any store failure other than FormatError leaves the method with the earlier steps already
    // applied.
    auto &store = KeyValueStore::instance();
    auto &state = _state();

    // Every restore reads again: an unreadable value publishes its default.
    bool resume = autoResume.defaultValue();
    _readStored([&] { resume = autoResume.storedValue(); });
    // The value is set on every initialize, so a value unreadable on this run replaces whatever
    // was published before.
    autoResume.set(resume);

    PlaylistUpdateMode mode = playlistUpdateMode.defaultValue();
    _readStored([&] { mode = playlistUpdateMode.storedValue(); });
    playlistUpdateMode.set(mode);

    for (const MediaCategoryKind kind : kKinds) {
        QStringList hidden;
        _readStored(
            [&] { hidden = _uniqueInOrder(store.getStringList(hiddenCategoriesKey(kind)).value_or(QStringList())); });
        state.hidden[slot(kind)] = hidden;
    }

    QStringList hiddenIdList;
    _readStored(
        [&] { hiddenIdList = _uniqueInOrder(store.getStringList(hiddenChannelIdsKey).value_or(QStringList())); });
    // The set serves lookups; the list keeps the stored order for writing back.
    state.hiddenChannelIds = QSet<QString>(hiddenIdList.begin(), hiddenIdList.end());
    state.hiddenChannelList = hiddenIdList;

    QList<AppChannelRecord> history;
    _readStored([&] {
        const auto text = store.getString(channelHistoryKey);
        // A missing key or a non-array document gives an empty history without a log line.
        if (!text)
            return;
        const QJsonDocument doc = _decodeJson(channelHistoryKey, *text);
        if (!doc.isArray())
            return;
        const QJsonArray array = doc.array();
        for (const QJsonValue &element : array) {
            // Each element is checked alone: malformed ones are dropped and the rest kept.
            if (auto record = AppChannelRecord::fromJson(element))
                history.append(std::move(*record));
        }
    });
    state.history = history;

    QHash<QString, qint64> positions;
    _readStored([&] {
        const auto text = store.getString(resumePositionsKey);
        if (!text)
            return;
        const QJsonDocument doc = _decodeJson(resumePositionsKey, *text);
        if (!doc.isObject())
            return;
        const QJsonObject object = doc.object();
        bool skipped = false;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const double seconds = it.value().toDouble(std::nan(""));
            // Only a number that fits a whole count of seconds is a position.
            if (!it.value().isDouble() || !std::isfinite(seconds) || std::abs(seconds) > 9.0e15) {
                skipped = true;
                continue;
            }
            positions.insert(it.key(), static_cast<qint64>(std::trunc(seconds)));
        }
        // One log line for all skipped members; the valid ones are kept.
        if (skipped)
            devLog(QStringLiteral(
                "Media state value unreadable, using its default: a stored resume position is not a number."));
    });
    state.resumePositions = positions;

    _loadFavourites(store, state);

    // A single revision bump for everything this method reloaded.
    _bumpRevision();
    co_return;
}

namespace {

void indexChannels(MediaState &state)
{
    // The flag is set before the work, so this runs at most once per registered list.
    if (state.channelsIndexed)
        return;
    state.channelsIndexed = true;
    // Copying the list only shares its catalogue, rows and mapping.
    const ChannelRecordList records = state.channels;
    // First pass over the list as registered: a list without blanks and
    // repeats (the usual case) stays as it is, and so does its index.
    ChannelIdIndex index;
    index.reset(records.size());
    bool clean = true;
    std::vector<QString> ids;
    ids.reserve(size_t(records.size()));
    for (qsizetype i = 0; i < records.size(); ++i) {
        ids.push_back(records.id(i));
        // A blank id short-circuits and is not inserted; a find that returns a position means the
        // id already stands earlier.
        if (isBlank(ids.back()) || index.find(records, ids.back(), i) >= 0)
            clean = false;
    }
    if (!clean) {
        // A repeat keeps the first position and takes the last record.
        std::vector<qsizetype> rows;
        std::vector<qsizetype> outAt(std::size_t(records.size()), -1);
        // The second pass asks the first-pass index for each id's first position. For ids [a, b,
        // a, blank, c]: rows become [0, 1], then a at 2 overwrites a's slot to give [2, 1], the
        // blank is skipped and c gives [2, 1, 4].
        for (qsizetype i = 0; i < records.size(); ++i) {
            const QString &id = ids[size_t(i)];
            if (isBlank(id))
                continue;
            const qsizetype first = index.find(records, id);
            if (first == i) {
                outAt[std::size_t(i)] = qsizetype(rows.size());
                rows.push_back(i);
            } else {
                rows[size_t(outAt[std::size_t(first)])] = i;
            }
        }
        ChannelRecordList channels = records.picked(std::move(rows));
        // Positions changed with the picked view, so the index is rebuilt over it.
        index.reset(channels.size());
        for (qsizetype i = 0; i < channels.size(); ++i)
            index.find(channels, channels.id(i), i);
        state.channels = std::move(channels);
    }
    // In the clean case the first-pass index is already right and is kept.
    state.channelIndex = std::move(index);
}

} // namespace

void AppMediaSettings::registerChannels(const ChannelRecordList &records)
{
    // Kept as given (shared); blanks and repeats are sorted out on first use.
    auto &state = _state();
    state.channels = records;
    // The old index belongs to the old list and is dropped; indexing waits for indexChannels().
    state.channelIndex = ChannelIdIndex();
    state.channelsIndexed = false;
    _bumpRevision();
}

void AppMediaSettings::registerCategories(MediaCategoryKind kind, const QStringList &names,
                                          bool preserveExistingIfEmpty)
{
    QStringList next;
    QSet<QString> seen;
    for (const QString &name : names) {
        const QString trimmed = name.trimmed();
        // Names are trimmed, empty ones dropped and the first of any repeat kept: [" News",
        // "News", ""] gives ["News"].
        if (trimmed.isEmpty() || seen.contains(trimmed))
            continue;
        seen.insert(trimmed);
        next.append(trimmed);
    }
    QStringList &registered = _state().categories[slot(kind)];
    // An empty list after cleaning may keep the current categories when asked to.
    if (preserveExistingIfEmpty && next.isEmpty() && !registered.isEmpty())
        return;
    // An unchanged list bumps nothing, so observers do not rebuild for it.
    if (next == registered)
        return;
    registered = std::move(next);
    _bumpRevision();
}

QStringList AppMediaSettings::categories(MediaCategoryKind kind)
{
    return _state().categories[slot(kind)];
}

QStringList AppMediaSettings::hiddenCategories(MediaCategoryKind kind)
{
    return _state().hidden[slot(kind)];
}

bool AppMediaSettings::isHidden(MediaCategoryKind kind, const QString &name)
{
    return _state().hidden[slot(kind)].contains(name);
}

QCoro::Task<void> AppMediaSettings::saveHiddenCategories(MediaCategoryKind kind, QStringList names)
{
    // Given names not registered now are dropped. With registered [A, B], hidden [A, X] and names
    // [B], the result is [X, B]: other playlists' names first in stored order, then the chosen
    // ones.
    const QStringList &registered = _state().categories[slot(kind)];
    // Names of another playlist's categories stay hidden: the checklist
    // only shows, and so only replaces, the names registered now.
    QStringList kept;
    for (const QString &name : std::as_const(_state().hidden[slot(kind)])) {
        if (!registered.contains(name))
            kept.append(name);
    }
    for (const QString &name : std::as_const(names)) {
        if (registered.contains(name) && !kept.contains(name))
            kept.append(name);
    }
    // The store is written before the state: a failing write raises with the state and revision
    // unchanged.
    KeyValueStore::instance().setStringList(hiddenCategoriesKey(kind), kept);
    _state().hidden[slot(kind)] = kept;
    _bumpRevision();
    co_return;
}

QList<AppChannelRecord> AppMediaSettings::hiddenChannels()
{
    auto &state = _state();
    QList<AppChannelRecord> out;
    // Returning early spares indexing the catalogue when nothing is hidden.
    if (state.hiddenChannelIds.isEmpty())
        return out;
    indexChannels(state);
    // Walks the indexed, deduplicated list, so the result is in catalogue order and hidden ids
    // absent from the current catalogue are left out.
    for (qsizetype i = 0; i < state.channels.size(); ++i) {
        if (state.hiddenChannelIds.contains(state.channels.id(i)))
            out.append(state.channels.at(i));
    }
    return out;
}

bool AppMediaSettings::isChannelHidden(const QString &id)
{
    return _state().hiddenChannelIds.contains(id);
}

QCoro::Task<void> AppMediaSettings::saveHiddenChannels(QStringList ids)
{
    auto &state = _state();
    // Membership in the current catalogue needs the index.
    indexChannels(state);
    // Hidden channels of another playlist stay hidden: only ids of the
    // current catalogue are replaced.
    QStringList kept;
    QSet<QString> keptSet;
    // With catalogue ids {a, b}, stored [x, a] and ids [b], the result is [x, b]; given ids
    // outside the catalogue are dropped and repeats collapse through keptSet.
    for (const QString &id : std::as_const(state.hiddenChannelList)) {
        if (state.channelIndex.find(state.channels, id) < 0 && !keptSet.contains(id)) {
            keptSet.insert(id);
            kept.append(id);
        }
    }
    for (const QString &id : std::as_const(ids)) {
        if (state.channelIndex.find(state.channels, id) >= 0 && !keptSet.contains(id)) {
            keptSet.insert(id);
            kept.append(id);
        }
    }
    KeyValueStore::instance().setStringList(hiddenChannelIdsKey, kept);
    state.hiddenChannelIds = std::move(keptSet);
    state.hiddenChannelList = std::move(kept);
    _bumpRevision();
    co_return;
}

QList<AppChannelRecord> AppMediaSettings::channelHistory()
{
    return _state().history;
}

QCoro::Task<void> AppMediaSettings::recordChannelHistory(AppChannelRecord record)
{
    if (record.id().trimmed().isEmpty())
        throw ArgumentError(QStringLiteral("A channel ID is required."));
    auto &history = _state().history;
    // An earlier entry for the same id is removed, so a channel appears once, at the front.
    history.removeIf([&record](const AppChannelRecord &entry) { return entry.id() == record.id(); });
    history.prepend(std::move(record));
    KeyValueStore::instance().setString(channelHistoryKey, _historyJson(history));
    _bumpRevision();
    co_return;
}

QCoro::Task<void> AppMediaSettings::clearChannelHistory(QStringList ids)
{
    // Listed ids are removed wherever they stand; the rest keep their order.
    const QSet<QString> removed(ids.begin(), ids.end());
    auto &history = _state().history;
    history.removeIf([&removed](const AppChannelRecord &entry) { return removed.contains(entry.id()); });
    KeyValueStore::instance().setString(channelHistoryKey, _historyJson(history));
    _bumpRevision();
    co_return;
}

QString AppMediaSettings::favouritesKey(MediaCategoryKind kind)
{
    switch (kind) {
    case MediaCategoryKind::live:
        return store_keys::favoriteLiveUrls;
    case MediaCategoryKind::movie:
        return store_keys::favoriteMovieUrls;
    case MediaCategoryKind::series:
        return store_keys::favoriteSeriesUrls;
    }
    return {};
}

const QSet<QString> &AppMediaSettings::favouriteUrls(MediaCategoryKind kind)
{
    return _state().favourites[slot(kind)];
}

QCoro::Task<void> AppMediaSettings::toggleFavourite(MediaCategoryKind kind, QString url)
{
    auto &state = _state();
    // Works on a copy so the stored list, the set and the ordered list change only after the
    // write; a new url goes to the end.
    QStringList next = state.favouriteList[slot(kind)];
    if (state.favourites[slot(kind)].contains(url))
        next.removeAll(url);
    else
        next.append(url);
    KeyValueStore::instance().setStringList(favouritesKey(kind), next);
    state.favourites[slot(kind)] = QSet<QString>(next.begin(), next.end());
    state.favouriteList[slot(kind)] = std::move(next);
    _bumpFavourites();
    co_return;
}

QCoro::Task<void> AppMediaSettings::setAutoResume(bool enabled)
{
    autoResume.write(enabled);
    co_return;
}

QCoro::Task<void> AppMediaSettings::choosePlaylistUpdateMode(PlaylistUpdateMode mode)
{
    playlistUpdateMode.write(mode);
    co_return;
}

std::optional<std::chrono::seconds> AppMediaSettings::resumePosition(const QString &url)
{
    // With auto-resume off no position is offered, even one still stored.
    if (!autoResume.get())
        return std::nullopt;
    const auto &positions = _state().resumePositions;
    const auto found = positions.constFind(url);
    // A missing url or a non-positive position gives nothing.
    if (found == positions.constEnd() || *found <= 0)
        return std::nullopt;
    return std::chrono::seconds(*found);
}

QString AppMediaSettings::formatPosition(std::chrono::milliseconds duration)
{
    // The duration is cut to whole seconds. Under an hour it shows total minutes and seconds:
    // 125000 ms gives "02:05"; 3725 s gives "1:02:05".
    const qint64 totalSeconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    const qint64 hours = totalSeconds / 3600;
    const qint64 minutes = totalSeconds / 60;
    const qint64 seconds = totalSeconds % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (hours < 1)
        return two(minutes) + QLatin1Char(':') + two(seconds);
    return QString::number(hours) + QLatin1Char(':') + two(minutes % 60) + QLatin1Char(':') + two(seconds);
}

// ---- recording resume positions ----

namespace {

using ResumeEntries = QList<QPair<QString, qint64>>;

// The stored map, oldest first. JSON objects carry no order of their own:
// the order is the one in which the members stand in the stored text, which
// this writer keeps oldest first.
// What this process wrote last: while the stored text is still that, its
// order need not be worked out again.
struct WrittenResumeEntries {
    // Text is what this process last stored; entries is the same map in oldest-first order.
    QString text;
    ResumeEntries entries;
};

WrittenResumeEntries &_writtenResume()
{
    static WrittenResumeEntries written;
    return written;
}

ResumeEntries _storedResumeEntries()
{
    ResumeEntries entries;
    _readStored([&] {
        const auto text = KeyValueStore::instance().getString(AppMediaSettings::resumePositionsKey);
        if (!text)
            return;
        // Text unchanged since this process wrote it: the cached order is reused without parsing.
        if (*text == _writtenResume().text) {
            entries = _writtenResume().entries;
            return;
        }
        const QJsonDocument doc = _decodeJson(AppMediaSettings::resumePositionsKey, *text);
        if (!doc.isObject())
            return;
        // QJsonObject iterates its keys by key order, not by position in the text, so each member
        // is placed where its escaped key followed by ':' first occurs in the stored text.
        const QJsonObject object = doc.object();
        QList<QPair<qsizetype, QPair<QString, qint64>>> placed;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const double seconds = it.value().toDouble(std::nan(""));
            // The same validity test as in initialize(); invalid members are skipped silently
            // here.
            if (!it.value().isDouble() || !std::isfinite(seconds) || std::abs(seconds) > 9.0e15)
                continue;
            QByteArray member;
            JsonWriter::appendEscaped(member, it.key());
            member.append(':');
            placed.append({text->indexOf(QString::fromUtf8(member)), {it.key(), qint64(std::trunc(seconds))}});
        }
        // stable_sort keeps object order among equal positions, such as keys indexOf did not find
        // (-1), which land first.
        std::stable_sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &entry : std::as_const(placed))
            entries.append(entry.second);
    });
    return entries;
}

QString _resumeJson(const ResumeEntries &entries)
{
    // Writes members in list order, so the text itself carries the oldest-first order.
    JsonWriter writer;
    writer.beginObject();
    for (const auto &[url, seconds] : entries)
        writer.key(url).value(seconds);
    writer.endObject();
    return QString::fromUtf8(writer.take());
}

} // namespace

std::optional<std::chrono::seconds> AppMediaSettings::resumePointFor(std::chrono::milliseconds position,
                                                                     std::chrono::milliseconds duration, bool ended)
{
    // Nothing for a finished play or one still before shortestResumePosition.
    if (ended || position < shortestResumePosition)
        return std::nullopt;
    if (duration.count() > 0) {
        // The tail is the smaller of 5% of the duration and longestResumeTail: a 40-minute item
        // has a 2-minute tail unless longestResumeTail is shorter, so from 38:00 on nothing is
        // kept. A duration of zero or less skips this test.
        const std::chrono::milliseconds tail = std::min<std::chrono::milliseconds>(duration / 20, longestResumeTail);
        if (position >= duration - tail)
            return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(position);
}

QCoro::Task<void> AppMediaSettings::recordResumePosition(QString url, std::chrono::milliseconds position,
                                                         std::chrono::milliseconds duration, bool ended)
{
    // Nothing is recorded with auto-resume off or for a blank url.
    if (!autoResume.get() || url.trimmed().isEmpty())
        co_return;
    const std::optional<std::chrono::seconds> point = resumePointFor(position, duration, ended);
    ResumeEntries entries = _storedResumeEntries();
    const qsizetype before = entries.size();
    // Removing any earlier entry for the url lets a new point go to the newest end.
    entries.removeIf([&url](const QPair<QString, qint64> &entry) { return entry.first == url; });
    // The in-memory map is checked too, so an entry it still holds is written out even when the
    // stored text lacks it.
    if (!point && entries.size() == before && !_state().resumePositions.contains(url))
        co_return; // nothing stored to remove
    if (point)
        entries.append({url, point->count()});
    // Beyond maxResumePositions the oldest entries are dropped first.
    while (entries.size() > maxResumePositions)
        entries.removeFirst();
    const QString text = _resumeJson(entries);
    KeyValueStore::instance().setString(resumePositionsKey, text);
    // The cache is set only after the write, so the next call can skip parsing this text.
    _writtenResume() = {text, entries};
    QHash<QString, qint64> positions;
    positions.reserve(entries.size());
    for (const auto &[key, seconds] : std::as_const(entries))
        positions.insert(key, seconds);
    // The map is rebuilt from the written entries, so members dropped while reading also leave
    // memory.
    _state().resumePositions = std::move(positions);
    resumeRevision.set(resumeRevision.get() + 1);
}

QCoro::Task<void> AppMediaSettings::clearHistoryAndResumePositions()
{
    auto &store = KeyValueStore::instance();
    auto &state = _state();
    // History is removed and its revision bumped before the positions: if removing the positions
    // fails, the history stays cleared.
    store.remove(channelHistoryKey);
    state.history.clear();
    _bumpRevision();
    store.remove(resumePositionsKey);
    state.resumePositions.clear();
    // The cache is emptied with the stored map so its old entries are not used again.
    _writtenResume() = {};
    resumeRevision.set(resumeRevision.get() + 1);
    co_return;
}

} // namespace vk
