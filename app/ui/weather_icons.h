#pragma once

#include "services/weather_icon.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace vk {

// Outline weather pictures drawn in code, so they scale to any size and
// take the colour of the text beside them.
class WeatherIcons {
public:
    WeatherIcons() = delete;

    // Paints the picture centred in `rect` (the largest square that fits).
    static void paint(QPainter &painter, const QRectF &rect, WeatherIcon icon, const QColor &color);
    // The picture on a transparent square of `size` logical pixels.
    static QImage image(WeatherIcon icon, int size, const QColor &color, qreal devicePixelRatio = 1.0);
    // A stable name of each picture, for logs and tests.
    static QString name(WeatherIcon icon);
};

} // namespace vk
