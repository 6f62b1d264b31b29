/*
 * Runs the playlist manager's main page: a header with the word mark, title, Sync and Back; a
 * scrolling list of saved playlist services that ends in an add card; and a side panel with the
 * portal's QR code and the device's MAC and key, each with a copy button. All geometry comes from
 * layoutPage as named rectangles, built left to right and mirrored at the end. The same names
 * drive painting, taps, hover, tooltips and the remote's key focus, which is m_place plus the
 * state's focused tile. A shared ManagerState holds the services and the focused tile. The page
 * installs hooks on it for messages, the protection-code dialog, the details view and closing, and
 * repaints when it signals a change. While the state's form is shown, layout, painting, keys, taps
 * and hover all go to the form instead, and dialogs are page overlays opened from here.
 */
#include "screens/playlist_manager/change_server_screen.h"

#include "base/json_text.h"
#include "build_config.h"
#include "prefs/app_language.h"
#include "screens/playlist_manager/change_server_overlays.h"
#include "screens/playlist_manager/manager_texts.h"
#include "screens/playlist_manager/playlist_service_form.h"
#include "ui/animation_clock.h"
#include "ui/brand_logo.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/key_cursor.h"
#include "ui/page_navigator.h"
#include "ui/text_painter.h"
#include "ui/transient_message.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vk {

namespace {

// Names of the layout's rectangles. The same strings are looked up when painting, hit-testing taps
// and hover, choosing tooltips and moving key focus, so a rename must reach every use. Tiles are
// named "tile:" followed by their index in the service list.
const QString kLogo = QStringLiteral("logo");
const QString kSeparator = QStringLiteral("separator");
const QString kTitle = QStringLiteral("title");
const QString kSync = QStringLiteral("sync");
const QString kBack = QStringLiteral("back");
const QString kList = QStringLiteral("list");
const QString kDivider = QStringLiteral("divider");
const QString kPanel = QStringLiteral("panel");
const QString kSpinner = QStringLiteral("spinner");
const QString kEmpty = QStringLiteral("empty");
const QString kTilePrefix = QStringLiteral("tile:");
const QString kAdd = QStringLiteral("add");
const QString kFooter1 = QStringLiteral("footer1");
const QString kFooter2 = QStringLiteral("footer2");
const QString kQr = QStringLiteral("qr");
const QString kScanText = QStringLiteral("scanText");
const QString kAddress = QStringLiteral("address");
const QString kSyncText = QStringLiteral("syncText");
const QString kMacRow = QStringLiteral("row:mac");
const QString kKeyRow = QStringLiteral("row:key");
const QString kCopyMac = QStringLiteral("copy:mac");
const QString kCopyKey = QStringLiteral("copy:key");

// Page texts, each passed through managerText when it is measured and when it is drawn, so layout
// and painting see the same translated string.
const QString kFooterLine1 = QStringLiteral("VELMORA KESTROVA es el mejor reproductor multimedia general");
const QString kFooterLine2 = QStringLiteral("VELMORA KESTROVA no proporciona ni aloja contenido de listas. El usuario "
                                            "es responsable de las listas que agrega.");
const QString kScan = QStringLiteral("Escanee el QR para visitar el sitio web.");
const QString kSyncHint = QStringLiteral("Sincronice sus listas entre la aplicación y el panel.");
// Names the block that takes the QR column's place when no portal is configured; kDeviceOnly is
// its text.
const QString kNoPortal = QStringLiteral("noPortal");
const QString kDeviceOnly =
    QStringLiteral("No portal in this version: playlists are kept on this device only, and the form asks for no "
                   "protection code, since only the portal could lock a playlist with one.");
const QString kWaiting = QStringLiteral("Waiting for the portal");

// Sizes in canvas units; the font sizes are passed to the theme's font().
constexpr double kTopGap = 14;
constexpr double kHeaderRow = 44;
constexpr double kBackSize = 40;
constexpr double kTitleFont = 20;
constexpr double kButtonFont = 14;
constexpr double kTileNameFont = 17;
constexpr double kBadgeFont = 11;
constexpr double kFooterFont = 12;
constexpr double kFooterSmallFont = 10;
constexpr double kPanelTextFont = 12;
constexpr double kValueLabelFont = 11;
constexpr double kValueFont = 17;
constexpr double kPanelPad = 14;
constexpr double kCopySize = 30;

// Maps a rectangle built left to right into the layout direction within a canvas of the given
// width; layoutPage applies it to every rectangle as its last step.
QRectF mirroredIn(const QRectF &rect, double width, Qt::LayoutDirection direction)
{
    return CanvasMapper::mirrored(rect, width, direction);
}

// Text drawn at the logical start or end of a box, whatever the direction.
Qt::Alignment startAlign(bool rtl)
{
    // AlignAbsolute keeps Left and Right literal, so with the painter forced left to right in
    // paintPage, a right-to-left page still aligns to the right edge.
    return Qt::AlignAbsolute | Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
}

// Height of text wrapped and centred at the given width; the million-unit box is tall enough that
// only the width constrains it. Callers add a few units of slack to each result.
double wrappedHeight(const QFont &font, const QString &text, double width)
{
    const QFontMetricsF metrics(font);
    return metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::AlignHCenter, text).height();
}

void paintSpinnerIn(QPainter &painter, const QRectF &rect, const QColor &color)
{
    // The ring sits 2 units inside the box and takes its angle from the shared animation clock, so
    // repeated paints animate it. Its stroke is a ninth of the width but never under 2: a 36-unit
    // box gives 4.
    icons::loadingRing(painter, rect.adjusted(2, 2, -2, -2), color,
                       icons::loadingRingDegrees(AnimationClock::instance().now()), std::max(2.0, rect.width() / 9));
}

// Two arrows chasing each other round a circle.
void paintSyncIcon(QPainter &painter, const QRectF &rect, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = rect.adjusted(3, 3, -3, -3);
    // Qt arc angles are in sixteenths of a degree, counter-clockwise from three o'clock. Two
    // 140-degree arcs starting at 30 and 210 degrees leave two 40-degree gaps opposite each other.
    painter.drawArc(ring, 30 * 16, 140 * 16);
    painter.drawArc(ring, 210 * 16, 140 * 16);
    const QPointF c = ring.center();
    const double r = ring.width() / 2;
    // Draws an arrowhead at the circle point of the given angle. y is subtracted because screen y
    // grows downwards. The two strokes, each 0.45 of the radius long, leave the tip at angle plus
    // turn and angle plus turn plus 1.9 radians.
    auto head = [&](double degrees, double turn) {
        const double a = qDegreesToRadians(degrees);
        const QPointF tip(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
        const double s = r * 0.45;
        painter.drawLine(tip, tip + QPointF(s * std::cos(a + turn), -s * std::sin(a + turn)));
        painter.drawLine(tip, tip + QPointF(s * std::cos(a + turn + 1.9), -s * std::sin(a + turn + 1.9)));
    };
    // The heads sit at the arcs' start angles, 30 and 210 degrees, and are turned alike, so the
    // figure looks the same after a half turn.
    head(30, 0.9);
    head(210, 0.9);
    painter.restore();
}

void paintCopyIcon(QPainter &painter, const QRectF &rect, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    // Two squares, each 0.42 of the box's width, with the second shifted half a side down and
    // right so they overlap like stacked sheets.
    const double s = rect.width() * 0.42;
    const QPointF c = rect.center();
    painter.drawRoundedRect(QRectF(c.x() - s * 0.75, c.y() - s * 0.75, s, s), 2, 2);
    painter.drawRoundedRect(QRectF(c.x() - s * 0.25, c.y() - s * 0.25, s, s), 2, 2);
    painter.restore();
}

void paintBackArrow(QPainter &painter, const QRectF &rect, bool rightToLeft, bool hovered, bool keyFocus)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Key focus wins over hover: when both apply, the focus outline replaces the hover pen.
    painter.setPen(keyFocus
                       ? QPen(theme.focusOutline.color, theme.focusWidth())
                       : QPen(hovered ? theme.focusColor : theme.outlinedButton.color, theme.outlinedButton.width));
    painter.setBrush(kestrovaColor(KestrovaColors::white, hovered ? 0.12 : 0.06));
    painter.drawEllipse(rect.adjusted(1, 1, -1, -1));
    painter.restore();
    icons::back(painter, rect, theme.iconColor, rightToLeft,
                {.shaft = 0.4, .head = 0.18, .penWidth = 2.2, .oneOutline = true});
}

} // namespace

