/*
 * Implements the home page: a clock and weather header, the logo, an optional Add Playlist button,
 * seven cards and a footer with playlist details, plus three modal popups for exit, reloading and
 * reload failure. layoutPage() turns the canvas size into named rectangles, and painting, taps,
 * scrolling and the card glow all look shapes up by those names. Cards are painted from cached
 * pictures of their unselected and selected looks, cross-faded over a short selection change. An
 * ActivePlaylist supplies the session, counts and reloads, HomeCounts narrows the counts, and many
 * setting observables call relayout() or update(). A CardGlow timer drives animation frames, and
 * paintEvent repaints only the glow's regions from kept pictures when nothing else was
 * invalidated.
 */
#include "screens/home/home_screen.h"

#include "base/app_version.h"
#include "base/errors.h"
#include "base/key_value_store.h"
#include "prefs/app_accessibility_settings.h"
#include "prefs/app_clock_format.h"
#include "prefs/app_clock_weather.h"
#include "prefs/app_language.h"
#include "screens/home/home_counts.h"
#include "screens/home/home_icons.h"
#include "screens/playback/open_player.h"
#include "screens/sections/section_hub.h"
#include "screens/settings/settings_screen.h"
#include "services/active_playlist.h"
#include "services/weather_service.h"
#include "ui/animation_clock.h"
#include "ui/brand_logo.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/page_navigator.h"
#include "ui/text_painter.h"
#include "ui/transient_message.h"
#include "ui/weather_icons.h"

#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <cstdlib>
#include <map>
#include <utility>

namespace vk {

namespace {

// Card names serve three purposes at once: they are the layout keys (behind kCardPrefix), the
// order of the cards() ring, and the text passed to AppLanguage::translate for the card titles.
const QString kLive = QStringLiteral("Live TV");
const QString kMovies = QStringLiteral("Movies");
const QString kSeries = QStringLiteral("Series");
const QString kChangeServer = QStringLiteral("Change Server");
const QString kSettings = QStringLiteral("Settings");
const QString kReload = QStringLiteral("Reload");
const QString kExit = QStringLiteral("Exit");
// Layout names with this prefix are cards. handleTap strips the prefix to recover the card name.
const QString kCardPrefix = QStringLiteral("card:");

constexpr QRgb kCardSurface = 0xFF0B1A2B;
constexpr QRgb kCardBorder = 0xFF24485D;
constexpr QRgb kScrim = 0xDC030912;
// Length of the cross-fade between a card's two pictures in milliseconds of the animation clock.
// Both selectionProgress and animatesMoreThanGlow compare elapsed time against it.
constexpr int kSelectionMs = 150;
constexpr double kHeaderHeight = 30;
constexpr double kHeaderFont = 14;
constexpr double kFooterFont = 12;
constexpr double kPopupTitleFont = 20;
constexpr double kPopupTextFont = 14;
constexpr double kPopupButtonHeight = 40;
constexpr double kSideMargin = 20;
// Multiplied by the text scale in layoutPage. The cards keep at least this height even when the
// column then overflows and has to scroll.
constexpr double kMinCardsHeight = 150;
// Room around a card's picture for its shadow.
constexpr double kCardLayerMargin = 40;

// The home's words (prefs/translations.tsv, table home): they differ from
// the shared ones ("Cine" for the movies count).
const TranslationTable &homeTexts()
{
    static const TranslationTable table(translation_data::home());
    return table;
}

// Function-local statics hold hooks shared by every home screen and are filled by the static
// setters. With no exit handler, confirmExit calls std::_Exit. With no factory,
// openPlaylistManager returns at once.
HomeScreen::ExitHandler &exitHandler()
{
    static HomeScreen::ExitHandler handler;
    return handler;
}

HomeScreen::ManagerFactory &managerFactory()
{
    static HomeScreen::ManagerFactory factory;
    return factory;
}

// Returned by the manager's callbacks once the playlist object is gone. The throw ends the task
// with a StateError, so whoever awaits it sees a failure instead of a result; the co_return only
// makes this function a coroutine.
QCoro::Task<PlaylistLoadResult> homeGone()
{
    throw StateError(QStringLiteral("The home is closed."));
    co_return PlaylistLoadResult{};
}

HomeScreen::TimeSource &timeSource()
{
    static HomeScreen::TimeSource source;
    return source;
}

// A source set through setTimeSource replaces the local system time, and so decides what the clock
// shows and when a minute changes.
QDateTime currentTime()
{
    return timeSource() ? timeSource()() : QDateTime::currentDateTime();
}

// Base size per density. cardMetrics divides it by 14, so compact scales card content to 12/14 and
// spacious to 18/14 of comfortable; any other mode falls through to 14.
double densityFactor(AppDensityMode mode)
{
    switch (mode) {
    case AppDensityMode::compact:
        return 12;
    case AppDensityMode::spacious:
        return 18;
    case AppDensityMode::comfortable:
        break;
    }
    return 14;
}

// The right-hand column's three cards. They get a smaller icon and title, and are the only titles
// allowed to wrap to two lines.
bool isSmallCard(const QString &card)
{
    return card == kSettings || card == kReload || card == kExit;
}

HomeIcon iconFor(const QString &card)
{
    if (card == kLive)
        return HomeIcon::liveTv;
    if (card == kMovies)
        return HomeIcon::movie;
    if (card == kSeries)
        return HomeIcon::videoLibrary;
    if (card == kChangeServer)
        return HomeIcon::dns;
    if (card == kSettings)
        return HomeIcon::settings;
    if (card == kReload)
        return HomeIcon::refresh;
    // Any name not matched above, kExit included, gets the exit icon.
    return HomeIcon::exit;
}

// The popup's panel and its two buttons, centred on the canvas.
struct PopupRects {
    QRectF panel;
    QRectF title;
    QRectF text;
    QRectF cancel;
    QRectF confirm;
};

// All popups share this geometry, so taps, hovers and painting agree on where the buttons are. The
// width is 45 % of the canvas held between 320 and 560, so a 1000-wide canvas gives 450. The
// height stacks 24 padding, the title, 12, the optional two text lines plus 8, the optional button
// row plus 20, and 24 more. Only the buttons are mirrored for right to left, because the panel is
// centred.
PopupRects popupRects(const PageLayoutInput &input, bool withText, bool withButtons)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const double width = std::clamp(input.size.width() * 0.45, 320.0, 560.0);
    const double titleHeight = QFontMetricsF(theme.font(kPopupTitleFont, QFont::Bold)).height();
    const double textHeight = withText ? 2 * QFontMetricsF(theme.font(kPopupTextFont)).height() + 8 : 0;
    const double height = 24 + titleHeight + 12 + textHeight + (withButtons ? kPopupButtonHeight + 20 : 0) + 24;
    PopupRects rects;
    rects.panel = QRectF((input.size.width() - width) / 2, (input.size.height() - height) / 2, width, height);
    double y = rects.panel.top() + 24;
    rects.title = QRectF(rects.panel.left() + 24, y, width - 48, titleHeight);
    y += titleHeight + 12;
    rects.text = QRectF(rects.panel.left() + 24, y, width - 48, textHeight);
    y += textHeight + 20;
    const double buttonWidth = (width - 48 - 16) / 2;
    rects.cancel = QRectF(rects.panel.left() + 24, y, buttonWidth, kPopupButtonHeight);
    rects.confirm = QRectF(rects.cancel.right() + 16, y, buttonWidth, kPopupButtonHeight);
    rects.cancel = CanvasMapper::mirrored(rects.cancel, input.size.width(), input.direction);
    rects.confirm = CanvasMapper::mirrored(rects.confirm, input.size.width(), input.direction);
    return rects;
}

void paintSpinner(QPainter &painter, const QRectF &rect, const QColor &color)
{
    // The angle comes from the shared animation clock, so the ring only advances when something
    // repaints. The stroke width grows with the ring's size but never drops below 2.
    icons::loadingRing(painter, rect.adjusted(2, 2, -2, -2), color,
                       icons::loadingRingDegrees(AnimationClock::instance().now()), std::max(2.0, rect.width() / 9));
}

// raised fills the button with the error colour and uses black text, as for the confirm button.
// highlighted swaps the faint white border for the theme's focus outline.
void paintButton(QPainter &painter, const QRectF &rect, const QString &label, bool raised, bool highlighted)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(raised ? QBrush(kestrovaColor(KestrovaColors::error)) : QBrush(Qt::NoBrush));
    painter.setPen(highlighted ? QPen(theme.focusOutline.color, theme.focusWidth())
                               : QPen(kestrovaColor(KestrovaColors::white, 0.3), 1));
    painter.drawRoundedRect(rect, 10, 10);
    painter.setFont(theme.font(kPopupTextFont, QFont::DemiBold));
    painter.setPen(raised ? QColor(Qt::black) : QColor(Qt::white));
    painter.drawText(rect, Qt::AlignCenter, label);
    painter.restore();
}

} // namespace

