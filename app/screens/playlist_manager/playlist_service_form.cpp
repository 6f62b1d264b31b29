/*
 * Draws the add/edit playlist form onto the manager's page and routes its input. Five line edits
 * hold name, URL, username, password and protection code, and their texts live in ManagerState's
 * form texts. Typing writes into those texts, and sync(), run on every changed signal, copies them
 * back into the edits and shows only the current tab's fields. layout() gives named rectangles
 * that placeChildren() and paint() both use. The remote's focus is a position string: "tabs",
 * "field.N" or "save". handleKey() and the event filter move that position and forward keys, and a
 * save goes through ManagerState.
 */
#include "screens/playlist_manager/playlist_service_form.h"

#include "base/errors.h"
#include "base/json_text.h"
#include "screens/playlist_manager/manager_state.h"
#include "screens/playlist_manager/manager_texts.h"
#include "services/playlist_sync_api.h"
#include "ui/animation_clock.h"
#include "ui/brand_logo.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/text_painter.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace vk {

namespace {

// Position and layout names. A field's position and its box share the name "field.N".
const QString kTabs = QStringLiteral("tabs");
const QString kSave = QStringLiteral("save");
const QString kFieldPrefix = QStringLiteral("field.");

constexpr double kHeaderTop = 8;
constexpr double kHeaderHeight = 44;
constexpr double kTabsTop = 64;
constexpr double kTabsHeight = 40;
constexpr double kPanelTop = 116;
constexpr double kPanelPadding = 20;
constexpr double kPanelSidePadding = 32;
constexpr double kLabelGap = 4;
constexpr double kMacWidth = 220;
constexpr double kTabFont = 14;
constexpr double kFieldFont = 15;

// For example, field 3 gives "field.3".
QString fieldName(int field)
{
    return kFieldPrefix + QString::number(field);
}

// "field.3" gives 3. "label.3" and "field.x" give nothing, the second because toInt fails.
std::optional<int> fieldOf(const QString &name)
{
    if (!name.startsWith(kFieldPrefix))
        return std::nullopt;
    bool ok = false;
    const int field = name.mid(kFieldPrefix.size()).toInt(&ok);
    return ok ? std::optional<int>(field) : std::nullopt;
}

// The text cut with an ellipsis to `width` (a name), or scaled down to fit it.
void drawFitted(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font, int align, bool scale)
{
    painter.save();
    painter.setFont(font);
    text::draw(painter, rect, Qt::Alignment(align), text, scale ? text::Role::Chip : text::Role::Title);
    painter.restore();
}

} // namespace

// ---- texts ----

QString PlaylistServiceForm::title()
{
    return managerText(QStringLiteral("AGREGAR LISTA DE REPRODUCCIÓN"));
}

QString PlaylistServiceForm::tabText(bool xtream)
{
    return managerText(xtream ? QStringLiteral("XTREAM-CODES-API") : QStringLiteral("AGREGAR URL M3U"));
}

QString PlaylistServiceForm::label(int field, bool xtream)
{
    // Any number above 3 falls to the protection-code label.
    switch (field) {
    case 0:
        return managerText(QStringLiteral("Nombre de la lista"));
    case 1:
        return managerText(xtream ? QStringLiteral("URL + Puerto") : QStringLiteral("Entra en M3U"));
    case 2:
        return managerText(QStringLiteral("Nombre de usuario"));
    case 3:
        return managerText(QStringLiteral("Contraseña"));
    default:
        return managerText(QStringLiteral("Código de protección de la lista"));
    }
}

QString PlaylistServiceForm::hint(int field, bool xtream)
{
    switch (field) {
    case 1:
        // Only field 1 has an example address, and that address is not translated. Fields 0, 2 and
        // 3 reuse their label as placeholder.
        return xtream ? QStringLiteral("http://server:8080")
                      : QStringLiteral("http://tv.velmorakestrova.com/get.php?username=...&type=m3u_plus");
    case 4:
        return managerText(QStringLiteral("El mismo código configurado en la web"));
    default:
        return label(field, xtream);
    }
}

