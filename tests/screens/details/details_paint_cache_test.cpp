#include "screens/details/details_common.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace vk;

namespace {

// A window-sized target painted through a canvas scale that is not whole,
// as a 1920-pixel window shows a 1000-unit canvas.
constexpr double kScale = 1.92;

QImage target()
{
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

void drawPart(QPainter &painter, const QRectF &rect)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 160, 90));
    painter.setPen(QPen(QColor(230, 230, 60), 1.5));
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 6, 6);
}

struct Counted {
    int made = 0;
    std::function<void(QPainter &)> of(const QRectF &rect)
    {
        return [this, rect](QPainter &painter) {
            ++made;
            drawPart(painter, rect);
        };
    }
};

void paintFrame(details::PaintCache &cache, QImage &image, const std::vector<std::pair<QRectF, QString>> &parts,
                Counted &counted)
{
    QPainter painter(&image);
    painter.scale(kScale, kScale);
    for (const auto &[rect, key] : parts)
        cache.paint(painter, rect, key, counted.of(rect));
    painter.end();
    cache.endFrame();
}

} // namespace

TEST(DetailsPaintCache, APictureDrawnFromTheCacheMatchesTheDirectDrawing)
{
    // Fractional places under a fractional scale: the kept picture must land where the direct drawing does.
    const QRectF parts[] = {{10.3, 12.7, 60, 80}, {100.5, 20.25, 33.3, 41.1}, {0, 0, 20, 20}};
    for (const QRectF &rect : parts) {
        QImage direct = target();
        {
            QPainter painter(&direct);
            painter.scale(kScale, kScale);
            drawPart(painter, rect);
        }
        QImage cached = target();
        details::PaintCache cache;
        Counted counted;
        paintFrame(cache, cached, {{rect, "part"}}, counted);
        EXPECT_EQ(cached, direct) << rect.x() << "," << rect.y();
    }
}

TEST(DetailsPaintCache, KeptPicturesOutliveTheirFrameAndTheLeastRecentlyDrawnGoFirstOverTheBudget)
{
    const QRectF a(10, 10, 50, 50);
    const QRectF b(70, 10, 50, 50);
    const QRectF c(130, 10, 50, 50);
    QImage image = target();
    Counted counted;

    // Room for many: a part left out of a frame is drawn from its picture when it comes back.
    details::PaintCache roomy;
    paintFrame(roomy, image, {{a, "a"}, {b, "b"}}, counted);
    paintFrame(roomy, image, {{b, "b"}}, counted);
    paintFrame(roomy, image, {{a, "a"}, {b, "b"}}, counted);
    EXPECT_EQ(counted.made, 2);

    // Room for about two pictures of this size.
    const qint64 one = qint64(std::ceil(50 * kScale) + 1) * qint64(std::ceil(50 * kScale) + 1) * 4;
    details::PaintCache tight(2 * one + one / 2);
    counted.made = 0;
    // One frame drawing three keeps all three: what a frame drew stays.
    paintFrame(tight, image, {{a, "a"}, {b, "b"}, {c, "c"}}, counted);
    EXPECT_EQ(tight.size(), 3);
    // The next frame draws a and c only: b, drawn least recently, goes.
    paintFrame(tight, image, {{a, "a"}, {c, "c"}}, counted);
    EXPECT_EQ(tight.size(), 2);
    EXPECT_LE(tight.bytes(), 2 * one + one / 2);
    EXPECT_EQ(counted.made, 3);
    paintFrame(tight, image, {{a, "a"}, {c, "c"}, {b, "b"}}, counted);
    EXPECT_EQ(counted.made, 4); // only b anew
    // Forgetting by prefix frees at once, and only those keys.
    tight.forget("a");
    EXPECT_EQ(tight.size(), 2);
    paintFrame(tight, image, {{a, "a"}, {b, "b"}, {c, "c"}}, counted);
    EXPECT_EQ(counted.made, 5);
}

TEST(DetailsPaintCache, APreparedPictureIsDrawnLaterWithoutBeingMadeAgain)
{
    details::PaintCache cache;
    Counted counted;
    const QRectF shown(10, 10, 50, 50);
    const QRectF next(10.4, 130.6, 50, 50);
    // Before any frame there is no painter to prepare for.
    EXPECT_FALSE(cache.prepare(next, "next", counted.of(next)));
    EXPECT_EQ(counted.made, 0);

    QImage image = target();
    paintFrame(cache, image, {{shown, "shown"}}, counted);
    EXPECT_TRUE(cache.prepare(next, "next", counted.of(next)));
    EXPECT_FALSE(cache.prepare(next, "next", counted.of(next)));
    EXPECT_TRUE(cache.has(next, "next"));
    EXPECT_EQ(counted.made, 2);
    // A fresh target: painting twice over one would blend the soft edges twice.
    image = target();
    paintFrame(cache, image, {{shown, "shown"}, {next, "next"}}, counted);
    EXPECT_EQ(counted.made, 2);

    QImage direct = target();
    {
        QPainter painter(&direct);
        painter.scale(kScale, kScale);
        drawPart(painter, shown);
        drawPart(painter, next);
    }
    EXPECT_EQ(image, direct);
}