// ---- texts ----

QString ChangeServerScreen::title()
{
    return managerText(QStringLiteral("Cambiar lista de reproducción"));
}

QString ChangeServerScreen::syncLabel()
{
    return managerText(QStringLiteral("Sincronizar"));
}

QString ChangeServerScreen::addCardLabel()
{
    return managerText(QStringLiteral("+ Agregar lista de reproducción"));
}

QString ChangeServerScreen::emptyText()
{
    return managerText(QStringLiteral("No hay lista guardada"));
}

QString ChangeServerScreen::loadingValue()
{
    return managerText(QStringLiteral("Cargando..."));
}

QString ChangeServerScreen::macLabel()
{
    return managerText(QStringLiteral("Dirección Mac"));
}

QString ChangeServerScreen::keyLabel()
{
    return managerText(QStringLiteral("Clave de dispositivo"));
}

// This order is the options dialog's button order and the index runOption dispatches on: 0
// connects, 1 to 4 are view, edit, copy and export, and 5 deletes.
QStringList ChangeServerScreen::optionLabels()
{
    QStringList labels;
    for (const char *label : {"Conectar", "Ver detalles", "Editar", "Copiar", "Exportar / compartir", "Borrar"})
        labels << managerText(QString::fromUtf8(label));
    return labels;
}

const QString &ChangeServerScreen::maskedPassword()
{
    // Eight whatever the length: the dots give away nothing about it.
    static const QString dots(8, QChar(0x2022));
    return dots;
}

QStringList ChangeServerScreen::detailLines(const QJsonObject &record, bool revealPassword)
{
    // Any record type other than xtream shows as M3U. An M3U record gives two lines, type and URL;
    // an xtream record adds user and password for four.
    const bool xtream = PlaylistServices::serviceType(record) == u"xtream";
    QStringList lines;
    lines << managerText(QStringLiteral("Tipo")) + QStringLiteral(": ") +
                 (xtream ? QStringLiteral("Xtream") : QStringLiteral("M3U"));
    lines << (xtream ? managerText(QStringLiteral("Servidor")) + QStringLiteral(": ") : QStringLiteral("URL: ")) +
                 jsonValueText(record.value(QLatin1String("url")));
    if (xtream) {
        lines << managerText(QStringLiteral("Usuario")) + QStringLiteral(": ") +
                     jsonValueText(record.value(QLatin1String("username")));
        // The password is read from the record only when revealed; otherwise the fixed eight-dot
        // mask stands in.
        lines << managerText(QStringLiteral("Contraseña")) + QStringLiteral(": ") +
                     (revealPassword ? jsonValueText(record.value(QLatin1String("password"))) : maskedPassword());
    }
    return lines;
}

// ---- life ----

ChangeServerScreen::ChangeServerScreen(PlaylistManagerRequest request, QWidget *parent)
    : KestrovaPage(parent), m_state(ManagerState::create(request)), m_message(new TransientMessage(this)),
      m_webPage(QString::fromUtf8(VK_DEFAULT_PORTAL_WEB_PAGE)), m_portal(PlaylistSyncApi::portalConfigured())
{
    setContentScale();
    // The code is encoded here and again in setWebPage only; painting just draws the stored
    // modules.
    m_qr = QrCode::encode(m_webPage.toUtf8());
    // An invisible child over the QR's rectangle carries its accessible name. It ignores the mouse
    // and takes no focus, so taps and keys still reach the page.
    m_qrAccessible = new QWidget(this);
    m_qrAccessible->setAccessibleName(QStringLiteral("qr code"));
    m_qrAccessible->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_qrAccessible->setFocusPolicy(Qt::NoFocus);

    // The hooks capture a guarded pointer rather than this, since the state may call them after
    // the page is deleted; each hook checks the pointer first.
    const QPointer<ChangeServerScreen> self(this);
    // Messages show only while the page is on the navigator's stack.
    m_state->setMessageSink([self](const QString &text) {
        if (self && self->onStack())
            self->m_message->show(text);
    });
    // Answers nullopt once the page is gone; otherwise it waits for the page's own code overlay
    // and returns its result.
    m_state->setCodeDialog([self]() -> QCoro::Task<std::optional<QString>> {
        if (!self)
            co_return std::nullopt;
        auto asking = self->askProtectionCode();
        const std::optional<QString> code = co_await std::move(asking);
        co_return code;
    });
    m_state->setDetailsHook([self](const PlaylistServiceEntry &entry) {
        if (self)
            auto viewing = self->viewServiceDetails(entry);
    });
    // Unlike closePage, this removes the page at any stack depth, as long as the page is on the
    // stack.
    m_state->setPageCloser([self] {
        if (!self)
            return;
        if (PageNavigator *navigator = PageNavigator::of(self); navigator && navigator->isOnStack(self))
            navigator->remove(self);
    });
    // The form fills the edit hook itself.
    m_form = new PlaylistServiceForm(m_state, this);
    connect(m_state.get(), &ManagerState::changed, this, &ChangeServerScreen::onStateChanged);
    AppLanguage::dependOn(this, [this] { relayout(); });
    // Started last, after the hooks and the change connection are in place, so whatever the state
    // reports from then on reaches this page.
    m_state->start();
}

ChangeServerScreen::~ChangeServerScreen()
{
    AnimationClock::instance().unsubscribe(m_spinner);
    m_state->end();
    // The state outlives the page in its pending operations: its hooks must
    // not reach a page that is gone.
    m_state->setMessageSink({});
    m_state->setCodeDialog({});
    m_state->setDetailsHook({});
    m_state->setPageCloser({});
}

void ChangeServerScreen::setWebPage(const QString &address)
{
    m_webPage = address;
    m_qr = QrCode::encode(address.toUtf8());
    relayout();
}

void ChangeServerScreen::closePage()
{
    // The page leaves only when another page lies beneath it. At depth one, the Back key and a tap
    // on Back do nothing.
    PageNavigator *navigator = PageNavigator::of(this);
    if (navigator && navigator->isOnStack(this) && navigator->depth() > 1)
        navigator->remove(this);
}

