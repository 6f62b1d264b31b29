/*
 * Lists five storage rows: three show counts of stored sources, favourites and watch history, and
 * two clear the app cache or reset all data. Counts load asynchronously at construction and again
 * after a cache clear. A generation number lets only the newest load land, and a failed load
 * replaces the rows with an error text. Both actions go through confirmAction:
 * StorageConfirmOverlay asks the user and hands back the answer through a shared result and
 * completion signal. Reset also needs the parental PIN while a lock is in force, and the page
 * stays busy with a spinner until the action ends. While busy or showing a count error, taps other
 * than Back are ignored.
 */
#include "screens/settings/storage_screen.h"

#include "base/errors.h"
#include "base/json_text.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "base/store_keys.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "screens/settings/settings_list_page.h"
#include "services/saved_service_lookup.h"
#include "ui/animation_clock.h"
#include "ui/kestrova_theme.h"
#include "ui/page_navigator.h"
#include "ui/parental_pin_request.h"
#include "ui/window_services.h"

#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vk {

namespace {

// Layout rect names; the count and icon prefixes take the row index as their suffix.
const QString kBack = QStringLiteral("back");
const QString kBody = QStringLiteral("body");
const QString kError = QStringLiteral("error");
const QString kProgress = QStringLiteral("progress");
const QString kIconPrefix = QStringLiteral("icon:");
const QString kCountPrefix = QStringLiteral("count:");

constexpr double kSectionFont = 12;
constexpr double kRowFont = 16;
constexpr double kCountFont = 18;
constexpr double kRowGap = 8;
constexpr double kRowPad = 18;
constexpr double kIconSize = 22;
constexpr double kProgressSize = 28;
// The spinner makes one full turn per this many milliseconds.
constexpr int kSpinnerPeriodMs = 1000;

// A thin dark blue for the rows not selected.
constexpr QRgb kRowOutline = 0xFF1C3F66;

struct RowInfo {
    const char *label;
    const char *section;
};
// The array index is the row index. Rows 0 to 2 index m_counts in the order sources, favourites,
// history, and kClearRow and kResetRow must match the last two positions.
constexpr RowInfo kRows[] = {
    {"IPTV Sources", "LIBRARY"},  {"Favorites", "LIBRARY"}, {"Watch History", "LIBRARY"},
    {"Clear App Cache", "CACHE"}, {"Reset Data", "RESET"},
};
constexpr int kClearRow = 3;
constexpr int kResetRow = 4;

const TranslationTable &textTable()
{
    static const TranslationTable table(translation_data::storage());
    return table;
}

// The label is read as Latin-1 and then looked up in the page's own table.
QString local(const char *english)
{
    return StorageScreen::text(QString::fromLatin1(english));
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// A stored text decoded as JSON; any value at the top, scalars included.
QJsonValue decodeJson(const QString &text)
{
    QJsonParseError error{};
    // Wrapping the text in brackets lets scalar top-level values parse. For example, "5" becomes
    // [5], an array of one, and yields 5, while "1,2" becomes [1,2], an array of two, and is
    // refused.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw FormatError(QStringLiteral("Stored text is not valid JSON."));
    return doc.array().at(0);
}

// Both axes scale by the width alone, so the drawing is square and anchored at the rect's top-left
// corner.
QPainterPath broomIcon(const QRectF &r)
{
    // A handle across and a fanned brush at its foot.
    QPainterPath path;
    const double w = r.width();
    path.moveTo(r.left() + w * 0.82, r.top() + w * 0.08);
    path.lineTo(r.left() + w * 0.48, r.top() + w * 0.50);
    path.moveTo(r.left() + w * 0.40, r.top() + w * 0.42);
    path.lineTo(r.left() + w * 0.58, r.top() + w * 0.60);
    path.lineTo(r.left() + w * 0.36, r.top() + w * 0.92);
    path.lineTo(r.left() + w * 0.08, r.top() + w * 0.64);
    path.closeSubpath();
    path.moveTo(r.left() + w * 0.22, r.top() + w * 0.78);
    path.lineTo(r.left() + w * 0.40, r.top() + w * 0.62);
    // Two sparkles.
    path.moveTo(r.left() + w * 0.76, r.top() + w * 0.62);
    path.lineTo(r.left() + w * 0.76, r.top() + w * 0.86);
    path.moveTo(r.left() + w * 0.64, r.top() + w * 0.74);
    path.lineTo(r.left() + w * 0.88, r.top() + w * 0.74);
    return path;
}

QPainterPath binIcon(const QRectF &r)
{
    QPainterPath path;
    const double w = r.width();
    const double l = r.left(), t = r.top();
    path.moveTo(l + w * 0.12, t + w * 0.22);
    path.lineTo(l + w * 0.88, t + w * 0.22);
    path.moveTo(l + w * 0.38, t + w * 0.22);
    path.lineTo(l + w * 0.40, t + w * 0.08);
    path.lineTo(l + w * 0.60, t + w * 0.08);
    path.lineTo(l + w * 0.62, t + w * 0.22);
    path.moveTo(l + w * 0.22, t + w * 0.22);
    path.lineTo(l + w * 0.28, t + w * 0.92);
    path.lineTo(l + w * 0.72, t + w * 0.92);
    path.lineTo(l + w * 0.78, t + w * 0.22);
    path.moveTo(l + w * 0.42, t + w * 0.38);
    path.lineTo(l + w * 0.42, t + w * 0.78);
    path.moveTo(l + w * 0.58, t + w * 0.38);
    path.lineTo(l + w * 0.58, t + w * 0.78);
    return path;
}

Qt::Alignment startAligned(bool rtl)
{
    // AlignAbsolute stops Qt from swapping left and right for the layout direction; the side is
    // chosen here from rtl instead.
    return Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
}

} // namespace

// --- StorageConfirmOverlay ---

StorageConfirmOverlay::StorageConfirmOverlay(QString title, QString message, QString cancel, QString confirm)
    : m_title(std::move(title)), m_message(std::move(message)), m_cancel(std::move(cancel)),
      m_confirm(std::move(confirm))
{
}

// Completing here resumes a pending ask even when the overlay is destroyed without finish ever
// being called.
StorageConfirmOverlay::~StorageConfirmOverlay()
{
    // The page went with it open: not confirmed.
    m_done->complete();
}

// If there is no page, it answers false without showing anything. The result and signal are shared
// copies taken before ownership moves to the page, so both stay readable after the overlay is
// gone.
QCoro::Task<bool> StorageConfirmOverlay::ask(QPointer<StorageScreen> page, QString title, QString message,
                                             QString cancel, QString confirm)
{
    if (!page)
        co_return false;
    auto overlay = std::make_unique<StorageConfirmOverlay>(std::move(title), std::move(message), std::move(cancel),
                                                           std::move(confirm));
    const std::shared_ptr<bool> result = overlay->m_result;
    const std::shared_ptr<CompletionSignal> done = overlay->m_done;
    page->openOverlay(std::move(overlay));
    auto closing = done->wait();
    co_await closing;
    co_return *result;
}

// Example at 1280×720 and text scale 1: the box is 480 wide and 28+30+10+48+18+42+24 = 200 high,
// placed at (400, 260). The inner width is 424, so each button is 205 wide; cancel starts at x 428
// and confirm at 647, ending at 852, which is 28 inside the box.
StorageConfirmOverlay::Rects StorageConfirmOverlay::rectsFor(const PageLayoutInput &input)
{
    const double w = input.size.width(), h = input.size.height();
    const double ts = input.textScale;
    const double boxWidth = std::min(480.0, w - 48);
    const double titleHeight = 30 * ts;
    const double messageHeight = 48 * ts;
    const double buttonHeight = 42 * ts;
    const double boxHeight = 28 + titleHeight + 10 + messageHeight + 18 + buttonHeight + 24;
    Rects r;
    r.box = QRectF((w - boxWidth) / 2, (h - boxHeight) / 2, boxWidth, boxHeight);
    const double inner = boxWidth - 56;
    r.title = QRectF(r.box.left() + 28, r.box.top() + 28, inner, titleHeight);
    r.message = QRectF(r.title.left(), r.title.bottom() + 10, inner, messageHeight);
    const double buttonWidth = (inner - 14) / 2;
    // Cancel first, at the start edge.
    r.cancel = QRectF(r.title.left(), r.message.bottom() + 18, buttonWidth, buttonHeight);
    r.confirm = r.cancel.translated(buttonWidth + 14, 0);
    // The box is centred, so only its contents need mirroring; in right-to-left the cancel button
    // lands at the right-hand start edge.
    if (input.direction == Qt::RightToLeft) {
        r.title = CanvasMapper::mirrored(r.title, w, input.direction);
        r.message = CanvasMapper::mirrored(r.message, w, input.direction);
        r.cancel = CanvasMapper::mirrored(r.cancel, w, input.direction);
        r.confirm = CanvasMapper::mirrored(r.confirm, w, input.direction);
    }
    return r;
}

void StorageConfirmOverlay::paint(QPainter &painter, const PageLayoutInput &input)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const Rects r = rectsFor(input);
    const bool rtl = input.direction == Qt::RightToLeft;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A translucent scrim over the whole page lies under the box.
    painter.fillRect(QRectF(QPointF(0, 0), input.size), kestrovaColor(KestrovaColors::background, 0.72));
    painter.setPen(QPen(theme.dialog.shape.color, theme.dialog.shape.width));
    painter.setBrush(theme.dialog.color);
    painter.drawRoundedRect(r.box, 18, 18);

