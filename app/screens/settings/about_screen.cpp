/*
 * Shows the About settings page: a column of rows in four titled sections covering the app, the
 * device identity and the active playlist, two of them action rows that open other screens. The
 * constructor starts the asynchronous device identity load and, through a zero timer, reads the
 * active playlist from the key-value store; each load stores its result in members and calls
 * relayout. rowValue builds each row's text from those members, with a translated "Loading..."
 * until the identity arrives, and shownValue forces left-to-right runs for right-to-left layouts.
 * If the identity load fails, layout and painting show a single error text instead of any row.
 */
#include "screens/settings/about_screen.h"

#include "base/app_version.h"
#include "base/errors.h"
#include "base/key_value_store.h"
#include "prefs/app_language.h"
#include "screens/settings/detail_page_parts.h"
#include "screens/settings/software_update_screen.h"
#include "services/saved_service_lookup.h"
#include "services/software_update_check.h"
#include "ui/kestrova_theme.h"
#include "ui/page_navigator.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <array>

namespace vk {

using namespace detail_page;

namespace {

// The table is built once, on first use.
const TranslationTable &textTable()
{
    static const TranslationTable table(translation_data::about());
    return table;
}

const QString kAppName = QStringLiteral("VELMORA KESTROVA");
const QString kRowPrefix = QStringLiteral("row:");
const QString kSectionPrefix = QStringLiteral("section:");
const QString kFailure = QStringLiteral("failure");

// The sections: their title and their first row.
struct Section {
    const char *title;
    int firstRow;
};
// layoutPage puts a section title before the row whose index equals firstRow, so these must rise
// in order; for example "DEVICE" comes before row 3.
constexpr std::array<Section, 4> kSections = {{
    {"APPLICATION", 0},
    {"DEVICE", 3},
    {"DEVICE IDENTIFIERS", 5},
    {"ACTIVE PLAYLIST INFO", 9},
}};

// The labels by row; the MAC and key rows appear twice, in two sections.
constexpr std::array<const char *, AboutScreen::rowCount> kLabels = {
    "App Name",    "Current Version", "Check for Updates", "MAC Address", "Device Key",
    "MAC Address", "Device Key",      "App Version",       "Device",      "Username",
    "Status",      "Expires In",      "Manage Playlists",
};

// Used by tapped and paintPage to pick the rows that act and are painted without a value.
bool isActionRow(int row)
{
    return row == AboutScreen::checkForUpdatesRow || row == AboutScreen::managePlaylistsRow;
}

constexpr double kRowHeight = 40;
constexpr double kRowGap = 6;
constexpr double kSectionHeight = 30;
constexpr double kSectionGap = 14;

} // namespace

AboutScreen::AboutScreen(std::function<void()> openPlaylistManager, QWidget *parent)
    : SettingsDetailPage(parent), m_openPlaylistManager(std::move(openPlaylistManager))
{
    // The identity task is started and left to run on its own; the playlist info is read on a
    // later event-loop turn.
    loadIdentity();
    QTimer::singleShot(0, this, [this] { loadActivePlaylistInfo(); });
}

AboutScreen::~AboutScreen() = default;

QString AboutScreen::text(const QString &english)
{
    return AppLanguage::translate(textTable(), english);
}

QCoro::Task<void> AboutScreen::loadIdentity()
{
    // The screen may be destroyed during the await, so this pointer is checked before members are
    // touched.
    const QPointer<AboutScreen> self(this);
    std::optional<DeviceIdentity> identity;
    QString failure;
    try {
        auto pending = DeviceIdentity::load();
        identity = co_await std::move(pending);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // A screen destroyed or no longer shown by then drops the result.
    if (!self || !self->stillShown())
        co_return;
    // Exactly one of the identity and its error is set here.
    if (identity)
        m_identity = identity;
    else
        m_identityError = failure;
    relayout();
}

void AboutScreen::loadActivePlaylistInfo()
{
    if (!stillShown())
        return;
    // An unreadable store leaves the empty values.
    try {
        const KeyValueStore &store = KeyValueStore::instance();
        m_name = store.getString(active_keys::name).value_or(QString()).trimmed();
        // The "expires" key wins; "expDate" is read only when "expires" is absent, not when it is
        // empty.
        std::optional<QString> expiry = store.getString(active_keys::expires);
        if (!expiry)
            expiry = store.getString(active_keys::expDate);
        m_expiry = expiry.value_or(QString()).trimmed();
    } catch (const std::exception &) {
        m_name.clear();
        m_expiry.clear();
    }
    relayout();
}

QString AboutScreen::failureText() const
{
    if (!m_identityError)
        return {};
    // The translated prefix, a colon and the error's text.
    return text(QStringLiteral("Could not load device identity")) + QStringLiteral(": ") + *m_identityError;
}

QString AboutScreen::rowLabel(int row) const
{
    // An index outside 0 to rowCount - 1 gives an empty label.
    if (row < 0 || row >= rowCount)
        return {};
    return text(QString::fromLatin1(kLabels[size_t(row)]));
}

QString AboutScreen::rowValue(int row) const
{
    const QString loading = text(QStringLiteral("Loading..."));
    switch (row) {
    case 0:
        return kAppName;
    case 1:
        // "Latest Version" only once a check of this run has found no newer one.
        return SoftwareUpdateCheck::knownUpToDate()
                   ? appVersion() + QStringLiteral(" - ") + text(QStringLiteral("Latest Version"))
                   : appVersion();
    // The MAC and key rows of both sections share their values.
    case 3:
    case 5:
        return m_identity ? m_identity->mac : loading;
    case 4:
    case 6:
        return m_identity ? m_identity->key : loading;
    case 7:
        return QStringLiteral("v") + appVersion();
    case 8:
        return m_identity ? m_identity->model : loading;
    case 9:
        // An empty name shows "-" and makes the status row "Disabled".
        return m_name.isEmpty() ? QStringLiteral("-") : m_name;
    case 10:
        return text(m_name.isEmpty() ? QStringLiteral("Disabled") : QStringLiteral("Active"));
    case 11:
        // No playlist has no expiry, whatever an old expiry key still holds.
        if (m_name.isEmpty() || m_expiry.isEmpty() || m_expiry == u"N/A")
            return text(QStringLiteral("Unlimited"));
        // A stored expiry is shown as it is, untranslated.
        return m_expiry;
    default:
        // Rows without a case, such as the action rows 2 and 12, have no value.
        return {};
    }
}

QString AboutScreen::shownValue(int row, Qt::LayoutDirection direction) const
{
    const QString value = rowValue(row);
    if (direction != Qt::RightToLeft)
        return value;
    switch (row) {
    // Only the version is wrapped left-to-right, so the translated suffix keeps the page's
    // direction.
    case 1:
        return SoftwareUpdateCheck::knownUpToDate()
                   ? leftToRight(appVersion()) + QStringLiteral(" - ") + text(QStringLiteral("Latest Version"))
                   : leftToRight(appVersion());
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        // Identity values are wrapped only once loaded, so "Loading..." keeps its direction; row 7
        // always holds a version and is always wrapped.
        return m_identity || row == 7 ? leftToRight(value) : value;
    case 11:
        // The translated "Unlimited" stays as it is; a real expiry is wrapped.
        return value == text(QStringLiteral("Unlimited")) ? value : leftToRight(value);
    default:
        return value;
    }
}

int AboutScreen::selectableRows() const
{
    // Every row can be selected, info rows included.
    return rowCount;
}

QString AboutScreen::selectableRowName(int row) const
{
    // For example, row 4 gives "row:4", the name layoutPage gives its rectangle and tapped parses
    // back.
    return kRowPrefix + QString::number(row);
}

void AboutScreen::activateRow(int row)
{
    // The row is selected first so the highlight follows, then the selection decides the action.
    selectRow(row);
    if (selectedRow() == checkForUpdatesRow) {
        if (PageNavigator *navigator = PageNavigator::of(this))
            navigator->push(new SoftwareUpdateScreen);
    } else if (selectedRow() == managePlaylistsRow) {
        if (m_openPlaylistManager)
            m_openPlaylistManager();
    }
}

void AboutScreen::activateSelected()
{
    activateRow(selectedRow());
}

void AboutScreen::tapped(const QString &name)
{
    // Only the action rows react to taps.
    if (name.startsWith(kRowPrefix)) {
        // Taps on info rows are ignored.
        const int row = name.mid(kRowPrefix.size()).toInt();
        if (isActionRow(row))
            activateRow(row);
    }
}

QString AboutScreen::backText() const
{
    return text(QStringLiteral("Back"));
}

PageLayout AboutScreen::layoutPage(const PageLayoutInput &input) const
{
    PageLayout layout;
    Column column(input, maxColumnWidth, scroll());
    // On failure only the error text and the frame are laid out, so no row or section rectangle
    // exists.
    if (m_identityError) {
        layout.set(kFailure, column.nextMeasured(errorTextHeight(failureText(), column.content().width())));
        column.addFrame(layout);
        return layout;
    }
    size_t section = 0;
    for (int row = 0; row < rowCount; ++row) {
        // Before row 3, for example: a 14 gap, a 30 high title, a 4 skip, then the 40 high row and
        // a 6 gap.
        if (section < kSections.size() && kSections[section].firstRow == row) {
            if (section > 0)
                column.skip(kSectionGap);
            layout.set(kSectionPrefix + QString::number(section), column.next(kSectionHeight));
            column.skip(4);
            ++section;
        }
        layout.set(kRowPrefix + QString::number(row), column.next(kRowHeight));
        column.skip(kRowGap);
    }
    // Extra space below the last row.
    column.skip(8);
    column.addFrame(layout);
    return layout;
}

void AboutScreen::paintPage(QPainter &painter, const PageLayout &layout)
{
    const Qt::LayoutDirection direction = layoutInput().direction;
    paintHeader(painter, layout, text(QStringLiteral("About")), direction);
    painter.save();
    // Clipped to the body so scrolled rows never paint over the header.
    painter.setClipRect(layout.rect(kBody));
    // The painter is restored on this early return too.
    if (m_identityError) {
        paintErrorText(painter, layout.rect(kFailure), failureText(), direction);
        painter.restore();
        return;
    }
    for (size_t section = 0; section < kSections.size(); ++section)
        paintSectionTitle(painter, layout.rect(kSectionPrefix + QString::number(section)),
                          text(QString::fromLatin1(kSections[section].title)), direction);
    // The colour passed for the values of the info rows.
    const QColor white = KestrovaTheme::current().colorScheme.onSurface;
    for (int row = 0; row < rowCount; ++row) {
        const QRectF rect = layout.rect(kRowPrefix + QString::number(row));
        if (isActionRow(row))
            paintActionRow(painter, rect, rowLabel(row), row == selectedRow(), direction);
        else
            paintInfoRow(painter, rect, rowLabel(row), shownValue(row, direction), white, row == selectedRow(),
                         direction);
    }
    painter.restore();
}

} // namespace vk