void ChangeServerScreen::showEvent(QShowEvent *event)
{
    KestrovaPage::showEvent(event);
    PageNavigator *navigator = PageNavigator::of(this);
    // Connected once per navigator, so showing the page again does not add a second handler.
    if (navigator && navigator != m_navigatorSeen) {
        m_navigatorSeen = navigator;
        // Leaving the stack ends the state at once, not when the page is deleted.
        connect(navigator, &PageNavigator::pageClosed, this, [this](QWidget *page) {
            if (page == this)
                m_state->end();
        });
    }
}

void ChangeServerScreen::onStateChanged()
{
    // The loading overlay is matched to the activation first. The clock subscription then repaints
    // on every tick, but only while a sync, restore or activation runs, and is dropped as soon as
    // none does.
    syncLoadingOverlay();
    const bool busy = services().isSyncing() || services().isRestoring() || services().isActivating();
    if (busy && !m_spinner)
        m_spinner = AnimationClock::instance().subscribe(this, [this](qint64) { update(); });
    else if (!busy && m_spinner) {
        AnimationClock::instance().unsubscribe(m_spinner);
        m_spinner = {};
    }
    // This also relayouts, so a list that grew or shrank gets fresh tile rectangles.
    keepFocusedInView();
}

void ChangeServerScreen::syncLoadingOverlay()
{
    PageOverlay *loading = nullptr;
    // Overlays are told apart by kind. If several loading overlays were open, the last one found
    // is the one closed.
    for (const auto &overlay : overlays()) {
        if (auto *own = dynamic_cast<ChangeServerOverlay *>(overlay.get()); own && own->kind() == u"loading")
            loading = overlay.get();
    }
    if (services().isActivating() && !loading)
        openOverlay(std::make_unique<LoadingOverlay>(*this));
    else if (!services().isActivating() && loading)
        loading->close();
}

// ---- layout ----

double ChangeServerScreen::qrSide(double canvasHeight, double panelWidth)
{
    // The code's side is 55% of the canvas height, capped by the panel width and qrMaxSide, and
    // never negative. For example, a 720-high canvas and a 292-wide panel give the smallest of
    // 396, 292 and qrMaxSide.
    return std::max(0.0, std::min({0.55 * canvasHeight, panelWidth, qrMaxSide}));
}

PageLayout ChangeServerScreen::layoutPage(const PageLayoutInput &input) const
{
    // While the form is shown, its layout replaces the whole page layout.
    if (m_form && m_state->formShown())
        return m_form->layoutFor(input);
    const KestrovaTheme &theme = KestrovaTheme::current();
    const double w = input.size.width();
    const double h = input.size.height();
    const double ts = input.textScale;
    // Rectangles collected here use left-to-right coordinates; they are all mirrored together at
    // the end.
    std::vector<std::pair<QString, QRectF>> rects;
    auto put = [&](const QString &name, const QRectF &rect) { rects.emplace_back(name, rect); };

    // Header: word mark, "|", title, Sync, Back.
    const double top = kTopGap;
    // The header row is 44 units high unless the bold title font needs more, plus 8.
    const double row = std::max(kHeaderRow, QFontMetricsF(theme.font(kTitleFont, QFont::Bold)).height() + 8);
    // Back hugs the right margin (before mirroring) and is centred vertically in the row.
    const QRectF back(w - margin - kBackSize, top + (row - kBackSize) / 2, kBackSize, kBackSize);
    const QFontMetricsF buttonMetrics(theme.font(kButtonFont, QFont::DemiBold));
    // Sync's width matches what paintHeader draws: 16 padding, an 18-unit icon, an 8-unit gap, the
    // label and 16 padding. An 80-unit label gives 138.
    const double syncWidth = buttonMetrics.horizontalAdvance(syncLabel()) + 18 + 8 + 32;
    const double syncHeight = std::max(36.0, buttonMetrics.height() + 14);
    const QRectF sync(back.left() - 12 - syncWidth, top + (row - syncHeight) / 2, syncWidth, syncHeight);
    QSizeF logo = BrandLogo::naturalSize(logoSize);
    // The logo gets at most 40% of the room left of Sync and is never enlarged; its height scales
    // by the same ratio. A 200x40 logo with 300 units of room becomes 120x24.
    const double logoRoom = std::max(0.0, std::min(logo.width(), (sync.left() - margin) * 0.4));
    logo = QSizeF(logoRoom, logo.height() * (logo.width() > 0 ? logoRoom / logo.width() : 0));
    put(kLogo, QRectF(margin, top + (row - logo.height()) / 2, logo.width(), logo.height()));
    const double separatorWidth = QFontMetricsF(theme.font(kTitleFont)).horizontalAdvance(QStringLiteral("|")) + 16;
    put(kSeparator, QRectF(margin + logo.width() + 4, top, separatorWidth, row));
    const double titleLeft = margin + logo.width() + 4 + separatorWidth;
    // The title takes what remains between the separator and 12 units before Sync, or zero width
    // when the header is crowded.
    put(kTitle, QRectF(titleLeft, top, std::max(0.0, sync.left() - 12 - titleLeft), row));
    put(kSync, sync);
    put(kBack, back);

    // Body: the list 68 parts, a divider, the device panel 32 parts.
    const double bodyTop = top + row + 14;
    // 16 units stay free below the body; a canvas shorter than the header gives an empty body.
    const double bodyHeight = std::max(0.0, h - bodyTop - 16);
    const double contentWidth = w - 2 * margin;
    // One unit is kept for the divider. For example, 1001 units of content give a 680-unit list
    // and a 320-unit panel.
    const double listWidth = (contentWidth - 1) * 68 / 100;
    const double panelWidth = (contentWidth - 1) * 32 / 100;
    const QRectF list(margin, bodyTop, listWidth, bodyHeight);
    put(kList, list);
    put(kDivider, QRectF(list.right(), bodyTop, 1, bodyHeight));
    const QRectF panel(list.right() + 1, bodyTop, panelWidth, bodyHeight);
    put(kPanel, panel);

    const int n = serviceCount();
    // While restoring, the list holds only a centred 36-unit spinner: no tile, add-card or footer
    // rectangles exist.
    if (services().isRestoring()) {
        put(kSpinner, QRectF(list.center().x() - 18, list.center().y() - 18, 36, 36));
    } else if (n == 0) {
        const double textHeight = QFontMetricsF(theme.font(16)).height() + 4;
        const double blockHeight = textHeight + 14 + emptyCardHeight;
        const double y = list.center().y() - blockHeight / 2;
        put(kEmpty, QRectF(list.left(), y, list.width(), textHeight));
        put(kAdd, QRectF(list.center().x() - emptyCardWidth / 2, y + textHeight + 14, emptyCardWidth, emptyCardHeight));
    } else {
        const double tileWidth = tileWidthShare * listWidth;
        const double nameLine = QFontMetricsF(theme.font(kTileNameFont, QFont::Bold)).height();
        const double badgeLine = QFontMetricsF(theme.font(kBadgeFont, QFont::Bold)).height() + 6;
        // A tile is at least tileMinHeight tall, or taller when the name line, the badge pill and
        // 52 units of padding need more.
        const double tileHeight = std::max(tileMinHeight, nameLine + badgeLine + 52);
        const double footer1 = wrappedHeight(theme.font(kFooterFont), managerText(kFooterLine1), listWidth) + 4;
        const double footer2 = wrappedHeight(theme.font(kFooterSmallFont), managerText(kFooterLine2), listWidth) + 4;
        // Content height is the tiles plus the add card, each followed by a gap, then 8 units and
        // both footers. Three tiles of 120 with 16-unit gaps and footers of 40 and 30 give
        // 4×136+8+70 = 622.
        const double contentHeight = (n + 1) * (tileHeight + tileGap) + 8 + footer1 + footer2;
        // Scroll is clamped to what the content overhangs: 622 units of content in a 500-unit list
        // allow at most 122, and a list that fits never scrolls. Tiles keep their rectangles even
        // when scrolled outside the list, which is why painting skips them and taps check the
        // list.
        const double scroll = std::clamp(m_listScroll, 0.0, std::max(0.0, contentHeight - list.height()));
        double y = list.top() - scroll;
        for (int i = 0; i < n; ++i) {
            put(kTilePrefix + QString::number(i), QRectF(list.left(), y, tileWidth, tileHeight));
            y += tileHeight + tileGap;
        }
        put(kAdd, QRectF(list.left(), y, tileWidth, tileHeight));
        y += tileHeight + tileGap + 8;
        put(kFooter1, QRectF(list.left(), y, listWidth, footer1));
        y += footer1;
        put(kFooter2, QRectF(list.left(), y, listWidth, footer2));
    }

    // The device panel, a centred column that scrolls when it does not fit.
    const double inner = std::max(0.0, panel.width() - 2 * kPanelPad);
    double side = qrSide(h, inner);
    const double textWidth = inner;
    const QFont scanFont = theme.font(kPanelTextFont + 1, QFont::Bold);
    const double scanHeight = wrappedHeight(scanFont, managerText(kScan), textWidth) + 4;
    const double addressHeight = QFontMetricsF(theme.font(kPanelTextFont)).height() + 4;
    const double hintHeight = wrappedHeight(theme.font(kPanelTextFont), managerText(kSyncHint), textWidth) + 4;
    const double valueRow = QFontMetricsF(theme.font(kValueLabelFont)).height() +
                            QFontMetricsF(theme.font(kValueFont, QFont::Bold)).height() + 8;
    // Everything in the column besides the code itself: its gaps, the scan text, the address, the
    // hint, and two value rows each followed by 8.
    const double rest = 10 + scanHeight + 4 + addressHeight + 6 + hintHeight + 10 + 2 * (valueRow + 8);
    // Large text: the code gives up room first (it still reads at 120), so
    // the device key stays on the panel; past that the panel scrolls.
    if (side + rest > panel.height())
        side = std::min(side, std::max(120.0, panel.height() - rest));
    // For example, a 500-unit panel with rest at 420 and side at 292 shrinks side to max(120, 80)
    // = 120. The 540-unit column then overhangs by 40, which becomes the panel's scroll limit.
    const double column = side + rest;
    const double panelScroll = std::clamp(m_panelScroll, 0.0, std::max(0.0, column - panel.height()));
    // A column that fits is centred; one that does not starts at the panel's top, moved up by its
    // scroll.
    double y = panel.top() + std::max(0.0, (panel.height() - column) / 2) - panelScroll;
    const double left = panel.left() + kPanelPad;
    if (m_portal) {
        put(kQr, QRectF(panel.center().x() - side / 2, y, side, side));
        y += side + 10;
        put(kScanText, QRectF(left, y, textWidth, scanHeight));
        y += scanHeight + 4;
        put(kAddress, QRectF(left, y, textWidth, addressHeight));
        y += addressHeight + 6;
        put(kSyncText, QRectF(left, y, textWidth, hintHeight));
        y += hintHeight + 10;
    } else {
        // The same column height, so the rows below stay where they were.
        put(kNoPortal, QRectF(left, y, textWidth, side + 10 + scanHeight + 4 + addressHeight + 6 + hintHeight));
        // The advance matches the portal branch exactly, the final 10-unit gap included.
        y += side + 10 + scanHeight + 4 + addressHeight + 6 + hintHeight + 10;
    }
    // Each row gets its copy button at its right end, vertically centred; mirroring moves the
    // button to the left end on right-to-left pages.
    for (const QString &name : {kMacRow, kKeyRow}) {
        const QRectF rowRect(left, y, textWidth, valueRow);
        put(name, rowRect);
        put(name == kMacRow ? kCopyMac : kCopyKey,
            QRectF(rowRect.right() - kCopySize, rowRect.center().y() - kCopySize / 2, kCopySize, kCopySize));
        y += valueRow + 8;
    }
    (void)ts;

    PageLayout layout;
    for (const auto &[name, rect] : rects)
        layout.set(name, mirroredIn(rect, w, input.direction));
    return layout;
}

