/*
 * Shows one film's details page: poster, title, information chips, plot and a row of play controls
 * over a back control, with extra film information loaded from the playlist session once the page
 * is first shown. Each shown value prefers the loaded information and falls back to the catalog
 * item. `rowControls` decides which controls exist, and layout, painting, keys and taps all key
 * off the same names, so a control that disappears vanishes everywhere at once. The cursor lives
 * in `m_focus`, with `m_rowFocus` remembering the last row control so Up from back returns to it.
 * Settings changes go through `_refresh`, which repairs the cursor before relaying out.
 */
#include "screens/details/movie_details_screen.h"

#include "base/async_guard.h"
#include "base/dev_log.h"
#include "base/errors.h"
#include "base/url_util.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "screens/playback/media_playback_screen.h"
#include "ui/animation_clock.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/page_navigator.h"
#include "ui/window_services.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QUrl>

#include <cmath>

namespace vk {

namespace {

// Control names; a control's layout entry is `kControlPrefix` plus its name and a chip's is
// `kChipPrefix` plus its index, which is how `handleTap` and `paintPage` find them again.
const QString kResume = QStringLiteral("resume");
const QString kStart = QStringLiteral("start");
const QString kTrailer = QStringLiteral("trailer");
const QString kStar = QStringLiteral("star");
const QString kBack = QStringLiteral("back");
const QString kControlPrefix = QStringLiteral("control:");
const QString kChipPrefix = QStringLiteral("chip:");

// Sizes in canvas units, the same units `layoutPage` lays out in.
constexpr double kMargin = 32;
constexpr double kColumnGap = 32;
constexpr double kTitleFont = 30;
constexpr double kPlotFont = 15;
constexpr double kLabelFont = 14;
constexpr double kControlHeight = 44;
constexpr double kControlGap = 12;
constexpr double kIcon = 20;
constexpr double kSpinner = 28;
constexpr double kRadius = 14;
// Room kept between the control under the cursor and the canvas's edge.
constexpr double kViewMargin = 24;

using details::nonEmpty;

} // namespace

MovieDetailsScreen::MovieDetailsScreen(MediaCatalogItemPtr item, PlaylistSessionPtr session, OnPlay onPlay,
                                       OnPlayTrailer onPlayTrailer, QWidget *parent)
    : KestrovaPage(parent), m_item(std::move(item)), m_session(std::move(session)), m_onPlay(std::move(onPlay)),
      m_onPlayTrailer(std::move(onPlayTrailer))
{
    // The cursor starts on the row's first control: resume when a position is stored for this
    // item, otherwise start.
    m_focus = rowControls().value(0, kStart);
    m_rowFocus = m_focus;
    // These settings can add or drop the resume control or change its label, so they go through
    // `_refresh`; a favourites change only alters the star, so a repaint is enough.
    AppMediaSettings::revision.subscribe(this, [this] { _refresh(); });
    AppMediaSettings::autoResume.subscribe(this, [this] { _refresh(); });
    AppMediaSettings::resumeRevision.subscribe(this, [this] { _refresh(); });
    AppMediaSettings::favouritesRevision.subscribe(this, [this] { update(); });
    // A language change alters label widths and text direction, so the whole page is laid out
    // again.
    AppLanguage::dependOn(this, [this] { relayoutInView(); });
    // Any picture download progress repaints, so the poster or backdrop appears as soon as it is
    // ready.
    connect(&NetworkImageLoader::instance(), &NetworkImageLoader::changed, this, [this] { update(); });
}

MovieDetailsScreen::~MovieDetailsScreen() = default;

// --- values shown ---

QString MovieDetailsScreen::pictureAddress() const
{
    // The loaded poster wins when it is non-empty; before the information arrives, or when it has
    // no poster, the item's own is used.
    return m_vodInfo ? nonEmpty(m_vodInfo->poster(), m_item->poster()) : m_item->poster();
}

QString MovieDetailsScreen::title() const
{
    return m_vodInfo ? nonEmpty(m_vodInfo->name(), m_item->title()) : m_item->title();
}

QString MovieDetailsScreen::rating() const
{
    return m_vodInfo ? nonEmpty(m_vodInfo->rating(), m_item->rating()) : m_item->rating();
}

// Chips come in a fixed order (genre, rating, release date), each only when non-empty; the rating
// gets a star prefix, so a rating "7.5" shows as "★ 7.5". Layout and painting both index chips by
// this order.
QStringList MovieDetailsScreen::chips() const
{
    QStringList chips;
    if (m_vodInfo && !m_vodInfo->genre().isEmpty())
        chips << m_vodInfo->genre();
    if (const QString r = rating(); !r.isEmpty())
        chips << QStringLiteral("★ ") + r;
    if (m_vodInfo && !m_vodInfo->releaseDate().isEmpty())
        chips << m_vodInfo->releaseDate();
    return chips;
}

QString MovieDetailsScreen::plot() const
{
    return m_vodInfo ? m_vodInfo->plot() : QString();
}

QString MovieDetailsScreen::resumeLabel() const
{
    // No stored position gives an empty label, and an empty label also removes the resume control
    // from the row.
    const auto position = AppMediaSettings::resumePosition(m_item->url());
    if (!position)
        return {};
    return AppLanguage::translate(QStringLiteral("Resume from")) + u' ' +
           AppMediaSettings::formatPosition(std::chrono::duration_cast<std::chrono::milliseconds>(*position));
}

QString MovieDetailsScreen::playableTrailer() const
{
    // Mostly a bare video id: only an address is offered. Whether it plays
    // is the player road's to say, visibly.
    const QString value = m_vodInfo ? m_vodInfo->trailer().trimmed() : QString();
    // Only a value with both scheme and host is offered, so a bare video id such as "abc123"
    // yields an empty string and no trailer control.
    return url::hasSchemeAndHost(QUrl(value)) ? value : QString();
}

// Row order is resume (only with a stored position), start, trailer (only when playable), star;
// start and star are always present, so the row is never empty. Back stays outside the row, so
// Left and Right never reach it.
QStringList MovieDetailsScreen::rowControls() const
{
    QStringList row;
    if (!resumeLabel().isEmpty())
        row << kResume;
    row << kStart;
    if (!playableTrailer().isEmpty())
        row << kTrailer;
    row << kStar;
    return row;
}

// Every control, the row plus back; painting walks this list.
QStringList MovieDetailsScreen::controls() const
{
    QStringList all = rowControls();
    all << kBack;
    return all;
}

QString MovieDetailsScreen::controlLabel(const QString &control) const
{
    if (control == kResume)
        return resumeLabel();
    if (control == kStart)
        return AppLanguage::translate(QStringLiteral("Start from beginning"));
    if (control == kTrailer) {
        static const TranslationTable texts(translation_data::details());
        return AppLanguage::translate(texts, QStringLiteral("Remolque"));
    }
    if (control == kBack)
        return AppLanguage::translate(QStringLiteral("Back"));
    return {};
}

bool MovieDetailsScreen::backdropShown() const
{
    // The backdrop is drawn only once its download reports ready; before that, and when it fails,
    // the plain page background shows.
    return m_backdrop && m_backdrop->state() == NetworkImageLoader::State::ready;
}

// --- life cycle ---

void MovieDetailsScreen::showEvent(QShowEvent *event)
{
    KestrovaPage::showEvent(event);
    setFocus(Qt::OtherFocusReason);
    // A later show, for instance on return from the player, only refreshes, since the information
    // is already loaded.
    if (m_started) {
        // Back from the player: the film's position may have come meanwhile.
        _refresh();
        return;
    }
    // Loads once the page is on its stack, so the first answer has a page to land on.
    m_started = true;
    updatePictures();
    _loadInfo();
}

// Locals hold shared copies of the session and item because the coroutine resumes after `co_await`
// and the page may have closed by then; the guard and `onStack` are checked before touching any
// member again. On failure `info` stays null, so `m_vodInfo` keeps its earlier value and the page
// keeps showing item values.
QCoro::Task<void> MovieDetailsScreen::_loadInfo()
{
    if (!m_session)
        co_return;
    // Kept here: the page may be gone before the answer.
    const PlaylistSessionPtr session = m_session;
    const MediaCatalogItemPtr item = m_item;
    const AsyncGuard guard(this);
    setLoading(true);
    VodInfoPtr info;
    try {
        auto pending = session->loadVodInfo(item);
        info = co_await std::move(pending);
    } catch (const std::exception &error) {
        // No text on the page; the log names only the kind (a message may hold an address).
        devLog(QStringLiteral("Movie details unavailable: ") + errorKind(error));
    }
    if (!guard || !onStack())
        co_return;
    if (info)
        m_vodInfo = info;
    // Loading ends whether or not the request succeeded, which stops the spinner and its per-frame
    // repaints.
    setLoading(false);
    updatePictures();
    _refresh();
}

// The spinner takes room in the layout, so switching it on or off also relays out.
void MovieDetailsScreen::setLoading(bool loading)
{
    m_loading = loading;
    details::repaintEachFrame(this, m_spin, loading);
    relayoutInView();
}

// Example: the cursor is on resume and auto-resume is switched off, so the row becomes [start,
// star] and the cursor moves to start. The back control is exempt because it is never in the row.
void MovieDetailsScreen::_refresh()
{
    if (!onStack())
        return;
    const QStringList row = rowControls();
    // After the film played, one OK goes on from where it stopped, never
    // from the start again.
    if (m_returnToResume && row.contains(kResume))
        m_focus = m_rowFocus = kResume;
    // The cursor keeps its control; one that went away (resume switched off) gives way to the row's first.
    if (m_focus != kBack && !row.contains(m_focus))
        m_focus = row.first();
    if (!row.contains(m_rowFocus))
        m_rowFocus = row.first();
    relayoutInView();
}

void MovieDetailsScreen::updatePictures()
{
    const double scale = canvasScale();
    // The poster is asked for again when its address changes or when there is no viewer yet;
    // `loadPicture` gives null for an empty address. Its box is `pictureWidth` by 1.5 times that,
    // the same box `layoutPage` places.
    if (const QString address = pictureAddress(); address != m_pictureFor || !m_picture) {
        m_pictureFor = address;
        m_picture = details::loadPicture(address, QRectF(0, 0, pictureWidth, pictureWidth * 1.5), scale);
    }
    const QString backdrop = m_vodInfo ? m_vodInfo->backdrop() : QString();
    // The backdrop is sized to the whole canvas, as `paintBackground` covers the canvas with it.
    if (backdrop != m_backdropFor) {
        m_backdropFor = backdrop;
        m_backdrop = details::loadPicture(backdrop, QRectF(QPointF(0, 0), canvasSize()), scale);
    }
    update();
}

// --- actions ---

void MovieDetailsScreen::_startFromBeginning()
{
    // Without a play callback nothing happens.
    if (!m_onPlay)
        return;
    // The stored position stays until the player records the next one.
    MediaPlaybackScreen::clearStartRequest();
    // Marks that the next refresh should put the cursor on resume, so returning from the player
    // offers to continue.
    m_returnToResume = true;
    // The lambda captures copies of the callback and item, so the action does not depend on the
    // page, which may close while it runs.
    details::runDetached([play = m_onPlay, item = m_item] { return play(item); });
}

void MovieDetailsScreen::_resume()
{
    // With no stored position (or no callback) resuming falls back to starting from the beginning.
    const auto position = AppMediaSettings::resumePosition(m_item->url());
    if (!m_onPlay || !position) {
        _startFromBeginning();
        return;
    }
    // The play action carries the item alone: the page it opens takes the position.
    MediaPlaybackScreen::startNextAt(m_item->url(), *position);
    m_returnToResume = true;
    details::runDetached([play = m_onPlay, item = m_item] { return play(item); });
}

void MovieDetailsScreen::_playTrailer()
{
    const QString trailer = playableTrailer();
    if (trailer.isEmpty() || !m_onPlayTrailer)
        return;
    details::runDetached([play = m_onPlayTrailer, trailer] { return play(trailer); });
}

bool MovieDetailsScreen::favourite() const
{
    // A film is a favourite when its address is in the stored movie favourites; this is read on
    // each call, so the star follows changes made elsewhere.
    return AppMediaSettings::favouriteUrls(MediaCategoryKind::movie).contains(m_item->url());
}

QCoro::Task<void> MovieDetailsScreen::toggleFavourite()
{
    // The library's star of the same film: one stored mark.
    const QPointer<MovieDetailsScreen> page(this);
    try {
        auto storing = AppMediaSettings::toggleFavourite(MediaCategoryKind::movie, m_item->url());
        // On success nothing more is done here; the favourites revision subscription set up in the
        // constructor repaints the star.
        co_await std::move(storing);
    } catch (const std::exception &error) {
        devLog(QStringLiteral("Favourite not stored: ") + errorKind(error));
        if (page) {
            if (WindowServices *services = WindowServices::of(page))
                services->showWindowMessage(AppLanguage::translate(TranslationTable(translation_data::details()),
                                                                   QStringLiteral("Could not save favourite")));
        }
    }
}

void MovieDetailsScreen::closePage()
{
    if (PageNavigator *navigator = PageNavigator::of(this))
        navigator->remove(this);
}

void MovieDetailsScreen::activate(const QString &control)
{
    // Dispatches by control name; an unknown name does nothing.
    if (control == kResume)
        _resume();
    else if (control == kStart)
        _startFromBeginning();
    else if (control == kTrailer)
        _playTrailer();
    else if (control == kStar)
        toggleFavourite();
    else if (control == kBack)
        closePage();
}

// --- keys and pointer ---

bool MovieDetailsScreen::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    // The user moves on: their own choice holds from here.
    if (!event->isAutoRepeat())
        m_returnToResume = false;
    if (isBackKey(key)) {
        closePage();
        return true;
    }
    // Enter is always consumed, but it acts only when the gate admits the press; `keyReleaseEvent`
    // releases the gate on the matching release.
    if (isEnterKey(key)) {
        if (m_enterGate.admit(event))
            activate(m_focus);
        return true;
    }
    const QStringList row = rowControls();
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // Left and Right mean nothing on the back control, so the key is left unhandled.
        if (m_focus == kBack)
            return false;
        // `target` takes the layout direction into account and gives no value when there is
        // nowhere to move, in which case the key is returned unhandled.
        const std::optional<int> next =
            KeyCursor::row(int(row.size()), layoutDirection()).target(key, int(row.indexOf(m_focus)));
        if (!next)
            return false;
        m_focus = row.at(*next);
        m_rowFocus = m_focus;
        relayoutInView();
        return true;
    }
    // Down from the row remembers the row control before moving to back, so Up can return to it.
    case Qt::Key_Down:
        if (m_focus == kBack)
            return false;
        m_rowFocus = m_focus;
        m_focus = kBack;
        relayoutInView();
        return true;
    case Qt::Key_Up:
        if (m_focus != kBack)
            return false;
        // If the remembered control has since left the row, Up lands on the row's first control
        // instead.
        m_focus = row.contains(m_rowFocus) ? m_rowFocus : row.first();
        relayoutInView();
        return true;
    default:
        return false;
    }
}

