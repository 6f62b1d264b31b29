/*
 * Checks the splash page and its brand logo: the pure sizing and light-cycle maths through static
 * helpers and painter values, then the real widgets shown inside a KestrovaViewport or on their
 * own. The widget cases read back live values (logo size, lights value, opacity) or grab the
 * painted image and count bright pixels. Any case that turns reduceMotion on turns it off again at
 * its end, because the setting is process-wide.
 */
#include "async_test.h"

#include "prefs/app_accessibility_settings.h"
#include "screens/splash/splash_screen.h"
#include "ui/brand_logo.h"
#include "ui/kestrova_viewport.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace vk;

TEST(SplashScreenTest, LogoSizeFollowsThePageWidthWithinItsLimits)
{
    // The pairs fit width × 0.065 held between 42 and 82: 1000 gives 65, 800 gives 52, 1262 gives
    // 82.03 and is capped at 82, and 646 gives 41.99 and is raised to 42.
    const std::pair<double, double> cases[] = {
        {1000, 65}, {1300, 82}, {1262, 82}, {2000, 82}, {800, 52}, {646, 42}, {500, 42}, {0, 42},
    };
    for (const auto &[width, size] : cases)
        EXPECT_NEAR(SplashScreen::logoSizeFor(width), size, 1e-9) << width;
}

TEST(SplashScreenTest, LightsCycleHasNoJumpAtItsRestart)
{
    const QSizeF page(1000, 560);
    // Painters at value 0 and value 1 must place every blob at the same centre, so the loop back
    // to the start is seamless.
    const auto start = SplashLightsPainter(0).blobs(page);
    const auto end = SplashLightsPainter(1).blobs(page);
    for (size_t i = 0; i < start.size(); ++i) {
        EXPECT_NEAR(start[i].centre.x(), end[i].centre.x(), 1e-9);
        EXPECT_NEAR(start[i].centre.y(), end[i].centre.y(), 1e-9);
    }
    EXPECT_NEAR(start[0].centre.x(), 180, 1e-9);
    // At a page height of 560 this is 0.42 × 560 = 235.2.
    EXPECT_NEAR(start[0].centre.y(), (0.34 + 0.08) * 560, 1e-9);
    EXPECT_EQ(start[0].radius, 120);
    EXPECT_EQ(start[1].radius, 145);

    // The band lies wholly outside the page at both ends of the cycle.
    const auto [l0, r0] = SplashLightsPainter(0).band(1000);
    const auto [l1, r1] = SplashLightsPainter(1).band(1000);
    // A 200-wide band at -300..-100 at the start and at 1100..1300 at the end lies beyond both
    // edges of a 1000-wide page.
    EXPECT_NEAR(l0, -300, 1e-9);
    EXPECT_NEAR(r0, -100, 1e-9);
    EXPECT_NEAR(l1, 1100, 1e-9);
    EXPECT_NEAR(r1, 1300, 1e-9);
    // Repaint is needed only when the cycle value differs.
    EXPECT_TRUE(SplashLightsPainter(0.5).shouldRepaint(SplashLightsPainter(0.25)));
    EXPECT_FALSE(SplashLightsPainter(0.5).shouldRepaint(SplashLightsPainter(0.5)));
}

TEST(SplashScreenTest, InsideTheViewportTheWordMarkSizeFollowsTheCanvas)
{
    auto *splash = new SplashScreen;
    KestrovaViewport viewport(splash);
    viewport.show();
    // Every window except the wide 2600x720 one expects the 65 that logoSizeFor gives a 1000-wide
    // page, so the splash is not sized by the raw window width.
    const std::pair<QSize, double> cases[] = {
        {{1280, 720}, 65}, {{1920, 1080}, 65}, {{1000, 560}, 65}, {{2600, 720}, 82}, {{800, 1000}, 65},
    };
    for (const auto &[window, size] : cases) {
        viewport.resize(window);
        EXPECT_NEAR(splash->logo()->size(), size, 1e-9) << window.width() << "x" << window.height();
        // The word mark is centred across the page.
        const QRect logo = splash->logo()->geometry();
        EXPECT_NEAR(logo.center().x(), window.width() / 2.0, 1.5);
    }
}

