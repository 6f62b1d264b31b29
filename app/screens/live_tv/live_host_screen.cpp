/*
 * Holds the live page and, when a library factory is registered, the movie and series pages, all
 * as children of one widget, and shows only the page of the current section. Each page sits in a
 * three-slot array indexed by the section's integer value. Every page gets a section-change
 * callback that leads back to setSection. setSection then toggles visibility, starts or stops the
 * live preview, and moves focus through showSection. Library pages get a play callback that pushes
 * the on-demand player through the page navigator. The static detail loaders forward to
 * ItemDetailsLoader unchanged. liveTvPageFor builds LiveTvFields from a home page request.
 */
#include "screens/live_tv/live_host_screen.h"

#include "screens/home/home_screen.h"
#include "screens/playback/open_player.h"
#include "sources/item_details_loader.h"
#include "ui/page_navigator.h"

#include <QResizeEvent>

namespace vk {

namespace {

LiveHostScreen::LibraryFactory &libraryFactory()
{
    // One factory for the whole process. It starts empty and is read only in the constructor, so
    // it must be set before a host is built for that host to get library pages.
    static LiveHostScreen::LibraryFactory factory;
    return factory;
}

int slotOf(MediaLibrarySection section)
{
    return int(section);
}

} // namespace

void LiveHostScreen::setLibraryFactory(LibraryFactory factory)
{
    libraryFactory() = std::move(factory);
}

LiveHostScreen::LiveHostScreen(LiveTvFields fields, QWidget *parent) : QWidget(parent), m_fields(std::move(fields))
{
    // The callbacks below are stored inside the pages. Through this QPointer they do nothing once
    // the host is destroyed.
    const QPointer<LiveHostScreen> self(this);
    const auto change = [self](MediaLibrarySection section) {
        if (self)
            self->setSection(section);
    };
    // The live page gets only these fields. Its section is fixed to live, and its section changes
    // come back here through change.
    LiveTvFields live;
    live.channels = m_fields.channels;
    live.liveCategories = m_fields.liveCategories;
    live.onPlay = m_fields.onPlay;
    live.loadEpg = m_fields.loadEpg;
    live.previewEnabled = m_fields.previewEnabled;
    live.section = MediaLibrarySection::live;
    live.onSectionChanged = change;
    live.refreshInProgress = m_fields.refreshInProgress;
    m_live = new LiveTvScreen(std::move(live), this);
    // The live page always takes slot 0. showSection and sectionPage look pages up by
    // int(section), so the live section is expected to convert to 0.
    m_pages[0] = m_live;
    if (libraryFactory()) {
        for (MediaLibrarySection section : {MediaLibrarySection::movies, MediaLibrarySection::series}) {
            LibraryRequest request{section, &m_fields, change, [self](QString title, QString url) {
                                       if (self)
                                           self->openPlayer(title, url);
                                   }};
            // A factory that returns null leaves that section's slot empty. showSection skips
            // empty slots, and selecting that section then shows no page and sets a null focus
            // proxy.
            if (QWidget *page = libraryFactory()(request)) {
                page->setParent(this);
                m_pages[slotOf(section)] = page;
            }
        }
    }
    // Applies the initial live section: only the live page is visible, its preview is active, and
    // it becomes the focus proxy.
    showSection();
}

QWidget *LiveHostScreen::sectionPage(MediaLibrarySection section) const
{
    return m_pages[slotOf(section)];
}

void LiveHostScreen::setSection(MediaLibrarySection section)
{
    // Selecting the shown section again does nothing, so the preview is not restarted and focus
    // does not move.
    if (section == m_section)
        return;
    m_section = section;
    showSection();
}

void LiveHostScreen::showSection()
{
    for (int i = 0; i < int(m_pages.size()); ++i) {
        if (m_pages[i])
            m_pages[i]->setVisible(i == slotOf(m_section));
    }
    // The live page previews only while it is shown: its engine goes otherwise.
    m_live->setPreviewActive(m_section == MediaLibrarySection::live);
    m_live->setSection(m_section);
    QWidget *shown = m_pages[slotOf(m_section)];
    // Focus given to the host passes to the shown page. Focus is taken directly only while the
    // host is visible, because a hidden widget cannot hold it.
    setFocusProxy(shown);
    if (shown && isVisible())
        shown->setFocus();
}

void LiveHostScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The pages are not in a layout, so each one is sized to the host's full rectangle. QPointer
    // skips pages that have already been deleted.
    for (const QPointer<QWidget> &page : m_pages) {
        if (page)
            page->setGeometry(rect());
    }
}

void LiveHostScreen::openPlayer(const QString &title, const QString &url)
{
    // Without a navigator among the ancestors, the tap does nothing.
    PageNavigator *navigator = PageNavigator::of(this);
    if (!navigator)
        return;
    // Not awaited: the library page goes on at once.
    auto playing = vk::openPlayer(*navigator, title, url, PlayerKind::onDemand);
}

QCoro::Task<VodInfoPtr> LiveHostScreen::loadVodInfo(QString serverUrl, QString credentials, MediaCatalogItemPtr item)
{
    return ItemDetailsLoader::loadVodInfo(std::move(serverUrl), std::move(credentials), std::move(item));
}

QCoro::Task<SeriesInfoPtr> LiveHostScreen::loadSeriesInfo(QString serverUrl, QString credentials,
                                                          MediaCatalogItemPtr item)
{
    return ItemDetailsLoader::loadSeriesInfo(std::move(serverUrl), std::move(credentials), std::move(item));
}

QCoro::Task<QList<MediaEpisodePtr>> LiveHostScreen::loadSeriesEpisodes(QString serverUrl, QString credentials,
                                                                       MediaCatalogItemPtr item)
{
    return ItemDetailsLoader::loadSeriesEpisodes(std::move(serverUrl), std::move(credentials), std::move(item));
}

QWidget *liveTvPageFor(HomePageRequest request)
{
    LiveTvFields fields;
    fields.catalogue = request.catalogue;
    fields.channels = request.liveChannels;
    fields.liveCategories = request.liveCategories;
    auto open = request.openMediaPlayer;
    // The live page's play request opens the media player with the channel's name and URL, and
    // this coroutine finishes when that task finishes. The callback holds its own copy of
    // openMediaPlayer.
    fields.onPlay = [open](LiveTvChannelPtr channel) -> QCoro::Task<void> {
        auto playing = open(channel->name(), channel->url(), true);
        co_await std::move(playing);
    };
    fields.previewEnabled = true;
    fields.catalogItems = request.mediaItems;
    fields.libraryCategories[MediaCategoryKind::movie] = request.movieCategories;
    fields.libraryCategories[MediaCategoryKind::series] = request.seriesCategories;
    fields.serverUrl = request.serverUrl;
    fields.credentials = request.credentials;
    fields.refreshInProgress = request.refreshInProgress;
    return LiveTvScreen::create(std::move(fields));
}

} // namespace vk