    QFont titleFont = theme.font(20, QFont::Bold);
    painter.setFont(titleFont);
    painter.setPen(theme.colorScheme.onSurface);
    painter.drawText(r.title, startAligned(rtl),
                     QFontMetricsF(titleFont).elidedText(m_title, Qt::ElideRight, r.title.width()));
    painter.setFont(theme.font(15));
    painter.setPen(theme.colorScheme.onSurfaceVariant);
    painter.drawText(r.message,
                     (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::AlignAbsolute | Qt::TextWordWrap,
                     m_message);

    const auto button = [&](const QRectF &rect, const QString &label, bool highlighted) {
        const double width = highlighted ? 2 : 1;
        painter.setPen(QPen(
            highlighted ? kestrovaColor(KestrovaColors::white) : kestrovaColor(KestrovaColors::white, 0.18), width));
        painter.setBrush(kestrovaColor(KestrovaColors::white, highlighted ? 0.10 : 0.04));
        // The outline is inset by half the pen width, so a thicker highlighted stroke stays inside
        // the rect.
        painter.drawRoundedRect(rect.adjusted(width / 2, width / 2, -width / 2, -width / 2), 12, 12);
        const QFont font = theme.font(15, QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(theme.colorScheme.onSurface);
        painter.drawText(rect, Qt::AlignCenter,
                         QFontMetricsF(font).elidedText(label, Qt::ElideRight, rect.width() - 16));
    };
    // Exactly one of the two buttons is highlighted at any time.
    button(r.cancel, m_cancel, !m_confirmHighlighted);
    button(r.confirm, m_confirm, m_confirmHighlighted);
    painter.restore();
}

void StorageConfirmOverlay::finish(bool confirmed)
{
    *m_result = confirmed;
    m_done->complete();
    close();
}

bool StorageConfirmOverlay::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    if (isBackKey(key)) {
        finish(false);
        return true;
    }
    // With only two buttons, any arrow key toggles between them.
    if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) {
        m_confirmHighlighted = !m_confirmHighlighted;
        if (page())
            page()->update();
        return true;
    }
    if (isEnterKey(key)) {
        finish(m_confirmHighlighted);
        return true;
    }
    // Keys not handled here are reported as unused.
    return false;
}

