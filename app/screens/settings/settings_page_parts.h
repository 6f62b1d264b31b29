#pragma once

#include "prefs/app_language.h"
#include "ui/kestrova_page.h"

#include <QRectF>
#include <QString>

class QPainter;

namespace vk::settings_parts {

// Small helpers the settings grid and its overlays share.

inline QString translated(const QString &text)
{
    return AppLanguage::translate(text);
}

// `rect`, laid out left to right, placed for the page's direction.
inline QRectF mirror(const QRectF &rect, const PageLayoutInput &input)
{
    return CanvasMapper::mirrored(rect, input.size.width(), input.direction);
}

// Alignment at the start edge. Absolute: a right-to-left painter would swap a plain AlignLeft back.
inline int startAlign(const PageLayoutInput &input, Qt::Alignment vertical = Qt::AlignVCenter)
{
    const Qt::Alignment side = input.direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    return int(Qt::AlignAbsolute | side | vertical);
}

} // namespace vk::settings_parts
