/*
 * Shows one series: a header with picture, title, chips, plot and a back button, then a season
 * selector, then a grid of episode tiles. Two overlays sit on top of it, one for choosing a season
 * and one for resuming or restarting an episode. On first show the page fetches the series'
 * details through the session or a substituted loader, or else uses the item's own episodes. Every
 * play goes through the action the page was given. Key and tap handlers change the zone, episode
 * index or scroll first, and relayoutInView then lays out, scrolls and refreshes the pictures.
 * Tiles are laid out only near the view, painted from kept parts, and drawn ahead between frames
 * in short time slices.
 */
#include "screens/details/series_details_screen.h"

#include "base/async_guard.h"
#include "base/dev_log.h"
#include "base/errors.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "screens/playback/media_playback_screen.h"
#include "ui/animation_clock.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/page_navigator.h"
#include "ui/poster_card.h"
#include "ui/text_painter.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace vk {

QString SeriesDetailsScreen::loadFailedText()
{
    // The table is built once, on the first call, and shared by every page; the fixed text is the
    // key it is translated by.
    static const TranslationTable texts(translation_data::details());
    return AppLanguage::translate(texts, QStringLiteral("No se pudo cargar la serie. Inténtalo de nuevo."));
}

QString SeriesDetailsScreen::seasonPrefix()
{
    static const TranslationTable texts(translation_data::details());
    // A space is appended so that a season number can follow it directly, as seasonLabels and the
    // selector both do.
    return AppLanguage::translate(texts, QStringLiteral("Estación")) + QLatin1Char(' ');
}
namespace {

// A tile's layout name is this prefix plus its index, such as "tile:12"; handleTap and nearTiles
// read the index back with toInt.
const QString kTilePrefix = QStringLiteral("tile:");
// Chips are named by position, "chip:0", "chip:1" and so on, in the order chips() returns them.
const QString kChipPrefix = QStringLiteral("chip:");
const QString kBack = QStringLiteral("back");
const QString kSelector = QStringLiteral("selector");
const QString kGrid = QStringLiteral("grid");
// The item attribute whose trimmed value decides between the details request and the path that
// uses the item's own episodes.
const QString kSeriesIdKey = QStringLiteral("series_id");

constexpr double kMargin = 24;
constexpr double kTitleFont = 26;
constexpr double kPlotFont = 14;
constexpr double kSelectorWidth = 240;
constexpr double kSelectorHeight = 44;
constexpr double kBackSize = 44;
constexpr double kGap = 16;
constexpr double kRadius = 12;
constexpr double kSpinner = 40;
constexpr int kPlotLines = 3;
// The corner of a tile's picture, as the poster card rounds it.
constexpr double kTileRadius = 8;
// Room kept between the cursor and the canvas's edge when scrolling.
constexpr double kViewMargin = 16;
// Time given to drawing tiles ahead between two frames.
constexpr qint64 kPrepareSliceMs = 2;

using details::nonEmpty;

// The plot in at most three lines, the last cut with an ellipsis.
QStringList clampedLines(const QString &text, const QFont &font, double width, int maxLines)
{
    // Wrapping and cutting are left to the placeholder's own wrapper, so the plot is broken the
    // same way in layoutPage and in paintHeader.
    return PosterPlaceholder::wrap(text, font, width, maxLines);
}

SeriesDetailsScreen::SeriesInfoLoader &chosenInfoLoader()
{
    // One loader is shared by every page. It stays empty until setSeriesInfoLoader sets it, and
    // while it is empty _loadInfo asks the session instead.
    static SeriesDetailsScreen::SeriesInfoLoader loader;
    return loader;
}

} // namespace

void SeriesDetailsScreen::setSeriesInfoLoader(SeriesInfoLoader loader)
{
    // The new loader takes effect for every page from then on; a load that is already running
    // keeps the copy it took when it started.
    chosenInfoLoader() = std::move(loader);
}

