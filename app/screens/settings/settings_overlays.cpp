// The overlays of the settings page: radio lists, clock and weather, and the
// three checklists. They are the page's state; the layer only forwards.
#include "base/dev_log.h"
#include "base/errors.h"
#include "prefs/app_buffer_length.h"
#include "prefs/app_clock_format.h"
#include "prefs/app_clock_weather.h"
#include "prefs/app_language.h"
#include "prefs/app_player_settings.h"
#include "screens/settings/settings_page_parts.h"
#include "screens/settings/settings_screen.h"
#include "ui/kestrova_theme.h"
#include "ui/key_cursor.h"
#include "ui/page_navigator.h"
#include "ui/text_painter.h"
#include "ui/transient_message.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vk {

namespace {

// Upper bounds only: fittedPanel shrinks each panel to the canvas less its margin. Radio and
// clock-and-weather panels share the 520 width. The category checklist gets 760×680 and the
// channel checklists get 900×760.
constexpr double kRadioMaxWidth = 520;
constexpr double kCategoryMaxWidth = 760;
constexpr double kCategoryMaxHeight = 680;
constexpr double kChannelMaxWidth = 900;
constexpr double kChannelMaxHeight = 760;
constexpr double kPanelMargin = 24;
constexpr double kTitleFont = 20;
constexpr double kTextFont = 14;
// Rows are 44 high and start every 52, so there is an 8 gap between them. A column of n rows is
// therefore n × 52 − 8 tall, which is how radioPanel sizes its height.
constexpr double kRowHeight = 44;
constexpr double kRowStep = 52;
// Checklist rows are 44 high every 50, a gap of 6. keepRowInView, the tap hit test and
// paintChecklist all step rows by this value.
constexpr double kChecklistRowHeight = 44;
constexpr double kChecklistRowStep = 50;
constexpr double kButtonHeight = 40;
constexpr double kCheckboxSize = 22;
// The picture of a box is 22 + 2 × 2 = 26 units square. This leaves room for the half of the
// 2-wide stroke that lies outside the box's edge.
constexpr double kCheckboxMargin = 2; // the stroke reaches past the box
// Below this a checklist stacks its title, line and buttons.
constexpr double kStackWidth = 600;
// Filled over the whole blurred page in renderOverlayBackdrop, under the panel.
constexpr QRgb kScrim = 0xB4030912;

using settings_parts::mirror;
using settings_parts::startAlign;
using settings_parts::translated;

// A theme font at the text size of a layout's input (layouts do not read the
// installed theme's text size).
QFont sizedFont(double size, const PageLayoutInput &input, QFont::Weight weight = QFont::Normal)
{
    // Keeps the theme's face and weight, but sets the pixel size to size × textScale, rounded,
    // with a minimum of 1. For example, 20 at a text scale of 1.25 gives 25 px.
    QFont font = KestrovaTheme::current().font(size, weight);
    font.setPixelSize(std::max(1, int(std::lround(size * input.textScale))));
    return font;
}

// The panel's drop shadow: blurred at a quarter of the resolution, which a
// shadow this soft does not show, and several times cheaper than in full.
void paintPanelShadow(QPainter &painter, const QRectF &rect)
{
    constexpr double blur = 12; // the blur's sigma, in canvas units
    const QPointF offset(0, 8);
    // A quarter of the painter's device scale. At a paint scale of 2 the shadow image holds 0.5
    // pixels per canvas unit.
    const double scale = paintScale(painter) / 4;
    // Three sigmas (36 units) on every side, so the blur's tail fits inside the image. The area is
    // the panel moved 8 down by the offset and grown by that margin.
    const double margin = 3 * blur;
    const QRectF area = rect.translated(offset).adjusted(-margin, -margin, margin, margin);
    QImage image((area.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 120));
        // In image coordinates the shape starts at (margin, margin). Once drawn into `area`, it
        // therefore lands 8 units below the panel.
        p.drawRoundedRect(QRectF(QPointF(margin, margin), rect.size()), 20, 20);
    }
    // The sigma is converted to image pixels, e.g. 12 × 0.5 = 6 at a paint scale of 2.
    blurImage(image, blur * scale);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // drawImage stretches the small image back over the full area. Smooth transforms keep that
    // upscale free of blocks.
    painter.drawImage(area, image);
    painter.restore();
}

void paintPanel(QPainter &painter, const QRectF &rect)
{
    paintPanelShadow(painter, rect);
    // The sheen alone lets the blurred grid show through: an opaque ground first.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The ground is 94% opaque, so the blurred grid shows only faintly through it.
    painter.setBrush(kestrovaColor(KestrovaColors::background, 0.94));
    painter.drawRoundedRect(rect, 20, 20);
    painter.restore();
    // Adds a 1-wide outline with the same 20 radius as the ground and the shadow, and no fill of
    // its own.
    KestrovaPanelDecoration(std::nullopt, KestrovaBorder{kestrovaColor(KestrovaColors::outline), 1},
                            KestrovaCornerRadius::all(20))
        .paint(painter, rect);
}

// The frame of a row or button. `filled` marks the stored choice with a raised fill and an accent
// outline. `focused` uses the theme's focus width. Neither gives a 1-wide outline over a
// translucent surface.
void paintFrame(QPainter &painter, const QRectF &rect, bool focused, bool filled, double radius = 12)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(filled ? kestrovaColor(KestrovaColors::raisedFill) : kestrovaColor(KestrovaColors::surface, 0.7));
    const bool bright = focused || filled;
    const double width = focused ? KestrovaTheme::current().focusWidth() : (bright ? 2 : 1);
    painter.setPen(
        QPen(bright ? kestrovaColor(KestrovaColors::accent) : kestrovaColor(KestrovaColors::outline), width));
    // Inset by half the pen width, so the whole stroke stays inside `rect`.
    painter.drawRoundedRect(rect.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius, radius);
    painter.restore();
}

void paintButton(QPainter &painter, const QRectF &rect, const QString &text, bool focused)
{
    // A pill: the radius is half the height. A focused button is also painted filled.
    paintFrame(painter, rect, focused, focused, rect.height() / 2);
    QFont font = KestrovaTheme::current().font(kTextFont, QFont::DemiBold);
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    // Shrinks the font when the text is wider than the button less 12 of padding. For example, a
    // 150-wide text in a 110 button scales the pixel size by 98/150. The `width > 0` test keeps an
    // empty text from dividing by zero.
    if (width > rect.width() - 12 && width > 0)
        font.setPixelSize(std::max(1, int(font.pixelSize() * (rect.width() - 12) / width)));
    painter.save();
    painter.setFont(font);
    painter.setPen(QColor(KestrovaColors::text));
    text::draw(painter, rect.adjusted(6, 0, -6, 0), Qt::AlignCenter, text, text::Role::Chip);
    painter.restore();
}

