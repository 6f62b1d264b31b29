#pragma once

#include "screens/live_tv/live_tv_screen.h"
#include "sources/catalogue.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <array>
#include <functional>

namespace vk {

struct HomePageRequest;

// The live page, the movie library and the series library in one route, one
// of them shown. All three stay alive while the host is on the stack, so
// each keeps its selection and cursor; the live page previews only while
// it is the one shown.
class LiveHostScreen : public QWidget {
    Q_OBJECT
public:
    // What a library section page is given besides the host's fields.
    struct LibraryRequest {
        MediaLibrarySection section;
        const LiveTvFields *host = nullptr;
        std::function<void(MediaLibrarySection)> onSectionChanged;
        // Pushes the on-demand player and returns at once.
        std::function<void(QString title, QString url)> openPlayer;
    };
    // Makes the movie or series page of the host (the library registers
    // it); without one those sections stay empty.
    using LibraryFactory = std::function<QWidget *(const LibraryRequest &)>;
    static void setLibraryFactory(LibraryFactory factory);

    explicit LiveHostScreen(LiveTvFields fields, QWidget *parent = nullptr);

    MediaLibrarySection section() const { return m_section; }
    void setSection(MediaLibrarySection section);
    LiveTvScreen *livePage() const { return m_live; }
    QWidget *sectionPage(MediaLibrarySection section) const;

    // The on-demand player for a library item: pushed, not awaited.
    void openPlayer(const QString &title, const QString &url);

    // The detail requests of the library pages, from the item's attributes.
    static QCoro::Task<VodInfoPtr> loadVodInfo(QString serverUrl, QString credentials, MediaCatalogItemPtr item);
    static QCoro::Task<SeriesInfoPtr> loadSeriesInfo(QString serverUrl, QString credentials, MediaCatalogItemPtr item);
    static QCoro::Task<QList<MediaEpisodePtr>> loadSeriesEpisodes(QString serverUrl, QString credentials,
                                                                  MediaCatalogItemPtr item);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showSection();

    LiveTvFields m_fields;
    MediaLibrarySection m_section = MediaLibrarySection::live;
    LiveTvScreen *m_live = nullptr;
    std::array<QPointer<QWidget>, 3> m_pages;
};

// The home's Live TV page: the host over the catalogue the home lends.
QWidget *liveTvPageFor(HomePageRequest request);

} // namespace vk
