// The preview panel and the channel row: fixed texts, columns that scale down
// only, and their hit rectangles in both directions.
#include "screens/live_tv/channel_info_overlay.h"
#include "screens/live_tv/channel_list_item.h"
#include "screens/live_tv/live_preview_panel.h"

#include <gtest/gtest.h>

using namespace vk;

namespace {

// Builds a channel with a name, a group and a number. The logo, guide and remaining fields are
// empty, and the stream address is a fixed loopback one that is never fetched.
LiveTvChannelPtr channel(QString name, QString group, QString number)
{
    return std::make_shared<LiveTvChannel>(std::move(name), QString(), QStringLiteral("http://127.0.0.1/x"),
                                           std::move(group), AttributeMap(), std::move(number), QString(), QString());
}

} // namespace

TEST(LivePreviewPanel, TitleAndCategoryTexts)
{
    struct Case {
        QString group, number, title, category;
    };
    // Each case lists group, number, expected title and expected category. A number goes in front
    // of the name with two spaces between them. A group that is empty or only blanks ("   ") falls
    // back to "Category: LIVE".
    const Case cases[] = {
        {"News", "7", "7  Kanal", "Category: News"},
        {"", "", "Kanal", "Category: LIVE"},
        {"   ", "12", "12  Kanal", "Category: LIVE"},
    };
    for (const Case &c : cases) {
        const LiveTvChannelPtr ch = channel("Kanal", c.group, c.number);
        EXPECT_EQ(LivePreviewPanel::titleText(*ch), c.title);
        EXPECT_EQ(LivePreviewPanel::categoryText(*ch), c.category);
    }
}

TEST(LivePreviewPanel, ColumnScalesDownToFitButNeverUp)
{
    LivePreviewPanel panel;
    panel.channel = channel("Kanal", "News", "1");
    // With 2000 units of height the column fits at its natural size. The scale stays 1, the frame
    // spans the width less a margin on each side, and the frame keeps 16 : 9.
    const LivePreviewPanel::Layout tall = panel.layout(QRectF(0, 0, 300, 2000));
    EXPECT_DOUBLE_EQ(tall.scale, 1);
    EXPECT_DOUBLE_EQ(tall.frame.width(), 300 - 2 * LivePreviewPanel::margin);
    EXPECT_NEAR(tall.frame.height() / tall.frame.width(), 9.0 / 16, 1e-9);

    const QRectF shortPanel(0, 0, 300, 300);
    // A 300 x 300 panel is too short, so the scale drops below 1. The guide's bottom still stays
    // inside the bottom margin, allowing 1e-6 for rounding, and the frame is still 16 : 9.
    const LivePreviewPanel::Layout squeezed = panel.layout(shortPanel);
    EXPECT_LT(squeezed.scale, 1);
    EXPECT_LE(squeezed.guide.bottom(), shortPanel.bottom() - LivePreviewPanel::margin + 1e-6);
    EXPECT_NEAR(squeezed.frame.height() / squeezed.frame.width(), 9.0 / 16, 1e-9);
}

TEST(LivePreviewPanel, PlayButtonRunsOnPlayOnlyWhenGiven)
{
    LivePreviewPanel panel;
    panel.channel = channel("Kanal", "News", "1");
    const QRectF rect(0, 0, 320, 560);
    const QPointF button = panel.layout(rect).playButton.center();
    // With no onPlay set, a tap on the play button is not handled. Once onPlay is set, a tap on
    // the frame centre still misses and the button's centre runs it exactly once.
    EXPECT_FALSE(panel.tap(rect, button));
    int played = 0;
    panel.onPlay = [&] { ++played; };
    EXPECT_FALSE(panel.tap(rect, panel.layout(rect).frame.center()));
    EXPECT_TRUE(panel.tap(rect, button));
    EXPECT_EQ(played, 1);
}

