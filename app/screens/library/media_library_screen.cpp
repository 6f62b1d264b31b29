/*
 * A movies or series library page: a toolbar with the brand, a search field, the section bar and a
 * back button; a sidebar of three fixed rows and the categories; and a grid of posters. The page's
 * state (selection, search query, grid and sidebar cursor, scrolls) feeds a MediaLibraryCatalog
 * built lazily from the session on first show, and rebuild turns that state into counts, the focus
 * frame's animation, scroll positions and a new layout. Painting leans on caches: a backdrop image
 * keyed by its device area, sidebar and toolbar pictures keyed by what they show, and a bounded
 * most-recently-used set of tile pictures. When the backdrop is opaque at ratio 1 the backdrop,
 * sidebar and toolbar are composed into one image. Posters are asked for only in the rows in view
 * and one ahead, and an idle timer draws the neighbouring rows in advance.
 */
#include "screens/library/media_library_screen.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "screens/details/movie_details_screen.h"
#include "screens/details/series_details_screen.h"
#include "ui/animation_clock.h"
#include "ui/brand_logo.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/key_cursor.h"
#include "ui/page_navigator.h"
#include "ui/parental_pin_request.h"
#include "ui/poster_card.h"
#include "ui/search_field.h"
#include "ui/text_painter.h"
#include "ui/transient_message.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vk {

namespace {

// The details pages of the app, with the library page's actions.
QWidget *detailsPage(const MediaDetailsRequest &request)
{
    // Movies get the page with play and trailer actions; everything else the series page with its
    // episode action.
    const MediaLibraryActions &actions = request.actions;
    if (request.movie)
        return new MovieDetailsScreen(request.item, request.session, actions.onPlay, actions.onPlayTrailer);
    return new SeriesDetailsScreen(request.item, request.session, actions.onPlayEpisode);
}

MediaLibraryScreen::DetailsFactory &detailsFactory()
{
    // A function-local static, so the default is in place before the first setDetailsFactory call.
    static MediaLibraryScreen::DetailsFactory factory = &detailsPage;
    return factory;
}

constexpr double margin = 16, rowGap = 4, sidebarPadding = 8;
// Prefixes of the layout's rect names; the row or tile index follows, as in "tile:12", and
// laidOutTiles and handleTap parse it back.
const QString kTile = QStringLiteral("tile:");
const QString kRow = QStringLiteral("row:");

bool isOpaque(const QImage &image)
{
    // Reads each line as 32-bit pixels, as the ARGB32 premultiplied images it is given are; it
    // stops at the first pixel that is not fully opaque.
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}

// The largest band around the middle of a picture that is opaque all over
// (empty when its middle is not).
QRect opaqueMiddle(const QImage &image)
{
    // First pass: for each row whose middle pixel is opaque, grows a run left and right while
    // pixels stay opaque; rows with a see-through middle keep the empty run {0, -1}.
    const int w = image.width(), h = image.height(), cx = w / 2;
    // Per row, the opaque run through the middle column.
    std::vector<std::pair<int, int>> runs(size_t(h), {0, -1});
    int widest = 0;
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        if (qAlpha(line[cx]) != 255)
            continue;
        int l = cx, r = cx;
        while (l > 0 && qAlpha(line[l - 1]) == 255)
            --l;
        while (r + 1 < w && qAlpha(line[r + 1]) == 255)
            ++r;
        runs[size_t(y)] = {l, r};
        widest = std::max(widest, r - l + 1);
    }
    // The longest stretch of rows whose runs are nearly the widest.
    const auto wide = [&](int y) { return runs[size_t(y)].second - runs[size_t(y)].first + 1 >= widest * 9 / 10; };
    int bestTop = 0, bestRows = 0;
    for (int y = 0; y < h;) {
        if (!wide(y)) {
            ++y;
            continue;
        }
        const int top = y;
        while (y < h && wide(y))
            ++y;
        if (y - top > bestRows) {
            bestTop = top;
            bestRows = y - top;
        }
    }
    // Bands under 16 pixels either way are not worth splitting, and the tile is then blended
    // whole.
    if (widest < 16 || bestRows < 16)
        return {};
    // Intersecting the chosen rows' runs gives a rectangle opaque in every pixel: runs [10,190]
    // and [12,195] leave columns 12 to 190.
    int left = 0, right = w - 1;
    for (int y = bestTop; y < bestTop + bestRows; ++y) {
        left = std::max(left, runs[size_t(y)].first);
        right = std::min(right, runs[size_t(y)].second);
    }
    return QRect(left, bestTop, right - left + 1, bestRows);
}

QString translated(const char *text)
{
    return AppLanguage::translate(QString::fromUtf8(text));
}

} // namespace

void MediaLibraryScreen::setDetailsFactory(DetailsFactory factory)
{
    // An empty factory puts the built-in details pages back.
    detailsFactory() = factory ? std::move(factory) : DetailsFactory(&detailsPage);
}

namespace {
QPointer<NetworkImageLoader> &chosenLoader()
{
    // A QPointer, so a loader that is destroyed turns null and posterLoader falls back to the
    // shared instance.
    static QPointer<NetworkImageLoader> loader;
    return loader;
}
} // namespace

void MediaLibraryScreen::setPosterLoader(NetworkImageLoader *loader)
{
    chosenLoader() = loader;
}

NetworkImageLoader &MediaLibraryScreen::posterLoader()
{
    return chosenLoader() ? *chosenLoader() : NetworkImageLoader::instance();
}

// The section bar's callback clears its key cursor, tells the config's callback, then rebuilds for
// the new section.
MediaLibraryScreen::MediaLibraryScreen(MediaLibraryConfig config, QWidget *parent)
    : KestrovaPage(parent), m_config(std::move(config)), m_message(new TransientMessage(this)),
      m_search(new QLineEdit(this))
{
    setFocusPolicy(Qt::StrongFocus);
    m_bar.selected = m_config.section;
    m_bar.onSectionChanged = [this](MediaLibrarySection section) {
        m_bar.keyCursor.reset();
        if (m_config.onSectionChanged)
            m_config.onSectionChanged(section);
        rebuild();
    };
    m_search->setPlaceholderText(isMovies() ? QString::fromUtf8("Buscar película...")
                                            : QString::fromUtf8("Buscar serie..."));
    m_search->setFrame(false);
    // Click focus only, so arrow keys never land in the field on their own; the event filter hands
    // Back, Enter and Down back to the page.
    m_search->setFocusPolicy(Qt::ClickFocus);
    m_search->installEventFilter(this);
    followSearchFocus(m_search, this);
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) { setQuery(text); });
    connect(m_message, &TransientMessage::changed, this, qOverload<>(&QWidget::update));
    // A zero-interval single shot runs renderAhead once the event loop is idle after a paint;
    // paintGrid restarts it.
    m_renderAhead.setSingleShot(true);
    m_renderAhead.setInterval(0);
    connect(&m_renderAhead, &QTimer::timeout, this, [this] { renderAhead(); });
    connect(&posterLoader(), &NetworkImageLoader::changed, this, [this] {
        if (isVisible())
            update();
    });

    AppMediaSettings::revision.subscribe(this, [this] { onMediaSettingsChanged(); });
    AppMediaSettings::favouritesRevision.subscribe(this, [this] { onFavouritesChanged(); });
    // The catalogue is told of the switch before the shared handler runs, so the rebuild that
    // follows already recomputes eligibility.
    AppParentalControls::blockAdultContent.subscribe(this, [this] {
        if (m_catalog)
            m_catalog->parentalChanged();
        onMediaSettingsChanged();
    });
    AppParentalControls::pinProtection.subscribe(this, [this] { onMediaSettingsChanged(); });
    AppLanguage::dependOn(this, [this] { rebuild(); });
    // The page opens on the All row, which is sidebar index 1.
    m_selection = {LibrarySelection::Row::all, std::nullopt};
    m_sidebarIndex = 1;
    rebuild();
}

MediaLibraryScreen::~MediaLibraryScreen()
{
    // The frame tick may be empty here when no focus animation is running.
    AnimationClock::instance().unsubscribe(m_frameTick);
}

void MediaLibraryScreen::restyle()
{
    // The style version is part of every layer key and of the search field's placement key, so
    // bumping it retires all kept pictures; tiles are dropped outright.
    ++m_styleVersion;
    m_tileCache.clear();
    m_tileOrder.clear();
    KestrovaPage::restyle();
}

