/*
 * Draws and drives the dialogs over the playlist-server screen: an options list, a delete
 * confirmation, a protection-code prompt, a details view with an optional password toggle, and a
 * loading box. dialogLayout centres one box holding a title, a body and a row or column of buttons
 * named "button:N", and mirrors every rect for right-to-left. paint, taps, hovers and row moves
 * all read those names. m_focus indexes the highlighted button, and the code dialog uses -1 for
 * its text field. Options and delete close before acting on the screen; the code dialog answers a
 * shared outcome at most once.
 */
#include "screens/playlist_manager/change_server_overlays.h"

#include "prefs/app_language.h"
#include "screens/playlist_manager/change_server_screen.h"
#include "screens/playlist_manager/manager_texts.h"
#include "ui/animation_clock.h"
#include "ui/canvas_mapper.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/key_cursor.h"
#include "ui/text_painter.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>

namespace vk {

namespace {

// Canvas sizes shared by every dialog here; dialogLayout, paintTitle and paintButtons all read
// them, so changing one resizes all the dialogs alike.
constexpr double kPad = 24;
constexpr double kTitleFont = 19;
constexpr double kBodyFont = 14;
constexpr double kButtonFont = 14;
constexpr double kButtonHeight = 42;
constexpr double kButtonGap = 10;
// Button fills: plain blue, the focused blue, and the pink used only for the subclass's
// warningButton.
constexpr QRgb kButtonBlue = 0xFF123A5A;
constexpr QRgb kButtonBlueFocused = 0xFF1F6494;
constexpr QRgb kWarningPink = 0xFFFF5C8A;
// Translucent fill painted behind the boxed dialogs; the loading box paints its own value instead.
constexpr QRgb kScrim = 0xB0030912;

// The layout key of a button, e.g. "button:2". handleTap and handleHover read the index back with
// mid(7), the length of "button:", so the prefix and those calls must change together.
QString buttonName(int index)
{
    return QStringLiteral("button:") + QString::number(index);
}

// One line of the bold title font plus 6. It reads the current theme on every call, so each layout
// uses the theme in force at that time.
double titleHeight()
{
    return QFontMetricsF(KestrovaTheme::current().font(kTitleFont, QFont::Bold)).height() + 6;
}

// One body text line plus 10. DeleteConfirmOverlay uses it as its whole body; DetailsOverlay adds
// 8 more per detail line.
double bodyLine()
{
    return QFontMetricsF(KestrovaTheme::current().font(kBodyFont)).height() + 10;
}

} // namespace

// ---- shared look ----

PageLayout ChangeServerOverlay::dialogLayout(const PageLayoutInput &input, double bodyHeight, bool column,
                                             double width) const
{
    const QStringList labels = buttons();
    const double w = input.size.width();
    const double h = input.size.height();
    // Keeps at least 20 on each side, so on a narrow canvas the box shrinks below the width the
    // subclass asked for.
    const double boxWidth = std::min(width, w - 40);
    // In a column the buttons are stacked with gaps between them, e.g. 3 buttons take 3*42 + 2*10
    // = 146. In a row they take one button height, or 0 when there are no labels.
    const double buttonsHeight =
        column ? labels.size() * kButtonHeight + std::max<qsizetype>(0, labels.size() - 1) * kButtonGap
               : (labels.isEmpty() ? 0 : kButtonHeight);
    // The box holds, in order: the pad, the title, a 12 gap, the body, a 16 gap only when the body
    // has height, the buttons and the pad. A body of 0 therefore puts the buttons 12 under the
    // title.
    const double boxHeight = kPad + titleHeight() + 12 + bodyHeight + (bodyHeight > 0 ? 16 : 0) + buttonsHeight + kPad;
    // Centred, but the top is never above 10. A box taller than the canvas starts at 10 and runs
    // off the bottom instead.
    const QRectF box((w - boxWidth) / 2, std::max(10.0, (h - boxHeight) / 2), boxWidth, boxHeight);
    const double inner = boxWidth - 2 * kPad;
    PageLayout layout;
    // Every rect is computed left-to-right and mirrored here, so paint and hit tests get rects
    // already placed for the reading direction.
    auto put = [&](const QString &name, const QRectF &rect) {
        layout.set(name, CanvasMapper::mirrored(rect, w, input.direction));
    };
    put(QStringLiteral("box"), box);
    put(QStringLiteral("title"), QRectF(box.left() + kPad, box.top() + kPad, inner, titleHeight()));
    const double bodyTop = box.top() + kPad + titleHeight() + 12;
    put(QStringLiteral("body"), QRectF(box.left() + kPad, bodyTop, inner, bodyHeight));
    double y = bodyTop + bodyHeight + (bodyHeight > 0 ? 16 : 0);
    if (column) {
        for (int i = 0; i < labels.size(); ++i) {
            put(buttonName(i), QRectF(box.left() + kPad, y, inner, kButtonHeight));
            y += kButtonHeight + kButtonGap;
        }
    } else if (!labels.isEmpty()) {
        // Row buttons share the inner width equally. Two buttons in a 420 box (inner 372) are (372
        // - 10) / 2 = 181 wide each.
        const double each = (inner - (labels.size() - 1) * kButtonGap) / labels.size();
        for (int i = 0; i < labels.size(); ++i)
            put(buttonName(i), QRectF(box.left() + kPad + i * (each + kButtonGap), y, each, kButtonHeight));
    }
    return layout;
}

void ChangeServerOverlay::paint(QPainter &painter, const PageLayoutInput &input)
{
    // Rebuilt from the subclass's layout on each paint, so what is drawn matches what handleTap
    // hits.
    const PageLayout rects = layout(input);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The scrim reaches past the 92 % content to the window's edges.
    painter.fillRect(QRectF(-input.size.width(), -input.size.height(), 3 * input.size.width(), 3 * input.size.height()),
                     kestrovaColor(kScrim));
    const QRectF box = rects.rect(QStringLiteral("box"));
    painter.setPen(QPen(kestrovaColor(KestrovaColors::white, 0.14), 1));
    painter.setBrush(kestrovaColor(KestrovaColors::surface));
    painter.drawRoundedRect(box, 18, 18);
    // The body and title are painted first, then the buttons, inside the same saved painter state.
    paintBody(painter, rects);
    paintButtons(painter, rects);
    painter.restore();
}

void ChangeServerOverlay::paintTitle(QPainter &painter, const PageLayout &layout, const QString &title) const
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const QFont font = theme.font(kTitleFont, QFont::Bold);
    const QRectF rect = layout.rect(QStringLiteral("title"));
    painter.setFont(font);
    painter.setPen(theme.colorScheme.onSurface);
    const bool rtl = AppLanguage::isRtl();
    // AlignAbsolute makes Left and Right literal, so the side comes from AppLanguage::isRtl()
    // rather than being flipped again by the widget's direction.
    text::draw(painter, rect, Qt::AlignAbsolute | Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), title);
}