// ---- layout ----

QList<int> PlaylistServiceForm::visibleFields(bool xtream)
{
    // Without a portal nothing could be locked by a protection code.
    if (!PlaylistSyncApi::portalConfigured())
        return xtream ? QList<int>{0, 1, 2, 3} : QList<int>{0, 1};
    // M3U never shows username or password. Field 4 appears only when a portal is configured.
    return xtream ? QList<int>{0, 1, 2, 3, 4} : QList<int>{0, 1, 4};
}

double PlaylistServiceForm::fieldWidth(double bodyWidth, bool xtream)
{
    // Below narrowBelow the field takes the whole body. Otherwise two columns share the capped
    // body, for example a 900-unit body in Xtream mode gives (900 − 140) / 2 = 380, held between
    // 220 and 450.
    if (bodyWidth < narrowBelow)
        return bodyWidth;
    const double width = (std::min(bodyWidth, maxBodyWidth) - (xtream ? 140 : 100)) / 2;
    return std::clamp(width, 220.0, 450.0);
}

PageLayout PlaylistServiceForm::layout(const ServiceFormLayoutInput &input)
{
    const double canvasWidth = input.canvas.width();
    // Content is the body capped at maxBodyWidth and centred on the canvas.
    const double bodyWidth = canvasWidth - 2 * sidePadding;
    const bool narrow = bodyWidth < narrowBelow;
    const double contentWidth = std::min(bodyWidth, maxBodyWidth);
    const double left = (canvasWidth - contentWidth) / 2;
    // Every rectangle is worked out left to right and mirrored here for right-to-left, so the code
    // below never branches on direction.
    const auto put = [&](PageLayout &out, const QString &name, const QRectF &rect) {
        out.set(name, CanvasMapper::mirrored(rect, canvasWidth, input.direction));
    };
    PageLayout out;

    // Header: word mark, separator, title, MAC (wide only), back button.
    const QSizeF logo = BrandLogo::naturalSize(headerLogoSize);
    // The word mark takes at most a third of the content width.
    const double logoWidth = std::min(logo.width(), contentWidth / 3);
    double x = left;
    put(out, QStringLiteral("logo"), QRectF(x, kHeaderTop, logoWidth, kHeaderHeight));
    x += logoWidth + 8;
    put(out, QStringLiteral("separator"), QRectF(x, kHeaderTop, 12, kHeaderHeight));
    x += 20;
    // The back button is a square as tall as the header, placed at the content's right end. The
    // title gets whatever space is left before the MAC or the back button.
    const double backLeft = left + contentWidth - kHeaderHeight;
    double titleRight = backLeft - 12;
    if (!narrow) {
        put(out, QStringLiteral("mac"), QRectF(titleRight - kMacWidth, kHeaderTop, kMacWidth, kHeaderHeight));
        titleRight -= kMacWidth + 12;
    }
    // On a very tight canvas the title's width clamps at zero instead of going negative.
    put(out, QStringLiteral("title"), QRectF(x, kHeaderTop, std::max(0.0, titleRight - x), kHeaderHeight));
    put(out, QStringLiteral("back"), QRectF(backLeft, kHeaderTop, kHeaderHeight, kHeaderHeight));

    // Tabs, centred; in right to left the M3U tab sits on the right.
    const QFontMetricsF tabMetrics(KestrovaTheme::current().font(kTabFont, QFont::Bold));
    // Each tab is its text's width plus 16, but never narrower than the underline drawn beneath
    // it.
    const double m3uWidth = std::max(underlineWidth, tabMetrics.horizontalAdvance(tabText(false)) + 16);
    const double xtreamWidth = std::max(underlineWidth, tabMetrics.horizontalAdvance(tabText(true)) + 16);
    const double tabsLeft = left + (contentWidth - (m3uWidth + tabGap + xtreamWidth)) / 2;
    put(out, QStringLiteral("tab.m3u"), QRectF(tabsLeft, kTabsTop, m3uWidth, kTabsHeight));
    put(out, QStringLiteral("tab.xtream"), QRectF(tabsLeft + m3uWidth + tabGap, kTabsTop, xtreamWidth, kTabsHeight));

    // Fields flow left to right and wrap, fieldGap apart both ways.
    const double width = fieldWidth(bodyWidth, input.xtream);
    const double side = narrow ? 0 : kPanelSidePadding;
    const double innerLeft = left + side;
    const double innerRight = left + contentWidth - side;
    const double block = labelHeight + kLabelGap + fieldHeight;
    // The widest row sits in the middle of the panel.
    const int count = int(visibleFields(input.xtream).size());
    // Columns are as many fields as fit with gaps between them, clamped to 1..count. For example,
    // with a 20-unit gap, an 800-unit inner width and 380-unit fields, (800 + 20) / 400 = 2.05
    // gives 2 columns. The 0.01 absorbs rounding.
    const int columns =
        std::clamp(int(std::floor((innerRight - innerLeft + fieldGap + 0.01) / (width + fieldGap))), 1, count);
    // Centres the widest row in the panel, but never lets it start left of the inner edge.
    const double flowLeft =
        std::max(innerLeft, innerLeft + (innerRight - innerLeft - (columns * width + (columns - 1) * fieldGap)) / 2);
    double fx = flowLeft;
    double fy = kPanelTop + kPanelPadding;
    QList<std::pair<int, QPointF>> placed;
    for (const int field : visibleFields(input.xtream)) {
        // A field wraps when it would pass the right edge, except as the first of a row. A field
        // wider than the panel therefore still gets a row of its own.
        if (fx > flowLeft && fx + width > innerRight + 0.01) {
            fx = flowLeft;
            fy += block + fieldGap;
        }
        placed.append({field, QPointF(fx, fy)});
        fx += width + fieldGap;
    }
    // The panel ends one padding below the last row.
    const double panelBottom = fy + block + kPanelPadding;
    put(out, QStringLiteral("panel"), QRectF(left, kPanelTop, contentWidth, panelBottom - kPanelTop));
    for (const auto &[field, at] : placed) {
        put(out, QStringLiteral("label.") + QString::number(field), QRectF(at, QSizeF(width, labelHeight)));
        put(out, fieldName(field), QRectF(at.x(), at.y() + labelHeight + kLabelGap, width, fieldHeight));
    }

    double y = panelBottom + 10;
    // The error row, 22 units tall, exists only while there is an error, and it pushes the save
    // button down.
    if (input.error) {
        put(out, QStringLiteral("error"), QRectF(left, y, contentWidth, 22));
        y += 22 + 6;
    }
    put(out, QStringLiteral("save"), QRectF(left, y + 2, contentWidth, fieldHeight));
    return out;
}

