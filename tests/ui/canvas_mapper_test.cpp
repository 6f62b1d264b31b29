#include "screen_harness.h"

#include "ui/canvas_mapper.h"
#include "ui/kestrova_page.h"
#include "ui/kestrova_theme.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace vk;

namespace {

QTransform zoomAboutCentre(QSizeF canvas, double factor)
{
    const QPointF c(canvas.width() / 2, canvas.height() / 2);
    return QTransform::fromTranslate(c.x(), c.y()).scale(factor, factor).translate(-c.x(), -c.y());
}

void expectNear(const QRectF &actual, const QRectF &expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-6);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-6);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-6);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-6);
}

TEST(CanvasMapperTest, MapsLaidOutRectanglesToPixelsAndThePointerBack)
{
    // The rectangle (100, 50, 200 x 40) laid out for left to right.
    const QRectF logical(100, 50, 200, 40);
    struct Case {
        QSize window;
        Qt::LayoutDirection direction;
        double zoom;
        QRectF pixels;
    };
    // s = min(w / 1000, h / 560); the canvas is the window / s. Right to left
    // mirrors x inside the canvas (1000 wide in every case here); the zoom is
    // about the canvas centre, before the scale.
    const Case cases[] = {
        {{1000, 560}, Qt::LeftToRight, 1.0, {100, 50, 200, 40}},
        {{1000, 560}, Qt::RightToLeft, 1.0, {700, 50, 200, 40}},
        {{1280, 720}, Qt::LeftToRight, 1.0, {128, 64, 256, 51.2}},
        {{1280, 720}, Qt::RightToLeft, 1.0, {896, 64, 256, 51.2}},
        {{800, 1000}, Qt::LeftToRight, 1.0, {80, 40, 160, 32}},
        {{800, 1000}, Qt::RightToLeft, 1.0, {560, 40, 160, 32}},
        // 92 %: x' = 500 + (x - 500) * 0.92, y' = cy + (y - cy) * 0.92.
        {{1000, 560}, Qt::LeftToRight, 0.92, {132, 68.4, 184, 36.8}},
        {{1000, 560}, Qt::RightToLeft, 0.92, {684, 68.4, 184, 36.8}},
        {{1280, 720}, Qt::LeftToRight, 0.92, {1.28 * 132, 1.28 * (281.25 - 231.25 * 0.92), 1.28 * 184, 1.28 * 36.8}},
        {{800, 1000}, Qt::RightToLeft, 0.92, {0.8 * 684, 0.8 * (625 - 575 * 0.92), 0.8 * 184, 0.8 * 36.8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 %3 %4")
                         .arg(c.window.width())
                         .arg(c.window.height())
                         .arg(c.direction == Qt::RightToLeft ? "rtl" : "ltr")
                         .arg(c.zoom)
                         .toStdString());
        const auto metrics = KestrovaViewport::metricsFor(QSizeF(c.window));
        const CanvasMapper mapper(metrics.scale, metrics.canvas, c.direction, zoomAboutCentre(metrics.canvas, c.zoom));
        const QRectF canvasRect = mapper.mirrored(logical);
        expectNear(mapper.toPixels(canvasRect), c.pixels);
        // The pointer at the rectangle's pixel centre lands on its canvas centre.
        const QPointF back = mapper.toCanvas(c.pixels.center());
        EXPECT_NEAR(back.x(), canvasRect.center().x(), 1e-6);
        EXPECT_NEAR(back.y(), canvasRect.center().y(), 1e-6);
    }
}

// A page with one real text field, placed through the mapper.
class FieldPage final : public KestrovaPage {
public:
    FieldPage() : edit(new QLineEdit(this)) {}
    QLineEdit *edit;
    static inline const QRectF fieldRect{100, 200, 300, 40};

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override
    {
        PageLayout layout;
        layout.set(QStringLiteral("field"), CanvasMapper::mirrored(fieldRect, input.size.width(), input.direction));
        return layout;
    }
    void paintPage(QPainter &, const PageLayout &) override {}
    void placeChildren(const CanvasMapper &mapper, const PageLayout &layout) override
    {
        mapper.place(edit, layout.rect(QStringLiteral("field")), 16);
    }
};

TEST(CanvasMapperTest, PlacesARealTextFieldThatTakesTypingRightToLeft)
{
    KestrovaViewport viewport(new FieldPage);
    auto *page = static_cast<FieldPage *>(viewport.child());
    viewport.setLayoutDirection(Qt::RightToLeft);
    vktest::ScreenHarness harness(viewport, QSize(1280, 720));
    page->relayout();

    // 1280 x 720: s = 1.28; mirrored x = 1000 - 400 = 600.
    EXPECT_EQ(page->edit->geometry(), QRectF(768, 256, 384, 51.2).toAlignedRect());
    EXPECT_EQ(page->edit->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(page->edit->font().pixelSize(), qRound(16 * 1.28 * KestrovaTheme::current().textScale));

    page->edit->setFocus();
    // Typed as a keyboard layout of the script delivers it: the text of each key.
    for (const QChar ch : QStringLiteral("مرحبا 123"))
        harness.press(Qt::Key_unknown, QString(ch));
    EXPECT_EQ(page->edit->text(), QStringLiteral("مرحبا 123"));
}

} // namespace
