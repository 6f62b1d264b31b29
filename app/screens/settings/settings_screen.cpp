/*
 * Implements the settings screen: a header with word mark, title and Back button above a
 * four-column grid of cards, two of which carry an on/off switch. gridLayout computes every
 * rectangle left to right from the canvas size, density and focused card, then mirrors them for
 * right to left; layoutPage turns them into the named hit areas that handleTap and handleHover
 * receive. Painting uses a cached, window-sized image of the unfocused grid, and paintPage redraws
 * over it only the cards whose focus border is showing or animating. Keys, taps and openCard send
 * each card to a switch write, an in-page overlay, a callback, or a page factory registered under
 * the card's English label.
 */
#include "screens/settings/settings_screen.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "prefs/app_buffer_length.h"
#include "prefs/app_clock_format.h"
#include "prefs/app_clock_weather.h"
#include "prefs/app_language.h"
#include "prefs/app_player_settings.h"
#include "screens/settings/settings_page_parts.h"
#include "ui/animation_clock.h"
#include "ui/brand_logo.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/key_cursor.h"
#include "ui/page_navigator.h"
#include "ui/text_painter.h"
#include "ui/transient_message.h"

#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>

namespace vk {

namespace {

// Compared with the untranslated label that openCard receives, so the match holds in any language.
const QString kSourcesCard = QStringLiteral("IPTV Sources");
// Prefixes of the hit-area names that layoutPage sets; handleTap reads the card index back from
// the rest of the name, e.g. "switch:9".
const QString kCardPrefix = QStringLiteral("card:");
const QString kSwitchPrefix = QStringLiteral("switch:");
// Indices into cards(): 4 is "Clock & weather" and 9 is "Auto-resume", the only two cards laid out
// and painted with a switch.
constexpr int kClockWeatherCard = 4;
constexpr int kAutoResumeCard = 9;
constexpr double kHeaderMinHeight = 40;
constexpr double kTitleFont = 20;
constexpr double kBackSize = 36;
constexpr double kLogoSize = 19;
constexpr double kLogoGap = 14;
constexpr double kSideMargin = 20;
// Below this the word mark leaves the header to the title.
constexpr double kLogoMinWidth = 700;
// A card with a switch narrower than this lays label and switch out in a
// box of this size and scales the box down.
constexpr double kSwitchBoxWidth = 80;
// Height of that box; gridLayout places the label and switch in this 80 by 48 space before scaling
// it.
constexpr double kSwitchBoxHeight = 48;
// Pixel size of the clock and weather overlay's city field, passed to mapper.place.
constexpr double kPanelTextFont = 14;

// Per-density grid metrics: gap between cards, card width-to-height ratio, label font size, and
// the gap between header and grid.
struct DensityMetrics {
    double spacing;
    double ratio;
    double font;
    double headerGap;
};

// Comfortable, and any value not listed, share the final return because that case only breaks out
// of the switch.
DensityMetrics densityMetrics(AppDensityMode density)
{
    switch (density) {
    case AppDensityMode::compact:
        return {6, 2.8 * 3.2 / 2.45, 12, 16};
    case AppDensityMode::spacious:
        return {18, 2.1 * 3.2 / 2.45, 17, 32};
    case AppDensityMode::comfortable:
        break;
    }
    return {12, 3.2, 14, 24};
}

// Pages for cards that openCard does not handle itself, keyed by English card label; the map is
// built on its first call, so it exists whenever setPageFactory first runs.
std::map<QString, SettingsPageFactory> &pageFactories()
{
    static std::map<QString, SettingsPageFactory> factories;
    return factories;
}

using settings_parts::mirror;
using settings_parts::startAlign;
using settings_parts::translated;

// The largest font not above `font` whose text fits `box` in two lines.
QFont fittedLabelFont(QFont font, const QString &text, const QRectF &box)
{
    // Shrinks by 10% a step, at most 12 steps, never below 6 px; e.g. 14 px goes to 12, 10, 9, 8,
    // 7 and then 6.
    for (int step = 0; step < 12; ++step) {
        const QFontMetricsF metrics(font);
        // Measures the text the way it is drawn later: centred and word-wrapped within the box's
        // width.
        const QRectF needed = metrics.boundingRect(box, int(Qt::AlignCenter | Qt::TextWordWrap), text);
        const bool fitsWidth = needed.width() <= box.width() + 0.5;
        // The height must fit both the box and two lines, matching the two-line limit paintCard
        // passes to drawWrapped; the 0.5 allows for rounding.
        const bool fitsHeight = needed.height() <= std::min(box.height(), 2 * metrics.lineSpacing()) + 0.5;
        // At the 6 px floor the loop stops even if the text still overflows.
        if ((fitsWidth && fitsHeight) || font.pixelSize() <= 6)
            break;
        font.setPixelSize(std::max(6, int(font.pixelSize() * 0.9)));
    }
    return font;
}

} // namespace

// ---- registration ----

const QStringList &SettingsScreen::cards()
{
    // The order sets each card's grid position and the index used by the card constants, hit names
    // and focus; labels stay English here and are translated only when painted.
    static const QStringList labels{
        QStringLiteral("IPTV Sources"),
        QStringLiteral("Language"),
        QStringLiteral("UI Density"),
        QStringLiteral("Clock Display"),
        QStringLiteral("Clock & weather"),
        QStringLiteral("Buffer length"),
        QStringLiteral("Live OK button"),
        QStringLiteral("Live Stream Format"),
        QStringLiteral("Video player"),
        QStringLiteral("Auto-resume"),
        QStringLiteral("Playlist updates"),
        QStringLiteral("Hide Live Categories"),
        QStringLiteral("Hide Movie Categories"),
        QStringLiteral("Hide Series Categories"),
        QStringLiteral("Hidden Channels"),
        QStringLiteral("Clear Channel History"),
        QStringLiteral("Accessibility"),
        QStringLiteral("Parental PIN"),
        QStringLiteral("Storage and reset"),
        QStringLiteral("Software Update"),
        QStringLiteral("About"),
    };
    return labels;
}

// An empty factory removes the label's registration; a second call for the same label replaces the
// first.
void SettingsScreen::setPageFactory(const QString &englishCardLabel, SettingsPageFactory factory)
{
    if (factory)
        pageFactories()[englishCardLabel] = std::move(factory);
    else
        pageFactories().erase(englishCardLabel);
}

// One gate shared by every settings screen, built on first use; setWriteGateForTests replaces it
// whole.
SettingsScreen::WriteGate &SettingsScreen::writeGate()
{
    static WriteGate gate;
    return gate;
}

void SettingsScreen::setWriteGateForTests(WriteGate gate)
{
    writeGate() = std::move(gate);
}

SettingsScreen::SettingsScreen(std::function<void()> onOpenPlaylistManager, const ChannelRecordList &channelRecords,
                               QWidget *parent)
    : KestrovaPage(parent), m_onOpenPlaylistManager(std::move(onOpenPlaylistManager)),
      m_message(new TransientMessage(this))
{
    setContentScale();
    // Both media signals go through onMediaSettingsChanged, which refreshes rows only while this
    // page is on the navigation stack.
    AppMediaSettings::revision.subscribe(this, [this] { onMediaSettingsChanged(); });
    AppMediaSettings::autoResume.subscribe(this, [this] { onMediaSettingsChanged(); });
    AppMediaSettings::registerChannels(channelRecords);

    // Language, density, clock and buffer changes alter labels and geometry; a page that is off
    // the stack skips the relayout.
    auto rebuild = [this] {
        if (onStack())
            relayout();
    };
    AppLanguage::dependOn(this, rebuild);
    AppDensity::dependOn(this, rebuild);
    AppClock::dependOn(this, rebuild);
    AppClockWeatherSettings::dependOn(this, rebuild);
    AppBufferSettings::dependOn(this, rebuild);
    // The transient message is painted inside paintPage, so each change to it needs a repaint.
    connect(m_message, &TransientMessage::changed, this, qOverload<>(&QWidget::update));

    // Every pixel is painted (the backdrop, or an overlay's own copy of it):
    // nothing under the page needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);

    // The city field lives as long as the page but shows only while the clock and weather overlay
    // is open, where placeChildren positions it; its events are filtered through this page.
    m_cityField = new QLineEdit(this);
    m_cityField->hide();
    m_cityField->installEventFilter(this);
}

SettingsScreen::~SettingsScreen()
{
    // The subscriptions end with the page; the catalogue stays registered.
    AnimationClock::instance().unsubscribe(m_borderAnimation);
}

void SettingsScreen::onMediaSettingsChanged()
{
    if (!onStack())
        return;
    syncRows();
    update();
}

QString SettingsScreen::cityText() const
{
    return m_cityField->text();
}

// ---- layout ----

SettingsGridLayout SettingsScreen::gridLayout(const PageLayoutInput &input, AppDensityMode density, int focused)
{
    SettingsGridLayout out;
    const double w = input.size.width();
    const double h = input.size.height();
    // Content is at most maxContentWidth wide and keeps kSideMargin on each side, clamped at zero
    // on a tiny canvas; it takes 92% of the height and is centred.
    const double contentWidth = std::max(0.0, std::min(maxContentWidth, w - 2 * kSideMargin));
    const double contentHeight = 0.92 * h;
    const QRectF content((w - contentWidth) / 2, (h - contentHeight) / 2, contentWidth, contentHeight);
    // Each rectangle is worked out left to right and mirrored only when stored, so right-to-left
    // pages reuse the same arithmetic.
    out.content = mirror(content, input);

    // Header: word mark, gap, title, and the round Back button at the end.
    const double titleLine = kTitleFont * 1.3 * input.textScale;
    // The header grows with text scale: at textScale 1 the title needs 26 + 8 = 34, so the 40
    // minimum holds; at 1.5 it needs 47.
    const double headerHeight = std::max(kHeaderMinHeight, titleLine + 8);
    const QRectF header(content.left(), content.top(), content.width(), headerHeight);
    const QRectF back(header.right() - kBackSize, header.center().y() - kBackSize / 2, kBackSize, kBackSize);
    double titleLeft = header.left();
    // The word mark appears only on canvases at least kLogoMinWidth wide; otherwise out.logo stays
    // empty and the title starts at the header's start.
    if (w >= kLogoMinWidth) {
        const QSizeF logo = BrandLogo::naturalSize(kLogoSize);
        const QRectF logoRect(header.left(), header.center().y() - logo.height() / 2, logo.width(), logo.height());
        out.logo = mirror(logoRect, input);
        titleLeft = logoRect.right() + kLogoGap;
    }
    // The title runs up to 12 px before the Back button, clamped to zero width.
    out.title =
        mirror(QRectF(titleLeft, header.top(), std::max(0.0, back.left() - 12 - titleLeft), headerHeight), input);
    out.back = mirror(back, input);

    // Grid: the density sets spacing, card ratio and font; narrower content
    // scales the font with the width.
    const DensityMetrics m = densityMetrics(density);
    // The widest grid this density allows: four cards of font × 4 × ratio plus three gaps.
    // Comfortable gives 4 × (14 × 4 × 3.2) + 36 = 752.8, so cards are 179.2 by 56.
    const double maxGrid = 4 * (m.font * 4 * m.ratio) + 3 * m.spacing;
    const double gridWidth = std::min(maxGrid, content.width());
    // Narrower content shrinks the label font in proportion: content 600 wide at comfortable gives
    // 14 × 600 / 752.8 ≈ 11.2.
    out.cardFont = m.font * std::clamp(content.width() / maxGrid, 0.0, 1.0);
    const double cardWidth = std::max(0.0, (gridWidth - 3 * m.spacing) / 4);
    const double cardHeight = cardWidth / m.ratio;
    const double gridTop = header.bottom() + m.headerGap;
    const QRectF band(content.left(), gridTop, content.width(), std::max(0.0, content.bottom() - gridTop));
    out.grid = mirror(band, input);
    // Rounds up to whole rows: 21 cards would give 6 rows.
    const int rows = (SettingsGridLayout::cardCount + 3) / 4;
    const double total = rows * cardHeight + (rows - 1) * m.spacing;
    // Too tall for the band (spacious on a wide canvas): it scrolls to keep
    // the focused card in view.
    if (total > band.height()) {
        // Scrolls just far enough to bring the focused row's bottom to the band's bottom.
        // Comfortable with a 300 band and focus in row 5: bottom 5 × 68 + 56 = 396, scroll 96,
        // which is also total minus band.
        const int row = std::clamp(focused, 0, SettingsGridLayout::cardCount - 1) / 4;
        const double bottom = row * (cardHeight + m.spacing) + cardHeight;
        out.scroll = std::clamp(bottom - band.height(), 0.0, total - band.height());
    }
    // When maxGrid caps the width, the grid is centred in the content.
    const double gridLeft = content.left() + (content.width() - gridWidth) / 2;
    // Cards narrower than the 80 px box lay out their switch and label in the box scaled down;
    // e.g. 60 by 30 cards give cardScale min(0.75, 0.625) = 0.625. Otherwise the scale is 1.
    const bool boxed = cardWidth < kSwitchBoxWidth;
    out.cardScale = boxed ? std::min(cardWidth / kSwitchBoxWidth, cardHeight / kSwitchBoxHeight) : 1.0;
    for (int i = 0; i < SettingsGridLayout::cardCount; ++i) {
        const QRectF card(gridLeft + (i % 4) * (cardWidth + m.spacing),
                          gridTop + (i / 4) * (cardHeight + m.spacing) - out.scroll, cardWidth, cardHeight);
        out.cards[std::size_t(i)] = mirror(card, input);
        // Cards without a switch use the whole card, inset 8 px sideways and 4 px vertically, as
        // their label box.
        if (i != kClockWeatherCard && i != kAutoResumeCard) {
            out.labels[std::size_t(i)] = mirror(card.adjusted(8, 4, -8, -4), input);
            continue;
        }
        QRectF label;
        QRectF toggle;
        if (boxed) {
            const double k = out.cardScale;
            // The box is scaled by k and centred on the card; inBox maps its 80 by 48 coordinates
            // onto the card.
            const QPointF origin(card.center().x() - kSwitchBoxWidth * k / 2,
                                 card.center().y() - kSwitchBoxHeight * k / 2);
            auto inBox = [&](double x, double y, double bw, double bh) {
                return QRectF(origin.x() + x * k, origin.y() + y * k, bw * k, bh * k);
            };
            label = inBox(4, 4, 42, 40);
            toggle = inBox(50, 15, 26, 18);
        } else {
            const double switchWidth = 36;
            const double switchHeight = 20;
            // Unboxed, the switch is 36 by 20 and sits 10 px from the card's end; the label fills
            // the space before it, less 6 px.
            toggle = QRectF(card.right() - 10 - switchWidth, card.center().y() - switchHeight / 2, switchWidth,
                            switchHeight);
            label = QRectF(card.left() + 8, card.top() + 4, toggle.left() - 6 - card.left() - 8, card.height() - 8);
        }
        out.labels[std::size_t(i)] = mirror(label, input);
        out.switches[std::size_t(i)] = mirror(toggle, input);
    }
    return out;
}

PageLayout SettingsScreen::layoutPage(const PageLayoutInput &input) const
{
    // Uses the current focus so the scroll, and with it every hit area, matches the painted grid.
    const SettingsGridLayout grid = gridLayout(input, AppDensity::selected.get(), m_focused);
    PageLayout layout;
    if (!grid.logo.isEmpty())
        layout.set(QStringLiteral("logo"), grid.logo);
    layout.set(QStringLiteral("title"), grid.title);
    layout.set(QStringLiteral("grid"), grid.grid);
    for (int i = 0; i < SettingsGridLayout::cardCount; ++i) {
        // Scrolled out of the band: neither painted nor hit.
        if (grid.cards[std::size_t(i)].intersects(grid.grid))
            layout.set(kCardPrefix + QString::number(i), grid.cards[std::size_t(i)]);
    }
    // Each switch hit area is named with its card index, which handleTap reads back.
    for (int i : {kClockWeatherCard, kAutoResumeCard}) {
        if (grid.cards[std::size_t(i)].intersects(grid.grid))
            layout.set(kSwitchPrefix + QString::number(i), grid.switches[std::size_t(i)]);
    }
    layout.set(QStringLiteral("back"), grid.back);
    return layout;
}

void SettingsScreen::placeChildren(const CanvasMapper &mapper, const PageLayout &)
{
    // Only the clock and weather overlay has a live child widget, so any other state hides the
    // city field. The field takes overlay row 2 minus its top 20 px.
    if (m_open != SettingsOverlay::clockWeather) {
        m_cityField->hide();
        return;
    }
    // The page transform applies to the field as to everything else.
    const QRectF field = overlayRowRect(2).adjusted(0, 20, 0, 0);
    mapper.place(m_cityField, field, kPanelTextFont);
    m_cityField->show();
    m_cityField->raise();
}

// ---- painting ----

double SettingsScreen::focusProgress(int card) const
{
    // A negative timestamp means focus has never moved, so only the focused card gets a full
    // border.
    if (m_focusChangedAt < 0)
        return card == m_focused ? 1 : 0;
    // Progress from 0 to 1 over borderMs: the new card's border grows while the previous one's
    // fades, both at 0.5 halfway through; every other card stays at 0.
    const double t = std::clamp(double(AnimationClock::instance().now() - m_focusChangedAt) / borderMs, 0.0, 1.0);
    if (card == m_focused)
        return t;
    if (card == m_previousFocused)
        return 1 - t;
    return 0;
}

// Clears every cached picture so the next paint rebuilds them in the new theme.
void SettingsScreen::restyle()
{
    // Colours or fonts changed: the cached grid is stale.
    m_gridCache = {};
    // An open overlay paints its backdrop again in the new style.
    m_backdropFor = 0;
    m_checklistGround = {};
    m_rowFrames = {};
    KestrovaPage::restyle();
}

// Rebuilds the two images only when something that changes their pixels differs: device size,
// pixel ratio, layout input, density, language, either switch state or scroll.
void SettingsScreen::ensureGridCache(const PageLayoutInput &input, const SettingsGridLayout &grid)
{
    GridCache::Key key{
        .pixels = (QSizeF(size()) * devicePixelRatioF()).toSize(),
        .dpr = devicePixelRatioF(),
        .input = input,
        .density = AppDensity::selected.get(),
        .language = AppLanguage::code(),
        .clockWeather = AppClockWeatherSettings::enabled.get(),
        .autoResume = AppMediaSettings::autoResume.get(),
        .scroll = grid.scroll,
    };
    // A null backdrop means nothing is cached yet, as after restyle clears the cache.
    if (!m_gridCache.backdrop.isNull() && m_gridCache.key == key)
        return;
    // Two window-sized pictures: the backdrop alone, and the backdrop with the
    // header and every card unfocused. A key then copies the second and
    // paints only the cards whose border is changing.
    const double s = canvasScale();
    // Each image is in device pixels with the canvas scale applied, so page units map onto it; the
    // grid is drawn with borders off, i.e. every card at t = 0.
    auto picture = [&](bool withGrid) {
        QImage image(key.pixels, QImage::Format_RGB32);
        image.setDevicePixelRatio(key.dpr);
        image.fill(KestrovaColors::background);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(s, s);
        KestrovaPage::paintBackground(p, input.size);
        if (withGrid) {
            p.setTransform(pageTransform(input.size), true);
            paintGrid(p, grid, false);
        }
        return image;
    };
    m_gridCache.backdrop = picture(false);
    m_gridCache.grid = picture(true);
    m_gridCache.key = key;
}

// Draws the cached grid image one to one in device pixels by clearing the transform, since the
// image is already window-sized and scaled.
void SettingsScreen::paintBackground(QPainter &painter, QSizeF)
{
    // An open overlay paints the whole window itself.
    if (m_open != SettingsOverlay::none)
        return;
    const PageLayoutInput input = layoutInput();
    const SettingsGridLayout grid = gridLayout(input, AppDensity::selected.get(), m_focused);
    ensureGridCache(input, grid);
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(0, 0), m_gridCache.grid);
    painter.restore();
}

