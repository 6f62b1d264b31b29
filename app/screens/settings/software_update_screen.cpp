/*
 * Shows the running version, asks the update service for the newest one, opens its download
 * address in the desktop browser, and keeps an auto-update preference in the key-value store. A
 * check that succeeds is copied into a process-wide KeptCheck, which each new page reads in its
 * constructor, so reopening the page shows the last result. Each state change goes through
 * changed(), which lays the page out again. layoutPage and paintPage then build the rows from the
 * same fields, so the download row exists only while hasUpdate() holds. Keyboard selection and
 * taps lead to the same three actions: check, download and the switch.
 */
#include "screens/settings/software_update_screen.h"

#include "base/app_version.h"
#include "base/dev_log.h"
#include "base/errors.h"
#include "base/key_value_store.h"
#include "prefs/app_language.h"
#include "screens/settings/detail_page_parts.h"
#include "services/playlist_sync_api.h"
#include "services/software_update_check.h"
#include "ui/animation_clock.h"
#include "ui/kestrova_theme.h"

#include <QDesktopServices>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace vk {

using namespace detail_page;

namespace {

// Built on first use and kept for the program's life; every text() lookup goes through this one
// table.
const TranslationTable &textTable()
{
    static const TranslationTable table(translation_data::update());
    return table;
}

const QString kAppName = QStringLiteral("VELMORA KESTROVA");
// Names of the layout rects; tapped() receives the same names, so a rect and its action share one
// string.
const QString kRowCheck = QStringLiteral("row:check");
const QString kRowDownload = QStringLiteral("row:download");
const QString kRowAuto = QStringLiteral("row:auto");
const QString kSectionCurrent = QStringLiteral("section:current");
const QString kSectionInfo = QStringLiteral("section:info");
const QString kInfoName = QStringLiteral("info:name");
const QString kInfoVersion = QStringLiteral("info:version");
const QString kInfoStatus = QStringLiteral("info:status");
const QString kInfoChecked = QStringLiteral("info:checked");
const QString kErrorPrefix = QStringLiteral("error:");

constexpr double kRowHeight = 44;
constexpr double kButtonHeight = 48;
constexpr double kRowGap = 6;
constexpr double kSectionHeight = 30;

// What the last check that succeeded found, kept while the program runs.
struct KeptCheck {
    // All three are unset until a check succeeds, and forgetLastCheck empties them together.
    std::optional<QString> latestVersion;
    std::optional<QString> downloadUrl;
    std::optional<QDateTime> lastChecked;
};

// A function-local static, so one copy serves the whole run and every page instance shares it.
KeptCheck &keptCheck()
{
    static KeptCheck kept;
    return kept;
}

// The status value's share of a row: what the label leaves.
double statusValueWidth(double rowWidth)
{
    // Example: a 632-wide row leaves 600 after the 32 of padding, and the value gets 360 of that;
    // a row narrower than 32 gives 0 rather than a negative width.
    return std::max(0.0, (rowWidth - 32) * 0.6);
}

} // namespace

void SoftwareUpdateScreen::forgetLastCheck()
{
    // Pages already open keep their own copies; only pages built afterwards start without a
    // result.
    keptCheck() = {};
}

// The three members start from the kept result, so a page opened after a successful check shows
// its version, address and date at once.
SoftwareUpdateScreen::SoftwareUpdateScreen(QWidget *parent)
    : SettingsDetailPage(parent), m_latestVersion(keptCheck().latestVersion), m_downloadUrl(keptCheck().downloadUrl),
      m_lastChecked(keptCheck().lastChecked)
{
    // The stored preference is read once the page runs; until then the switch is inert.
    QTimer::singleShot(0, this, [this] { loadAutoUpdate(); });
}

SoftwareUpdateScreen::~SoftwareUpdateScreen() = default;

QString SoftwareUpdateScreen::text(const QString &english)
{
    return AppLanguage::translate(textTable(), english);
}

