#pragma once

#include "sources/catalogue.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace vk {

// The live page's derived lists over the catalogue: eligibility, the sidebar
// categories with their counts, the history and the shown list. A catalogue
// of 100k channels makes each pass cost milliseconds, so nothing is
// recomputed while its inputs (the catalogue, the media settings' revision,
// the two parental switches, the selection, the favourites) stay the same,
// and a growing search query narrows the last answer.
class LiveChannelLists {
public:
    enum class Row { history, all, favourites, category };
    struct Selection {
        Row row = Row::all;
        QString group; // the category, for Row::category
        bool operator==(const Selection &) const = default;
    };

    // The channel's group, trimmed; "LIVE" when blank.
    static QString categoryFor(const LiveTvChannel &channel);

    // A new catalogue (the names are lower-cased here, once).
    void setChannels(QList<LiveTvChannelPtr> channels, QStringList liveCategories);
    const QList<LiveTvChannelPtr> &channels() const { return m_channels; }

    // Recomputes the catalogue-wide lists when the media settings or the
    // parental switches moved since the last call; true when it did.
    bool refresh();

    const QStringList &groups() const { return m_groups; }
    // The position of a category in groups(), or -1.
    int groupIndex(const QString &name) const { return m_groupIndex.value(name, -1); }
    bool groupIsAdult(int group) const;
    int groupCount(int group) const;
    int allCount() const { return int(m_all.size()); }
    // The history's channels before the hidden and parental filters.
    int historyCount() const { return int(m_historyAll.size()); }
    // Channel positions, newest first, as listed.
    const std::vector<int> &history() const { return m_history; }

    // The favourites the FAVOURITES row lists (this catalogue's, as filtered
    // for "All"), not every address ever starred.
    int favouritesCount(const QSet<QString> &favourites, quint64 favouritesRevision);

    // The shown list: positions into channels(). `favouritesRevision` tells
    // a changed favourite set apart without comparing it.
    const std::vector<int> &visible(const Selection &selection, const QSet<QString> &favourites,
                                    quint64 favouritesRevision, const QString &query);

    // How often the catalogue-wide pass ran (a benchmark and test probe).
    int passes() const { return m_passes; }

private:
    struct Inputs {
        int revision = -1;
        bool block = false;
        bool protection = false;
        quint64 catalogue = 0;
        bool operator==(const Inputs &) const = default;
    };
    bool listedOutside(int channel) const;
    const std::vector<int> &base(const Selection &selection, const QSet<QString> &favourites,
                                 quint64 favouritesRevision);

    QList<LiveTvChannelPtr> m_channels;
    QStringList m_liveCategories;
    std::vector<QString> m_lowerNames;
    // Each channel's category as an index into m_categoryNames.
    std::vector<int> m_categoryOf;
    QStringList m_categoryNames;
    QHash<QString, int> m_categoryIds;
    QHash<QString, int> m_lastByUrl;
    quint64 m_catalogue = 0;

    Inputs m_inputs;
    std::vector<std::uint8_t> m_eligible;
    std::vector<std::uint8_t> m_categoryAdult;
    QStringList m_groups;
    QHash<QString, int> m_groupIndex;
    std::vector<std::vector<int>> m_groupChannels;
    std::vector<int> m_all;
    std::vector<int> m_historyAll;
    std::vector<int> m_history;
    int m_passes = 0;

    // The shown list's caches.
    struct BaseKey {
        Selection selection;
        quint64 favourites = 0;
        quint64 lists = 0;
        bool operator==(const BaseKey &) const = default;
    };
    quint64 m_listsGeneration = 0;
    bool m_baseValid = false;
    BaseKey m_baseKey;
    std::vector<int> m_base;
    bool m_searchValid = false;
    BaseKey m_searchKey;
    QString m_searchQuery;
    std::vector<int> m_searched;
    std::vector<int> m_favourites;
};

} // namespace vk