void SettingsScreen::paintPage(QPainter &painter, const PageLayout &)
{
    const PageLayoutInput input = layoutInput();
    if (m_open == SettingsOverlay::none) {
        const SettingsGridLayout grid = gridLayout(input, AppDensity::selected.get(), m_focused);
        // The band grown by 4 px, the same clip paintGrid uses, so borders at the band's edge are
        // not cut off.
        const QRectF band = grid.grid.adjusted(-4, -4, 4, 4);
        for (int i = 0; i < SettingsGridLayout::cardCount; ++i) {
            const double t = focusProgress(i);
            const QRectF card = grid.cards[std::size_t(i)];
            // Only cards with some focus border are redrawn; every other card is already right in
            // the cached image.
            if (t <= 0 || !card.intersects(grid.grid))
                continue;
            // The backdrop back under the card, then the card with its border.
            const QRectF area = card.adjusted(-2, -2, 2, 2).intersected(band);
            // The area in device pixels; its source in the image is scaled by the image's pixel
            // ratio.
            const QRect pixels = painter.transform().mapRect(area).toAlignedRect();
            const double dpr = m_gridCache.backdrop.devicePixelRatio();
            painter.save();
            painter.resetTransform();
            painter.drawImage(QRectF(pixels), m_gridCache.backdrop,
                              QRectF(pixels.x() * dpr, pixels.y() * dpr, pixels.width() * dpr, pixels.height() * dpr));
            painter.restore();
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipRect(band);
            paintCard(painter, grid, i, t);
            painter.restore();
        }
    }
    // Painted last, over the grid.
    m_message->paint(painter, input.size);
}