// A ticked box is filled with the accent and carries a tick in the background colour. An unticked
// box is only an outline.
void paintCheckbox(QPainter &painter, const QRectF &rect, bool ticked)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ticked ? kestrovaColor(KestrovaColors::accent) : kestrovaColor(KestrovaColors::fieldLabel), 2));
    painter.setBrush(ticked ? kestrovaColor(KestrovaColors::accent) : QColor(Qt::transparent));
    painter.drawRoundedRect(rect, 4, 4);
    if (ticked) {
        QPainterPath tick;
        // The tick runs from 22% across at mid height, down to 42% across at 75% of the height,
        // then up to 80% across at 25%. These are all fractions of the box, so it scales with it.
        tick.moveTo(rect.left() + rect.width() * 0.22, rect.center().y());
        tick.lineTo(rect.left() + rect.width() * 0.42, rect.bottom() - rect.height() * 0.25);
        tick.lineTo(rect.right() - rect.width() * 0.2, rect.top() + rect.height() * 0.25);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(KestrovaColors::background), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(tick);
    }
    painter.restore();
}

// An "on" mark adds a dot of half the ring's diameter (radius width / 4).
void paintRadioMark(QPainter &painter, const QRectF &rect, bool on)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(on ? kestrovaColor(KestrovaColors::accent) : kestrovaColor(KestrovaColors::fieldLabel), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(rect);
    if (on) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kestrovaColor(KestrovaColors::accent));
        painter.drawEllipse(rect.center(), rect.width() / 4, rect.height() / 4);
    }
    painter.restore();
}

// A panel of at most `maxSize`, fitted to the canvas less a margin, centred.
QRectF fittedPanel(const PageLayoutInput &input, QSizeF maxSize, double margin)
{
    // Clamped at 0, so a canvas narrower than two margins gives an empty panel rather than a
    // negative one. For example, a 1000×600 canvas with a 760×680 maximum and margin 24 gives
    // 760×552 at (120, 24).
    const double w = std::max(0.0, std::min(maxSize.width(), input.size.width() - 2 * margin));
    const double h = std::max(0.0, std::min(maxSize.height(), input.size.height() - 2 * margin));
    return QRectF((input.size.width() - w) / 2, (input.size.height() - h) / 2, w, h);
}

} // namespace

// ---- options ----

QStringList SettingsScreen::radioOptions(SettingsOverlay overlay, PlayerSettingsPopup popup)
{
    // The texts are English; they are translated when painted. A row's index is the value of the
    // stored setting: radioStoredIndex casts the setting to int, and chooseRadio casts the index
    // back.
    switch (overlay) {
    case SettingsOverlay::density:
        return {QStringLiteral("Compact"), QStringLiteral("Comfortable"), QStringLiteral("Spacious")};
    case SettingsOverlay::clockFormat:
        return {QStringLiteral("12 Hours"), QStringLiteral("24 Hours")};
    case SettingsOverlay::buffer:
        return {QStringLiteral("Fast"), QStringLiteral("Standard"), QStringLiteral("Stable")};
    case SettingsOverlay::playlistUpdates:
        return {QStringLiteral("Automatic"), QStringLiteral("Every time the app opens"), QStringLiteral("Every day"),
                QStringLiteral("Every 2 days")};
    case SettingsOverlay::player:
        // The player overlay shows one of three lists, chosen by which popup opened it.
        switch (popup) {
        case PlayerSettingsPopup::liveOk:
            return {QStringLiteral("Classic"), QStringLiteral("Modern")};
        case PlayerSettingsPopup::streamFormat:
            return {QStringLiteral("Default"), QStringLiteral("MPEG-TS (.ts)"), QStringLiteral("HLS (.m3u8)")};
        case PlayerSettingsPopup::videoPlayer:
            return {QStringLiteral("Automatic"), QStringLiteral("Built-in (mpv): HEVC, 4K, 8K"),
                    QStringLiteral("Web player")};
        }
        break;
    default:
        break;
    }
    // Every other overlay (none, clock and weather, the checklists) has no options, so the radio
    // panel has no rows.
    return {};
}

QString SettingsScreen::radioTitle() const
{
    switch (m_open) {
    case SettingsOverlay::density:
        return QStringLiteral("UI Density");
    case SettingsOverlay::clockFormat:
        return QStringLiteral("Clock Format");
    case SettingsOverlay::buffer:
        return QStringLiteral("Buffer length");
    case SettingsOverlay::playlistUpdates:
        return QStringLiteral("Auto-update playlists");
    case SettingsOverlay::player:
        // With no popup set, the player overlay reads as the live OK popup. The same default is
        // used everywhere m_popup is read.
        switch (m_popup.value_or(PlayerSettingsPopup::liveOk)) {
        case PlayerSettingsPopup::liveOk:
            return QStringLiteral("Live TV - OK button");
        case PlayerSettingsPopup::streamFormat:
            return QStringLiteral("Live Stream Format");
        case PlayerSettingsPopup::videoPlayer:
            return QStringLiteral("Video player");
        }
        break;
    default:
        break;
    }
    return {};
}

int SettingsScreen::radioStoredIndex() const
{
    switch (m_open) {
    case SettingsOverlay::density:
        return int(AppDensity::selected.get());
    case SettingsOverlay::clockFormat:
        // The clock setting passes through AppClockFormat::Value before it becomes an index.
        return int(AppClockFormat::Value(AppClock::selected.get()));
    case SettingsOverlay::buffer:
        return int(AppBufferSettings::selected.get());
    case SettingsOverlay::playlistUpdates:
        return int(AppMediaSettings::playlistUpdateMode.get());
    case SettingsOverlay::player:
        switch (m_popup.value_or(PlayerSettingsPopup::liveOk)) {
        case PlayerSettingsPopup::liveOk:
            return int(AppPlayerSettings::liveOkMode.get());
        case PlayerSettingsPopup::streamFormat:
            return int(AppPlayerSettings::streamFormat.get());
        case PlayerSettingsPopup::videoPlayer:
            return int(AppPlayerSettings::videoPlayer.get());
        }
        break;
    default:
        break;
    }
    // 0 for an overlay without radio rows.
    return 0;
}

void SettingsScreen::chooseRadio(int index)
{
    // The write is built as a lambda over the chosen index. runOverlayWrite runs it at most once
    // per opening and closes the overlay after it succeeds.
    std::function<QCoro::Task<void>()> write;
    switch (m_open) {
    case SettingsOverlay::density:
        write = [index] { return AppDensity::choose(AppDensityMode(index)); };
        break;
    case SettingsOverlay::clockFormat:
        write = [index] { return AppClock::choose(AppClockFormat(AppClockFormat::Value(index))); };
        break;
    case SettingsOverlay::buffer:
        write = [index] { return AppBufferSettings::choose(AppBufferLength(index)); };
        break;
    case SettingsOverlay::playlistUpdates:
        write = [index] { return AppMediaSettings::choosePlaylistUpdateMode(PlaylistUpdateMode(index)); };
        break;
    case SettingsOverlay::player:
        switch (m_popup.value_or(PlayerSettingsPopup::liveOk)) {
        case PlayerSettingsPopup::liveOk:
            write = [index] { return AppPlayerSettings::chooseLiveOkMode(LiveOkButtonMode(index)); };
            break;
        case PlayerSettingsPopup::streamFormat:
            write = [index] { return AppPlayerSettings::chooseStreamFormat(LiveStreamFormat(index)); };
            break;
        case PlayerSettingsPopup::videoPlayer:
            write = [index] { return AppPlayerSettings::chooseVideoPlayer(VideoPlayerMode(index)); };
            break;
        }
        break;
    default:
        // An overlay without options has nothing to write, so nothing starts.
        return;
    }
    // Not awaited here; runOverlayWrite logs a failure itself and closes the overlay on success.
    auto writing = runOverlayWrite(std::move(write));
}

