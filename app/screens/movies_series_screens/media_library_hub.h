#pragma once

#include "screens/movies_series_screens/media_library_screen.h"

#include <QPointer>
#include <QWidget>

#include <array>

namespace vk {

struct HomePageRequest;

// What a hub's live section is built from.
struct LiveSectionRequest {
    QList<LiveTvChannelPtr> channels;
    QStringList liveCategories;
    // Plays a channel; completes once its player page has closed.
    std::function<QCoro::Task<void>(LiveTvChannelPtr)> onPlay;
    // True only while the hub shows its live section.
    std::function<bool()> previewEnabled;
    MediaLibrarySection section = MediaLibrarySection::live;
    std::function<void(MediaLibrarySection)> onSectionChanged;
};

struct MoviesScreenConfig {
    QList<MediaCatalogItemPtr> items; // movies and series together
    QStringList categories;           // the movie categories
    std::function<QCoro::Task<void>(MediaCatalogItemPtr)> onPlay;
    std::function<QCoro::Task<VodInfoPtr>(MediaCatalogItemPtr)> onLoadVodInfo;
    std::function<QCoro::Task<void>(QString)> onPlayTrailer;
    QList<LiveTvChannelPtr> liveChannels;
    QStringList liveCategories;
    CategoryMap otherCategories; // the series names under `series`
    QString serverUrl;
    QString credentials;
    std::optional<MediaLibrarySection> section; // none: a hub of three sections
    std::function<void(MediaLibrarySection)> onSectionChanged;
};

struct SeriesScreenConfig {
    QList<MediaCatalogItemPtr> items;
    QStringList categories; // the series categories
    std::function<QCoro::Task<void>(MediaEpisodePtr)> onPlayEpisode;
    std::function<QCoro::Task<QList<MediaEpisodePtr>>(MediaCatalogItemPtr)> onLoadSeriesEpisodes;
    std::function<QCoro::Task<SeriesInfoPtr>(MediaCatalogItemPtr)> onLoadSeriesInfo;
    QString serverUrl;
    QString credentials;
    QList<LiveTvChannelPtr> liveChannels;
    QStringList liveCategories;
    CategoryMap otherCategories; // the movie names under `movie`
    std::optional<MediaLibrarySection> section;
    std::function<void(MediaLibrarySection)> onSectionChanged;
};

// A library screen: with a section, its library page alone; without, a hub
// of three pages (live, movies, series) built once, each keeping its state
// while another is shown. Back on any of them closes the whole screen.
class MediaLibraryHub : public QWidget {
    Q_OBJECT
public:
    // Makes the live section of a hub; without one the hub shows a bare
    // page with the section bar.
    using LivePageFactory = std::function<QWidget *(LiveSectionRequest)>;
    static void setLivePageFactory(LivePageFactory factory);

    ~MediaLibraryHub() override;

    bool isHub() const { return m_hub; }
    MediaLibrarySection currentSection() const { return m_current; }
    // The page at a section (null when this screen has no such page).
    QWidget *page(MediaLibrarySection section) const;
    MediaLibraryScreen *moviesPage() const;
    MediaLibraryScreen *seriesPage() const;
    QWidget *currentPage() const;
    void showSection(MediaLibrarySection section);
    // A new catalogue: both library pages get it.
    void setItems(QList<MediaCatalogItemPtr> items, QStringList movieCategories, QStringList seriesCategories);

    // Plays on-demand through the playback page, or live through its handoff;
    // completes once playback has ended.
    QCoro::Task<void> openPlayer(QString title, QString url, bool isLive = false);

protected:
    MediaLibraryHub(MediaLibrarySection start, bool hub, QWidget *parent);
    void install(MediaLibrarySection section, QWidget *page);
    void resizeEvent(QResizeEvent *event) override;
    std::function<void(MediaLibrarySection)> hubSectionChange();
    QWidget *makeLivePage(QList<LiveTvChannelPtr> channels, QStringList liveCategories);
    // The hub's own detail loaders for the kind it is not made for.
    MediaLibraryActions seriesActionsOfHub(const QString &serverUrl, const QString &credentials);
    MediaLibraryActions moviesActionsOfHub(const QString &serverUrl, const QString &credentials);

    bool m_hub;
    MediaLibrarySection m_current;
    std::function<void(MediaLibrarySection)> m_onSectionChanged;
    std::array<QPointer<QWidget>, 3> m_pages;
};

class MoviesScreen : public MediaLibraryHub {
    Q_OBJECT
public:
    explicit MoviesScreen(MoviesScreenConfig config, QWidget *parent = nullptr);
    // The hub the home's Movies card opens.
    static QWidget *forHome(const HomePageRequest &request);
};

class SeriesScreen : public MediaLibraryHub {
    Q_OBJECT
public:
    explicit SeriesScreen(SeriesScreenConfig config, QWidget *parent = nullptr);
    static QWidget *forHome(const HomePageRequest &request);
};

} // namespace vk
