/*
 * Gives the About and Software Update pages their shared selection, scrolling, keys and taps,
 * while the subclasses supply the rows, their layout names and what Enter and taps do. The
 * selected index and scroll offset kept here reach the subclass layout through relayout.
 */
#include "screens/settings/settings_detail_page.h"

#include "screens/settings/detail_page_parts.h"
#include "ui/key_cursor.h"

#include <QKeyEvent>

#include <algorithm>

namespace vk {

SettingsDetailPage::SettingsDetailPage(QWidget *parent) : KestrovaPage(parent) {}

void SettingsDetailPage::restyle()
{
    selectRow(m_selected);
}

void SettingsDetailPage::selectRow(int row)
{
    // With no selectable rows the range collapses to row 0.
    m_selected = std::clamp(row, 0, std::max(0, selectableRows() - 1));
    // The first relayout places the rows for the new selection so the scroll is computed from
    // current rectangles; the second applies that scroll. A row without a rectangle keeps the old
    // scroll.
    relayout();
    const PageLayout &layout = pageLayout();
    const QString name = selectableRowName(m_selected);
    if (layout.has(name)) {
        m_scroll = detail_page::scrollToShow(layout, layout.rect(name), m_scroll);
        relayout();
    }
}

bool SettingsDetailPage::stillShown() const
{
    return detail_page::stillShown(this);
}

void SettingsDetailPage::close()
{
    detail_page::closePage(this);
}

bool SettingsDetailPage::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    if (isBackKey(key)) {
        close();
        return true;
    }
    if (const std::optional<int> next = KeyCursor::list(selectableRows()).target(key, m_selected)) {
        selectRow(*next);
        return true;
    }
    if (!isEnterKey(key))
        return false;
    activateSelected();
    return true;
}

void SettingsDetailPage::handleTap(const QString &name, QPointF)
{
    if (name == detail_page::kBack)
        close();
    else
        tapped(name);
}

void SettingsDetailPage::handleHover(const QString &name, QPointF)
{
    detail_page::showBackTooltip(this, name, backText());
}

} // namespace vk