// ---- opening and closing ----

bool SettingsScreen::isChecklist() const
{
    // The three overlays drawn as checklists, with rows followed by three buttons.
    return m_open == SettingsOverlay::categories || m_open == SettingsOverlay::hiddenChannels ||
           m_open == SettingsOverlay::history;
}

bool SettingsScreen::writing() const
{
    // True only while a write started by the current opening runs. Reopening increments m_opening,
    // so a write left over from an earlier opening does not block the new one. A value of 0 means
    // no write.
    return m_writingOpening != 0 && m_writingOpening == m_opening;
}

void SettingsScreen::openOverlayKind(SettingsOverlay kind, int row)
{
    // Each opening gets a new m_opening. This number tags writes and tells paintOverlay to render
    // a new backdrop.
    m_open = kind;
    ++m_opening;
    m_row = row;
    m_listScroll = 0;
    m_rows.clear();
    // A revision of -1 makes syncRows read fresh lists and take them as they are, skipping the
    // reload merge meant for an open checklist.
    m_rowsRevision = -1;
    syncRows();
    // A checklist always starts on its first row, whatever row was passed.
    if (isChecklist())
        m_row = 0;
    // One layer serves the page: switching to another kind while it is open only relayouts. The
    // unique pointer goes to openOverlay, and m_layer keeps a plain pointer to it.
    if (!m_layer) {
        auto layer = std::make_unique<SettingsOverlayLayer>(*this);
        m_layer = layer.get();
        KestrovaPage::openOverlay(std::move(layer));
    }
    relayout();
}

void SettingsScreen::closeOverlay()
{
    // Read before anything closes, so the focus returns to the page only when the city field held
    // it.
    const bool fieldHadFocus = m_cityField->hasFocus();
    m_open = SettingsOverlay::none;
    m_popup.reset();
    m_editingCity = false;
    m_selection.clear();
    m_rows.clear();
    m_rowsRevision = -1;
    // Dropping the backdrop and the checklist ground makes the next opening render both anew.
    m_backdrop = QImage();
    m_checklistGround = {};
    if (m_layer) {
        m_layer->close();
        // Cleared so the next openOverlayKind creates a layer again.
        m_layer = nullptr;
    }
    relayout();
    if (fieldHadFocus)
        setFocus(Qt::OtherFocusReason);
}

// Awaits writeGate first when one is set, then the write. On success, if the same opening is still
// shown on the stack, it closes the overlay and runs `after`.
QCoro::Task<void> SettingsScreen::runOverlayWrite(std::function<QCoro::Task<void>()> write, std::function<void()> after)
{
    // One write per opening: a second Enter or tap while it runs starts nothing.
    if (m_open == SettingsOverlay::none || writing())
        co_return;
    // The opening this write belongs to. After the awaits it shows whether the overlay was closed
    // or reopened meanwhile.
    const quint64 opening = m_opening;
    m_writingOpening = opening;
    // Becomes null if the screen is destroyed during an await; it is checked before any member is
    // touched again.
    QPointer<SettingsScreen> self(this);
    QString failure;
    try {
        if (writeGate()) {
            auto gate = writeGate()();
            co_await std::move(gate);
        }
        auto pending = write();
        co_await std::move(pending);
    } catch (const std::exception &error) {
        // An exception becomes its kind for the log. The overlay stays open, so the user can try
        // again.
        failure = errorKind(error);
    }
    if (!failure.isEmpty())
        devLog(QStringLiteral("Settings: a write failed (%1); the overlay stays open.").arg(failure));
    if (!self)
        co_return;
    // Clears the guard only when no later write has claimed it.
    if (m_writingOpening == opening)
        m_writingOpening = 0;
    // Only its own overlay closes, and only while the page is shown.
    if (!failure.isEmpty() || m_opening != opening || m_open == SettingsOverlay::none || !onStack())
        co_return;
    closeOverlay();
    if (after)
        after();
}

// ---- checklist rows ----

QList<SettingsScreen::Row> SettingsScreen::readRows() const
{
    // Categories use the name as both key and label. Channel rows are keyed by the record's id and
    // show its name.
    QList<Row> rows;
    if (m_open == SettingsOverlay::categories) {
        const QStringList names = AppMediaSettings::categories(m_categoryKind);
        rows.reserve(names.size());
        for (const QString &name : names)
            rows.append(Row{name, name});
    } else if (m_open == SettingsOverlay::hiddenChannels || m_open == SettingsOverlay::history) {
        const QList<AppChannelRecord> records = m_open == SettingsOverlay::hiddenChannels
                                                    ? AppMediaSettings::hiddenChannels()
                                                    : AppMediaSettings::channelHistory();
        rows.reserve(records.size());
        for (const AppChannelRecord &record : records)
            rows.append(Row{record.id(), record.name()});
    }
    return rows;
}

// Rereads the lists only when the settings revision changes. Keys, taps and painting call it
// first, so they act on current rows.
void SettingsScreen::syncRows()
{
    if (!isChecklist())
        return;
    const int revision = AppMediaSettings::revision.get();
    if (revision == m_rowsRevision)
        return;
    QList<Row> fresh = readRows();
    // The first read after an opening (revision -1) takes the rows as they are. Later reads carry
    // the focus and the ticks across.
    if (m_rowsRevision >= 0) {
        // The lists changed under the open checklist (a reload): the focus
        // stays on its button, or on its row while listed; the selection
        // keeps listed entries only, and a newly listed entry that the store
        // holds hidden starts ticked, so saving never unhides it unasked.
        const int oldCount = int(m_rows.size());
        QString focusedKey;
        int button = -1;
        // A row past the list is a button: 0 is Save or OK, 1 is Select All, 2 is Cancel. It is
        // kept as that offset.
        if (m_row < oldCount)
            focusedKey = m_rows[m_row].key;
        else
            button = m_row - oldCount;
        QSet<QString> before;
        before.reserve(oldCount);
        for (const Row &row : std::as_const(m_rows))
            before.insert(row.key);
        QSet<QString> next;
        int focusedAt = -1;
        for (int i = 0; i < fresh.size(); ++i) {
            const QString &key = fresh[i].key;
            bool ticked = m_selection.contains(key);
            // Only keys not listed before get a default tick; listed ones keep their state. Every
            // new hidden channel starts ticked. A new category starts ticked only if the store
            // holds it hidden.
            if (!ticked && !before.contains(key)) {
                ticked = m_open == SettingsOverlay::hiddenChannels ||
                         (m_open == SettingsOverlay::categories && AppMediaSettings::isHidden(m_categoryKind, key));
            }
            if (ticked)
                next.insert(key);
            if (focusedAt < 0 && button < 0 && key == focusedKey)
                focusedAt = i;
        }
        m_selection = std::move(next);
        const int count = int(fresh.size());
        // For example, with 5 rows and Select All focused (m_row 6, button 1), a reload to 3 rows
        // gives m_row 4.
        if (button >= 0)
            m_row = count + button;
        else if (focusedAt >= 0)
            m_row = focusedAt;
        else
            m_row = std::clamp(m_row, 0, count + 2);
    }
    m_rows = std::move(fresh);
    m_rowsRevision = revision;
    // The list may have shrunk, so the scroll is clamped again.
    keepRowInView();
}

