#pragma once

#include "sources/catalogue.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vk {

// What the sidebar has selected: one of the three fixed rows or a category.
struct LibrarySelection {
    enum class Row { history, all, favourites, group };
    Row row = Row::all;
    std::optional<QString> group; // with Row::group; none when the row's category is gone
    bool operator==(const LibrarySelection &) const = default;
};

// The rows and tiles of one library page, worked out from its own copy of
// the item list, the media state store and the parental rules. Whatever is
// fixed for a list (each item's kind, category and lower-cased title, the
// address index) is found once, the last two when first needed; the rest
// is kept until what it reads changes, so a page of 100k items answers a key
// press from memory.
class MediaLibraryCatalog {
    struct Entry {
        int item;     // position in m_items
        int category; // index into m_names
    };

public:
    MediaLibraryCatalog(bool movies, QList<MediaCatalogItemPtr> items, QStringList categories);

    // The tiles as positions into the page's items, read as items; it reads
    // the catalogue's current tiles, so it is good until they change.
    class Tiles {
    public:
        qsizetype size() const { return m_positions ? qsizetype(m_positions->size()) : 0; }
        bool isEmpty() const { return size() == 0; }
        const MediaCatalogItemPtr &at(qsizetype i) const
        {
            return m_items->at((*m_entries)[size_t((*m_positions)[size_t(i)])].item);
        }
        // The tile that shows this very item, or -1.
        qsizetype indexOf(const MediaCatalogItemPtr &item) const;
        QList<MediaCatalogItemPtr> toList() const;

    private:
        friend class MediaLibraryCatalog;
        const QList<MediaCatalogItemPtr> *m_items = nullptr;
        const std::vector<Entry> *m_entries = nullptr;
        const std::vector<int> *m_positions = nullptr; // entry indexes
    };

    bool movies() const { return m_movies; }
    MediaCategoryKind kind() const { return m_movies ? MediaCategoryKind::movie : MediaCategoryKind::series; }
    const QList<MediaCatalogItemPtr> &items() const { return m_items; }
    const QStringList &categories() const { return m_categories; }

    // The group title trimmed, or "MOVIES" / "SERIES" when that is blank.
    static QString categoryFor(const MediaCatalogItem &item, bool movies);
    // The item is of this page's kind (by its type, else by words of its group title).
    static bool isOfKind(const MediaCatalogItem &item, bool movies);

    // The playlist's names followed by the category of every item of the
    // page's kind, in item order, repeats kept (what the store is told).
    QStringList registrationList() const;
    // The same list trimmed, without blanks or repeats, in first-seen order.
    QStringList categoryNames() const { return QStringList(m_names.begin(), m_names.end()); }

    // Items of the kind that neither the adult block nor a hidden category
    // or channel takes out, in item order.
    QList<MediaCatalogItemPtr> eligibleItems();
    int eligibleCount();
    // How many eligible items are favourites: what the favourites row lists,
    // not every address ever starred (other playlists' among them).
    int favouritesCount(const QSet<QString> &favourites);
    struct Group {
        QString name;
        int count = 0;
    };
    // The sidebar's categories, the playlist's names first.
    const std::vector<Group> &groups();
    // The page's history, newest first.
    QList<MediaCatalogItemPtr> history();
    int historyCount();
    // The tiles: the selection's items whose title holds the query (trimmed,
    // any case).
    Tiles visible(const LibrarySelection &selection, const QSet<QString> &favourites, const QString &query);

    // The store announced a change: a new hidden set redoes everything, a
    // history change only the history.
    void mediaSettingsChanged();
    // The adult block was switched.
    void parentalChanged();
    // The favourites changed (the set itself is the caller's).
    void favouritesChanged() { ++m_favouritesVersion; }

    // Changes whenever the rows may have: a new eligible set or a new history.
    int version()
    {
        ensureHistory();
        return m_eligibleVersion * 65536 + m_historyVersion;
    }
    // How often the eligible items were worked out (a hidden page does no work).
    int eligibleComputations() const { return m_eligibleComputations; }

private:
    Tiles tiles() const;
    int intern(const QString &name);
    // Found on first use (a search; a history to match), not before the
    // first frame.
    void ensureLowerTitles();
    void ensureAddressIndex();
    void ensureEligible();
    void ensureGroups();
    void ensureHistory();
    QStringList hiddenSnapshot() const;

    bool m_movies;
    QList<MediaCatalogItemPtr> m_items;
    QStringList m_categories;

    std::vector<Entry> m_entries;
    std::vector<QString> m_names;
    QHash<QString, int> m_nameIds;
    std::vector<char> m_adult;          // by category
    std::vector<int> m_listedIds;       // the playlist's names, trimmed, blanks as -1
    std::vector<QString> m_lowerTitles; // by entry
    bool m_addressIndexed = false;
    QHash<QString, int> m_lastByUrl;    // address -> last entry
    std::vector<int> m_previousSameUrl; // by entry: the one before with the same address, or -1

    bool m_eligibleValid = false;
    std::vector<char> m_isEligible; // by entry
    std::vector<int> m_eligible;    // entry indexes
    std::vector<int> m_counts;      // by category
    std::vector<char> m_hidden;     // by category
    int m_eligibleVersion = 0;
    int m_eligibleComputations = 0;
    QStringList m_hiddenSnapshot;
    bool m_settingsPending = false;

    bool m_groupsValid = false;
    std::vector<Group> m_groups;

    bool m_historyValid = false;
    std::vector<int> m_history;
    int m_historyVersion = 0;

    int m_favouritesVersion = 0;
    // The count and the versions it was made for.
    int m_favouritesCount = 0;
    std::pair<int, int> m_favouritesCountKey{-1, -1};
    struct VisibleKey {
        LibrarySelection selection;
        QString query;
        int eligibleVersion = -1, historyVersion = -1, favouritesVersion = -1;
    };
    std::optional<VisibleKey> m_visibleKey;
    std::vector<int> m_visibleEntries;
};

} // namespace vk
