#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace vk {

// The keypad body both PIN dialogs share, made afresh from a dialog's state
// each time it is drawn. Lengths are canvas units.
struct PinPad {
    QString title; // English; translated when drawn
    QString entry; // the digits typed so far; only their count is drawn
    QString error; // English, empty for none
    std::function<void(const QString &)> onKey;
    bool showSave = false;
    int focusedIndex = 0;

    // "1".."9", "0", "⌫", "Cancel" and, in the confirming step, "Save".
    static QStringList keyLabels(bool showSave);
    QSizeF size() const;
    void paint(QPainter &painter, QPointF topLeft) const;
    // The label of the key under a point, relative to the pad's top left corner.
    std::optional<QString> keyAt(QPointF point) const;
    // The key of the row above (step -1) or below (+1) nearest in column, or
    // `index` itself at the edge.
    int keyInNextRow(int index, int step) const;
    // The key drawn beside `index` in its row on the side of `key` (Left or
    // Right), or `index` itself at the row's end.
    int keyInRow(int index, int key) const;
    // Save is drawn and activated only with four digits.
    bool keyEnabled(const QString &label) const;
};

struct PinDialogOutcome;

// A modal PIN dialog drawn over the whole window of the screen that opens it.
// It takes every key while open: digits 0-9, Backspace, the arrows, Enter,
// Escape and the remote's Back key act; anything else is swallowed.
class PinDialog : public QWidget {
    Q_OBJECT
public:
    ~PinDialog() override;

    virtual QString title() const = 0;
    virtual bool showSave() const { return false; }
    QStringList keyLabels() const { return PinPad::keyLabels(showSave()); }
    const QString &error() const { return m_error; }
    int entryLength() const { return int(m_entry.size()); }
    int focusedIndex() const { return m_focusedIndex; }
    // What a key of the pad does, by its untranslated label.
    void activate(const QString &label);

protected:
    explicit PinDialog(QWidget *window);
    virtual void onKey(const QString &label) = 0;
    void finish(std::optional<QString> result);
    static QCoro::Task<std::optional<QString>> run(PinDialog *dialog);

    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

    QString m_entry;
    QString m_error;
    int m_focusedIndex = 0;

private:
    PinPad pad();
    void handleKey(int key, const QString &text);
    void clampFocus();
    double scale() const;
    QPointF padOrigin(const PinPad &pad) const;

    std::shared_ptr<PinDialogOutcome> m_outcome;
    QPointer<QWidget> m_previousFocus;
    bool m_finished = false;
};

// Sets a new PIN: four digits, the same four again, then Save.
class PinSetupDialog final : public PinDialog {
    Q_OBJECT
public:
    // Gives the new PIN, or nullopt when cancelled.
    static QCoro::Task<std::optional<QString>> open(QWidget *context);

    explicit PinSetupDialog(QWidget *window) : PinDialog(window) {}
    QString title() const override;
    bool showSave() const override { return m_confirming; }
    bool confirming() const { return m_confirming; }

    // The transient confirmation shown at the bottom of the window of `context`.
    static void showConfirmation(QWidget *context, const QString &text);

protected:
    void onKey(const QString &label) override;

private:
    QString m_firstPin;
    bool m_confirming = false;
};

// Asks for the PIN; opened only by ParentalPinRequest::requestPin. Closes
// at once on a matching fourth digit; a wrong one starts over with "Incorrect PIN".
class PinEntryDialog final : public PinDialog {
    Q_OBJECT
public:
    using Matcher = std::function<bool(const QString &)>;
    // Gives the PIN when it matched, or nullopt when closed without it.
    static QCoro::Task<std::optional<QString>> open(QWidget *context, QString title, Matcher matches);

    PinEntryDialog(QWidget *window, QString title, Matcher matches)
        : PinDialog(window), m_title(std::move(title)), m_matches(std::move(matches))
    {
    }
    QString title() const override { return m_title; }

protected:
    void onKey(const QString &label) override;

private:
    QString m_title;
    Matcher m_matches;
};

} // namespace vk
