/*
 * Builds the live TV page and the two library pages (movies and series) over one shared session,
 * keeps all three as children, and shows only the page of the current section, sized to fill the
 * hub and acting as its focus target. Each page reports a section change through a callback that
 * queues a call to setSection, which stores the new section and reruns showSection. showSection
 * tells every page the section, hides the other pages and turns the live preview on only for the
 * live section. Every page's play callback goes through one helper that finds the enclosing
 * navigator and opens the player.
 */
#include "screens/sections/section_hub.h"

#include "screens/library/media_library_screen.h"
#include "screens/live_tv/live_tv_screen.h"
#include "screens/playback/open_player.h"
#include "ui/page_navigator.h"

#include <QResizeEvent>

namespace vk {

namespace {

// Maps a section to its slot in m_pages, which has three slots, so mediaLibrarySectionIndex must
// give 0 to 2 for live, movies and series.
size_t slotOf(MediaLibrarySection section)
{
    return size_t(mediaLibrarySectionIndex(section));
}

// Plays through the navigator the widget lies in; completes once playback has ended.
QCoro::Task<void> play(QPointer<QWidget> from, QString title, QString url, PlayerKind kind)
{
    // If the hub is already gone (the QPointer is null) or no navigator encloses it, the task ends
    // at once without playing.
    PageNavigator *navigator = from ? PageNavigator::of(from) : nullptr;
    if (!navigator)
        co_return;
    // The task is kept in a local and awaited, so this coroutine stays suspended until the
    // player's task completes.
    auto playing = openPlayer(*navigator, std::move(title), std::move(url), kind);
    co_await std::move(playing);
}

} // namespace

// A null session is replaced by an empty one built from nullptr and two empty strings, so
// m_session is never null for the pages.
SectionHub::SectionHub(PlaylistSessionPtr session, MediaLibrarySection start, QWidget *parent)
    : QWidget(parent),
      m_session(session ? std::move(session) : std::make_shared<const PlaylistSession>(nullptr, QString(), QString())),
      m_section(start)
{
    setFocusPolicy(Qt::StrongFocus);
    // The pages keep these callbacks, so each one checks through this QPointer that the hub still
    // exists before using it.
    const QPointer<SectionHub> self(this);
    // Deferred: the page that asked is still inside its own key handler.
    const auto change = [self](MediaLibrarySection section) {
        if (!self)
            return;
        // Queued, so setSection runs from the event loop after the page's handler has returned;
        // the inner check covers a hub deleted in between.
        QMetaObject::invokeMethod(
            self,
            [self, section] {
                if (self)
                    self->setSection(section);
            },
            Qt::QueuedConnection);
    };
    // All three pages get this same session.
    const PlaylistSessionPtr &s = m_session;

    LiveTvFields live;
    live.session = s;
    live.onPlay = [self](LiveTvChannelPtr channel) -> QCoro::Task<void> {
        auto playing = play(self.data(), channel->name(), channel->url(), PlayerKind::live);
        co_await std::move(playing);
    };
    live.previewEnabled = true;
    live.section = m_section;
    live.onSectionChanged = change;
    // Each page is parented to the hub and registered in the slot for its section.
    m_pages[slotOf(MediaLibrarySection::live)] = new LiveTvScreen(std::move(live), this);

    MediaLibraryActions actions;
    actions.onPlay = [self](MediaCatalogItemPtr item) -> QCoro::Task<void> {
        auto playing = play(self.data(), item->title(), item->url(), PlayerKind::onDemand);
        co_await std::move(playing);
    };
    // The player's title for a trailer is a fixed word.
    actions.onPlayTrailer = [self](QString address) -> QCoro::Task<void> {
        auto playing = play(self.data(), QStringLiteral("Trailer"), std::move(address), PlayerKind::onDemand);
        co_await std::move(playing);
    };
    actions.onPlayEpisode = [self](MediaEpisodePtr episode) -> QCoro::Task<void> {
        auto playing = play(self.data(), episode->title(), episode->url(), PlayerKind::onDemand);
        co_await std::move(playing);
    };
    // The two library pages share the same play actions and differ only in their kind and their
    // slot.
    for (const auto &[section, kind] : {std::pair{MediaLibrarySection::movies, MediaLibraryKind::movies},
                                        std::pair{MediaLibrarySection::series, MediaLibraryKind::series}}) {
        MediaLibraryConfig config;
        config.kind = kind;
        config.actions = actions;
        config.session = s;
        config.section = m_section;
        config.onSectionChanged = change;
        m_pages[slotOf(section)] = new MediaLibraryScreen(std::move(config), this);
    }
    // Shows the start section; focus is set there only if the hub is already visible.
    showSection();
}

SectionHub::~SectionHub() = default;

QWidget *SectionHub::page(MediaLibrarySection section) const
{
    return m_pages[slotOf(section)];
}

LiveTvScreen *SectionHub::livePage() const
{
    return qobject_cast<LiveTvScreen *>(page(MediaLibrarySection::live));
}

MediaLibraryScreen *SectionHub::moviesPage() const
{
    return qobject_cast<MediaLibraryScreen *>(page(MediaLibrarySection::movies));
}

MediaLibraryScreen *SectionHub::seriesPage() const
{
    return qobject_cast<MediaLibraryScreen *>(page(MediaLibrarySection::series));
}

void SectionHub::setSection(MediaLibrarySection section)
{
    // A repeated request for the current section leaves the pages and the focus untouched.
    if (section == m_section)
        return;
    m_section = section;
    showSection();
}

void SectionHub::showSection()
{
    // Every page is told the section, hidden or not.
    livePage()->setSection(m_section);
    for (MediaLibraryScreen *library : {moviesPage(), seriesPage()})
        library->setSection(m_section);
    QWidget *shown = page(m_section);
    shown->setGeometry(rect());
    shown->show();
    // Focus given to the hub is passed on to the shown page.
    setFocusProxy(shown);
    // Empty slots and the shown page are skipped.
    for (const QPointer<QWidget> &other : m_pages) {
        if (other && other != shown)
            other->hide();
    }
    // The live page previews only while it is shown: its engine goes otherwise.
    livePage()->setPreviewActive(m_section == MediaLibrarySection::live);
    if (isVisible())
        shown->setFocus(Qt::OtherFocusReason);
}

void SectionHub::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Hidden pages are resized too, so a page switched to later already fills the hub.
    for (const QPointer<QWidget> &page : m_pages) {
        if (page)
            page->setGeometry(rect());
    }
}

} // namespace vk