SeriesDetailsScreen::SeriesDetailsScreen(MediaCatalogItemPtr item, PlaylistSessionPtr session,
                                         OnPlayEpisode onPlayEpisode, QWidget *parent)
    : KestrovaPage(parent), m_item(std::move(item)), m_session(std::move(session)),
      m_onPlayEpisode(std::move(onPlayEpisode))
{
    // Each of these three settings signals re-lays out the page while it is on its stack, which
    // repaints the resume marks on the tiles.
    AppMediaSettings::revision.subscribe(this, [this] { _onMediaSettingsChanged(); });
    // The tiles' marks: a position recorded or removed, auto-resume switched.
    AppMediaSettings::resumeRevision.subscribe(this, [this] { _onMediaSettingsChanged(); });
    AppMediaSettings::autoResume.subscribe(this, [this] { _onMediaSettingsChanged(); });
    // A language change re-lays out at once, because labels and their text widths change with it.
    AppLanguage::dependOn(this, [this] { relayoutInView(); });
    // Every picture arrival from the shared loader calls picturesChanged, which compares states
    // against the ones kept here and repaints only what changed on this page.
    connect(&NetworkImageLoader::instance(), &NetworkImageLoader::changed, this, [this] { picturesChanged(); });
    // Tiles next to the view are drawn between frames, one at a time, so a
    // move that scrolls a row in only puts kept pictures on the screen.
    m_prepareTimer.setSingleShot(true);
    // A single shot with zero interval runs prepareNext as soon as the event loop is free;
    // prepareNext starts the timer again when its slice runs out.
    m_prepareTimer.setInterval(0);
    connect(&m_prepareTimer, &QTimer::timeout, this, [this] { prepareNext(); });
    // The backdrop covers the whole page: what lies below need not be painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

SeriesDetailsScreen::~SeriesDetailsScreen() = default;

SeriesSeasonList *SeriesDetailsScreen::seasonList() const
{
    // Overlays are found by their type. Null means no season list is open, which openSeasonList
    // and keyReleaseEvent both rely on.
    for (const auto &overlay : overlays()) {
        if (auto *list = dynamic_cast<SeriesSeasonList *>(overlay.get()))
            return list;
    }
    return nullptr;
}

EpisodeStartChoice *SeriesDetailsScreen::startChoice() const
{
    // Same search for the resume-or-start choice; playAt opens one only when this returns null.
    for (const auto &overlay : overlays()) {
        if (auto *choice = dynamic_cast<EpisodeStartChoice *>(overlay.get()))
            return choice;
    }
    return nullptr;
}

// --- values shown ---

bool SeriesDetailsScreen::hasSeriesId() const
{
    // An attribute made only of whitespace counts as no id, so such a series takes the path that
    // uses the item's own episodes.
    return !m_item->attributes().value(kSeriesIdKey).trimmed().isEmpty();
}

QString SeriesDetailsScreen::pictureAddress() const
{
    // Until the details arrive, and also when their poster is empty, the item's own poster is
    // used.
    return m_seriesInfo ? nonEmpty(m_seriesInfo->poster(), m_item->poster()) : m_item->poster();
}

QString SeriesDetailsScreen::title() const
{
    // Same fallback for the title: the item's title stands in until, or unless, the details name
    // the series.
    return m_seriesInfo ? nonEmpty(m_seriesInfo->name(), m_item->title()) : m_item->title();
}

QStringList SeriesDetailsScreen::chips() const
{
    // From the series' details only: no fallback to the item's rating.
    QStringList chips;
    // Before the details arrive, or after they failed, there are no chips, so layoutPage places no
    // chip rows.
    if (!m_seriesInfo)
        return chips;
    if (!m_seriesInfo->genre().isEmpty())
        chips << m_seriesInfo->genre();
    // The rating gets a star in front of it so that it reads apart from the genre and the date.
    if (!m_seriesInfo->rating().isEmpty())
        chips << QStringLiteral("★ ") + m_seriesInfo->rating();
    if (!m_seriesInfo->releaseDate().isEmpty())
        chips << m_seriesInfo->releaseDate();
    return chips;
}

QStringList SeriesDetailsScreen::seasonLabels() const
{
    QStringList labels;
    if (m_seriesInfo) {
        // One label per season, in the reply's order. SeriesSeasonList indexes this list and
        // seriesInfo()->seasons() with the same row number.
        for (const SeriesSeason &season : m_seriesInfo->seasons())
            labels << seasonPrefix() + season.number();
    }
    return labels;
}

QString SeriesDetailsScreen::episodeLabel(const SeriesEpisode &episode)
{
    // Without an episode number the title stands alone, with no season or number prefix.
    if (episode.episodeNum().isEmpty())
        return episode.title();
    // Both numbers are padded to two digits: season "1", episode "5" and title "Pilot" give
    // "S01E05  Pilot". Longer numbers such as "123" stay whole.
    return QStringLiteral("S") + episode.season().rightJustified(2, u'0') + QStringLiteral("E") +
           episode.episodeNum().rightJustified(2, u'0') + QStringLiteral("  ") + episode.title();
}

QStringList SeriesDetailsScreen::tileTitles() const
{
    QStringList titles;
    // The chosen season's episodes take precedence over the legacy list whenever they are present.
    if (!m_seasonEpisodes.isEmpty()) {
        for (const SeriesEpisodePtr &episode : m_seasonEpisodes)
            titles << episodeLabel(*episode);
    } else {
        for (const MediaEpisodePtr &episode : m_legacyEpisodes)
            titles << episode->title();
    }
    return titles;
}

QString SeriesDetailsScreen::tileTitle(int index) const
{
    // An index out of range gives an empty title rather than failing, as tileAddress does.
    if (!m_seasonEpisodes.isEmpty())
        return index >= 0 && index < m_seasonEpisodes.size() ? episodeLabel(*m_seasonEpisodes.at(index)) : QString();
    return index >= 0 && index < m_legacyEpisodes.size() ? m_legacyEpisodes.at(index)->title() : QString();
}

int SeriesDetailsScreen::currentEpisodeCount() const
{
    // Counts from the same list that tileTitles and tileTitle read.
    return int(m_seasonEpisodes.isEmpty() ? m_legacyEpisodes.size() : m_seasonEpisodes.size());
}

QString SeriesDetailsScreen::tileAddress(int index) const
{
    // An index out of range gives an empty address, so tilePosition reports no position for it.
    if (index < 0 || index >= currentEpisodeCount())
        return {};
    // Addresses are kept per index because building one may ask the session for a stream address;
    // forgetAddresses drops them whenever the list changes.
    if (auto found = m_tileAddresses.constFind(index); found != m_tileAddresses.constEnd())
        return *found;
    const QString address = !m_seasonEpisodes.isEmpty() ? episodeAddress(*m_seasonEpisodes.at(index), m_session.get())
                                                        : m_legacyEpisodes.at(index)->url();
    m_tileAddresses.insert(index, address);
    return address;
}

std::optional<std::chrono::seconds> SeriesDetailsScreen::tilePosition(int index) const
{
    const QString address = tileAddress(index);
    // Looks up the position recorded under the episode's address; an empty address never looks
    // anything up.
    return address.isEmpty() ? std::nullopt : AppMediaSettings::resumePosition(address);
}

void SeriesDetailsScreen::forgetAddresses()
{
    // Must follow every change to either episode list; otherwise tiles would look up positions
    // under the addresses of the previous list.
    m_tileAddresses.clear();
}

QString SeriesDetailsScreen::areaText() const
{
    // An error comes before the empty case, so a failed load shows its own text and not "No
    // episodes found".
    if (m_errorText)
        return *m_errorText;
    if (currentEpisodeCount() == 0)
        return AppLanguage::translate(QStringLiteral("No episodes found"));
    return {};
}

// --- life cycle ---

void SeriesDetailsScreen::showEvent(QShowEvent *event)
{
    KestrovaPage::showEvent(event);
    // Focus is taken on every show so that keys reach the page; everything after this runs only on
    // the first show.
    setFocus(Qt::OtherFocusReason);
    if (m_started)
        return;
    // Loads once the page is on its stack, so the first answer has a page to land on.
    m_started = true;
    // The header picture is asked for before the load, so the item's own poster can show while the
    // details are on their way.
    updatePictures();
    // Not awaited here: the task runs on its own, and its guard decides whether its results are
    // applied to the page.
    _loadInfo();
}

QCoro::Task<void> SeriesDetailsScreen::_loadInfo()
{
    // A series without an id has no details on any server: its own episodes, without a request.
    if (!m_session || !hasSeriesId()) {
        // The legacy task is awaited inside this one, so the single task started by showEvent
        // covers both paths.
        auto legacy = _loadLegacyEpisodes();
        co_await std::move(legacy);
        co_return;
    }
    // Kept here: the page may be gone before the answer.
    const PlaylistSessionPtr session = m_session;
    // The loader is copied now; a later setSeriesInfoLoader does not change this request.
    const SeriesInfoLoader chosen = chosenInfoLoader();
    const MediaCatalogItemPtr item = m_item;
    // The guard is checked after the await, together with onStack(). If either fails, nothing on
    // the page is touched.
    const AsyncGuard guard(this);
    // A new load clears any earlier error, so the spinner and not the message is laid out while it
    // runs.
    m_errorText.reset();
    setLoading(true);
    SeriesInfoPtr info;
    QString failure;
    try {
        // A substituted loader, when one is set, replaces the session's request entirely.
        auto pending = chosen ? chosen(item) : session->loadSeriesInfo(item);
        info = co_await std::move(pending);
    } catch (const std::exception &error) {
        // Only the kind of the error is kept; it goes to the log and never onto the screen.
        failure = errorKind(error);
    }
    // Returning here also skips setLoading(false), since the page is gone or is no longer on its
    // stack.
    if (!guard || !onStack())
        co_return;
    // A null answer without an exception also takes the else branch, and the log then says "none".
    if (info) {
        m_seriesInfo = info;
        // The first key in the server's order, as the reply listed them.
        if (!info->seasons().isEmpty())
            m_selectedSeason = info->seasons().first().number();
        else if (!info->episodes().isEmpty())
            m_selectedSeason = info->episodes().first().first;
        // seasonChanged fills the tiles for the selected season and lays the page out. With
        // neither seasons nor episodes in the reply, the selected season stays as it was.
        seasonChanged();
    } else {
        // Only the fixed text; the log names the kind (a message may hold an address).
        devLog(QStringLiteral("Series details unavailable: ") + (failure.isEmpty() ? QStringLiteral("none") : failure));
        m_errorText = loadFailedText();
    }
    // Clears the spinner and lays out again, now with the header and either the tiles or the
    // message.
    setLoading(false);
}

QCoro::Task<void> SeriesDetailsScreen::_loadLegacyEpisodes()
{
    // Episodes the item already carries are used as they are, with no request and no spinner.
    if (!m_item->episodes().isEmpty()) {
        m_legacyEpisodes = m_item->episodes();
        forgetAddresses();
        relayoutInView();
        co_return;
    }
    // An M3U series line is its own episode; the cache keeps the line but not its episode.
    const QString url = m_item->url();
    // Only a line with an address of its own that is not an "xtream-series:" reference becomes a
    // single tile, built from the item's title, address and poster.
    if (!hasSeriesId() && !url.trimmed().isEmpty() && !url.startsWith(QStringLiteral("xtream-series:"))) {
        m_legacyEpisodes = {std::make_shared<const MediaEpisode>(m_item->title(), url, m_item->poster())};
        forgetAddresses();
        relayoutInView();
        co_return;
    }
    // Without a session nothing more can be fetched, and the list stays empty.
    if (!m_session)
        co_return;
    const PlaylistSessionPtr session = m_session;
    const MediaCatalogItemPtr item = m_item;
    const AsyncGuard guard(this);
    // Unlike the two paths above, this one waits on the network, so the spinner shows until it
    // ends.
    setLoading(true);
    QList<MediaEpisodePtr> episodes;
    try {
        auto pending = session->loadSeriesEpisodes(item);
        episodes = co_await std::move(pending);
    } catch (const std::exception &error) {
        // A failure leaves the list empty, which the page shows as a series with no episodes.
        devLog(QStringLiteral("Series episodes unavailable: ") + errorKind(error));
    }
    if (!guard || !onStack())
        co_return;
    // The list is assigned only once the page is known to still be on its stack; an empty result
    // replaces the list as well.
    m_legacyEpisodes = episodes;
    forgetAddresses();
    setLoading(false);
}

void SeriesDetailsScreen::_onMediaSettingsChanged()
{
    // Changes that arrive while the page is off its stack are ignored here.
    if (onStack())
        relayoutInView();
}

void SeriesDetailsScreen::setLoading(bool loading)
{
    m_loading = loading;
    // While loading, the page is repainted each frame so the spinner turns; m_spin holds the
    // connection that is dropped when loading ends.
    details::repaintEachFrame(this, m_spin, loading);
    // The layout switches between the spinner alone and the full page.
    relayoutInView();
}

void SeriesDetailsScreen::seasonChanged()
{
    // Takes the chosen season's episodes from the details; without details there are none.
    m_seasonEpisodes = m_seriesInfo ? m_seriesInfo->episodesOf(m_selectedSeason) : QList<SeriesEpisodePtr>();
    forgetAddresses();
    // The cursor goes back to the first tile of the new season.
    m_episodeIndex = 0;
    m_tilePictures.clear();
    // The last season's tiles: their memory goes before the new ones are drawn.
    m_tileParts.forget(QStringLiteral("picture|"));
    m_tileParts.forget(QStringLiteral("title|"));
    m_tileParts.forget(QStringLiteral("placeholder-title|"));
    // The "frame|" parts and the plain "placeholder" part are kept, since their names hold nothing
    // of the season. The scroll returns to the top.
    m_scroll = 0;
    relayoutInView();
}

void SeriesDetailsScreen::chooseSeason(const QString &number)
{
    // Set before seasonChanged, which reads it to pick the episodes.
    m_selectedSeason = number;
    seasonChanged();
}

// --- playing ---

QString SeriesDetailsScreen::episodeAddress(const SeriesEpisode &episode, const PlaylistSession *session)
{
    // An episode without a container extension is given "mp4".
    const QString extension =
        episode.containerExtension().isEmpty() ? QStringLiteral("mp4") : episode.containerExtension();
    // This placeholder address is what is returned when there is no server address or when
    // building the real one throws.
    QString address = QStringLiteral("xtream-episode:") + episode.id() + u'.' + extension;
    if (session && !session->serverUrl().isEmpty()) {
        try {
            // With a server address, the session builds the real stream address from the episode's
            // id and extension.
            address = session->buildStreamUrl(episode.id(), extension);
        } catch (const std::exception &) {
            // The placeholder goes on; it has no host, so the play road refuses it.
        }
    }
    return address;
}

void SeriesDetailsScreen::_playEpisode(const SeriesEpisode &episode, bool resume)
{
    // Without an action nothing is played, and no start request is set.
    if (!m_onPlayEpisode)
        return;
    // The series episode is passed on as a MediaEpisode made from its title, its address and its
    // image.
    auto played = std::make_shared<const MediaEpisode>(episode.title(), episodeAddress(episode, m_session.get()),
                                                       episode.image());
    // The start request is set before the play action runs, so the playback page finds it waiting
    // when it opens.
    startAt(played->url(), resume);
    // The action and the episode are captured by value, so the detached task can outlive this
    // page.
    details::runDetached([play = m_onPlayEpisode, played] { return play(played); });
}

void SeriesDetailsScreen::startAt(const QString &url, bool resume)
{
    // The play action carries the episode alone: the page it opens takes the position.
    const auto position = resume ? AppMediaSettings::resumePosition(url) : std::nullopt;
    // A position is looked up only when resuming. When none is recorded, the start request is
    // cleared, so a request left over from an earlier play does not apply to this one.
    if (position)
        MediaPlaybackScreen::startNextAt(url, *position);
    else
        MediaPlaybackScreen::clearStartRequest();
}

void SeriesDetailsScreen::playAt(int index)
{
    // Rejects indices outside the current list, and does nothing when there is no play action.
    if (index < 0 || index >= currentEpisodeCount() || !m_onPlayEpisode)
        return;
    // One OK must not silently pick for the user: resume or start over.
    if (tilePosition(index)) {
        // A choice that is already open is not opened a second time. The page is repainted either
        // way so the overlay shows.
        if (!startChoice())
            openOverlay(std::make_unique<EpisodeStartChoice>(*this, index));
        update();
        return;
    }
    // No position is recorded, so the episode plays from the start without asking.
    playTile(index, false);
}

void SeriesDetailsScreen::playTile(int index, bool resume)
{
    // Season episodes go through _playEpisode, which builds their address; legacy episodes carry
    // their own address.
    if (!m_seasonEpisodes.isEmpty()) {
        if (index >= 0 && index < m_seasonEpisodes.size())
            _playEpisode(*m_seasonEpisodes.at(index), resume);
        return;
    }
    // The legacy path checks for the action itself, since it does not go through _playEpisode.
    if (index < 0 || index >= m_legacyEpisodes.size() || !m_onPlayEpisode)
        return;
    startAt(m_legacyEpisodes.at(index)->url(), resume);
    details::runDetached([play = m_onPlayEpisode, episode = m_legacyEpisodes.at(index)] { return play(episode); });
}

void SeriesDetailsScreen::closePage()
{
    // The page is removed through the navigator it sits in; when none is found, nothing happens.
    if (PageNavigator *navigator = PageNavigator::of(this))
        navigator->remove(this);
}

void SeriesDetailsScreen::openSeasonList()
{
    // No list is opened without seasons, and none while one is already open.
    if (!m_seriesInfo || m_seriesInfo->seasons().isEmpty() || seasonList())
        return;
    int cursor = 0;
    const auto &seasons = m_seriesInfo->seasons();
    // The list opens with its cursor on the selected season. When no season matches it starts on
    // the first; when several match, on the last.
    for (int i = 0; i < seasons.size(); ++i) {
        if (seasons.at(i).number() == m_selectedSeason)
            cursor = i;
    }
    // The zone moves to the selector, so when the list closes the selector holds the focus and the
    // page is scrolled to the top.
    m_zone = Zone::selector;
    openOverlay(std::make_unique<SeriesSeasonList>(*this, cursor));
    relayoutInView();
}

// --- keys and pointer ---

bool SeriesDetailsScreen::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    // Back closes the page even while loading or after an error.
    if (isBackKey(key)) {
        closePage();
        return true;
    }
    // Other keys are left unhandled while loading, so they pass on.
    if (m_loading)
        return false;
    const int count = currentEpisodeCount();
    // Same test layoutPage uses to decide whether the selector is placed.
    const bool selectorShown = m_seriesInfo && !m_seriesInfo->seasons().isEmpty() && !m_errorText;
    if (m_zone == Zone::selector) {
        if (isEnterKey(key)) {
            // Enter acts only when the gate admits the press; keyReleaseEvent releases the gate
            // again.
            if (m_enterGate.admit(event))
                openSeasonList();
            return true;
        }
        // Down leaves the selector only when there is a tile to land on.
        if (key == Qt::Key_Down && count > 0 && !m_errorText) {
            m_zone = Zone::grid;
            relayoutInView();
            return true;
        }
        return false;
    }
    // After an error there are no tiles, so no grid key is handled.
    if (m_errorText)
        return false;
    // Up from the first row moves to the selector when it is shown; otherwise the key passes on.
    if (key == Qt::Key_Up && m_episodeIndex < columns) {
        if (!selectorShown)
            return false;
        m_zone = Zone::selector;
        relayoutInView();
        return true;
    }
    if (KeyCursor::isArrow(key)) {
        // The grid cursor gives the index for this arrow in the current layout direction, or none
        // at an edge, which leaves the key unhandled.
        const std::optional<int> next = KeyCursor::grid(count, columns, layoutDirection()).target(key, m_episodeIndex);
        if (!next)
            return false;
        moveCursorTo(*next);
        return true;
    }
    if (isEnterKey(key)) {
        // Enter on an empty grid passes on.
        if (count == 0)
            return false;
        if (m_enterGate.admit(event))
            playAt(m_episodeIndex);
        return true;
    }
    return false;
}