// The home's popups as one modal overlay: it paints whichever of the three
// are shown and hands every key to the home's key handler, which decides in
// the popups' order.
class HomePopupOverlay : public PageOverlay {
public:
    explicit HomePopupOverlay(HomeScreen &home) : m_home(home) {}

    void paint(QPainter &painter, const PageLayoutInput &input) override { m_home.paintPopups(painter, input); }
    // Every key is reported as handled, so nothing reaches the page below while the overlay is
    // open.
    bool handleKey(QKeyEvent *event) override
    {
        m_home.handleHomeKeyEvent(event);
        return true;
    }
    // Taps follow the same precedence as keys: the reload error first, then the exit buttons, but
    // only while no reload spinner shows. A tap outside the buttons is swallowed as well.
    bool handleTap(QPointF point) override
    {
        const PageLayoutInput input = m_home.layoutInput();
        if (m_home.m_showReloadError) {
            const PopupRects rects = popupRects(input, true, true);
            if (rects.cancel.contains(point)) {
                m_home.dismissReloadError();
            } else if (rects.confirm.contains(point)) {
                m_home.dismissReloadError();
                m_home.reloadFromCard();
            }
        } else if (!m_home.m_showReloading && m_home.m_showExitConfirm) {
            const PopupRects rects = popupRects(input, true, true);
            if (rects.cancel.contains(point))
                m_home.cancelExit();
            else if (rects.confirm.contains(point))
                m_home.confirmExit();
        }
        return true;
    }
    // Hover moves focus only while the pointer is over a button, so leaving a button keeps the
    // last focus. The rectangles used here match both button popups, which share popupRects(input,
    // true, true).
    void handleHover(QPointF point) override
    {
        const PopupRects rects = popupRects(m_home.layoutInput(), true, true);
        const bool onCancel = rects.cancel.contains(point);
        const bool onConfirm = rects.confirm.contains(point);
        if (!onCancel && !onConfirm)
            return;
        if (m_home.m_showReloadError)
            m_home.m_retryFocused = onConfirm;
        else if (m_home.m_showExitConfirm)
            m_home.m_exitFocused = onConfirm;
    }

private:
    HomeScreen &m_home;
};

void HomeScreen::setExitHandler(ExitHandler handler)
{
    exitHandler() = std::move(handler);
}

void HomeScreen::setPlaylistManagerFactory(ManagerFactory factory)
{
    managerFactory() = std::move(factory);
}

void HomeScreen::setTimeSource(TimeSource source)
{
    timeSource() = std::move(source);
}

// Order of the selection ring. Left or Up and Right or Down step through it with wrap-around, and
// painting and the glow walk it in this order.
const QStringList &HomeScreen::cards()
{
    static const QStringList ring{kLive, kMovies, kSeries, kChangeServer, kSettings, kReload, kExit};
    return ring;
}

HomeScreen::HomeScreen(QWidget *parent)
    : KestrovaPage(parent), m_message(new TransientMessage(this)), m_selectedCard(kLive), m_clockNow(currentTime())
{
    // The home paints every pixel it covers: the widgets below never repaint
    // under a frame of its glow.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setContentScale();
    // 1. The glow, frozen with reduce motion.
    updateCardGlow();
    AppAccessibilitySettings::reduceMotion.subscribe(this, [this] { updateCardGlow(); });

    // 2., 3., 5. and 6. belong to the playlist: life cycle, categories, restore, schedule.
    m_playlist = new ActivePlaylist([this] { return onStack(); }, this);
    // Popups are synced and the layout redone. The playlist URL decides whether the Add Playlist
    // band exists, and the expiry decides the footer's parts.
    connect(m_playlist, &ActivePlaylist::changed, this, [this] {
        syncPopups();
        relayout();
    });
    // A count change only repaints. The card pictures' cache key includes the counts, so a
    // different count rebuilds the pictures on that paint.
    m_counts = new HomeCounts(this);
    connect(m_counts, &HomeCounts::changed, this, [this] { update(); });
    connect(m_playlist, &ActivePlaylist::message, this, &HomeScreen::showHomeMessage);
    // The header spinner's rectangle exists only while a refresh runs, and it also makes
    // animatesMoreThanGlow ask for frame-rate updates, so both the layout and the glow timer must
    // be checked again.
    m_playlist->refreshNotifier().subscribe(this, [this] {
        relayout();
        updateCardGlow();
    });

    // 4. The clock ticks every second and rebuilds on a new minute.
    m_clockTimer.setInterval(1000);
    connect(&m_clockTimer, &QTimer::timeout, this, &HomeScreen::clockTick);
    m_clockTimer.start();

    // Started after the handlers above are connected, so any change it emits while starting
    // already reaches them.
    m_playlist->start();
    // The settings file of this start was damaged and set aside: told once.
    if (KeyValueStore::takeDamageNotice())
        showHomeMessage(AppLanguage::translate(
            QStringLiteral("Saved settings could not be read and were reset; the old file was kept.")));

    // 7. The weather follows the city and the language.
    WeatherService::start(AppClockWeatherSettings::city.get());
    AppClockWeatherSettings::city.subscribe(this, [] { WeatherService::start(AppClockWeatherSettings::city.get()); });
    AppLanguage::selected().subscribe(this, [] { WeatherService::start(AppClockWeatherSettings::city.get()); });

    // Language and density change the texts and sizes, so the layout is recomputed. A clock format
    // change only alters drawn text, so a repaint is enough.
    AppLanguage::dependOn(this, [this] { relayout(); });
    AppDensity::dependOn(this, [this] { relayout(); });
    AppClock::dependOn(this, [this] { update(); });
    // The casts give the initializer list a single element type.
    for (const Observable<bool> *flag : {static_cast<const Observable<bool> *>(&AppClockWeatherSettings::enabled),
                                         static_cast<const Observable<bool> *>(&AppClockWeatherSettings::showClock),
                                         static_cast<const Observable<bool> *>(&AppClockWeatherSettings::showWeather)})
        flag->subscribe(this, [this] { update(); });
    // The city is subscribed twice: once above to restart the weather service, and here to repaint
    // the header with the new name.
    AppClockWeatherSettings::city.subscribe(this, [this] { update(); });
    WeatherService::temperature.subscribe(this, [this] { update(); });
    WeatherService::icon.subscribe(this, [this] { update(); });
    WeatherService::displayCity.subscribe(this, [this] { update(); });
    WeatherService::unavailable.subscribe(this, [this] { update(); });
    WeatherService::cityNotFound.subscribe(this, [this] { update(); });
}

HomeScreen::~HomeScreen()
{
    // In the order the start made them: the motion listener and the glow,
    // the clock, the playlist (its schedule, refresh flag and life-cycle
    // listener), then the weather.
    disconnect(AppAccessibilitySettings::reduceMotion.notifier(), nullptr, this, nullptr);
    m_glow.stop();
    m_clockTimer.stop();
    // Deleted here instead of being left to QObject child cleanup, so the playlist goes before the
    // weather service stops.
    delete m_playlist;
    // updateCardGlow tests m_playlist before asking animatesMoreThanGlow, so a call during the
    // rest of teardown skips the checks that need the playlist.
    m_playlist = nullptr;
    disconnect(AppClockWeatherSettings::city.notifier(), nullptr, this, nullptr);
    disconnect(AppLanguage::selected().notifier(), nullptr, this, nullptr);
    WeatherService::stop();
}

// ---- texts ----

