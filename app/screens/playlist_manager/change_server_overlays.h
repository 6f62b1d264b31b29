#pragma once

#include "base/completion_signal.h"
#include "screens/playlist_manager/manager_state.h"
#include "ui/kestrova_page.h"

#include <QJsonObject>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace vk {

class ChangeServerScreen;

// The manager's dialogs. Every one is a page overlay drawn on the same dark
// panel inside the page's 92 %; the buttons are named rectangles of a pure
// layout, so keys, taps and tests agree on them.
class ChangeServerOverlay : public QObject, public PageOverlay {
    Q_OBJECT
public:
    explicit ChangeServerOverlay(ChangeServerScreen &screen) : m_screen(screen) {}

    virtual QString kind() const = 0;
    int focus() const { return m_focus; }
    // Rectangles in canvas units: "box", "title", "button:N" and the dialog's own.
    virtual PageLayout layout(const PageLayoutInput &input) const = 0;
    // Real text fields of the dialog, placed by the page.
    virtual void placeFields(const class CanvasMapper &, const PageLayout &) {}

    void paint(QPainter &painter, const PageLayoutInput &input) override;
    bool handleTap(QPointF point) override;
    void handleHover(QPointF point) override;

protected:
    virtual void paintBody(QPainter &painter, const PageLayout &layout) = 0;
    virtual QStringList buttons() const = 0;
    // The pink button, or -1.
    virtual int warningButton() const { return -1; }
    virtual void activate(int button) = 0;
    // Dismissed without a choice (Escape, Back, a press outside).
    virtual void dismiss() { close(); }
    // The layout's dialog box of a given body height, buttons in a column or a row.
    PageLayout dialogLayout(const PageLayoutInput &input, double bodyHeight, bool column, double width = 440) const;
    void paintButtons(QPainter &painter, const PageLayout &layout) const;
    void paintTitle(QPainter &painter, const PageLayout &layout, const QString &title) const;
    // Left/Right over a row of buttons in visual order.
    void moveInRow(int key);

    ChangeServerScreen &m_screen;
    int m_focus = 0;
};

class OptionsOverlay final : public ChangeServerOverlay {
    Q_OBJECT
public:
    OptionsOverlay(ChangeServerScreen &screen, PlaylistServiceEntry entry)
        : ChangeServerOverlay(screen), m_entry(std::move(entry))
    {
    }
    QString kind() const override { return QStringLiteral("options"); }
    PageLayout layout(const PageLayoutInput &input) const override;
    bool handleKey(QKeyEvent *event) override;

protected:
    void paintBody(QPainter &painter, const PageLayout &layout) override;
    QStringList buttons() const override;
    int warningButton() const override { return 5; }
    void activate(int button) override;

private:
    PlaylistServiceEntry m_entry;
};

class DeleteConfirmOverlay final : public ChangeServerOverlay {
    Q_OBJECT
public:
    static QString question();

    DeleteConfirmOverlay(ChangeServerScreen &screen, PlaylistServiceEntry entry)
        : ChangeServerOverlay(screen), m_entry(std::move(entry))
    {
    }
    QString kind() const override { return QStringLiteral("confirmDelete"); }
    PageLayout layout(const PageLayoutInput &input) const override;
    bool handleKey(QKeyEvent *event) override;

protected:
    void paintBody(QPainter &painter, const PageLayout &layout) override;
    QStringList buttons() const override;
    int warningButton() const override { return 1; }
    void activate(int button) override;

private:
    PlaylistServiceEntry m_entry;
};

// Asks for a protection code: a masked field that has the keyboard at once,
// Cancel and Confirm. The field is emptied whenever the dialog goes.
class CodeOverlay final : public ChangeServerOverlay {
    Q_OBJECT
public:
    static QString fieldLabel();
    struct Outcome {
        std::shared_ptr<CompletionSignal> done = CompletionSignal::make();
        std::optional<QString> code;
    };

    CodeOverlay(ChangeServerScreen &screen, std::shared_ptr<Outcome> outcome);
    ~CodeOverlay() override;
    QString kind() const override { return QStringLiteral("code"); }
    PageLayout layout(const PageLayoutInput &input) const override;
    void placeFields(const CanvasMapper &mapper, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;
    QLineEdit *field() const { return m_field; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintBody(QPainter &painter, const PageLayout &layout) override;
    QStringList buttons() const override;
    void activate(int button) override;
    void dismiss() override { finish(std::nullopt, true); }

private:
    void finish(std::optional<QString> code, bool giveBackFocus);

    std::shared_ptr<Outcome> m_outcome;
    QPointer<QLineEdit> m_field;
};

// A service's details. The password shows as eight dots until revealed; the
// lines are read-only fields, so a selection copies what is shown.
class DetailsOverlay final : public ChangeServerOverlay {
    Q_OBJECT
public:
    DetailsOverlay(ChangeServerScreen &screen, QString title, QJsonObject record);
    ~DetailsOverlay() override;
    QString kind() const override { return QStringLiteral("details"); }
    PageLayout layout(const PageLayoutInput &input) const override;
    void placeFields(const CanvasMapper &mapper, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;

    const QString &title() const { return m_title; }
    QStringList lines() const;
    bool revealed() const { return m_revealed; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintBody(QPainter &painter, const PageLayout &layout) override;
    QStringList buttons() const override;
    void activate(int button) override;
    void dismiss() override;

private:
    bool hasPassword() const;
    void refreshLines();

    QString m_title;
    QJsonObject m_record;
    bool m_revealed = false;
    std::vector<QPointer<QLineEdit>> m_lines;
};

// Over the whole page while a Connect runs: takes the pointer, not the keys.
class LoadingOverlay final : public ChangeServerOverlay {
    Q_OBJECT
public:
    static QString text();

    using ChangeServerOverlay::ChangeServerOverlay;
    QString kind() const override { return QStringLiteral("loading"); }
    bool modal() const override { return false; }
    PageLayout layout(const PageLayoutInput &input) const override;
    void paint(QPainter &painter, const PageLayoutInput &input) override;
    bool handleKey(QKeyEvent *) override { return false; }
    bool handleTap(QPointF) override { return true; }
    void handleHover(QPointF) override {}

protected:
    void paintBody(QPainter &, const PageLayout &) override {}
    QStringList buttons() const override { return {}; }
    void activate(int) override {}
};

} // namespace vk