void ChangeServerScreen::keepFocusedInView()
{
    const PageLayout layout = layoutPage(layoutInput());
    const int focused = m_state->focusedTile();
    // A focused index at or past the service count means the add card.
    const QString name = focused >= serviceCount() ? kAdd : kTilePrefix + QString::number(focused);
    // Runs only when tiles exist; during a restore or with an empty list the scroll is left alone.
    if (layout.has(name) && layout.has(kTilePrefix + QStringLiteral("0"))) {
        const QRectF list = layout.rect(kList);
        const QRectF rect = layout.rect(name);
        // Scrolls by the overshoot in either direction: a tile ending 30 units below the list adds
        // 30. Clamping to the content happens in the next layoutPage.
        if (rect.bottom() > list.bottom())
            m_listScroll += rect.bottom() - list.bottom();
        else if (rect.top() < list.top())
            m_listScroll -= list.top() - rect.top();
        m_listScroll = std::max(0.0, m_listScroll);
    }
    relayout();
}

void ChangeServerScreen::placeChildren(const CanvasMapper &mapper, const PageLayout &layout)
{
    // The form hides its fields itself while it is closed; it lays the page
    // out once while it is being made.
    if (m_form)
        m_form->placeChildren(mapper, layout);
    m_qrAccessible->setVisible(!m_state->formShown() && m_portal);
    if (!m_state->formShown() && layout.has(kQr))
        m_qrAccessible->setGeometry(mapper.toPixels(layout.rect(kQr)).toAlignedRect());
    // Each manager overlay lays out its own dialog and places its real text fields from that
    // layout.
    for (const auto &overlay : overlays()) {
        if (auto *own = dynamic_cast<ChangeServerOverlay *>(overlay.get()))
            own->placeFields(mapper, own->layout(layoutInput()));
    }
}

// ---- painting ----

void ChangeServerScreen::paintPage(QPainter &painter, const PageLayout &layout)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // The form branch still paints the transient message over the form.
    if (m_state->formShown()) {
        m_form->paint(painter, layout);
        m_message->paint(painter, layoutInput().size, 16);
        return;
    }
    // The page's texts are Spanish, addresses and identifiers in every
    // language: read left to right, or a MAC would come out backwards.
    // Their boxes still follow the direction.
    painter.save();
    painter.setLayoutDirection(Qt::LeftToRight);
    // Header, list, divider and panel are painted in that order, and the message last so it shows
    // over all of them.
    paintHeader(painter, layout);
    paintList(painter, layout);
    painter.fillRect(layout.rect(kDivider), kestrovaColor(KestrovaColors::white, 0.12));
    paintPanel(painter, layout);
    painter.restore();
    m_message->paint(painter, layoutInput().size, 16);
}

