/*
 * Draws and drives the modal four-digit PIN pads. PinPad is a value that lays out its keys in
 * canvas units from PadMetrics, paints them, and maps points and arrow keys to key indexes.
 * PinDialog is a widget over the whole window that builds a fresh PinPad from its own state for
 * each paint, click and key, scales it to the window and turns key labels into onKey calls.
 * PinSetupDialog takes a PIN twice and returns it when both match; PinEntryDialog returns the
 * typed PIN once its matcher accepts it. The opener awaits a PinDialogOutcome that is finished by
 * finish or by the destructor.
 */
#include "ui/pin_dialogs.h"

#include "prefs/app_language.h"
#include "ui/kestrova_theme.h"
#include "ui/kestrova_viewport.h"
#include "ui/key_cursor.h"
#include "ui/page_navigator.h"
#include "ui/text_painter.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>
#include <QTimer>

#include <algorithm>
#include <array>
#include <coroutine>

namespace vk {

namespace {

// Labels double as the identities of the keys: onKey, keyEnabled and activate compare against
// these strings, and they are translated only when drawn.
const QString kBackspace = QStringLiteral("\u232B");
const QString kCancel = QStringLiteral("Cancel");
const QString kSave = QStringLiteral("Save");

// The dialog look of the installed theme (high contrast included).
struct Palette {
    QColor primary;
    QColor outline;
    QColor panel;
    KestrovaOutline panelBorder;
    QColor onSurface;
    QColor error;
    // A fixed translucent black, alpha 138 of 255, that dims the window behind the pad whatever
    // the theme.
    QColor barrier{0, 0, 0, 138};

    static Palette current()
    {
        const KestrovaTheme &theme = KestrovaTheme::current();
        Palette p;
        p.primary = theme.colorScheme.primary;
        p.outline = theme.colorScheme.outline;
        p.panel = theme.dialog.color;
        p.panelBorder = theme.dialog.shape;
        p.onSurface = theme.colorScheme.onSurface;
        p.error = theme.colorScheme.error;
        return p;
    }
};

QFont themeFont(double pixelSize, QFont::Weight weight = QFont::Normal)
{
    return KestrovaTheme::current().font(pixelSize, weight);
}

// Canvas-unit layout of the pad. The title takes the lines it needs (two at
// most) and the keys grow with the text size, so nothing is cut.
constexpr double kWidth = 320;
constexpr double kPadding = 24;
constexpr double kContent = kWidth - 2 * kPadding;
constexpr double kTitleSize = 20;
constexpr double kDotSize = 16;
constexpr double kDotGap = 14;
constexpr double kColumnGap = 12;
constexpr double kRowGap = 10;
// Three keys and two gaps fill the content width: (272 - 24) / 3 = 82.67 units per key.
constexpr double kKeyWidth = (kContent - 2 * kColumnGap) / 3;

QFont titleFont()
{
    return themeFont(kTitleSize, QFont::DemiBold);
}

// Heights start at the design values and only grow with the theme's font metrics, so larger text
// makes the pad taller but never wider.
struct PadMetrics {
    double titleHeight = 28;
    double errorHeight = 20;
    double keyHeight = 50;
    double bottomHeight = 46;
    bool hasError = false;