QStringList SettingsScreen::rowKeys() const
{
    QStringList keys;
    for (const Row &row : m_rows)
        keys.append(row.key);
    return keys;
}

QStringList SettingsScreen::rowNames() const
{
    QStringList names;
    for (const Row &row : m_rows)
        names.append(row.name);
    return names;
}

void SettingsScreen::flipRow(int row)
{
    // QSet::remove returns false when the key was not there; it is then inserted. This flips the
    // tick.
    const QString &key = m_rows[row].key;
    if (!m_selection.remove(key))
        m_selection.insert(key);
}

void SettingsScreen::selectAll()
{
    // Categories only ever select; the channel lists toggle.
    if (m_open != SettingsOverlay::categories && m_selection.size() == m_rows.size()) {
        m_selection.clear();
        return;
    }
    m_selection.clear();
    m_selection.reserve(m_rows.size());
    for (const Row &row : std::as_const(m_rows))
        m_selection.insert(row.key);
}

// The button order matches the labels in paintChecklistHeader.
void SettingsScreen::pressChecklistButton(int button)
{
    if (button == 2) {
        closeOverlay();
        return;
    }
    if (button == 1) {
        selectAll();
        return;
    }
    // In list order, so what is stored follows what was shown.
    QStringList chosen;
    for (const Row &row : std::as_const(m_rows)) {
        if (m_selection.contains(row.key))
            chosen.append(row.key);
    }
    if (m_open == SettingsOverlay::categories) {
        const MediaCategoryKind kind = m_categoryKind;
        // The kind and keys are copied into the lambda, so the write uses the values at the moment
        // of the press.
        auto writing = runOverlayWrite([kind, chosen] { return AppMediaSettings::saveHiddenCategories(kind, chosen); });
    } else if (m_open == SettingsOverlay::hiddenChannels) {
        auto writing = runOverlayWrite([chosen] { return AppMediaSettings::saveHiddenChannels(chosen); });
    } else if (m_open == SettingsOverlay::history) {
        // The message shows only after a successful write of this opening, because runOverlayWrite
        // calls `after` only then.
        auto writing = runOverlayWrite([chosen] { return AppMediaSettings::clearChannelHistory(chosen); },
                                       [this] { m_message->show(translated(QStringLiteral("History cleared"))); });
    }
}

// Scrolls as little as needed to show the focused row whole. With a button focused, the list only
// stays clamped.
void SettingsScreen::keepRowInView()
{
    if (!isChecklist())
        return;
    const SettingsChecklistLayout layout = checklistLayout(layoutInput(), m_open != SettingsOverlay::categories);
    const double view = layout.list.height();
    const int count = int(m_rows.size());
    // The trailing gap is not content. For example, 10 rows give 10 × 50 − 6 = 494.
    const double content = std::max(0.0, count * layout.rowStep - (layout.rowStep - layout.rowHeight));
    if (m_row < count) {
        // For example, row 12 starts at 600; with a view of 400 and a scroll of 0, the scroll
        // becomes 600 + 44 − 400 = 244.
        const double top = m_row * layout.rowStep;
        if (top < m_listScroll)
            m_listScroll = top;
        if (top + layout.rowHeight > m_listScroll + view)
            m_listScroll = top + layout.rowHeight - view;
    }
    // The scroll stays within 0…content − view, which also pulls it back after the list shrinks.
    m_listScroll = std::clamp(m_listScroll, 0.0, std::max(0.0, content - view));
}

// ---- keys ----

bool SettingsScreen::handleOverlayKey(QKeyEvent *event)
{
    // Releases are left to the page; only presses act.
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = event->key();
    syncRows();
    bool handled = true;
    if (isChecklist())
        handled = handleChecklistKey(key);
    else if (m_open == SettingsOverlay::clockWeather)
        handled = handleClockWeatherKey(key);
    else if (m_open != SettingsOverlay::none)
        handled = handleRadioKey(key);
    // Every press repaints, and every press is taken while an overlay is open, so no key reaches
    // the page beneath.
    update();
    return handled;
}

bool SettingsScreen::handleRadioKey(int key)
{
    // The last option's index. Left and Right act as Up and Down in the vertical list.
    const int last = int(radioOptions(m_open, m_popup.value_or(PlayerSettingsPopup::liveOk)).size()) - 1;
    if (key == Qt::Key_Up || key == Qt::Key_Left)
        m_row = std::max(0, m_row - 1);
    else if (key == Qt::Key_Down || key == Qt::Key_Right)
        m_row = std::min(last, m_row + 1);
    else if (isEnterKey(key))
        chooseRadio(m_row);
    else if (isBackKey(key))
        closeOverlay();
    return true;
}

// Rows: 0 is the clock switch, 1 the weather switch, 2 the city field, 3 Save. Row 2 is never
// activated by Enter, since keys on it go through the field's filter.
bool SettingsScreen::handleClockWeatherKey(int key)
{
    if (key == Qt::Key_Up || key == Qt::Key_Left) {
        m_row = std::max(0, m_row - 1);
    } else if (key == Qt::Key_Down || key == Qt::Key_Right) {
        m_row = std::min(3, m_row + 1);
    } else if (isEnterKey(key)) {
        // While a save runs, Enter neither flips a switch nor saves again.
        if (writing())
            return true;
        if (m_row == 0)
            m_showClock = !m_showClock;
        else if (m_row == 1)
            m_showWeather = !m_showWeather;
        else if (m_row == 3)
            saveClockWeather();
    } else if (isBackKey(key)) {
        closeOverlay();
        return true;
    }
    // Reaching the city field is editing it: typing and Backspace go
    // straight into it, with no Enter first.
    if (m_open == SettingsOverlay::clockWeather && m_row == 2 && !m_editingCity)
        startCityEditing();
    return true;
}

bool SettingsScreen::handleChecklistKey(int key)
{
    // Rows 0…n−1 are the list and n…n+2 the buttons. With an empty list, row 0 is Save.
    const int n = int(m_rows.size());
    if (key == Qt::Key_Up) {
        // The buttons stand above the list: Up from its first row reaches
        // them, however long the list is.
        if (m_row == 0 && n > 0)
            m_row = n;
        else
            m_row = std::max(0, m_row - 1);
    } else if (key == Qt::Key_Down) {
        // Down from the last row reaches Save (n), then moves along to Cancel (n + 2) and stops.
        m_row = std::min(n + 2, m_row + 1);
    } else if (key == Qt::Key_Left || key == Qt::Key_Right) {
        // Save, Select All and Cancel as drawn: mirrored in right to left.
        if (m_row >= n)
            m_row = n + KeyCursor::row(3, layoutInput().direction).target(key, m_row - n).value_or(m_row - n);
    } else if (isEnterKey(key)) {
        if (writing())
            return true;
        if (m_row < n)
            flipRow(m_row);
        else
            pressChecklistButton(m_row - n);
    } else if (isBackKey(key)) {
        closeOverlay();
        return true;
    }
    keepRowInView();
    return true;
}