void ChangeServerOverlay::paintButtons(QPainter &painter, const PageLayout &layout) const
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const QStringList labels = buttons();
    const QFont font = theme.font(kButtonFont, QFont::DemiBold);
    for (int i = 0; i < labels.size(); ++i) {
        const QRectF rect = layout.rect(buttonName(i));
        // Only the index warningButton() returns is pink; focus then raises its opacity instead of
        // switching between the blues.
        const bool warning = i == warningButton();
        const bool focused = i == m_focus;
        // A focused button gets a thick white outline besides its brighter fill.
        painter.setPen(focused ? QPen(QColor(Qt::white), 2.5) : QPen(kestrovaColor(KestrovaColors::white, 0.12), 1));
        if (warning)
            painter.setBrush(kestrovaColor(kWarningPink, focused ? 1.0 : 0.85));
        else
            painter.setBrush(kestrovaColor(focused ? kButtonBlueFocused : kButtonBlue));
        painter.drawRoundedRect(rect, 10, 10);
        painter.setFont(font);
        painter.setPen(warning ? QColor(Qt::white) : theme.colorScheme.onSurface);
        text::draw(painter, rect.adjusted(6, 0, -6, 0), Qt::AlignCenter, labels[i], text::Role::Chip);
    }
}

bool ChangeServerOverlay::handleTap(QPointF point)
{
    const PageLayout rects = layout(m_screen.layoutInput());
    // Only rects whose names start with "button:" count, so the box, title and body are never
    // treated as buttons.
    const QString hit = rects.hitTest(point, QStringLiteral("button:"));
    if (!hit.isEmpty()) {
        // E.g. "button:1" gives 1. Focus moves to the tapped button before it acts, so activate
        // sees the same index the painter highlights.
        m_focus = hit.mid(7).toInt();
        activate(m_focus);
    } else if (!rects.rect(QStringLiteral("box")).contains(point)) {
        dismiss();
    }
    // Every tap is consumed, so nothing under the dialog receives it.
    return true;
}