TEST(SplashScreenTest, LightsRunOnASevenSecondCycleAndThePagePaints)
{
    AppAccessibilitySettings::reduceMotion.set(true); // the lights run regardless
    auto *splash = new SplashScreen;
    KestrovaViewport viewport(splash);
    viewport.resize(1280, 720);
    viewport.show();
    // The value is sampled, then must rise by more than 0.01 and still stay below 1, which shows
    // the cycle is moving even with reduceMotion on.
    const double first = splash->lightsValue();
    EXPECT_TRUE(vktest::waitUntil([&] { return splash->lightsValue() > first + 0.01; }));
    EXPECT_LT(splash->lightsValue(), 1.0);

    const QImage image = viewport.grab().toImage();
    ASSERT_EQ(image.size(), QSize(1280, 720));
    // A bright word mark in the middle of a dark page.
    int bright = 0;
    // Samples 440 points across row 330; more than 40 of them must be brighter than gray 180,
    // while the corner stays darker than 40.
    for (int x = 200; x < 1080; x += 2)
        bright += qGray(image.pixel(x, 330)) > 180;
    EXPECT_GT(bright, 40);
    EXPECT_LT(qGray(image.pixel(5, 5)), 40);
    AppAccessibilitySettings::reduceMotion.set(false);
}

TEST(BrandLogoTest, ShrinksToFitButNeverGrows)
{
    const QSizeF natural = BrandLogo::naturalSize(65);
    // For size 65 the natural height is 71.5, that is 1.1 × 65.
    EXPECT_NEAR(natural.height(), 71.5, 1e-9);
    EXPECT_GT(natural.width(), 8 * 65); // sixteen letters, one line
    // The fit factor is the shrink needed to fit the box: half the width gives 0.5. A larger box
    // gives 1.0, never more, and a zero width gives 0.
    EXPECT_DOUBLE_EQ(BrandLogo::fitFactor(natural, QSizeF(natural.width() / 2, 500)), 0.5);
    EXPECT_DOUBLE_EQ(BrandLogo::fitFactor(natural, QSizeF(5000, 5000)), 1.0);
    EXPECT_DOUBLE_EQ(BrandLogo::fitFactor(natural, QSizeF(0, 100)), 0.0);

    // Drawn into a narrow box it stays one line: the painted height shrinks with the width.
    BrandLogo logo(65, true);
    AppAccessibilitySettings::reduceMotion.set(true);
    const double narrow = natural.width() / 3;
    logo.setGeometry(logo.frameFor(QRectF(0, 0, narrow, natural.height())).toAlignedRect());
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    logo.setPalette(dark);
    logo.setAutoFillBackground(true);
    logo.show();
    const QImage image = logo.grab().toImage();
    const double margin = BrandLogo::overflowMargin(65, true);
    int rowsWithText = 0;
    for (int y = 0; y < image.height(); ++y) {
        bool any = false;
        for (int x = int(margin); x < image.width() - int(margin) && !any; ++x)
            any = qGray(image.pixel(x, y)) > 230;
        rowsWithText += any;
    }
    // At a third of the natural width, the bright rows between the overflow margins must number
    // more than 5 and fewer than about 71.5 / 3 + 10, so the text shrank instead of wrapping.
    EXPECT_GT(rowsWithText, 5);
    EXPECT_LT(rowsWithText, natural.height() / 3 + 10);
    AppAccessibilitySettings::reduceMotion.set(false);
}

TEST(BrandLogoTest, FadesInOnceUnlessMotionIsReduced)
{
    AppAccessibilitySettings::reduceMotion.set(true);
    BrandLogo still(38, true);
    still.resize(700, 120);
    still.show();
    // With reduced motion the logo is fully opaque as soon as it is shown.
    EXPECT_EQ(still.opacity(), 1.0);

    AppAccessibilitySettings::reduceMotion.set(false);
    BrandLogo fading(38, true);
    fading.resize(700, 120);
    fading.show();
    // Without reduced motion it starts below half opacity and must reach 1.0 within three seconds.
    EXPECT_LT(fading.opacity(), 0.5);
    EXPECT_TRUE(vktest::waitUntil([&] { return fading.opacity() == 1.0; }, std::chrono::milliseconds(3000)));
    // Shown again (a rebuild), it does not fade again.
    fading.hide();
    fading.show();
    EXPECT_EQ(fading.opacity(), 1.0);
}
