/*
 * Checks how KestrovaViewport turns a window size into a scale and a canvas. Its child must fill
 * the viewport and lay out in canvas units, and the child's own children are placed at pixel
 * positions scaled from those units.
 */
#include "ui/kestrova_viewport.h"

#include <gtest/gtest.h>

using namespace vk;

namespace {

// Records the canvas size it was laid out with and places inner in the top right quarter of the
// canvas.
class Probe : public KestrovaCanvasWidget {
public:
    QWidget *inner = new QWidget(this);
    QSizeF laidOut;

protected:
    void layoutCanvas(QSizeF size) override
    {
        laidOut = size;
        placeChild(inner, QRectF(size.width() / 2, 0, size.width() / 2, size.height() / 2));
    }
};

} // namespace

TEST(KestrovaViewportTest, ScaleAndCanvasForWindowSizes)
{
    struct Case {
        QSizeF window;
        bool empty;
        double scale;
        QSizeF canvas;
    };
    // The scale is min(w / 1000, h / 560) and the canvas is the window divided by it. For 1280 x
    // 720, min(1.28, 1.2857) = 1.28, which gives a 1000 x 562.5 canvas. A width or height of zero
    // or less is empty, with scale 1 and no canvas.
    const Case cases[] = {
        {{1000, 560}, false, 1.0, {1000, 560}},
        {{1280, 720}, false, 1.28, {1000, 562.5}},
        {{800, 1000}, false, 0.8, {1000, 1250}}, // tall: the extra space is vertical
        {{1920, 1080}, false, 1.92, {1000, 562.5}},
        {{2000, 560}, false, 1.0, {2000, 560}}, // wide: the extra space is horizontal
        {{500, 280}, false, 0.5, {1000, 560}},
        {{1, 1}, false, 0.001, {1000, 1000}},
        {{0, 720}, true, 1.0, {}},
        {{1280, 0}, true, 1.0, {}},
        {{0, 0}, true, 1.0, {}},
        {{-10, 500}, true, 1.0, {}},
    };
    for (const auto &c : cases) {
        const auto m = KestrovaViewport::metricsFor(c.window);
        SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height());
        EXPECT_EQ(m.empty, c.empty);
        EXPECT_DOUBLE_EQ(m.scale, c.scale);
        EXPECT_NEAR(m.canvas.width(), c.canvas.width(), 1e-9);
        EXPECT_NEAR(m.canvas.height(), c.canvas.height(), 1e-9);
        if (!m.empty) {
            // Never letter-boxed: the scaled canvas is the window.
            EXPECT_NEAR(m.canvas.width() * m.scale, c.window.width(), 1e-9);
            EXPECT_NEAR(m.canvas.height() * m.scale, c.window.height(), 1e-9);
            // Whichever way the window leans, the canvas never falls below 1000 x 560.
            EXPECT_GE(m.canvas.width(), 1000 - 1e-9);
            EXPECT_GE(m.canvas.height(), 560 - 1e-9);
        }
    }
}

TEST(KestrovaViewportTest, ChildFillsTheViewportAndWorksInCanvasUnits)
{
    auto *probe = new Probe;
    KestrovaViewport viewport(probe);
    viewport.show();
    viewport.resize(1280, 720);
    EXPECT_EQ(probe->geometry(), QRect(0, 0, 1280, 720));
    EXPECT_DOUBLE_EQ(KestrovaViewport::scaleOf(probe), 1.28);
    EXPECT_DOUBLE_EQ(KestrovaViewport::scaleOf(probe->inner), 1.28);
    EXPECT_NEAR(probe->laidOut.width(), 1000, 1e-9);
    EXPECT_NEAR(probe->laidOut.height(), 562.5, 1e-9);
    // The inner rectangle (500, 0, 500 x 281.25) in canvas units, times 1.28, is (640, 0, 640 x
    // 360) in pixels.
    EXPECT_EQ(probe->inner->geometry(), QRect(640, 0, 640, 360));

    int changes = 0;
    QObject::connect(&viewport, &KestrovaViewport::metricsChanged, [&] { ++changes; });
    viewport.resize(800, 1000);
    // One resize gives exactly one metricsChanged.
    EXPECT_EQ(changes, 1);
    EXPECT_NEAR(probe->laidOut.height(), 1250, 1e-9);
    EXPECT_EQ(probe->inner->geometry(), QRect(400, 0, 400, 500));
}

TEST(KestrovaViewportTest, EmptySpaceShowsNoChild)
{
    auto *child = new QWidget;
    KestrovaViewport viewport(child);
    viewport.show();
    viewport.resize(0, 300);
    EXPECT_TRUE(viewport.metrics().empty);
    // An empty viewport hides its child and shows it again once the size is usable.
    EXPECT_FALSE(child->isVisible());
    viewport.resize(1000, 560);
    EXPECT_TRUE(child->isVisible());
    EXPECT_DOUBLE_EQ(viewport.metrics().scale, 1.0);
    // Outside any viewport a widget works at scale 1.
    QWidget loose;
    EXPECT_DOUBLE_EQ(KestrovaViewport::scaleOf(&loose), 1.0);
}
