#pragma once

#include "ui/kestrova_page.h"

#include <QImage>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class QHelpEvent;

namespace vk {

// The header the settings pages share: the word mark (size 18, no glow),
// the translated title and Back. One line from 820 canvas units wide; below
// that, word mark and Back on the first line and the title under them.
struct SettingsHeader {
    static constexpr double logoSize = 18;
    static constexpr double oneLineFrom = 820;
    static constexpr double margin = 24;

    // Sets "logo", "title" and "back"; gives the header's bottom edge.
    static double layout(PageLayout &layout, const PageLayoutInput &input);
    static void paint(QPainter &painter, const PageLayout &layout, const QString &title, QImage &logoCache,
                      double &logoScale);
    // The tooltip of a rectangle of the header ("back"), else empty.
    static QString tooltipFor(const QString &name);
    // Answers a tooltip event on `page`: the header's tooltip under the pointer, else none.
    static void showTooltip(KestrovaPage &page, const QHelpEvent &help);
    // Lays out the header and gives the body under it, centred and at most
    // `maxWidth` wide, laid out left to right.
    static QRectF layoutWithBody(PageLayout &layout, const PageLayoutInput &input, double maxWidth);
};

// The scroll of a column `content` high in a view `view` high: none while it
// fits, else the selected row (top to bottom) in the middle where the content allows it.
double centredScroll(double selectedTop, double selectedBottom, double content, double view);

// Runs one action of a page without waiting for it: a failure is logged by
// its kind under `what` and shows nothing.
void runQuietly(QString what, QCoro::Task<void> action);

// A page of setting rows under section titles: option rows with a radio
// mark, switch rows and action rows with a chevron. One row is selected; the
// arrows move it (clamped), Enter or a tap activates it, Escape or Back
// closes the page. The body is at most 920 wide and scrolls to keep the
// selected row in view.
class SettingsListPage : public KestrovaPage {
    Q_OBJECT
public:
    static constexpr double maxBodyWidth = 920;

    enum class RowKind { option, toggle, action };
    struct Row {
        QString section; // English; a new section title starts where it changes
        RowKind kind = RowKind::toggle;
        QString label;      // English
        bool value = false; // the radio mark or the switch
    };

    int selectedRow() const { return m_selected; }
    // The row's rectangle name in the layout.
    static QString rowName(int row);
    // Its radio mark, switch or chevron.
    static QString markName(int row);

protected:
    // Places a rectangle, laid out left to right in the unscrolled body.
    using Place = std::function<void(const QString &name, const QRectF &rect)>;

    explicit SettingsListPage(QString title, QWidget *parent = nullptr);

    // What the rows show now, read from the models.
    virtual std::vector<Row> rows() const = 0;
    virtual void activate(int row) = 0;
    // Leaves the stack.
    void close();
    bool onStack() const;
    // Selects a row without acting on it.
    void select(int row);

    // A page with texts of its own translates the title, the section
    // titles, the labels and the Back tooltip here.
    virtual QString pageText(const QString &english) const;
    // The pieces inside a row: its mark, unless a page paints its rows itself.
    virtual void layoutRowParts(const Place &put, int index, const Row &row, const QRectF &rect,
                                double textScale) const;
    // What sits under the last row from `top`; gives the height it takes.
    virtual double layoutBelowRows(const Place &put, double left, double top, double width, double textScale) const;
    virtual void paintSectionTitle(QPainter &painter, const QRectF &rect, const QString &english) const;
    virtual void paintRow(QPainter &painter, int index, const Row &row, const PageLayout &layout, bool focused) const;
    virtual void paintBelowRows(QPainter &painter, const PageLayout &layout) const;
    // The word mark, the title and Back.
    void paintHeader(QPainter &painter, const PageLayout &layout);

    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;
    bool event(QEvent *event) override;

private:
    QString m_title;
    int m_selected = 0;
    QImage m_logo;
    double m_logoScale = 0;
};

} // namespace vk
