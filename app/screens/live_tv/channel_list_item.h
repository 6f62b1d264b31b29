#pragma once

#include "sources/catalogue.h"

#include <QImage>
#include <QRectF>

#include <functional>

class QPainter;

namespace vk {

// One row of the channel list, painted from its fields; the page hit-tests
// the row and its star on the same rectangles.
struct ChannelListItem {
    LiveTvChannelPtr channel;
    bool focused = false;
    bool favourite = false;
    std::function<void()> onTap;
    std::function<void()> onToggleFavourite;
    QImage logo; // the loaded logo; null shows the initials

    static constexpr qreal height = 44;

    struct Layout {
        qreal scale = 1; // below the minimum content width the row is scaled down
        QRectF logo;
        QRectF number; // empty without a number
        QRectF name;
        QRectF star;
    };
    // The narrowest the content is laid out at, for a text scale.
    qreal minimumContentWidth(qreal textScale) const;
    Layout layout(const QRectF &row, qreal textScale, bool rightToLeft) const;
    void paint(QPainter &painter, const QRectF &row, qreal textScale) const;
    // The star toggles the favourite, the rest of the row taps; true when hit.
    bool tap(const QRectF &row, QPointF point, qreal textScale, bool rightToLeft) const;
    // "Toggle favourite" over the star, else empty.
    QString toolTip(const QRectF &row, QPointF point, qreal textScale, bool rightToLeft) const;
};

} // namespace vk