// Size, direction, text scale, style version and language: any change here invalidates the
// sidebar, toolbar and every tile picture.
QString MediaLibraryScreen::layerKey() const
{
    const PageLayoutInput input = layoutInput();
    return QStringLiteral("%1x%2/%3/%4/%5/%6/")
        .arg(input.size.width())
        .arg(input.size.height())
        .arg(int(input.direction))
        .arg(input.textScale)
        .arg(m_styleVersion)
        .arg(AppLanguage::code());
}

void MediaLibraryScreen::ensureLayer(QPainter &painter, Layer &layer, const QRectF &rect, const QString &key,
                                     const std::function<void(QPainter &)> &draw)
{
    // Redrawn only when the key changed or nothing was drawn yet.
    if (layer.key == key && !layer.pixmap.isNull())
        return;
    const QTransform world = painter.worldTransform();
    // The picture is made in device pixels with two pixels of room on each side for antialiased
    // edges; it is stored with its device top-left so drawLayer can lay it down with no transform.
    const QRect device = world.mapRect(rect).toAlignedRect().adjusted(-2, -2, 2, 2);
    QPixmap pixmap(device.size().expandedTo(QSize(1, 1)));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHints(painter.renderHints());
    p.setLayoutDirection(painter.layoutDirection());
    p.setTransform(world * QTransform::fromTranslate(-device.left(), -device.top()));
    draw(p);
    p.end();
    layer = {key, pixmap, device.topLeft()};
}

void MediaLibraryScreen::drawLayer(QPainter &painter, const Layer &layer)
{
    painter.save();
    painter.resetTransform();
    painter.drawPixmap(layer.at, layer.pixmap);
    painter.restore();
}

MediaLibraryCatalog &MediaLibraryScreen::catalog()
{
    // Built on first use from the session's items and category list; the session must be set by
    // then. Its names are registered with the store right away.
    if (!m_catalog) {
        const PlaylistSession &session = *m_config.session;
        m_catalog.emplace(isMovies(), session.mediaItems(), session.categoriesFor(favouritesKind()));
        registerCategories();
    }
    return *m_catalog;
}

void MediaLibraryScreen::registerCategories()
{
    // The names the catalogue interned are the list's names, trimmed and
    // without repeats or blanks: what the store keeps of the whole list.
    AppMediaSettings::registerCategories(m_catalog->kind(), m_catalog->categoryNames(), true);
}

void MediaLibraryScreen::setSession(PlaylistSessionPtr session)
{
    // Pictures of the old session's posters are let go before the new items are shown.
    m_posters.clear();
    m_config.session = std::move(session);
    // Made again only if it was made already: a hidden page still builds nothing.
    if (m_catalog) {
        m_catalog.reset();
        catalog();
    }
    rebuild();
}

void MediaLibraryScreen::setSection(std::optional<MediaLibrarySection> section)
{
    m_config.section = section;
    m_bar.selected = section;
    update();
}

QWidget *MediaLibraryScreen::routePage() const
{
    // Climbs to the ancestor that sits directly in a PageNavigator, which is what the navigator
    // removes; with none it ends at the topmost ancestor.
    QWidget *page = const_cast<MediaLibraryScreen *>(this);
    while (page->parentWidget() && !qobject_cast<PageNavigator *>(page->parentWidget()))
        page = page->parentWidget();
    return page;
}

void MediaLibraryScreen::closeRoute()
{
    if (PageNavigator *navigator = PageNavigator::of(this))
        navigator->remove(routePage());
}

void MediaLibraryScreen::onMediaSettingsChanged()
{
    if (m_catalog)
        m_catalog->mediaSettingsChanged();
    // A page that is not on the navigator's stack only marks the catalogue and works nothing out.
    if (onStack())
        rebuild();
}

// ---- state ----

int MediaLibraryScreen::rowCount()
{
    return 3 + int(catalog().groups().size());
}

MediaLibraryCatalog::Tiles MediaLibraryScreen::visibleItems()
{
    return catalog().visible(m_selection, favouriteUrls(), m_searchQuery);
}

MediaLibraryScreen::SidebarRow MediaLibraryScreen::sidebarRow(int index)
{
    using Row = LibrarySelection::Row;
    // Index 0 is the history, 1 All and 2 favourites; from 3 on the index picks groups()[index -
    // 3].
    switch (index) {
    case 0:
        return {translated("Recently Watched"), catalog().historyCount(), m_selection.row == Row::history};
    case 1:
        return {translated("All"), catalog().eligibleCount(), m_selection.row == Row::all};
    case 2:
        return {translated("FAVOURITES"), catalog().favouritesCount(favouriteUrls()),
                m_selection.row == Row::favourites};
    default:
        break;
    }
    const auto &groups = catalog().groups();
    // Past the last group, or negative, a default row is returned.
    if (index < 0 || size_t(index - 3) >= groups.size())
        return {};
    const auto &group = groups[size_t(index - 3)];
    return {AppLanguage::translate(group.name), group.count,
            m_selection.row == Row::group && m_selection.group == group.name};
}

QList<MediaLibraryScreen::SidebarRow> MediaLibraryScreen::sidebarRows()
{
    QList<SidebarRow> rows;
    for (int i = 0; i < rowCount(); ++i)
        rows << sidebarRow(i);
    return rows;
}

int MediaLibraryScreen::selectedSidebarIndex()
{
    using Row = LibrarySelection::Row;
    switch (m_selection.row) {
    case Row::history:
        return 0;
    case Row::all:
        return 1;
    case Row::favourites:
        return 2;
    case Row::group:
        break;
    }
    // A selected category that is no longer among the groups falls back to the All row's index.
    const QString name = m_selection.group.value_or(QString());
    const auto &groups = catalog().groups();
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].name == name)
            return int(i) + 3;
    }
    return 1;
}

void MediaLibraryScreen::rebuild()
{
    // A page nobody sees works nothing out; it catches up when shown.
    if (!isVisible()) {
        update();
        return;
    }
    m_rowCount = rowCount();
    m_tileCount = int(visibleItems().size());
    // -1 means no tile is framed, as when the sidebar or the section bar holds the cursor.
    const int framed = (!m_sidebarFocused && !sectionBarFocused()) ? m_gridIndex : -1;
    // A move of the frame starts a cross-fade from the old tile to the new one; a single clock
    // subscription repaints each frame and ends itself once PosterCard::framePeriodMs has passed.
    if (framed != m_frameTo) {
        m_frameFrom = m_frameTo;
        m_frameTo = framed;
        m_frameStart = AnimationClock::instance().now();
        if (!m_frameTick) {
            m_frameTick = AnimationClock::instance().subscribe(this, [this](qint64 now) {
                update();
                if (now - m_frameStart >= PosterCard::framePeriodMs) {
                    AnimationClock::instance().unsubscribe(m_frameTick);
                    m_frameTick = {};
                }
            });
        }
    }
    keepCursorInView();
    relayout();
    update();
}

double MediaLibraryScreen::focusAmount(int index) const
{
    // Half way through the period the new tile's frame is at 0.5 and the old one's at 0.5; after
    // it, 1 and 0.
    const double t =
        std::clamp(double(AnimationClock::instance().now() - m_frameStart) / PosterCard::framePeriodMs, 0.0, 1.0);
    if (index == m_frameTo)
        return t;
    if (index == m_frameFrom)
        return 1 - t;
    return 0;
}

void MediaLibraryScreen::applySelection(int index, const std::vector<MediaLibraryCatalog::Group> &groups)
{
    using Row = LibrarySelection::Row;
    m_sidebarFocused = true;
    m_bar.keyCursor.reset();
    m_sidebarIndex = index;
    // An index past the groups selects a category with no name, which matches no entry and shows
    // an empty grid.
    if (index == 0)
        m_selection = {Row::history, std::nullopt};
    else if (index == 1)
        m_selection = {Row::all, std::nullopt};
    else if (index == 2)
        m_selection = {Row::favourites, std::nullopt};
    else if (index - 3 >= 0 && size_t(index - 3) < groups.size())
        m_selection = {Row::group, groups[size_t(index - 3)].name};
    else
        m_selection = {Row::group, std::nullopt};
    // A new row starts at its first tile.
    m_gridIndex = 0;
    rebuild();
}