// ---- the city field ----

void SettingsScreen::startCityEditing()
{
    // QLineEdit::end(false) puts the cursor after the text without selecting it.
    m_row = 2;
    m_editingCity = true;
    m_cityField->setFocus(Qt::OtherFocusReason);
    m_cityField->end(false);
}

void SettingsScreen::endCityEditing(int row)
{
    m_editingCity = false;
    m_row = row;
    // The focus returns to the page, so arrows reach handleOverlayKey again.
    setFocus(Qt::OtherFocusReason);
    update();
}

void SettingsScreen::saveClockWeather()
{
    // Copied now, so the save writes what was shown at the moment of the press.
    const QString city = m_cityField->text();
    const bool showClock = m_showClock;
    const bool showWeather = m_showWeather;
    auto writing = runOverlayWrite(
        [city, showClock, showWeather] { return AppClockWeatherSettings::save(city, showClock, showWeather); });
}

bool SettingsScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Only the city field's events are looked at here, and every event still goes on to the base
    // filter.
    if (watched == m_cityField) {
        if (event->type() == QEvent::KeyPress)
            return handleCityFieldKey(static_cast<QKeyEvent *>(event));
        // A tap in the field (or any other way the focus got there) is editing.
        if (event->type() == QEvent::FocusIn && m_open == SettingsOverlay::clockWeather && !m_editingCity) {
            m_row = 2;
            m_editingCity = true;
            update();
        }
        // The field may already hold the focus again by the time FocusOut is seen; editing ends
        // only if it does not.
        if (event->type() == QEvent::FocusOut && m_editingCity && !m_cityField->hasFocus()) {
            // The focus left by other means (the window): editing is over.
            m_editingCity = false;
            update();
        }
    }
    return KestrovaPage::eventFilter(watched, event);
}

bool SettingsScreen::handleCityFieldKey(QKeyEvent *event)
{
    const int key = event->key();
    // The field's own Enter handling (returnPressed, then passing the key on
    // to the page) would save twice or open editing again: the filter takes
    // every Enter and saves once.
    if (isEnterKey(key)) {
        event->accept();
        if (!writing())
            saveClockWeather();
        return true;
    }
    // Up leaves the field for the weather switch (row 1), Down for Save (row 3). Text keys and
    // Backspace fall through to the field.
    if (key == Qt::Key_Up || key == Qt::Key_Left) {
        endCityEditing(1);
        return true;
    }
    if (key == Qt::Key_Down || key == Qt::Key_Right) {
        endCityEditing(3);
        return true;
    }
    if (isBackKey(key)) {
        event->accept();
        closeOverlay();
        return true;
    }
    // False lets QLineEdit take the key.
    return false;
}

// ---- geometry ----

QRectF SettingsScreen::radioPanel(const PageLayoutInput &input) const
{
    const int rows = int(radioOptions(m_open, m_popup.value_or(PlayerSettingsPopup::liveOk)).size());
    // Margins, a 36 title, a 12 gap and the rows. For example, three options give 48 + 36 + 12 + 3
    // × 52 − 8 = 244.
    const double height = 2 * kPanelMargin + 36 + 12 + rows * kRowStep - (kRowStep - kRowHeight);
    return fittedPanel(input, QSizeF(kRadioMaxWidth, height), kPanelMargin);
}

QRectF SettingsScreen::clockWeatherPanel(const PageLayoutInput &input) const
{
    // 48 + 36 + 12 + 104 for two switch rows, 70 for the field, 12 more, then the 44 Save row: 326
    // in all.
    const double height = 2 * kPanelMargin + 36 + 12 + 2 * kRowStep + 70 + 12 + kRowHeight;
    return fittedPanel(input, QSizeF(kRadioMaxWidth, height), kPanelMargin);
}

QRectF SettingsScreen::overlayRowRect(int row) const
{
    const PageLayoutInput input = layoutInput();
    if (m_open == SettingsOverlay::clockWeather) {
        const QRectF panel = clockWeatherPanel(input);
        const double left = panel.left() + kPanelMargin;
        const double width = panel.width() - 2 * kPanelMargin;
        // Laid out left to right below the title, then mirrored for right to left.
        const double top = panel.top() + kPanelMargin + 36 + 12;
        QRectF rect;
        // Row 2 is 70 high, holding the City label and the field. Save sits 12 below it.
        if (row < 2)
            rect = QRectF(left, top + row * kRowStep, width, kRowHeight);
        else if (row == 2)
            rect = QRectF(left, top + 2 * kRowStep, width, 70);
        else
            rect = QRectF(left, top + 2 * kRowStep + 70 + 12, width, kRowHeight);
        return mirror(rect, input);
    }
    const QRectF panel = radioPanel(input);
    const QRectF rect(panel.left() + kPanelMargin, panel.top() + kPanelMargin + 36 + 12 + row * kRowStep,
                      panel.width() - 2 * kPanelMargin, kRowHeight);
    return mirror(rect, input);
}

SettingsChecklistLayout SettingsScreen::checklistLayout(const PageLayoutInput &input, bool channels)
{
    SettingsChecklistLayout out;
    // Under 600 wide, the margins shrink and the three buttons go on their own line under the
    // title.
    const bool stacked = input.size.width() < kStackWidth;
    const double outer = stacked ? 12 : kPanelMargin;
    const double inner = stacked ? 16 : kPanelMargin;
    const QSizeF maxSize =
        channels ? QSizeF(kChannelMaxWidth, kChannelMaxHeight) : QSizeF(kCategoryMaxWidth, kCategoryMaxHeight);
    const QRectF panel = fittedPanel(input, maxSize, outer);
    out.panel = panel;
    out.stacked = stacked;
    out.titleFont = kTitleFont;
    out.rowHeight = kChecklistRowHeight;
    out.rowStep = kChecklistRowStep;
    const double left = panel.left() + inner;
    const double width = std::max(0.0, panel.width() - 2 * inner);
    const double top = panel.top() + inner;
    double headerBottom = 0;
    std::array<QRectF, 3> buttons;
    if (stacked) {
        out.title = QRectF(left, top, width, 30);
        out.subtitle = QRectF(left, top + 30, width, 22);
        const double gap = 8;
        // For example, a 400-wide canvas gives a 376 panel and an inner width of 344. Each button
        // is (344 − 16) / 3 ≈ 109.3 wide and min(40, 36.4) high.
        const double buttonWidth = std::max(0.0, (width - 2 * gap) / 3);
        // The three buttons share the row, scaled down to fit.
        const double buttonHeight = std::min(kButtonHeight, std::max(0.0, buttonWidth / 3));
        for (int i = 0; i < 3; ++i)
            buttons[std::size_t(i)] = QRectF(left + i * (buttonWidth + gap), top + 60, buttonWidth, buttonHeight);
        headerBottom = top + 60 + buttonHeight;
    } else {
        // In the wide layout the buttons sit at the end: 110 + 130 + 110 plus two gaps of 10, 370
        // in all. The title and its line take what is left, up to 16 before Save.
        const double widths[3] = {110, 130, 110};
        const double gap = 10;
        double x = left + width - (widths[0] + widths[1] + widths[2] + 2 * gap);
        for (int i = 0; i < 3; ++i) {
            buttons[std::size_t(i)] = QRectF(x, top + 6, widths[i], kButtonHeight);
            x += widths[i] + gap;
        }
        const double textWidth = std::max(0.0, buttons[0].left() - 16 - left);
        // Room for a title of two lines and a line that grow with the text size.
        const double titleHeight = std::max(30.0, text::lineHeight(sizedFont(kTitleFont, input, QFont::Bold), 2));
        const double lineHeight = std::max(22.0, text::lineHeight(sizedFont(13, input)));
        out.title = QRectF(left, top, textWidth, titleHeight);
        out.subtitle = QRectF(left, top + titleHeight, textWidth, lineHeight);
        headerBottom = top + titleHeight + lineHeight;
    }
    // The list starts 16 under the header and reaches the panel's inner bottom; its height never
    // goes below 0.
    out.list = QRectF(left, headerBottom + 16, width, std::max(0.0, panel.bottom() - inner - headerBottom - 16));
    // Everything was built left to right and is mirrored once here.
    out.panel = mirror(out.panel, input);
    out.title = mirror(out.title, input);
    out.subtitle = mirror(out.subtitle, input);
    out.list = mirror(out.list, input);
    for (int i = 0; i < 3; ++i)
        out.buttons[std::size_t(i)] = mirror(buttons[std::size_t(i)], input);
    return out;
}