void ChangeServerScreen::paintHeader(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double scale = paintScale(painter);
    // The rendered logo is cached at the painter's scale. It is rendered again when the brand logo
    // changes or the scale does.
    if (!BrandLogo::isCurrent(m_logo) || !qFuzzyCompare(m_logoScale, scale)) {
        m_logo = BrandLogo::render(logoSize, false, scale);
        m_logoScale = scale;
    }
    // Scaled down (never up) to its box.
    const QRectF logo = layout.rect(kLogo);
    const QSizeF natural(m_logo.width() / scale, m_logo.height() / scale);
    // fit is at most 1, so the logo only shrinks: a 120-unit box for a 200-unit natural width
    // draws it at 0.6.
    const double fit = std::min(1.0, BrandLogo::naturalSize(logoSize).width() > 0
                                         ? logo.width() / BrandLogo::naturalSize(logoSize).width()
                                         : 1.0);
    const QSizeF drawn = natural * fit;
    painter.drawImage(QRectF(logo.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), m_logo);

    painter.save();
    painter.setFont(theme.font(kTitleFont));
    painter.setPen(kestrovaColor(KestrovaColors::white, 0.4));
    painter.drawText(layout.rect(kSeparator), Qt::AlignCenter, QStringLiteral("|"));
    const QFont titleFont = theme.font(kTitleFont, QFont::Bold);
    painter.setFont(titleFont);
    painter.setPen(theme.colorScheme.onSurface);
    const QRectF titleRect = layout.rect(kTitle);
    text::draw(painter, titleRect, startAlign(rtl), title(), text::Role::Title);

    // Sync: an outlined button, its icon a spinner and its look dimmed while a synchronisation runs.
    const QRectF sync = layout.rect(kSync);
    const bool syncing = services().isSyncing();
    // Key focus on Sync counts as hover too, but a running sync shows neither.
    const bool hovered = (m_hover == kSync || m_place == kSync) && !syncing;
    painter.setOpacity(syncing ? 0.55 : 1.0);
    // The remote's focus: the white outline every focused control has.
    painter.setPen(m_place == kSync
                       ? QPen(theme.focusOutline.color, theme.focusWidth())
                       : QPen(hovered ? theme.focusColor : theme.outlinedButton.color, theme.outlinedButton.width));
    painter.setBrush(kestrovaColor(KestrovaColors::white, hovered ? 0.12 : 0.05));
    painter.drawRoundedRect(sync.adjusted(0.5, 0.5, -0.5, -0.5), sync.height() / 2, sync.height() / 2);
    const double iconSize = 18;
    // The icon sits 16 units in from the logical start: the left edge left to right, the right
    // edge right to left. The label takes the width between the icon's 8-unit gap and the far
    // padding.
    const QRectF icon(rtl ? sync.right() - 16 - iconSize : sync.left() + 16, sync.center().y() - iconSize / 2, iconSize,
                      iconSize);
    if (syncing)
        paintSpinnerIn(painter, icon, theme.progressColor);
    else
        paintSyncIcon(painter, icon, kestrovaColor(KestrovaColors::accent));
    const QFont buttonFont = theme.font(kButtonFont, QFont::DemiBold);
    painter.setFont(buttonFont);
    painter.setPen(theme.colorScheme.onSurface);
    const QRectF label =
        rtl ? QRectF(sync.left() + 16, sync.top(), icon.left() - 8 - sync.left() - 16, sync.height())
            : QRectF(icon.right() + 8, sync.top(), sync.right() - 16 - icon.right() - 8, sync.height());
    text::draw(painter, label, Qt::AlignCenter, syncLabel(), text::Role::Chip);
    painter.setOpacity(1);
    painter.restore();

    paintBackArrow(painter, layout.rect(kBack), rtl, m_hover == kBack, m_place == kBack);
}