QCoro::Task<void> MediaLibraryScreen::selectSidebarItem(int index)
{
    const QPointer<MediaLibraryScreen> self(this);
    // The counter is decremented by Done's destructor on every way out of the coroutine; its
    // QPointer skips that when the page is gone.
    ++m_selectionsPending;
    struct Done {
        QPointer<MediaLibraryScreen> page;
        ~Done()
        {
            if (page)
                --page->m_selectionsPending;
        }
    } done{self};
    // The rows as they are now: a later change must not shift the choice.
    const std::vector<MediaLibraryCatalog::Group> groups = catalog().groups();
    // Only category rows can be PIN protected; the fixed rows are selected straight away.
    if (index - 3 >= 0 && size_t(index - 3) < groups.size()) {
        auto admitting = ParentalPinRequest::admitCategory(this, groups[size_t(index - 3)].name);
        const bool admitted = co_await std::move(admitting);
        // While the PIN dialog was open the page may have been destroyed or taken off the stack.
        if (!self || !self->onStack())
            co_return;
        if (!admitted) {
            m_message->show(translated("Access denied"));
            // The cursor still moves onto the row, so the rows below stay
            // reachable; the selection and the grid stay.
            m_sidebarFocused = true;
            m_sidebarIndex = index;
            rebuild();
            co_return;
        }
    }
    applySelection(index, groups);
}

QCoro::Task<void> MediaLibraryScreen::openItem(MediaCatalogItemPtr item)
{
    if (!item)
        co_return;
    const QPointer<MediaLibraryScreen> self(this);
    // The item's category is the same one the catalogue filed it under, so the comparison with the
    // selected group matches.
    const QString category = MediaLibraryCatalog::categoryFor(*item, isMovies());
    // Adult items can stand outside their category (All, history, favourites,
    // search) while blocking is off; opening one asks unless its own row is
    // the one selected.
    const bool ownRowSelected = m_selection.row == LibrarySelection::Row::group && m_selection.group == category;
    if (!ownRowSelected) {
        auto admitting = ParentalPinRequest::admitCategory(this, category);
        const bool admitted = co_await std::move(admitting);
        if (!self || !self->onStack())
            co_return;
        if (!admitted) {
            m_message->show(translated("Access denied"));
            co_return;
        }
    }

    // The item is recorded in the history before the details page opens; the type string matches
    // what ensureHistory filters on.
    AppChannelRecord record(item->url(), item->title(), category,
                            isMovies() ? QStringLiteral("movie") : QStringLiteral("series"));
    bool failed = false;
    QString failure;
    try {
        auto writing = AppMediaSettings::recordChannelHistory(std::move(record));
        co_await std::move(writing);
    } catch (const std::exception &error) {
        // The details page opens all the same: a read-only store must not leave Enter dead.
        failed = true;
        failure = errorKind(error);
    }
    if (failed)
        devLog(QStringLiteral("Library history write failed: ") + failure);
    if (!self || !self->onStack())
        co_return;
    // The history moved, so the catalogue rereads it on the next use.
    catalog().mediaSettingsChanged();
    m_sidebarFocused = false;
    m_bar.keyCursor.reset();
    const auto &shown = visibleItems();
    // Found by pointer; an item no longer in the shown tiles gives -1, and then no tile is framed.
    m_gridIndex = int(shown.indexOf(item));
    rebuild();

    const DetailsFactory &make = detailsFactory();
    PageNavigator *navigator = PageNavigator::of(this);
    // No factory or no navigator: the history is recorded and the grid moves, but no page opens.
    if (!make || !navigator)
        co_return;
    MediaDetailsRequest request{item, isMovies(), m_config.actions, m_config.session};
    if (QWidget *page = make(request))
        navigator->push(page);
}

// ---- favourites ----

const QSet<QString> &MediaLibraryScreen::favouriteUrls() const
{
    // Each page reads the favourites of its own kind only.
    return AppMediaSettings::favouriteUrls(favouritesKind());
}

MediaCategoryKind MediaLibraryScreen::favouritesKind() const
{
    return isMovies() ? MediaCategoryKind::movie : MediaCategoryKind::series;
}

void MediaLibraryScreen::toggleFavourite(const MediaCatalogItemPtr &item)
{
    if (!item)
        return;
    // The returned task is not kept; the store write runs on by itself.
    storeFavourite(item->url());
}

QCoro::Task<void> MediaLibraryScreen::storeFavourite(QString url)
{
    // A failed write is only logged; the star stays as it was.
    try {
        auto storing = AppMediaSettings::toggleFavourite(favouritesKind(), std::move(url));
        co_await std::move(storing);
    } catch (const std::exception &error) {
        devLog(QStringLiteral("Favourite not stored: ") + errorKind(error));
    }
}

void MediaLibraryScreen::onFavouritesChanged()
{
    // The catalogue does not see the set itself, so it must be told; favouritesCount and the
    // favourites row are keyed on this version.
    if (m_catalog)
        m_catalog->favouritesChanged();
    if (onStack())
        rebuild();
}

void MediaLibraryScreen::setQuery(const QString &text)
{
    m_searchQuery = text;
    // A new query starts the grid at its first tile and its top.
    m_gridIndex = 0;
    m_gridScroll = 0;
    rebuild();
}

void MediaLibraryScreen::clearSearch()
{
    m_search->clear();
    setQuery(QString());
}

void MediaLibraryScreen::showSearchKeyboard()
{
    // The input method is asked for one frame later, and only when the field still has the keys
    // and the page is still on the stack.
    m_search->setFocus(Qt::OtherFocusReason);
    const QPointer<MediaLibraryScreen> self(this);
    QTimer::singleShot(AnimationClock::frameIntervalMs, this, [self] {
        if (self && self->onStack() && hasTheKeys(self->m_search))
            QGuiApplication::inputMethod()->show();
    });
}

// ---- keys ----

bool MediaLibraryScreen::event(QEvent *event)
{
    // Tooltips are answered for the back and clear buttons only; other names get an empty text.
    if (event->type() == QEvent::ToolTip) {
        showTooltip(*static_cast<QHelpEvent *>(event), [](const QString &name) {
            return name == u"back"          ? AppLanguage::translate(QStringLiteral("Back"))
                   : name == u"searchClear" ? AppLanguage::translate(QStringLiteral("Clear search"))
                                            : QString();
        });
        return true;
    }
    return KestrovaPage::event(event);
}

bool MediaLibraryScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Back, Enter and Down hand the keys back to the page (Down onto the
        // first poster of the results), so a remote gets out of the field.
        if (isBackKey(key->key()) || isEnterKey(key->key()) || key->key() == Qt::Key_Down) {
            // The field's text is applied as the query even when nothing was edited.
            setQuery(m_search->text());
            // Down always moves the cursor to the grid; Back and Enter leave the sidebar focus as
            // it was.
            m_sidebarFocused = m_sidebarFocused && key->key() != Qt::Key_Down;
            setFocus(Qt::OtherFocusReason);
            rebuild();
            return true;
        }
        // The field has no use for it, and the grid must not see it.
        if (key->key() == Qt::Key_Up)
            return true;
    }
    return KestrovaPage::eventFilter(watched, event);
}

MediaCatalogItemPtr MediaLibraryScreen::highlightedItem()
{
    // Returns null when the cursor is not on the grid or the grid index is outside the shown
    // tiles.
    if (m_sidebarFocused || sectionBarFocused())
        return nullptr;
    const auto shown = visibleItems();
    return m_gridIndex >= 0 && m_gridIndex < shown.size() ? shown.at(m_gridIndex) : nullptr;
}

void MediaLibraryScreen::holdOnHighlighted()
{
    // The keys went elsewhere meanwhile (asked of the window: it need not be the active one).
    if (window()->focusWidget() != this)
        return;
    if (MediaCatalogItemPtr item = highlightedItem())
        toggleFavourite(item);
}

void MediaLibraryScreen::keyReleaseEvent(QKeyEvent *event)
{
    // Only a release that finishes a hold begun in handleKey opens the item; the hold object
    // decides whether it was a press.
    if (isEnterKey(event->key()) && m_enterHold.finish(event)) {
        event->accept();
        if (MediaCatalogItemPtr item = highlightedItem()) {
            auto opening = openItem(item);
            Q_UNUSED(opening);
        }
        return;
    }
    KestrovaPage::keyReleaseEvent(event);
}

