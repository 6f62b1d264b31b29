/*
 * Checks the KestrovaTheme design values, what the high-contrast variant changes, and how
 * installing a theme reaches the application. It also checks the painting helpers that use the
 * theme: panel decoration, backdrop, image blur, the switch and the brand word mark. Painting
 * tests render into small images and read single pixels back, so each coordinate is chosen to fall
 * inside the part being checked.
 */
#include "ui/brand_logo.h"
#include "ui/kestrova_theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace vk;

namespace {

// Reads a pixel as a QColor with its alpha, so comparisons include opacity.
QColor pixel(const QImage &image, int x, int y)
{
    return QColor::fromRgba(image.pixel(x, y));
}

// Each channel, alpha included, may differ by at most tolerance, which absorbs rounding in blended
// or antialiased painting.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace

TEST(KestrovaThemeTest, DesignValuesOfTheNormalTheme)
{
    // The argument chooses high contrast; false gives the normal theme, which is dark.
    const KestrovaTheme theme = KestrovaTheme::create(false);
    EXPECT_TRUE(theme.dark);
    EXPECT_EQ(theme.colorScheme.primary.rgba(), 0xFF53E5FFu);
    EXPECT_EQ(theme.colorScheme.onPrimary.rgba(), 0xFF030912u);
    EXPECT_EQ(theme.colorScheme.secondary.rgba(), 0xFF65E6BEu);
    EXPECT_EQ(theme.colorScheme.tertiary.rgba(), 0xFF998BFFu);
    EXPECT_EQ(theme.colorScheme.error.rgba(), 0xFFFF7B96u);
    EXPECT_EQ(theme.colorScheme.surface.rgba(), 0xFF0B1A2Bu);
    EXPECT_EQ(theme.colorScheme.onSurface.rgba(), 0xFFEDF8FFu);
    EXPECT_EQ(theme.colorScheme.outline.rgba(), 0xFF24485Du);
    EXPECT_EQ(theme.pageBackground.rgba(), 0xFF030912u);
    EXPECT_EQ(theme.fontFamilies, (QStringList{"Segoe UI", "Roboto", "Arial"}));
    EXPECT_EQ(theme.dialog.color.rgba(), 0xFF10283Du);
    EXPECT_EQ(theme.dialog.shape.radius, 12);
    EXPECT_EQ(theme.dialog.shape.width, 1);
    EXPECT_EQ(theme.card.color.rgba(), 0xFF0B1A2Bu);
    EXPECT_EQ(theme.raisedButton.fill.rgba(), 0xFF14516Cu);
    EXPECT_EQ(theme.raisedButton.elevation, 0);
    EXPECT_EQ(theme.textField.fill.rgba(), 0xFF081522u);
    EXPECT_EQ(theme.textField.label.rgba(), 0xFFA0BCCDu);
    EXPECT_EQ(theme.textField.focusedBorder.width, 1.5);
    EXPECT_EQ(theme.textField.focusedBorder.color.rgba(), 0xFF53E5FFu);
    EXPECT_EQ(theme.message.background.rgba(), 0xFF10283Du);
    // Opacities given in per cent land on the nearest 8-bit alpha.
    EXPECT_EQ(theme.hoverColor.alpha(), qRound(0.08 * 255));
    // For example 0.12 * 255 = 30.6, which rounds to 31.
    EXPECT_EQ(theme.highlightColor.alpha(), qRound(0.12 * 255));
    EXPECT_EQ(theme.focusColor.alpha(), qRound(0.18 * 255));
    EXPECT_EQ(theme.scrollBar.thumb.alpha(), qRound(0.45 * 255));
    EXPECT_EQ(theme.scrollBar.thumbRadius, 8);
}

TEST(KestrovaThemeTest, HighContrastChangesOnlyPrimaryOutlineAndFocusedFieldBorder)
{
    const KestrovaTheme normal = KestrovaTheme::create(false);
    const KestrovaTheme contrast = KestrovaTheme::create(true);
    EXPECT_EQ(contrast.colorScheme.primary, QColor(Qt::white));
    EXPECT_EQ(contrast.colorScheme.outline, QColor(Qt::white));
    EXPECT_EQ(contrast.textField.focusedBorder.color, QColor(Qt::white));

    // Everything else, icons, progress, hover, highlight, focus and the
    // scroll bar included, stays accent based.
    KestrovaTheme expected = normal;
    expected.colorScheme.primary = Qt::white;
    expected.colorScheme.outline = Qt::white;
    expected.textField.focusedBorder.color = Qt::white;
    // The themes are compared whole through operator==, so any other field that differs between
    // the two variants fails here.
    EXPECT_TRUE(contrast == expected);
    EXPECT_EQ(contrast.iconColor.rgba(), 0xFF53E5FFu);
    EXPECT_EQ(contrast.progressColor.rgba(), 0xFF53E5FFu);
    // Only the RGB part is compared, because the thumb keeps its 45 per cent alpha.
    EXPECT_EQ(contrast.scrollBar.thumb.rgb(), QColor(0x53, 0xE5, 0xFF).rgb());
}

TEST(KestrovaThemeTest, InstallGivesTheApplicationItsPalette)
{
    KestrovaTheme theme = KestrovaTheme::create(true);
    // A field changed after create must survive install as given, since current() must then equal
    // this exact value.
    theme.focusColor = QColor(255, 255, 255, 31);
    KestrovaTheme::install(theme);
    EXPECT_TRUE(KestrovaTheme::current() == theme);
    // The palette's Window colour is the page background value checked in the first test.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(), 0xFF030912u);
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(Qt::white));
    EXPECT_EQ(QApplication::font().families().value(0), QStringLiteral("Segoe UI"));
    // The installed theme is global, so the normal one is put back for the tests that follow.
    KestrovaTheme::install(KestrovaTheme::create(false));
}