// ---- life cycle ----

PlaylistServiceForm::PlaylistServiceForm(std::shared_ptr<ManagerState> state, KestrovaPage *page)
    : QObject(page), m_state(std::move(state)), m_page(page)
{
    // All five edits always exist. Those outside the current tab are just hidden, and fields 3 and
    // 4 echo as password dots.
    for (int field = 0; field < 5; ++field) {
        auto *edit = new QLineEdit(page);
        edit->setObjectName(QStringLiteral("serviceField%1").arg(field));
        edit->setFrame(false);
        if (field == 3 || field == 4)
            edit->setEchoMode(QLineEdit::Password);
        edit->hide();
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, [this, field](const QString &value) {
            // While sync() copies the state into the edits, their textChanged signals are ignored,
            // so only user typing writes into the state.
            if (!m_syncing)
                text(field) = value;
        });
        m_edits[size_t(field)] = edit;
    }
    // The page is filtered too, so that Tab reaches the form (see eventFilter).
    page->installEventFilter(this);
    // The hook holds a QPointer, so an edit request after the form is gone does nothing. The
    // destructor also clears it.
    m_state->setEditHook([self = QPointer<PlaylistServiceForm>(this)](const PlaylistServiceEntry &entry) {
        if (self)
            self->editService(entry);
    });
    // The edits start hidden and empty; the first change of the state fills
    // them (no relayout here: the page may still be making its members).
    connect(m_state.get(), &ManagerState::changed, this, &PlaylistServiceForm::sync);
}

