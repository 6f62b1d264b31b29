// Poster tiles and their placeholder: wrapping, taps, the frame.
#include "ui/kestrova_theme.h"
#include "ui/poster_card.h"

#include <QFontMetricsF>
#include <QPainter>

#include <gtest/gtest.h>

using namespace vk;

namespace {

QFont placeholderFont()
{
    return KestrovaTheme::current().font(PosterPlaceholder::fontSize, QFont::DemiBold);
}

qreal advance(const QString &text)
{
    return QFontMetricsF(placeholderFont()).horizontalAdvance(text);
}

} // namespace

TEST(PosterPlaceholder, WrapsAtSpacesAndCutsTheLastLine)
{
    const QFont font = placeholderFont();
    const QChar ellipsis(0x2026);
    // A width that holds "Lone Star" but not "Lone Star Returns".
    const qreal width = advance(QStringLiteral("Lone Star")) + 2;
    struct Case {
        QString title;
        int lines;
        QStringList expected;
    };
    const Case cases[] = {
        {"Lone Star", 3, {"Lone Star"}},
        {"  Lone   Star  ", 3, {"Lone Star"}},
        {"", 3, {}},
        {"   ", 3, {}},
        {"Lone Star Returns", 3, {"Lone Star", "Returns"}},
        {"Lone Star Lone Star Lone Star", 3, {"Lone Star", "Lone Star", "Lone Star"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PosterPlaceholder::wrap(c.title, font, width, c.lines), c.expected) << c.title.toStdString();

    // More text than lines: the last line ends with an ellipsis and fits.
    const QStringList four =
        PosterPlaceholder::wrap(QStringLiteral("Lone Star Lone Star Lone Star Lone Star"), font, width, 3);
    ASSERT_EQ(four.size(), 3);
    EXPECT_EQ(four[0], QStringLiteral("Lone Star"));
    EXPECT_TRUE(four[2].endsWith(ellipsis)) << four[2].toStdString();
    EXPECT_LE(advance(four[2]), width);

    // One word wider than the tile is broken inside the word, every line fits.
    const QStringList word = PosterPlaceholder::wrap(QStringLiteral("Supercalifragilistic"), font,
                                                     advance(QStringLiteral("Superca")) + 1, 3);
    ASSERT_GE(word.size(), 2);
    EXPECT_TRUE(word[0].startsWith(QStringLiteral("Super")));
    for (const QString &line : word)
        EXPECT_LE(advance(line), advance(QStringLiteral("Superca")) + 1) << line.toStdString();
    // Nothing to draw into.
    EXPECT_TRUE(PosterPlaceholder::wrap(QStringLiteral("Lone Star"), font, 0, 3).isEmpty());
}

TEST(PosterCard, StarOnlyWithTheToggleAtTheTopEndCorner)
{
    const QRectF tile(40, 30, 124, 200);
    PosterCard card;
    card.title = QStringLiteral("Lone Star");
    EXPECT_TRUE(card.layout(tile, 1.0, false).star.isNull());
    card.onToggleFavourite = [] {};
    const auto ltr = card.layout(tile, 1.0, false);
    const auto rtl = card.layout(tile, 1.0, true);
    EXPECT_TRUE(ltr.picture.contains(ltr.star));
    EXPECT_GT(ltr.star.center().x(), ltr.picture.center().x());
    EXPECT_LT(ltr.star.center().y(), ltr.picture.center().y());
    EXPECT_LT(rtl.star.center().x(), rtl.picture.center().x());
    EXPECT_EQ(rtl.star.top(), ltr.star.top());
    // The title sits below the picture, inside the tile, at any text scale.
    for (const qreal scale : {1.0, 1.5}) {
        const auto l = card.layout(tile, scale, false);
        EXPECT_GE(l.title.top(), l.picture.bottom());
        EXPECT_LE(l.title.bottom(), tile.bottom() + 0.01);
    }
}

TEST(PosterCard, TapsReachTheStarOrTheTile)
{
    const QRectF tile(0, 0, 124, 200);
    int taps = 0, toggles = 0;
    PosterCard card;
    card.title = QStringLiteral("STARGATE");
    card.onTap = [&] { ++taps; };
    card.onToggleFavourite = [&] { ++toggles; };
    struct Case {
        bool rightToLeft;
        bool onStar;
        bool withToggle;
        int taps, toggles;
    };
    const Case cases[] = {
        {false, true, true, 0, 1},
        {true, true, true, 0, 1},
        {false, false, true, 1, 0},
        {true, false, true, 1, 0},
        // Without the toggle the star's corner is part of the tile.
        {false, true, false, 1, 0},
    };
    for (const Case &c : cases) {
        taps = toggles = 0;
        PosterCard current = card;
        if (!c.withToggle)
            current.onToggleFavourite = {};
        // The star's place is taken from a card that has one, in either case.
        const QRectF star = card.layout(tile, 1.0, c.rightToLeft).star;
        const QPointF point = c.onStar ? star.center() : QPointF(tile.center().x(), tile.bottom() - 5);
        EXPECT_TRUE(current.tap(tile, point, 1.0, c.rightToLeft));
        EXPECT_EQ(taps, c.taps) << c.rightToLeft << c.onStar << c.withToggle;
        EXPECT_EQ(toggles, c.toggles) << c.rightToLeft << c.onStar << c.withToggle;
    }
    taps = 0;
    EXPECT_FALSE(card.tap(tile, QPointF(130, 10), 1.0, false));
    EXPECT_EQ(taps, 0);
}

TEST(PosterCard, FrameIsAccentWhenFocusedAndBlendsOnTheWay)
{
    const QRectF tile(4, 4, 124, 200);
    QImage picture(132, 210, QImage::Format_ARGB32_Premultiplied);
    const auto frameColour = [&](PosterCard card) {
        picture.fill(Qt::black);
        QPainter painter(&picture);
        card.paint(painter, tile, 1.0);
        painter.end();
        // The middle of the picture's left edge.
        const auto l = card.layout(tile, 1.0, false);
        return picture.pixelColor(int(l.picture.left() + 0.5), int(l.picture.center().y()));
    };
    PosterCard card;
    card.title = QStringLiteral("Lone Star");
    const QColor dim = frameColour(card);
    card.focused = true;
    const QColor accent = frameColour(card);
    EXPECT_GT(accent.blue(), 200);
    EXPECT_GT(accent.green(), 180);
    EXPECT_LT(dim.green(), 120);
    card.focusAmount = 0.5;
    const QColor halfway = frameColour(card);
    EXPECT_GT(halfway.green(), dim.green());
    EXPECT_LT(halfway.green(), accent.green());
}

TEST(PosterCard, PictureCoversTheAreaPlaceholderWithoutOne)
{
    const QRectF tile(0, 0, 124, 200);
    QImage picture(124, 200, QImage::Format_ARGB32_Premultiplied);
    PosterCard card;
    card.title = QStringLiteral("Lone Star");
    card.imageUrl = QStringLiteral("http://127.0.0.1/p.png");
    // A wide red picture still fills the tall picture area edge to edge.
    card.image = QImage(300, 100, QImage::Format_RGB32);
    card.image.fill(Qt::red);
    picture.fill(Qt::black);
    {
        QPainter painter(&picture);
        card.paint(painter, tile, 1.0);
    }
    const auto l = card.layout(tile, 1.0, false);
    for (const QPointF p :
         {QPointF(l.picture.left() + 10, l.picture.center().y()), QPointF(l.picture.center().x(), l.picture.top() + 10),
          QPointF(l.picture.center().x(), l.picture.bottom() - 10)})
        EXPECT_EQ(picture.pixelColor(p.toPoint()), QColor(Qt::red)) << p.x() << "," << p.y();
    // With no address the picture is not used.
    card.imageUrl.clear();
    picture.fill(Qt::black);
    {
        QPainter painter(&picture);
        card.paint(painter, tile, 1.0);
    }
    EXPECT_NE(picture.pixelColor(QPoint(int(l.picture.left() + 10), int(l.picture.center().y()))), QColor(Qt::red));
}

// Tiles are drawn at the window's scale and at any offset (a scrolled grid),
// and tiles of different sizes follow one another (a resize, a text size).
TEST(PosterCard, PictureFillsAndCornersStayCutAtEveryScaleAndSize)
{
    struct Case {
        qreal scale;
        QPointF offset;
        QSizeF size;
    };
    const std::vector<Case> cases = {
        {1.0, {0, 0}, {124, 200}},     {1.92, {3.4, 7.7}, {124, 200}}, {2.5, {0.5, 0.5}, {124, 200}},
        {1.92, {3.4, 7.7}, {90, 150}}, {1.0, {0, 0}, {124, 200}},
    };
    for (const Case &c : cases) {
        const QRectF tile(c.offset, c.size);
        QImage picture((QSizeF(c.size.width() + 10, c.size.height() + 10) * c.scale).toSize(),
                       QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::black);
        PosterCard card;
        card.title = QStringLiteral("Lone Star");
        card.imageUrl = QStringLiteral("http://127.0.0.1/p.png");
        card.onToggleFavourite = [] {};
        card.image = QImage(30, 45, QImage::Format_RGB32);
        card.image.fill(Qt::red);
        {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(c.scale, c.scale);
            card.paint(painter, tile, 1.0);
        }
        const QRectF l = card.layout(tile, 1.0, false).picture;
        const auto at = [&](QPointF canvas) {
            return picture.pixelColor(int(canvas.x() * c.scale), int(canvas.y() * c.scale));
        };
        const QString where = QStringLiteral("scale %1 size %2").arg(c.scale).arg(c.size.width());
        // Red up to a few pixels inside each edge (the frame sits on the edge itself).
        const qreal in = 4 / c.scale;
        for (const QPointF p : {QPointF(l.left() + in, l.center().y()), QPointF(l.right() - in, l.center().y()),
                                QPointF(l.center().x(), l.bottom() - in), QPointF(l.center().x(), l.center().y())})
            EXPECT_EQ(at(p), QColor(Qt::red)) << where.toStdString() << " at " << p.x() << "," << p.y();
        // The rounded corners are cut: the very corner shows what lies below.
        for (const QPointF p : {QPointF(l.left() + 0.6, l.top() + 0.6), QPointF(l.right() - 0.6, l.bottom() - 0.6)})
            EXPECT_EQ(at(p), QColor(Qt::black)) << where.toStdString() << " at " << p.x() << "," << p.y();
        // The frame lies on the left edge: neither the picture nor what is below.
        const QColor edge = at(QPointF(l.left() + 0.5, l.center().y()));
        EXPECT_NE(edge, QColor(Qt::red)) << where.toStdString();
        EXPECT_NE(edge, QColor(Qt::black)) << where.toStdString();
        // The star's badge is darker than the picture around it.
        const QRectF star = card.layout(tile, 1.0, false).star;
        EXPECT_LT(at(QPointF(star.left() + 2, star.center().y())).red(), 200) << where.toStdString();
    }
}