bool MediaLibraryScreen::handleKey(QKeyEvent *event)
{
    // While the search field has the keys the page takes none, so typing is not read as
    // navigation.
    if (hasTheKeys(m_search))
        return false;
    const int key = event->key();
    // Any other key ends a pending OK hold, so holding OK and pressing an arrow does not toggle a
    // favourite.
    if (!isEnterKey(key))
        m_enterHold.cancel();
    if (isBackKey(key)) {
        closeRoute();
        return true;
    }
    const int shown = int(visibleItems().size());
    if (sectionBarFocused()) {
        // Down from the section bar returns to where the cursor was, the grid or the sidebar.
        if (key == Qt::Key_Down) {
            m_bar.keyCursor.reset();
            rebuild();
            return true;
        }
        if (key == Qt::Key_Up) {
            // Above the section bar: the search field, typed into at once.
            m_bar.keyCursor.reset();
            showSearchKeyboard();
            rebuild();
            return true;
        }
        // Left and Right move between the sections; anything else falls through unhandled.
        if (m_bar.handleKey(key, layoutDirection())) {
            update();
            return true;
        }
        return false;
    }
    if (isEnterKey(key)) {
        if (m_sidebarFocused) {
            // Enter on the sidebar selects its row, which may first ask for a PIN.
            auto selecting = selectSidebarItem(m_sidebarIndex);
            Q_UNUSED(selecting);
        } else if (highlightedItem()) {
            // Opened when OK is let go; held, it flips the favourite instead.
            m_enterHold.begin(event);
        }
        return true;
    }
    if (isFavouriteKey(key)) {
        // The highlighted poster's star, as a press on it.
        if (!m_sidebarFocused && m_gridIndex >= 0 && m_gridIndex < shown)
            toggleFavourite(visibleItems().at(m_gridIndex));
        return true;
    }
    if (!KeyCursor::isArrow(key))
        return false;
    // Left means towards the start edge, the sidebar's side, in either direction.
    const int logical = KeyCursor::fromScreen(key, layoutDirection());
    // In the sidebar the arrows never reach the grid logic below; Left is swallowed there.
    if (m_sidebarFocused) {
        if (logical == Qt::Key_Right) {
            m_sidebarFocused = false;
            m_gridIndex = 0;
            rebuild();
        } else if (key == Qt::Key_Up && m_sidebarIndex == 0 && catalog().items().isEmpty()) {
            // An empty library has no grid row to go up from: the sidebar's
            // top row leads to the section bar instead, or keys could not
            // reach the search.
            m_sidebarFocused = false;
            m_gridIndex = 0;
            m_bar.enterKeyCursor();
            rebuild();
        } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // Up and Down select the next row at once, stopping at the list's ends.
            if (const auto row = KeyCursor::list(rowCount()).target(key, m_sidebarIndex)) {
                auto selecting = selectSidebarItem(*row);
                Q_UNUSED(selecting);
            }
        }
        return true;
    }
    const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down;
    // Remembers which way the grid last moved so syncPosters fetches one extra row on that side.
    if (vertical)
        m_aheadDown = key == Qt::Key_Down;
    // Left and Right stay in their row; Up and Down keep the column and stop
    // where it has no poster.
    const KeyCursor cursor = vertical ? KeyCursor::grid(shown, columns, layoutDirection())
                                      : KeyCursor::tiles(shown, columns, layoutDirection());
    const std::optional<int> target = cursor.target(key, m_gridIndex);
    if (target) {
        m_gridIndex = *target;
    } else if (logical == Qt::Key_Left && m_gridIndex % columns == 0) {
        m_sidebarFocused = true;
        m_sidebarIndex = selectedSidebarIndex();
    } else if (key == Qt::Key_Up && m_gridIndex < columns) {
        // Above the top row: the section bar.
        m_bar.enterKeyCursor();
    }
    rebuild();
    return true;
}

// ---- layout ----

std::pair<int, int> MediaLibraryScreen::rowsInView(const Geometry &g) const
{
    // With a pitch of 300, a scroll of 450 and a grid 700 high, rows 1 to 3 are in view.
    const double pitch = g.tileHeight + gap;
    return {std::max(0, int(std::floor(m_gridScroll / pitch))),
            int(std::floor((m_gridScroll + g.grid.height()) / pitch))};
}

double MediaLibraryScreen::rowTop(int row) const
{
    // The category rows start below the divider drawn after the third fixed row.
    return row * (rowHeight + rowGap) + (row >= 3 ? dividerHeight : 0);
}

MediaLibraryScreen::Geometry MediaLibraryScreen::geometry(const PageLayoutInput &input) const
{
    Geometry g;
    const double w = input.size.width(), h = input.size.height();
    g.toolbar = QRectF(margin, 8, w - 2 * margin, 40);
    const double y = g.toolbar.top(), th = g.toolbar.height();
    g.brand = QRectF(g.toolbar.left(), y, 150, th);
    g.back = QRectF(g.toolbar.right() - th, y, th, th);
    const double barWidth = MediaSectionBar::preferredWidth(input.textScale);
    g.bar = QRectF(g.back.left() - 12 - barWidth, y + (th - MediaSectionBar::height) / 2, barWidth,
                   MediaSectionBar::height);
    g.search = QRectF(g.brand.right() + 12, y, std::max(80.0, g.bar.left() - 12 - g.brand.right() - 12), th);
    g.clear = QRectF(g.search.right() - th, y, th, th);
    const double top = toolbarHeight + 4;
    // The sidebar is 280 wide from a width of 900; narrower pages give it 31%, for example 248 at
    // 800.
    const double sideWidth = w >= 900 ? 280 : 0.31 * w;
    g.sidebar = QRectF(margin, top, sideWidth, h - top - margin);
    const double gridLeft = g.sidebar.right() + gap;
    g.grid = QRectF(gridLeft, top, std::max(0.0, w - margin - gridLeft), h - top - margin);
    // The tile width shares the grid's width among the columns less the gaps, never below 1; the
    // height follows from the poster aspect.
    g.tileWidth = std::max(1.0, (g.grid.width() - (columns - 1) * gap) / columns);
    g.tileHeight = g.tileWidth / PosterCard::aspect;
    return g;
}

PageLayout MediaLibraryScreen::layoutPage(const PageLayoutInput &input) const
{
    PageLayout layout;
    const Geometry g = geometry(input);
    const auto put = [&](const QString &name, const QRectF &r) {
        // Every rect is mirrored for right-to-left, so tap names and painting use the screen's
        // sides.
        layout.set(name, CanvasMapper::mirrored(r, input.size.width(), input.direction));
    };
    put(QStringLiteral("sidebar"), g.sidebar);
    put(QStringLiteral("grid"), g.grid);
    const QRectF rows = g.sidebar.adjusted(sidebarPadding, sidebarPadding, -sidebarPadding, -sidebarPadding);
    for (int i = 0; i < m_rowCount; ++i) {
        const QRectF r(rows.left(), rows.top() + rowTop(i) - m_sidebarScroll, rows.width(), rowHeight);
        // Rows scrolled wholly outside the padded sidebar get no rect, so they are neither painted
        // nor tappable.
        if (r.bottom() < rows.top() || r.top() > rows.bottom())
            continue;
        put(kRow + QString::number(i), r);
    }
    // With no tiles the whole grid becomes the "empty" rect that paintGrid shows its message in.
    if (m_tileCount == 0) {
        put(QStringLiteral("empty"), g.grid);
    } else {
        const double pitch = g.tileHeight + gap;
        const auto [firstRow, lastRow] = rowsInView(g);
        // Only the rows in view get tile rects; the last row stops at the final tile.
        for (int row = firstRow; row <= lastRow; ++row) {
            for (int c = 0; c < columns; ++c) {
                const int i = row * columns + c;
                if (i >= m_tileCount)
                    break;
                put(kTile + QString::number(i),
                    QRectF(g.grid.left() + c * (g.tileWidth + gap), g.grid.top() + row * pitch - m_gridScroll,
                           g.tileWidth, g.tileHeight));
            }
        }
    }
    put(QStringLiteral("brand"), g.brand);
    put(QStringLiteral("search"), g.search);
    if (!m_searchQuery.isEmpty())
        put(QStringLiteral("searchClear"), g.clear);
    put(QStringLiteral("sectionBar"), g.bar);
    put(QStringLiteral("back"), g.back);
    return layout;
}

