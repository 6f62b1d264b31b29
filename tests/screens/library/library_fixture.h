#pragma once
// The small catalogue the library tests share: ten items that touch every
// rule of which page shows an item and under which category.
#include "sources/catalogue.h"

#include <QStringList>

namespace libtest {

struct Row {
    const char *title;
    const char *group;
    const char *type;
};

// In item order. The addresses are "http://127.0.0.1/v/<n>", the posters
// "/p/<n>.png" on a server the test names.
inline constexpr Row kItems[] = {
    {"Lone Star", "Westerns", "movie"},     {"STARGATE", "Sci-Fi Movies", ""},
    {"Alien", "Sci-Fi Movies", " Movie"},   {"Night Shift", "Adult 18+", "movie"},
    {"Blank Group", "  ", "movie"},         {"Breaking Ground", "Drama Series", ""},
    {"Kids Show", "Kids Shows", "episode"}, {"Series In Movies", "Movies", "series"},
    {"Film Show Both", "Film Shows", ""},   {"News Clip", "News", ""},
};

inline QString itemUrl(int n)
{
    return QStringLiteral("http://127.0.0.1:9/v/%1").arg(n);
}

inline QList<vk::MediaCatalogItemPtr> items(const QString &posterBase = QString())
{
    QList<vk::MediaCatalogItemPtr> out;
    int n = 0;
    for (const Row &row : kItems) {
        const QString poster = posterBase.isEmpty() ? QString() : posterBase + QStringLiteral("/p/%1.png").arg(n);
        out << std::make_shared<vk::MediaCatalogItem>(QString::fromUtf8(row.title), poster, itemUrl(n),
                                                      QString::fromUtf8(row.group), QString::fromUtf8(row.type),
                                                      QList<vk::MediaEpisodePtr>{}, vk::AttributeMap{}, QString());
        ++n;
    }
    return out;
}

// The playlist's movie categories: a blank, one without items, an adult one.
inline QStringList movieCategories()
{
    return {QStringLiteral("Westerns"), QStringLiteral("Empty Listed"), QStringLiteral(" "),
            QStringLiteral("Sci-Fi Movies"), QStringLiteral("Adult 18+")};
}

// Of an item list or a page's tiles.
template <typename List>
QStringList titles(const List &list)
{
    QStringList out;
    for (qsizetype i = 0; i < list.size(); ++i)
        out << list.at(i)->title();
    return out;
}

} // namespace libtest