    static PadMetrics of(const QString &title, bool hasError)
    {
        PadMetrics m;
        m.hasError = hasError;
        const QFont font = titleFont();
        // The title wraps to at most two lines of the content width, and takes at least one.
        const int lines = std::max(1, text::lineCount(font, AppLanguage::translate(title), kContent, 2));
        m.titleHeight = std::max(28.0, text::lineHeight(font, lines));
        m.errorHeight = std::max(20.0, text::lineHeight(themeFont(14)));
        m.keyHeight = std::max(50.0, text::lineHeight(themeFont(22, QFont::Medium)) + 16);
        m.bottomHeight = std::max(46.0, text::lineHeight(themeFont(16, QFont::DemiBold)) + 16);
        return m;
    }
    double dotsTop() const { return kPadding + titleHeight + 18; }
    double errorTop() const { return dotsTop() + kDotSize + 12; }
    double gridTop() const { return dotsTop() + kDotSize + (hasError ? 12 + errorHeight : 0) + 20; }
    double lastRow() const { return gridTop() + 3 * (keyHeight + kRowGap); }
    // With the design values: dotsTop = 24 + 28 + 18 = 70, gridTop = 70 + 16 + 20 = 106, lastRow =
    // 106 + 3 x 60 = 286, height = 286 + 50 + 14 + 46 + 24 = 420. An error adds 12 + 20, so 452.
    double height() const { return lastRow() + keyHeight + 14 + bottomHeight + kPadding; }
};

struct KeyBox {
    QString label;
    QRectF rect;
};

std::vector<KeyBox> keyBoxes(bool showSave, const PadMetrics &m)
{
    // A number pad reads 1-2-3 from left to right in every language; only
    // the row of Cancel and Save follows the page's direction.
    const bool rtl = AppLanguage::isRtl();
    // keep leaves a box where it is computed; place mirrors it across the pad width under right to
    // left.
    const auto keep = [](double x, double y, double w, double h) { return QRectF(x, y, w, h); };
    const auto place = [rtl](double x, double y, double w, double h) {
        return QRectF(rtl ? kWidth - x - w : x, y, w, h);
    };
    std::vector<KeyBox> boxes;
    const double top = m.gridTop();
    const QStringList labels = PinPad::keyLabels(showSave);
    // Index i goes to row i / 3 and column i % 3, so "5" (i = 4) sits in the middle of the second
    // row.
    for (int i = 0; i < 9; ++i) {
        const int row = i / 3;
        const int column = i % 3;
        boxes.push_back({labels[i], keep(kPadding + column * (kKeyWidth + kColumnGap),
                                         top + row * (m.keyHeight + kRowGap), kKeyWidth, m.keyHeight)});
    }
    const double lastRow = m.lastRow();
    // The last row leaves its first column empty: "0" in the middle, backspace at the right.
    boxes.push_back({labels[9], keep(kPadding + (kKeyWidth + kColumnGap), lastRow, kKeyWidth, m.keyHeight)});
    boxes.push_back({labels[10], keep(kPadding + 2 * (kKeyWidth + kColumnGap), lastRow, kKeyWidth, m.keyHeight)});
    const double bottom = lastRow + m.keyHeight + 14;
    // With Save, Cancel and Save each take (272 - 12) / 2 = 130 units; under right to left, place
    // puts Cancel on the right.
    if (showSave) {
        const double half = (kContent - kColumnGap) / 2;
        boxes.push_back({kCancel, place(kPadding, bottom, half, m.bottomHeight)});
        boxes.push_back({kSave, place(kPadding + half + kColumnGap, bottom, half, m.bottomHeight)});
    } else {
        boxes.push_back({kCancel, place(kPadding, bottom, kContent, m.bottomHeight)});
    }
    // The boxes come out in the order of keyLabels, so a box index is also a label index and a
    // focus index.
    return boxes;
}

} // namespace

// Where the result of a dialog waits for its opener. The opener is resumed
// from the event loop, never from inside the dialog's own handlers.
struct PinDialogOutcome {
    std::optional<QString> result;
    bool done = false;
    std::coroutine_handle<> waiter;

