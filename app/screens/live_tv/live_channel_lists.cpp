/*
 * Derives the live page's channel lists from a catalogue in two cached layers. setChannels()
 * indexes the catalogue once: lower-cased names, category ids and the last position per address.
 * refresh() rebuilds eligibility, the sidebar groups and their channel lists, "All" and the
 * history whenever the media settings' revision, the two parental switches or the catalogue
 * change. visible() picks the selected row's list, builds the favourites list on demand and
 * filters by the search query, reusing the previous result while its key still matches.
 */
#include "screens/live_tv/live_channel_lists.h"

#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"

namespace vk {

namespace {

// A shared empty list for a category that is not among the groups, so base() can still return a
// reference.
const std::vector<int> &noChannels()
{
    static const std::vector<int> none;
    return none;
}

quint64 nextCatalogue()
{
    // Each setChannels() gets a fresh number, so refresh() recomputes even when the settings have
    // not moved.
    static quint64 counter = 0;
    return ++counter;
}

} // namespace

QString LiveChannelLists::categoryFor(const LiveTvChannel &channel)
{
    const QString trimmed = channel.group().trimmed();
    return trimmed.isEmpty() ? QStringLiteral("LIVE") : trimmed;
}

void LiveChannelLists::setChannels(QList<LiveTvChannelPtr> channels, QStringList liveCategories)
{
    m_channels = std::move(channels);
    m_liveCategories = std::move(liveCategories);
    m_lowerNames.clear();
    m_lowerNames.reserve(m_channels.size());
    m_categoryOf.clear();
    m_categoryOf.reserve(m_channels.size());
    m_categoryNames.clear();
    m_categoryIds.clear();
    m_lastByUrl.clear();
    m_lastByUrl.reserve(m_channels.size());
    for (int i = 0; i < m_channels.size(); ++i) {
        const LiveTvChannel &channel = *m_channels[i];
        m_lowerNames.push_back(channel.name().toLower());
        const QString category = categoryFor(channel);
        auto found = m_categoryIds.constFind(category);
        // Category ids follow the order in which each category is first met in the catalogue.
        if (found == m_categoryIds.constEnd()) {
            found = m_categoryIds.insert(category, int(m_categoryNames.size()));
            m_categoryNames.append(category);
        }
        m_categoryOf.push_back(*found);
        // Later channels with the same address overwrite earlier ones, so an address maps to its
        // last position: two channels at one address map it to position 1.
        m_lastByUrl.insert(channel.url(), i);
    }
    m_catalogue = nextCatalogue();
    m_inputs = {};
}

bool LiveChannelLists::refresh()
{
    const Inputs now{AppMediaSettings::revision.get(), AppParentalControls::blockAdultContent.get(),
                     AppParentalControls::pinProtection.get(), m_catalogue};
    // Nothing the lists depend on has changed, so the cached lists stand.
    if (now == m_inputs)
        return false;
    m_inputs = now;
    ++m_passes;
    // A new lists generation invalidates the favourites and search caches keyed on it.
    ++m_listsGeneration;

    // Per category first: the adult test and the hidden set are asked once a
    // name, never once a channel.
    const int categories = int(m_categoryNames.size());
    m_categoryAdult.assign(categories, 0);
    std::vector<std::uint8_t> categoryOut(categories, 0);
    for (int c = 0; c < categories; ++c) {
        const QString &name = m_categoryNames[c];
        // The adult flag is kept even while blocking is off, since listedOutside() needs it for
        // PIN protection.
        m_categoryAdult[c] = AppParentalControls::isAdultCategory(name) ? 1 : 0;
        categoryOut[c] = (now.block && m_categoryAdult[c]) || AppMediaSettings::isHidden(MediaCategoryKind::live, name);
    }
    // With no hidden channels at all, the per-channel lookup is skipped for every channel.
    const bool anyHiddenChannel = !AppMediaSettings::hiddenChannels().isEmpty();
    const int count = int(m_channels.size());
    m_eligible.assign(count, 0);
    for (int i = 0; i < count; ++i) {
        m_eligible[i] = !categoryOut[m_categoryOf[i]] &&
                        !(anyHiddenChannel && AppMediaSettings::isChannelHidden(m_channels[i]->url()));
    }

    m_groups.clear();
    m_groupIndex.clear();
    const auto addGroup = [this](const QString &name) {
        if (m_groupIndex.contains(name))
            return;
        m_groupIndex.insert(name, int(m_groups.size()));
        m_groups.append(name);
    };
    // Configured categories come first, in their given order, trimmed, skipping blanks and those
    // blocked or hidden. A configured category with no eligible channel still becomes a group,
    // with a count of 0.
    for (const QString &raw : std::as_const(m_liveCategories)) {
        const QString name = raw.trimmed();
        if (name.isEmpty() || (now.block && AppParentalControls::isAdultCategory(name)) ||
            AppMediaSettings::isHidden(MediaCategoryKind::live, name))
            continue;
        addGroup(name);
    }
    std::vector<int> groupOfCategory(categories, -1);
    // Then each category of an eligible channel that is not yet a group is appended, in the order
    // of its first eligible channel.
    for (int i = 0; i < count; ++i) {
        if (!m_eligible[i])
            continue;
        const int c = m_categoryOf[i];
        if (groupOfCategory[c] < 0) {
            addGroup(m_categoryNames[c]);
            // Looked up rather than taken as the last index, since the category may already be a
            // configured group.
            groupOfCategory[c] = m_groupIndex.value(m_categoryNames[c]);
        }
    }
    m_groupChannels.assign(m_groups.size(), {});
    m_all.clear();
    for (int i = 0; i < count; ++i) {
        if (!m_eligible[i])
            continue;
        // A category's own row lists its adult channels even under PIN protection; only "All"
        // leaves them out.
        m_groupChannels[groupOfCategory[m_categoryOf[i]]].push_back(i);
        if (!listedOutside(i))
            continue;
        m_all.push_back(i);
    }

    m_historyAll.clear();
    m_history.clear();
    for (const AppChannelRecord &entry : AppMediaSettings::channelHistory()) {
        if (entry.type() != QLatin1String("live"))
            continue;
        // History entries match by address to the channel's last position; addresses not in this
        // catalogue are dropped.
        const auto found = m_lastByUrl.constFind(entry.id());
        if (found == m_lastByUrl.constEnd())
            continue;
        // historyCount() uses this unfiltered list; the shown history also drops ineligible
        // channels and protected adult ones.
        m_historyAll.push_back(*found);
        if (m_eligible[*found] && listedOutside(*found))
            m_history.push_back(*found);
    }
    // The favourites and search caches are rebuilt on their next use.
    m_baseValid = false;
    m_searchValid = false;
    return true;
}

bool LiveChannelLists::listedOutside(int channel) const
{
    // While PIN protection is on, an adult channel shows only in its own
    // row, which is opened with the PIN.
    return !(m_inputs.protection && m_categoryAdult[m_categoryOf[channel]]);
}

bool LiveChannelLists::groupIsAdult(int group) const
{
    // Tested on the group's name afresh, not taken from the per-category flags.
    return group >= 0 && group < m_groups.size() && AppParentalControls::isAdultCategory(m_groups[group]);
}

int LiveChannelLists::groupCount(int group) const
{
    return group >= 0 && group < int(m_groupChannels.size()) ? int(m_groupChannels[group].size()) : 0;
}

const std::vector<int> &LiveChannelLists::base(const Selection &selection, const QSet<QString> &favourites,
                                               quint64 favouritesRevision)
{
    // The history, All and category rows are ready from refresh() and returned as they are; only
    // favourites are built here.
    switch (selection.row) {
    case Row::history:
        return m_history;
    case Row::all:
        return m_all;
    case Row::category: {
        const int group = groupIndex(selection.group);
        return group < 0 ? noChannels() : m_groupChannels[group];
    }
    case Row::favourites:
        break;
    }
    // Recomputed only when the selection, the favourite set's revision or the lists generation
    // changed.
    const BaseKey key{selection, favouritesRevision, m_listsGeneration};
    if (!m_baseValid || !(key == m_baseKey)) {
        m_favourites.clear();
        if (!favourites.isEmpty()) {
            // Favourites are drawn from "All", in catalogue order, so hidden, blocked and
            // PIN-protected adult channels stay out.
            for (int i : m_all) {
                if (favourites.contains(m_channels[i]->url()))
                    m_favourites.push_back(i);
            }
        }
        m_baseKey = key;
        m_baseValid = true;
    }
    return m_favourites;
}

int LiveChannelLists::favouritesCount(const QSet<QString> &favourites, quint64 favouritesRevision)
{
    // Refreshes first so the count reflects the current settings.
    refresh();
    return int(base({Row::favourites, {}}, favourites, favouritesRevision).size());
}

const std::vector<int> &LiveChannelLists::visible(const Selection &selection, const QSet<QString> &favourites,
                                                  quint64 favouritesRevision, const QString &query)
{
    refresh();
    const std::vector<int> &from = base(selection, favourites, favouritesRevision);
    const QString needle = query.trimmed().toLower();
    // An empty or blank query shows the whole base list.
    if (needle.isEmpty())
        return from;
    const BaseKey key{selection, favouritesRevision, m_listsGeneration};
    // Same row, favourites, lists and query: the last answer is returned unchanged.
    if (m_searchValid && key == m_searchKey && needle == m_searchQuery)
        return m_searched;
    // A longer query matches a subset of what the shorter one matched.
    const bool narrows = m_searchValid && key == m_searchKey && needle.startsWith(m_searchQuery);
    std::vector<int> result;
    // Narrowing scans only the previous hits: "sp" then "spo" tests just the names that matched
    // "sp".
    const std::vector<int> &pool = narrows ? m_searched : from;
    for (int i : pool) {
        if (m_lowerNames[i].contains(needle))
            result.push_back(i);
    }
    m_searched = std::move(result);
    m_searchKey = key;
    m_searchQuery = needle;
    m_searchValid = true;
    return m_searched;
}

} // namespace vk