TEST(ChannelListItem, KeepsItsMinimumContentWidthScaledDownBelowIt)
{
    ChannelListItem item;
    item.channel = channel("Kanal", "News", "");
    // With no number, the minimum width at scale 1 is 124 + 2 * 13 = 150. A three-digit number
    // adds more than 4 to it, and a scale of 1.5 widens it further.
    const qreal minimum = item.minimumContentWidth(1);
    EXPECT_DOUBLE_EQ(minimum, 124 + 2 * 13);
    item.channel = channel("Kanal", "News", "123");
    EXPECT_GT(item.minimumContentWidth(1), minimum + 4);
    EXPECT_GT(item.minimumContentWidth(1.5), item.minimumContentWidth(1));

    const qreal wide = item.minimumContentWidth(1) * 2;
    const ChannelListItem::Layout roomy = item.layout(QRectF(0, 0, wide, 44), 1, false);
    EXPECT_DOUBLE_EQ(roomy.scale, 1);
    EXPECT_DOUBLE_EQ(roomy.logo.width(), 28);
    const qreal narrow = item.minimumContentWidth(1) / 2;
    // At half the minimum width the column scales by 0.5 rather than clipping. The star stays
    // inside the row's right edge and the name starts after the number.
    const ChannelListItem::Layout squeezed = item.layout(QRectF(0, 0, narrow, 44), 1, false);
    EXPECT_NEAR(squeezed.scale, 0.5, 1e-9);
    EXPECT_LE(squeezed.star.right(), narrow + 1e-9);
    EXPECT_GE(squeezed.name.left(), squeezed.number.right());
}

TEST(ChannelListItem, StarTogglesAndTheRestTapsInBothDirections)
{
    // The same checks run left to right and right to left. In right-to-left order the star sits
    // left of the logo, and in either order it stays inside the row.
    for (const bool rtl : {false, true}) {
        ChannelListItem item;
        item.channel = channel("Kanal", "News", "5");
        int taps = 0, toggles = 0;
        item.onTap = [&] { ++taps; };
        item.onToggleFavourite = [&] { ++toggles; };
        const QRectF row(10, 100, 300, 44);
        const ChannelListItem::Layout l = item.layout(row, 1, rtl);
        EXPECT_EQ(rtl, l.star.center().x() < l.logo.center().x());
        EXPECT_TRUE(row.contains(l.star));
        EXPECT_TRUE(item.tap(row, l.star.center(), 1, rtl));
        EXPECT_TRUE(item.tap(row, l.name.center(), 1, rtl));
        // The row starts at (10, 100), so (5, 5) lies outside it and the tap is refused. Exactly
        // one toggle and one tap are counted.
        EXPECT_FALSE(item.tap(row, QPointF(5, 5), 1, rtl));
        EXPECT_EQ(toggles, 1);
        EXPECT_EQ(taps, 1);
    }
}

TEST(ChannelInfoOverlay, TextsFollowTheChannelAndTheGuide)
{
    ChannelInfoOverlay overlay;
    // With no channel the texts are empty and the panel rectangle is null.
    EXPECT_TRUE(overlay.texts().isEmpty()) << "outside the list: empty";
    EXPECT_TRUE(overlay.panelRect(QRectF(0, 0, 1000, 560)).isNull());

    overlay.channel = channel("Kanal", "", "");
    // With no number there is no "#" line. The empty group is kept as an empty line, and the
    // missing guide gives the unavailable line.
    EXPECT_EQ(overlay.texts(), QStringList({"Kanal", "", "Program information unavailable", "Press OK to play"}))
        << "the group as stored, no # line without a number";

    overlay.channel = channel("Kanal", "News", "9");
    const QString longText(3000, QLatin1Char('x'));
    overlay.nowPlaying = NowPlayingProgram("Late show", longText);
    // The 3000-character description comes back whole. A guide error replaces the title line, and
    // loading takes precedence over the error by blanking it.
    EXPECT_EQ(overlay.texts(), QStringList({"Kanal", "News", "#9", "Late show", longText, "Press OK to play"}));
    overlay.guideError = QStringLiteral("timeout");
    EXPECT_EQ(overlay.texts().at(3), "timeout");
    overlay.guideLoading = true;
    EXPECT_EQ(overlay.texts().at(3), "");

    const QRectF page(0, 0, 1400, 560);
    // On a 1400-wide page the panel is capped at maxPanelWidth and centred on the page.
    const QRectF panel = overlay.panelRect(page);
    EXPECT_LE(panel.width(), ChannelInfoOverlay::maxPanelWidth);
    EXPECT_EQ(panel.center(), page.center());
}
