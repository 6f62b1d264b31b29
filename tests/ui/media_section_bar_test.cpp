// The library's section bar: order, presses, the key cursor.
#include "ui/media_section_bar.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

using namespace vk;

// Each row ties a section to its index 0..2, its debug text and its upper-case button label, and
// mediaLibrarySectionAt must turn the index back into the same section.
TEST(MediaLibrarySection, IndexAndTextFollowTheDeclarationOrder)
{
    const std::tuple<MediaLibrarySection, int, const char *, const char *> cases[] = {
        {MediaLibrarySection::live, 0, "MediaLibrarySection.live", "LIVE"},
        {MediaLibrarySection::movies, 1, "MediaLibrarySection.movies", "MOVIES"},
        {MediaLibrarySection::series, 2, "MediaLibrarySection.series", "SERIES"},
    };
    for (const auto &[section, index, text, label] : cases) {
        EXPECT_EQ(mediaLibrarySectionIndex(section), index);
        EXPECT_EQ(mediaLibrarySectionAt(index), section);
        EXPECT_EQ(mediaLibrarySectionText(section), QString::fromLatin1(text));
        EXPECT_EQ(MediaSectionBar::label(section), QString::fromLatin1(label));
    }
    // The indexes just past each end of 0..2 give no section rather than being clamped.
    EXPECT_EQ(mediaLibrarySectionAt(-1), std::nullopt);
    EXPECT_EQ(mediaLibrarySectionAt(3), std::nullopt);
}

TEST(MediaSectionBar, ButtonsRunFromTheStartEdgeAndMirror)
{
    // The bar spans x 100..400, so mirroring is measured against both edges, not against zero.
    const QRectF bar(100, 20, 300, 30);
    const auto ltr = MediaSectionBar::buttons(bar, false);
    const auto rtl = MediaSectionBar::buttons(bar, true);
    // Left to right, button 0 is leftmost and the centres rise with the index.
    EXPECT_LT(ltr[0].center().x(), ltr[1].center().x());
    EXPECT_LT(ltr[1].center().x(), ltr[2].center().x());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(bar.contains(ltr[size_t(i)])) << i;
        // The same button on the other side of the bar's centre.
        EXPECT_DOUBLE_EQ(rtl[size_t(i)].center().x() - bar.left(), bar.right() - ltr[size_t(i)].center().x()) << i;
        // Mirroring moves a button but keeps its width.
        EXPECT_EQ(rtl[size_t(i)].width(), ltr[size_t(i)].width());
    }
    // Neighbouring buttons leave a gap, which the press test below taps in its middle.
    EXPECT_FALSE(ltr[0].intersects(ltr[1]));
}

TEST(MediaSectionBar, PressingAnotherButtonReportsItsSectionTheSelectedOneNothing)
{
    const QRectF bar(0, 0, 300, 30);
    struct Case {
        std::optional<MediaLibrarySection> selected;
        bool rightToLeft;
        int button; // position from the start edge
        std::optional<MediaLibrarySection> reported;
    };
    // The button index follows the section order whatever the direction: under right to left,
    // button 0 still reports LIVE. With nothing selected, every button reports.
    const Case cases[] = {
        {MediaLibrarySection::movies, false, 0, MediaLibrarySection::live},
        {MediaLibrarySection::movies, false, 1, std::nullopt},
        {MediaLibrarySection::movies, false, 2, MediaLibrarySection::series},
        {MediaLibrarySection::series, true, 0, MediaLibrarySection::live},
        {MediaLibrarySection::series, true, 2, std::nullopt},
        {std::nullopt, false, 1, MediaLibrarySection::movies},
    };
    for (const Case &c : cases) {
        std::vector<MediaLibrarySection> reported;
        // A fresh bar per case keeps one case's reports out of the next; the third argument stays
        // empty in every use here.
        MediaSectionBar sectionBar{c.selected, [&](MediaLibrarySection s) { reported.push_back(s); }, {}};
        const QPointF point = MediaSectionBar::buttons(bar, c.rightToLeft)[size_t(c.button)].center();
        // tap returns true for any hit on a button, even the selected one that reports nothing, so
        // it means "hit", not "changed".
        EXPECT_TRUE(sectionBar.tap(bar, point, c.rightToLeft));
        if (c.reported) {
            ASSERT_EQ(reported.size(), 1u) << c.button;
            EXPECT_EQ(reported[0], *c.reported);
        } else {
            EXPECT_TRUE(reported.empty()) << c.button;
        }
    }
    // Between the buttons and outside the bar nothing is hit.
    MediaSectionBar sectionBar{MediaLibrarySection::movies, [](MediaLibrarySection) { FAIL(); }, {}};
    const auto rects = MediaSectionBar::buttons(bar, false);
    // The midpoint of the gap between buttons 0 and 1, at the bar's middle height of 15.
    EXPECT_FALSE(sectionBar.tap(bar, QPointF((rects[0].right() + rects[1].left()) / 2, 15), false));
    // y 40 lies below the bar's height of 0..30.
    EXPECT_FALSE(sectionBar.tap(bar, QPointF(150, 40), false));
    // Without an action a press is harmless.
    MediaSectionBar silent{MediaLibrarySection::movies, {}, {}};
    // rects[2] is SERIES, not the selected MOVIES, so this press would report if there were an
    // action.
    EXPECT_TRUE(silent.tap(bar, rects[2].center(), false));
}