void MovieDetailsScreen::keyReleaseEvent(QKeyEvent *event)
{
    if (isEnterKey(event->key()))
        m_enterGate.release(event);
    KestrovaPage::keyReleaseEvent(event);
}

void MovieDetailsScreen::handleTap(const QString &name, QPointF)
{
    // Only named controls react to taps; the picture, chips and other text do not.
    if (!name.startsWith(kControlPrefix))
        return;
    const QString control = name.mid(kControlPrefix.size());
    m_focus = control;
    // A tap on back leaves the remembered row control as it was, matching how Down behaves.
    if (control != kBack)
        m_rowFocus = control;
    update();
    activate(control);
}

void MovieDetailsScreen::handleHover(const QString &name, QPointF)
{
    // Only the star, which has no text label, gets a tooltip; any other hover clears it.
    setToolTip(name == kControlPrefix + kStar ? AppLanguage::translate(QStringLiteral("Toggle favourite")) : QString());
}

// --- layout and painting ---

void MovieDetailsScreen::relayoutInView()
{
    // Lays out once, then scrolls just enough to keep the focused control `kViewMargin` inside the
    // canvas. Example: canvas height 720 and a focused bottom at 740 add 740 − 696 = 44 to the
    // scroll. A second layout happens only when the scroll actually changed.
    relayout();
    const QSizeF canvas = layoutInput().size;
    const QRectF focused = pageLayout().rect(kControlPrefix + m_focus);
    if (focused.isEmpty() || canvas.height() <= 0)
        return;
    double scroll = m_scroll;
    if (focused.bottom() > canvas.height() - kViewMargin)
        scroll += focused.bottom() - (canvas.height() - kViewMargin);
    else if (focused.top() < kViewMargin)
        scroll -= kViewMargin - focused.top();
    // Scroll never goes below zero, so the content never moves down past its top margin.
    scroll = std::max(0.0, scroll);
    if (scroll != m_scroll) {
        m_scroll = scroll;
        relayout();
    }
}