int HomeScreen::cardCount(const QString &kind) const
{
    // The counter follows the current session on every call, and follow() returns early while the
    // catalogue is unchanged. When HomeCounts has nothing to count (nullopt), the playlist's raw
    // count is shown instead.
    m_counts->follow(m_playlist->session());
    if (kind == u"live")
        return m_counts->live().value_or(m_playlist->liveCount());
    if (kind == u"movie")
        return m_counts->movies().value_or(m_playlist->movieCount());
    return m_counts->series().value_or(m_playlist->seriesCount());
}

QString HomeScreen::countLabel(int count, const QString &kind)
{
    const QString word = kind == u"live"     ? QStringLiteral("Channels")
                         : kind == u"movie"  ? QStringLiteral("Movies")
                         : kind == u"series" ? QStringLiteral("Series")
                                             : QString();
    // An unknown kind is shown as written, untranslated. A count of 120 with kind "live" gives
    // "120 + " followed by the home table's translation of "Channels".
    return QString::number(count) + QStringLiteral(" + ") +
           (word.isEmpty() ? kind : AppLanguage::translate(homeTexts(), word));
}

// All three text helpers look their key up in the home's own table, not in the shared one.
QString HomeScreen::exitText(const QString &key)
{
    return AppLanguage::translate(homeTexts(), key);
}

QString HomeScreen::homeActionText(const QString &key)
{
    return AppLanguage::translate(homeTexts(), key);
}

QString HomeScreen::playlistInfoText(const QString &key)
{
    return AppLanguage::translate(homeTexts(), key);
}

// Sizes are in page units at comfortable density, scaled by d. With compact density d is 12/14, so
// the Live icon is 72 × 12/14 ≈ 61.7. The radius is chosen per density (12, 16 or 20) and used at
// 80 %, so comfortable gives 12.8 for every card.
HomeScreen::CardMetrics HomeScreen::cardMetrics(const QString &card, AppDensityMode density)
{
    const double d = densityFactor(density) / 14;
    const bool small = isSmallCard(card);
    const bool live = card == kLive;
    double radius = 16;
    if (density == AppDensityMode::compact)
        radius = 12;
    else if (density == AppDensityMode::spacious)
        radius = 20;
    return CardMetrics{
        .icon = (live    ? 72
                 : small ? 26
                         : 36) *
                d,
        .title = (live    ? 24
                  : small ? 14
                          : 18) *
                 d,
        .count = 13 * d,
        .radius = 0.8 * radius,
    };
}

// Empty while the feature or the clock is switched off, and paintHeader then skips the clock. The
// time is appended last, and paintHeader relies on that to split the city off by the time's
// length.
QString HomeScreen::clockLine() const
{
    if (!AppClockWeatherSettings::enabled.get() || !AppClockWeatherSettings::showClock.get())
        return {};
    // An unknown city is shown as typed, never under the last found place's name.
    const QString city = WeatherService::displayCity.get().isEmpty() || WeatherService::cityNotFound.get()
                             ? AppClockWeatherSettings::city.get()
                             : WeatherService::displayCity.get();
    return city + QStringLiteral(" ") + AppClock::selected.get().format(m_clockNow);
}

QString HomeScreen::weatherText() const
{
    if (!AppClockWeatherSettings::enabled.get() || !AppClockWeatherSettings::showWeather.get())
        return {};
    if (WeatherService::cityNotFound.get())
        return AppLanguage::translate(QStringLiteral("City not found"));
    // A failed request shows no temperature at all, not an old or a blank one.
    if (WeatherService::unavailable.get())
        return AppLanguage::translate(QStringLiteral("Weather unavailable"));
    // Reached only when the city was found and the service is available. An empty temperature
    // means nothing has arrived yet, and a placeholder is shown.
    const QString &temperature = WeatherService::temperature.get();
    return temperature.isEmpty() ? QStringLiteral("--°C") : temperature;
}

QString HomeScreen::playlistLine() const
{
    const QString name = m_playlist->playlistName().trimmed();
    // A blank or whitespace-only name shows N/A.
    return playlistInfoText(QStringLiteral("Current playlist")) + QStringLiteral(" : ") +
           (name.isEmpty() ? QStringLiteral("N/A") : name);
}

QString HomeScreen::expiryLine() const
{
    // The literal N/A from the playlist also counts as having no expiry.
    const QString expires = m_playlist->playlistExpiresAt().trimmed();
    const QString label =
        expires.isEmpty() || expires == u"N/A" ? playlistInfoText(QStringLiteral("No expiry")) : expires;
    return playlistInfoText(QStringLiteral("Current playlist expires")) + QStringLiteral(" : ") + label;
}

QString HomeScreen::versionLine() const
{
    return AppLanguage::translate(QStringLiteral("Version")) + QStringLiteral(" ") + appVersion();
}

QString HomeScreen::expiredLine() const
{
    // Empty unless the playlist has expired. layoutPage adds the expired and reload footer parts
    // under the same test, so the rectangle and its text appear together.
    return m_playlist->isPlaylistExpired() ? playlistInfoText(QStringLiteral("Playlist expired")) : QString();
}

// ---- layout ----