    // Only the first call counts; later ones, and the destructor after finish, change nothing.
    void finish(std::optional<QString> value)
    {
        if (done)
            return;
        done = true;
        result = std::move(value);
        // The waiter is taken out before the resume is queued, so it is resumed once.
        if (const auto handle = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(
                qApp, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    struct Awaiter {
        std::shared_ptr<PinDialogOutcome> outcome;
        // When the dialog has already finished, the opener goes on without suspending.
        bool await_ready() const noexcept { return outcome->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { outcome->waiter = handle; }
        // The result is moved out, so it is read by one awaiter.
        std::optional<QString> await_resume() { return std::move(outcome->result); }
    };
};

// --- PinPad ---

QStringList PinPad::keyLabels(bool showSave)
{
    // The order fixes the indexes: 0 to 8 for "1" to "9", 9 for "0", 10 backspace, 11 Cancel, and
    // 12 Save when shown.
    QStringList labels{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                       QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"),
                       QStringLiteral("9"), QStringLiteral("0"), kBackspace,          kCancel};
    if (showSave)
        labels.append(kSave);
    return labels;
}

QSizeF PinPad::size() const
{
    return {kWidth, PadMetrics::of(title, !error.isEmpty()).height()};
}

int PinPad::keyInNextRow(int index, int step) const
{
    const std::vector<KeyBox> boxes = keyBoxes(showSave, PadMetrics::of(title, !error.isEmpty()));
    // An index out of range is clamped first, so a stale focus still finds a box.
    index = std::clamp(index, 0, int(boxes.size()) - 1);
    const QRectF from = boxes[size_t(index)].rect;
    int best = index;
    double bestGap = 0;
    double bestDx = 0;
    for (int i = 0; i < int(boxes.size()); ++i) {
        const QRectF r = boxes[size_t(i)].rect;
        // Only boxes starting at or beyond the current box's edge in the step's direction qualify;
        // with none, the index comes back unchanged, so Up from the top row stays put.
        const double gap = step > 0 ? r.top() - from.bottom() : from.top() - r.bottom();
        if (gap < 0)
            continue;
        const double dx = std::abs(r.center().x() - from.center().x());
        // The nearest row first, then the nearest column; a tie takes the later
        // key, so Down from "0" reaches Save.
        if (best == index || gap < bestGap - 0.5 || (std::abs(gap - bestGap) <= 0.5 && dx <= bestDx + 0.5)) {
            best = i;
            bestGap = gap;
            bestDx = dx;
        }
    }
    return best;
}

int PinPad::keyInRow(int index, int key) const
{
    const std::vector<KeyBox> boxes = keyBoxes(showSave, PadMetrics::of(title, !error.isEmpty()));
    index = std::clamp(index, 0, int(boxes.size()) - 1);
    // Boxes whose tops match within half a unit form the row.
    const double top = boxes[size_t(index)].rect.top();
    // The row's keys in screen order, left first, whatever the language.
    std::vector<int> row;
    for (int i = 0; i < int(boxes.size()); ++i) {
        if (std::abs(boxes[size_t(i)].rect.top() - top) < 0.5)
            row.push_back(i);
    }
    std::sort(row.begin(), row.end(),
              [&](int a, int b) { return boxes[size_t(a)].rect.left() < boxes[size_t(b)].rect.left(); });
    const int at = int(std::find(row.begin(), row.end(), index) - row.begin());
    // The row's positions are already in screen order, so the cursor is given a left-to-right row;
    // its answer is mapped back to a box index, and no answer keeps the index.
    const std::optional<int> next = KeyCursor::row(int(row.size()), Qt::LeftToRight).target(key, at);
    return next ? row[size_t(*next)] : index;
}

bool PinPad::keyEnabled(const QString &label) const
{
    // Save stays disabled until four digits are typed; every other key is enabled.
    return label != kSave || entry.size() == 4;
}

std::optional<QString> PinPad::keyAt(QPointF point) const
{
    // The point is in canvas units relative to the pad's top left; a point between keys gives
    // nothing.
    for (const KeyBox &box : keyBoxes(showSave, PadMetrics::of(title, !error.isEmpty()))) {
        if (box.rect.contains(point))
            return box.label;
    }
    return std::nullopt;
}

void PinPad::paint(QPainter &painter, QPointF topLeft) const
{
    const Palette palette = Palette::current();
    painter.save();
    painter.translate(topLeft);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QRectF panel(QPointF(0, 0), size());
    const KestrovaOutline &frame = palette.panelBorder;
    // Insetting by half the stroke keeps the whole border inside the panel.
    const double inset = frame.width / 2;
    painter.setPen(QPen(frame.color, frame.width));
    painter.setBrush(palette.panel);
    painter.drawRoundedRect(panel.adjusted(inset, inset, -inset, -inset), frame.radius, frame.radius);

    const Qt::LayoutDirection direction = AppLanguage::isRtl() ? Qt::RightToLeft : Qt::LeftToRight;
    const PadMetrics metrics = PadMetrics::of(title, !error.isEmpty());
    const auto drawText = [&](const QRectF &rect, const QString &text, const QFont &font, const QColor &colour,
                              text::Role role) {
        painter.setFont(font);
        painter.setPen(colour);
        text::drawWrapped(painter, rect, Qt::AlignCenter, text, role == text::Role::Title ? 2 : 1, role);
    };

    drawText(QRectF(kPadding, kPadding, kContent, metrics.titleHeight), AppLanguage::translate(title), titleFont(),
             palette.onSurface, text::Role::Title);

    // 4 x 16 + 3 x 14 = 106 units wide, so the first dot starts at (320 - 106) / 2 = 107.
    const double dotsWidth = 4 * kDotSize + 3 * kDotGap;
    for (int i = 0; i < 4; ++i) {
        // Dots fill from the reading start: under right to left the first digit lights the
        // rightmost dot.
        const int slot = direction == Qt::RightToLeft ? 3 - i : i;
        const QRectF dot((kWidth - dotsWidth) / 2 + slot * (kDotSize + kDotGap), metrics.dotsTop(), kDotSize, kDotSize);
        if (i < entry.size()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette.primary);
        } else {
            QColor ring = palette.onSurface;
            ring.setAlphaF(0.55f);
            painter.setPen(QPen(ring, 1.5));
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawEllipse(dot.adjusted(0.75, 0.75, -0.75, -0.75));
    }

    if (!error.isEmpty()) {
        drawText(QRectF(kPadding, metrics.errorTop(), kContent, metrics.errorHeight), AppLanguage::translate(error),
                 themeFont(14), palette.error, text::Role::Title);
    }

    const QStringList labels = keyLabels(showSave);
    const int focused = std::clamp(focusedIndex, 0, int(labels.size()) - 1);
    for (const KeyBox &box : keyBoxes(showSave, metrics)) {
        // Focus is matched by label: the box whose label sits at the clamped focused index gets
        // the frame.
        const bool isFocused = box.label == labels[focused];
        const bool enabled = keyEnabled(box.label);
        QColor foreground = palette.primary;
        QColor border = palette.outline;
        if (!enabled) {
            foreground = palette.onSurface;
            foreground.setAlphaF(0.38f);
            border.setAlphaF(0.5f);
        }
        const double width = isFocused ? KestrovaTheme::current().focusWidth(3) : 1;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(isFocused ? palette.primary : border, width));
        painter.drawRoundedRect(box.rect.adjusted(width / 2, width / 2, -width / 2, -width / 2), 12, 12);
        // Any single character other than backspace is a digit, drawn larger in the number role.
        const bool digit = box.label.size() == 1 && box.label != kBackspace;
        drawText(box.rect.adjusted(4, 0, -4, 0), AppLanguage::translate(box.label),
                 themeFont(digit ? 22 : 16, digit ? QFont::Medium : QFont::DemiBold), foreground,
                 digit ? text::Role::Number : text::Role::Chip);
    }
    painter.restore();
}

// --- PinDialog ---

PinDialog::PinDialog(QWidget *window) : QWidget(window)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    // The focused widget is remembered so that finish can give the keys back to it.
    m_previousFocus = QApplication::focusWidget();
    // Watching the window lets eventFilter keep the dialog the size of the window.
    window->installEventFilter(this);
    setGeometry(window->rect());
}

PinDialog::~PinDialog()
{
    // The window went away with the dialog open: its opener gets no PIN.
    if (!m_finished && m_outcome)
        m_outcome->finish(std::nullopt);
}

QCoro::Task<std::optional<QString>> PinDialog::run(PinDialog *dialog)
{
    auto outcome = std::make_shared<PinDialogOutcome>();
    dialog->m_outcome = outcome;
    dialog->show();
    dialog->raise();
    dialog->setFocus(Qt::PopupFocusReason);
    // Every key goes to the dialog until finish releases the grab.
    dialog->grabKeyboard();
    PinDialogOutcome::Awaiter closed{outcome};
    std::optional<QString> result = co_await closed;
    co_return result;
}

void PinDialog::finish(std::optional<QString> result)
{
    if (m_finished)
        return;
    m_finished = true;
    // The typed digits are cleared before anything else.
    m_entry.clear();
    releaseKeyboard();
    hide();
    // The keys go back where they were; when that widget has gone or is
    // hidden, to the top page, so the window never ends up without a focus.
    if (m_previousFocus && m_previousFocus->isVisible()) {
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    } else if (PageNavigator *navigator = parentWidget()->findChild<PageNavigator *>()) {
        if (QWidget *top = navigator->top())
            top->setFocus(Qt::PopupFocusReason);
    }
    deleteLater();
    // The outcome is finished last; m_finished is already set, so the destructor does not finish
    // it a second time.
    if (m_outcome)
        m_outcome->finish(std::move(result));
}

void PinDialog::activate(const QString &label)
{
    // A label not on this pad, such as Save on a pad without it, is ignored. Nothing here checks
    // keyEnabled; onKey does.
    if (m_finished || !keyLabels().contains(label))
        return;
    onKey(label);
    // onKey may have finished the dialog, which is then hidden and awaiting deletion and needs no
    // repaint.
    if (m_finished)
        return;
    clampFocus();
    update();
}

void PinDialog::clampFocus()
{
    m_focusedIndex = std::clamp(m_focusedIndex, 0, int(keyLabels().size()) - 1);
}

void PinDialog::handleKey(int key, const QString &text)
{
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Back:
        finish(std::nullopt);
        return;
    case Qt::Key_Backspace:
        activate(kBackspace);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Up and Down follow the columns of the pad.
        clampFocus();
        m_focusedIndex = pad().keyInNextRow(m_focusedIndex, key == Qt::Key_Down ? 1 : -1);
        update();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // Left and Right go to the key drawn on that side, in its row.
        clampFocus();
        m_focusedIndex = pad().keyInRow(m_focusedIndex, key);
        update();
        return;
    }
    default:
        break;
    }
    // The character decides, so the digits of any keyboard row or the
    // number pad count, and other scripts' digits do not.
    if (text.size() == 1 && text.front() >= u'0' && text.front() <= u'9') {
        activate(text);
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        clampFocus();
        // Enter presses the focused key; on Save before four digits, the setup dialog's onKey
        // ignores it.
        activate(keyLabels().at(m_focusedIndex));
        return;
    }
    // Anything else is swallowed.
}

bool PinDialog::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // No shortcut of the app fires while the dialog is open.
        event->accept();
        return true;
    case QEvent::KeyPress: {
        // Handling presses here rather than in keyPressEvent means every key, Tab included, is
        // taken before the widget's own handling.
        auto *key = static_cast<QKeyEvent *>(event);
        handleKey(key->key(), key->text());
        event->accept();
        return true;
    }
    case QEvent::MouseButtonPress:
        mousePressEvent(static_cast<QMouseEvent *>(event));
        event->accept();
        return true;
    case QEvent::MouseButtonRelease:
    // The rest of the mouse input is swallowed so that nothing beneath the dialog reacts.
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

bool PinDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Keeps covering the window after it is resized; the event still goes on to the window.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

bool PinDialog::focusNextPrevChild(bool)
{
    // Reports the focus move as done without moving it, so focus stays on the dialog.
    return true;
}

PinPad PinDialog::pad()
{
    PinPad pad;
    pad.title = title();
    pad.entry = m_entry;
    pad.error = m_error;
    // The pad's onKey points back at this dialog, so a pad is only used during the call that built
    // it.
    pad.onKey = [this](const QString &label) { activate(label); };
    pad.showSave = showSave();
    pad.focusedIndex = m_focusedIndex;
    return pad;
}

double PinDialog::scale() const
{
    // The dialog covers the window, so it scales as a viewport of that size would.
    return KestrovaViewport::metricsFor(size()).scale;
}

QPointF PinDialog::padOrigin(const PinPad &pad) const
{
    // The pad's size in window pixels, centred. At scale 2, a 420-unit pad in a 1080-pixel-high
    // window starts at (1080 - 840) / 2 = 120.
    const QSizeF size = pad.size() * scale();
    return {(width() - size.width()) / 2, (height() - size.height()) / 2};
}

void PinDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::current().barrier);
    const PinPad current = pad();
    painter.translate(padOrigin(current));
    painter.scale(scale(), scale());
    current.paint(painter, {0, 0});
}

void PinDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const PinPad current = pad();
    // The inverse of paintEvent's translate and scale maps the click back into canvas units.
    const QPointF point = (event->position() - padOrigin(current)) / scale();
    const std::optional<QString> label = current.keyAt(point);
    // Unlike Enter, a click on a disabled key does nothing.
    if (label && current.keyEnabled(*label))
        current.onKey(*label);
}

// --- PinSetupDialog ---

QCoro::Task<std::optional<QString>> PinSetupDialog::open(QWidget *context)
{
    if (!context)
        co_return std::nullopt;
    // The dialog is a child of the top-level window, so it covers the whole window rather than the
    // screen alone.
    auto *dialog = new PinSetupDialog(context->window());
    auto running = run(dialog);
    co_return co_await std::move(running);
}

QString PinSetupDialog::title() const
{
    return m_confirming ? QStringLiteral("Confirm 4-Digit PIN") : QStringLiteral("Set New 4-Digit PIN");
}

void PinSetupDialog::onKey(const QString &label)
{
    if (label == kCancel) {
        m_firstPin.clear();
        finish(std::nullopt);
    } else if (label == kBackspace) {
        m_entry.chop(1);
    } else if (label == kSave) {
        // Save counts only in the confirming step with four digits.
        if (m_entry.size() != 4 || !m_confirming)
            return;
        if (m_entry == m_firstPin) {
            const QString pin = m_entry;
            m_firstPin.clear();
            finish(pin);
            return;
        }
        // A mismatch starts over at the first step, with an error shown.
        m_entry.clear();
        m_firstPin.clear();
        m_confirming = false;
        m_error = QStringLiteral("PINs do not match");
    } else if (m_entry.size() < 4) {
        m_entry.append(label);
        m_error.clear();
        // The fourth digit of the first step moves the entry to m_firstPin and switches the title
        // to the confirming one.
        if (m_entry.size() == 4 && !m_confirming) {
            m_firstPin = std::exchange(m_entry, QString());
            m_confirming = true;
        }
    }
}