// Each field is zero-padded: month 3 and day 5 become 03 and 05, and a year below 1000 is padded
// to four digits.
QString SoftwareUpdateScreen::formatDate(const QDate &date)
{
    // Built by hand: QLocale would give native digits in some languages.
    return QStringLiteral("%1/%2/%3")
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

bool SoftwareUpdateScreen::hasUpdate() const
{
    // A positive comparison means the latest version ranks above the running one; an equal or
    // lower latest version, or none at all, means no update.
    return m_latestVersion && SoftwareUpdateCheck::compareVersions(*m_latestVersion, appVersion()) > 0;
}

QString SoftwareUpdateScreen::statusText() const
{
    // A failed check outranks an earlier result, which may still be held in m_latestVersion.
    if (m_checkError)
        return *m_checkError;
    // Nothing is known until a check has succeeded.
    if (!m_latestVersion)
        return text(QStringLiteral("Unknown"));
    if (hasUpdate())
        return QStringLiteral("Nueva versión ") + *m_latestVersion;
    return text(QStringLiteral("You are already on the latest version"));
}

QString SoftwareUpdateScreen::lastCheckedText() const
{
    // Shown only once a check has succeeded.
    return m_lastChecked ? formatDate(m_lastChecked->date()) : QString();
}

QString SoftwareUpdateScreen::failureReason(const std::exception &error)
{
    // A short reason in words: never the address asked or an internal type name.
    if (dynamic_cast<const TimeoutError *>(&error))
        return text(QStringLiteral("The update server did not answer in time"));
    if (dynamic_cast<const ClientError *>(&error))
        return text(QStringLiteral("No connection to the update server"));
    if (dynamic_cast<const FormatError *>(&error))
        return text(QStringLiteral("The update server sent an unreadable answer"));
    // Every exception kind not matched above falls through to this wording.
    return text(QStringLiteral("The update server refused the request"));
}

QStringList SoftwareUpdateScreen::errorLines() const
{
    QStringList lines;
    // The load error comes first, then the save error; an entry's index in this list is the suffix
    // of its error rect in layoutPage and paintPage.
    for (const std::optional<QString> *error : {&m_loadError, &m_saveError})
        if (*error)
            lines.append(**error);
    return lines;
}

void SoftwareUpdateScreen::changed()
{
    // Selecting the current row again applies the header's rule. This is needed after hasUpdate()
    // changes, because rowCount() then moves between 2 and 3.
    selectRow(selectedRow());
}

int SoftwareUpdateScreen::selectableRows() const
{
    return rowCount();
}

QString SoftwareUpdateScreen::selectableRowName(int row) const
{
    // With no update, row 1 is the switch; with one, row 1 is the download button and row 2 the
    // switch.
    if (row == 0)
        return kRowCheck;
    if (row == 1 && hasUpdate())
        return kRowDownload;
    return kRowAuto;
}

void SoftwareUpdateScreen::loadAutoUpdate()
{
    // If the page has left the stack when the zero-delay timer fires, nothing is read and
    // m_settingsLoaded stays false, so setAutoUpdate stays a no-op.
    if (!onStack())
        return;
    try {
        // A missing key reads as off. On a failure m_autoUpdate stays false, but the switch still
        // becomes usable below.
        m_autoUpdate = KeyValueStore::instance().getBool(autoUpdateKey).value_or(false);
    } catch (const std::exception &error) {
        m_loadError = text(QStringLiteral("Could not load update settings")) + QStringLiteral(": ") + errorText(error);
    }
    m_settingsLoaded = true;
    changed();
}

void SoftwareUpdateScreen::setAutoUpdate(bool value)
{
    // Until the stored value has been read, a toggle would overwrite it with a guess, so the
    // toggle is dropped.
    if (!m_settingsLoaded)
        return;
    // The switch flips and repaints before the write; a failed write flips it back and shows the
    // save error.
    m_autoUpdate = value;
    m_saveError.reset();
    changed();
    try {
        KeyValueStore::instance().setBool(autoUpdateKey, value);
    } catch (const std::exception &error) {
        if (!onStack())
            return;
        m_autoUpdate = !value;
        m_saveError = text(QStringLiteral("Could not save update setting")) + QStringLiteral(": ") + errorText(error);
        changed();
    }
}

QCoro::Task<void> SoftwareUpdateScreen::checkForUpdates()
{
    // A second request while one runs is ignored, so there is at most one fetch and one spinner
    // subscription per page.
    if (m_checking)
        co_return;
    m_checking = true;
    m_checkError.reset();
    // Repaints on every clock tick, so the check button's busy state animates while the fetch
    // runs.
    m_spinner = AnimationClock::instance().subscribe(this, [this](qint64) { update(); });
    // Focus moves to the check button, the one row that exists in every state.
    selectRow(0);

    // The coroutine may resume after the page is destroyed; the QPointer is null by then, and no
    // member is touched.
    const QPointer<SoftwareUpdateScreen> self(this);
    std::optional<LatestUpdate> latest;
    QString failure;
    if (!PlaylistSyncApi::portalConfigured()) {
        // A build without a portal has nothing to ask: not a connection fault.
        failure = text(QStringLiteral("This version has no update server"));
    } else {
        try {
            // The task is created inside the try, so a throw while starting the fetch and a throw
            // while awaiting it reach the same handler.
            auto pending = SoftwareUpdateCheck::fetchLatest();
            latest = co_await std::move(pending);
        } catch (const std::exception &error) {
            // The log records the kind of failure, while the user sees failureReason's wording.
            devLog(QStringLiteral("Update check failed: ") + errorKind(error));
            failure = failureReason(error);
        }
    }
    // A closed page is left alone.
    if (!self || !self->onStack())
        co_return;
    if (latest) {
        m_latestVersion = latest->version;
        m_downloadUrl = latest->downloadUrl;
        m_lastChecked = QDateTime::currentDateTime();
        // Copied into the kept result so later pages see it. m_checkError was reset at the start,
        // so the status row shows this result.
        keptCheck() = {m_latestVersion, m_downloadUrl, m_lastChecked};
    } else {
        m_checkError =
            AppLanguage::translate(QStringLiteral("Could not check for updates")) + QStringLiteral(": ") + failure;
    }
    m_checking = false;
    AnimationClock::instance().unsubscribe(m_spinner);
    changed();
}

void SoftwareUpdateScreen::downloadUpdate()
{
    // With no address or an empty one there is nothing to open; paintPage disables the button in
    // the same case.
    if (!m_downloadUrl || m_downloadUrl->isEmpty())
        return;
    const QUrl url(*m_downloadUrl);
    // The scheme is lower-cased, so HTTPS or Http pass. Any other scheme, or an invalid URL, is
    // refused and reported in the status row.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"https" && scheme != u"http")) {
        m_checkError = text(QStringLiteral("La dirección de descarga no es válida"));
        changed();
        return;
    }
    // The check error stays after a launch that succeeded.
    if (QDesktopServices::openUrl(url) || !onStack())
        return;
    m_checkError = text(QStringLiteral("No se pudo abrir la descarga"));
    changed();
}

