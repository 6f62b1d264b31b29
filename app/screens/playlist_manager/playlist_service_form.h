#pragma once

#include "ui/kestrova_page.h"

#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <array>
#include <memory>
#include <optional>

class QLineEdit;

namespace vk {

class ManagerState;
struct PlaylistServiceEntry;

// What the form's layout depends on.
struct ServiceFormLayoutInput {
    QSizeF canvas;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    bool xtream = false;
    bool error = false; // the error line is shown
};

// The playlist manager's full-screen add/edit form, a part of the manager's
// page: the page hands it its layout, painting, keys, taps and children
// while the state's form is shown. Five real line edits are bound to the
// state's form texts. With a remote: Up/Down (and Tab/Backtab) walk the tab
// row, the visible fields and the save button; a field reached takes the
// keyboard focus; Left/Right move the cursor in a field and pick a tab on the
// tab row; Enter selects a tab, moves on from a field, saves on the button;
// Escape or Back closes the form, also from inside a field.
class PlaylistServiceForm : public QObject {
    Q_OBJECT
public:
    static constexpr double sidePadding = 24;
    static constexpr double maxBodyWidth = 1050;
    static constexpr double narrowBelow = 600;
    static constexpr double fieldGap = 18;
    static constexpr double fieldHeight = 54;
    static constexpr double labelHeight = 18;
    static constexpr double tabGap = 28;
    static constexpr double underlineWidth = 110;
    static constexpr double underlineHeight = 3;
    static constexpr double headerLogoSize = 19;

    // The fields of a tab, in order (indexes into the five visible texts).
    static QList<int> visibleFields(bool xtream);
    // The width of one field for a body `bodyWidth` wide.
    static double fieldWidth(double bodyWidth, bool xtream);
    // Pure: rectangles "logo", "separator", "title", "mac" (wide only),
    // "back", "tab.m3u", "tab.xtream", "panel", "label.N" and "field.N" for
    // the visible fields, "error" (when shown) and "save".
    static PageLayout layout(const ServiceFormLayoutInput &input);
    // The form's texts.
    static QString label(int field, bool xtream);
    static QString hint(int field, bool xtream);
    static QString tabText(bool xtream);
    static QString title();

    PlaylistServiceForm(std::shared_ptr<ManagerState> state, KestrovaPage *page);
    ~PlaylistServiceForm() override;

    // Opens the empty form on the M3U tab.
    void openAddPlaylistForm();
    // Opens the form on a saved service (the state's edit hook).
    QCoro::Task<void> editService(PlaylistServiceEntry entry);
    // Closes the form (its back button, Escape, Back).
    void cancelAddPlaylistForm();

    // ---- what the page hands over while the form is shown ----
    PageLayout layoutFor(const PageLayoutInput &input) const;
    void paint(QPainter &painter, const PageLayout &layout);
    bool handleKey(QKeyEvent *event);
    void handleTap(const QString &name);
    void handleHover(const QString &name, QPointF canvasPoint);
    void placeChildren(const CanvasMapper &mapper, const PageLayout &layout);

    // ---- the remote's focus ----
    // "tabs", "field.N" for the visible fields in order, "save".
    QStringList positions() const;
    const QString &position() const { return m_position; }
    // The highlighted field, none on the tab row and the save button.
    std::optional<int> formFocusIndex() const;
    // The tab highlighted on the tab row: false M3U, true Xtream.
    bool highlightedTab() const { return m_highlightXtream; }
    QLineEdit *edit(int field) const { return m_edits[size_t(field)]; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void moveBy(int delta);
    void moveTo(const QString &position, bool focusField);
    void selectTab(bool xtream);
    void startSave();
    QString &text(int field) const;
    void updateSpinner();

    std::shared_ptr<ManagerState> m_state;
    QPointer<KestrovaPage> m_page;
    std::array<QLineEdit *, 5> m_edits{};
    QString m_position = QStringLiteral("field.0");
    bool m_highlightXtream = false;
    bool m_syncing = false;
    QMetaObject::Connection m_spinner;
    QImage m_logo;
    double m_logoScale = 0;
};

} // namespace vk