void ChangeServerOverlay::handleHover(QPointF point)
{
    const QString hit = layout(m_screen.layoutInput()).hitTest(point, QStringLiteral("button:"));
    // Hover only moves the focus; moving off the buttons keeps the last one focused.
    if (!hit.isEmpty())
        m_focus = hit.mid(7).toInt();
}

void ChangeServerOverlay::moveInRow(int key)
{
    // Visual order: in right to left the first button is on the right.
    m_focus = KeyCursor::row(int(buttons().size()), m_screen.layoutDirection()).target(key, m_focus).value_or(m_focus);
}

// ---- options ----

QStringList OptionsOverlay::buttons() const
{
    return ChangeServerScreen::optionLabels();
}

PageLayout OptionsOverlay::layout(const PageLayoutInput &input) const
{
    // No body, the buttons in a column, and a box at most 400 wide.
    return dialogLayout(input, 0, true, 400);
}

void OptionsOverlay::paintBody(QPainter &painter, const PageLayout &layout)
{
    paintTitle(painter, layout, m_entry.name);
}

bool OptionsOverlay::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    if (isBackKey(key)) {
        close();
    } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
        // Up and Down walk the column. Every key returns true, so the page under the dialog
        // receives none.
        m_focus = KeyCursor::column(int(buttons().size())).target(key, m_focus).value_or(m_focus);
    } else if (isEnterKey(key)) {
        activate(m_focus);
    }
    return true;
}

void OptionsOverlay::activate(int button)
{
    // The screen reference and the entry are copied before close(), so runOption works only with
    // the copies and reads no overlay member afterwards.
    ChangeServerScreen &screen = m_screen;
    const PlaylistServiceEntry entry = m_entry;
    close();
    screen.runOption(entry, button);
}

// ---- delete confirmation ----

QString DeleteConfirmOverlay::question()
{
    return managerText(QStringLiteral("¿Borrar esta lista de reproducción?"));
}

QStringList DeleteConfirmOverlay::buttons() const
{
    return {AppLanguage::translate(QStringLiteral("Cancel")), managerText(QStringLiteral("Borrar"))};
}

PageLayout DeleteConfirmOverlay::layout(const PageLayoutInput &input) const
{
    // One body line for the question, with the buttons in a row.
    return dialogLayout(input, bodyLine(), false, 420);
}

void DeleteConfirmOverlay::paintBody(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    paintTitle(painter, layout, m_entry.name);
    painter.setFont(theme.font(kBodyFont));
    painter.setPen(kestrovaColor(KestrovaColors::text, 0.85));
    const bool rtl = AppLanguage::isRtl();
    text::drawWrapped(painter, layout.rect(QStringLiteral("body")),
                      Qt::AlignAbsolute | Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), question(), 1);
}

