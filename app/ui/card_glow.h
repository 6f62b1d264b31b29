#pragma once

#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <QRegion>
#include <QString>
#include <QTransform>

#include <array>
#include <functional>
#include <map>
#include <vector>

class QPainter;
class QWidget;

namespace vk {

// The moving light of a page of cards: a ring round each card sweeping its
// colours once a period, two soft lights drifting over the backdrop and a
// streak crossing it. It keeps the backdrop with the lights and the page
// without its glow on device pixels, so a frame repaints the rings, the
// streak and the lights that stepped from kept pictures alone.
class CardGlow {
public:
    static constexpr int periodMs = 5000;
    // The glow turns once in five seconds, a soft sweep without edges: 12.5
    // frames a second (a turn of 5.8 degrees a frame) keep it smooth at a
    // few percent of a core.
    static constexpr int frameMs = 80;
    // A soft light is drawn again once it has drifted this far (canvas
    // units): a step of three levels of colour at most on its steepest
    // edge, too little to see in a light that faint.
    static constexpr double lightStepUnits = 16;

    // A card on the page (canvas units), in painting order.
    struct Card {
        QString name;
        QRectF rect;
        bool selected = false;
    };
    // The page as the glow sees it.
    struct Page {
        std::vector<Card> cards;
        double radius = 0; // the cards' corner radius
        QSizeF canvas;
        double scale = 1;   // device pixels per canvas unit
        double ratio = 1;   // device pixels per widget pixel
        QTransform content; // canvas to device pixels, the page transform included
        QRect widget;       // the widget's own rectangle
    };

    CardGlow();
    ~CardGlow();
    CardGlow(const CardGlow &) = delete;
    CardGlow &operator=(const CardGlow &) = delete;

    // The phase, 0 to 1.
    double phase() const { return m_glowT; }
    // Takes frames from the shared clock every `intervalMs` for as long as
    // `owner` lives, `frame` after each step of the phase; stopped, the glow
    // freezes where it is.
    void run(QObject *owner, int intervalMs, std::function<void()> frame);
    void stop();
    bool running() const { return bool(m_glowSubscription); }
    int intervalMs() const { return m_glowInterval; }
    // Whether the streak has been painted at all (a frame repaints where it was).
    bool painted() const { return m_paintedStreakT >= 0; }

    // The backdrop with the lights and the streak, for a whole paint.
    void paintBackground(QPainter &painter, QSizeF canvas, const Page &page);
    // The rings over the page painted so far.
    void paintRings(QPainter &painter, const Page &page);
    // What a frame of the rings repaints (widget pixels), and what the
    // present one does: also the streak and the lights that step.
    QRegion region(const Page &page);
    QRegion frameRegion(const Page &page);
    // Whether the kept pictures can make a frame.
    bool composes() const { return !m_under.isNull(); }
    // The page changed: the next frame paints it again.
    void forgetContent() { m_contentValid = false; }
    // Draws `region` of the widget from the kept pictures; `paintContent`
    // paints the page without its glow when they are out of date.
    void paintComposed(QWidget &widget, const QRegion &region, const Page &page,
                       const std::function<void(QPainter &)> &paintContent);

