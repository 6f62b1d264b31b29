#pragma once

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>

class QPainter;

namespace vk {

// The stand-in for a poster that is missing, loading or failed: a dark tile
// with the title centred, three lines at most, cut with an ellipsis.
struct PosterPlaceholder {
    QString title;

    static constexpr int maxLines = 3;
    static constexpr qreal fontSize = 13;

    // The title broken into lines that fit `width` (at spaces where it can,
    // inside a word when one word is too wide), `lines` at most, the last one
    // ellipsised when text is left over.
    static QStringList wrap(const QString &title, const QFont &font, qreal width, int lines);

    void paint(QPainter &painter, const QRectF &rect, qreal textScale, qreal cornerRadius = 8) const;
};

// One poster tile: the picture above, the title below (two lines at most), a
// star button at the picture's top corner when favourites can be toggled.
// Painted from its fields; the owner hit-tests it on the same rectangles.
struct PosterCard {
    QString title;
    QString imageUrl;
    bool focused = false;
    bool favourite = false;
    std::function<void()> onTap;
    std::function<void()> onToggleFavourite;
    QImage image; // the loaded picture; null shows the placeholder
    // How far the frame is towards the focused look (0 dim, 1 accent); the
    // owner animates it over framePeriodMs. Negative follows `focused`.
    qreal focusAmount = -1;
    // Without it the frame is left out (an owner that caches tiles draws it
    // over the cached picture with paintFrame).
    bool frame = true;

    static constexpr qreal aspect = 0.62; // tile width to height
    static constexpr int framePeriodMs = 120;
    static constexpr int titleLines = 2;
    static constexpr qreal titleSize = 12;
    static constexpr qreal starSize = 24;

    struct Layout {
        QRectF picture;
        QRectF star; // empty without onToggleFavourite
        QRectF title;
    };
    Layout layout(const QRectF &tile, qreal textScale, bool rightToLeft) const;
    void paint(QPainter &painter, const QRectF &tile, qreal textScale) const;
    // The frame around the picture alone, at a focus amount (0 dim, 1 accent).
    void paintFrame(QPainter &painter, const QRectF &tile, qreal textScale, qreal amount) const;
    // A small label beside the star of the focused tile, saying how a remote
    // sets the favourite; smaller rather than cut when the tile is narrow.
    void paintStarHint(QPainter &painter, const QRectF &tile, qreal textScale, const QString &text) const;
    // The star toggles the favourite, the rest of the tile taps; true when hit.
    bool tap(const QRectF &tile, QPointF point, qreal textScale, bool rightToLeft) const;
};

} // namespace vk