void ChangeServerScreen::paintList(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF list = layout.rect(kList);
    // During a restore only the spinner is painted, before any clip is set.
    if (layout.has(kSpinner)) {
        paintSpinnerIn(painter, layout.rect(kSpinner), theme.progressColor);
        return;
    }
    painter.save();
    // The clip reaches 4 units past the list so borders of tiles flush with its edges are not cut,
    // while tiles scrolled further out stay hidden.
    painter.setClipRect(list.adjusted(-4, -4, 4, 4));
    if (layout.has(kEmpty)) {
        painter.setFont(theme.font(16));
        painter.setPen(kestrovaColor(KestrovaColors::text, 0.8));
        painter.drawText(layout.rect(kEmpty), Qt::AlignCenter, emptyText());
    }
    const int n = serviceCount();
    // The key focus is off the list while it is on the header or the panel.
    const int focused = m_place == kList ? m_state->focusedTile() : -1;
    const QList<PlaylistServiceEntry> &entries = services().services();
    // The key focus has the white focus outline, the connected service the
    // accent frame (inside the outline when both), so the two never look alike.
    auto box = [&](const QRectF &rect, bool lit, bool keyFocus) {
        const KestrovaBorder border = keyFocus ? KestrovaBorder{theme.focusOutline.color, theme.focusWidth()}
                                      : lit    ? KestrovaBorder{kestrovaColor(KestrovaColors::accent), 2}
                                               : KestrovaBorder{kestrovaColor(KestrovaColors::white, 0.14), 1};
        KestrovaPanelDecoration(kestrovaColor(KestrovaColors::panel), border, KestrovaCornerRadius::all(14))
            .paint(painter, rect);
        // When a tile has both key focus and the connected frame, the accent frame goes inside the
        // focus outline. It is inset by the outline width plus 3, with a smaller radius.
        if (keyFocus && lit) {
            const double inset = theme.focusWidth() + 3;
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(kestrovaColor(KestrovaColors::accent), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), 11, 11);
            painter.restore();
        }
    };
    for (int i = 0; i < n; ++i) {
        const QRectF rect = layout.rect(kTilePrefix + QString::number(i));
        // Tiles lying wholly outside the list are not painted at all.
        if (!rect.intersects(list))
            continue;
        const PlaylistServiceEntry &entry = entries[i];
        // The connected tile is the one whose id equals the active service id; with no active id,
        // no tile is lit.
        const bool connected = services().activeServiceId() && *services().activeServiceId() == entry.id;
        box(rect, connected, i == focused);
        const QRectF inner = rect.adjusted(18, 18, -18, -18);
        const QFont nameFont = theme.font(kTileNameFont, QFont::Bold);
        const QFontMetricsF nameMetrics(nameFont);
        painter.setFont(nameFont);
        painter.setPen(theme.colorScheme.onSurface);
        const QRectF nameRect(inner.left(), inner.top(), inner.width(), nameMetrics.height());
        text::draw(painter, nameRect, startAlign(rtl), entry.name);
        const QString badge = entry.type == u"xtream" ? QStringLiteral("XTREAM") : QStringLiteral("M3U");
        const QFont badgeFont = theme.font(kBadgeFont, QFont::Bold);
        const QFontMetricsF badgeMetrics(badgeFont);
        const double bw = badgeMetrics.horizontalAdvance(badge) + 18;
        const double bh = badgeMetrics.height() + 6;
        // The pill sits 10 units below the name at the logical start edge.
        const QRectF pill(rtl ? inner.right() - bw : inner.left(), nameRect.bottom() + 10, bw, bh);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kestrovaColor(KestrovaColors::accent, 0.16));
        painter.drawRoundedRect(pill, bh / 2, bh / 2);
        painter.setFont(badgeFont);
        painter.setPen(kestrovaColor(KestrovaColors::accent));
        painter.drawText(pill, Qt::AlignCenter, badge);
        // The waiting mark appears only when a portal is configured, placed right after the pill
        // on the reading side.
        if (m_portal && entry.waiting()) {
            // Saved here; the next sync that reaches the portal sends it.
            const QString waiting = managerText(kWaiting);
            const double ww = badgeMetrics.horizontalAdvance(waiting) + 18;
            const QRectF mark(rtl ? pill.left() - 8 - ww : pill.right() + 8, pill.top(), ww, bh);
            painter.setPen(QPen(kestrovaColor(KestrovaColors::text, 0.6), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(mark, bh / 2, bh / 2);
            painter.drawText(mark, Qt::AlignCenter, waiting);
        }
    }
    if (layout.has(kAdd)) {
        const QRectF rect = layout.rect(kAdd);
        // The add card has key focus when the focused tile equals the service count, one past the
        // last tile.
        box(rect, false, focused == n);
        const QFont font = theme.font(15, QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(kestrovaColor(KestrovaColors::accent));
        text::drawWrapped(painter, rect.adjusted(12, 6, -12, -6), Qt::AlignCenter, addCardLabel(), 2);
    }
    // Footers exist only in the branch with services, and both are laid out together.
    if (layout.has(kFooter1)) {
        painter.setFont(theme.font(kFooterFont, QFont::DemiBold));
        painter.setPen(kestrovaColor(KestrovaColors::text, 0.8));
        painter.drawText(layout.rect(kFooter1), Qt::AlignCenter | Qt::TextWordWrap, managerText(kFooterLine1));
        painter.setFont(theme.font(kFooterSmallFont));
        painter.setPen(kestrovaColor(KestrovaColors::text, 0.5));
        painter.drawText(layout.rect(kFooter2), Qt::AlignCenter | Qt::TextWordWrap, managerText(kFooterLine2));
    }
    painter.restore();
}

void ChangeServerScreen::paintPanel(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    painter.save();
    // Clipped to the panel, so a scrolled column never draws over the header or the list.
    painter.setClipRect(layout.rect(kPanel));

    if (layout.has(kNoPortal)) {
        painter.setFont(theme.font(kPanelTextFont + 1, QFont::Bold));
        painter.setPen(kestrovaColor(KestrovaColors::accent));
        painter.drawText(layout.rect(kNoPortal), Qt::AlignCenter | Qt::TextWordWrap, managerText(kDeviceOnly));
    } else {
        paintPortalCode(painter, layout);
    }
    paintIdentityRows(painter, layout, rtl);
    painter.restore();
}

void ChangeServerScreen::paintPortalCode(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    // White rounded square with the code inside its quiet margin.
    const QRectF square = layout.rect(kQr);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(square, 14, 14);
    // The quiet margin inside the white square is qrQuietMargin, but never more than a quarter of
    // the square's width, so the code keeps at least half of it.
    const double quiet = std::min(qrQuietMargin, square.width() / 4);
    m_qr.paint(painter, square.adjusted(quiet, quiet, -quiet, -quiet));

    painter.setFont(theme.font(kPanelTextFont + 1, QFont::Bold));
    painter.setPen(kestrovaColor(KestrovaColors::accent));
    painter.drawText(layout.rect(kScanText), Qt::AlignCenter | Qt::TextWordWrap, managerText(kScan));

    // The address, underlined, scaled down to fit on one line.
    const QRectF address = layout.rect(kAddress);
    QFont addressFont = theme.font(kPanelTextFont);
    addressFont.setUnderline(true);
    const double natural = QFontMetricsF(addressFont).horizontalAdvance(m_webPage) + 2;
    painter.save();
    painter.translate(address.center());
    // The address shrinks around the box's centre and is never enlarged: a 300-unit address in a
    // 250-unit box draws at about 0.83.
    const double fit = natural > address.width() ? address.width() / natural : 1.0;
    painter.scale(fit, fit);
    painter.setFont(addressFont);
    // The rectangle is the natural width in scaled coordinates, so once scaled it spans the box
    // exactly.
    painter.drawText(QRectF(-natural / 2, -address.height() / 2, natural, address.height()), Qt::AlignCenter,
                     m_webPage);
    painter.restore();

    painter.setFont(theme.font(kPanelTextFont));
    painter.setPen(kestrovaColor(KestrovaColors::text, 0.75));
    painter.drawText(layout.rect(kSyncText), Qt::AlignCenter | Qt::TextWordWrap, managerText(kSyncHint));
}

void ChangeServerScreen::paintIdentityRows(QPainter &painter, const PageLayout &layout, bool rtl)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const std::optional<DeviceIdentity> &identity = services().loadedIdentity();
    // Both rows show the loading text until the identity is loaded.
    for (const auto &[rowName, copyName, label, value] :
         {std::tuple{kMacRow, kCopyMac, macLabel(), identity ? identity->mac : loadingValue()},
          std::tuple{kKeyRow, kCopyKey, keyLabel(), identity ? identity->key : loadingValue()}}) {
        const QRectF row = layout.rect(rowName);
        const QRectF copy = layout.rect(copyName);
        // The text takes the row minus the copy button and an 8-unit gap, on whichever side the
        // button is not.
        const QRectF text = rtl ? QRectF(copy.right() + 8, row.top(), row.right() - copy.right() - 8, row.height())
                                : QRectF(row.left(), row.top(), copy.left() - 8 - row.left(), row.height());
        const QFont labelFont = theme.font(kValueLabelFont);
        const double labelHeight = QFontMetricsF(labelFont).height();
        painter.setFont(labelFont);
        painter.setPen(kestrovaColor(KestrovaColors::text, 0.55));
        text::draw(painter, QRectF(text.left(), text.top(), text.width(), labelHeight), startAlign(rtl), label,
                   text::Role::Title);
        QFont valueFont = theme.font(kValueFont, QFont::Bold);
        const double valueWidth = QFontMetricsF(valueFont).horizontalAdvance(value) + 2;
        const QRectF valueRect(text.left(), text.top() + labelHeight + 2, text.width(),
                               text.height() - labelHeight - 2);
        painter.save();
        painter.setFont(valueFont);
        painter.setPen(kestrovaColor(KestrovaColors::accent));
        if (valueWidth > valueRect.width() && valueRect.width() > 0) {
            // Scaled down to fit, never cut: the key is typed on the portal's page.
            const double fitValue = valueRect.width() / valueWidth;
            // The scale is anchored at the start edge, so the value stays aligned there. room is
            // the box width in scaled units and equals the value's natural width: a 240-unit value
            // in a 200-unit box scales by about 0.83 with 240 units of room.
            const QPointF anchor(rtl ? valueRect.right() : valueRect.left(), valueRect.center().y());
            painter.translate(anchor);
            painter.scale(fitValue, fitValue);
            const double room = valueRect.width() / fitValue;
            const QRectF local(rtl ? -room : 0, -valueRect.height() / 2, room, valueRect.height());
            text::draw(painter, local, startAlign(rtl), value, text::Role::Number);
        } else {
            text::draw(painter, valueRect, startAlign(rtl), value, text::Role::Number);
        }
        painter.restore();
        // Until the identity exists, copy buttons are dimmed to 0.35 and skip the hover colour;
        // presses and taps on them do nothing until then.
        const bool enabled = identity.has_value();
        painter.setOpacity(enabled ? 1.0 : 0.35);
        painter.setPen(QPen(m_hover == copyName && enabled ? theme.focusColor : theme.outlinedButton.color, 1));
        painter.setBrush(kestrovaColor(KestrovaColors::white, 0.05));
        painter.drawRoundedRect(copy, 8, 8);
        paintCopyIcon(painter, copy, kestrovaColor(KestrovaColors::text));
        painter.setOpacity(1);
        if (m_place == copyName) {
            // Full strength even while the button waits for the identity.
            painter.setPen(QPen(theme.focusOutline.color, theme.focusWidth()));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(copy, 8, 8);
        }
    }
}

