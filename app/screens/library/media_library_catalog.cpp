/*
 * Works out the rows and tiles of one library page from a fixed item list, caching each result
 * until what it reads changes. The constructor interns every category name into a small id and
 * keeps one entry per item of the page's kind, so later passes compare ints, not strings. The
 * caches form a chain: groups, history and visible each call ensureEligible first; a fresh
 * eligible set bumps m_eligibleVersion and drops the groups and history, a fresh history bumps
 * m_historyVersion, and visible keys its result on those versions plus the favourites version. The
 * change notifications only set flags or bump counters, so the work happens on the next read.
 */
#include "screens/library/media_library_catalog.h"

#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"

namespace vk {

// Blank playlist names become -1 in m_listedIds so ensureGroups skips them. Null items and items
// of the other kind get no entry, so entry indexes and item positions differ: on a movies page
// with [movie A, series B, movie C] the entries are {0, …} and {2, …}.
MediaLibraryCatalog::MediaLibraryCatalog(bool movies, QList<MediaCatalogItemPtr> items, QStringList categories)
    : m_movies(movies), m_items(std::move(items)), m_categories(std::move(categories))
{
    m_listedIds.reserve(size_t(m_categories.size()));
    for (const QString &name : std::as_const(m_categories)) {
        const QString trimmed = name.trimmed();
        m_listedIds.push_back(trimmed.isEmpty() ? -1 : intern(trimmed));
    }
    m_entries.reserve(size_t(m_items.size()));
    for (int i = 0; i < m_items.size(); ++i) {
        const MediaCatalogItemPtr &item = m_items[i];
        if (!item || !isOfKind(*item, m_movies))
            continue;
        m_entries.push_back({i, intern(categoryFor(*item, m_movies))});
    }
}

void MediaLibraryCatalog::ensureLowerTitles()
{
    // The entries never change after construction, so equal sizes mean the titles are built; an
    // empty catalogue returns here at once.
    if (m_lowerTitles.size() == m_entries.size())
        return;
    m_lowerTitles.clear();
    m_lowerTitles.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        m_lowerTitles.push_back(m_items[entry.item]->title().toLower());
}

// Chains the entries by address: m_lastByUrl holds the last entry with an address and
// m_previousSameUrl links each entry to the one before. With entries 1, 4 and 7 sharing an address
// u, lastByUrl[u] = 7, previous[7] = 4, previous[4] = 1 and previous[1] = -1.
void MediaLibraryCatalog::ensureAddressIndex()
{
    if (m_addressIndexed)
        return;
    m_addressIndexed = true;
    m_lastByUrl.reserve(qsizetype(m_entries.size()));
    m_previousSameUrl.assign(m_entries.size(), -1);
    for (size_t e = 0; e < m_entries.size(); ++e) {
        const QString &url = m_items[m_entries[e].item]->url();
        const auto found = m_lastByUrl.find(url);
        if (found == m_lastByUrl.end()) {
            m_lastByUrl.insert(url, int(e));
        } else {
            m_previousSameUrl[e] = found.value();
            found.value() = int(e);
        }
    }
}

int MediaLibraryCatalog::intern(const QString &name)
{
    // Ids follow first-seen order, so m_names and m_adult stay parallel and each name's adult flag
    // is worked out once.
    const auto found = m_nameIds.constFind(name);
    if (found != m_nameIds.constEnd())
        return found.value();
    const int id = int(m_names.size());
    m_names.push_back(name);
    m_adult.push_back(AppParentalControls::isAdultCategory(name));
    m_nameIds.insert(name, id);
    return id;
}

QString MediaLibraryCatalog::categoryFor(const MediaCatalogItem &item, bool movies)
{
    const QString group = item.groupTitle().trimmed();
    if (!group.isEmpty())
        return group;
    return movies ? QStringLiteral("MOVIES") : QStringLiteral("SERIES");
}

bool MediaLibraryCatalog::isOfKind(const MediaCatalogItem &item, bool movies)
{
    // An explicit type of "movie" or "series" decides alone, whatever the group says. Only another
    // type, such as an empty one, falls back to words in the group title: "Films HD" counts as a
    // movie and "TV Shows" as a series.
    const QString type = item.type().trimmed().toLower();
    if (type == u"movie" || type == u"series")
        return type == (movies ? u"movie" : u"series");
    const QString group = item.groupTitle().toLower();
    if (movies)
        return group.contains(u"movie") || group.contains(u"film") || group.contains(u"vod");
    return group.contains(u"series") || group.contains(u"show");
}

QStringList MediaLibraryCatalog::registrationList() const
{
    // The playlist's names go in untrimmed, then each entry's interned (trimmed) category.
    QStringList out = m_categories;
    out.reserve(out.size() + qsizetype(m_entries.size()));
    for (const Entry &entry : m_entries)
        out << m_names[size_t(entry.category)];
    return out;
}

QStringList MediaLibraryCatalog::hiddenSnapshot() const
{
    QStringList out = AppMediaSettings::hiddenCategories(kind());
    // The separator keeps the two parts apart, so a string moving from the hidden categories to
    // the hidden channels still changes the snapshot.
    out << QStringLiteral("\n");
    for (const AppChannelRecord &record : AppMediaSettings::hiddenChannels())
        out << record.id();
    return out;
}

void MediaLibraryCatalog::ensureEligible()
{
    if (m_settingsPending) {
        m_settingsPending = false;
        // Only a new hidden set changes who is eligible; anything else the
        // store announces can only have moved the history.
        m_historyValid = false;
        if (m_eligibleValid && hiddenSnapshot() != m_hiddenSnapshot)
            m_eligibleValid = false;
    }
    if (m_eligibleValid)
        return;
    // Rebuilds the hidden flags, the per-category counts and the eligible list together; counts
    // include only eligible entries.
    ++m_eligibleComputations;
    m_hiddenSnapshot = hiddenSnapshot();
    const bool block = AppParentalControls::blockAdultContent.get();
    const MediaCategoryKind k = kind();
    m_hidden.assign(m_names.size(), 0);
    for (size_t c = 0; c < m_names.size(); ++c)
        m_hidden[c] = AppMediaSettings::isHidden(k, m_names[c]);
    m_counts.assign(m_names.size(), 0);
    m_isEligible.assign(m_entries.size(), 0);
    m_eligible.clear();
    m_eligible.reserve(m_entries.size());
    for (size_t e = 0; e < m_entries.size(); ++e) {
        const Entry &entry = m_entries[e];
        const auto c = size_t(entry.category);
        if ((block && m_adult[c]) || m_hidden[c] || AppMediaSettings::isChannelHidden(m_items[entry.item]->url()))
            continue;
        m_isEligible[e] = 1;
        m_eligible.push_back(int(e));
        ++m_counts[c];
    }
    m_eligibleValid = true;
    ++m_eligibleVersion;
    // The groups read the new counts and hidden flags, and the history reads the new eligibility,
    // so both are redone on their next read.
    m_groupsValid = false;
    m_historyValid = false;
}

QList<MediaCatalogItemPtr> MediaLibraryCatalog::eligibleItems()
{
    ensureEligible();
    QList<MediaCatalogItemPtr> out;
    out.reserve(qsizetype(m_eligible.size()));
    for (int e : m_eligible)
        out << m_items[m_entries[size_t(e)].item];
    return out;
}

int MediaLibraryCatalog::eligibleCount()
{
    ensureEligible();
    return int(m_eligible.size());
}

int MediaLibraryCatalog::favouritesCount(const QSet<QString> &favourites)
{
    ensureEligible();
    // The favourites set itself is never compared: the count is redone only when the eligible
    // version or m_favouritesVersion moves, so the caller must call favouritesChanged whenever the
    // set changes. An empty set gives 0 without a scan.
    const std::pair<int, int> key{m_eligibleVersion, m_favouritesVersion};
    if (key != m_favouritesCountKey) {
        int count = 0;
        if (!favourites.isEmpty()) {
            for (int e : m_eligible)
                count += favourites.contains(m_items[m_entries[size_t(e)].item]->url()) ? 1 : 0;
        }
        m_favouritesCount = count;
        m_favouritesCountKey = key;
    }
    return m_favouritesCount;
}

// A listed name keeps its place even with no eligible items (count 0) unless it is hidden or adult
// under the block. The second pass adds only categories holding at least one eligible item, each
// once, in the order their first eligible entry appears.
void MediaLibraryCatalog::ensureGroups()
{
    ensureEligible();
    if (m_groupsValid)
        return;
    const bool block = AppParentalControls::blockAdultContent.get();
    m_groups.clear();
    std::vector<char> listed(m_names.size(), 0);
    // The playlist's names as they come, repeats included; then every other
    // category an item shows, once.
    for (int id : m_listedIds) {
        if (id < 0)
            continue;
        const auto c = size_t(id);
        if ((block && m_adult[c]) || m_hidden[c])
            continue;
        m_groups.push_back({m_names[c], m_counts[c]});
        listed[c] = 1;
    }
    for (int e : m_eligible) {
        const auto c = size_t(m_entries[size_t(e)].category);
        if (listed[c])
            continue;
        listed[c] = 1;
        m_groups.push_back({m_names[c], m_counts[c]});
    }
    m_groupsValid = true;
}

const std::vector<MediaLibraryCatalog::Group> &MediaLibraryCatalog::groups()
{
    ensureGroups();
    return m_groups;
}

void MediaLibraryCatalog::ensureHistory()
{
    ensureEligible();
    if (m_historyValid)
        return;
    m_history.clear();
    const QString type = m_movies ? QStringLiteral("movie") : QStringLiteral("series");
    // Records of the other kind are skipped; each remaining record maps to at most one entry.
    for (const AppChannelRecord &record : AppMediaSettings::channelHistory()) {
        if (record.type() != type)
            continue;
        // The last eligible item with this address.
        ensureAddressIndex();
        // Walks back along the address chain past entries that are not eligible, so a hidden
        // duplicate earlier in the list is not shown in place of a visible later one.
        int e = m_lastByUrl.value(record.id(), -1);
        while (e >= 0 && !m_isEligible[size_t(e)])
            e = m_previousSameUrl[size_t(e)];
        if (e >= 0)
            m_history.push_back(e);
    }
    m_historyValid = true;
    ++m_historyVersion;
}

QList<MediaCatalogItemPtr> MediaLibraryCatalog::history()
{
    ensureHistory();
    QList<MediaCatalogItemPtr> out;
    for (int e : m_history)
        out << m_items[m_entries[size_t(e)].item];
    return out;
}

int MediaLibraryCatalog::historyCount()
{
    ensureHistory();
    return int(m_history.size());
}

qsizetype MediaLibraryCatalog::Tiles::indexOf(const MediaCatalogItemPtr &item) const
{
    // Compares pointers, not contents: a different item with the same title and address is not
    // found.
    for (qsizetype i = 0; i < size(); ++i)
        if (at(i) == item)
            return i;
    return -1;
}

QList<MediaCatalogItemPtr> MediaLibraryCatalog::Tiles::toList() const
{
    QList<MediaCatalogItemPtr> out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        out << at(i);
    return out;
}

MediaLibraryCatalog::Tiles MediaLibraryCatalog::tiles() const
{
    // The view points at members; the next call to visible replaces m_visibleEntries, and a Tiles
    // kept across it reads the new list.
    Tiles t;
    t.m_items = &m_items;
    t.m_entries = &m_entries;
    t.m_positions = &m_visibleEntries;
    return t;
}

MediaLibraryCatalog::Tiles MediaLibraryCatalog::visible(const LibrarySelection &selection,
                                                        const QSet<QString> &favourites, const QString &query)
{
    ensureHistory();
    const QString q = query.trimmed().toLower();
    // The favourites version takes part only for the favourites row, so starring an item leaves
    // the other rows' cached tiles in place.
    VisibleKey key{selection, q, m_eligibleVersion, m_historyVersion,
                   selection.row == LibrarySelection::Row::favourites ? m_favouritesVersion : -1};
    if (m_visibleKey && m_visibleKey->selection == key.selection && m_visibleKey->query == key.query &&
        m_visibleKey->eligibleVersion == key.eligibleVersion && m_visibleKey->historyVersion == key.historyVersion &&
        m_visibleKey->favouritesVersion == key.favouritesVersion)
        return tiles();

    // A query that grows the last one only narrows its result.
    const bool narrowing = m_visibleKey && m_visibleKey->selection == key.selection && !m_visibleKey->query.isEmpty() &&
                           q.contains(m_visibleKey->query) && m_visibleKey->eligibleVersion == key.eligibleVersion &&
                           m_visibleKey->historyVersion == key.historyVersion &&
                           m_visibleKey->favouritesVersion == key.favouritesVersion;
    std::vector<int> base;
    if (narrowing) {
        // Moved out because the old list is replaced at the end anyway; the key is stored only
        // after the new list is in place.
        base = std::move(m_visibleEntries);
    } else {
        switch (selection.row) {
        case LibrarySelection::Row::history:
            base = m_history;
            break;
        case LibrarySelection::Row::all:
            base = m_eligible;
            break;
        case LibrarySelection::Row::favourites:
            for (int e : m_eligible) {
                if (favourites.contains(m_items[m_entries[size_t(e)].item]->url()))
                    base.push_back(e);
            }
            break;
        case LibrarySelection::Row::group: {
            // A missing group name, or one no item carries, leaves the base empty and the grid
            // shows nothing.
            const auto id = selection.group ? m_nameIds.constFind(*selection.group) : m_nameIds.constEnd();
            if (id != m_nameIds.constEnd()) {
                for (int e : m_eligible) {
                    if (m_entries[size_t(e)].category == id.value())
                        base.push_back(e);
                }
            }
            break;
        }
        }
    }
    if (!q.isEmpty()) {
        ensureLowerTitles();
        // Matches the lower-cased query as a substring of the lower-cased title, anywhere in it.
        std::erase_if(base, [&](int e) { return !m_lowerTitles[size_t(e)].contains(q); });
    }
    m_visibleEntries = std::move(base);
    m_visibleKey = key;
    return tiles();
}

void MediaLibraryCatalog::mediaSettingsChanged()
{
    // Worked out on the next use, so a page nobody looks at does nothing.
    m_settingsPending = true;
}

void MediaLibraryCatalog::parentalChanged()
{
    // The block flag is not part of the hidden snapshot, so this forces a full recompute on the
    // next read regardless of what the store says.
    m_eligibleValid = false;
}

} // namespace vk