void SeriesDetailsScreen::moveCursorTo(int index)
{
    const int previous = m_episodeIndex;
    m_episodeIndex = index;
    const QRectF target = tileRect(index);
    const double height = layoutInput().size.height();
    // Tiles and the scroll sit on whole device pixels, a little off their place.
    const double slack = snapSlack();
    // A tile counts as in view when it is laid out and lies within the margins, with slack for
    // pixel snapping. A first-row tile also needs a zero scroll so the header shows above it. At
    // scale 2 the slack is 1, so a top at 15.5 still passes.
    const bool inView = pageLayout().has(kTilePrefix + QString::number(index)) && target.top() >= kViewMargin - slack &&
                        target.bottom() <= height - kViewMargin + slack && (index >= columns || m_scroll == 0);
    if (!inView) {
        // A tile out of view needs the full relayout, which scrolls it into view.
        relayoutInView();
        return;
    }
    // Nothing moves but the highlight: only the two tiles are painted again.
    const CanvasMapper map = mapper();
    // Only two tiles are repainted, the one losing the highlight and the one gaining it, each with
    // 6 units around for the focus ring.
    for (const int tile : {previous, index})
        update(map.toPixels(tileRect(tile).adjusted(-6, -6, 6, 6)).toAlignedRect());
}

void SeriesDetailsScreen::keyReleaseEvent(QKeyEvent *event)
{
    if (isEnterKey(event->key())) {
        // Every Enter release reaches the page's gate and the gate of any open overlay, since
        // either of them may have taken the press.
        m_enterGate.release(event);
        if (SeriesSeasonList *list = seasonList())
            list->releaseEnter(event);
        if (EpisodeStartChoice *choice = startChoice())
            choice->releaseEnter(event);
    }
    KestrovaPage::keyReleaseEvent(event);
}