PageLayout HomeScreen::layoutPage(const PageLayoutInput &input) const
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const double w = input.size.width();
    const double h = input.size.height();
    // The column is centred and at most maxColumnWidth wide, keeping kSideMargin on each side when
    // the canvas is narrower.
    const double columnWidth = std::min(maxColumnWidth, w - 2 * kSideMargin);
    const double left = (w - columnWidth) / 2;
    const QFontMetricsF footerMetrics(theme.font(kFooterFont));
    const double line = footerMetrics.height();
    const double headerHeight = std::max(kHeaderHeight, QFontMetricsF(theme.font(kHeaderFont)).height() + 6);
    // An empty playlist URL means nothing is loaded, so a band for the Add Playlist button is
    // reserved under the logo.
    const bool addPlaylist = m_playlist->playlistUrl().isEmpty();

    // The footer's second row wraps when its parts do not fit on one line.
    const double gap = 18;
    struct Part {
        QString name;
        double width;
    };
    std::vector<Part> parts{{QStringLiteral("footer:expiry"), footerMetrics.horizontalAdvance(expiryLine()) + 2},
                            {QStringLiteral("footer:version"), footerMetrics.horizontalAdvance(versionLine()) + 2}};
    if (m_playlist->isPlaylistExpired()) {
        parts.push_back({QStringLiteral("footer:expired"), footerMetrics.horizontalAdvance(expiredLine()) + 2});
        parts.push_back({QStringLiteral("footer:reload"),
                         footerMetrics.horizontalAdvance(playlistInfoText(QStringLiteral("RELOAD"))) + 24});
    }
    // This first pass only counts rows, so the footer's height is known before the cards take the
    // remaining space; the placing pass below must wrap the same way. A part moves to a new row
    // only when the row already holds something and the part would overflow it, and a part wider
    // than the column is capped to it. With a 600 column and parts of 350 and 300: 350 + 18 = 368,
    // then 368 + 300 > 600, so two rows.
    int rows = 1;
    double x = 0;
    for (const Part &part : parts) {
        if (x > 0 && x + part.width > columnWidth) {
            ++rows;
            x = 0;
        }
        x += std::min(part.width, columnWidth) + gap;
    }
    const double rowHeight = line + 6;
    // One line for the playlist name, plus the wrapped rows.
    const double footerHeight = line + 4 + rows * rowHeight;

    const double top = 12;
    // Everything but the cards has a fixed height, and the cards take what is left. They never
    // drop below kMinCardsHeight times the text scale; when that minimum wins, the content runs
    // past the canvas and the page scrolls.
    const double fixed = top + headerHeight + logoBand + (addPlaylist ? addPlaylistBand : 0) + 10 + footerHeight + 12;
    const double cardsHeight = std::max(h - fixed, kMinCardsHeight * input.textScale);

    PageLayout layout;
    std::vector<std::pair<QString, QRectF>> rects;
    double y = top;
    rects.emplace_back(QStringLiteral("header"), QRectF(left, y, columnWidth, headerHeight));
    // The header spinner shows only while a background refresh runs and the reload popup is not
    // already showing its own spinner.
    if (m_playlist->refreshInProgress() && !m_showReloading)
        rects.emplace_back(QStringLiteral("refresh"),
                           QRectF(left + columnWidth - 20, y + (headerHeight - 20) / 2, 20, 20));
    y += headerHeight;
    rects.emplace_back(QStringLiteral("logo"), QRectF(left, y, columnWidth, logoBand));
    y += logoBand;
    if (addPlaylist) {
        const double buttonWidth = 180;
        rects.emplace_back(QStringLiteral("addPlaylist"),
                           QRectF(left + (columnWidth - buttonWidth) / 2, y + 2, buttonWidth, addPlaylistBand - 4));
        y += addPlaylistBand;
    }

    // The cards: Live TV, a column of Movies and Series over Change Server,
    // and a column of the three small cards.
    const double g = 0.018 * columnWidth;
    // The column minus two gaps is split 25 : 43 : 12 (80 parts) between the Live, middle and
    // small columns, with g at 1.8 % of the column. A 1000 column gives g = 18, flex 964, Live ≈
    // 301.25, middle ≈ 518.15 and small ≈ 144.6.
    const double flexWidth = columnWidth - 2 * g;
    const double liveWidth = flexWidth * 25 / 80;
    const double middleWidth = flexWidth * 43 / 80;
    const double smallWidth = flexWidth * 12 / 80;
    const double middleLeft = left + liveWidth + g;
    const double smallLeft = middleLeft + middleWidth + g;
    const double half = (cardsHeight - g) / 2;
    rects.emplace_back(kCardPrefix + kLive, QRectF(left, y, liveWidth, cardsHeight));
    const double pairWidth = (middleWidth - g) / 2;
    rects.emplace_back(kCardPrefix + kMovies, QRectF(middleLeft, y, pairWidth, half));
    rects.emplace_back(kCardPrefix + kSeries, QRectF(middleLeft + pairWidth + g, y, pairWidth, half));
    rects.emplace_back(kCardPrefix + kChangeServer, QRectF(middleLeft, y + half + g, middleWidth, half));
    // The small cards split the full card height into thirds. Each third is inset by g/4 at top
    // and bottom, so neighbours end up g/2 apart.
    const double share = cardsHeight / 3;
    int index = 0;
    for (const QString &card : {kSettings, kReload, kExit}) {
        rects.emplace_back(kCardPrefix + card, QRectF(smallLeft, y + index * share + g / 4, smallWidth, share - g / 2));
        ++index;
    }
    y += cardsHeight + 10;

    rects.emplace_back(QStringLiteral("footer:name"), QRectF(left, y, columnWidth, line + 4));
    y += line + 4;
    x = 0;
    // The same wrapping as the counting pass, now placing each part. rowHeight is added only on a
    // wrap, and once more after the loop for the last row.
    for (const Part &part : parts) {
        if (x > 0 && x + part.width > columnWidth) {
            y += rowHeight;
            x = 0;
        }
        const double width = std::min(part.width, columnWidth);
        rects.emplace_back(part.name, QRectF(left + x, y, width, rowHeight));
        x += width + gap;
    }
    y += rowHeight + 12;

    // Too small for the column (large text): it scrolls and keeps the
    // selected card in view.
    double offset = 0;
    if (y > h) {
        QRectF selected;
        for (const auto &[name, rect] : rects) {
            if (name == kCardPrefix + m_selectedCard)
                selected = rect;
        }
        // Scroll just far enough that the card's bottom shows with 8 units to spare, but never so
        // far that its top rises above 8; the clamp keeps the offset within the overflow. With h =
        // 500, content ending at 700 and the card's bottom at 620, the offset is 128, under the
        // cap of 200.
        if (selected.bottom() + 8 > h)
            offset = selected.bottom() + 8 - h;
        if (selected.top() - offset < 8)
            offset = selected.top() - 8;
        offset = std::clamp(offset, 0.0, y - h);
    }
    // Every rectangle is shifted by the scroll and mirrored for right to left here, once, so
    // painters and taps all work with final positions.
    for (const auto &[name, rect] : rects)
        layout.set(name, CanvasMapper::mirrored(rect.translated(0, -offset), w, input.direction));
    return layout;
}

// ---- painting ----

void HomeScreen::paintBackground(QPainter &painter, QSizeF canvas)
{
    // The glow's background needs the card rectangles, so it takes them from the current page
    // layout.
    m_glow.paintBackground(painter, canvas, glowPage(pageLayout()));
}

CardGlow::Page HomeScreen::glowPage(const PageLayout &layout) const
{
    // Cards with an empty rectangle are left out. Every card uses the Live card's radius, which
    // cardMetrics makes the same for all cards at a given density.
    CardGlow::Page page;
    for (const QString &card : cards()) {
        const QRectF rect = layout.rect(kCardPrefix + card);
        if (!rect.isEmpty())
            page.cards.push_back({card, rect, card == m_selectedCard});
    }
    page.radius = cardMetrics(kLive, AppDensity::selected.get()).radius;
    page.canvas = canvasSize();
    page.scale = canvasScale() * devicePixelRatioF();
    page.ratio = devicePixelRatioF();
    // Device pixels of the page's content, the page transform included.
    page.content = pageTransform(page.canvas) * QTransform::fromScale(page.scale, page.scale);
    page.widget = rect();
    return page;
}

void HomeScreen::paintPage(QPainter &painter, const PageLayout &layout)
{
    paintHome(painter, layout);
}

void HomeScreen::paintHome(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.setRenderHint(QPainter::Antialiasing);
    paintHeader(painter, layout.rect(QStringLiteral("header")), layoutDirection());
    if (layout.has(QStringLiteral("refresh")))
        paintSpinner(painter, layout.rect(QStringLiteral("refresh")), theme.progressColor);

    // The word mark, rendered once per scale.
    const double scale = paintScale(painter);
    // Re-rendered when BrandLogo reports the image stale or the paint scale has changed. The image
    // is in device pixels, so it is drawn at its pixel size divided by the scale.
    if (!BrandLogo::isCurrent(m_logoImage) || !qFuzzyCompare(m_logoScale, scale)) {
        m_logoImage = BrandLogo::render(logoSize, true, scale);
        m_logoScale = scale;
    }
    const QRectF logoBandRect = layout.rect(QStringLiteral("logo"));
    const QSizeF logoSizeUnits(m_logoImage.width() / scale, m_logoImage.height() / scale);
    painter.drawImage(
        QRectF(logoBandRect.center() - QPointF(logoSizeUnits.width() / 2, logoSizeUnits.height() / 2), logoSizeUnits),
        m_logoImage);

    if (layout.has(QStringLiteral("addPlaylist"))) {
        const QRectF rect = layout.rect(QStringLiteral("addPlaylist"));
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.raisedButton.fill);
        painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
        const QString label = AppLanguage::translate(QStringLiteral("Add Playlist"));
        QFont font = theme.font(13, QFont::DemiBold);
        const QFontMetricsF metrics(font);
        const double iconSize = 14;
        const double contentWidth = iconSize + 6 + metrics.horizontalAdvance(label);
        // The icon and label shrink together when they are wider than the button less 16 units of
        // padding; fit never goes above 1.
        const double fit = std::min(1.0, (rect.width() - 16) / contentWidth);
        painter.translate(rect.center());
        painter.scale(fit, fit);
        // Coordinates are now relative to the button's centre, so starting at minus half the
        // content width centres the row.
        const QRectF icon(-contentWidth / 2, -iconSize / 2, iconSize, iconSize);
        paintHomeIcon(painter, HomeIcon::add, icon, theme.raisedButton.foreground);
        painter.setFont(font);
        painter.setPen(theme.raisedButton.foreground);
        painter.drawText(
            QRectF(icon.right() + 6, -metrics.height() / 2, metrics.horizontalAdvance(label) + 2, metrics.height()),
            Qt::AlignCenter, label);
        painter.restore();
    }

    // Cards paint in ring order, and paintCard skips any card without a rectangle.
    for (const QString &card : cards())
        paintCard(painter, card, layout.rect(kCardPrefix + card));
    paintFooter(painter, layout);
    m_message->paint(painter, layoutInput().size, 16);
    // The glows go over everything else, as a frame draws them over the
    // kept picture of the page.
    if (m_paintingContent)
        return;
    // Skipped only while paintEvent's composed path draws the glowless content for its kept
    // picture. On every other paint the rings are drawn here, last.
    m_glow.paintRings(painter, glowPage(layout));
}