PlaylistServiceForm::~PlaylistServiceForm()
{
    m_state->setEditHook({});
}

// Returns a reference into the state's form texts, so a write here changes what the save will
// send. Any field above 3 maps to the protection code.
QString &PlaylistServiceForm::text(int field) const
{
    ServiceFormTexts &texts = m_state->formTexts();
    switch (field) {
    case 0:
        return texts.name;
    case 1:
        return texts.url;
    case 2:
        return texts.username;
    case 3:
        return texts.password;
    default:
        return texts.protectionCode;
    }
}

void PlaylistServiceForm::openAddPlaylistForm()
{
    m_state->setEditingServiceId(std::nullopt);
    m_state->formTexts() = {};
    m_state->setXtreamForm(false);
    m_state->setFormError(std::nullopt);
    m_state->setFormShown(true);
    m_position = fieldName(0);
    m_highlightXtream = false;
    // The rebuild runs sync(), which shows the edits before moveTo focuses field 0. A hidden
    // widget would not take the focus.
    m_state->rebuild();
    // The highlighted field has the keys, and its caret shows, from the first key.
    moveTo(m_position, true);
}

QCoro::Task<void> PlaylistServiceForm::editService(PlaylistServiceEntry entry)
{
    // The form may be deleted during the read. The QPointer detects that, and the local shared
    // pointer keeps the state usable for the check.
    const QPointer<PlaylistServiceForm> self(this);
    const std::shared_ptr<ManagerState> state = m_state;
    std::optional<QJsonObject> record;
    std::optional<QString> failure;
    try {
        auto read = PlaylistServices::readServiceDetails(entry.id);
        record = co_await std::move(read);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // A late result for a form or page that is gone is dropped silently.
    if (!self || state->ended())
        co_return;
    if (failure) {
        state->showMessage(PlaylistServices::serviceText(QStringLiteral("Could not edit service")) +
                           QStringLiteral(": ") + *failure);
        co_return;
    }
    // Reads one member of the fetched record as text. It is used only after the failure branch
    // returned, so the record is set.
    const auto member = [&record](const char *name) { return jsonValueText(record->value(QLatin1String(name))); };
    ServiceFormTexts texts;
    texts.name = entry.name;
    texts.url = member("url");
    texts.username = member("username");
    texts.password = member("password");
    // User agent, referrer and expiry have no edit but stay in the form texts, so they travel with
    // the next save.
    texts.userAgent = member("userAgent");
    texts.referrer = member("referrer");
    texts.expiryDate = member("expiryDate");
    // The account decides the tab, not the stored type.
    const bool xtream = !texts.username.isEmpty() || !texts.password.isEmpty();
    // The texts are set before the form is shown and rebuilt, so the sync() run by rebuild copies
    // them into the edits.
    state->setEditingServiceId(entry.id);
    state->formTexts() = texts;
    state->setXtreamForm(xtream);
    state->setFormError(std::nullopt);
    state->setFormShown(true);
    m_position = fieldName(0);
    m_highlightXtream = xtream;
    state->rebuild();
    moveTo(m_position, true);
}

void PlaylistServiceForm::cancelAddPlaylistForm()
{
    // closeForm() empties the texts and rebuilds. The resulting sync() hides the edits and gives
    // the focus back to the page.
    m_state->closeForm();
}

// Follows the state: texts into the edits, the tab's fields shown, the focus kept.
void PlaylistServiceForm::sync()
{
    const bool shown = m_state->formShown();
    const QList<int> fields = visibleFields(m_state->xtreamForm());
    m_syncing = true;
    for (int field = 0; field < 5; ++field) {
        QLineEdit *edit = m_edits[size_t(field)];
        // setText also drops the undo history, so nothing typed comes back.
        if (edit->text() != text(field))
            edit->setText(text(field));
        // An edit is visible only while the form is open and its field belongs to the current tab.
        edit->setVisible(shown && fields.contains(field));
    }
    m_syncing = false;
    // If the highlighted field vanished, for example field.2 after switching to M3U, the highlight
    // falls back to the tabs.
    if (shown && !positions().contains(m_position))
        m_position = kTabs;
    // Once the form hides, a hidden edit must not keep the keyboard, so the page takes the focus
    // back.
    if (!shown && m_page && m_page->focusWidget() && m_page->focusWidget() != m_page)
        m_page->setFocus();
    updateSpinner();
    if (m_page)
        m_page->relayout();
}

void PlaylistServiceForm::updateSpinner()
{
    // Repaints come from the animation clock only while the form is open and a save runs. Once
    // either stops, the subscription is dropped.
    const bool spinning = m_state->formShown() && m_state->playlistServices().isSaving();
    if (spinning && !m_spinner) {
        m_spinner = AnimationClock::instance().subscribe(this, [this](qint64) {
            if (m_page)
                m_page->update();
        });
    } else if (!spinning && m_spinner) {
        AnimationClock::instance().unsubscribe(m_spinner);
        m_spinner = {};
    }
}

// ---- the remote's focus ----

QStringList PlaylistServiceForm::positions() const
{
    // The order of remote moves. For M3U with a portal it is tabs, field.0, field.1, field.4,
    // save.
    QStringList out{kTabs};
    for (const int field : visibleFields(m_state->xtreamForm()))
        out.append(fieldName(field));
    out.append(kSave);
    return out;
}

std::optional<int> PlaylistServiceForm::formFocusIndex() const
{
    return fieldOf(m_position);
}

void PlaylistServiceForm::moveTo(const QString &position, bool focusField)
{
    m_position = position;
    // Only a field position with focusField set hands the focus to its edit. Every other case
    // gives it to the page, whose handleKey then receives the keys.
    if (const std::optional<int> field = fieldOf(position); field && focusField)
        m_edits[size_t(*field)]->setFocus(Qt::OtherFocusReason);
    else if (m_page)
        m_page->setFocus(Qt::OtherFocusReason);
    if (m_page)
        m_page->update();
}

void PlaylistServiceForm::moveBy(int delta)
{
    const QStringList all = positions();
    // An unknown position counts as the first. The clamp keeps Up at the tabs and Down at the save
    // button.
    const int at = std::max(0, int(all.indexOf(m_position)));
    moveTo(all[std::clamp(at + delta, 0, int(all.size()) - 1)], true);
}

void PlaylistServiceForm::selectTab(bool xtream)
{
    // Back to M3U drops the account: an M3U service has no user or password.
    if (!xtream) {
        m_state->formTexts().username.clear();
        m_state->formTexts().password.clear();
    }
    // Switching tabs clears any error from the other tab.
    m_state->setXtreamForm(xtream);
    m_state->setFormError(std::nullopt);
    m_highlightXtream = xtream;
    m_state->rebuild();
}

void PlaylistServiceForm::startSave()
{
    if (m_state->playlistServices().isSaving())
        return;
    m_state->saveCurrentService();
}

bool PlaylistServiceForm::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    // Back closes the form at once, discarding anything typed.
    if (isBackKey(key)) {
        cancelAddPlaylistForm();
        return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Backtab || (key == Qt::Key_Tab && event->modifiers() & Qt::ShiftModifier)) {
        moveBy(-1);
        return true;
    }
    if (key == Qt::Key_Down || key == Qt::Key_Tab) {
        moveBy(1);
        return true;
    }
    const std::optional<int> field = formFocusIndex();
    QLineEdit *edit = field ? m_edits[size_t(*field)] : nullptr;
    const bool editFocused = edit && edit->hasFocus();
    // On the tabs, Left and Right only move the highlight, and Enter selects. Right in
    // left-to-right gives Xtream, and Right in right-to-left gives M3U, because there M3U is the
    // right-hand tab.
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        if (m_position == kTabs) {
            // Visual order: the M3U tab is the left one, the right one in right to left.
            const bool rtl = m_page && m_page->layoutDirection() == Qt::RightToLeft;
            m_highlightXtream = (key == Qt::Key_Right) != rtl;
            if (m_page)
                m_page->update();
            return true;
        }
        // A highlighted but unfocused field takes the focus, and the same key is sent to it so the
        // caret moves immediately.
        if (edit && !editFocused) {
            edit->setFocus(Qt::OtherFocusReason);
            QKeyEvent copy(event->type(), key, event->modifiers(), event->text(), event->isAutoRepeat());
            QCoreApplication::sendEvent(edit, &copy);
            return true;
        }
        // Any other position leaves Left and Right to the page.
        return false;
    }
    if (isEnterKey(key)) {
        // Enter selects the highlighted tab, saves on the button, focuses an unfocused field, or
        // moves on from a focused one.
        if (m_position == kTabs)
            selectTab(m_highlightXtream);
        else if (m_position == kSave)
            startSave();
        else if (edit && !editFocused)
            edit->setFocus(Qt::OtherFocusReason);
        else
            moveBy(1);
        return true;
    }
    // The first printable key on a highlighted field both focuses it and is typed into it.
    if (edit && !editFocused && isFieldEditKey(event)) {
        edit->setFocus(Qt::OtherFocusReason);
        QKeyEvent copy(event->type(), key, event->modifiers(), event->text(), event->isAutoRepeat());
        QCoreApplication::sendEvent(edit, &copy);
        return true;
    }
    return false;
}