    // Where a canvas point falls on the device: the whole pixel and how far into it.
    struct PixelSpot {
        QPoint pixel;
        QPointF fraction;
    };
    static PixelSpot pixelSpot(const QTransform &toDevice, QPointF point);
    static PixelSpot pixelSpot(const QPainter &painter, QPointF point);
    // Draws (part of) a picture made at the painter's device scale with its
    // top left corner on a device pixel.
    static void drawOnPixels(QPainter &painter, QPoint pixel, const QImage &picture, const QRect &source);
    static void drawOnPixels(QPainter &painter, QPoint pixel, const QPixmap &picture, const QRect &source);
    // Only a painter that scales and moves can draw on whole pixels.
    static bool drawsOnPixels(const QPainter &painter);

private:
    struct GlowRing;
    void advance(qint64 now);
    void paintCardGlow(QPainter &painter, const QString &card, const QRectF &rect, double r, bool selected,
                       const QTransform &content);
    // The kept ring of a card on the widget, and the making of a ring.
    GlowRing &glowRing(const QString &card, const QRectF &rect, double r, bool selected, const QTransform &device);
    static void buildGlowRing(GlowRing &glow, const QRectF &rect, double r, bool selected, const QTransform &device);
    // The ring at the present phase, into its own picture.
    void renderGlow(GlowRing &glow) const;
    // The rings' pixels as places on the picture of the whole page, and the
    // glow over the still page there: every pixel, or those due this frame
    // (the faint halo's every other frame) and those of rows that changed.
    bool gatherGlowPixels(const std::vector<GlowRing *> &rings);
    void blendGlow(bool all, const QRegion &changed);
    std::vector<GlowRing *> currentRings(const Page &page);
    static QRegion cardInteriors(const Page &page);
    QRect streakRect(double t, const Page &page) const;
    // The phases the two soft lights are drawn at: each where it was, or
    // at the present phase once it has drifted far enough.
    using LightPhases = std::array<double, 2>;
    LightPhases lightPhases(const LightPhases &drawn, const Page &page) const;
    static std::array<QRect, 2> lightRects(const LightPhases &phases, const Page &page);
    static void paintStreak(QPainter &painter, QSizeF canvas, double t);
    // Brings the backdrop with the lights up to the present phase, except
    // where `unseen`; returns what it changed (device pixels).
    QRegion ensureUnder(double scale, QSizeF canvas, const QRegion &unseen, const Page &page);
    static QRegion toWidget(const QRegion &device, const Page &page);

    double m_glowT = 0;
    qint64 m_glowOrigin = 0;
    QMetaObject::Connection m_glowSubscription;
    int m_glowInterval = 0;
    struct GlowRing {
        static constexpr int steps = 1024;
        struct Pixel {
            quint32 index;
            quint16 turn;
            quint8 alpha;
        };
        QString key;
        QRectF shape;
        double radius = 0;
        bool selected = false;
        QTransform device;
        std::vector<Pixel> pixels;
        QImage picture;
        // Where the picture lies on the device, and the part of it the ring
        // may cover (the middle of the card never changes).
        QPoint origin;
        QRegion region;
        double renderedAt = -1;
    };
    std::map<QString, GlowRing> m_glowRings;
    QImage m_backdrop;
    QSizeF m_backdropSize;
    double m_backdropScale = 0;
    // The backdrop with the soft lights added, on device pixels, the lights
    // at the phases `m_underLights`.
    QImage m_under;
    LightPhases m_underLights{-1, -1};
    QRegion m_underLagging;
    std::array<QImage, 2> m_lightPictures;
    double m_lightScale = 0;
    // The page without its glow on device pixels, transparent around it; a
    // frame repaints the glow's region from it.
    QImage m_content;
    // That page over the lights, and the last frame: it over the streak and
    // under the glow, what goes to the screen.
    QImage m_still;
    QImage m_frame;
    bool m_contentValid = false;
    // The glow's pixels on that picture, in row order; where rings overlap
    // (between cards) a pixel takes several parts, in painting order.
    // Each keeps the still page's colour below it: a frame reads its pixels
    // in order and only writes to the picture.
    struct FramePixel {
        quint32 index;
        quint16 turn;
        quint8 alpha;
        quint32 still = 0;
    };
    struct SharedPixel {
        quint32 index;
        quint32 first;
        quint32 count;
        quint32 still = 0;
    };
    // The ring itself every frame; the faint halo in three interleaved
    // groups of rows, one a frame (its colour moves by about a level a frame).
    std::vector<FramePixel> m_strongPixels;
    std::array<std::vector<FramePixel>, 3> m_faintPixels;
    std::vector<SharedPixel> m_sharedPixels;
    std::vector<FramePixel> m_sharedParts;
    QString m_framePixelsKey;
    quint32 m_frameCount = 0;
    double m_paintedStreakT = -1;
};

} // namespace vk