QRectF SettingsScreen::checklistListRect() const
{
    if (!isChecklist())
        return {};
    return checklistLayout(layoutInput(), m_open != SettingsOverlay::categories).list;
}

QRectF SettingsScreen::checklistRowRect(int row) const
{
    // Empty for an index outside the rows, or for a row scrolled wholly out of the list.
    if (!isChecklist() || row < 0 || row >= m_rows.size())
        return {};
    const SettingsChecklistLayout layout = checklistLayout(layoutInput(), m_open != SettingsOverlay::categories);
    // The row moves up by the scroll.
    const QRectF rect(layout.list.left(), layout.list.top() + row * layout.rowStep - m_listScroll, layout.list.width(),
                      layout.rowHeight);
    if (!rect.intersects(layout.list))
        return {};
    return rect;
}

// ---- pointer ----

void SettingsScreen::handleOverlayTap(QPointF point)
{
    // The layer takes every pointer press; only the panel's parts act, and
    // nothing starts while a write runs.
    syncRows();
    if (writing())
        return;
    // Buttons are hit-tested before the list, and a tap moves the focus to whatever it acts on.
    if (isChecklist()) {
        const SettingsChecklistLayout layout = checklistLayout(layoutInput(), m_open != SettingsOverlay::categories);
        const int n = int(m_rows.size());
        for (int i = 0; i < 3; ++i) {
            if (layout.buttons[std::size_t(i)].contains(point)) {
                m_row = n + i;
                pressChecklistButton(i);
                return;
            }
        }
        if (layout.list.contains(point)) {
            // For example, with a list top of 200 and a scroll of 100, y 330 gives floor(230 / 50)
            // = 4, and row 4 spans 300–344. A tap at y 347 also gives row 4, but the rect test
            // rejects it, because the point lies in the gap.
            const int row = int(std::floor((point.y() - layout.list.top() + m_listScroll) / layout.rowStep));
            if (row >= 0 && row < n && checklistRowRect(row).contains(point)) {
                flipRow(row);
                m_row = row;
                keepRowInView();
            }
        }
        update();
        return;
    }
    if (m_open == SettingsOverlay::clockWeather) {
        // The switches flip on a tap without moving the focus, and Save writes the current values.
        if (overlayRowRect(0).contains(point))
            m_showClock = !m_showClock;
        else if (overlayRowRect(1).contains(point))
            m_showWeather = !m_showWeather;
        else if (overlayRowRect(3).contains(point))
            saveClockWeather();
        update();
        return;
    }
    // A tap on an option chooses it at once.
    const int rows = int(radioOptions(m_open, m_popup.value_or(PlayerSettingsPopup::liveOk)).size());
    for (int i = 0; i < rows; ++i) {
        if (overlayRowRect(i).contains(point)) {
            chooseRadio(i);
            return;
        }
    }
}

// ---- painting ----

QRectF SettingsScreen::overlayPanel(const PageLayoutInput &input) const
{
    // The panel for the overlay now open; the backdrop is painted around it.
    if (isChecklist())
        return checklistLayout(input, m_open != SettingsOverlay::categories).panel;
    if (m_open == SettingsOverlay::clockWeather)
        return clockWeatherPanel(input);
    return radioPanel(input);
}

void SettingsScreen::renderOverlayBackdrop(const PageLayoutInput &input)
{
    // Everything an opening does not change, in window pixels: the backdrop,
    // the page blurred, the scrim and the panel with its shadow. Keys then
    // repaint only the panel's contents over one plain copy.
    const double dpr = devicePixelRatioF();
    // `s` turns canvas units into widget pixels, and `dpr` turns widget pixels into device pixels.
    const double s = canvasScale();
    QImage image((QSizeF(size()) * dpr).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
    image.fill(KestrovaColors::background);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(s, s);
    KestrovaPage::paintBackground(p, input.size);
    {
        // A blur this wide loses nothing at a quarter of the resolution.
        const double small = s * dpr / 4;
        QImage page((input.size * small).toSize(), QImage::Format_ARGB32_Premultiplied);
        page.fill(Qt::transparent);
        QPainter g(&page);
        g.setRenderHint(QPainter::Antialiasing);
        g.scale(small, small);
        // Composed with the scale so the grid lands where the page draws it.
        g.setTransform(pageTransform(input.size), true);
        paintGrid(g, gridLayout(input, AppDensity::selected.get(), m_focused), true);
        g.end();
        // A sigma of 8 canvas units, converted to pixels of the small image.
        blurImage(page, 8 * small);
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretched back over the whole canvas.
        p.drawImage(QRectF(QPointF(0, 0), input.size), page);
        p.restore();
    }
    p.fillRect(QRectF(QPointF(0, 0), input.size), kestrovaColor(kScrim));
    // The panel is painted in page coordinates, over the scrim.
    p.setTransform(pageTransform(input.size), true);
    paintPanel(p, overlayPanel(input));
    p.end();
    m_backdrop = std::move(image);
    // m_backdropFor ties the image to this opening. The serial changes with every render, so
    // ensureChecklistGround can tell the image was replaced.
    m_backdropFor = m_opening;
    ++m_backdropSerial;
}

void SettingsScreen::paintOverlay(QPainter &painter, const PageLayoutInput &input)
{
    if (m_open == SettingsOverlay::none)
        return;
    syncRows();
    // Once per opening (and per window size), never per key.
    if (m_backdropFor != m_opening || m_backdrop.deviceIndependentSize() != QSizeF(size()))
        renderOverlayBackdrop(input);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecklist()) {
        // It paints its texts into the backdrop first.
        paintChecklist(painter, input);
        painter.restore();
        return;
    }
    painter.save();
    // The backdrop is in device pixels, so it is drawn without the canvas transform.
    painter.resetTransform();
    painter.drawImage(QPointF(0, 0), m_backdrop);
    painter.restore();
    if (m_open == SettingsOverlay::clockWeather)
        paintClockWeather(painter, input);
    else
        paintRadio(painter, input);
    painter.restore();
}