bool DeleteConfirmOverlay::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    if (isBackKey(key))
        close();
    else if (key == Qt::Key_Left || key == Qt::Key_Right)
        moveInRow(key);
    else if (isEnterKey(key))
        activate(m_focus);
    return true;
}

void DeleteConfirmOverlay::activate(int button)
{
    // Copied before close() for the same reason as in OptionsOverlay::activate.
    ChangeServerScreen &screen = m_screen;
    const PlaylistServiceEntry entry = m_entry;
    close();
    // Only this button deletes.
    if (button == 1)
        auto deleting = screen.state().deleteService(entry);
}

// ---- protection code ----

QString CodeOverlay::fieldLabel()
{
    return managerText(QStringLiteral("Código de protección"));
}

CodeOverlay::CodeOverlay(ChangeServerScreen &screen, std::shared_ptr<Outcome> outcome)
    : ChangeServerOverlay(screen), m_outcome(std::move(outcome))
{
    // A real password-mode QLineEdit on the screen, watched by this overlay's eventFilter, which
    // takes the keyboard at once.
    m_field = new QLineEdit(&screen);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(QString());
    m_field->setAccessibleName(fieldLabel());
    m_field->installEventFilter(this);
    m_field->show();
    m_field->setFocus(Qt::OtherFocusReason);
    // -1 marks the field, not a button, as the highlighted place; paintBody, placeFields and
    // handleKey all branch on it.
    m_focus = -1;
}

CodeOverlay::~CodeOverlay()
{
    // A page that goes with the dialog open answers "no code".
    finish(std::nullopt, false);
}

QStringList CodeOverlay::buttons() const
{
    return {AppLanguage::translate(QStringLiteral("Cancel")), PlaylistServices::serviceText(QStringLiteral("Confirm"))};
}

PageLayout CodeOverlay::layout(const PageLayoutInput &input) const
{
    // The label row is one 12-point line plus 4. The body holds the label and a 46-high field with
    // 2 to spare (48 - 46).
    const double label = QFontMetricsF(KestrovaTheme::current().font(12)).height() + 4;
    PageLayout rects = dialogLayout(input, label + 48, false, 420);
    const QRectF body = rects.rect(QStringLiteral("body"));
    // The label and field rects are added inside the body so that paintBody and placeFields can
    // find them by name.
    rects.set(QStringLiteral("label"), QRectF(body.left(), body.top(), body.width(), label));
    rects.set(QStringLiteral("field"), QRectF(body.left(), body.top() + label, body.width(), 46));
    return rects;
}