// Paints the header and every card that is in view; with borders false every card is painted
// unfocused, which is what the cache needs.
void SettingsScreen::paintGrid(QPainter &painter, const SettingsGridLayout &grid, bool borders)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const PageLayoutInput input = layoutInput();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!grid.logo.isEmpty()) {
        // The word mark is one picture per scale; its shadows reach beyond its box.
        const double scale = paintScale(painter);
        // One logo image shared by all screens, rendered again when BrandLogo reports it stale or
        // the paint scale changes.
        static QImage logo;
        static double logoScale = 0;
        if (!BrandLogo::isCurrent(logo) || !qFuzzyCompare(logoScale, scale)) {
            logo = BrandLogo::render(kLogoSize, false, scale);
            logoScale = scale;
        }
        // The image is sized in device pixels, so dividing by scale gives its page size; centring
        // it on grid.logo lets its shadows spill past the box.
        const QSizeF size(logo.width() / scale, logo.height() / scale);
        painter.drawImage(QRectF(grid.logo.center() - QPointF(size.width() / 2, size.height() / 2), size), logo);
    }
    const QFont titleFont = theme.font(kTitleFont, QFont::Bold);
    painter.setFont(titleFont);
    painter.setPen(QColor(KestrovaColors::text));
    text::drawWrapped(painter, grid.title, Qt::Alignment(startAlign(input)), translated(QStringLiteral("Settings")), 1);

    // The round Back button with its arrow (pointing to the start side).
    painter.setPen(QPen(kestrovaColor(KestrovaColors::outline), 1));
    painter.setBrush(kestrovaColor(KestrovaColors::surface, 0.8));
    painter.drawEllipse(grid.back);
    const bool rtl = input.direction == Qt::RightToLeft;
    // The icon metrics are for a 36 px button; s scales them to the actual size.
    const double s = grid.back.width() / 36;
    icons::back(painter, QRectF(grid.back.center() - QPointF(8 * s, 8 * s), QSizeF(16 * s, 16 * s)),
                QColor(KestrovaColors::text), rtl, {.shaft = 1, .head = 0.375, .penWidth = 2 * s, .oneOutline = true});

    // Cards scrolled partly out of the band are clipped 4 px beyond it.
    painter.setClipRect(grid.grid.adjusted(-4, -4, 4, 4));
    for (int i = 0; i < SettingsGridLayout::cardCount; ++i) {
        if (grid.cards[std::size_t(i)].intersects(grid.grid))
            paintCard(painter, grid, i, borders ? focusProgress(i) : 0.0);
    }
    painter.restore();
}