bool PlaylistServiceForm::eventFilter(QObject *watched, QEvent *event)
{
    const auto found = std::find(m_edits.begin(), m_edits.end(), watched);
    if (found != m_edits.end()) {
        if (event->type() == QEvent::FocusIn) {
            // A click into a field makes it the highlighted one.
            m_position = fieldName(int(found - m_edits.begin()));
            if (m_page)
                m_page->update();
        } else if (event->type() == QEvent::KeyPress) {
            auto *keyEvent = static_cast<QKeyEvent *>(event);
            const int key = keyEvent->key();
            // The field keeps typing, Backspace and Left/Right; the form takes
            // the keys that move between positions, Enter and closing.
            if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Tab || key == Qt::Key_Backtab ||
                isEnterKey(key) || isBackKey(key)) {
                handleKey(keyEvent);
                return true;
            }
        }
        return false;
    }
    if (watched == m_page && event->type() == QEvent::KeyPress && m_state->formShown()) {
        // Tab would otherwise go to Qt's own focus chain before the page sees it.
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        // Only Tab and Backtab are taken from the page, and only while the form is open.
        if (keyEvent->key() == Qt::Key_Tab || keyEvent->key() == Qt::Key_Backtab) {
            handleKey(keyEvent);
            return true;
        }
    }
    return false;
}