void SoftwareUpdateScreen::activateSelected()
{
    // Same mapping as selectableRowName: with no update, row 1 falls through to the switch.
    if (selectedRow() == 0) {
        checkForUpdates();
    } else if (selectedRow() == 1 && hasUpdate()) {
        downloadUpdate();
    } else {
        setAutoUpdate(!m_autoUpdate);
    }
}

void SoftwareUpdateScreen::tapped(const QString &name)
{
    if (name == kRowCheck)
        checkForUpdates();
    else if (name == kRowDownload)
        downloadUpdate();
    else if (name == kRowAuto)
        setAutoUpdate(!m_autoUpdate);
}

QString SoftwareUpdateScreen::backText() const
{
    return text(QStringLiteral("Back"));
}

// Order from top to bottom: current-version section, name, version, status, check button, then
// download only with an update, info section, last-checked only after a success, the switch, and
// one rect per errorLines entry.
PageLayout SoftwareUpdateScreen::layoutPage(const PageLayoutInput &input) const
{
    PageLayout layout;
    Column column(input, maxColumnWidth, scroll());
    layout.set(kSectionCurrent, column.next(kSectionHeight));
    column.skip(4);
    for (const QString &name : {kInfoName, kInfoVersion}) {
        layout.set(name, column.next(kRowHeight));
        column.skip(kRowGap);
    }
    if (m_checkError) {
        // The failure where the result would be, whole, however many lines it takes.
        const double lines = errorTextHeight(*m_checkError, statusValueWidth(column.content().width()));
        // The row grows to fit the wrapped error plus 12, the 6 above and below that paintPage
        // insets. At text scale 1 an error 60 high gives a row of 72; one 20 high keeps the 44
        // row.
        layout.set(kInfoStatus, column.nextMeasured(std::max(kRowHeight * column.textScale(), lines + 12)));
    } else {
        layout.set(kInfoStatus, column.next(kRowHeight));
    }
    column.skip(kRowGap);
    column.skip(8);
    layout.set(kRowCheck, column.next(kButtonHeight));
    if (hasUpdate()) {
        column.skip(kRowGap + 2);
        layout.set(kRowDownload, column.next(kButtonHeight));
    }
    column.skip(10);
    layout.set(kSectionInfo, column.next(kSectionHeight));
    column.skip(4);
    if (m_lastChecked) {
        layout.set(kInfoChecked, column.next(kRowHeight));
        column.skip(kRowGap);
    }
    layout.set(kRowAuto, column.next(kRowHeight));
    const QStringList errors = errorLines();
    if (!errors.isEmpty())
        column.skip(10);
    for (int i = 0; i < errors.size(); ++i)
        layout.set(kErrorPrefix + QString::number(i),
                   column.nextMeasured(errorTextHeight(errors[i], column.content().width())));
    column.skip(8);
    column.addFrame(layout);
    return layout;
}