void CodeOverlay::placeFields(const CanvasMapper &mapper, const PageLayout &layout)
{
    // After finish the field is gone, and nothing is placed.
    if (!m_field)
        return;
    // Opened over a page that had no keys yet (or took them back while the
    // dialog was being made): the field is where the dialog starts.
    if (m_focus < 0 && !m_field->hasFocus() && m_screen.isVisible())
        m_field->setFocus(Qt::OtherFocusReason);
    mapper.place(m_field, layout.rect(QStringLiteral("field")), 16);
    // The same mask as the form's secret fields.
    m_field->setStyleSheet(m_field->styleSheet() + QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
}

void CodeOverlay::paintBody(QPainter &painter, const PageLayout &layout)
{
    // The title is fixed; the entry's name is not shown in this dialog.
    paintTitle(painter, layout, PlaylistServices::serviceText(QStringLiteral("Enter Admin PIN")));
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.setFont(theme.font(12));
    painter.setPen(theme.textField.label);
    const bool rtl = AppLanguage::isRtl();
    text::drawWrapped(painter, layout.rect(QStringLiteral("label")),
                      Qt::AlignAbsolute | Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), fieldLabel(), 1);
    if (m_focus < 0) {
        // The field is the highlighted place: the same mark the buttons get.
        painter.save();
        painter.setPen(QPen(QColor(Qt::white), 2.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(layout.rect(QStringLiteral("field")).adjusted(-4, -4, 4, 4), 10, 10);
        painter.restore();
    }
}

bool CodeOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // Keys typed in the field arrive here first. Enter answers with the typed text and Back with
    // no code, while Down or Tab leave the field. Every other key goes on to the line edit.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (isEnterKey(key->key())) {
            finish(m_field->text(), true);
            return true;
        }
        if (isBackKey(key->key())) {
            finish(std::nullopt, true);
            return true;
        }
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Tab) {
            // To the buttons, Confirm first.
            m_focus = 1;
            // The keyboard moves to the screen, so later keys reach handleKey, which drives the
            // buttons.
            m_screen.setFocus(Qt::OtherFocusReason);
            m_screen.update();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool CodeOverlay::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    if (isBackKey(key)) {
        finish(std::nullopt, true);
    } else if (key == Qt::Key_Up || key == Qt::Key_Backtab) {
        m_focus = -1;
        if (m_field)
            m_field->setFocus(Qt::OtherFocusReason);
    } else if ((key == Qt::Key_Left || key == Qt::Key_Right) && m_focus >= 0) {
        moveInRow(key);
    } else if (m_focus < 0 && m_field && isFieldEditKey(event)) {
        // The field is the highlighted place: what is typed goes into it,
        // even when the keyboard went elsewhere meanwhile.
        m_field->setFocus(Qt::OtherFocusReason);
        // The field receives a copy carrying the same key, modifiers, text and repeat flag.
        QKeyEvent copy(event->type(), key, event->modifiers(), event->text(), event->isAutoRepeat());
        QCoreApplication::sendEvent(m_field, &copy);
    } else if (isEnterKey(key)) {
        // Enter while the field is highlighted counts as Confirm (index 1).
        activate(m_focus < 0 ? 1 : m_focus);
    }
    return true;
}

void CodeOverlay::activate(int button)
{
    // 0 is Cancel and gives no code. Any other index confirms with the typed text, or with an
    // empty string once the field is gone; an empty string is an answer, unlike nullopt.
    if (button == 0)
        finish(std::nullopt, true);
    else
        finish(m_field ? m_field->text() : QString(), true);
}

// Every way out of the dialog ends here: it answers the outcome, wipes and drops the field, and
// then closes.
void CodeOverlay::finish(std::optional<QString> code, bool giveBackFocus)
{
    // completed() stops a second answer, e.g. from the destructor after Enter has already
    // answered.
    if (m_outcome && !m_outcome->done->completed()) {
        m_outcome->code = std::move(code);
        m_outcome->done->complete();
    }
    if (m_field) {
        // setText, not clear(): nothing typed stays behind for an undo.
        m_field->setText(QString());
        m_field->hide();
        m_field->deleteLater();
        // Nulling the pointer makes later calls (placeFields, activate, a second finish) skip the
        // field.
        m_field = nullptr;
        // The destructor passes false, so a page going away is not handed focus.
        if (giveBackFocus)
            m_screen.setFocus(Qt::OtherFocusReason);
    }
    close();
}

// ---- details ----

DetailsOverlay::DetailsOverlay(ChangeServerScreen &screen, QString title, QJsonObject record)
    : ChangeServerOverlay(screen), m_title(std::move(title)), m_record(std::move(record))
{
    // One read-only, frameless line edit per detail text, so the values can be selected and copied
    // but not edited. The number of lines is fixed here from the record as first shown.
    const QStringList texts = lines();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        auto *line = new QLineEdit(&screen);
        line->setReadOnly(true);
        // These lines take focus only from a click; their eventFilter hands the remote's keys back
        // to the dialog.
        line->setFocusPolicy(Qt::ClickFocus);
        line->setFrame(false);
        line->installEventFilter(this);
        line->show();
        m_lines.emplace_back(line);
    }
    refreshLines();
    // Close first: Enter on opening only closes.
    m_focus = int(buttons().size()) - 1;
}

