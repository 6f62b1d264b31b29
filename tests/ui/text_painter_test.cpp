// The shared text painter: each text in its own direction inside a right to
// left page (visual order read back from the text layout), and what it gives
// up to fit a box, as the recorder reports it.
#include "ui/kestrova_theme.h"
#include "ui/text_painter.h"

#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace vk;

namespace {

// The characters of `text` from left to right as the layout places them.
QString visualOrder(const QString &text, const QTextOption &option)
{
    QTextLayout layout(text, KestrovaTheme::current().font(16));
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(2000);
    layout.endLayout();
    std::vector<std::pair<double, int>> placed;
    for (int i = 0; i < text.size(); ++i) {
        const QList<QGlyphRun> runs = layout.glyphRuns(i, 1);
        if (runs.isEmpty() || runs.front().positions().isEmpty())
            continue;
        placed.emplace_back(runs.front().positions().front().x(), i);
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QString out;
    for (const auto &[x, i] : placed)
        out += text.at(i);
    return out;
}

class TextPainterTest : public ::testing::Test {
protected:
    void SetUp() override { QGuiApplication::setLayoutDirection(Qt::RightToLeft); }
    void TearDown() override { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
};

TEST_F(TextPainterTest, EachTextKeepsItsOwnOrderInARightToLeftPage)
{
    const QString arabicWord = QStringLiteral("قناة");
    QString reversedArabic = arabicWord;
    std::reverse(reversedArabic.begin(), reversedArabic.end());
    const struct {
        const char *what;
        QString text;
        QString shown; // left to right on screen
    } cases[] = {
        {"a Latin name", QStringLiteral("EVENT 7:"), QStringLiteral("EVENT 7:")},
        {"a time", QStringLiteral("Zurich 10:53 a.m."), QStringLiteral("Zurich 10:53 a.m.")},
        {"a temperature", QStringLiteral("--°C"), QStringLiteral("--°C")},
        {"a temperature below zero", QStringLiteral("-3°C"), QStringLiteral("-3°C")},
        // Arabic first: the line reads right to left, the Latin run inside it left to right.
        {"a mixed name", arabicWord + QStringLiteral(" BBC News"), QStringLiteral("BBC News ") + reversedArabic},
        {"Arabic alone", arabicWord, reversedArabic},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Start-aligned in an Arabic page: on the right.
        EXPECT_EQ(visualOrder(c.text, text::option(c.text, Qt::AlignRight)), c.shown);
    }
    // What the page's direction alone did: the colon went to the far end.
    QTextOption pageDirection(Qt::AlignRight);
    pageDirection.setTextDirection(Qt::RightToLeft);
    EXPECT_EQ(visualOrder(QStringLiteral("EVENT 7:"), pageDirection), QStringLiteral(":EVENT 7"));
}

// Inside an Arabic text a Latin run, a date or a version keeps its own order,
// and an ellipsis that cuts a Latin run stands at that run's end.
TEST_F(TextPainterTest, RunsInsideARightToLeftTextKeepTheirOrder)
{
    const QString expires = QStringLiteral("تنتهي");
    QString reversed = expires;
    std::reverse(reversed.begin(), reversed.end());
    const QChar ellipsis(0x2026);
    const struct {
        const char *what;
        QString text;
        QString shown; // left to right on screen, isolates left out
    } cases[] = {
        {"a date", expires + QStringLiteral(": 2018-10-16"), QStringLiteral("2018-10-16 :") + reversed},
        {"a title led by a number", expires + QStringLiteral(" 100 Greatest Stand-ups"),
         QStringLiteral("100 Greatest Stand-ups ") + reversed},
        {"a cut Latin title", expires + QStringLiteral(" 2018 RELE") + ellipsis,
         QStringLiteral("2018 RELE") + ellipsis + QStringLiteral(" ") + reversed},
        {"a version", expires + QStringLiteral(" v2.0"), QStringLiteral("v2.0 ") + reversed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString laidOut = text::isolated(c.text);
        QString shown = visualOrder(laidOut, text::option(c.text, Qt::AlignRight));
        shown.remove(QChar(0x2066)).remove(QChar(0x2069));
        EXPECT_EQ(shown, c.shown);
    }
    // What the direction alone did to the date: day first.
    QTextOption pageDirection(Qt::AlignRight);
    pageDirection.setTextDirection(Qt::RightToLeft);
    const QString date = expires + QStringLiteral(": 2018-10-16");
    EXPECT_EQ(visualOrder(date, pageDirection), QStringLiteral("16-10-2018 :") + reversed);
    // A text that reads left to right is left as it is.
    EXPECT_EQ(text::isolated(QStringLiteral("100 Greatest Stand-ups")), QStringLiteral("100 Greatest Stand-ups"));
}

TEST_F(TextPainterTest, ReportsWhatItGaveUpByRole)
{
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setFont(KestrovaTheme::current().font(20));
    const QString longTitle = QStringLiteral("Définissez un nouveau PIN à 4 chiffres pour protéger le contenu");
    const struct {
        const char *what;
        std::function<void()> draw;
        bool elided;
        bool shrunk;
    } cases[] = {
        {"a number wider than its box stays whole",
         [&] {
             text::draw(painter, QRectF(300, 0, 20, 30), Qt::AlignRight, QStringLiteral("1669"), text::Role::Number);
         },
         false, false},
        {"a name is cut", [&] { text::draw(painter, QRectF(0, 0, 60, 30), Qt::AlignLeft, longTitle); }, true, false},
        {"a chip shrinks to its word",
         [&] {
             text::draw(painter, QRectF(0, 0, 60, 30), Qt::AlignCenter, QStringLiteral("SERIES"), text::Role::Chip);
         },
         false, true},
        {"a title wraps onto two lines",
         [&] { text::drawWrapped(painter, QRectF(0, 0, 240, 60), Qt::AlignLeft, longTitle.left(38)); }, false, false},
        {"a title too long even when smaller is cut, and says so",
         [&] { text::drawWrapped(painter, QRectF(0, 0, 120, 40), Qt::AlignLeft, longTitle); }, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        text::Recorder recorder;
        c.draw();
        ASSERT_EQ(recorder.drawn().size(), 1u);
        const text::DrawnText &drawn = recorder.drawn().front();
        EXPECT_EQ(drawn.elided, c.elided);
        EXPECT_EQ(drawn.shrunk, c.shrunk);
        EXPECT_FALSE(drawn.onWidget);
    }
    {
        // The whole number grows out of its box toward the free side.
        text::Recorder recorder;
        text::draw(painter, QRectF(300, 0, 20, 30), Qt::AlignRight, QStringLiteral("1669"), text::Role::Number);
        const QRectF ink = recorder.drawn().front().ink;
        EXPECT_LE(ink.right(), 321);
        EXPECT_GT(ink.width(), 20);
    }
    EXPECT_EQ(text::lineCount(painter.font(), longTitle.left(38), 240, 2), 2);
    EXPECT_EQ(text::lineCount(painter.font(), QStringLiteral("PIN"), 240, 2), 1);
}

} // namespace