PageLayout MovieDetailsScreen::layoutPage(const PageLayoutInput &input) const
{
    PageLayout layout;
    const double width = input.size.width();
    const double height = input.size.height();
    if (width <= 0 || height <= 0)
        return layout;
    const KestrovaTheme &theme = KestrovaTheme::current();
    // Every rectangle is laid out left to right and mirrored here for a right-to-left page, so the
    // arithmetic below ignores direction.
    const auto place = [&](const QString &name, const QRectF &rect) {
        layout.set(name, CanvasMapper::mirrored(rect, width, input.direction));
    };

    // The block is capped at `maxBlockWidth` and centred; the poster takes the start column and
    // the text column starts after `kColumnGap`. Example: width 600 with a larger cap gives block
    // 536 and left 32.
    const double block = std::min(maxBlockWidth, width - 2 * kMargin);
    const double left = (width - block) / 2;
    const double right = left + pictureWidth + kColumnGap;
    const double column = block - pictureWidth - kColumnGap;

    // The right column from its own top (0); moved into place below.
    struct Item {
        QString name;
        QRectF rect;
    };
    std::vector<Item> items;
    double y = 0;
    const QFont titleFont = theme.font(kTitleFont, QFont::Bold);
    // The title is measured wrapped at the column width against a tall bound, so its box height is
    // the full wrapped height.
    const QRectF titleBox =
        QFontMetricsF(titleFont).boundingRect(QRectF(0, 0, column, 10000), int(Qt::TextWordWrap), title());
    items.push_back({QStringLiteral("title"), QRectF(right, y, column, std::ceil(titleBox.height()))});
    y += titleBox.height() + 12;
    const QStringList chipTexts = chips();
    if (!chipTexts.isEmpty()) {
        double bottom = y;
        const auto rects = details::layoutChips(chipTexts, right, y, column, bottom);
        for (size_t i = 0; i < rects.size(); ++i)
            items.push_back({kChipPrefix + QString::number(i), rects[i]});
        y = bottom + 14;
    }
    if (const QString text = plot(); !text.isEmpty()) {
        const QRectF box = QFontMetricsF(theme.font(kPlotFont))
                               .boundingRect(QRectF(0, 0, column, 100000), int(Qt::TextWordWrap), text);
        items.push_back({QStringLiteral("plot"), QRectF(right, y, column, std::ceil(box.height()) + 2)});
        y += box.height() + 16;
    }
    if (m_loading) {
        items.push_back({QStringLiteral("spinner"), QRectF(right, y, kSpinner, kSpinner)});
        y += kSpinner + 12;
    }
    const QFontMetricsF label(theme.font(kLabelFont, QFont::DemiBold));
    double x = right;
    for (const QString &control : rowControls()) {
        // The star is a round button as wide as it is tall; resume carries no icon, so it needs
        // less room than start and trailer. Every width is capped at the column.
        double w = kControlHeight;
        if (control == kResume)
            w = std::ceil(label.horizontalAdvance(controlLabel(control))) + 40;
        else if (control != kStar)
            w = std::ceil(label.horizontalAdvance(controlLabel(control))) + kIcon + 48;
        w = std::min(w, column);
        // A control that would pass the column's end moves to a new line, unless it is already
        // first on its line.
        if (x > right && x + w > right + column) {
            x = right;
            y += kControlHeight + kControlGap;
        }
        items.push_back({kControlPrefix + control, QRectF(x, y, w, kControlHeight)});
        x += w + kControlGap;
    }
    // Back sits on its own line below the row, 40 units tall.
    y += kControlHeight + kControlGap;
    const double backWidth = std::ceil(label.horizontalAdvance(controlLabel(kBack))) + 32;
    items.push_back({kControlPrefix + kBack, QRectF(right, y, backWidth, 40)});
    y += 40;

    // Content height is the taller of the poster and the text column.
    const double content = std::max(pictureWidth * 1.5, y);
    // Centred when it fits; else from the top margin, scrolled.
    const double top = content <= height - 2 * kMargin ? (height - content) / 2 : kMargin - m_scroll;
    // The backdrop gets a layout entry only when the loaded information names a backdrop address.
    if (m_vodInfo && !m_vodInfo->backdrop().isEmpty())
        layout.set(QStringLiteral("backdrop"), QRectF(QPointF(0, 0), input.size));
    place(QStringLiteral("picture"), QRectF(left, top, pictureWidth, pictureWidth * 1.5));
    for (const Item &item : items)
        place(item.name, item.rect.translated(0, top));
    return layout;
}

