#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace vk {

// The home's icons, drawn as outlines (no icon font is installed).
enum class HomeIcon { liveTv, movie, videoLibrary, dns, settings, refresh, exit, pin, add };

void paintHomeIcon(QPainter &painter, HomeIcon icon, const QRectF &rect, const QColor &color);

} // namespace vk