void PlaylistServiceForm::handleTap(const QString &name)
{
    if (name == QLatin1String("back")) {
        cancelAddPlaylistForm();
    } else if (name == QLatin1String("tab.m3u") || name == QLatin1String("tab.xtream")) {
        // A tab tap both selects the tab and leaves the highlight on the tabs.
        m_position = kTabs;
        selectTab(name == QLatin1String("tab.xtream"));
    } else if (name == kSave) {
        m_position = kSave;
        // The page takes the focus so that no edit keeps receiving typing while the save runs.
        if (m_page)
            m_page->setFocus(Qt::MouseFocusReason);
        startSave();
    } else if (name.startsWith(QLatin1String("label."))) {
        // "label." is six characters, so "label.3" focuses field.3.
        moveTo(fieldName(name.mid(6).toInt()), true);
    }
}

void PlaylistServiceForm::handleHover(const QString &name, QPointF)
{
    if (!m_page)
        return;
    if (name == QLatin1String("back"))
        QToolTip::showText(QCursor::pos(), managerText(QStringLiteral("Volver")), m_page);
    else
        QToolTip::hideText();
}

// ---- page hand-over ----

PageLayout PlaylistServiceForm::layoutFor(const PageLayoutInput &input) const
{
    // The error flag decides whether layout() reserves the error row.
    return layout(
        ServiceFormLayoutInput{input.size, input.direction, m_state->xtreamForm(), m_state->formError().has_value()});
}