void SeriesDetailsScreen::handleTap(const QString &name, QPointF)
{
    if (name == kBack) {
        closePage();
    } else if (name == kSelector) {
        openSeasonList();
    } else if (name.startsWith(kTilePrefix)) {
        // "tile:12" gives 12.
        const int index = name.mid(kTilePrefix.size()).toInt();
        // A tap puts the cursor on the tile before playing, so the highlight is there when a
        // choice opens over it.
        m_zone = Zone::grid;
        m_episodeIndex = index;
        relayoutInView();
        playAt(index);
    }
}

void SeriesDetailsScreen::handleHover(const QString &name, QPointF)
{
    // Only the back button has a tooltip; any other name clears it.
    setToolTip(name == kBack ? AppLanguage::translate(QStringLiteral("Back")) : QString());
}

// --- layout ---

QRectF SeriesDetailsScreen::tileRectIn(const PageLayout &layout, int index, double canvasWidth,
                                       Qt::LayoutDirection direction) const
{
    const QRectF grid = layout.rect(kGrid);
    // Reads the grid from the given layout, which must already hold it; with no grid, or a
    // negative index, the result is an empty rectangle.
    if (grid.isEmpty() || index < 0)
        return {};
    // With a grid 952 wide, a gap of 16 and 4 columns, each tile would be (952 - 48) / 4 = 226
    // wide, and its height is that width divided by tileAspect.
    const double tileWidth = (grid.width() - (columns - 1) * kGap) / columns;
    const double tileHeight = tileWidth / tileAspect;
    // Index 9 with 4 columns falls in row 2, column 1.
    const int row = index / columns;
    const int column = index % columns;
    const QRectF logical(grid.left() + column * (tileWidth + kGap), grid.top() + row * (tileHeight + kGap), tileWidth,
                         tileHeight);
    // The rectangle is mirrored for right-to-left, then its corner is rounded to device pixels: at
    // scale 1.5 a left of 100.2 becomes round(150.3) / 1.5 = 100.
    QRectF placed = CanvasMapper::mirrored(logical, canvasWidth, direction);
    // On whole device pixels: every tile then lies on the pixel grid alike,
    // so one kept frame picture serves them all.
    if (const double scale = canvasScale(); scale > 0)
        placed.moveTopLeft(
            QPointF(std::round(placed.left() * scale) / scale, std::round(placed.top() * scale) / scale));
    return placed;
}

double SeriesDetailsScreen::snapSlack() const
{
    // Without a scale there is no slack.
    const double scale = canvasScale();
    // Half a pixel of rounding the tile, a pixel of rounding the scroll, and room for error.
    return scale > 0 ? 2.0 / scale : 0;
}

QRectF SeriesDetailsScreen::tileRect(int index) const
{
    const PageLayoutInput input = layoutInput();
    // Uses the current layout, so it gives a rectangle only after a relayout has placed the grid.
    return tileRectIn(pageLayout(), index, input.size.width(), input.direction);
}

PageLayout SeriesDetailsScreen::layoutPage(const PageLayoutInput &input) const
{
    PageLayout layout;
    const double width = input.size.width();
    const double height = input.size.height();
    // A canvas with no size gets an empty layout, so nothing is hit or painted.
    if (width <= 0 || height <= 0)
        return layout;
    const auto place = [&](const QString &name, const QRectF &rect) {
        layout.set(name, CanvasMapper::mirrored(rect, width, input.direction));
    };
    // While loading, only the centred spinner is laid out and nothing else can be hit.
    if (m_loading) {
        place(QStringLiteral("spinner"), QRectF((width - kSpinner) / 2, (height - kSpinner) / 2, kSpinner, kSpinner));
        return layout;
    }
    const KestrovaTheme &theme = KestrovaTheme::current();
    const double left = kMargin;
    const double column = width - 2 * kMargin;
    // Everything below is shifted up by the scroll, so scrolling moves the header as well as the
    // grid.
    const double top = kMargin - m_scroll;

    place(QStringLiteral("picture"), QRectF(left, top, pictureWidth, pictureWidth * 1.5));
    place(kBack, QRectF(left + column - kBackSize, top, kBackSize, kBackSize));
    const double textLeft = left + pictureWidth + 20;
    // The text column sits between the picture and the back button: with a column of 1000 it is
    // 1000 - 220 - 20 - 44 - 16 = 700 wide.
    const double textWidth = column - pictureWidth - 20 - kBackSize - 16;
    double y = top;
    const QFontMetricsF titleMetrics(theme.font(kTitleFont, QFont::Bold));
    place(QStringLiteral("title"), QRectF(textLeft, y, textWidth, std::ceil(titleMetrics.height())));
    y += titleMetrics.height() + 10;
    if (const QStringList texts = chips(); !texts.isEmpty()) {
        double bottom = y;
        // layoutChips wraps the chips into rows and reports where the lowest row ends, through
        // bottom.
        const auto rects = details::layoutChips(texts, textLeft, y, textWidth, bottom);
        for (size_t i = 0; i < rects.size(); ++i)
            place(kChipPrefix + QString::number(i), rects[i]);
        y = bottom + 12;
    }
    if (m_seriesInfo && !m_seriesInfo->plot().isEmpty()) {
        const QFont font = theme.font(kPlotFont);
        const auto lines = clampedLines(m_seriesInfo->plot(), font, textWidth, kPlotLines);
        // The height is the number of wrapped lines times the line spacing, rounded up.
        const double plotHeight = std::ceil(lines.size() * QFontMetricsF(font).lineSpacing());
        place(QStringLiteral("plot"), QRectF(textLeft, y, textWidth, plotHeight));
        y += plotHeight;
    }
    // The header ends 20 below whichever is taller, the picture (1.5 times its width) or the text.
    y = std::max(y, top + pictureWidth * 1.5) + 20;

    // The selector appears only with seasons and no error, the same test handleKey uses.
    if (m_seriesInfo && !m_seriesInfo->seasons().isEmpty() && !m_errorText) {
        place(kSelector, QRectF(left, y, kSelectorWidth, kSelectorHeight));
        y += kSelectorHeight + 20;
    }
    const int count = currentEpisodeCount();
    if (m_errorText || count == 0) {
        // Centred in the rest of the page.
        const double areaTop = std::max(y, 0.0);
        // When the page is scrolled past the header the message starts at the canvas top, and it
        // is at least 80 tall.
        place(QStringLiteral("message"), QRectF(left, areaTop, column, std::max(80.0, height - areaTop - kMargin)));
        return layout;
    }
    const double tileWidth = (column - (columns - 1) * kGap) / columns;
    const double tileHeight = tileWidth / tileAspect;
    // Rows round up: 9 episodes in 4 columns take 3 rows. The grid is set before the tiles,
    // because tileRectIn reads its rectangle from this same layout.
    const int rows = (count + columns - 1) / columns;
    // The grid's rectangle spans the column, so it is its own mirror.
    layout.set(kGrid, QRectF(left, y, column, rows * tileHeight + (rows - 1) * kGap));
    // Only tiles in view are laid out (and hit): a season may hold hundreds.
    const int firstRow = std::max(0, int(std::floor(-y / (tileHeight + kGap))));
    // Tiles run from the first row that may reach the canvas top to the last row starting above
    // its bottom: a grid top of -500, rows 200 apart and a height of 800 give rows 2 to 6.
    const int lastRow = std::min(rows - 1, int(std::floor((height - y) / (tileHeight + kGap))));
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int c = 0; c < columns; ++c) {
            const int index = row * columns + c;
            // The last row may be only partly filled.
            if (index >= count)
                break;
            layout.set(kTilePrefix + QString::number(index), tileRectIn(layout, index, width, input.direction));
        }
    }
    return layout;
}