void SettingsScreen::paintRadio(QPainter &painter, const PageLayoutInput &input)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const QRectF panel = radioPanel(input);
    painter.setFont(theme.font(kTitleFont, QFont::Bold));
    painter.setPen(QColor(KestrovaColors::text));
    const QRectF title = mirror(
        QRectF(panel.left() + kPanelMargin, panel.top() + kPanelMargin, panel.width() - 2 * kPanelMargin, 36), input);
    painter.drawText(title, startAlign(input), translated(radioTitle()));
    const QStringList options = radioOptions(m_open, m_popup.value_or(PlayerSettingsPopup::liveOk));
    const int stored = radioStoredIndex();
    // Appended, in order, to the Fast, Standard and Stable buffer options.
    static const int bufferSeconds[] = {10, 20, 35};
    const bool rtl = input.direction == Qt::RightToLeft;
    for (int i = 0; i < options.size(); ++i) {
        const QRectF row = overlayRowRect(i);
        // On a canvas too short for every row, rows that would cross the panel's bottom are not
        // painted.
        if (row.bottom() > panel.bottom())
            break;
        paintFrame(painter, row, i == m_row, i == stored);
        QString label = translated(options[i]);
        if (m_open == SettingsOverlay::buffer)
            label += QStringLiteral(" (%1s)").arg(bufferSeconds[i]);
        // The mark is 20 square, 14 in from the start edge. The label starts 46 in.
        const QRectF mark(rtl ? row.right() - 34 : row.left() + 14, row.center().y() - 10, 20, 20);
        paintRadioMark(painter, mark, i == stored);
        painter.setFont(theme.font(kTextFont, i == stored ? QFont::DemiBold : QFont::Normal));
        painter.setPen(QColor(KestrovaColors::text));
        // Elided to the row width less 60.
        painter.drawText(rtl ? row.adjusted(14, 0, -46, 0) : row.adjusted(46, 0, -14, 0), startAlign(input),
                         QFontMetricsF(painter.font()).elidedText(label, Qt::ElideRight, row.width() - 60));
    }
}

void SettingsScreen::paintClockWeather(QPainter &painter, const PageLayoutInput &input)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const QRectF panel = clockWeatherPanel(input);
    painter.setFont(theme.font(kTitleFont, QFont::Bold));
    painter.setPen(QColor(KestrovaColors::text));
    const QRectF title = mirror(
        QRectF(panel.left() + kPanelMargin, panel.top() + kPanelMargin, panel.width() - 2 * kPanelMargin, 36), input);
    painter.drawText(title, startAlign(input), translated(QStringLiteral("Clock & weather")));
    const bool rtl = input.direction == Qt::RightToLeft;
    const QString labels[2] = {translated(QStringLiteral("Show clock")), translated(QStringLiteral("Show weather"))};
    const bool values[2] = {m_showClock, m_showWeather};
    for (int i = 0; i < 2; ++i) {
        const QRectF row = overlayRowRect(i);
        // No focus ring on a switch while the city is being edited.
        paintFrame(painter, row, m_row == i && !m_editingCity, false);
        painter.setFont(theme.font(kTextFont));
        painter.setPen(QColor(KestrovaColors::text));
        // The switch is 40 × 22 at the end edge. The label takes the rest, less 16 at the start
        // and 12 before the switch.
        const QRectF toggle(rtl ? row.left() + 14 : row.right() - 14 - 40, row.center().y() - 11, 40, 22);
        const QRectF label = rtl ? row.adjusted(toggle.right() - row.left() + 12, 0, -16, 0)
                                 : row.adjusted(16, 0, toggle.left() - row.right() - 12, 0);
        text::drawWrapped(painter, label, Qt::Alignment(startAlign(input)), labels[i], 1);
        paintSwitch(painter, toggle, values[i], input.direction);
    }
    const QRectF field = overlayRowRect(2);
    painter.setFont(theme.font(12));
    painter.setPen(QColor(KestrovaColors::fieldLabel));
    painter.drawText(QRectF(field.left() + 10, field.top(), field.width() - 20, 20), startAlign(input),
                     translated(QStringLiteral("City")));
    // The focus ring shows around the field while the keys are in it, as on
    // every other row.
    if (m_row == 2)
        paintFrame(painter, field.adjusted(-3, 17, 3, 3), true, false, 12);
    paintButton(painter, overlayRowRect(3), translated(QStringLiteral("Save")), m_row == 3 && !m_editingCity);
}

void SettingsScreen::paintChecklistHeader(QPainter &painter, const PageLayoutInput &input,
                                          const SettingsChecklistLayout &layout, bool buttonsOnly)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    QString title;
    QString line;
    QString empty;
    // The first button reads OK, except for categories, where it reads Save.
    QString confirm = translated(QStringLiteral("OK"));
    if (m_open == SettingsOverlay::categories) {
        title = translated(m_categoryTitle);
        line = translated(QStringLiteral("Select categories you want to hide"));
        empty = translated(QStringLiteral("No categories found"));
        confirm = translated(QStringLiteral("Save"));
    } else if (m_open == SettingsOverlay::hiddenChannels) {
        title = translated(QStringLiteral("Hidden Channels"));
        line = translated(QStringLiteral("Uncheck a channel to show it again"));
        empty = translated(QStringLiteral("No hidden channels"));
    } else {
        // History has no line under its title.
        title = translated(QStringLiteral("Select channels to clear from history"));
        empty = translated(QStringLiteral("No channel history yet"));
    }
    const int n = int(m_rows.size());
    const QString buttons[3] = {confirm, translated(QStringLiteral("Select All")),
                                translated(QStringLiteral("Cancel"))};
    // The buttons are always drawn. `buttonsOnly` skips the texts when only the focused button
    // changed.
    for (int i = 0; i < 3; ++i)
        paintButton(painter, layout.buttons[std::size_t(i)], buttons[i], m_row == n + i);
    if (buttonsOnly)
        return;

    QFont titleFont = theme.font(layout.titleFont, QFont::Bold);
    if (layout.stacked) {
        // One line, scaled down to fit.
        const double width = QFontMetricsF(titleFont).horizontalAdvance(title);
        // The stacked title must fit on one line. For example, a 300-wide title in a 200 rect
        // scales the pixel size by 2/3.
        if (width > layout.title.width() && width > 0)
            titleFont.setPixelSize(std::max(1, int(titleFont.pixelSize() * layout.title.width() / width)));
    }
    painter.setFont(titleFont);
    painter.setPen(QColor(KestrovaColors::text));
    // A title of one line sits on the line under it.
    text::drawWrapped(painter, layout.title, Qt::Alignment(startAlign(input, Qt::AlignBottom)), title,
                      layout.stacked ? 1 : 2);
    if (!line.isEmpty()) {
        painter.setFont(theme.font(13));
        painter.setPen(theme.colorScheme.onSurfaceVariant);
        text::drawWrapped(painter, layout.subtitle, Qt::Alignment(startAlign(input)), line, 1);
    }
    // An empty list shows its text in the list's centre.
    if (n == 0) {
        painter.setFont(theme.font(kTextFont));
        painter.setPen(theme.colorScheme.onSurfaceVariant);
        painter.drawText(layout.list, Qt::AlignCenter, empty);
    }
}