// ---- keys and pointer ----

bool ChangeServerScreen::handleKey(QKeyEvent *event)
{
    return handleManagerKey(event);
}

bool ChangeServerScreen::handleManagerKey(QKeyEvent *event)
{
    // Only presses are handled; releases return false.
    if (event->type() != QEvent::KeyPress)
        return false;
    // While the form is shown, every key goes to it, Back included.
    if (m_state->formShown())
        return m_form->handleKey(event);
    const int key = event->key();
    if (isBackKey(key)) {
        closePage();
        return true;
    }
    if (isEnterKey(key)) {
        pressPlace();
        return true;
    }
    if (KeyCursor::isArrow(key)) {
        moveFocus(key);
        return true;
    }
    // Other keys are left unhandled for the page's caller.
    return false;
}

void ChangeServerScreen::pressPlace()
{
    if (m_place == kSync) {
        startSync();
    } else if (m_place == kBack) {
        closePage();
    } else if (m_place == kCopyMac || m_place == kCopyKey) {
        const std::optional<DeviceIdentity> &identity = services().loadedIdentity();
        if (identity)
            copyValue(m_place == kCopyMac ? macLabel() : keyLabel(),
                      m_place == kCopyMac ? identity->mac : identity->key);
    } else {
        // Any other place is the list: a focused index inside the list opens that service's
        // options, and any other index opens the add form.
        const int focused = m_state->focusedTile();
        if (focused >= 0 && focused < serviceCount())
            showServiceOptions(services().services()[focused]);
        else
            openAddForm();
    }
}

// The page by the screen: the tiles a column on the list's side, the two copy
// buttons a column on the panel's side, Sync and Back a row above the panel.
void ChangeServerScreen::moveFocus(int key)
{
    const Qt::LayoutDirection direction = layoutInput().direction;
    const KeyCursor sides = KeyCursor::row(2, direction); // 0 the list, 1 the panel
    if (m_place == kList) {
        const int n = serviceCount();
        // A list shortened under the focus: the next arrow starts from its end.
        const int at = std::clamp(m_state->focusedTile(), 0, n);
        // A move toward the panel side always lands on the MAC copy button.
        if (sides.target(key, 0) == 1) {
            m_place = kCopyMac;
        } else {
            const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down;
            // When the list has shrunk under the focus, Up or Down steps from the stored index and
            // clamps: focus 5 with 3 services gives 3, the add card, for both. Otherwise the
            // cursor moves over the tiles plus the add card and stays put when it has no target.
            if (at != m_state->focusedTile() && vertical)
                m_state->setFocusedTile(std::clamp(m_state->focusedTile() + (key == Qt::Key_Down ? 1 : -1), 0, n));
            else
                m_state->setFocusedTile(KeyCursor::column(n + 1).target(key, at).value_or(at));
            keepFocusedInView();
            return;
        }
    } else if (m_place == kSync || m_place == kBack) {
        const KeyCursor header = KeyCursor::row(2, direction);
        const int at = m_place == kSync ? 0 : 1;
        // Moves between Sync and Back. When the row cursor has no target for the key, Down goes to
        // the MAC copy button.
        if (const std::optional<int> next = header.target(key, at))
            m_place = *next == 0 ? kSync : kBack;
        else if (key == Qt::Key_Down)
            m_place = kCopyMac;
    } else {
        // Moves between the two copy buttons. Without a column target, Up goes to Sync, and a move
        // to the list side returns to the list with its tile focus unchanged.
        const int at = m_place == kCopyMac ? 0 : 1;
        if (const std::optional<int> next = KeyCursor::column(2).target(key, at))
            m_place = *next == 0 ? kCopyMac : kCopyKey;
        else if (key == Qt::Key_Up)
            m_place = kSync;
        else if (sides.target(key, 1) == 0)
            m_place = kList;
    }
    // A focused copy button scrolled out of the panel is brought back by scrolling the panel by
    // the overshoot, never below zero.
    if (m_place == kCopyMac || m_place == kCopyKey) {
        const PageLayout layout = layoutPage(layoutInput());
        const QRectF panel = layout.rect(kPanel);
        const QRectF row = layout.rect(m_place == kCopyMac ? kMacRow : kKeyRow);
        if (row.bottom() > panel.bottom())
            m_panelScroll += row.bottom() - panel.bottom();
        else if (row.top() < panel.top())
            m_panelScroll = std::max(0.0, m_panelScroll - (panel.top() - row.top()));
        relayout();
    }
    update();
}

void ChangeServerScreen::handleTap(const QString &name, QPointF canvasPoint)
{
    const PageLayout &layout = pageLayout();
    if (m_state->formShown()) {
        m_form->handleTap(name);
        return;
    }
    if (name == kBack) {
        closePage();
    } else if (name == kSync) {
        startSync();
    } else if (name == kCopyMac || name == kCopyKey) {
        const std::optional<DeviceIdentity> &identity = services().loadedIdentity();
        if (identity)
            copyValue(name == kCopyMac ? macLabel() : keyLabel(), name == kCopyMac ? identity->mac : identity->key);
    } else if (name == kAdd && layout.rect(kList).contains(canvasPoint)) {
        // The add card and tiles react only to points inside the list, because scrolled-out ones
        // keep rectangles outside it.
        openAddForm();
    } else if (name.startsWith(kTilePrefix) && layout.rect(kList).contains(canvasPoint)) {
        // The index is read back from the name; an index past the current count, from a list that
        // changed, is ignored.
        const int index = name.mid(kTilePrefix.size()).toInt();
        if (index >= 0 && index < serviceCount())
            showServiceOptions(services().services()[index]);
    }
}

void ChangeServerScreen::handleHover(const QString &name, QPointF canvasPoint)
{
    if (m_state->formShown()) {
        m_form->handleHover(name, canvasPoint);
        return;
    }
    // Repaints only when the hovered name changes.
    if (name != m_hover) {
        m_hover = name;
        update();
    }
}