void MovieDetailsScreen::paintBackground(QPainter &painter, QSizeF canvas)
{
    KestrovaPage::paintBackground(painter, canvas);
    if (!backdropShown())
        return;
    const QImage image = m_backdrop->image();
    // Scales to cover the canvas and centres the overflow. Example: a 1000×1000 image on 1280×720
    // scales by max(1.28, 0.72) = 1.28, drawing 1280×1280 at y = −280.
    const double scale = std::max(canvas.width() / image.width(), canvas.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    painter.save();
    painter.setOpacity(backdropOpacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(
        QRectF(QPointF((canvas.width() - drawn.width()) / 2, (canvas.height() - drawn.height()) / 2), drawn), image);
    painter.restore();
}

void MovieDetailsScreen::paintPage(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The start alignment stays absolute, so text in a right-to-left page lines up at the right
    // edge.
    const int start = details::startAlignment(rtl);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    details::paintPicture(painter, layout.rect(QStringLiteral("picture")), m_picture.get(), title(), kRadius);

    painter.setFont(theme.font(kTitleFont, QFont::Bold));
    painter.setPen(QColor(Qt::white));
    details::drawText(painter, layout.rect(QStringLiteral("title")), title(), start | Qt::AlignTop, true);

    const QStringList chipTexts = chips();
    for (qsizetype i = 0; i < chipTexts.size(); ++i)
        details::paintMetaChip(painter, layout.rect(kChipPrefix + QString::number(i)), chipTexts.at(i));

    if (layout.has(QStringLiteral("plot"))) {
        painter.setFont(theme.font(kPlotFont));
        painter.setPen(QColor(255, 255, 255, 210));
        details::drawText(painter, layout.rect(QStringLiteral("plot")), plot(), start | Qt::AlignTop, true);
    }
    if (layout.has(QStringLiteral("spinner")))
        details::paintSpinner(painter, layout.rect(QStringLiteral("spinner")), AnimationClock::instance().now());

    const QFont labelFont = theme.font(kLabelFont, QFont::DemiBold);
    // Painting walks every control but skips those with no layout rectangle, so a control missing
    // from the layout draws nothing.
    for (const QString &control : controls()) {
        const QRectF rect = layout.rect(kControlPrefix + control);
        if (rect.isEmpty())
            continue;
        const double radius = rect.height() / 2;
        // The focus ring is painted before the control's own shape.
        if (m_focus == control)
            details::paintFocusRing(painter, rect, radius);
        painter.save();
        if (control == kResume) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.colorScheme.primary);
            painter.drawRoundedRect(rect, radius, radius);
            painter.setFont(labelFont);
            painter.setPen(theme.colorScheme.onPrimary);
            painter.drawText(rect, Qt::AlignCenter, controlLabel(control));
        } else if (control == kStart || control == kTrailer) {
            if (control == kStart) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(theme.raisedButton.fill);
            } else {
                painter.setPen(QPen(theme.outlinedButton.color, theme.outlinedButton.width));
                painter.setBrush(Qt::NoBrush);
            }
            painter.drawRoundedRect(rect, radius, radius);
            const QColor ink = control == kStart ? theme.raisedButton.foreground : QColor(Qt::white);
            // The icon sits 18 units in from the start edge, and the text takes the remaining
            // width on the other side of it, mirrored for right to left.
            const QRectF icon(rtl ? rect.right() - 18 - kIcon : rect.left() + 18, rect.center().y() - kIcon / 2, kIcon,
                              kIcon);
            if (control == kStart)
                icons::play(painter, icon, ink);
            else
                details::paintCamera(painter, icon, ink);
            painter.setFont(labelFont);
            painter.setPen(ink);
            const QRectF text =
                rtl ? QRectF(rect.left() + 14, rect.top(), rect.width() - 40 - kIcon, rect.height())
                    : QRectF(icon.right() + 8, rect.top(), rect.right() - icon.right() - 22, rect.height());
            painter.drawText(text, int(Qt::AlignCenter), controlLabel(control));
        } else if (control == kStar) {
            painter.setPen(QPen(QColor(255, 255, 255, 60), 1));
            painter.setBrush(QColor(255, 255, 255, 18));
            painter.drawEllipse(rect);
            // A favourite shows a filled amber star; otherwise the star is a white outline.
            icons::star(painter, rect.adjusted(11, 11, -11, -11),
                        favourite() ? QColor(0xFF, 0xC1, 0x07) : QColor(Qt::white),
                        {.filled = favourite(), .outlineWidth = 1.8, .roundCorners = true});
        } else if (control == kBack) {
            // Back is plain text in the primary colour, with no frame of its own.
            painter.setFont(labelFont);
            painter.setPen(theme.colorScheme.primary);
            painter.drawText(rect, Qt::AlignCenter, controlLabel(control));
        }
        painter.restore();
    }
}

} // namespace vk
