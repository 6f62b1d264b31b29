#pragma once

#include "sources/catalogue.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace vk {

class InlinePreview;

// The panel beside the channel list: a 16 : 9 frame (the inline preview, or
// the logo), the title with a play button, the category and the guide entry.
// Painted from its fields; the only widget is the preview's video surface,
// which the page places over frameRect.
struct LivePreviewPanel {
    LiveTvChannelPtr channel;
    std::optional<NowPlayingProgram> nowPlaying;
    bool guideLoading = false;
    std::optional<QString> guideError;
    bool previewEnabled = false;
    const InlinePreview *preview = nullptr;
    std::function<void()> onPlay;
    QImage logo; // shown without a preview; null shows the initials
    // How a remote sets the channel's favourite (under the category, with a
    // star in the favourite's state); empty leaves its line blank.
    QString favouriteHint;
    bool favourite = false;

    static constexpr qreal margin = 18;

    // Number, two spaces and name; the bare name without a number.
    static QString titleText(const LiveTvChannel &channel);
    // Fixed, not translated; a blank group shows "LIVE".
    static QString categoryText(const LiveTvChannel &channel);

    struct Layout {
        qreal scale = 1; // the column's scale: down to fit the height, never up
        QRectF frame;
        QRectF title;
        QRectF playButton;
        QRectF category;
        QRectF hint;
        QRectF divider;
        QRectF heading;
        QRectF guide;
    };
    // Rectangles in canvas units; right to left puts the button at the left.
    Layout layout(const QRectF &panel, bool rightToLeft = false) const;
    // Follows the painter's layout direction.
    void paint(QPainter &painter, const QRectF &panel) const;
    // Runs onPlay when the point hits the play button; true when it did.
    bool tap(const QRectF &panel, QPointF point, bool rightToLeft = false) const;
    // "Play fullscreen" over the play button, else empty.
    QString toolTip(const QRectF &panel, QPointF point, bool rightToLeft = false) const;
};

} // namespace vk