void SeriesDetailsScreen::relayoutInView()
{
    // A frame that paints the whole page comes first; drawing ahead resumes after it.
    m_prepareTimer.stop();
    // This first relayout places the grid, so the focused tile's rectangle can be measured.
    relayout();
    const double height = layoutInput().size.height();
    if (height > 0 && !m_loading) {
        double scroll = m_scroll;
        if (m_zone == Zone::selector) {
            // The header and the selector at the top.
            scroll = 0;
        } else if (currentEpisodeCount() > 0 && !m_errorText) {
            const QRectF focused = tileRect(m_episodeIndex);
            const double slack = snapSlack();
            // The scroll moves just far enough to bring the tile within the margin: a bottom at
            // 830 on an 800-high canvas raises the scroll by 830 - 784 = 46.
            if (focused.bottom() > height - kViewMargin + slack)
                scroll += focused.bottom() - (height - kViewMargin);
            else if (focused.top() < kViewMargin - slack)
                scroll -= kViewMargin - focused.top();
            // The first row always scrolls to the top so the header is visible, matching the test
            // in moveCursorTo.
            if (m_episodeIndex < columns)
                scroll = std::min(scroll, 0.0);
        }
        // The scroll never goes negative. It is then rounded up to a whole device pixel: at scale
        // 1.5, 100.3 gives ceil(150.45) / 1.5 = 100.67. The 1e-6 keeps a value already on a pixel
        // from moving up by one.
        scroll = std::max(0.0, scroll);
        // In whole device pixels: every tile keeps its place within a pixel,
        // so its kept picture fits it again after the scroll.
        if (const double scale = canvasScale(); scale > 0)
            scroll = std::ceil(scroll * scale - 1e-6) / scale;
        // A second relayout runs only when the scroll changed.
        if (scroll != m_scroll) {
            m_scroll = scroll;
            relayout();
        }
    }
    // Pictures are refreshed last, because nearTiles reads the final layout.
    updatePictures();
}

void SeriesDetailsScreen::updatePictures()
{
    const double scale = canvasScale();
    // The header picture is asked for again only when its address changes, for example when the
    // details bring their own poster, or when there is no viewer.
    if (const QString address = pictureAddress(); address != m_pictureFor || !m_picture) {
        m_pictureFor = address;
        m_picture = details::loadPicture(address, QRectF(0, 0, pictureWidth, pictureWidth * 1.5), scale);
    }
    // Pictures of the tiles in view and of a row either side (asked for
    // before they scroll in); a tile further away lets its download go.
    QHash<int, NetworkImageLoader::ViewerPtr> kept;
    const auto [first, last] = nearTiles();
    for (int index = first; index <= last; ++index) {
        // A viewer already held is reused so its download carries on.
        if (auto found = m_tilePictures.constFind(index); found != m_tilePictures.constEnd()) {
            kept.insert(index, *found);
            continue;
        }
        const QString image = !m_seasonEpisodes.isEmpty() ? m_seasonEpisodes.value(index)->image()
                                                          : m_legacyEpisodes.value(index)->image();
        // When loadPicture gives no viewer, the tile keeps none and is drawn with its placeholder.
        if (auto viewer = details::loadPicture(image, tileRect(index), scale))
            kept.insert(index, std::move(viewer));
    }
    // Viewers outside the near range are dropped here.
    m_tilePictures = std::move(kept);
    // The ready states and the header's state recorded here are the baseline that picturesChanged
    // compares against.
    m_tileReady.clear();
    for (auto it = m_tilePictures.cbegin(); it != m_tilePictures.cend(); ++it)
        m_tileReady.insert(it.key(), it.value()->state() == NetworkImageLoader::State::ready);
    // -1 stands for having no header viewer.
    m_headerPictureState = m_picture ? int(m_picture->state()) : -1;
    update();
}

std::pair<int, int> SeriesDetailsScreen::nearTiles() const
{
    const int count = currentEpisodeCount();
    // With no tile laid out, first stays at count and last at -1, and the empty range (0, -1)
    // results.
    int first = count;
    int last = -1;
    for (const auto &[name, rect] : pageLayout().rects()) {
        if (!name.startsWith(kTilePrefix))
            continue;
        const int index = name.mid(kTilePrefix.size()).toInt();
        first = std::min(first, index);
        last = std::max(last, index);
    }
    if (last < 0)
        return {0, -1};
    // The range is widened by one row on each side: tiles 8 to 19 with 4 columns are rows 2 to 4,
    // widened to indices 4 to 23 and then clipped to the last episode.
    first = std::max(0, (first / columns - 1) * columns);
    last = std::min(count - 1, (last / columns + 2) * columns - 1);
    return {first, last};
}

void SeriesDetailsScreen::picturesChanged()
{
    // Only what this page shows is painted again, and only where it changed.
    const CanvasMapper map = mapper();
    // The header is repainted only when its state differs from the one last recorded.
    if (const int state = m_picture ? int(m_picture->state()) : -1; state != m_headerPictureState) {
        m_headerPictureState = state;
        update(map.toPixels(pageLayout().rect(QStringLiteral("picture")).adjusted(-4, -4, 4, 4)).toAlignedRect());
    }
    bool offView = false;
    for (auto it = m_tilePictures.cbegin(); it != m_tilePictures.cend(); ++it) {
        const bool ready = it.value()->state() == NetworkImageLoader::State::ready;
        // operator[] inserts false for a viewer not yet recorded, so its first ready state counts
        // as a change.
        bool &shown = m_tileReady[it.key()];
        if (ready == shown)
            continue;
        shown = ready;
        // A tile that is laid out gets its own repaint; one out of view only marks that drawing
        // ahead is needed.
        if (pageLayout().has(kTilePrefix + QString::number(it.key())))
            update(map.toPixels(tileRect(it.key()).adjusted(-6, -6, 6, 6)).toAlignedRect());
        else
            offView = true;
    }
    // A frame on its way starts the drawing ahead itself, once it is on the screen.
    if (offView && !m_prepareTimer.isActive())
        m_prepareTimer.start();
}

void SeriesDetailsScreen::prepareNext()
{
    // Nothing is drawn ahead while loading, after an error, or while the page is hidden.
    if (m_loading || m_errorText || !isVisible())
        return;
    const int count = currentEpisodeCount();
    if (count == 0)
        return;
    const bool gridFocus = m_zone == Zone::grid;
    // Returns whether a new part was made; tiles out of range and tiles whose picture is still
    // loading return false.
    const auto prepareOne = [&](int index, bool focused) {
        if (index < 0 || index >= count)
            return false;
        // A picture on its way would make the tile again when it lands; its arrival starts drawing ahead.
        if (const auto viewer = m_tilePictures.value(index);
            viewer && viewer->state() == NetworkImageLoader::State::loading)
            return false;
        const QRectF rect = tileRect(index);
        const auto [card, key] = tileCard(index, tileTitle(index), focused);
        // Without a painter, drawTile only makes the missing parts for a later frame.
        return drawTile(nullptr, rect, card, key);
    };
    // Where the cursor may go next first, then the rows either side of the
    // view, nearest the cursor first; a few at a time, so a key waits little.
    const int cursor = m_episodeIndex;
    std::vector<std::pair<int, bool>> wanted;
    if (gridFocus) {
        // The neighbours are made in their highlighted form, since the cursor would land on them;
        // the cursor's own tile is made plain, for when the cursor leaves it.
        for (const int next : {cursor + 1, cursor - 1, cursor + columns, cursor - columns, cursor})
            wanted.emplace_back(next, next != cursor);
    }
    const auto [first, last] = nearTiles();
    // Then outward from the cursor, after before before, within the near range: a cursor at 10
    // gives 11, 9, 12, 8 and so on.
    for (int distance = 1; distance <= last - first; ++distance) {
        for (const int index : {cursor + distance, cursor - distance}) {
            if (index >= first && index <= last)
                wanted.emplace_back(index, false);
        }
    }
    QElapsedTimer spent;
    spent.start();
    for (const auto &[index, focused] : wanted) {
        // Time is checked only after a part has been made. Past 2 ms the timer starts again, and
        // the next call walks the list from the beginning.
        if (prepareOne(index, focused) && spent.elapsed() >= kPrepareSliceMs) {
            m_prepareTimer.start();
            return;
        }
    }
}

// --- painting ---