void PlaylistServiceForm::placeChildren(const CanvasMapper &mapper, const PageLayout &layout)
{
    for (int field = 0; field < 5; ++field) {
        QLineEdit *edit = m_edits[size_t(field)];
        const QString name = fieldName(field);
        // Fields outside the current tab have no rectangle and are left where they were, hidden.
        if (!layout.has(name))
            continue;
        // Inset by 3 units so the edit sits inside the rounded box that paint() draws.
        mapper.place(edit, layout.rect(name).adjusted(3, 3, -3, -3), kFieldFont);
        // The page draws the field's box and its highlight; "•" hides secrets.
        edit->setStyleSheet(edit->styleSheet() +
                            QStringLiteral("QLineEdit, QLineEdit:focus { border: none; background: transparent; "
                                           "lineedit-password-character: 8226; }"));
        // The placeholder follows the tab, because field 1's hint differs between M3U and Xtream.
        edit->setPlaceholderText(hint(field, m_state->xtreamForm()));
    }
}

void PlaylistServiceForm::paint(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool xtream = m_state->xtreamForm();
    const QColor white(Qt::white);
    const QColor dimmed = kestrovaColor(KestrovaColors::white, 0.5);
    const QColor accent = kestrovaColor(KestrovaColors::accent);
    const bool rtl = m_page && m_page->layoutDirection() == Qt::RightToLeft;
    // Absolute: a painter on a right-to-left page would swap left and right back.
    const int start = int(rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // Header.
    const double scale = paintScale(painter);
    // The logo image is cached and rendered again only when the brand logo changed or the
    // painter's scale did.
    if (!BrandLogo::isCurrent(m_logo) || !qFuzzyCompare(m_logoScale, scale)) {
        m_logo = BrandLogo::render(headerLogoSize, false, scale);
        m_logoScale = scale;
    }
    const QRectF logoBox = layout.rect(QStringLiteral("logo"));
    const QSizeF logoSize(m_logo.width() / scale, m_logo.height() / scale);
    // The logo is shrunk to its box but never enlarged.
    const double fit = std::min(1.0, logoBox.width() / logoSize.width());
    const QSizeF drawn = logoSize * fit;
    painter.drawImage(QRectF(logoBox.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), m_logo);
    painter.setPen(dimmed);
    painter.setFont(theme.font(18));
    painter.drawText(layout.rect(QStringLiteral("separator")), Qt::AlignCenter, QStringLiteral("|"));
    painter.setPen(white);
    // Without the MAC rectangle, which means a narrow page, the title is scaled to fit instead of
    // cut.
    drawFitted(painter, layout.rect(QStringLiteral("title")), title(), theme.font(16, QFont::Bold), start,
               !layout.has(QStringLiteral("mac")));
    if (layout.has(QStringLiteral("mac"))) {
        const auto &identity = m_state->playlistServices().loadedIdentity();
        painter.setPen(kestrovaColor(KestrovaColors::fieldLabel));
        painter.setFont(theme.font(12));
        // The MAC is aligned to the side opposite the title, against the back button. It shows
        // "..." until the identity is loaded.
        text::draw(painter, layout.rect(QStringLiteral("mac")),
                   Qt::Alignment(int(rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignAbsolute | Qt::AlignVCenter),
                   QStringLiteral("MAC: ") + (identity ? identity->mac : QStringLiteral("...")), text::Role::Number);
    }
    const QRectF back = layout.rect(QStringLiteral("back"));
    painter.setPen(QPen(kestrovaColor(KestrovaColors::white, 0.3), 1));
    painter.setBrush(kestrovaColor(KestrovaColors::surface, 0.8));
    painter.drawEllipse(back.adjusted(4, 4, -4, -4));
    icons::back(painter, QRectF(back.center() - QPointF(8, 8), QSizeF(16, 16)), white, rtl,
                {.shaft = 1, .head = 0.375, .penWidth = 2, .oneOutline = true});

    // Tabs.
    for (const bool tabXtream : {false, true}) {
        const QRectF rect = layout.rect(tabXtream ? QStringLiteral("tab.xtream") : QStringLiteral("tab.m3u"));
        // The underline marks the tab in the state. The focus ring below marks the remote's
        // highlight, which Left and Right can move elsewhere before Enter.
        const bool selected = tabXtream == xtream;
        painter.setPen(selected ? white : dimmed);
        painter.setFont(theme.font(kTabFont, QFont::Bold));
        text::draw(painter, rect.adjusted(0, 0, 0, -8), Qt::AlignCenter, tabText(tabXtream), text::Role::Chip);
        if (selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(accent);
            painter.drawRect(QRectF(rect.center().x() - underlineWidth / 2, rect.bottom() - underlineHeight,
                                    underlineWidth, underlineHeight));
        }
        if (m_position == kTabs && tabXtream == m_highlightXtream) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(theme.focusColor.isValid() ? theme.focusColor : white, 2));
            painter.drawRoundedRect(rect.adjusted(-6, -2, 6, 2), 8, 8);
        }
    }

    // Field panel: labels, the boxes the line edits sit in, the highlight.
    KestrovaPanelDecoration(std::nullopt, KestrovaBorder{kestrovaColor(KestrovaColors::white, 0.12), 1},
                            KestrovaCornerRadius::all(16))
        .paint(painter, layout.rect(QStringLiteral("panel")));
    for (const int field : visibleFields(xtream)) {
        const QRectF box = layout.rect(fieldName(field));
        painter.setPen(kestrovaColor(KestrovaColors::fieldLabel));
        painter.setFont(theme.font(12));
        text::drawWrapped(painter, layout.rect(QStringLiteral("label.") + QString::number(field)), Qt::Alignment(start),
                          label(field, xtream), 1);
        // A box is highlighted when it is the remote's position or when its edit has the keyboard.
        // Both can hold after a click.
        const bool highlighted = m_position == fieldName(field) || m_edits[size_t(field)]->hasFocus();
        painter.setBrush(kestrovaColor(KestrovaColors::fieldFill));
        painter.setPen(highlighted ? QPen(accent, 2) : QPen(kestrovaColor(KestrovaColors::white, 0.15), 1));
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 10, 10);
    }

    if (layout.has(QStringLiteral("error"))) {
        painter.setPen(kestrovaColor(KestrovaColors::error));
        painter.setFont(theme.font(13, QFont::DemiBold));
        // The error text wraps to at most three lines.
        text::drawWrapped(painter, layout.rect(QStringLiteral("error")), Qt::AlignHCenter | Qt::AlignVCenter,
                          m_state->formError().value_or(QString()), 3);
    }

    // Save button: a spinner and no label while a save runs.
    const QRectF save = layout.rect(kSave);
    const bool saving = m_state->playlistServices().isSaving();
    painter.setBrush(saving ? kestrovaColor(KestrovaColors::raisedFill, 0.5) : theme.raisedButton.fill);
    painter.setPen(m_position == kSave ? QPen(white, 2) : QPen(kestrovaColor(KestrovaColors::white, 0.2), 1));
    painter.drawRoundedRect(save, 12, 12);
    if (saving) {
        // The ring's angle comes from the clock's time. The subscription in updateSpinner is what
        // repaints it.
        icons::loadingRing(painter, QRectF(save.center() - QPointF(12, 12), QSizeF(24, 24)).adjusted(2, 2, -2, -2),
                           accent, icons::loadingRingDegrees(AnimationClock::instance().now()), 3);
    } else {
        painter.setPen(theme.raisedButton.foreground.isValid() ? theme.raisedButton.foreground : white);
        // The save button carries the form's title as its label.
        drawFitted(painter, save.adjusted(12, 0, -12, 0), title(), theme.font(15, QFont::Bold), Qt::AlignCenter, true);
    }
    painter.restore();
}

} // namespace vk