// A tap outside the box cancels, and a tap inside the box that misses both buttons does nothing.
// Every tap is consumed, so none reaches the page underneath.
bool StorageConfirmOverlay::handleTap(QPointF point)
{
    if (!page())
        return true;
    const Rects r = rectsFor(page()->layoutInput());
    if (r.cancel.contains(point))
        finish(false);
    else if (r.confirm.contains(point))
        finish(true);
    else if (!r.box.contains(point))
        finish(false);
    return true;
}

void StorageConfirmOverlay::handleHover(QPointF point)
{
    if (!page())
        return;
    const Rects r = rectsFor(page()->layoutInput());
    bool highlighted = m_confirmHighlighted;
    if (r.cancel.contains(point))
        highlighted = false;
    else if (r.confirm.contains(point))
        highlighted = true;
    // Repaints only when the highlight really changes; hovering between or outside the buttons
    // keeps the current one.
    if (highlighted != m_confirmHighlighted) {
        m_confirmHighlighted = highlighted;
        page()->update();
    }
}

// --- StorageScreen ---

StorageScreen::StorageScreen(QWidget *parent) : SettingsListPage(QStringLiteral("Storage"), parent)
{
    startCounts();
}

StorageScreen::~StorageScreen()
{
    // The spinner may still be subscribed if the page goes while an action runs.
    AnimationClock::instance().unsubscribe(m_spinner);
}

