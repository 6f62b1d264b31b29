#pragma once

#include "ui/kestrova_page.h"

#include <QString>

namespace vk {

// What the About and Software Update pages share: a column of rows under
// the detail pages' header (detail_page_parts.h), one of them selected. The
// arrows move the selection (clamped) and scroll it into view, Enter acts on
// it, Escape, Back or the Back button close the page, and the Back button
// shows its tooltip under the pointer.
class SettingsDetailPage : public KestrovaPage {
    Q_OBJECT
public:
    int selectedRow() const { return m_selected; }
    void restyle() override;

protected:
    explicit SettingsDetailPage(QWidget *parent = nullptr);

    // The rows the arrows move through.
    virtual int selectableRows() const = 0;
    // The row's rectangle name in the layout.
    virtual QString selectableRowName(int row) const = 0;
    // Enter on the selected row.
    virtual void activateSelected() = 0;
    // A tap on anything but the Back button.
    virtual void tapped(const QString &name) = 0;
    // The Back button's tooltip, in the page's own words.
    virtual QString backText() const = 0;

    // Selects the row (clamped) and scrolls it into view.
    void selectRow(int row);
    double scroll() const { return m_scroll; }
    bool stillShown() const;
    void close();

    bool handleKey(QKeyEvent *event) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;
    void handleHover(const QString &name, QPointF canvasPoint) override;

private:
    int m_selected = 0;
    double m_scroll = 0;
};

} // namespace vk