std::pair<PosterCard, QString> SeriesDetailsScreen::tileCard(int index, const QString &title, bool focused) const
{
    // There may be no viewer for this index.
    const auto viewer = m_tilePictures.value(index);
    PosterCard card;
    card.title = title;
    // The address is read from the same list as the tile's title.
    card.imageUrl =
        !m_seasonEpisodes.isEmpty() ? m_seasonEpisodes.value(index)->image() : m_legacyEpisodes.value(index)->image();
    card.focused = focused;
    // The image is set only once the picture is ready; otherwise drawTile uses the placeholder.
    const bool ready = viewer && viewer->state() == NetworkImageLoader::State::ready;
    if (ready)
        card.image = viewer->image();
    // The fields are index, highlight, ready, season, title and address; the last three are filled
    // in one arg call.
    const QString key = QStringLiteral("tile|%1|%2|%3|%4|%5|%6")
                            .arg(index)
                            .arg(int(focused))
                            .arg(int(ready))
                            .arg(m_selectedSeason, title, card.imageUrl);
    return {card, key};
}

bool SeriesDetailsScreen::drawTile(QPainter *painter, const QRectF &rect, const PosterCard &card, const QString &key)
{
    // Put together from kept parts: the picture (the same with or without
    // the highlight), the frame (the same for every tile) and the title
    // (the highlight brightens it). A highlight moving to a tile then paints
    // its title alone anew.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const PosterCard::Layout parts = card.layout(rect, 1.0, rtl);
    // Splits after the highlight field: "tile|12|1|0|2|Pilot|<address>" leaves
    // "|0|2|Pilot|<address>", which is shared by the plain and the highlighted tile.
    const int split = key.indexOf(u'|', key.indexOf(u'|', 5) + 1); // after "tile|<index>|<focused>"
    const QString rest = key.mid(split);
    // Stays false while painting; only preparing sets it.
    bool made = false;
    // Drawn, or (without a painter) made ready for a later frame.
    const auto part = [&](const QRectF &box, const QString &name, const std::function<void(QPainter &)> &draw) {
        if (painter)
            m_tileParts.paint(*painter, box, name, draw);
        else
            made = m_tileParts.prepare(box, name, draw) || made;
    };
    // A picture part is used only when there is both an image and an address.
    if (!card.image.isNull() && !card.imageUrl.isEmpty()) {
        part(parts.picture, QStringLiteral("picture") + rest, [&](QPainter &target) {
            PosterCard picture = card;
            // Drawn without frame or highlight, so a single kept picture serves both states of the
            // tile.
            picture.frame = false;
            picture.focused = false;
            // The title below lies outside this part.
            picture.title.clear();
            picture.paint(target, rect, 1.0);
        });
    } else {
        // The placeholder: its box is the same for every tile, only its title differs.
        part(parts.picture, QStringLiteral("placeholder"),
             [&](QPainter &target) { PosterPlaceholder{}.paint(target, parts.picture, 1.0, kTileRadius); });
        // The placeholder's title sits 10 units inside its box.
        const QRectF inner = parts.picture.adjusted(10, 10, -10, -10);
        part(inner, QStringLiteral("placeholder-title") + rest, [&](QPainter &target) {
            // The placeholder's lines, as it sets them: centred in the box.
            const QFont font = KestrovaTheme::current().font(PosterPlaceholder::fontSize, QFont::DemiBold);
            // Lines are centred vertically: three lines of 18 around a centre at 100 start at 73.
            target.setFont(font);
            target.setPen(kestrovaColor(KestrovaColors::text, 0.85));
            const QStringList lines =
                PosterPlaceholder::wrap(card.title, font, inner.width(), PosterPlaceholder::maxLines);
            const double line = QFontMetricsF(font).lineSpacing();
            double top = inner.center().y() - line * lines.size() / 2;
            for (const QString &text : lines) {
                target.drawText(QRectF(inner.left(), top, inner.width(), line),
                                int(Qt::AlignHCenter | Qt::TextSingleLine), text);
                top += line;
            }
        });
    }
    // The frame is named only by its highlight, so two kept frames serve every tile; this relies
    // on the tiles sharing one size on the pixel grid.
    part(rect, QStringLiteral("frame|%1").arg(int(card.focused)),
         [&](QPainter &target) { card.paintFrame(target, rect, 1.0, card.focused ? 1.0 : 0.0); });
    // The highlight is in the name because it changes the title's brightness.
    part(parts.title, QStringLiteral("title|%1").arg(int(card.focused)) + rest, [&](QPainter &target) {
        // The card's title lines, as the card sets them.
        const QFont font = KestrovaTheme::current().font(PosterCard::titleSize, QFont::DemiBold);
        target.setFont(font);
        // Text is full brightness when highlighted and 0.8 otherwise.
        target.setPen(kestrovaColor(KestrovaColors::text, card.focused ? 1.0 : 0.8));
        const int alignment = details::startAlignment(rtl) | int(Qt::TextSingleLine);
        const double line = QFontMetricsF(font).lineSpacing();
        double top = parts.title.top();
        for (const QString &text :
             PosterPlaceholder::wrap(card.title, font, parts.title.width(), PosterCard::titleLines)) {
            target.drawText(QRectF(parts.title.left(), top, parts.title.width(), line), alignment, text);
            top += line;
        }
    });
    // Reports whether any part was newly made, which prepareNext uses to measure its slice.
    return made;
}