QString StorageScreen::text(const QString &english)
{
    return AppLanguage::translate(textTable(), english);
}

// clearAppCache removes these keys, except the two that the media settings clear along with their
// in-memory copies.
const QStringList &StorageScreen::cacheKeys()
{
    static const QStringList keys{store_keys::channelHistory, store_keys::legacyWatchHistory,
                                  store_keys::mediaResumePositions, store_keys::legacyMediaLastResumeUrl,
                                  store_keys::playlistLastRefreshMs};
    return keys;
}

// The count follows the stored type. A missing key gives 0, a list gives its length, and an int is
// taken as the count itself. A string must hold a JSON array (blank gives 0), so a string holding
// two items gives 2, while an object or a bool throws.
qint64 StorageScreen::countStoredList(const QString &key)
{
    const KeyValueStore &store = KeyValueStore::instance();
    switch (store.typeOf(key)) {
    case KeyValueStore::Type::None:
        return 0;
    case KeyValueStore::Type::StringList:
        return store.getStringList(key).value_or(QStringList()).size();
    case KeyValueStore::Type::Int:
        return store.getInt(key).value_or(0);
    case KeyValueStore::Type::String: {
        const QString text = store.getString(key).value_or(QString());
        if (isBlank(text))
            return 0;
        const QJsonValue value = decodeJson(text);
        if (!value.isArray())
            throw FormatError(QStringLiteral("Stored library data must be a list."));
        return value.toArray().size();
    }
    case KeyValueStore::Type::Bool:
        break;
    }
    throw FormatError(QStringLiteral("Stored library data has an invalid format."));
}

// The first key that is present decides, even when its count is 0; later keys are not read. A
// malformed value there throws.
qint64 StorageScreen::firstStoredCount(const QStringList &keys)
{
    const KeyValueStore &store = KeyValueStore::instance();
    for (const QString &key : keys) {
        if (store.contains(key))
            return countStoredList(key);
    }
    return 0;
}

// Example: live stores 3 items, movie is missing and series stores 2, so the result is 5 and the
// legacy keys are ignored.
qint64 StorageScreen::favouritesCount()
{
    // The stored sets of the live page and the two library pages; an older
    // installation's single list counts while none of them is stored.
    const KeyValueStore &store = KeyValueStore::instance();
    qint64 count = 0;
    bool any = false;
    for (const MediaCategoryKind kind :
         {MediaCategoryKind::live, MediaCategoryKind::movie, MediaCategoryKind::series}) {
        const QString key = AppMediaSettings::favouritesKey(kind);
        if (!store.contains(key))
            continue;
        any = true;
        count += countStoredList(key);
    }
    if (any)
        return count;
    return firstStoredCount({store_keys::legacyFavoriteUrls, store_keys::legacyFavouriteUrls,
                             store_keys::legacyFavorites, store_keys::legacyFavourites});
}

// Any throw here, including a secure-store value that is not a JSON object, fails the whole load,
// and runCounts turns it into the error view.
QCoro::Task<StorageScreen::Counts> StorageScreen::loadCounts()
{
    const KeyValueStore &store = KeyValueStore::instance();
    const qint64 sources = countStoredList(active_keys::services);
    QString address = store.getString(active_keys::legacyUrl).value_or(QString()).trimmed();
    if (address.isEmpty()) {
        auto reading = SecureStore::read(active_keys::secrets);
        const std::optional<QString> secrets = co_await std::move(reading);
        if (secrets) {
            const QJsonDocument doc = QJsonDocument::fromJson(secrets->toUtf8());
            if (!doc.isObject())
                throw FormatError(QStringLiteral("Saved active playlist data is invalid."));
            address = jsonValueText(doc.object().value(QLatin1String("url"))).trimmed();
        }
    }
    const qint64 favourites = favouritesCount();
    const qint64 history = firstStoredCount({store_keys::channelHistory, store_keys::legacyWatchHistory});
    // A saved service list wins. Without one, an active playlist address, from the legacy key or
    // else the secure store's url field, counts as one source.
    co_return Counts{sources < 1 ? (address.isEmpty() ? 0 : 1) : sources, favourites, history};
}