void SettingsScreen::paintCard(QPainter &painter, const SettingsGridLayout &grid, int card, double t)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const QRectF rect = grid.cards[std::size_t(card)];
    // Pen width and colour blend linearly with t: with a focusWidth of 3, t = 0.5 gives width 2
    // and a colour halfway between outline and accent.
    const double width = 1 + t * (theme.focusWidth() - 1);
    QColor border = kestrovaColor(KestrovaColors::outline);
    const QColor accent = kestrovaColor(KestrovaColors::accent);
    border.setRgbF(border.redF() + (accent.redF() - border.redF()) * t,
                   border.greenF() + (accent.greenF() - border.greenF()) * t,
                   border.blueF() + (accent.blueF() - border.blueF()) * t);
    painter.setPen(QPen(border, width));
    painter.setBrush(kestrovaColor(KestrovaColors::surface, 0.85));
    // Radius 12 on cards at least 48 tall, otherwise a quarter of the height, e.g. 10 at 40.
    const double radius = std::min(12.0, rect.height() / 4);
    // Inset by half the pen width so the stroke stays inside the card's rectangle.
    painter.drawRoundedRect(rect.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius, radius);

    const bool switched = card == kClockWeatherCard || card == kAutoResumeCard;
    // Switch cards shrink their font by cardScale when boxed; cardScale is 1 otherwise.
    const double fontSize = grid.cardFont * (switched ? grid.cardScale : 1.0);
    const QRectF box = grid.labels[std::size_t(card)];
    const QString label = translated(cards()[card]);
    // Fitting is measured text work: keep it per label, font and box.
    struct Fit {
        QString label;
        double size = 0;
        QSizeF box;
        double textScale = 0;
        QFont font;
    };
    // One slot per card index, shared across screens; fitting runs again only when the label,
    // size, box size or theme text scale changes.
    static std::array<Fit, SettingsGridLayout::cardCount> fits;
    Fit &fit = fits[std::size_t(card)];
    if (fit.label != label || fit.size != fontSize || fit.box != box.size() || fit.textScale != theme.textScale) {
        fit.label = label;
        fit.size = fontSize;
        fit.box = box.size();
        fit.textScale = theme.textScale;
        fit.font = fittedLabelFont(theme.font(fontSize, QFont::DemiBold), label, box);
    }
    painter.setFont(fit.font);
    painter.setPen(QColor(KestrovaColors::text));
    // Switch cards align the label to the start edge, beside the switch; other cards centre it. At
    // most two lines are drawn.
    text::drawWrapped(painter, box, Qt::Alignment(switched ? startAlign(layoutInput()) : int(Qt::AlignCenter)), label,
                      2);
    if (switched) {
        const bool on =
            card == kClockWeatherCard ? AppClockWeatherSettings::enabled.get() : AppMediaSettings::autoResume.get();
        paintSwitch(painter, grid.switches[std::size_t(card)], on, layoutInput().direction);
    }
}