void MediaLibraryScreen::keepCursorInView()
{
    // Scrolls just enough to bring the cursor's row into view, then clamps to the content: with
    // tile rows 300 apart and a grid 700 high, moving to tile row 3 at scroll 0 sets the scroll to
    // 900 + tileHeight - 700.
    const Geometry g = geometry(layoutInput());
    const double rowsHeight = g.sidebar.height() - 2 * sidebarPadding;
    const double rowsEnd = rowTop(m_rowCount - 1) + rowHeight;
    if (m_sidebarFocused) {
        const double top = rowTop(m_sidebarIndex);
        if (top < m_sidebarScroll)
            m_sidebarScroll = top;
        else if (top + rowHeight > m_sidebarScroll + rowsHeight)
            m_sidebarScroll = top + rowHeight - rowsHeight;
    }
    m_sidebarScroll = std::clamp(m_sidebarScroll, 0.0, std::max(0.0, rowsEnd - rowsHeight));

    const double pitch = g.tileHeight + gap;
    const int rowsOfTiles = (m_tileCount + columns - 1) / columns;
    const double gridEnd = std::max(0.0, rowsOfTiles * pitch - gap);
    // A cursor outside the tiles, such as -1, leaves the grid scroll where it was, only clamped.
    if (m_gridIndex >= 0 && m_gridIndex < m_tileCount) {
        const double top = (m_gridIndex / columns) * pitch;
        if (top < m_gridScroll)
            m_gridScroll = top;
        else if (top + g.tileHeight > m_gridScroll + g.grid.height())
            m_gridScroll = top + g.tileHeight - g.grid.height();
    }
    m_gridScroll = std::clamp(m_gridScroll, 0.0, std::max(0.0, gridEnd - g.grid.height()));
}

void MediaLibraryScreen::placeChildren(const CanvasMapper &mapper, const PageLayout &layout)
{
    QRectF field = layout.rect(QStringLiteral("search"));
    // The icon at the start, the clear button at the end.
    const double icon = 36, end = 40;
    // The field's rect leaves room for the magnifier at the start and the clear button at the end,
    // swapped for right-to-left.
    if (mapper.rightToLeft())
        field.adjust(end, 4, -icon, -4);
    else
        field.adjust(icon, 4, -end, -4);
    // Every key press lays the page out again; styling the field anew each
    // time would have the style sheet parsed and the field polished again.
    const QTransform &t = mapper.pageTransform();
    const QString key = QStringLiteral("%1,%2 %3x%4/%5/%6/%7,%8,%9,%10,%11,%12/%13")
                            .arg(field.left())
                            .arg(field.top())
                            .arg(field.width())
                            .arg(field.height())
                            .arg(mapper.scale())
                            .arg(int(mapper.rightToLeft()))
                            .arg(t.m11())
                            .arg(t.m12())
                            .arg(t.m21())
                            .arg(t.m22())
                            .arg(t.dx())
                            .arg(t.dy())
                            .arg(m_styleVersion);
    if (key == m_placedKey)
        return;
    m_placedKey = key;
    mapper.place(m_search, field, 14);
    // The pill is the frame; the field's own padding would leave too little of
    // its height for the text at the larger sizes and cut what is typed.
    m_search->setStyleSheet(
        m_search->styleSheet() +
        QStringLiteral("QLineEdit{background:transparent;border:none;padding-top:0px;padding-bottom:0px;}"));
}

QList<int> MediaLibraryScreen::laidOutTiles() const
{
    QList<int> out;
    // Only tiles in the current layout, which are the rows in view.
    for (const auto &[name, rect] : pageLayout().rects()) {
        if (name.startsWith(kTile))
            out << name.mid(kTile.size()).toInt();
    }
    return out;
}

QRectF MediaLibraryScreen::tileRect(int index) const
{
    return pageLayout().rect(kTile + QString::number(index));
}

QRectF MediaLibraryScreen::rowRect(int index) const
{
    return pageLayout().rect(kRow + QString::number(index));
}

// ---- pointer ----

void MediaLibraryScreen::handleTap(const QString &name, QPointF point)
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (name == u"back") {
        closeRoute();
    } else if (name == u"searchClear") {
        clearSearch();
    } else if (name == u"search") {
        showSearchKeyboard();
    } else if (name == u"sectionBar") {
        m_bar.tap(pageLayout().rect(name), point, rtl);
    } else if (name.startsWith(kRow)) {
        // A tapped row goes through the same PIN check as Enter.
        auto selecting = selectSidebarItem(name.mid(kRow.size()).toInt());
        Q_UNUSED(selecting);
    } else if (name.startsWith(kTile)) {
        const int i = name.mid(kTile.size()).toInt();
        const auto &shown = visibleItems();
        // The tap index may be stale if the tiles changed since the layout.
        if (i < 0 || i >= shown.size())
            return;
        const MediaCatalogItemPtr item = shown.at(i);
        PosterCard card;
        // A tap on the poster frames it and opens it; a tap on its star toggles the favourite; the
        // card decides which from the point.
        card.onTap = [this, i, item] {
            m_sidebarFocused = false;
            m_bar.keyCursor.reset();
            m_gridIndex = i;
            rebuild();
            auto opening = openItem(item);
            Q_UNUSED(opening);
        };
        card.onToggleFavourite = [this, item] { toggleFavourite(item); };
        card.tap(pageLayout().rect(name), point, layoutInput().textScale, rtl);
    }
}

void MediaLibraryScreen::wheelEvent(QWheelEvent *event)
{
    const QPointF point = mapper().toCanvas(event->position());
    // One wheel notch of 120 scrolls 60 canvas units, wheel up moving the content down.
    const double step = -event->angleDelta().y() / 120.0 * 60;
    if (pageLayout().rect(QStringLiteral("sidebar")).contains(point))
        m_sidebarScroll += step;
    else if (pageLayout().rect(QStringLiteral("grid")).contains(point))
        m_gridScroll += step;
    else
        return;
    // Clamped without chasing the cursor back into view.
    const Geometry g = geometry(layoutInput());
    const double rowsEnd = rowTop(m_rowCount - 1) + rowHeight;
    m_sidebarScroll =
        std::clamp(m_sidebarScroll, 0.0, std::max(0.0, rowsEnd - (g.sidebar.height() - 2 * sidebarPadding)));
    const double pitch = g.tileHeight + gap;
    const double gridEnd = std::max(0.0, ((m_tileCount + columns - 1) / columns) * pitch - gap);
    m_gridScroll = std::clamp(m_gridScroll, 0.0, std::max(0.0, gridEnd - g.grid.height()));
    relayout();
    update();
    event->accept();
}

