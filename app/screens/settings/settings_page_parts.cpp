/*
 * Paints the settings on/off switch: a fully rounded track in the accent colour when on or the
 * outline colour when off, and an inset round knob.
 */
#include "screens/settings/settings_page_parts.h"

#include "ui/kestrova_theme.h"

#include <QPainter>

namespace vk::settings_parts {

void paintSwitch(QPainter &painter, const QRectF &rect, bool on)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? kestrovaColor(KestrovaColors::accent) : kestrovaColor(KestrovaColors::outline));
    const double r = rect.height() / 2;
    painter.drawRoundedRect(rect, r, r);
    const double knob = rect.height() - 4;
    // Example: a 36×20 track gives a 16 px knob centred 10 px in from its end.
    const QPointF centre(on ? rect.right() - 2 - knob / 2 : rect.left() + 2 + knob / 2, rect.center().y());
    painter.setBrush(on ? QColor(KestrovaColors::background) : QColor(KestrovaColors::text));
    painter.drawEllipse(centre, knob / 2, knob / 2);
    painter.restore();
}

} // namespace vk::settings_parts