void SeriesDetailsScreen::paintTile(QPainter &painter, const QRectF &rect, int index, const QString &title,
                                    bool focused)
{
    const auto [card, key] = tileCard(index, title, focused);
    drawTile(&painter, rect, card, key);
    // The mark is drawn over the kept parts, so a recorded position that changes needs no part
    // made again.
    if (const auto position = tilePosition(index)) {
        // Where the episode was left, at the foot of its picture: drawn
        // over the kept parts, so a recorded position needs none made again.
        const QRectF picture = card.layout(rect, 1.0, layoutDirection() == Qt::RightToLeft).picture;
        // The label is the recorded position, converted to milliseconds for formatPosition.
        const QString text =
            AppMediaSettings::formatPosition(std::chrono::duration_cast<std::chrono::milliseconds>(*position));
        const QFont font = KestrovaTheme::current().font(11, QFont::Bold);
        const double height = text::lineHeight(font) + 4;
        // The pill is as wide as the text plus its own height, which leaves room for the icon,
        // plus 10.
        const double width = text::width(font, text) + height + 10;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The pill sits at the bottom corner on the start side, 6 units in from both edges.
        const QRectF mark(rtl ? picture.right() - 6 - width : picture.left() + 6, picture.bottom() - 6 - height, width,
                          height);
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(kestrovaColor(KestrovaColors::background, 0.82));
        painter.drawRoundedRect(mark, height / 2, height / 2);
        const QColor accent = KestrovaTheme::current().colorScheme.primary;
        const double icon = height - 8;
        icons::play(painter, QRectF(mark.left() + 5, mark.top() + 4, icon, icon), accent);
        painter.setFont(font);
        painter.setPen(QColor(Qt::white));
        text::draw(painter, QRectF(mark.left() + icon + 8, mark.top(), mark.width() - icon - 12, mark.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text, text::Role::Number);
        // A thin line along the foot of the picture says "started" at a glance.
        QPainterPath corners;
        corners.addRoundedRect(picture, kTileRadius, kTileRadius);
        // Clipped to the picture's rounded shape so the 3-unit bar follows its corners; restore
        // then lifts the clip.
        painter.setClipPath(corners, Qt::IntersectClip);
        painter.setBrush(accent);
        painter.drawRect(QRectF(picture.left(), picture.bottom() - 3, picture.width(), 3));
        painter.restore();
    }
}

void SeriesDetailsScreen::paintHeader(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int start = details::startAlignment(rtl);
    // The kept box spans every header part, with 4 units of margin around it.
    QRectF box = layout.rect(QStringLiteral("picture")) | layout.rect(kBack) | layout.rect(QStringLiteral("title"));
    for (const auto &[name, rect] : layout.rects()) {
        if (name.startsWith(kChipPrefix) || name == u"plot")
            box |= rect;
    }
    const bool ready = m_picture && m_picture->state() == NetworkImageLoader::State::ready;
    // The key holds everything the header shows, with the plot entered as its hash; any change
    // draws it anew, otherwise the kept image is copied.
    const QString key = QStringLiteral("header|%1|%2|%3|%4|%5|%6")
                            .arg(title(), chips().join(u'\n'), m_pictureFor)
                            .arg(qHash(m_seriesInfo ? m_seriesInfo->plot() : QString()))
                            .arg(int(ready))
                            .arg(theme.textScale);
    m_paintCache.paint(painter, box.adjusted(-4, -4, 4, 4), key, [&](QPainter &painter) {
        // Everything in this closure runs only when no image is kept under the key.
        details::paintPicture(painter, layout.rect(QStringLiteral("picture")), m_picture.get(), title(), kRadius);

        const QFont titleFont = theme.font(kTitleFont, QFont::Bold);
        const QRectF titleRect = layout.rect(QStringLiteral("title"));
        painter.setFont(titleFont);
        painter.setPen(QColor(Qt::white));
        // The title is one line, elided at the end when it is too wide.
        details::drawText(painter, titleRect,
                          QFontMetricsF(titleFont).elidedText(title(), Qt::ElideRight, titleRect.width()),
                          start | Qt::AlignVCenter);

        const QStringList chipTexts = chips();
        for (qsizetype i = 0; i < chipTexts.size(); ++i)
            details::paintMetaChip(painter, layout.rect(kChipPrefix + QString::number(i)), chipTexts.at(i));

        if (layout.has(QStringLiteral("plot"))) {
            const QFont font = theme.font(kPlotFont);
            const QRectF rect = layout.rect(QStringLiteral("plot"));
            const double line = QFontMetricsF(font).lineSpacing();
            painter.setFont(font);
            painter.setPen(QColor(255, 255, 255, 200));
            double y = rect.top();
            // The same clamped lines as in layoutPage, so the plot fills exactly the height
            // reserved for it.
            for (const QString &text : clampedLines(m_seriesInfo->plot(), font, rect.width(), kPlotLines)) {
                details::drawText(painter, QRectF(rect.left(), y, rect.width(), line), text, start | Qt::AlignVCenter);
                y += line;
            }
        }

        const QRectF back = layout.rect(kBack);
        painter.save();
        painter.setPen(QPen(QColor(255, 255, 255, 70), 1));
        painter.setBrush(QColor(255, 255, 255, 20));
        painter.drawEllipse(back);
        painter.restore();
        // The arrow sits 11 units inside the circle and points the other way in right-to-left.
        details::paintBackArrow(painter, back.adjusted(11, 11, -11, -11), QColor(Qt::white), rtl);
    });
}

void SeriesDetailsScreen::paintBackground(QPainter &painter, QSizeF canvas)
{
    // The ordinary backdrop, kept here in the window's own pixels: copied one
    // to one, it costs a scrolling frame far less than drawing it scaled.
    const QRectF box(QPointF(0, 0), canvas);
    // Kept as an opaque image, matching the opaque-paint attribute set in the constructor.
    m_paintCache.paint(
        painter, box, QStringLiteral("backdrop"),
        [&](QPainter &target) { KestrovaPage::paintBackground(target, canvas); }, QImage::Format_RGB32);
}

void SeriesDetailsScreen::paintPage(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int start = details::startAlignment(rtl);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (m_loading) {
        // While loading, only the spinner is painted; repaintEachFrame keeps these frames coming.
        details::paintSpinner(painter, layout.rect(QStringLiteral("spinner")), AnimationClock::instance().now());
        return;
    }
    paintHeader(painter, layout);

    if (layout.has(kSelector)) {
        const QRectF rect = layout.rect(kSelector);
        // The ring shows only while the selector holds the zone.
        if (m_zone == Zone::selector)
            details::paintFocusRing(painter, rect, 10);
        KestrovaPanelDecoration(QColor(255, 255, 255, 40), KestrovaBorder{QColor(255, 255, 255, 60), 1},
                                KestrovaCornerRadius::all(10))
            .paint(painter, rect);
        painter.setFont(theme.font(15, QFont::DemiBold));
        painter.setPen(QColor(Qt::white));
        // There is no label until a season has been chosen.
        const QString label = m_selectedSeason.isEmpty() ? QString() : seasonPrefix() + m_selectedSeason;
        painter.drawText(rtl ? rect.adjusted(40, 0, -14, 0) : rect.adjusted(14, 0, -40, 0),
                         start | int(Qt::AlignVCenter), label);
        // The chevron sits on the end side, 10 units in from it.
        const QRectF chevron(rtl ? rect.left() + 10 : rect.right() - 34, rect.center().y() - 12, 24, 24);
        details::paintChevronDown(painter, chevron, QColor(Qt::white));
    }

    if (layout.has(QStringLiteral("message"))) {
        painter.setFont(theme.font(16, QFont::DemiBold));
        // Error text is drawn in the error colour; the "No episodes found" text in dimmed white.
        painter.setPen(m_errorText ? kestrovaColor(KestrovaColors::error) : QColor(255, 255, 255, 200));
        painter.drawText(layout.rect(QStringLiteral("message")), int(Qt::AlignCenter | Qt::TextWordWrap), areaText());
        // Both caches end the frame on this path too.
        m_paintCache.endFrame();
        m_tileParts.endFrame();
        return;
    }
    // Only the tiles the frame paints over: a moving highlight repaints two.
    const QRegion region = painter.paintEngine() ? painter.paintEngine()->systemClip() : QRegion();
    // Without a paint engine the region is empty and every laid-out tile is painted; otherwise
    // each tile is tested in device pixels through the combined transform.
    const QTransform toDevice = painter.combinedTransform();
    for (const auto &[name, rect] : layout.rects()) {
        if (!name.startsWith(kTilePrefix))
            continue;
        if (!region.isEmpty() && !region.intersects(toDevice.mapRect(rect).toAlignedRect()))
            continue;
        const int index = name.mid(kTilePrefix.size()).toInt();
        // The highlight shows only while the grid holds the zone.
        paintTile(painter, rect, index, tileTitle(index), m_zone == Zone::grid && index == m_episodeIndex);
    }
    m_paintCache.endFrame();
    m_tileParts.endFrame();
    // Drawing ahead follows the frame, so it never holds one back.
    m_prepareTimer.start();
}

// --- the season list ---

SeriesSeasonList::SeriesSeasonList(SeriesDetailsScreen &page, int cursor) : m_page(page), m_cursor(cursor) {}

int SeriesSeasonList::firstShown() const
{
    const int count = int(m_page.seasonLabels().size());
    // With 6 visible rows, 10 seasons and the cursor at 7: clamp(4, 0, 4) = 4, so rows 4 to 9
    // show; a cursor at 1 gives 0.
    return std::clamp(m_cursor - visibleRows / 2, 0, std::max(0, count - visibleRows));
}

QRectF SeriesSeasonList::frame() const
{
    const QRectF selector = m_page.pageLayout().rect(kSelector);
    const double canvasHeight = m_page.layoutInput().size.height();
    const int rows = std::min(visibleRows, int(m_page.seasonLabels().size()));
    // The list hangs 6 below the selector, just as wide, with 8 units of padding around its rows.
    QRectF box(selector.left(), selector.bottom() + 6, selector.width(), rows * rowHeight + 8);
    // It moves up when it would pass 8 above the canvas bottom, and then may cover the selector.
    if (box.bottom() > canvasHeight - 8)
        box.moveBottom(canvasHeight - 8);
    return box;
}

QRectF SeriesSeasonList::rowRect(int index) const
{
    const QRectF box = frame();
    // Rows are placed counting from the first one shown.
    return QRectF(box.left() + 4, box.top() + 4 + (index - firstShown()) * rowHeight, box.width() - 8, rowHeight);
}

int SeriesSeasonList::rowAt(QPointF point) const
{
    const int count = int(m_page.seasonLabels().size());
    // Only the rows shown can be hit; anywhere else gives -1.
    for (int i = firstShown(); i < std::min(count, firstShown() + visibleRows); ++i) {
        if (rowRect(i).contains(point))
            return i;
    }
    return -1;
}

void SeriesSeasonList::paint(QPainter &painter, const PageLayoutInput &input)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const QStringList labels = m_page.seasonLabels();
    const QRectF box = frame();
    painter.save();
    KestrovaPanelDecoration(kestrovaColor(KestrovaColors::surface), KestrovaBorder{QColor(255, 255, 255, 60), 1},
                            KestrovaCornerRadius::all(10))
        .paint(painter, box);
    painter.fillRect(box.adjusted(1, 1, -1, -1), kestrovaColor(KestrovaColors::surface, 0.92));
    painter.setFont(theme.font(15));
    const bool rtl = input.direction == Qt::RightToLeft;
    for (int i = firstShown(); i < std::min(int(labels.size()), firstShown() + visibleRows); ++i) {
        const QRectF row = rowRect(i);
        // The cursor's ring and the selected season's colour are separate, so both show at once.
        if (i == m_cursor)
            details::paintFocusRing(painter, row.adjusted(2, 2, -2, -2), 8);
        // Seasons and labels are indexed alike, in the reply's order.
        const bool selected = m_page.seriesInfo()->seasons().at(i).number() == m_page.selectedSeason();
        painter.setPen(selected ? theme.colorScheme.primary : QColor(Qt::white));
        painter.drawText(row.adjusted(12, 0, -12, 0), details::startAlignment(rtl) | int(Qt::AlignVCenter),
                         labels.at(i));
    }
    painter.restore();
}