void MediaLibraryScreen::showEvent(QShowEvent *event)
{
    // The catalogue is built here, before the first paint, because its registration makes the
    // store announce a change that comes back to this page at once.
    KestrovaPage::showEvent(event);
    // Built (and its names registered) here rather than inside a paint: the
    // store's announcement comes back to this page at once.
    catalog();
    rebuild();
    if (!m_started) {
        // The keys are taken only on the first show, so returning to the page leaves focus where
        // the navigator put it.
        m_started = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void MediaLibraryScreen::hideEvent(QHideEvent *event)
{
    // A hold begun before hiding must not flip a favourite afterwards.
    m_enterHold.cancel();
    KestrovaPage::hideEvent(event);
    // Hidden pages ask for no pictures and keep no full-page copies.
    m_posters.clear();
    m_backdrop = QImage();
    m_composed = QImage();
    m_underSidebar = {};
    m_underToolbar = {};
}

// ---- posters ----

int MediaLibraryScreen::posterRequestsInFlight() const
{
    int n = 0;
    for (const auto &viewer : m_posters) {
        if (viewer->state() == NetworkImageLoader::State::loading)
            ++n;
    }
    return n;
}

void MediaLibraryScreen::syncPosters()
{
    if (!isVisible())
        return;
    const auto &shown = visibleItems();
    const Geometry g = geometry(layoutInput());
    // The rows in view and one more the way the cursor last went (below at first).
    const auto [firstRow, lastRow] = rowsInView(g);
    // With three rows in view, rows 4 to 7 of the list: moving down asks for rows 4 to 8, moving
    // up for rows 3 to 7.
    const int from = m_aheadDown ? firstRow : std::max(0, firstRow - 1);
    const int to = m_aheadDown ? lastRow + 1 : lastRow;
    QStringList wanted;
    for (int i = from * columns; i < std::min<int>(int(shown.size()), (to + 1) * columns); ++i) {
        const QString url = shown.at(i)->poster().trimmed();
        // Each address once, skipping blanks and addresses that failed before, so a failed poster
        // is not retried.
        if (!url.isEmpty() && !m_failedPosters.contains(url) && !wanted.contains(url))
            wanted << url;
    }
    // Let go of what scrolled away (its download is aborted), note failures.
    for (auto it = m_posters.begin(); it != m_posters.end();) {
        // A failed viewer is dropped and its address remembered, even when still in view.
        if (it.value()->state() == NetworkImageLoader::State::failed) {
            m_failedPosters.insert(it.key());
            it = m_posters.erase(it);
        } else if (!wanted.contains(it.key())) {
            it = m_posters.erase(it);
        } else {
            ++it;
        }
    }
    // New requests stop at maxPosterRequests loading at once; the rest are asked for on a later
    // paint.
    int inFlight = posterRequestsInFlight();
    const double scale = mapper().scale() * devicePixelRatioF();
    // Posters are asked for at the size they are drawn in device pixels.
    const QSize drawn(int(std::ceil(g.tileWidth * scale)), int(std::ceil(g.tileHeight * scale)));
    for (const QString &url : std::as_const(wanted)) {
        if (inFlight >= maxPosterRequests)
            break;
        if (m_posters.contains(url) || m_failedPosters.contains(url))
            continue;
        auto viewer = posterLoader().load(url, drawn);
        // A viewer that fails at once is remembered and not kept.
        if (viewer->state() == NetworkImageLoader::State::failed) {
            m_failedPosters.insert(url);
            continue;
        }
        if (viewer->state() == NetworkImageLoader::State::loading)
            ++inFlight;
        m_posters.insert(url, viewer);
    }
}

// ---- painting ----

void MediaLibraryScreen::paintBackground(QPainter &painter, QSizeF canvas)
{
    // The shared backdrop is drawn through the canvas scale on every paint;
    // a copy at device pixels is only laid down.
    const QTransform world = painter.worldTransform();
    // A rotated or sheared world cannot be cached as an axis-aligned picture, so the backdrop is
    // drawn directly.
    if (world.type() > QTransform::TxScale) {
        KestrovaPage::paintBackground(painter, canvas);
        return;
    }
    const double ratio = devicePixelRatioF();
    const QRectF area = world.mapRect(QRectF(QPointF(), canvas));
    // The device area, ratio, style version and render hints: a change in any of them paints a new
    // backdrop.
    const QString key = QStringLiteral("%1,%2 %3x%4/%5/%6/%7")
                            .arg(area.left())
                            .arg(area.top())
                            .arg(area.width())
                            .arg(area.height())
                            .arg(ratio)
                            .arg(m_styleVersion)
                            .arg(int(painter.renderHints()));
    // A null backdrop and composed image, as after hideEvent, also force a repaint.
    if (key != m_backdropKey || (m_backdrop.isNull() && m_composed.isNull())) {
        const QRect device = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect();
        QImage image(device.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        image.setDevicePixelRatio(ratio);
        QPainter p(&image);
        p.setRenderHints(painter.renderHints());
        p.setTransform(world * QTransform::fromTranslate(-device.left() / ratio, -device.top() / ratio));
        KestrovaPage::paintBackground(p, canvas);
        p.end();
        // Opaque all over (as it is when the canvas fills whole pixels): laid
        // down as a plain copy instead of blended.
        if (isOpaque(image))
            image.convertTo(QImage::Format_RGB32);
        m_backdrop = std::move(image);
        m_backdropKey = key;
        // A new backdrop drops the composed image; the next branch starts it afresh.
        m_composed = QImage();
    }
    const QPoint at = QRectF(area.topLeft(), area.size()).toAlignedRect().topLeft();
    m_composedDrawn = false;
    // The backdrop moves into the composed image only when opaque, so a composed image on its own
    // means opaque.
    const bool opaque = m_backdrop.isNull() ? !m_composed.isNull() : m_backdrop.format() == QImage::Format_RGB32;
    // Composing only happens at a ratio of 1 with an opaque backdrop; otherwise the backdrop is
    // drawn alone and paintPage lays the sidebar and toolbar over it.
    if (ratio == 1 && opaque) {
        // The sidebar and toolbar change far less often than the grid: laid
        // over the backdrop once, the three go down as one plain copy. Only
        // the backdrop under those two is kept besides.
        const QString keys[] = {sidebarKey(), toolbarKey()};
        ensureLayers(painter, keys[0], keys[1]);
        const QString composedKey = m_backdropKey + QLatin1Char('\n') + keys[0] + QLatin1Char('\n') + keys[1];
        // The layers' rects relative to the composed image, whose origin is the canvas's device
        // top-left.
        const QRect side(m_sidebarLayer.at - at, m_sidebarLayer.pixmap.size());
        const QRect top(m_toolbarLayer.at - at, m_toolbarLayer.pixmap.size());
        // First use: the backdrop becomes the composed image, and copies of what lies under the
        // sidebar and toolbar are kept to restore later.
        if (m_composed.isNull()) {
            m_composed = std::move(m_backdrop);
            m_backdrop = QImage();
            // A fresh copy holds no layers yet, whatever was laid on the last one.
            m_composedKey.clear();
            m_underSidebar = {m_composed.copy(side & m_composed.rect()), side & m_composed.rect()};
            m_underToolbar = {m_composed.copy(top & m_composed.rect()), top & m_composed.rect()};
        } else if (composedKey != m_composedKey) {
            // The kept pieces must cover where the layers now sit; if a layer moved or grew beyond
            // them, the whole backdrop is made again.
            if (!m_underSidebar.at.contains(side & m_composed.rect()) ||
                !m_underToolbar.at.contains(top & m_composed.rect())) {
                // The layers moved off what was kept: from the backdrop anew.
                m_composed = QImage();
                m_backdropKey.clear();
                // Clearing the backdrop key forces the branch at the top, and the null composed
                // image then takes the first-use path.
                paintBackground(painter, canvas);
                return;
            }
            QPainter p(&m_composed);
            // Source mode puts the kept pixels back as they were, so translucent layers do not
            // pile up on each other.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(m_underSidebar.at.topLeft(), m_underSidebar.image);
            p.drawImage(m_underToolbar.at.topLeft(), m_underToolbar.image);
        }
        if (composedKey != m_composedKey) {
            QPainter p(&m_composed);
            p.drawPixmap(side.topLeft(), m_sidebarLayer.pixmap);
            p.drawPixmap(top.topLeft(), m_toolbarLayer.pixmap);
            p.end();
            m_composedKey = composedKey;
        }
        // Tells paintPage that the sidebar and toolbar are already down.
        m_composedDrawn = true;
    }
    painter.save();
    painter.resetTransform();
    // Drawn at device pixels with no transform, so the copy is not scaled again.
    painter.drawImage(at, m_composedDrawn ? m_composed : m_backdrop);
    painter.restore();
}

QString MediaLibraryScreen::sidebarKey()
{
    // Everything the sidebar shows, in a few numbers.
    return layerKey() +
           QStringLiteral("%1/%2/%3/%4/%5/%6/%7/%8/")
               .arg(catalog().eligibleCount())
               .arg(catalog().historyCount())
               .arg(catalog().groups().size())
               .arg(catalog().favouritesCount(favouriteUrls()))
               .arg(m_sidebarIndex)
               .arg(int(m_sidebarFocused && !sectionBarFocused()))
               .arg(m_sidebarScroll)
               .arg(int(m_selection.row)) +
           m_selection.group.value_or(QStringLiteral("\n")) + QLatin1Char('/') + QString::number(catalog().version());
}

QString MediaLibraryScreen::toolbarKey() const
{
    // The selected section, the key cursor on the bar, whether the field has the keys and whether
    // a query exists: the toolbar's changing parts.
    return layerKey() + QStringLiteral("%1/%2/%3/%4")
                            .arg(m_bar.selected ? mediaLibrarySectionIndex(*m_bar.selected) : -1)
                            .arg(m_bar.keyCursor ? mediaLibrarySectionIndex(*m_bar.keyCursor) : -1)
                            .arg(int(hasTheKeys(m_search)))
                            .arg(int(m_searchQuery.isEmpty()));
}

void MediaLibraryScreen::ensureLayers(QPainter &painter, const QString &sidebar, const QString &toolbar)
{
    const PageLayout &layout = pageLayout();
    const Geometry g = geometry(layoutInput());
    // The sidebar's picture reaches four units past its rect so its border and focus outline are
    // not cut.
    ensureLayer(painter, m_sidebarLayer, layout.rect(QStringLiteral("sidebar")).adjusted(-4, -4, 4, 4), sidebar,
                [&](QPainter &p) { paintSidebar(p, layout, g); });
    ensureLayer(painter, m_toolbarLayer, QRectF(0, 0, layoutInput().size.width(), toolbarHeight), toolbar,
                [&](QPainter &p) { paintToolbar(p, g); });
}

void MediaLibraryScreen::paintPage(QPainter &painter, const PageLayout &layout)
{
    syncPosters();
    const Geometry g = geometry(layoutInput());
    // Drawn with the backdrop already, unless it could not be.
    const bool composed = m_composedDrawn;
    m_composedDrawn = false;
    if (!composed) {
        const QString sidebar = sidebarKey(), toolbar = toolbarKey();
        ensureLayers(painter, sidebar, toolbar);
        // The toolbar goes over the grid, so tiles scrolled under it are covered.
        drawLayer(painter, m_sidebarLayer);
        paintGrid(painter, layout, g);
        drawLayer(painter, m_toolbarLayer);
    } else {
        paintGrid(painter, layout, g);
    }
    // The message is painted last, over everything.
    m_message->paint(painter, layoutInput().size, 24);
}

void MediaLibraryScreen::paintToolbar(QPainter &painter, const Geometry &)
{
    const PageLayout &layout = pageLayout();
    const double textScale = layoutInput().textScale;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // The compact brand mark.
    const QRectF brand = layout.rect(QStringLiteral("brand"));
    const double pixelScale = paintScale(painter);
    // The logo is rendered again when it is stale or the device pixel scale changed, fitted to the
    // brand rect.
    if (!BrandLogo::isCurrent(m_logo) || m_logoScale != pixelScale) {
        const double fit = BrandLogo::fitFactor(BrandLogo::naturalSize(16), brand.size());
        m_logo = BrandLogo::render(16 * fit, false, pixelScale);
        m_logoScale = pixelScale;
    }
    const QImage &logo = m_logo;
    if (!logo.isNull()) {
        const QSizeF size = QSizeF(logo.size()) / pixelScale;
        QRectF target(QPointF(), size);
        target.moveCenter(brand.center());
        painter.drawImage(target, logo);
    }

    const QRectF search = layout.rect(QStringLiteral("search"));
    paintSearchPill(painter, search, hasTheKeys(m_search));
    // A magnifier at the field's start.
    const double cx = rtl ? search.right() - 20 : search.left() + 20, cy = search.center().y();
    painter.setPen(QPen(kestrovaColor(KestrovaColors::fieldLabel), 1.6));
    painter.drawEllipse(QPointF(cx - 1, cy - 1), 6, 6);
    painter.drawLine(QPointF(cx + 3.5, cy + 3.5), QPointF(cx + 7, cy + 7));
    if (layout.has(QStringLiteral("searchClear"))) {
        const QRectF clear = layout.rect(QStringLiteral("searchClear"));
        const QPointF c = clear.center();
        painter.setPen(QPen(kestrovaColor(KestrovaColors::fieldLabel), 1.6));
        painter.drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
        painter.drawLine(c + QPointF(-5, 5), c + QPointF(5, -5));
    }

    m_bar.paint(painter, layout.rect(QStringLiteral("sectionBar")), textScale);

    const QRectF back = layout.rect(QStringLiteral("back"));
    painter.setPen(QPen(kestrovaColor(KestrovaColors::outline), 1));
    painter.setBrush(kestrovaColor(KestrovaColors::panel, 0.8));
    painter.drawEllipse(back.adjusted(2, 2, -2, -2));
    // The arrow points to where the reading started: 14 units long.
    QRectF arrow(0, 0, 14 / 0.6, 14 / 0.6);
    arrow.moveCenter(back.center());
    icons::back(painter, arrow, kestrovaColor(KestrovaColors::text), rtl);
    painter.restore();
}

void MediaLibraryScreen::paintSidebar(QPainter &painter, const PageLayout &layout, const Geometry &)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF side = layout.rect(QStringLiteral("sidebar"));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    KestrovaPanelDecoration(kestrovaColor(KestrovaColors::panel, 0.55),
                            KestrovaBorder{kestrovaColor(KestrovaColors::outline, 0.6), 1},
                            KestrovaCornerRadius::all(14))
        .paint(painter, side);
    painter.setClipRect(side.adjusted(1, 1, -1, -1));
    const Qt::Alignment start = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    const Qt::Alignment end = Qt::AlignAbsolute | (rtl ? Qt::AlignLeft : Qt::AlignRight);
    // The theme's fonts carry the text size already.
    const QFont labelFont = theme.font(13, QFont::DemiBold);
    const QFont countFont = theme.font(11, QFont::Bold);
    // Only the rows in view: a long list is not translated on every paint.
    for (const auto &[name, r] : layout.rects()) {
        if (!name.startsWith(kRow))
            continue;
        const int i = name.mid(kRow.size()).toInt();
        const SidebarRow row = sidebarRow(i);
        QPainterPath box;
        box.addRoundedRect(r, 8, 8);
        if (row.selected)
            painter.fillPath(box, QColor(255, 255, 255, 34));
        // The focus outline only while the sidebar has the cursor and the section bar does not.
        if (m_sidebarFocused && !sectionBarFocused() && i == m_sidebarIndex) {
            painter.setPen(QPen(theme.focusOutline.color, theme.focusWidth()));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(box);
        }
        // Icon, label, count, laid out from the start edge.
        const double pad = 10;
        QRectF icon(pad, (r.height() - 16) / 2, 16, 16);
        // The count is always whole: its box grows and the label gives way.
        const QString number = QString::number(row.count);
        // The count's box is at least 44 wide and grows for long numbers; the label takes what is
        // left.
        const double countWidth = std::max(44.0, text::width(countFont, number) + 4);
        QRectF count(r.width() - pad - countWidth, 0, countWidth, r.height());
        QRectF label(icon.right() + 10, 0, count.left() - icon.right() - 16, r.height());
        // Laid out in row-local coordinates, mirrored for right-to-left, then moved onto the row.
        if (rtl) {
            icon = CanvasMapper::mirrored(icon, r.width(), Qt::RightToLeft);
            count = CanvasMapper::mirrored(count, r.width(), Qt::RightToLeft);
            label = CanvasMapper::mirrored(label, r.width(), Qt::RightToLeft);
        }
        icon.translate(r.topLeft());
        count.translate(r.topLeft());
        label.translate(r.topLeft());
        // Row 2 gets a gold star colour, row 0 the tertiary colour and every other row the accent;
        // unselected rows are dimmer.
        const QColor iconColour =
            kestrovaColor(i == 2 ? 0xFFFFC94A : (i == 0 ? KestrovaColors::tertiary : KestrovaColors::accent),
                          row.selected ? 1.0 : 0.7);
        painter.setPen(QPen(iconColour, 1.6));
        painter.setBrush(Qt::NoBrush);
        // Row 0 draws a clock, row 1 four squares, row 2 a star and each category a rounded box.
        if (i == 0) {
            painter.drawEllipse(icon.adjusted(1, 1, -1, -1));
            painter.drawLine(icon.center(), icon.center() + QPointF(0, -5));
            painter.drawLine(icon.center(), icon.center() + QPointF(4, 0));
        } else if (i == 1) {
            for (int k = 0; k < 4; ++k)
                painter.drawRect(QRectF(icon.left() + (k % 2) * 9, icon.top() + (k / 2) * 9, 6, 6));
        } else if (i == 2) {
            QRectF star(0, 0, 15, 15);
            star.moveCenter(icon.center());
            icons::star(painter, star, iconColour, {.outlineWidth = 1.6, .inner = 3.2 / 7.5});
        } else {
            painter.drawRoundedRect(icon.adjusted(1, 3, -1, -3), 2, 2);
        }
        painter.setFont(labelFont);
        painter.setPen(kestrovaColor(KestrovaColors::text, row.selected ? 1.0 : 0.82));
        // A category's name carries its meaning whole: two lines, then smaller.
        text::drawWrapped(painter, label, start | Qt::AlignVCenter, row.label, 2, text::Role::Title);
        painter.setFont(countFont);
        painter.setPen(kestrovaColor(KestrovaColors::fieldLabel));
        text::draw(painter, count, end | Qt::AlignVCenter, number, text::Role::Number);
        if (i == 2) {
            // The divider between the fixed rows and the categories.
            const double y = r.bottom() + rowGap + dividerHeight / 2 - 1;
            painter.fillRect(QRectF(r.left() + 8, y, r.width() - 16, 1), kestrovaColor(KestrovaColors::outline));
        }
    }
    painter.restore();
}

void MediaLibraryScreen::paintGrid(QPainter &painter, const PageLayout &layout, const Geometry &)
{
    const double textScale = layoutInput().textScale;
    const QRectF grid = layout.rect(QStringLiteral("grid"));
    painter.save();
    // An empty grid shows only its message.
    if (layout.has(QStringLiteral("empty"))) {
        painter.setFont(KestrovaTheme::current().font(16, QFont::DemiBold));
        painter.setPen(kestrovaColor(KestrovaColors::fieldLabel));
        painter.drawText(grid, Qt::AlignCenter, translated("No content found"));
        painter.restore();
        return;
    }
    // A few units of room so the focus frame is not cut at the edges.
    painter.setClipRect(grid.adjusted(-3, -3, 3, 3));
    const auto &shown = visibleItems();
    for (int i : laidOutTiles()) {
        if (i < 0 || i >= shown.size())
            continue;
        const QRectF tile = tileRect(i);
        const QPoint corner = tileCorner(painter.worldTransform(), tile);
        // The tile's picture is looked up or drawn once, then copied at the snapped device corner
        // with no transform.
        const TileLayer &cached =
            tileLayer(shown.at(i), tile, painter.worldTransform(), painter.renderHints(), painter.layoutDirection());
        painter.save();
        painter.resetTransform();
        drawTile(painter, corner + cached.at, cached);
        painter.restore();
        // The cached picture carries the dim frame; the accent frame of the
        // focused tile (and the one fading out) is drawn over it live, so a
        // key press re-renders no tile that stays in view.
        const double amount = focusAmount(i);
        const bool cursorHere = !m_sidebarFocused && !sectionBarFocused() && i == m_gridIndex;
        if (amount > 0 || cursorHere) {
            painter.save();
            painter.setTransform(snapped(painter.worldTransform(), tile));
            // The cursor's tile shows a full frame when no fade is running; otherwise the fade
            // amount.
            PosterCard{}.paintFrame(painter, tile, textScale, cursorHere && amount <= 0 ? 1.0 : amount);
            painter.restore();
        }
        if (cursorHere) {
            PosterCard card;
            card.onToggleFavourite = [] {};
            card.paintStarHint(painter, tile, textScale, AppLanguage::translate(QStringLiteral("Hold OK")));
        }
    }
    painter.restore();
    // Kept for renderAhead, which draws tiles outside any paint.
    m_lastWorld = painter.worldTransform();
    m_lastHints = painter.renderHints();
    m_lastDirection = painter.layoutDirection();
    if (!m_renderAhead.isActive())
        m_renderAhead.start();
}

const MediaLibraryScreen::TileLayer &MediaLibraryScreen::tileLayer(const MediaCatalogItemPtr &item, const QRectF &tile,
                                                                   const QTransform &world, QPainter::RenderHints hints,
                                                                   Qt::LayoutDirection direction)
{
    PosterCard card;
    card.title = item->title();
    card.imageUrl = item->poster().trimmed();
    card.favourite = favouriteUrls().contains(item->url());
    card.onToggleFavourite = [] {};
    // The poster is drawn only once its viewer is ready; before that the card is drawn without it.
    const auto viewer = m_posters.value(card.imageUrl);
    const bool ready = viewer && viewer->state() == NetworkImageLoader::State::ready;
    if (ready)
        card.image = viewer->image();
    const QRectF device = world.mapRect(tile);
    const QPoint corner = tileCorner(world, tile);
    // The key holds the device size, the favourite star, whether the poster is in, and the title
    // and address, so any change gives a new picture.
    const QString key = layerKey() +
                        QStringLiteral("%1x%2/%3/%4/")
                            .arg(device.width())
                            .arg(device.height())
                            .arg(int(card.favourite))
                            .arg(int(ready)) +
                        card.title + QLatin1Char('\n') + card.imageUrl;
    auto found = m_tileCache.find(key);
    if (found != m_tileCache.end()) {
        // Still in use: the tiles in view stay while the ones drawn ahead come and go.
        if (m_tileOrder.front() != key) {
            m_tileOrder.remove(key);
            m_tileOrder.push_front(key);
        }
        return found.value();
    }
    // The picture's area is the tile's device rect from its rounded corner, with two pixels of
    // room each way.
    const QRect area = QRectF(corner, device.size()).toAlignedRect().adjusted(-2, -2, 2, 2);
    QImage image(area.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(hints);
    p.setLayoutDirection(direction);
    p.setTransform(snapped(world, tile) * QTransform::fromTranslate(-area.left(), -area.top()));
    card.paint(p, tile, layoutInput().textScale);
    p.end();
    m_tileOrder.push_front(key);
    // A tall window shows more rows than the usual limit holds.
    const Geometry g = geometry(layoutInput());
    // The limit is at least enough for the rows in view plus two rows for the render-ahead,
    // evicting from the back of the order list.
    const int rowsInView = int(std::ceil(g.grid.height() / (g.tileHeight + gap))) + 1;
    const int limit = std::max(tileCacheSize, columns * (rowsInView + 2));
    while (int(m_tileOrder.size()) > limit) {
        m_tileCache.remove(m_tileOrder.back());
        m_tileOrder.pop_back();
    }
    // The picture's offset is kept relative to the tile's corner, so it can be laid down wherever
    // the scroll puts the tile.
    TileLayer layer{image, area.topLeft() - corner, opaqueMiddle(image), {}};
    if (!layer.middle.isEmpty()) {
        // A view of the same pixels (opaque premultiplied reads as RGB32); the
        // picture is never drawn on again, so the view stays valid with it.
        const QImage &pixels = layer.image;
        layer.opaqueMiddle =
            QImage(pixels.constScanLine(layer.middle.top()) + layer.middle.left() * 4, layer.middle.width(),
                   layer.middle.height(), pixels.bytesPerLine(), QImage::Format_RGB32);
    }
    // The reference stays good until the next insert or removal in the cache.
    return m_tileCache.insert(key, layer).value();
}

void MediaLibraryScreen::drawTile(QPainter &painter, QPoint at, const TileLayer &tile)
{
    const QRect m = tile.middle;
    // With no opaque middle the whole picture is blended.
    if (m.isEmpty()) {
        painter.drawImage(at, tile.image);
        return;
    }
    // Blending the whole picture costs several times a copy of its middle.
    const int w = tile.image.width(), h = tile.image.height();
    // The four strips around the middle (top, bottom, left, right) are blended; empty strips are
    // skipped.
    for (const QRect &edge :
         {QRect(0, 0, w, m.top()), QRect(0, m.bottom() + 1, w, h - m.bottom() - 1),
          QRect(0, m.top(), m.left(), m.height()), QRect(m.right() + 1, m.top(), w - m.right() - 1, m.height())}) {
        if (!edge.isEmpty())
            painter.drawImage(at + edge.topLeft(), tile.image, edge);
    }
    // The middle is drawn from its RGB32 view, a plain copy with no blending.
    painter.drawImage(at + m.topLeft(), tile.opaqueMiddle);
}

QPoint MediaLibraryScreen::tileCorner(const QTransform &world, const QRectF &tile)
{
    // Rounds to whole device pixels, the same rounding snapped applies.
    return world.map(tile.topLeft()).toPoint();
}

QTransform MediaLibraryScreen::snapped(const QTransform &world, const QRectF &tile)
{
    // A tile sits on whole device pixels, so its picture is the same wherever
    // the scroll puts it and a kept one matches one drawn anew.
    const QPointF at = world.map(tile.topLeft());
    // Moves the world by the fraction that puts the tile's corner on a whole pixel: a corner at
    // 10.4 moves by -0.4.
    return world * QTransform::fromTranslate(qRound(at.x()) - at.x(), qRound(at.y()) - at.y());
}

void MediaLibraryScreen::renderAhead()
{
    // The rows just above and below the view are drawn while the loop is
    // idle, where a move by one row will show them, so the paint after a key
    // press that scrolls only lays them down.
    if (!isVisible() || m_tileCount == 0 || m_lastWorld.type() > QTransform::TxScale)
        return;
    const auto &shown = visibleItems();
    const Geometry g = geometry(layoutInput());
    const double pitch = g.tileHeight + gap;
    const auto [firstRow, lastRow] = rowsInView(g);
    const double width = layoutInput().size.width();
    // The row below is placed one pitch higher and the row above one pitch lower, where a scroll
    // by one row will put them.
    for (const auto &[row, shift] : {std::pair{lastRow + 1, pitch}, std::pair{firstRow - 1, -pitch}}) {
        for (int c = 0; c < columns && row >= 0; ++c) {
            const int i = row * columns + c;
            if (i >= int(shown.size()))
                break;
            const QRectF tile(g.grid.left() + c * (g.tileWidth + gap),
                              g.grid.top() + row * pitch - m_gridScroll - shift, g.tileWidth, g.tileHeight);
            // Mirrored like the layout's rects and drawn with the last paint's world, hints and
            // direction, so the keys match what paintGrid will ask for.
            tileLayer(shown.at(i), CanvasMapper::mirrored(tile, width, layoutInput().direction), m_lastWorld,
                      m_lastHints, m_lastDirection);
        }
    }
}

} // namespace vk