TEST(MediaSectionBar, KeyCursorWalksWithoutWrapAndEnterPresses)
{
    std::vector<MediaLibrarySection> reported;
    MediaSectionBar bar{MediaLibrarySection::movies, [&](MediaLibrarySection s) { reported.push_back(s); }, {}};
    // Keys are not the bar's until its owner puts the cursor there.
    EXPECT_FALSE(bar.handleKey(Qt::Key_Left));
    bar.enterKeyCursor();
    // Entering puts the cursor on the selected section.
    EXPECT_EQ(bar.keyCursor, MediaLibrarySection::movies);
    // Enter on the selected button does nothing, but is handled.
    EXPECT_TRUE(bar.handleKey(Qt::Key_Return));
    EXPECT_TRUE(reported.empty());
    // The second Left on LIVE and the last Right on SERIES leave the cursor in place: the ends
    // clamp rather than wrap, and the key still counts as handled.
    const std::pair<int, MediaLibrarySection> walk[] = {
        {Qt::Key_Left, MediaLibrarySection::live},    {Qt::Key_Left, MediaLibrarySection::live},
        {Qt::Key_Right, MediaLibrarySection::movies}, {Qt::Key_Right, MediaLibrarySection::series},
        {Qt::Key_Right, MediaLibrarySection::series},
    };
    for (const auto &[key, at] : walk) {
        EXPECT_TRUE(bar.handleKey(key));
        EXPECT_EQ(bar.keyCursor, at);
    }
    // Key_Enter presses like Key_Return; the cursor's SERIES differs from the selected MOVIES, so
    // exactly one report comes.
    EXPECT_TRUE(bar.handleKey(Qt::Key_Enter));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], MediaLibrarySection::series);
    // Up and Down belong to the owner.
    EXPECT_FALSE(bar.handleKey(Qt::Key_Down));
    EXPECT_FALSE(bar.handleKey(Qt::Key_Up));
}

// Under right to left "LIVE" is drawn rightmost: Right goes towards it.
TEST(MediaSectionBar, KeyCursorFollowsTheScreenUnderRightToLeft)
{
    // No action is given, so only the cursor's path is checked.
    MediaSectionBar bar{MediaLibrarySection::movies, {}, {}};
    bar.enterKeyCursor();
    // The same walk as left to right with Left and Right swapped, clamping at both ends.
    const std::pair<int, MediaLibrarySection> walk[] = {
        {Qt::Key_Right, MediaLibrarySection::live},  {Qt::Key_Right, MediaLibrarySection::live},
        {Qt::Key_Left, MediaLibrarySection::movies}, {Qt::Key_Left, MediaLibrarySection::series},
        {Qt::Key_Left, MediaLibrarySection::series},
    };
    for (const auto &[key, at] : walk) {
        EXPECT_TRUE(bar.handleKey(key, Qt::RightToLeft));
        EXPECT_EQ(bar.keyCursor, at);
    }
}

TEST(MediaSectionBar, SelectedButtonHasTheAccentFrameTheKeyCursorWhite)
{
    // A 320x40 image holds the bar at 10..310 by 5..35, with a margin all round.
    QImage picture(320, 40, QImage::Format_ARGB32_Premultiplied);
    const QRectF barRect(10, 5, 300, 30);
    const auto rects = MediaSectionBar::buttons(barRect, false);
    // Each read repaints over black, so the colour comes from this paint alone.
    const auto frameAt = [&](const MediaSectionBar &bar, int button) {
        picture.fill(Qt::black);
        QPainter painter(&picture);
        bar.paint(painter, barRect, 1.0);
        painter.end();
        // The middle of the button's top edge, on its 2 px frame.
        return picture.pixelColor(int(rects[size_t(button)].center().x()), int(rects[size_t(button)].top() + 1.5));
    };
    MediaSectionBar bar{MediaLibrarySection::series, {}, {}};
    // Button 2 is the selected SERIES, whose frame is the bluish accent: blue above 200, red below
    // 150.
    const QColor accent = frameAt(bar, 2);
    EXPECT_GT(accent.blue(), 200);
    EXPECT_LT(accent.red(), 150);
    // LIVE is neither selected nor under the cursor, so its frame is not the accent.
    const QColor dim = frameAt(bar, 0);
    EXPECT_LT(dim.blue(), 150);
    // Setting the field directly is enough for painting; the cursor's frame is near white, with
    // red and green above 200.
    bar.keyCursor = MediaLibrarySection::live;
    const QColor white = frameAt(bar, 0);
    EXPECT_GT(white.red(), 200);
    EXPECT_GT(white.green(), 200);
}