TEST(KestrovaPanelDecorationTest, SheenTakesThePlaceOfTheFillColour)
{
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        // The fill colour is red, yet the panel paints its sheen over the rectangle instead.
        KestrovaPanelDecoration(QColor(Qt::red)).paint(p, QRectF(0, 0, 100, 100));
    }
    // Top left is the sheen's start (0x30 of 0x2CC8E5 over black), never red.
    EXPECT_TRUE(near(pixel(image, 0, 0), QColor(0x2C * 0x30 / 255, 0xC8 * 0x30 / 255, 0xE5 * 0x30 / 255), 4))
        << pixel(image, 0, 0).name().toStdString();
    // At the centre the red channel stays low, so no red fill shows beneath the sheen.
    EXPECT_LT(pixel(image, 50, 50).red(), 20);

    // A transparent fill colour lends its opacity: nothing shows.
    image.fill(Qt::black);
    {
        QPainter p(&image);
        // Alpha 0 in the fill colour makes the whole decoration transparent, leaving the black
        // background untouched.
        KestrovaPanelDecoration(QColor(255, 0, 0, 0)).paint(p, QRectF(0, 0, 100, 100));
    }
    EXPECT_EQ(pixel(image, 0, 0), QColor(Qt::black));
}

TEST(KestrovaPanelDecorationTest, BorderOverTheSheenAndShadowOutsideTheBox)
{
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        // A black fill, a 2 px white border, corners of radius 12 and one red shadow with no
        // offset, painted in the box from 50 to 150 on both axes.
        KestrovaPanelDecoration(QColor(Qt::black), KestrovaBorder{Qt::white, 2}, KestrovaCornerRadius::all(12),
                                {KestrovaShadow{QColor(255, 0, 0), QPointF(0, 0), 10, 0}})
            .paint(p, QRectF(50, 50, 100, 100));
    }
    EXPECT_EQ(pixel(image, 100, 50), QColor(Qt::white)); // top border, middle
    EXPECT_EQ(pixel(image, 100, 51), QColor(Qt::white));
    // Rows 50 and 51 are the two border pixels; row 53 already lies inside the box.
    EXPECT_NE(pixel(image, 100, 53), QColor(Qt::white));
    EXPECT_GT(pixel(image, 100, 45).red(), 40);         // blurred shadow just outside
    EXPECT_EQ(pixel(image, 100, 5).red(), 0);           // and gone far away
    EXPECT_NE(pixel(image, 50, 50), QColor(Qt::white)); // the rounded corner leaves the very corner out
}

TEST(KestrovaBackdropTest, PictureDependsOnlyOnSize)
{
    // The same size and ratio must give identical images, so the picture may depend on nothing
    // else.
    const QImage a = KestrovaBackdropDecoration::render(QSizeF(400, 224), 1);
    const QImage b = KestrovaBackdropDecoration::render(QSizeF(400, 224), 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), QSize(400, 224));
    // The corners are the page background; the middle is lifted towards deep blue.
    EXPECT_TRUE(near(pixel(a, 0, 0), QColor(0x03, 0x09, 0x12), 2)) << pixel(a, 0, 0).name().toStdString();
    EXPECT_GT(pixel(a, 220, 60).blue(), 0x12 + 8);
    // The middle is fully opaque, so the backdrop hides whatever lies below it.
    EXPECT_EQ(pixel(a, 200, 112).alpha(), 255);
}