void StorageScreen::startCounts()
{
    m_countsPending = true;
    // Each call starts a new generation, so an older load that is still running is discarded when
    // it finishes.
    runCounts(QPointer<StorageScreen>(this), ++m_countsGeneration);
}

QCoro::Task<void> StorageScreen::runCounts(QPointer<StorageScreen> page, quint64 generation)
{
    std::optional<Counts> counts;
    QString failure;
    try {
        auto loading = loadCounts();
        counts = co_await std::move(loading);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // Only the newest count is shown.
    if (!page || page->m_countsGeneration != generation)
        co_return;
    page->m_countsPending = false;
    if (counts) {
        page->m_counts = *counts;
        page->m_countsError.reset();
    } else {
        page->m_countsError = failure;
    }
    page->relayout();
}

StorageConfirmOverlay *StorageScreen::confirmation() const
{
    // Null when the top overlay is not a confirmation.
    return dynamic_cast<StorageConfirmOverlay *>(topOverlay());
}

bool StorageScreen::shown(const QPointer<StorageScreen> &page)
{
    // The page still exists and is on the navigation stack; checked after each await before the
    // page is touched.
    return page && page->onStack();
}

void StorageScreen::showMessage(const QString &text)
{
    if (WindowServices *services = WindowServices::of(this))
        services->showWindowMessage(text);
}

void StorageScreen::setBusy(bool busy)
{
    m_busy = busy;
    // Always unsubscribed first, so switching busy on twice never leaves two subscriptions.
    AnimationClock::instance().unsubscribe(m_spinner);
    m_spinner = {};
    if (busy) {
        const qint64 origin = AnimationClock::instance().now();
        m_spinner = AnimationClock::instance().subscribe(this, [this, origin](qint64 now) {
            // The turn is the fraction of the current period. At 2250 ms after the origin, 250 of
            // 1000 gives 0.25, and the arc starts a quarter turn round.
            m_spinnerTurn = double((now - origin) % kSpinnerPeriodMs) / kSpinnerPeriodMs;
            update();
        });
    }
    relayout();
}

void StorageScreen::activateRow(int index)
{
    // Count rows 0 to 2 are only selected; no action is attached to them.
    if (m_busy || index < 0 || index > lastRow)
        return;
    select(index);
    const QPointer<StorageScreen> page(this);
    if (index == kClearRow) {
        // Clearing reports success and needs no PIN. Reset has no success message here, since the
        // reset itself receives its own text, and it is lock-guarded.
        confirmAction(page,
                      {local("Clear App Cache"), local("Clear app cache?"), local("Cancel"), local("Clear"),
                       local("Could not clear cache"), local("Cache cleared"), false},
                      &StorageScreen::clearAppCache);
    } else if (index == kResetRow) {
        confirmAction(page,
                      {local("Reset Data"), local("Reset all data? This cannot be undone."), local("Cancel"),
                       local("Reset"), local("Could not reset data"), std::nullopt, true},
                      &StorageScreen::resetData);
    }
}

QCoro::Task<void> StorageScreen::confirmAction(QPointer<StorageScreen> page, Confirmation confirmation, Action action)
{
    auto asking = StorageConfirmOverlay::ask(page, confirmation.title, confirmation.message, confirmation.cancel,
                                             confirmation.confirm);
    const bool confirmed = co_await std::move(asking);
    // Busy is checked again after the answer, since another action may have started while the
    // dialog was open.
    if (!confirmed || !shown(page) || page->m_busy)
        co_return;
    if (confirmation.lockGuarded) {
        // Fresh values: the model may still show its defaults. A PIN that
        // cannot be read counts as stored, and the request then refuses.
        try {
            auto reading = AppParentalControls::initialize();
            co_await std::move(reading);
        } catch (const std::exception &) {
            // lockInForce() decides on what could be read.
        }
        // The initialize await may outlive the page, so it is checked again.
        if (!shown(page))
            co_return;
        if (AppParentalControls::lockInForce()) {
            auto request = ParentalPinRequest::requestPin(page);
            const bool granted = co_await std::move(request);
            if (!granted || !shown(page))
                co_return;
        }
    }

    page->setBusy(true);
    std::optional<QString> failure;
    try {
        // The action is created inside the try, so a synchronous throw is reported like one thrown
        // while awaiting.
        auto running = action(page);
        co_await std::move(running);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // Messages and the busy flag are applied only while the page is still shown.
    if (!shown(page))
        co_return;
    if (failure)
        page->showMessage(confirmation.errorText + QStringLiteral(": ") + *failure);
    else if (confirmation.successMessage)
        page->showMessage(*confirmation.successMessage);
    page->setBusy(false);
}

QCoro::Task<void> StorageScreen::clearAppCache(QPointer<StorageScreen> page)
{
    // The media state empties its memory copies with its keys: otherwise the
    // pages would go on showing them and the next play would write them back.
    auto clearing = AppMediaSettings::clearHistoryAndResumePositions();
    co_await std::move(clearing);
    KeyValueStore &store = KeyValueStore::instance();
    // Every other cache key is removed directly from the store.
    for (const QString &key : cacheKeys()) {
        if (key != AppMediaSettings::channelHistoryKey && key != AppMediaSettings::resumePositionsKey)
            store.remove(key);
    }
    // The library counts may have changed, so a fresh load starts.
    if (shown(page)) {
        page->startCounts();
        page->relayout();
    }
    co_return;
}

QCoro::Task<void> StorageScreen::resetData(QPointer<StorageScreen> page)
{
    WindowServices *services = page ? WindowServices::of(page) : nullptr;
    // This error reaches confirmAction's handler and is shown after "Could not reset data".
    if (!services)
        throw StateError(QStringLiteral("The window cannot reset data."));
    // The root runs it to the end, even once this page has gone.
    auto reset = services->resetAllData(local("Data reset"));
    co_await std::move(reset);
}

std::vector<SettingsListPage::Row> StorageScreen::rows() const
{
    std::vector<Row> all;
    // One action row per kRows entry, grouped under its section name.
    for (const RowInfo &info : kRows)
        all.push_back({QString::fromLatin1(info.section), RowKind::action, QString::fromLatin1(info.label), false});
    return all;
}

void StorageScreen::activate(int row)
{
    activateRow(row);
}

QString StorageScreen::pageText(const QString &english) const
{
    return text(english);
}

void StorageScreen::layoutRowParts(const Place &put, int index, const Row &, const QRectF &row, double textScale) const
{
    // Count rows get a 120-wide box at the right end of the row. In right-to-left, paintRow treats
    // that box as lying on the left and starts the label after it.
    if (index < kClearRow) {
        put(kCountPrefix + QString::number(index), QRectF(row.right() - kRowPad - 120, row.top(), 120, row.height()));
    } else {
        // The icon square scales with the text and is centred vertically at the row's left
        // padding.
        const double icon = kIconSize * textScale;
        put(kIconPrefix + QString::number(index),
            QRectF(row.left() + kRowPad, row.center().y() - icon / 2, icon, icon));
    }
}

double StorageScreen::layoutBelowRows(const Place &put, double left, double top, double width, double textScale) const
{
    if (!m_busy)
        return 0;
    const double size = kProgressSize * textScale;
    put(kProgress, QRectF(left + (width - size) / 2, top + 4, size, size));
    // The height used below the rows: at text scale 1 that is 28 + 8 + 8 = 44, with the spinner 4
    // below the rows. It is 0 when not busy, so nothing is reserved.
    return size + 8 + kRowGap;
}

PageLayout StorageScreen::layoutPage(const PageLayoutInput &input) const
{
    if (!m_countsError)
        return SettingsListPage::layoutPage(input);
    // The failure replaces the rows.
    PageLayout layout;
    const double w = input.size.width();
    const QRectF body = SettingsHeader::layoutWithBody(layout, input, maxBodyWidth);
    layout.set(kBody, CanvasMapper::mirrored(body, w, input.direction));
    // The error text may take up to 80 scaled units, never more than the body.
    const QRectF error(body.left(), body.top(), body.width(), std::min(body.height(), 80 * input.textScale));
    layout.set(kError, CanvasMapper::mirrored(error, w, input.direction));
    return layout;
}

void StorageScreen::paintPage(QPainter &painter, const PageLayout &layout)
{
    if (!m_countsError) {
        SettingsListPage::paintPage(painter, layout);
        return;
    }
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.setRenderHint(QPainter::Antialiasing);
    paintHeader(painter, layout);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    painter.save();
    painter.setClipRect(layout.rect(kBody));
    const QFont font = theme.font(15, QFont::Medium);
    painter.setFont(font);
    painter.setPen(theme.colorScheme.error);
    painter.drawText(layout.rect(kError),
                     (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::AlignAbsolute | Qt::TextWordWrap,
                     QStringLiteral("Could not load storage counts: ") + *m_countsError);
    painter.restore();
}

void StorageScreen::paintSectionTitle(QPainter &painter, const QRectF &rect, const QString &english) const
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QFont font = theme.font(kSectionFont, QFont::Bold);
    // Wide spacing would tear the joined letters of Arabic apart.
    if (!rtl)
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    painter.setFont(font);
    painter.setPen(theme.colorScheme.onSurfaceVariant);
    const QRectF textRect = rect.adjusted(6, 0, -6, 0);
    painter.drawText(textRect, startAligned(rtl),
                     QFontMetricsF(font).elidedText(text(english), Qt::ElideRight, textRect.width()));
}

void StorageScreen::paintBelowRows(QPainter &painter, const PageLayout &layout) const
{
    if (!m_busy || !layout.has(kProgress))
        return;
    const KestrovaTheme &theme = KestrovaTheme::current();
    // Inset by 3 so the 3-wide pen stays inside the rect. A faint full circle is drawn as the
    // track, then a 100-degree arc rotated by the spinner turn.
    const QRectF rect = layout.rect(kProgress).adjusted(3, 3, -3, -3);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kestrovaColor(KestrovaColors::white, 0.12), 3));
    painter.drawEllipse(rect);
    painter.setPen(QPen(theme.progressColor, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(rect, int(-m_spinnerTurn * 360 * 16), 100 * 16);
}

void StorageScreen::paintRow(QPainter &painter, int row, const Row &, const PageLayout &layout, bool selected) const
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The reset row uses the error colour for its outline-free label and its bin icon.
    const bool destructive = row == kResetRow;
    const QRectF rect = layout.rect(rowName(row));
    painter.save();
    const double border = selected ? 2 : 1;
    painter.setBrush(kestrovaColor(KestrovaColors::white, 0.04));
    painter.setPen(QPen(selected ? theme.colorScheme.primary : kestrovaColor(kRowOutline), border));
    painter.drawRoundedRect(rect.adjusted(border / 2, border / 2, -border / 2, -border / 2), 14, 14);

    const QColor ink = destructive ? theme.colorScheme.error : theme.colorScheme.onSurface;
    double labelStart = rect.left() + kRowPad;
    double labelEnd = rect.right() - kRowPad;
    // Rows from kClearRow on show an icon; the lower rows show a count, which m_counts has only
    // for indices 0 to 2.
    if (row >= kClearRow) {
        const QRectF icon = layout.rect(kIconPrefix + QString::number(row));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(destructive ? theme.colorScheme.error : theme.iconColor, 1.8, Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));
        painter.drawPath(destructive ? binIcon(icon) : broomIcon(icon));
        if (rtl)
            labelEnd = icon.left() - 12;
        else
            labelStart = icon.right() + 12;
    } else {
        const QRectF count = layout.rect(kCountPrefix + QString::number(row));
        const QFont font = theme.font(kCountFont, QFont::Bold);
        painter.setFont(font);
        painter.setPen(theme.colorScheme.primary);
        painter.drawText(count, Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignAbsolute,
                         QString::number(m_counts[size_t(row)]));
        if (rtl)
            labelStart = count.right() + 12;
        else
            labelEnd = count.left() - 12;
    }
    const QFont font = theme.font(kRowFont, destructive ? QFont::Bold : QFont::Medium);
    painter.setFont(font);
    painter.setPen(ink);
    // Clamped at zero, so a very narrow row draws an empty label instead of using a negative
    // width.
    const QRectF label(labelStart, rect.top(), std::max(0.0, labelEnd - labelStart), rect.height());
    painter.drawText(label, startAligned(rtl),
                     QFontMetricsF(font).elidedText(local(kRows[row].label), Qt::ElideRight, label.width()));
    painter.restore();
}

void StorageScreen::handleTap(const QString &name, QPointF canvasPoint)
{
    // Back still closes; the rows wait while an action runs or the counts failed.
    if (name != kBack && (m_busy || m_countsError))
        return;
    SettingsListPage::handleTap(name, canvasPoint);
}

} // namespace vk