void SoftwareUpdateScreen::paintPage(QPainter &painter, const PageLayout &layout)
{
    // In right-to-left layouts, version and date texts go through leftToRight; other texts are
    // passed as they are.
    const Qt::LayoutDirection direction = layoutInput().direction;
    const bool rtl = direction == Qt::RightToLeft;
    const auto run = [rtl](const QString &value) { return rtl ? leftToRight(value) : value; };
    const QColor white = KestrovaTheme::current().colorScheme.onSurface;
    paintHeader(painter, layout, text(QStringLiteral("Software Update")), direction);

    painter.save();
    painter.setClipRect(layout.rect(kBody));
    paintSectionTitle(painter, layout.rect(kSectionCurrent), text(QStringLiteral("CURRENT VERSION")), direction);
    paintInfoRow(painter, layout.rect(kInfoName), text(QStringLiteral("App Name")), kAppName, white, false, direction);
    paintInfoRow(painter, layout.rect(kInfoVersion), versionLabel, run(appVersion()), white, false, direction);
    const QString status = hasUpdate() ? QStringLiteral("Nueva versión ") + run(*m_latestVersion) : statusText();
    if (m_checkError) {
        const QRectF row = layout.rect(kInfoStatus);
        paintInfoRow(painter, row, text(QStringLiteral("Status")), QString(), white, false, direction);
        const double width = statusValueWidth(row.width());
        // The error takes statusValueWidth of the row at the value side: the right edge for
        // left-to-right and the left edge for right-to-left, inset 16 from that edge.
        const QRectF value = rtl ? QRectF(row.left() + 16, row.top() + 6, width, row.height() - 12)
                                 : QRectF(row.right() - 16 - width, row.top() + 6, width, row.height() - 12);
        paintErrorText(painter, value, *m_checkError, direction);
    } else {
        // Green only for what a check has found.
        paintInfoRow(painter, layout.rect(kInfoStatus), text(QStringLiteral("Status")), status,
                     kestrovaColor(m_latestVersion ? KestrovaColors::secondary : KestrovaColors::fieldLabel), false,
                     direction);
    }
    // Disabled and shown as busy while a check runs.
    paintButton(painter, layout.rect(kRowCheck), text(QStringLiteral("Check for Updates")), selectedRow() == 0,
                !m_checking, m_checking);
    if (layout.has(kRowDownload))
        paintButton(painter, layout.rect(kRowDownload), QStringLiteral("Descargar / Actualizar"), selectedRow() == 1,
                    m_downloadUrl && !m_downloadUrl->isEmpty(), false);
    paintSectionTitle(painter, layout.rect(kSectionInfo), text(QStringLiteral("INFO")), direction);
    if (layout.has(kInfoChecked))
        paintInfoRow(painter, layout.rect(kInfoChecked), text(QStringLiteral("Last checked")), run(lastCheckedText()),
                     white, false, direction);
    // The switch stays inert until the preference is read. It counts as selected on the last row,
    // which is 1 or 2 depending on hasUpdate().
    paintSwitchRow(painter, layout.rect(kRowAuto), text(QStringLiteral("Auto-update")), m_autoUpdate, m_settingsLoaded,
                   selectedRow() == rowCount() - 1, direction);
    const QStringList errors = errorLines();
    for (int i = 0; i < errors.size(); ++i)
        paintErrorText(painter, layout.rect(kErrorPrefix + QString::number(i)), errors[i], direction);
    painter.restore();
}

} // namespace vk