void ChangeServerScreen::wheelEvent(QWheelEvent *event)
{
    const QPointF point = mapper().toCanvas(event->position());
    // One wheel notch of 120 moves 60 canvas units; turning the wheel forward gives a negative
    // step, which scrolls back toward the top.
    const double step = -event->angleDelta().y() / 120.0 * 60;
    // The panel scrolls when the point is over it, else the list when the point is over that.
    // Elsewhere nothing scrolls, but the offsets are still brought back in range below.
    const bool onPanel = pageLayout().rect(kPanel).contains(point);
    if (onPanel)
        m_panelScroll = std::max(0.0, m_panelScroll + step);
    else if (pageLayout().rect(kList).contains(point))
        m_listScroll = std::max(0.0, m_listScroll + step);
    relayout();
    // Held to what the layout shows, so the way back is as long as the way there.
    const PageLayout &layout = pageLayout();
    // Stored offsets are set to what the layout applied: a list scroll of 500 clamped to 122 is
    // stored as 122, so the next notch back starts from 122.
    const QString first = kTilePrefix + QStringLiteral("0");
    if (layout.has(first))
        m_listScroll = std::max(0.0, layout.rect(kList).top() - layout.rect(first).top());
    // Measured from the code's top; a centred column gives a negative difference and so 0.
    m_panelScroll = std::max(0.0, layout.rect(kPanel).top() - layout.rect(kQr).top());
    event->accept();
}

QString ChangeServerScreen::tooltipFor(const QString &name) const
{
    if (name == kBack)
        return managerText(QStringLiteral("Volver"));
    if (name == kCopyMac)
        return managerText(QStringLiteral("Copiar")) + QStringLiteral(" ") + macLabel();
    if (name == kCopyKey)
        return managerText(QStringLiteral("Copiar")) + QStringLiteral(" ") + keyLabel();
    // Other names get no tooltip text.
    return {};
}

bool ChangeServerScreen::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // Passes tooltipFor as the lookup from rectangle name to text, and reports the event as
        // handled.
        showTooltip(*static_cast<QHelpEvent *>(event), [this](const QString &name) { return tooltipFor(name); });
        return true;
    }
    return KestrovaPage::event(event);
}

// ---- actions ----

void ChangeServerScreen::startSync()
{
    // A Sync pressed while one runs is ignored.
    if (services().isSyncing())
        return;
    auto syncing = services().syncPlaylists();
}

void ChangeServerScreen::copyValue(const QString &label, const QString &value)
{
    // The loading placeholder is never copied.
    if (value == loadingValue())
        return;
    // The clipboard is used only when the application is a GUI one; the confirmation still shows
    // while the page is on the stack.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        app->clipboard()->setText(value);
    if (onStack())
        m_message->show(label + QStringLiteral(" ") + managerText(QStringLiteral("copiada")));
}

void ChangeServerScreen::openAddForm()
{
    m_form->openAddPlaylistForm();
}

void ChangeServerScreen::showServiceOptions(const PlaylistServiceEntry &entry)
{
    // No options open for an entry without an id or while a Connect runs.
    if (entry.id.isEmpty() || services().isActivating())
        return;
    openOverlay(std::make_unique<OptionsOverlay>(*this, entry));
}

void ChangeServerScreen::runOption(const PlaylistServiceEntry &entry, int option)
{
    // Index 0 is Connect and 5 is Delete; 1 to 4 name the access action handed to the state. Any
    // other option does nothing.
    static const char *const actions[] = {nullptr, "view", "edit", "copy", "export"};
    if (option == 0) {
        auto connecting = m_state->activateService(entry);
    } else if (option >= 1 && option <= 4) {
        auto access = runAccess(entry, QString::fromLatin1(actions[option]));
    } else if (option == 5) {
        openOverlay(std::make_unique<DeleteConfirmOverlay>(*this, entry));
    }
}

QCoro::Task<void> ChangeServerScreen::runAccess(PlaylistServiceEntry entry, QString action)
{
    const QPointer<ChangeServerScreen> self(this);
    // The state handle is taken before the wait, because the page may be gone when the coroutine
    // resumes.
    auto state = m_state;
    // The closing dialog finishes first.
    auto yielded = CompletionSignal::make();
    // The zero-delay timer resumes the coroutine on a later pass of the event loop.
    QTimer::singleShot(0, [yielded] { yielded->complete(); });
    co_await yielded->wait();
    if (!self || !self->onStack())
        co_return;
    auto access = state->requestServiceAccess(std::move(entry), std::move(action));
    co_await std::move(access);
}

QCoro::Task<std::optional<QString>> ChangeServerScreen::askProtectionCode()
{
    // The outcome is shared with the overlay, which fills in the code and completes the signal; a
    // dismissed dialog leaves the code empty.
    auto outcome = std::make_shared<CodeOverlay::Outcome>();
    // Off the stack, no dialog opens and the answer is no code.
    if (!onStack())
        co_return std::nullopt;
    openOverlay(std::make_unique<CodeOverlay>(*this, outcome));
    // Relayout at once so the new overlay's field is placed.
    relayout();
    co_await outcome->done->wait();
    co_return std::optional<QString>(outcome->code);
}

QCoro::Task<void> ChangeServerScreen::viewServiceDetails(PlaylistServiceEntry entry)
{
    const QPointer<ChangeServerScreen> self(this);
    std::optional<QJsonObject> record;
    try {
        auto reading = PlaylistServices::readServiceDetails(entry.id);
        record = co_await std::move(reading);
    } catch (const std::exception &) {
        // An unreadable record shows nothing.
    }
    // Nothing opens if the record could not be read, or if the page was deleted or left the stack
    // during the read.
    if (!record || !self || !self->onStack())
        co_return;
    // An entry without a name gets a generic title.
    const QString name = entry.name.isEmpty() ? managerText(QStringLiteral("Lista")) : entry.name;
    self->openOverlay(std::make_unique<DetailsOverlay>(*self, name, *record));
    self->relayout();
}

// ---- what tests read ----

ChangeServerOverlay *ChangeServerScreen::topManagerOverlay() const
{
    // Null when the top overlay is not one of the manager's own.
    return dynamic_cast<ChangeServerOverlay *>(topOverlay());
}

bool ChangeServerScreen::tileHighlighted(int index) const
{
    const int n = serviceCount();
    // Indexes 0 to n-1 are tiles and n is the add card; anything else is never highlighted.
    if (index < 0 || index > n)
        return false;
    if (index == m_state->focusedTile() && m_place == kList)
        return true;
    // The add card is lit only by key focus; a tile is also lit by being the connected service.
    return index < n && services().activeServiceId() &&
           *services().activeServiceId() == services().services()[index].id;
}

QString ChangeServerScreen::overlayKind() const
{
    ChangeServerOverlay *top = topManagerOverlay();
    return top ? top->kind() : QString();
}

int ChangeServerScreen::overlayFocus() const
{
    ChangeServerOverlay *top = topManagerOverlay();
    // -1 when no manager overlay is on top.
    return top ? top->focus() : -1;
}

QString ChangeServerScreen::detailsTitle() const
{
    // These helpers read only the top overlay, so a details dialog beneath another overlay gives
    // empty results.
    auto *details = dynamic_cast<DetailsOverlay *>(topOverlay());
    return details ? details->title() : QString();
}

QStringList ChangeServerScreen::detailsText() const
{
    auto *details = dynamic_cast<DetailsOverlay *>(topOverlay());
    return details ? details->lines() : QStringList();
}

bool ChangeServerScreen::passwordRevealed() const
{
    auto *details = dynamic_cast<DetailsOverlay *>(topOverlay());
    return details && details->revealed();
}

QLineEdit *ChangeServerScreen::codeField() const
{
    // Null unless the code dialog is the top overlay.
    auto *code = dynamic_cast<CodeOverlay *>(topOverlay());
    return code ? code->field() : nullptr;
}

} // namespace vk