DetailsOverlay::~DetailsOverlay()
{
    // QPointer entries are null if the lines are already deleted. Any line still alive has its
    // text wiped before deleteLater.
    for (const QPointer<QLineEdit> &line : m_lines) {
        if (line) {
            line->setText(QString());
            line->deleteLater();
        }
    }
}

bool DetailsOverlay::hasPassword() const
{
    // Only "xtream" records get the show or hide button; for all other records buttons() holds
    // just Close.
    return PlaylistServices::serviceType(m_record) == u"xtream";
}

QStringList DetailsOverlay::lines() const
{
    return ChangeServerScreen::detailLines(m_record, m_revealed);
}

void DetailsOverlay::refreshLines()
{
    const QStringList texts = lines();
    // Stops at the shorter of the two lists.
    for (size_t i = 0; i < m_lines.size() && i < size_t(texts.size()); ++i) {
        if (m_lines[i]) {
            m_lines[i]->setText(texts[qsizetype(i)]);
            // Moves the cursor to 0 so that long values show their start.
            m_lines[i]->setCursorPosition(0);
        }
    }
}

QStringList DetailsOverlay::buttons() const
{
    QStringList labels;
    // The label names the action the toggle will perform next, following m_revealed.
    if (hasPassword())
        labels << managerText(m_revealed ? QStringLiteral("Ocultar contraseña") : QStringLiteral("Mostrar contraseña"));
    labels << AppLanguage::translate(QStringLiteral("Close"));
    return labels;
}

PageLayout DetailsOverlay::layout(const PageLayoutInput &input) const
{
    // Each detail row is bodyLine() plus 8; its line edit is 4 shorter, which leaves a gap below
    // it.
    const double line = bodyLine() + 8;
    // The body grows with the number of lines, and the box is at most 520 wide.
    PageLayout rects = dialogLayout(input, line * double(m_lines.size()), false, 520);
    const QRectF body = rects.rect(QStringLiteral("body"));
    for (size_t i = 0; i < m_lines.size(); ++i)
        rects.set(QStringLiteral("line:") + QString::number(i),
                  QRectF(body.left(), body.top() + double(i) * line, body.width(), line - 4));
    return rects;
}

void DetailsOverlay::placeFields(const CanvasMapper &mapper, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (!m_lines[i])
            continue;
        mapper.place(m_lines[i], layout.rect(QStringLiteral("line:") + QString::number(i)), kBodyFont);
        // Spanish labels and addresses read left to right in every language.
        m_lines[i]->setLayoutDirection(Qt::LeftToRight);
        // Alignment still follows the page direction, so in right-to-left the left-to-right text
        // sits against the right edge.
        m_lines[i]->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter |
                                 (mapper.rightToLeft() ? Qt::AlignRight : Qt::AlignLeft));
        m_lines[i]->setStyleSheet(
            m_lines[i]->styleSheet() +
            QStringLiteral("\nQLineEdit { background: transparent; border: none; padding: 0; color: %1; }")
                .arg(theme.colorScheme.onSurface.name()));
    }
}

void DetailsOverlay::paintBody(QPainter &painter, const PageLayout &layout)
{
    paintTitle(painter, layout, m_title);
}