// ---- keys and pointer on the grid ----

void SettingsScreen::moveFocus(int card)
{
    // The same card neither restarts the animation nor relays out.
    if (card == m_focused)
        return;
    // Kept so focusProgress can fade out this card's border.
    m_previousFocused = m_focused;
    m_focused = card;
    m_focusChangedAt = AnimationClock::instance().now();
    // One clock subscription at a time: a move during an animation resets the start time and keeps
    // the running subscription, which ends once borderMs has passed since the latest move.
    if (!m_borderAnimation) {
        m_borderAnimation = AnimationClock::instance().subscribe(this, [this](qint64 now) {
            update();
            if (now - m_focusChangedAt >= borderMs) {
                AnimationClock::instance().unsubscribe(m_borderAnimation);
                m_borderAnimation = {};
            }
        });
    }
    // Relayout because the scroll offset depends on the focused card.
    relayout();
}

bool SettingsScreen::handleKey(QKeyEvent *event)
{
    // Key releases and other events are left unhandled for the caller.
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = event->key();
    const int count = SettingsGridLayout::cardCount;
    if (isBackKey(key)) {
        if (PageNavigator *navigator = PageNavigator::of(this))
            navigator->pop();
        return true;
    }
    // The grid as drawn: in right to left its first card stands at the top right.
    if (const std::optional<int> next = KeyCursor::cells(count, 4, layoutInput().direction).target(key, m_focused)) {
        moveFocus(*next);
        return true;
    }
    // Enter opens the focused card as a tap would, without moving focus.
    if (isEnterKey(key)) {
        openCard(cards()[m_focused]);
        return true;
    }
    return false;
}