// Paints the header into m_backdrop, so paintChecklist only copies it. The key covers the
// backdrop, the input, the language and emptiness; `button` is the focused button, or −1 when a
// row is focused.
void SettingsScreen::ensureChecklistGround(const PageLayoutInput &input, const SettingsChecklistLayout &layout)
{
    const int n = int(m_rows.size());
    ChecklistGround::Key key{
        .backdrop = m_backdropSerial,
        .input = input,
        .language = AppLanguage::code(),
        .empty = n == 0,
    };
    const int button = m_row >= n ? m_row - n : -1;
    ChecklistGround &ground = m_checklistGround;
    if (ground.key == key && ground.button == button)
        return;
    // Whole means anything but the focused button changed.
    bool whole = !(ground.key == key);
    // The backdrop still holds texts painted for another key, so it is rendered anew before the
    // texts go on. A new serial means it is already fresh.
    if (whole && ground.key.backdrop == m_backdropSerial) {
        // The texts changed over a backdrop that holds the old ones.
        renderOverlayBackdrop(input);
        key.backdrop = m_backdropSerial;
    }
    QPainter p(&m_backdrop);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = canvasScale();
    p.scale(s, s);
    p.setTransform(pageTransform(input.size), true);
    // The buttons' strokes reach a little past them.
    QRectF area = layout.buttons[0] | layout.buttons[1] | layout.buttons[2];
    area.adjust(-3, -3, 3, 3);
    const double dpr = m_backdrop.devicePixelRatio();
    if (whole) {
        // On a whole paint, the pixels under the buttons are saved before the buttons are drawn.
        // Button-only repaints restore them first.
        ground.buttonsPixels = p.deviceTransform().mapRect(area).toAlignedRect() & m_backdrop.rect();
        ground.underButtons = m_backdrop.copy(ground.buttonsPixels);
    } else {
        // Only the focused button moved: what was under the buttons, then the buttons.
        const QRect pixels = ground.buttonsPixels;
        p.save();
        p.resetTransform();
        // Source replaces the pixels rather than blending, which removes the old focus ring.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QRectF(pixels.topLeft() / dpr, pixels.size() / dpr), ground.underButtons);
        p.restore();
        // The clip keeps the header repaint within the buttons' area.
        p.setClipRect(area);
    }
    paintChecklistHeader(p, input, layout, !whole);
    p.end();
    ground.key = key;
    ground.button = button;
}

void SettingsScreen::ensureRowPictures(const SettingsChecklistLayout &layout, double scale)
{
    // Every row has the same frame and one of two boxes: pictures per size
    // and scale, copied into place, instead of stroking outlines per row.
    const QSizeF rowSize(layout.list.width(), layout.rowHeight);
    // Rebuilt only when the row size or the device scale changes.
    if (m_rowFrames.size == rowSize && m_rowFrames.scale == scale)
        return;
    // Two frames, unfocused and focused. Checklist rows never paint the filled frame.
    for (int focused = 0; focused < 2; ++focused) {
        QImage image((rowSize * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.scale(scale, scale);
        paintFrame(p, QRectF(QPointF(0, 0), rowSize), focused == 1, false, 10);
        p.end();
        m_rowFrames.frames[focused] = std::move(image);
    }
    for (int ticked = 0; ticked < 2; ++ticked) {
        // Rounded up, so the picture is never short: 26 × 1.5 = 39.
        const QSize pixels(int(std::ceil((kCheckboxSize + 2 * kCheckboxMargin) * scale)),
                           int(std::ceil((kCheckboxSize + 2 * kCheckboxMargin) * scale)));
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.scale(scale, scale);
        paintCheckbox(p, QRectF(kCheckboxMargin, kCheckboxMargin, kCheckboxSize, kCheckboxSize), ticked == 1);
        p.end();
        m_rowFrames.checkboxes[ticked] = std::move(image);
    }
    m_rowFrames.size = rowSize;
    m_rowFrames.scale = scale;
}

void SettingsScreen::paintChecklist(QPainter &painter, const PageLayoutInput &input)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool channels = m_open != SettingsOverlay::categories;
    const SettingsChecklistLayout layout = checklistLayout(input, channels);
    ensureChecklistGround(input, layout);
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(0, 0), m_backdrop);
    painter.restore();

    const int n = int(m_rows.size());
    // The empty text is already in the backdrop.
    if (n == 0)
        return;
    // Only the rows in view are painted.
    painter.save();
    painter.setClipRect(layout.list);
    // The rows touching the view. For example, a scroll of 120 with a 400-high list at step 50
    // gives rows 2 through min(n − 1, 11).
    const int first = std::max(0, int(std::floor(m_listScroll / layout.rowStep)));
    const int last = std::min(n - 1, int(std::ceil((m_listScroll + layout.list.height()) / layout.rowStep)));
    const bool rtl = input.direction == Qt::RightToLeft;
    const double scale = paintScale(painter);
    ensureRowPictures(layout, scale);
    auto rowRect = [&](int i) {
        return QRectF(layout.list.left(), layout.list.top() + i * layout.rowStep - m_listScroll, layout.list.width(),
                      layout.rowHeight);
    };
    auto boxRect = [&](const QRectF &row) {
        return QRectF(rtl ? row.right() - 36 : row.left() + 14, row.center().y() - 11, kCheckboxSize, kCheckboxSize);
    };
    // The pictures go in at whole device pixels, unscaled: a plain copy.
    const QTransform device = painter.deviceTransform();
    const double dpr = painter.device()->devicePixelRatio();
    painter.save();
    // With a world scale of 1/dpr, one image pixel covers one device pixel.
    painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    auto place = [&](QPointF canvasPoint, const QImage &image) {
        // The canvas point is mapped to device pixels and rounded, so every copy starts on a whole
        // pixel.
        const QPointF at = device.map(canvasPoint);
        painter.drawImage(QPoint(qRound(at.x()), qRound(at.y())), image);
    };
    for (int i = first; i <= last; ++i) {
        const QRectF row = rowRect(i);
        // The focused row takes the focused frame.
        place(row.topLeft(), m_rowFrames.frames[i == m_row ? 1 : 0]);
        const QRectF box = boxRect(row);
        // The picture includes the margin, so it is placed that far up and back from the box.
        place(box.topLeft() - QPointF(kCheckboxMargin, kCheckboxMargin),
              m_rowFrames.checkboxes[m_selection.contains(m_rows[i].key) ? 1 : 0]);
    }
    painter.restore();
    const QFont rowFont = theme.font(kTextFont);
    const QFontMetricsF metrics(rowFont);
    painter.setFont(rowFont);
    painter.setPen(QColor(KestrovaColors::text));
    for (int i = first; i <= last; ++i) {
        const QRectF row = rowRect(i);
        // Names are the playlist's own: never translated.
        painter.drawText(rtl ? row.adjusted(14, 0, -48, 0) : row.adjusted(48, 0, -14, 0), startAlign(input),
                         metrics.elidedText(m_rows[i].name, Qt::ElideRight, row.width() - 64));
    }
    painter.restore();
}

} // namespace vk