bool DetailsOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // Every line edit here has this filter. Navigation, Enter and Back go to the dialog's
    // handleKey, followed by a repaint; other keys stay with the line.
    if (event->type() == QEvent::KeyPress && qobject_cast<QLineEdit *>(watched)) {
        auto *key = static_cast<QKeyEvent *>(event);
        const int k = key->key();
        // The remote's keys stay the dialog's; the rest (a copy) the line's.
        if (isEnterKey(k) || isBackKey(k) || k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up ||
            k == Qt::Key_Down) {
            handleKey(key);
            m_screen.update();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool DetailsOverlay::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    if (isBackKey(key))
        dismiss();
    else if (key == Qt::Key_Left || key == Qt::Key_Right)
        moveInRow(key);
    else if (isEnterKey(key))
        activate(m_focus);
    return true;
}

void DetailsOverlay::activate(int button)
{
    // With a password, button 0 is the toggle: it flips the mask and redraws in place without
    // closing.
    if (hasPassword() && button == 0) {
        m_revealed = !m_revealed;
        refreshLines();
        m_screen.update();
        return;
    }
    dismiss();
}

// Back, Close and taps outside the box all end here. The reveal state, the shown lines and the
// record are cleared every time the dialog closes.
void DetailsOverlay::dismiss()
{
    // Closing masks it again: the next opening starts hidden.
    m_revealed = false;
    refreshLines();
    // The lines are only hidden here; the destructor deletes them.
    for (const QPointer<QLineEdit> &line : m_lines) {
        if (line)
            line->hide();
    }
    // The keyboard goes back to the screen, away from any line that took focus through a click.
    m_screen.setFocus(Qt::OtherFocusReason);
    // The record is emptied, so its details do not stay in the overlay after it closes.
    m_record = {};
    close();
}

// ---- loading ----

QString LoadingOverlay::text()
{
    return managerText(QStringLiteral("Cargando lista..."));
}

PageLayout LoadingOverlay::layout(const PageLayoutInput &input) const
{
    PageLayout rects;
    const QFontMetricsF metrics(KestrovaTheme::current().font(kBodyFont, QFont::DemiBold));
    // The width is the text plus the 28 spinner, a 12 gap and the pad on both sides. The height is
    // the taller of 28 and the text line, plus 20 above and below.
    const double width = metrics.horizontalAdvance(text()) + 28 + 12 + 2 * kPad;
    const double height = std::max(28.0, metrics.height()) + 2 * 20;
    rects.set(QStringLiteral("box"),
              QRectF((input.size.width() - width) / 2, (input.size.height() - height) / 2, width, height));
    return rects;
}

void LoadingOverlay::paint(QPainter &painter, const PageLayoutInput &input)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Fills three times the canvas in each direction, so the edges around the content are covered
    // too.
    painter.fillRect(QRectF(-input.size.width(), -input.size.height(), 3 * input.size.width(), 3 * input.size.height()),
                     kestrovaColor(0xE6030912));
    const QRectF box = layout(input).rect(QStringLiteral("box"));
    KestrovaPanelDecoration(kestrovaColor(KestrovaColors::panel),
                            KestrovaBorder{kestrovaColor(KestrovaColors::white, 0.14), 1},
                            KestrovaCornerRadius::all(16))
        .paint(painter, box);
    const bool rtl = AppLanguage::isRtl();
    // The spinner is 28 square, at the start side of the reading direction and vertically centred.
    const QRectF spinner(rtl ? box.right() - kPad - 28 : box.left() + kPad, box.center().y() - 14, 28, 28);
    // The angle is taken from the shared animation clock on each paint, so the overlay keeps no
    // animation state of its own.
    icons::loadingRing(painter, spinner.adjusted(2, 2, -2, -2), theme.progressColor,
                       icons::loadingRingDegrees(AnimationClock::instance().now()), 3);
    painter.setFont(theme.font(kBodyFont, QFont::DemiBold));
    painter.setPen(theme.colorScheme.onSurface);
    // The label fills the space between the spinner's 12 gap and the far pad, and the text is
    // centred in it.
    const QRectF label =
        rtl ? QRectF(box.left() + kPad, box.top(), spinner.left() - 12 - box.left() - kPad, box.height())
            : QRectF(spinner.right() + 12, box.top(), box.right() - kPad - spinner.right() - 12, box.height());
    painter.drawText(label, Qt::AlignCenter, text());
    painter.restore();
}

} // namespace vk