TEST(KestrovaBackdropTest, PaintsThroughAScaledPainterAtDeviceResolution)
{
    QImage target(800, 448, QImage::Format_ARGB32_Premultiplied);
    // The red underneath would show wherever the paint leaves a pixel uncovered.
    target.fill(Qt::red);
    {
        QPainter p(&target);
        // A scale of 2 makes the 400 x 224 logical rectangle cover the 800 x 448 target, which
        // must match a render at ratio 2 pixel for pixel.
        p.scale(2, 2);
        KestrovaBackdropDecoration().paint(p, QRectF(0, 0, 400, 224));
    }
    const QImage direct = KestrovaBackdropDecoration::render(QSizeF(400, 224), 2);
    EXPECT_EQ(target.convertToFormat(QImage::Format_RGB32), direct.convertToFormat(QImage::Format_RGB32));
}

TEST(BlurImageTest, SpreadsAPointSymmetricallyAndKeepsItsWeight)
{
    QImage image(61, 61, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // An 11 x 11 opaque white block of 121 pixels, centred on (30, 30).
    for (int y = 25; y < 36; ++y)
        for (int x = 25; x < 36; ++x)
            image.setPixel(x, y, qRgba(255, 255, 255, 255));
    blurImage(image, 4);
    EXPECT_EQ(qAlpha(image.pixel(30, 20)), qAlpha(image.pixel(30, 40)));
    EXPECT_EQ(qAlpha(image.pixel(20, 30)), qAlpha(image.pixel(40, 30)));
    // The blur pulls the centre below full alpha, and (30, 21), four pixels above the block's top
    // row 25, picks some up.
    EXPECT_LT(qAlpha(image.pixel(30, 30)), 255);
    EXPECT_GT(qAlpha(image.pixel(30, 21)), 0);
    // The far corner stays clear, so the spread reaches only a bounded distance.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    long total = 0;
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 61; ++x)
            total += qAlpha(image.pixel(x, y));
    // The summed alpha stays within 5 per cent of the block's 121 * 255, so the blur moves weight
    // around without gaining or losing much.
    EXPECT_NEAR(double(total), 121.0 * 255, 121.0 * 255 * 0.05);
}

namespace {

// The one switch of every page: the knob at the end edge when on, so the
// left in right to left reading.
TEST(KestrovaSwitch, TheKnobFollowsTheValueAndTheDirection)
{
    const struct {
        bool on;
        Qt::LayoutDirection direction;
        bool knobAtRight;
    } cases[] = {
        {true, Qt::LeftToRight, true},
        {false, Qt::LeftToRight, false},
        {true, Qt::RightToLeft, false},
        {false, Qt::RightToLeft, true},
    };
    // Each case renders a 40 x 22 switch and samples one point in each half of its width: x 29 on
    // the right and x 10 on the left.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "on " << c.on << " rtl " << (c.direction == Qt::RightToLeft));
        QImage image(40, 22, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintSwitch(painter, QRectF(0, 0, 40, 22), c.on, c.direction);
        painter.end();
        // The knob takes the background colour when on and the text colour when off; the track
        // beside it takes accent or outline to match.
        const QColor knob = c.on ? QColor(KestrovaColors::background) : QColor(KestrovaColors::text);
        const QColor track = c.on ? QColor(KestrovaColors::accent) : QColor(KestrovaColors::outline);
        const QPoint right(29, 11);
        const QPoint left(10, 11);
        EXPECT_EQ(image.pixelColor(c.knobAtRight ? right : left), knob);
        EXPECT_EQ(image.pixelColor(c.knobAtRight ? left : right), track);
    }
}

} // namespace

namespace {

// A kept word mark made at a larger text size is stale once the size goes
// back, so the header never keeps the large mark over its title.
TEST(BrandLogoPicture, IsCurrentOnlyAtTheTextSizeItWasMadeAt)
{
    // The test swaps the global theme, so it keeps the current one to reinstall at the end.
    const KestrovaTheme before = KestrovaTheme::current();
    KestrovaTheme large = KestrovaTheme::create(false);
    large.textScale = 1.5;
    KestrovaTheme::install(large);
    const QImage made = BrandLogo::render(18, false, 2);
    EXPECT_TRUE(BrandLogo::isCurrent(made));
    KestrovaTheme standard = KestrovaTheme::create(false);
    KestrovaTheme::install(standard);
    // Going back to the standard text scale makes the image made at 1.5 stale.
    EXPECT_FALSE(BrandLogo::isCurrent(made));
    const QImage again = BrandLogo::render(18, false, 2);
    EXPECT_TRUE(BrandLogo::isCurrent(again));
    // With the same arguments at the smaller text scale, the fresh mark comes out narrower than
    // the one made at 1.5.
    EXPECT_LT(again.width(), made.width());
    EXPECT_FALSE(BrandLogo::isCurrent(QImage()));
    KestrovaTheme::install(before);
}

} // namespace