void SettingsScreen::handleTap(const QString &name, QPointF)
{
    if (name == QStringLiteral("back")) {
        if (PageNavigator *navigator = PageNavigator::of(this))
            navigator->pop();
        return;
    }
    if (name.startsWith(kSwitchPrefix)) {
        // A switch flips without moving the focus.
        if (name.mid(kSwitchPrefix.size()).toInt() == kClockWeatherCard) {
            // The new value comes from the store, so a tap during a slow write flips what the
            // store still holds.
            const bool next = !AppClockWeatherSettings::enabled.get();
            auto flip = runDetachedWrite([next] { return AppClockWeatherSettings::setEnabled(next); },
                                         QStringLiteral("the clock and weather switch"));
        } else {
            const bool next = !AppMediaSettings::autoResume.get();
            auto flip = runDetachedWrite([next] { return AppMediaSettings::setAutoResume(next); },
                                         QStringLiteral("the auto-resume switch"));
        }
        return;
    }
    if (name.startsWith(kCardPrefix)) {
        // A tapped card takes focus before it opens.
        const int card = name.mid(kCardPrefix.size()).toInt();
        moveFocus(card);
        openCard(cards()[card]);
    }
}

void SettingsScreen::handleHover(const QString &name, QPointF)
{
    // Only Back has a tooltip, shown at the cursor with the translated word.
    if (name == QStringLiteral("back"))
        QToolTip::showText(QCursor::pos(), translated(QStringLiteral("Back")), this);
}

