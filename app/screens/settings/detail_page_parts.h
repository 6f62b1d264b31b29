#pragma once

#include "ui/kestrova_page.h"

#include <QColor>
#include <QString>

class QPainter;
class QWidget;

namespace vk::detail_page {

// The frame shared by the About and Software Update pages: a header with a
// Back button and the title, then a centred column of sections and rows
// that scrolls so the selected row stays in view.

constexpr double kHeaderTop = 18;
constexpr double kHeaderHeight = 44;
constexpr double kBodyTop = kHeaderTop + kHeaderHeight + 14;
constexpr double kBodyBottomMargin = 16;

// Names in a page's layout.
inline const QString kBack = QStringLiteral("back");
inline const QString kTitle = QStringLiteral("title");
inline const QString kBody = QStringLiteral("body");
inline const QString kContent = QStringLiteral("content"); // the column unscrolled, its full height

// Whether `page` is still on its navigator's stack (a page without one counts as shown).
bool stillShown(const QWidget *page);
// Takes `page` off its navigator's stack.
void closePage(QWidget *page);
// The Back button's tooltip while `name` is under the pointer, else none.
void showBackTooltip(QWidget *page, const QString &name, const QString &backText);

// Stacks rectangles down a centred column, moved up by `scroll`, laid out
// left to right and mirrored for right to left.
class Column {
public:
    Column(const PageLayoutInput &input, double maxWidth, double scroll);
    // The next slot of `height` (times the text scale), the column's width.
    QRectF next(double height);
    // The same for a height already measured in the scaled fonts.
    QRectF nextMeasured(double height);
    void skip(double height);
    // The header's rectangles and the body's viewport.
    void addFrame(PageLayout &layout) const;
    // The whole column as if unscrolled (its height is the content's).
    QRectF content() const;
    double textScale() const { return m_input.textScale; }

private:
    PageLayoutInput m_input;
    double m_left;
    double m_width;
    double m_scroll;
    double m_y = 0;
};

// The scroll that shows `row` inside the body, clamped to the content.
double scrollToShow(const PageLayout &layout, const QRectF &row, double scroll);

// Under a right-to-left language a value that reads left to right
// (identifiers, versions, dates) keeps its order.
QString leftToRight(const QString &text);

void paintHeader(QPainter &painter, const PageLayout &layout, const QString &title, Qt::LayoutDirection direction);
void paintSectionTitle(QPainter &painter, const QRectF &rect, const QString &text, Qt::LayoutDirection direction);
// A row's frame: white and 2 wide when selected, else faint.
void paintRowFrame(QPainter &painter, const QRectF &rect, bool selected, bool filled = true);
// Label at the start edge, value (bold) at the end edge.
void paintInfoRow(QPainter &painter, const QRectF &rect, const QString &label, const QString &value,
                  const QColor &valueColor, bool selected, Qt::LayoutDirection direction);
// Label and a forward arrow.
void paintActionRow(QPainter &painter, const QRectF &rect, const QString &label, bool selected,
                    Qt::LayoutDirection direction);
// A raised button; a spinner before the label while `busy`; faded when not `enabled`.
void paintButton(QPainter &painter, const QRectF &rect, const QString &label, bool selected, bool enabled, bool busy);
// A switch at the end edge of a row.
void paintSwitchRow(QPainter &painter, const QRectF &rect, const QString &label, bool on, bool enabled, bool selected,
                    Qt::LayoutDirection direction);
// Wrapped red lines at the start edge.
void paintErrorText(QPainter &painter, const QRectF &rect, const QString &text, Qt::LayoutDirection direction);
double errorTextHeight(const QString &text, double width);

} // namespace vk::detail_page