void HomeScreen::paintHeader(QPainter &painter, const QRectF &rect, Qt::LayoutDirection direction)
{
    const QString clock = clockLine();
    const QString weather = weatherText();
    // Nothing is drawn when both texts are empty, but the header band keeps the height layoutPage
    // gave it.
    if (clock.isEmpty() && weather.isEmpty())
        return;
    const KestrovaTheme &theme = KestrovaTheme::current();
    const QFont font = theme.font(kHeaderFont, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const bool rtl = direction == Qt::RightToLeft;
    const double iconSize = 18;
    const double cy = rect.center().y();
    painter.save();
    painter.setFont(font);
    // Laid out from the start edge; mirrored piece by piece for right to left.
    auto place = [&](double x, double width) {
        const QRectF logical(x, rect.top(), width, rect.height());
        if (!rtl)
            return logical;
        // Reflects a piece within the header: one that starts 30 units from the left edge ends 30
        // units from the right edge.
        return QRectF(rect.left() + rect.right() - logical.right(), logical.top(), width, logical.height());
    };
    double x = rect.left();
    const double weatherWidth = weather.isEmpty() ? 0 : iconSize + 6 + metrics.horizontalAdvance(weather) + 2;
    if (!clock.isEmpty()) {
        const QRectF pin = place(x, iconSize);
        paintHomeIcon(painter, HomeIcon::pin, QRectF(pin.left(), cy - iconSize / 2, iconSize, iconSize),
                      kestrovaColor(KestrovaColors::accent));
        x += iconSize + 6;
        // The clock gets what remains after the pin, the weather block, the 24-unit gap and 28
        // more units. It never takes more than its text needs, and never less than zero.
        const double available = std::max(0.0, rect.width() - (x - rect.left()) - weatherWidth - 24 - 28);
        const double width = std::min(available, metrics.horizontalAdvance(clock) + 2);
        painter.setPen(theme.colorScheme.onSurface);
        // The city may be cut, never the time: it is drawn apart, whole.
        const QString time = AppClock::selected.get().format(m_clockNow);
        // clockLine ends with the time, so removing the time's length from the end leaves the city
        // and its separating space, which trimmed() then drops.
        const QString city = clock.left(clock.size() - time.size()).trimmed();
        const double timeWidth = std::min(width, metrics.horizontalAdvance(time) + 2);
        // The city gets whatever is left after the whole time and one space, shrinking to zero in
        // a tight header. The time sits at the right end of the clock area.
        const double cityWidth = std::max(0.0, width - timeWidth - metrics.horizontalAdvance(QLatin1Char(' ')));
        const Qt::Alignment start = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        if (!city.isEmpty())
            text::draw(painter, place(x, cityWidth), start, city);
        text::draw(painter, place(x + width - timeWidth, timeWidth), start, time, text::Role::Number);
        x += width + 24;
    }
    if (!weather.isEmpty()) {
        const QRectF icon = place(x, iconSize);
        const bool unavailable = WeatherService::unavailable.get();
        WeatherIcons::paint(
            painter, QRectF(icon.left(), cy - iconSize / 2, iconSize, iconSize), WeatherService::icon.get(),
            unavailable ? kestrovaColor(KestrovaColors::fieldLabel, 0.4) : kestrovaColor(KestrovaColors::accent));
        x += iconSize + 6;
        painter.setPen(theme.colorScheme.onSurface);
        // When the service is unavailable, both icon and text are greyed, and the message is drawn
        // in the title role instead of the number role.
        if (unavailable)
            painter.setPen(kestrovaColor(KestrovaColors::fieldLabel));
        text::draw(painter, place(x, metrics.horizontalAdvance(weather) + 2),
                   Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, weather,
                   unavailable ? text::Role::Title : text::Role::Number);
    }
    painter.restore();
}

double HomeScreen::selectionProgress(const QString &card) const
{
    // Before any selection change, or with reduce motion on, each card is simply on or off.
    // Otherwise t runs from 0 to 1 over kSelectionMs: 75 ms after a change, the new card and the
    // previous one are both at 0.5, and all other cards are at 0.
    if (m_selectionChangedAt < 0 || AppAccessibilitySettings::reduceMotion.get())
        return card == m_selectedCard ? 1 : 0;
    const double t =
        std::clamp(double(AnimationClock::instance().now() - m_selectionChangedAt) / kSelectionMs, 0.0, 1.0);
    if (card == m_selectedCard)
        return t;
    if (card == m_previousCard)
        return 1 - t;
    return 0;
}

void HomeScreen::paintCard(QPainter &painter, const QString &card, const QRectF &rect)
{
    if (rect.isEmpty())
        return;
    // Everything but the glow changes only with the texts and the look: each
    // card keeps a picture of itself unselected and selected, and the 150 ms
    // selection change fades from one to the other.
    const double scale = paintScale(painter);
    const double s = selectionProgress(card);
    const KestrovaTheme &theme = KestrovaTheme::current();
    // The cache key holds everything the card body depends on: size, scale, density, language,
    // text scale, the three counts and the count colour. A change to any of them redraws the
    // picture, and the counts are worked out here on every paint.
    const QString key = QStringLiteral("%1x%2|%3|%4|%5|%6|%7,%8,%9")
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(scale)
                            .arg(int(AppDensity::selected.get()))
                            .arg(AppLanguage::code())
                            .arg(theme.textScale)
                            .arg(cardCount(QStringLiteral("live")))
                            .arg(cardCount(QStringLiteral("movie")))
                            .arg(cardCount(QStringLiteral("series"))) +
                        QString::number(theme.colorScheme.onSurfaceVariant.rgba());
    CardLayer &layer = m_cardLayers[card];
    // Both looks are drawn with complementary opacities, so mid-fade the two pictures blend. A
    // look below 0.1 % opacity is skipped, and its picture is not rendered.
    for (const bool look : {false, true}) {
        const double opacity = look ? s : 1 - s;
        if (opacity <= 0.001)
            continue;
        // The unselected shadow reaches not so far: a smaller picture to draw.
        const double margin = look ? kCardLayerMargin : kCardLayerMargin * 0.6;
        const QRectF target = rect.adjusted(-margin, -margin, margin, margin);
        const bool onPixels = CardGlow::drawsOnPixels(painter);
        // When drawing straight onto device pixels, the fractional part of the target's position
        // is baked into the picture and into its key, so the picture can be put down at a whole
        // pixel.
        const CardGlow::PixelSpot spot =
            onPixels ? CardGlow::pixelSpot(painter, target.topLeft()) : CardGlow::PixelSpot{};
        const QString placedKey =
            key + QStringLiteral("|%1,%2").arg(spot.fraction.x(), 0, 'f', 3).arg(spot.fraction.y(), 0, 'f', 3);
        QPixmap &picture = layer.pictures[look];
        if (layer.keys[look] != placedKey) {
            const QSizeF units = rect.size() + QSizeF(2 * margin, 2 * margin);
            // The extra pixel in each direction leaves room for the size's rounding and the
            // fractional shift.
            QImage image((units * scale).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter p(&image);
                p.translate(spot.fraction);
                p.scale(scale, scale);
                paintCardBody(p, card, QRectF(QPointF(margin, margin), rect.size()), look);
            }
            layer.keys[look] = placedKey;
            picture = QPixmap::fromImage(std::move(image));
        }
        painter.setOpacity(opacity);
        if (onPixels)
            CardGlow::drawOnPixels(painter, spot.pixel, picture, picture.rect());
        else
            painter.drawPixmap(QRectF(target.topLeft(), QSizeF(picture.size()) / scale), picture,
                               QRectF(picture.rect()));
    }
    // Puts back the opacity that the loop changed on the shared painter.
    painter.setOpacity(1);
}

void HomeScreen::paintCardBody(QPainter &painter, const QString &card, const QRectF &rect, bool selected)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const CardMetrics metrics = cardMetrics(card, AppDensity::selected.get());
    const double s = selected ? 1 : 0;
    const double r = metrics.radius;
    const QColor accent = kestrovaColor(KestrovaColors::accent);
    // Blends each RGBA channel linearly: t = 0 gives a, and t = 1 gives b. Here s is only ever 0
    // or 1, so it picks one of the two colours.
    auto mix = [](const QColor &a, const QColor &b, double t) {
        return QColor::fromRgbF(
            float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
            float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kestrovaColor(kCardSurface));
    painter.drawRoundedRect(rect, r, r);
    // A selected card gets an accent border 1.8 wide and a stronger shadow with a 24 blur instead
    // of 12.
    const KestrovaPanelDecoration panel(
        std::nullopt, KestrovaBorder{mix(kestrovaColor(kCardBorder), accent, s), 1 + 0.8 * s},
        KestrovaCornerRadius::all(r),
        {KestrovaShadow{mix(kestrovaColor(KestrovaColors::accent, 0.07), kestrovaColor(KestrovaColors::accent, 0.3), s),
                        QPointF(), 12 + 12 * s, 0}});
    panel.paint(painter, rect);

    // The content: icon, title, count, centred and scaled down to fit.
    const QString title = AppLanguage::translate(card);
    QString count;
    if (card == kLive)
        count = countLabel(cardCount(QStringLiteral("live")), QStringLiteral("live"));
    else if (card == kMovies)
        count = countLabel(cardCount(QStringLiteral("movie")), QStringLiteral("movie"));
    else if (card == kSeries)
        count = countLabel(cardCount(QStringLiteral("series")), QStringLiteral("series"));
    const QFont titleFont = theme.font(metrics.title, QFont::Bold);
    const QFont countFont = theme.font(metrics.count);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF countMetrics(countFont);
    const double innerWidth = rect.width() - 16;
    // Only small cards wrap to two lines when the title is too wide; all other titles are elided
    // with an ellipsis.
    const int titleLines = isSmallCard(card) && titleMetrics.horizontalAdvance(title) > innerWidth ? 2 : 1;
    const double titleHeight = titleLines * titleMetrics.height();
    const double contentHeight = metrics.icon + 8 + titleHeight + (count.isEmpty() ? 0 : 4 + countMetrics.height());
    // For a card 100 high whose content is 110 high, fit = (100 − 12) / 110 = 0.8. The text width
    // then becomes innerWidth / 0.8, so after scaling the text still spans the card.
    const double fit = std::min(1.0, (rect.height() - 12) / contentHeight);
    painter.translate(rect.center());
    painter.scale(fit, fit);
    const double widthInside = innerWidth / fit;
    double y = -contentHeight / 2;
    paintHomeIcon(painter, iconFor(card), QRectF(-metrics.icon / 2, y, metrics.icon, metrics.icon),
                  selected ? kestrovaColor(KestrovaColors::text) : accent);
    y += metrics.icon + 8;
    painter.setFont(titleFont);
    painter.setPen(QColor(Qt::white));
    const QRectF titleRect(-widthInside / 2, y, widthInside, titleHeight);
    if (titleLines == 2)
        painter.drawText(titleRect, int(Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap), title);
    else
        painter.drawText(titleRect, Qt::AlignCenter, titleMetrics.elidedText(title, Qt::ElideRight, widthInside));
    y += titleHeight + 4;
    if (!count.isEmpty()) {
        painter.setFont(countFont);
        painter.setPen(theme.colorScheme.onSurfaceVariant);
        painter.drawText(QRectF(-widthInside / 2, y, widthInside, countMetrics.height()), Qt::AlignCenter,
                         countMetrics.elidedText(count, Qt::ElideRight, widthInside));
    }
    painter.restore();
}

void HomeScreen::paintFooter(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const QFont font = theme.font(kFooterFont);
    const QFontMetricsF metrics(font);
    // Absolute: a painter on a right-to-left widget would swap left and right again.
    const int start = int(Qt::AlignAbsolute | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                          Qt::AlignVCenter);
    painter.save();
    painter.setFont(font);
    painter.setPen(kestrovaColor(KestrovaColors::fieldLabel));
    const QRectF name = layout.rect(QStringLiteral("footer:name"));
    // Only the name is elided. The other parts were given rectangles as wide as their text, capped
    // to the column, by layoutPage.
    painter.drawText(name, start, metrics.elidedText(playlistLine(), Qt::ElideRight, name.width()));
    painter.drawText(layout.rect(QStringLiteral("footer:expiry")), start, expiryLine());
    painter.drawText(layout.rect(QStringLiteral("footer:version")), start, versionLine());
    if (layout.has(QStringLiteral("footer:expired"))) {
        painter.setPen(kestrovaColor(KestrovaColors::error));
        painter.drawText(layout.rect(QStringLiteral("footer:expired")), start, expiredLine());
        // The reload button is inset one unit top and bottom within its row. Taps on it arrive by
        // name in handleTap.
        const QRectF reload = layout.rect(QStringLiteral("footer:reload")).adjusted(0, 1, 0, -1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.raisedButton.fill);
        painter.drawRoundedRect(reload, 6, 6);
        painter.setPen(theme.raisedButton.foreground);
        painter.drawText(reload, Qt::AlignCenter, playlistInfoText(QStringLiteral("RELOAD")));
    }
    painter.restore();
}

void HomeScreen::paintPopups(QPainter &painter, const PageLayoutInput &input)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool failed = m_showReloadError;
    const bool reloading = m_showReloading;
    const bool exiting = m_showExitConfirm;
    if (!failed && !reloading && !exiting)
        return;
    // The scrim reaches the whole window, beyond the page's 92 %.
    const QRectF everything = painter.transform().inverted().mapRect(
        QRectF(QPointF(0, 0), QSizeF(painter.device()->width(), painter.device()->height())));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The reloading popup has no blur, so the page behind stays visible through the scrim. The
    // error and exit popups paint the whole home into an image and blur it on every repaint.
    if (failed || exiting) {
        // The page behind, blurred.
        const double scale = paintScale(painter);
        QImage behind((input.size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        behind.fill(Qt::transparent);
        {
            QPainter p(&behind);
            p.scale(scale, scale);
            paintHome(p, pageLayout());
        }
        blurImage(behind, 8 * scale);
        painter.drawImage(QRectF(QPointF(0, 0), input.size), behind);
    }
    painter.fillRect(everything, kestrovaColor(kScrim));

    auto panel = [&](const QRectF &rect) {
        KestrovaPanelDecoration(std::nullopt, KestrovaBorder{kestrovaColor(KestrovaColors::outline), 1},
                                KestrovaCornerRadius::all(20),
                                {KestrovaShadow{QColor(0, 0, 0, 120), QPointF(0, 8), 24, 0}})
            .paint(painter, rect);
    };
    auto texts = [&](const PopupRects &rects, const QString &title, const QString &text) {
        painter.setFont(theme.font(kPopupTitleFont, QFont::Bold));
        painter.setPen(QColor(Qt::white));
        painter.drawText(rects.title, Qt::AlignCenter, title);
        painter.setFont(theme.font(kPopupTextFont));
        painter.setPen(theme.colorScheme.onSurfaceVariant);
        painter.drawText(rects.text, int(Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap), text);
    };
    // Precedence: the failure popup replaces everything else, the reloading popup hides the exit
    // question, and the exit question shows only when it is the only popup.
    if (exiting && !reloading && !failed) {
        const PopupRects rects = popupRects(input, true, true);
        panel(rects.panel);
        texts(rects, exitText(QStringLiteral("Salir?")),
              exitText(QStringLiteral("Are you sure you want to exit the application?")));
        // Cancel is highlighted unless Exit has focus, and requestExit starts with focus on
        // Cancel.
        paintButton(painter, rects.cancel, exitText(QStringLiteral("Cancel")), false, !m_exitFocused);
        paintButton(painter, rects.confirm, exitText(QStringLiteral("Exit")), true, m_exitFocused);
    }
    if (reloading && !failed) {
        const QString text = homeActionText(QStringLiteral("Reloading..."));
        const QFont font = theme.font(kPopupTextFont, QFont::DemiBold);
        const double width = std::max(240.0, QFontMetricsF(font).horizontalAdvance(text) + 120);
        const QRectF rect((input.size.width() - width) / 2, (input.size.height() - 72) / 2, width, 72);
        panel(rect);
        const bool rtl = input.direction == Qt::RightToLeft;
        // The spinner sits at the start edge with the text beside it, and both swap sides for
        // right to left.
        const QRectF spinner(rtl ? rect.right() - 56 : rect.left() + 24, rect.center().y() - 16, 32, 32);
        paintSpinner(painter, spinner, theme.progressColor);
        painter.setFont(font);
        painter.setPen(QColor(Qt::white));
        painter.drawText(rtl ? rect.adjusted(24, 0, -72, 0) : rect.adjusted(72, 0, -24, 0),
                         int(Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter), text);
    }
    if (failed) {
        const PopupRects rects = popupRects(input, true, true);
        panel(rects.panel);
        texts(rects, homeActionText(QStringLiteral("Failed to reload")), m_reloadError.value_or(QString()));
        paintButton(painter, rects.cancel, homeActionText(QStringLiteral("Cancel")), false, !m_retryFocused);
        paintButton(painter, rects.confirm, homeActionText(QStringLiteral("Retry")), true, m_retryFocused);
    }
    painter.restore();
}

// ---- motion and clock ----

bool HomeScreen::onTop() const
{
    // True when there is no navigator at all. Otherwise it is true only when this page, or one of
    // its ancestors below the navigator, is the navigator's top page.
    const PageNavigator *navigator = PageNavigator::of(this);
    if (!navigator)
        return true;
    for (const QWidget *w = this; w && w != navigator; w = w->parentWidget()) {
        if (navigator->top() == w)
            return true;
    }
    return false;
}

bool HomeScreen::animatesMoreThanGlow() const
{
    // A spinner turns, or the selection is moving from card to card.
    const bool failed = m_showReloadError;
    const bool blurred = failed || (m_showExitConfirm && !m_showReloading);
    // The header spinner counts only while no blurred popup covers it.
    if ((m_showReloading && !failed) || (pageLayout().has(QStringLiteral("refresh")) && !blurred))
        return true;
    return m_selectionChangedAt >= 0 && !AppAccessibilitySettings::reduceMotion.get() &&
           AnimationClock::instance().now() - m_selectionChangedAt < kSelectionMs;
}

void HomeScreen::updateCardGlow()
{
    // Nothing to see: hidden, minimised, covered by a page, or behind the
    // blur of a popup that has no spinner.
    const QWindow *handle = window()->windowHandle();
    // A window without a native handle yet counts as exposed.
    const bool seen = isVisible() && !window()->isMinimized() && (!handle || handle->isExposed()) && onTop();
    const bool failed = m_showReloadError;
    const bool blurred = failed || (m_showExitConfirm && !m_showReloading);
    const bool more = m_playlist && animatesMoreThanGlow();
    // Reduce motion stops the timer outright, and a blurred popup stops it unless something else
    // still moves. While something else moves, frames come at the animation clock's rate;
    // otherwise they come at the glow's slower glowFrameMs.
    const bool run = !AppAccessibilitySettings::reduceMotion.get() && seen && (!blurred || more);
    const int interval = more ? AnimationClock::frameIntervalMs : glowFrameMs;
    if (run)
        m_glow.run(this, interval, [this] { glowFrame(); });
    else
        m_glow.stop();
}

void HomeScreen::glowFrame()
{
    // A full repaint happens while anything beyond the glow moves, while the timer is at the fast
    // interval, or until the glow has painted once. Otherwise only the glow's changed region is
    // invalidated and remembered for paintEvent.
    if (animatesMoreThanGlow() || m_glow.intervalMs() != glowFrameMs || !m_glow.painted()) {
        update();
        // The selection has arrived: back to the glow's own pace.
        if (m_glow.intervalMs() != glowFrameMs && !animatesMoreThanGlow())
            updateCardGlow();
        return;
    }
    const QRegion region = m_glow.frameRegion(glowPage(pageLayout()));
    // Collected until the next paintEvent, which uses the kept pictures only if everything to
    // repaint lies inside this region.
    m_framesRegion += region;
    update(region);
}

QRegion HomeScreen::glowRegion()
{
    return m_glow.region(glowPage(pageLayout()));
}

void HomeScreen::paintEvent(QPaintEvent *event)
{
    // Only what the glow's frames asked for: repainted from the kept
    // pictures. Anything else may have changed the page: painted afresh.
    const bool framesOnly = !m_framesRegion.isEmpty() && overlays().empty() && m_glow.composes() &&
                            event->region().subtracted(m_framesRegion).isEmpty();
    // Cleared before either path runs, so a later unrelated repaint is never taken for a glow
    // frame. An open overlay, a glow that cannot compose, or any dirty area outside the frames'
    // region leads to a full page paint that also drops the glow's kept content.
    m_framesRegion = QRegion();
    if (!framesOnly) {
        m_glow.forgetContent();
        KestrovaPage::paintEvent(event);
        return;
    }
    m_glow.paintComposed(*this, event->region(), glowPage(pageLayout()), [this](QPainter &p) {
        // The page without its glow.
        m_paintingContent = true;
        paintHome(p, pageLayout());
        m_paintingContent = false;
    });
    // The composed path emits painted() itself.
    Q_EMIT painted();
}

// An expose event of the watched window queues a glow re-check, which runs after the event has
// been handled; the event still goes on to the base filter.
bool HomeScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The window shown or covered, mapped or not: the glow follows.
    if (watched == m_watchedWindow && event->type() == QEvent::Expose)
        QMetaObject::invokeMethod(
            this, [this] { updateCardGlow(); }, Qt::QueuedConnection);
    return KestrovaPage::eventFilter(watched, event);
}

void HomeScreen::showEvent(QShowEvent *event)
{
    KestrovaPage::showEvent(event);
    // The filter moves to the new native window whenever the widget gets one or changes window, so
    // exposure changes keep reaching eventFilter.
    if (QWindow *handle = window()->windowHandle(); handle && handle != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = handle;
        handle->installEventFilter(this);
    }
    // Connected once per navigator, so a page covering or uncovering the home re-checks onTop()
    // for the glow.
    if (PageNavigator *navigator = PageNavigator::of(this); navigator && navigator != m_watchedNavigator) {
        m_watchedNavigator = navigator;
        connect(navigator, &PageNavigator::topChanged, this, [this] { updateCardGlow(); });
    }
    updateCardGlow();
    // The home takes focus on each show, so key presses reach handleKey.
    setFocus();
}

void HomeScreen::hideEvent(QHideEvent *event)
{
    // Also the window's minimising (a spontaneous hide; the home stays "visible").
    KestrovaPage::hideEvent(event);
    updateCardGlow();
}

void HomeScreen::clockTick()
{
    const QDateTime now = currentTime();
    // While off the page stack nothing is updated and m_clockNow stays old, so the first tick
    // after returning catches up.
    if (!onStack())
        return;
    const QTime was = m_clockNow.time();
    const QTime is = now.time();
    // Only a new hour or minute repaints; seconds are ignored. m_clockRebuilds counts these
    // repaints.
    if (was.hour() == is.hour() && was.minute() == is.minute())
        return;
    m_clockNow = now;
    ++m_clockRebuilds;
    update();
}

// ---- popups and keys ----

void HomeScreen::syncPopups()
{
    // One HomePopupOverlay stands for all three popups. It opens when the first flag turns on and
    // closes when the last one turns off; otherwise only a repaint follows. The glow is re-checked
    // because blurred popups stop it.
    const bool wanted = m_showExitConfirm || m_showReloading || m_showReloadError;
    PageOverlay *open = nullptr;
    for (const auto &overlay : overlays()) {
        if (dynamic_cast<HomePopupOverlay *>(overlay.get()))
            open = overlay.get();
    }
    if (wanted && !open)
        openOverlay(std::make_unique<HomePopupOverlay>(*this));
    else if (!wanted && open)
        open->close();
    update();
    updateCardGlow();
}

bool HomeScreen::handleKey(QKeyEvent *event)
{
    return handleHomeKeyEvent(event);
}

bool HomeScreen::handleHomeKeyEvent(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = event->key();
    const bool horizontal = key == Qt::Key_Left || key == Qt::Key_Right;
    // Popups take keys in the same precedence as painting and swallow them all: the error first,
    // then reloading (keys ignored), then exit.
    if (m_showReloadError) {
        if (isBackKey(key)) {
            dismissReloadError();
        } else if (horizontal) {
            m_retryFocused = !m_retryFocused;
            update();
        } else if (isEnterKey(key)) {
            dismissReloadError();
            if (m_retryFocused)
                reloadFromCard();
        }
        return true;
    }
    if (m_showReloading)
        return true;
    if (m_showExitConfirm) {
        if (isBackKey(key)) {
            cancelExit();
        } else if (horizontal) {
            m_exitFocused = !m_exitFocused;
            update();
        } else if (isEnterKey(key)) {
            if (m_exitFocused)
                confirmExit();
            else
                cancelExit();
        }
        return true;
    }
    // The ring wraps around: Left from Live (index 0) goes to (0 + 7 − 1) % 7 = 6, which is Exit,
    // and Right from Exit returns to Live. A selection not found in the ring counts as index 0.
    const int count = int(cards().size());
    const int index = std::max(0, int(cards().indexOf(m_selectedCard)));
    if (key == Qt::Key_Left || key == Qt::Key_Up) {
        selectCard(cards().at((index + count - 1) % count));
        return true;
    }
    if (key == Qt::Key_Right || key == Qt::Key_Down) {
        selectCard(cards().at((index + 1) % count));
        return true;
    }
    if (isEnterKey(key)) {
        activateCard(m_selectedCard);
        return true;
    }
    // Any other key is left for the caller.
    return false;
}

void HomeScreen::handleTap(const QString &name, QPointF)
{
    if (name.startsWith(kCardPrefix)) {
        const QString card = name.mid(kCardPrefix.size());
        if (card == kExit)
            requestExit();
        else
            activateCard(card);
    } else if (name == u"addPlaylist") {
        // Add Playlist opens the manager without selecting a card, unlike Change Server.
        openPlaylistManager();
    } else if (name == u"footer:reload") {
        reloadFromCard();
    }
}

void HomeScreen::reloadFromCard()
{
    // Every manual reload (card, footer, Retry) shows on the Reload card.
    selectCard(kReload);
    // The returned task is not awaited here; the coroutine carries on by itself.
    reloadPlaylist();
}

QCoro::Task<void> HomeScreen::reloadPlaylist()
{
    // A reload requested while one is already running is ignored.
    if (m_showReloading)
        co_return;
    m_showReloading = true;
    m_showReloadError = false;
    m_reloadError.reset();
    syncPopups();
    relayout();

    // The screen may be destroyed during the await, so the guard is checked before any member is
    // touched again.
    const QPointer<HomeScreen> self(this);
    auto reloading = m_playlist->reloadPlaylist();
    const std::optional<QString> failure = co_await std::move(reloading);
    // Nothing more is done when the screen is gone or the playlist reports that it is not shown.
    if (!self || !m_playlist->shown())
        co_return;
    // A failure swaps the spinner popup for the error popup showing its message. Success simply
    // closes the spinner.
    if (failure) {
        m_reloadError = failure;
        m_showReloadError = true;
    }
    m_showReloading = false;
    syncPopups();
    relayout();
}

void HomeScreen::dismissReloadError()
{
    if (!m_showReloadError)
        return;
    m_showReloadError = false;
    syncPopups();
    relayout();
}

QCoro::Task<void> HomeScreen::openPlaylistManager()
{
    const ManagerFactory &factory = managerFactory();
    if (!factory)
        co_return;
    // The callbacks can outlive the home. They hold a guarded pointer and return homeGone()'s
    // failing task once the playlist object has been deleted.
    const QPointer<ActivePlaylist> playlist(m_playlist);
    PlaylistManagerRequest request;
    request.onLoadPlaylist = [playlist](QString url, QString credentials) {
        if (!playlist)
            return homeGone();
        return playlist->loadPlaylist(std::move(url), std::move(credentials));
    };
    request.playlistUrl = m_playlist->playlistUrl();
    request.credentials = m_playlist->playlistCredentials();
    request.onApplyPlaylist = [playlist](QString url, QString credentials, ParsedPlaylistPtr parsed) {
        if (!playlist)
            return homeGone();
        return playlist->applyPlaylist(std::move(url), std::move(credentials), std::move(parsed));
    };
    request.expiresAt = m_playlist->playlistExpiresAt();
    // A null page from the factory means nothing opens.
    QWidget *page = factory(std::move(request));
    if (!page)
        co_return;
    const QPointer<HomeScreen> self(this);
    if (PageNavigator *navigator = PageNavigator::of(this)) {
        navigator->push(page);
        auto closing = navigator->closed(page);
        // Waits until the pushed page closes. Without a navigator, the page is deleted without
        // ever being shown.
        co_await std::move(closing);
    } else {
        delete page;
    }
    if (!self || !onStack())
        co_return;
    // Runs only after the manager has closed and while the home is still on the stack.
    m_playlist->dropRemovedService();
}

void HomeScreen::selectCard(const QString &card)
{
    // Selecting the current card again leaves any running fade as it is.
    if (card == m_selectedCard)
        return;
    m_previousCard = m_selectedCard;
    m_selectedCard = card;
    m_selectionChangedAt = AnimationClock::instance().now();
    // The scrolled column keeps the selected card in view.
    relayout();
    // The selection's change takes every frame until it has arrived.
    updateCardGlow();
}

void HomeScreen::activateCard(const QString &card)
{
    if (card == kExit) {
        requestExit();
        return;
    }
    if (card == kChangeServer) {
        selectCard(kChangeServer);
        openPlaylistManager();
        return;
    }
    if (card == kReload) {
        reloadFromCard();
        return;
    }
    selectCard(card);
    if (card == kLive) {
        // An expired playlist blocks only Live TV, with a message; Movies and Series still open.
        if (m_playlist->isPlaylistExpired()) {
            showHomeMessage(playlistInfoText(QStringLiteral("Playlist expired")));
            return;
        }
        openSection(MediaLibrarySection::live);
    } else if (card == kMovies) {
        openSection(MediaLibrarySection::movies);
    } else if (card == kSeries) {
        openSection(MediaLibrarySection::series);
    } else if (card == kSettings) {
        openSettings();
    }
}

void HomeScreen::openSection(MediaLibrarySection section)
{
    // The hub takes the playlist as it is now; a later reload makes a new session.
    if (PageNavigator *navigator = PageNavigator::of(this))
        navigator->push(new SectionHub(m_playlist->session(), section));
}

void HomeScreen::openSettings()
{
    PageNavigator *navigator = PageNavigator::of(this);
    if (!navigator)
        return;
    const QPointer<HomeScreen> self(this);
    // The playlist manager opens above the settings; nobody waits for it.
    navigator->push(new SettingsScreen(
        [self] {
            if (self)
                auto opening = self->openPlaylistManager();
        },
        m_playlist->channelRecords()));
}

void HomeScreen::requestExit()
{
    // Sets the selection directly, without a fade, so Exit shows selected behind the blurred popup
    // and stays in view after the relayout; focus starts on Cancel.
    m_selectedCard = kExit;
    m_showExitConfirm = true;
    m_exitFocused = false;
    syncPopups();
    relayout();
}

void HomeScreen::cancelExit()
{
    // Exit stays selected after cancelling.
    m_showExitConfirm = false;
    syncPopups();
}

void HomeScreen::confirmExit()
{
    // std::_Exit ends the process at once, without destructors or atexit handlers. When an exit
    // handler is set, it is called with 0 instead.
    if (exitHandler())
        exitHandler()(0);
    else
        std::_Exit(0);
}

void HomeScreen::showHomeMessage(const QString &text)
{
    m_message->show(text);
}

QCoro::Task<void> HomeScreen::openMediaPlayer(QString title, QString url, bool isLive)
{
    // Without a navigator nothing plays. Otherwise the task waits until openPlayer's task
    // completes.
    PageNavigator *navigator = PageNavigator::of(this);
    if (!navigator)
        co_return;
    auto playing =
        openPlayer(*navigator, std::move(title), std::move(url), isLive ? PlayerKind::live : PlayerKind::onDemand);
    co_await std::move(playing);
}

} // namespace vk