bool SeriesSeasonList::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    const int count = int(m_page.seasonLabels().size());
    if (isBackKey(key)) {
        // Back closes only the list; the page stays open.
        close();
        return true;
    }
    if (isEnterKey(key)) {
        // An Enter the gate does not admit is still consumed.
        if (!m_enterGate.admit(event))
            return true;
        // The season number and the page are taken before close(), and nothing of the list is read
        // after it.
        const QString number = m_page.seriesInfo()->seasons().at(m_cursor).number();
        SeriesDetailsScreen &page = m_page;
        close();
        page.chooseSeason(number);
        return true;
    }
    // Other keys move the cursor along the column; a key the cursor does not take passes on.
    if (const std::optional<int> next = KeyCursor::column(count).target(key, m_cursor)) {
        m_cursor = *next;
        return true;
    }
    return false;
}

bool SeriesSeasonList::handleTap(QPointF point)
{
    const int row = rowAt(point);
    SeriesDetailsScreen &page = m_page;
    // Any tap closes the list. A tap on a row also chooses that season; a tap elsewhere only
    // closes.
    close();
    if (row >= 0)
        page.chooseSeason(page.seriesInfo()->seasons().at(row).number());
    return true;
}

void SeriesSeasonList::handleHover(QPointF point)
{
    // Hovering moves the cursor without choosing anything.
    if (const int row = rowAt(point); row >= 0)
        m_cursor = row;
}

// --- resume or start over ---

EpisodeStartChoice::EpisodeStartChoice(SeriesDetailsScreen &page, int index) : m_page(page), m_index(index) {}

QString EpisodeStartChoice::title() const
{
    // The title is read from the page each time it is asked for.
    return m_page.tileTitle(m_index);
}

QString EpisodeStartChoice::resumeLabel() const
{
    const auto position = m_page.tilePosition(m_index);
    // Without a recorded position the label has no time.
    if (!position)
        return AppLanguage::translate(QStringLiteral("Resume from"));
    return AppLanguage::translate(QStringLiteral("Resume from")) + u' ' +
           AppMediaSettings::formatPosition(std::chrono::duration_cast<std::chrono::milliseconds>(*position));
}

QString EpisodeStartChoice::startLabel()
{
    return AppLanguage::translate(QStringLiteral("Start from beginning"));
}

EpisodeStartChoice::Rects EpisodeStartChoice::rects(const PageLayoutInput &input) const
{
    const double w = input.size.width();
    const double h = input.size.height();
    const double ts = input.textScale;
    const KestrovaTheme &theme = KestrovaTheme::current();
    // The box is at most 440 wide and keeps 24 from each edge on a narrow canvas, with 28 of
    // padding on each side.
    const double boxWidth = std::min(440.0, w - 48);
    const double inner = boxWidth - 56;
    const QFont titleFont = theme.font(18, QFont::Bold);
    // The title takes up to two lines.
    const double titleHeight = text::lineHeight(titleFont, text::lineCount(titleFont, title(), inner, 2)) + 2;
    // Buttons grow with the text scale and are rounded up.
    const double buttonHeight = std::ceil(44 * ts);
    // With a text scale of 1 and a one-line title 24 tall: 28 + 24 + 18 + 44 + 12 + 44 + 28 = 198.
    const double boxHeight = 28 + titleHeight + 18 + buttonHeight + 12 + buttonHeight + 28;
    Rects r;
    r.box = QRectF((w - boxWidth) / 2, (h - boxHeight) / 2, boxWidth, boxHeight);
    r.title = QRectF(r.box.left() + 28, r.box.top() + 28, inner, titleHeight);
    r.resume = QRectF(r.title.left(), r.title.bottom() + 18, inner, buttonHeight);
    // The start button sits 12 below the resume button.
    r.start = r.resume.translated(0, buttonHeight + 12);
    return r;
}

void EpisodeStartChoice::paint(QPainter &painter, const PageLayoutInput &input)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const Rects r = rects(input);
    const bool rtl = input.direction == Qt::RightToLeft;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The whole page behind the dialog is dimmed.
    painter.fillRect(QRectF(QPointF(0, 0), input.size), kestrovaColor(KestrovaColors::background, 0.72));
    painter.setPen(QPen(theme.dialog.shape.color, theme.dialog.shape.width));
    painter.setBrush(theme.dialog.color);
    painter.drawRoundedRect(r.box, 18, 18);

    painter.setFont(theme.font(18, QFont::Bold));
    painter.setPen(theme.colorScheme.onSurface);
    text::drawWrapped(painter, r.title, Qt::Alignment(details::startAlignment(rtl)) | Qt::AlignTop, title(), 2);

    const auto button = [&](const QRectF &rect, const QString &label, bool filled, bool highlighted) {
        const double radius = rect.height() / 2;
        if (highlighted)
            details::paintFocusRing(painter, rect, radius);
        painter.setPen(Qt::NoPen);
        painter.setBrush(filled ? theme.colorScheme.primary : theme.raisedButton.fill);
        painter.drawRoundedRect(rect, radius, radius);
        const QColor ink = filled ? theme.colorScheme.onPrimary : theme.raisedButton.foreground;
        const double icon = 20;
        const QRectF iconBox(rtl ? rect.right() - 18 - icon : rect.left() + 18, rect.center().y() - icon / 2, icon,
                             icon);
        icons::play(painter, iconBox, ink);
        painter.setFont(theme.font(14, QFont::DemiBold));
        painter.setPen(ink);
        text::draw(painter, rect.adjusted(icon + 30, 0, -(icon + 30), 0), Qt::AlignCenter, label, text::Role::Chip);
    };
    // Resume is the filled button; the highlight follows m_resume.
    button(r.resume, resumeLabel(), true, m_resume);
    button(r.start, startLabel(), false, !m_resume);
    painter.restore();
}

void EpisodeStartChoice::choose(bool resume)
{
    // The page and the index are taken before close(), and only they are used after it.
    SeriesDetailsScreen &page = m_page;
    const int index = m_index;
    close();
    page.playTile(index, resume);
    // The page is repainted so the closed overlay disappears.
    page.update();
}

bool EpisodeStartChoice::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    if (isBackKey(key)) {
        // Back closes without playing.
        close();
        m_page.update();
        return true;
    }
    if (isEnterKey(key)) {
        // An Enter the gate does not admit is still consumed.
        if (m_enterGate.admit(event))
            choose(m_resume);
        return true;
    }
    // One above the other: Up and Down mean the same in either direction.
    if (const std::optional<int> next = KeyCursor::column(2).target(key, m_resume ? 0 : 1)) {
        // Row 0 is resume and row 1 is start.
        m_resume = *next == 0;
        m_page.update();
    }
    // Every key returns true, including keys that move nothing.
    return true;
}

bool EpisodeStartChoice::handleTap(QPointF point)
{
    const Rects r = rects(m_page.layoutInput());
    // A tap on a button chooses it; outside the box it closes the choice; inside the box but off
    // the buttons nothing happens.
    if (r.resume.contains(point)) {
        choose(true);
    } else if (r.start.contains(point)) {
        choose(false);
    } else if (!r.box.contains(point)) {
        close();
        m_page.update();
    }
    return true;
}

void EpisodeStartChoice::handleHover(QPointF point)
{
    const Rects r = rects(m_page.layoutInput());
    // Off both buttons the current highlight stays.
    const bool resume = r.resume.contains(point) ? true : r.start.contains(point) ? false : m_resume;
    // The page is repainted only when the highlight changes.
    if (resume != m_resume) {
        m_resume = resume;
        m_page.update();
    }
}

} // namespace vk