void PinSetupDialog::showConfirmation(QWidget *context, const QString &text)
{
    QWidget *window = context->window();
    const QString name = QStringLiteral("vkPinMessage");
    // A newer message replaces the one shown.
    delete window->findChild<QLabel *>(name, Qt::FindDirectChildrenOnly);

    const KestrovaViewport::Metrics metrics = KestrovaViewport::metricsFor(window->size());
    // The scale is at least 0.1, and 0.1 for an empty window, so the font and padding stay
    // positive.
    const double s = metrics.empty ? 0.1 : std::max(0.1, metrics.scale);
    auto *label = new QLabel(text, window);
    label->setObjectName(name);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(themeFont(15 * s));
    const KestrovaTheme &theme = KestrovaTheme::current();
    // At s = 1.5 the radius is 18 px and the padding 18 px by 33 px; the border takes the dialog's
    // outline colour.
    label->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: %4px; padding: %5px %6px; }")
            .arg(theme.message.background.name(), theme.message.text.name(), theme.dialog.shape.color.name())
            .arg(int(12 * s))
            .arg(int(12 * s))
            .arg(int(22 * s)));
    label->adjustSize();
    // Centred across the window, 28 x s pixels above its bottom edge.
    label->move((window->width() - label->width()) / 2, window->height() - label->height() - int(28 * s));
    label->show();
    label->raise();
    // Deleted after 2.5 seconds; with the label as context, a label replaced sooner takes its
    // timer with it.
    QTimer::singleShot(2500, label, &QObject::deleteLater);
}

// --- PinEntryDialog ---

QCoro::Task<std::optional<QString>> PinEntryDialog::open(QWidget *context, QString title, Matcher matches)
{
    if (!context)
        co_return std::nullopt;
    auto *dialog = new PinEntryDialog(context->window(), std::move(title), std::move(matches));
    auto running = run(dialog);
    co_return co_await std::move(running);
}

void PinEntryDialog::onKey(const QString &label)
{
    if (label == kCancel) {
        finish(std::nullopt);
    } else if (label == kBackspace) {
        m_entry.chop(1);
    } else if (label != kSave && m_entry.size() < 4) {
        m_entry.append(label);
        // The check runs on the fourth digit, without Save: a match finishes with the PIN, a miss
        // clears the entry and shows the error.
        if (m_entry.size() < 4)
            return;
        // With no matcher set, every PIN counts as a miss.
        if (m_matches && m_matches(m_entry)) {
            finish(m_entry);
            return;
        }
        m_entry.clear();
        m_error = QStringLiteral("Incorrect PIN");
    }
}

} // namespace vk
