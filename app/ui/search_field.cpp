/*
 * Paints the rounded pill behind a search field, tells whether the field is its window's focus
 * widget, and repaints a page when the field gains or loses focus. hasTheKeys can supply
 * paintSearchPill's typing flag, and followSearchFocus makes the page repaint whenever that answer
 * can change.
 */
#include "ui/search_field.h"

#include "ui/kestrova_theme.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace vk {

namespace {

class FocusRepaint : public QObject {
public:
    // Parented to the field, so the filter is deleted with it.
    FocusRepaint(QLineEdit *field, QWidget *page) : QObject(field), m_page(page) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            m_page->update();
        // Never consumes the event, so the field still handles its own focus change.
        return false;
    }

private:
    QWidget *m_page;
};

} // namespace

void paintSearchPill(QPainter &painter, const QRectF &pill, bool typing)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A radius of half the height turns both ends into semicircles.
    path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.fillPath(path, kestrovaColor(KestrovaColors::fieldFill, 0.9));
    if (typing)
        painter.setPen(QPen(kestrovaColor(KestrovaColors::accent), theme.focusWidth(2)));
    else
        painter.setPen(QPen(kestrovaColor(KestrovaColors::outline), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

bool hasTheKeys(const QLineEdit *field)
{
    // A hidden field that kept its window's focus does not count as having the keys.
    return field->isVisible() && field->window()->focusWidget() == field;
}

void followSearchFocus(QLineEdit *field, QWidget *page)
{
    field->installEventFilter(new FocusRepaint(field, page));
}

} // namespace vk