void SettingsScreen::wheelEvent(QWheelEvent *event)
{
    // Outside a checklist overlay the wheel goes to the base page.
    if (!isChecklist()) {
        KestrovaPage::wheelEvent(event);
        return;
    }
    const SettingsChecklistLayout layout = checklistLayout(layoutInput(), m_open != SettingsOverlay::categories);
    // List height is rows times the step, less the gap after the last row: 10 rows, step 50,
    // height 44 give 494, so a 300 list scrolls at most 194.
    const double content = std::max(0.0, m_rows.size() * layout.rowStep - (layout.rowStep - layout.rowHeight));
    // One wheel notch (120 units) scrolls three rows; downward deltas are negative, so scrolling
    // down increases the offset.
    m_listScroll = std::clamp(m_listScroll - event->angleDelta().y() / 120.0 * 3 * layout.rowStep, 0.0,
                              std::max(0.0, content - layout.list.height()));
    event->accept();
    update();
}

// ---- cards ----

void SettingsScreen::openCard(const QString &label)
{
    using O = SettingsOverlay;
    // Labels are tried in order: playlist callback, auto-resume flip, radio overlays, player
    // popups, category checklists, hidden channels, history, clock and weather, then any
    // registered page.
    if (label == kSourcesCard) {
        if (m_onOpenPlaylistManager)
            m_onOpenPlaylistManager();
        return;
    }
    if (label == QStringLiteral("Auto-resume")) {
        const bool next = !AppMediaSettings::autoResume.get();
        auto flip =
            runDetachedWrite([next] { return AppMediaSettings::setAutoResume(next); }, QStringLiteral("auto-resume"));
        return;
    }
    static const QHash<QString, O> radios{
        {QStringLiteral("UI Density"), O::density},
        {QStringLiteral("Clock Display"), O::clockFormat},
        {QStringLiteral("Buffer length"), O::buffer},
        {QStringLiteral("Playlist updates"), O::playlistUpdates},
    };
    if (const auto found = radios.constFind(label); found != radios.constEnd()) {
        m_open = *found; // the stored index reads the kind
        openOverlayKind(*found, radioStoredIndex());
        return;
    }
    static const QHash<QString, PlayerSettingsPopup> popups{
        {QStringLiteral("Live OK button"), PlayerSettingsPopup::liveOk},
        {QStringLiteral("Live Stream Format"), PlayerSettingsPopup::streamFormat},
        {QStringLiteral("Video player"), PlayerSettingsPopup::videoPlayer},
    };
    if (const auto found = popups.constFind(label); found != popups.constEnd()) {
        m_popup = *found;
        m_open = O::player;
        openOverlayKind(O::player, radioStoredIndex());
        return;
    }
    static const QHash<QString, MediaCategoryKind> categories{
        {QStringLiteral("Hide Live Categories"), MediaCategoryKind::live},
        {QStringLiteral("Hide Movie Categories"), MediaCategoryKind::movie},
        {QStringLiteral("Hide Series Categories"), MediaCategoryKind::series},
    };
    if (const auto found = categories.constFind(label); found != categories.constEnd()) {
        m_categoryKind = *found;
        m_categoryTitle = label;
        const QStringList hidden = AppMediaSettings::hiddenCategories(*found);
        // The checklist opens with the currently hidden categories ticked.
        m_selection = QSet<QString>(hidden.begin(), hidden.end());
        openOverlayKind(O::categories, 0);
        return;
    }
    if (label == QStringLiteral("Hidden Channels")) {
        m_selection.clear();
        // Rows are read after openOverlayKind, so the ticks cover what m_rows holds once the
        // overlay is open.
        openOverlayKind(O::hiddenChannels, 0);
        // Every listed channel starts ticked.
        for (const Row &row : std::as_const(m_rows))
            m_selection.insert(row.key);
        return;
    }
    if (label == QStringLiteral("Clear Channel History")) {
        m_selection.clear();
        openOverlayKind(O::history, 0);
        return;
    }
    if (label == QStringLiteral("Clock & weather")) {
        // The overlay edits these copies and the field's text, starting outside city editing.
        m_showClock = AppClockWeatherSettings::showClock.get();
        m_showWeather = AppClockWeatherSettings::showWeather.get();
        m_cityField->setText(AppClockWeatherSettings::city.get());
        m_editingCity = false;
        openOverlayKind(O::clockWeather, 0);
        return;
    }
    // The lookup uses the English label; nothing opens without a registration or a navigator, or
    // when the factory returns null.
    const auto page = pageFactories().find(label);
    PageNavigator *navigator = PageNavigator::of(this);
    if (page == pageFactories().end() || !navigator)
        return;
    if (KestrovaPage *opened = page->second(SettingsPageRequest{m_onOpenPlaylistManager}))
        navigator->push(opened);
}

// Awaits the write and turns a thrown std::exception into a log line; the task completes normally
// either way.
QCoro::Task<void> SettingsScreen::runDetachedWrite(std::function<QCoro::Task<void>()> write, QString what)
{
    QString failure;
    try {
        auto pending = write();
        co_await std::move(pending);
    } catch (const std::exception &error) {
        failure = errorKind(error);
    }
    // The store keeps the old value and the switch follows the store.
    if (!failure.isEmpty())
        devLog(QStringLiteral("Settings: writing %1 failed (%2).").arg(what, failure));
}

} // namespace vk
