#pragma once

#include "sources/catalogue.h"

#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;

namespace vk {

// The channel information shown over the whole live page (the video too) in
// the OK-button mode that asks before playing. No pointer action of its own:
// keys close it and play.
struct ChannelInfoOverlay {
    LiveTvChannelPtr channel; // none (the highlight outside the list): nothing is shown
    std::optional<NowPlayingProgram> nowPlaying;
    bool guideLoading = false;
    std::optional<QString> guideError;
    qreal ringTurn = 0; // the loading ring's phase, 0..1

    static constexpr qreal maxPanelWidth = 560;
    static constexpr double veilOpacity = 0.86;

    // The panel's texts top to bottom (the ring's place is an empty text).
    QStringList texts() const;
    // The centred panel, sized to its content for a page.
    QRectF panelRect(const QRectF &page) const;
    void paint(QPainter &painter, const QRectF &page) const;
};

} // namespace vk
