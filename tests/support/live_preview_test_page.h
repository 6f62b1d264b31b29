#pragma once

#include "screens/live_tv/inline_preview.h"
#include "sources/catalogue.h"
#include "ui/kestrova_page.h"

#include <QList>
#include <QSet>

namespace vk {

class ChannelLogos;
class PreviewLayer;

// The channel rows, the preview panel with its playing preview and the
// channel overlay on one page, for tests, screenshots and benchmarks. Up and
// Down move the highlight, Enter opens and closes the overlay, Back closes it.
class LivePreviewTestPage : public KestrovaPage {
    Q_OBJECT
public:
    explicit LivePreviewTestPage(QList<LiveTvChannelPtr> channels, bool previewEnabled = true,
                                 QWidget *parent = nullptr);
    ~LivePreviewTestPage() override;

    int channelIndex() const { return m_index; }
    void setChannelIndex(int index);
    bool overlayOpen() const { return m_overlayOpen; }
    InlinePreview *preview() const { return m_preview; }
    QWidget *layer() const;

    // Painted over the video surface (the loading layer and the overlay).
    void paintOverVideo(QPainter &painter, QSizeF canvas);

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;
    void placeChildren(const CanvasMapper &mapper, const PageLayout &layout) override;
    bool event(QEvent *event) override;

private:
    LiveTvChannelPtr current() const;
    void placeView();
    // The device pixels a canvas rect of the page covers.
    QSize pixelsOf(const QRectF &canvasRect) const;
    QRectF frameRect() const;
    QString toolTipAt(QPointF canvasPoint) const;
    // Turns the loading ring while the preview loads; the layer above the
    // video is shown only while the ring or the overlay is on it.
    void updateRing();

    QList<LiveTvChannelPtr> m_channels;
    bool m_previewEnabled;
    int m_index = 0;
    bool m_overlayOpen = false;
    QSet<QString> m_favourites;
    InlinePreview *m_preview = nullptr;
    PreviewLayer *m_layer;
    ChannelLogos *m_logos;
    QMetaObject::Connection m_ringTick;
    qreal m_ringTurn = 0;
};

} // namespace vk
