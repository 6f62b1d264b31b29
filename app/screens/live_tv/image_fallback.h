#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace vk {

// The initials tile shown where a channel logo is missing or fails to load.
class ImageFallback {
public:
    // The first user-perceived character of each of the first two words,
    // upper-cased and joined: "city sports live" gives "CS", blank gives "".
    static QString initials(const QString &name);

    // A dark tile with the initials centred, bold, on one line.
    static void paint(QPainter &painter, const QRectF &rect, const QString &name, qreal cornerRadius);
    // The logo fitted and centred inside the rounded rect; the tile while it is null.
    static void paintLogo(QPainter &painter, const QRectF &rect, const QImage &logo, const QString &name,
                          qreal cornerRadius);
};

} // namespace vk
