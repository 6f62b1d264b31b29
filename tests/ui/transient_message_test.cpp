#include "async_test.h"

#include "ui/kestrova_theme.h"
#include "ui/transient_message.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vk;
using namespace std::chrono_literals;

TEST(TransientMessageTest, ANewMessageReplacesTheShownOneAndEachLastsFourSeconds)
{
    QWidget page;
    TransientMessage message(&page);
    EXPECT_FALSE(message.visible());
    EXPECT_TRUE(message.box(QSizeF(1000, 560)).isEmpty());

    message.show(QStringLiteral("First"));
    EXPECT_EQ(message.text(), QStringLiteral("First"));
    // Long enough that the timer's coarse slack (5 %, 200 ms) cannot blur it.
    vktest::spin(1s);
    const int leftOfFirst = message.remainingMs();
    message.show(QStringLiteral("Second"));
    EXPECT_EQ(message.text(), QStringLiteral("Second")) << "no queue: the new one at once";
    // The second has its own four seconds, not what was left of the first.
    // (Compared with what the first had left, not a clock: a loaded machine
    // may pause between two lines.)
    EXPECT_GT(message.remainingMs(), leftOfFirst);

    // In the theme's message colours, at the bottom centre.
    const QRectF box = message.box(QSizeF(1000, 560));
    EXPECT_NEAR(box.center().x(), 500, 1e-9);
    QImage image(1000, 560, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        message.paint(painter, QSizeF(1000, 560));
    }
    EXPECT_EQ(image.pixelColor(box.left() + 6, box.center().y()).rgb(),
              KestrovaTheme::current().message.background.rgb());

    message.hide();
    EXPECT_FALSE(message.visible());
    EXPECT_EQ(message.remainingMs(), 0);
}

TEST(TransientMessageTest, ItGoesByItself)
{
    QWidget page;
    TransientMessage message(&page);
    message.show(QStringLiteral("Bye"));
    EXPECT_TRUE(vktest::waitUntil([&] { return !message.visible(); }, 5s));
}
