// The live page in the real app root: key events through the window, the
// real store in a throw-away profile, the real PIN dialog, guide lookups over
// loopback and real libmpv where the preview matters.
#include "async_test.h"
#include "screen_harness.h"
#include "test_media.h"
#include "test_profile.h"
#include "test_server.h"
#include "test_session.h"

#include "base/completion_signal.h"
#include "base/key_value_store.h"
#include "base/observable.h"
#include "base/secure_store.h"
#include "playback/mpv_player.h"
#include "playback/multi_player.h"
#include "players_gone.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "prefs/app_player_settings.h"
#include "screens/live_tv/inline_preview.h"
#include "screens/live_tv/live_preview_panel.h"
#include "screens/live_tv/live_tv_screen.h"
#include "screens/playback/media_playback_screen.h"
#include "shell/velmora_app.h"
#include "sources/playlist_parser.h"
#include "sources/xtream_json.h"
#include "ui/animation_clock.h"
#include "ui/page_navigator.h"
#include "ui/pin_dialogs.h"
#include "ui/transient_message.h"
#include "ui/video_view.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPointer>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace vk;
using namespace std::chrono_literals;

namespace {

using Row = LiveChannelLists::Row;

// One channel of the fixture list: its name, its raw group, and whether it gets a guide address.
// Groups such as " News " and "  " check that groups are trimmed and that a blank group goes to
// the LIVE row.
struct ChannelFixture {
    const char *name;
    const char *group;
    bool guide;
};

// Row numbers: 0 history, 1 All, 2 FAVOURITES, then Sports, News, Adult
// Movies, Empty, LIVE (the blank group).
const ChannelFixture kChannels[] = {
    {"City Sports", "Sports", true}, {"Evening News", " News ", true}, {"Night Film", "Adult Movies", true},
    {"Kids Fun", "  ", false},       {"Sports Extra", "Sports", true}, {"Late Adult", "Adult Movies", true},
    {"Morning News", "News", true},
};

// Each test gets a fresh store in a throw-away profile with no PIN, freshly read settings and a
// new app root. TearDown puts back the shared statics (settle time, language, guide loader) so the
// next test starts from the same state.
class LiveTvPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A 50 ms settle time lets the preview start soon after each move. TearDown restores 250
        // ms.
        InlinePreview::setSettleTimeForTests(50ms);
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("live-tv.sqlite"));
        // The PIN is removed before the parental controls are read, so they start with no stored
        // PIN.
        vktest::await(SecureStore::remove(AppParentalControls::pinKey));
        vktest::await(AppParentalControls::initialize());
        vktest::await(AppMediaSettings::initialize());
        vktest::await(AppPlayerSettings::initialize());
        root = std::make_unique<VelmoraApp>();
        harness.emplace(*root);
        root->start();
    }
    void TearDown() override
    {
        // The harness is reset before the root it drives. The teardown then waits for every player
        // to be gone, so engine counts such as MpvPlayer::liveCount start from zero in the next
        // test.
        harness.reset();
        root.reset();
        EXPECT_TRUE(vktest::waitForPlayersGone());
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        KeyValueStore::reopen();
        InlinePreview::setSettleTimeForTests(250ms);
        LiveTvScreen::setGuideLoader({});
    }

    // Builds the channel list once and caches it in m_channels. Channel i streams from
    // /ch<i>/hls/index.m3u8 on the loopback server and has number 100 + i, and it gets /guide/<i>
    // only when its fixture asks for one. For example, Kids Fun at index 3 is numbered "103" and
    // has no guide address.
    QList<LiveTvChannelPtr> channels()
    {
        if (!m_channels.isEmpty())
            return m_channels;
        int i = 0;
        for (const ChannelFixture &entry : kChannels) {
            // The guide address is empty when the fixture says false.
            const QString guide = entry.guide ? server.url(QStringLiteral("/guide/%1").arg(i)).toString() : QString();
            m_channels.append(std::make_shared<LiveTvChannel>(
                QString::fromUtf8(entry.name), QString(),
                server.url(QStringLiteral("/ch%1/hls/index.m3u8").arg(i)).toString(), QString::fromUtf8(entry.group),
                AttributeMap(), QString::number(100 + i), guide, QString()));
            ++i;
        }
        return m_channels;
    }

    // The lists the page's session is made of, and the page's own fields.
    struct Fields {
        QList<LiveTvChannelPtr> channels;
        QStringList liveCategories;
        const Observable<bool> *refreshInProgress = nullptr;
        LiveTvFields page;
    };
    // Builds the default page fields: the padded " News" category, an empty category that stands
    // for LIVE, the preview off, and a play callback that records the channel name. The call also
    // replaces the static guide loader, so a test that wants another loader must set it after
    // calling this.
    Fields fields()
    {
        Fields f;
        f.channels = channels();
        f.liveCategories = {QStringLiteral("Sports"), QStringLiteral(" News"), QStringLiteral("Adult Movies"),
                            QStringLiteral("Empty"), QString()};
        f.page.previewEnabled = false;
        f.page.onSectionChanged = [](MediaLibrarySection) {};
        // When holdPlay is set, the play task waits on it before finishing, which keeps the page's
        // playInProgress true until complete() is called.
        f.page.onPlay = [this](LiveTvChannelPtr channel) -> QCoro::Task<void> {
            played.append(channel->name());
            if (holdPlay) {
                auto held = holdPlay->wait();
                co_await held;
            }
        };
        LiveTvScreen::setGuideLoader(
            [this](LiveTvChannelPtr channel, AbortHandlePtr) -> QCoro::Task<std::optional<NowPlayingProgram>> {
                lookups.append(channel->name());
                co_return NowPlayingProgram(channel->name() + QStringLiteral(" now"), QString());
            });
        return f;
    }

    // Wraps the channels, categories and refresh flag into a session and pushes the page. It then
    // waits for the navigator's slide to end and spins 20 ms so queued events run before the test
    // presses keys.
    LiveTvScreen *push(Fields f)
    {
        f.page.session = vktest::makeSession({.channels = std::move(f.channels),
                                              .categories = {{MediaCategoryKind::live, std::move(f.liveCategories)}},
                                              .refreshInProgress = f.refreshInProgress});
        auto *page = new LiveTvScreen(std::move(f.page));
        root->navigator()->push(page);
        EXPECT_TRUE(vktest::waitUntil([&] { return !root->navigator()->transitionRunning(); }));
        vktest::spin(20ms);
        return page;
    }
    LiveTvScreen *push() { return push(fields()); }

    void press(Qt::Key key, const QString &text = {}) { harness->press(key, text); }
    void type(const QString &text)
    {
        // Each character goes in as Key_unknown carrying its text, so only the text matters, not a
        // key code.
        for (QChar c : text)
            harness->press(Qt::Key_unknown, QString(c));
    }

    static QString highlightedName(LiveTvScreen *page)
    {
        LiveTvChannelPtr channel = page->highlighted();
        // No highlight gives an empty name, which is what the FAVOURITES step of the key table
        // expects.
        return channel ? channel->name() : QString();
    }
    static QStringList shownNames(LiveTvScreen *page)
    {
        QStringList names;
        for (int i = 0; i < page->visibleCount(); ++i)
            names.append(page->visibleAt(i)->name());
        return names;
    }
    // Takes the page off the stack and lets its deferred deletion run (the
    // test body is outside the event loop that would run it).
    void leave(QWidget *page)
    {
        // The QPointer turns null once the page is destroyed. The loop keeps delivering deferred
        // deletions until that happens and the removal's transition has stopped.
        const QPointer<QWidget> watch(page);
        root->navigator()->remove(page);
        vktest::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !watch && !root->navigator()->transitionRunning();
        });
    }
    // A pointer press at a point of the page's canvas (inside its 92 %).
    void tap(LiveTvScreen *page, QPointF canvasPoint)
    {
        // Canvas coordinates go through the page's transform for its current layout size, so the
        // click lands on the same spot at any window size.
        harness->click(page->transformFor(page->layoutInput().size).map(canvasPoint));
    }
    void clearSearch(LiveTvScreen *page)
    {
        const QRectF search = page->pageLayout().rect("search");
        // The clear button is a square at the field's right end. Its centre lies half the field's
        // height in from the right edge.
        tap(page, QPointF(search.right() - search.height() / 2, search.center().y()));
    }
    PinEntryDialog *pinDialog()
    {
        PinEntryDialog *dialog = nullptr;
        // If the wait runs out, this returns whatever the last search found, which may be null or
        // a hidden dialog. Callers assert on the result.
        vktest::waitUntil([&] {
            dialog = root->findChild<PinEntryDialog *>();
            return dialog && dialog->isVisible();
        });
        return dialog;
    }
    void withPin()
    {
        // The PIN 2580 is saved and protection switched on. The tests type the same digits to pass
        // the dialog.
        vktest::await(AppParentalControls::savePin(QStringLiteral("2580")));
        vktest::await(AppParentalControls::setPinProtection(true));
    }

    // The server belongs to the fixture, so channel and guide addresses stay valid for the whole
    // test.
    vktest::TestServer server;
    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
    QList<LiveTvChannelPtr> m_channels;
    QStringList played;
    QStringList lookups;
    // Null unless a test sets it; see the play callback in fields().
    std::shared_ptr<CompletionSignal> holdPlay;
};

} // namespace

TEST_F(LiveTvPage, KeysFollowTheTable)
{
    // A history entry for Morning News gives row 0 a channel to select in the table below.
    vktest::await(AppMediaSettings::recordChannelHistory(
        AppChannelRecord(channels()[6]->url(), QStringLiteral("Morning News"), QStringLiteral("News"), "live")));
    LiveTvScreen *page = push();
    // Opening: "All", the cursor on its row, no row highlighted, the first
    // channel's guide fetched.
    EXPECT_EQ(page->selection().row, Row::all);
    EXPECT_EQ(page->sidebarIndex(), 1);
    EXPECT_TRUE(page->sidebarFocused());
    // Channel index 0 with no highlight: the cursor is in the sidebar, and only the first
    // channel's guide was looked up on opening.
    EXPECT_EQ(page->channelIndex(), 0);
    EXPECT_EQ(lookups, QStringList{"City Sports"});

    struct Step {
        Qt::Key key;
        int sidebarIndex;
        bool sidebarFocused;
        int channelIndex;
        const char *highlighted;
        const char *lookup; // the lookup the key starts, "" for none
    };
    // Rows follow the fixture: 0 history, 1 All, 2 FAVOURITES, 3 Sports. All leaves out the adult
    // channels, which are blocked by default, so its third entry is Kids Fun.
    const Step steps[] = {
        {Qt::Key_Right, 1, false, 0, "City Sports", ""}, // no lookup: the channel did not change
        {Qt::Key_Down, 1, false, 1, "Evening News", "Evening News"},
        {Qt::Key_Right, 1, false, 2, "Kids Fun", ""}, // Right moves down a row; no guide address
        {Qt::Key_Up, 1, false, 1, "Evening News", "Evening News"},
        {Qt::Key_Left, 1, false, 0, "City Sports", "City Sports"},
        {Qt::Key_Left, 1, true, 0, "City Sports", ""},            // Left on row 0 is Escape
        {Qt::Key_Left, 1, true, 0, "City Sports", ""},            // Left in the sidebar does nothing
        {Qt::Key_Up, 0, true, 0, "Morning News", "Morning News"}, // selects history at once
        {Qt::Key_Up, 0, true, 0, "Morning News", "Morning News"}, // row 0 again: selected again
        {Qt::Key_Down, 1, true, 0, "City Sports", "City Sports"},
        {Qt::Key_Down, 2, true, 0, "", ""},                       // FAVOURITES: empty
        {Qt::Key_Down, 3, true, 0, "City Sports", "City Sports"}, // Sports
        {Qt::Key_Right, 3, false, 0, "City Sports", ""},
        {Qt::Key_Down, 3, false, 1, "Sports Extra", "Sports Extra"},
        {Qt::Key_Down, 3, false, 1, "Sports Extra", ""},            // no wrap at the end
        {Qt::Key_Escape, 3, true, 1, "Sports Extra", ""},           // keeps channelIndex
        {Qt::Key_Right, 3, false, 0, "City Sports", "City Sports"}, // the highlight moved: looked up
    };
    // The lookup list is cleared before each key and the test waits for the guide to settle. The
    // joined list then holds exactly the lookups that one key started.
    for (const Step &step : steps) {
        SCOPED_TRACE(testing::Message() << "after key " << step.key << " towards " << step.highlighted);
        lookups.clear();
        press(step.key);
        ASSERT_TRUE(vktest::waitUntil([&] { return !page->guideLoading(); }));
        EXPECT_EQ(page->sidebarIndex(), step.sidebarIndex);
        EXPECT_EQ(page->sidebarFocused(), step.sidebarFocused);
        EXPECT_EQ(page->channelIndex(), step.channelIndex);
        EXPECT_EQ(highlightedName(page), QString::fromUtf8(step.highlighted));
        EXPECT_EQ(lookups.join(','), QString::fromUtf8(step.lookup));
    }
    // Guide answers reach the panel.
    EXPECT_EQ(page->nowPlaying()->title(), QStringLiteral("City Sports now"));

    // Escape twice from the list: the sidebar, then the page leaves.
    press(Qt::Key_Escape);
    EXPECT_TRUE(page->sidebarFocused());
    EXPECT_TRUE(root->navigator()->isOnStack(page));
    press(Qt::Key_Escape);
    EXPECT_FALSE(root->navigator()->isOnStack(page));
}

// With no channels there is no list row to go up from: the sidebar's top row
// leads to the section bar and the search instead, keys alone.
TEST_F(LiveTvPage, WithNoChannelsUpFromTheSidebarsTopRowReachesTheSectionBarAndTheSearch)
{
    // The loop runs once with the section bar (onSectionChanged set) and once without it. Without
    // the bar, the second Up goes straight from the sidebar's top row to the search field.
    for (const bool withBar : {true, false}) {
        SCOPED_TRACE(withBar ? "with the section bar" : "alone");
        Fields f = fields();
        f.channels = {};
        f.liveCategories = {};
        if (!withBar)
            f.page.onSectionChanged = {};
        // The channels and categories are both empty, so the page opens with the sidebar focused
        // and nothing to list.
        LiveTvScreen *page = push(std::move(f));
        ASSERT_TRUE(page->sidebarFocused());
        ASSERT_EQ(page->visibleCount(), 0);
        press(Qt::Key_Up);
        EXPECT_EQ(page->sidebarIndex(), 0);
        EXPECT_TRUE(page->sidebarFocused()) << "the sidebar moves first";
        press(Qt::Key_Up);
        if (withBar) {
            EXPECT_EQ(page->sectionKeyCursor(), std::optional(MediaLibrarySection::live));
            EXPECT_FALSE(page->sidebarFocused());
            press(Qt::Key_Up);
        }
        EXPECT_TRUE(vktest::waitUntil([&] { return page->searchField()->hasFocus(); }));
        EXPECT_FALSE(page->sectionKeyCursor());
        // Back hands the keys to the page again, and the sidebar is a Left away.
        press(Qt::Key_Escape);
        EXPECT_FALSE(page->searchField()->hasFocus());
        press(Qt::Key_Left);
        EXPECT_TRUE(page->sidebarFocused());
        // The page is deleted before the next iteration pushes a fresh one.
        leave(page);
    }
}

TEST_F(LiveTvPage, EnterPlaysOnceInClassicAndAsksFirstInModern)
{
    LiveTvScreen *page = push();
    press(Qt::Key_Right);
    press(Qt::Key_Down);
    // Holding the first play keeps the hand-over in progress. The second Return during it must not
    // start another play.
    holdPlay = CompletionSignal::make();
    press(Qt::Key_Return);
    press(Qt::Key_Return); // during the hand-over: ignored
    ASSERT_TRUE(vktest::waitUntil([&] { return !played.isEmpty(); }));
    vktest::spin(50ms);
    EXPECT_EQ(played, QStringList{"Evening News"});
    EXPECT_TRUE(page->playInProgress());
    holdPlay->complete();
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->playInProgress(); }));
    const QList<AppChannelRecord> history = AppMediaSettings::channelHistory();
    ASSERT_FALSE(history.isEmpty());
    // The fixture's group " News " is stored trimmed in the history record.
    EXPECT_EQ(history.first(), AppChannelRecord(channels()[1]->url(), "Evening News", "News", "live"));
    EXPECT_EQ(page->channelIndex(), 1);
    EXPECT_FALSE(page->sidebarFocused());

    // The mode changed in the settings applies to the open page.
    vktest::await(AppPlayerSettings::chooseLiveOkMode(LiveOkButtonMode::modern));
    played.clear();
    press(Qt::Key_Return);
    EXPECT_TRUE(page->infoOverlayOpen());
    EXPECT_TRUE(played.isEmpty());
    press(Qt::Key_Down);
    press(Qt::Key_Left);
    // The Down and Left presses both leave the index and the focus as they were, because the open
    // overlay takes every key.
    EXPECT_EQ(page->channelIndex(), 1) << "the overlay swallows other keys";
    EXPECT_FALSE(page->sidebarFocused());
    press(Qt::Key_Escape);
    EXPECT_FALSE(page->infoOverlayOpen());
    EXPECT_TRUE(played.isEmpty());
    EXPECT_FALSE(page->sidebarFocused()) << "Escape only closed the overlay";
    press(Qt::Key_Return);
    // In modern mode the first Return opens the overlay and the second one plays. Only one play is
    // recorded, and the overlay closes.
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return !played.isEmpty() && !page->playInProgress(); }));
    EXPECT_EQ(played, QStringList{"Evening News"});
    EXPECT_FALSE(page->infoOverlayOpen());
}

TEST_F(LiveTvPage, AFailedHandOverSaysSoAndLetsTheNextOneRun)
{
    Fields f = fields();
    int calls = 0;
    // The first call throws inside the coroutine, so the failure reaches the page through the
    // awaited task. Later calls succeed.
    f.page.onPlay = [&calls](LiveTvChannelPtr) -> QCoro::Task<void> {
        if (++calls == 1)
            throw StateError(QStringLiteral("engine gone"));
        co_return;
    };
    LiveTvScreen *page = push(std::move(f));
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return calls == 1 && !page->playInProgress(); }));
    // The failure is reported as "Channel unavailable", and playInProgress clears, so the next
    // Return is not blocked.
    EXPECT_EQ(page->message()->text(), QStringLiteral("Channel unavailable"));
    press(Qt::Key_Return);
    EXPECT_TRUE(vktest::waitUntil([&] { return calls == 2 && !page->playInProgress(); }));
}

TEST_F(LiveTvPage, SearchFiltersTheSelectionAndEscapeHandsTheKeysBack)
{
    LiveTvScreen *page = push();
    press(Qt::Key_Right);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_EQ(page->channelIndex(), 2);
    tap(page, page->pageLayout().rect("search").center());
    ASSERT_TRUE(vktest::waitUntil([&] { return page->searchField()->hasFocus(); }));
    lookups.clear();
    // The query is kept as typed, leading spaces and capitals included. It still matches both News
    // channels, and the highlight resets to the first match.
    type(QStringLiteral("  NEWS"));
    EXPECT_EQ(page->searchQuery(), QStringLiteral("  NEWS"));
    EXPECT_EQ(shownNames(page), (QStringList{"Evening News", "Morning News"}));
    EXPECT_EQ(page->channelIndex(), 0);
    // The highlight changed to Evening News: its guide entry was looked up.
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->guideLoading(); }));
    EXPECT_TRUE(lookups.contains("Evening News"));
    EXPECT_EQ(page->nowPlaying()->title(), QStringLiteral("Evening News now"));

    // Down leaves the field onto the first channel it found...
    press(Qt::Key_Down);
    EXPECT_FALSE(page->searchField()->hasFocus());
    EXPECT_FALSE(page->sidebarFocused());
    EXPECT_EQ(page->channelIndex(), 0);
    press(Qt::Key_Down);
    EXPECT_EQ(page->channelIndex(), 1);
    EXPECT_EQ(page->searchField()->text(), QStringLiteral("  NEWS")) << "arrows no longer edit the text";
    // ...and the keys find it again: Up above the top row is the section
    // bar, Up above that the field, which takes typing at once.
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    ASSERT_TRUE(page->sectionKeyCursor());
    press(Qt::Key_Up);
    EXPECT_TRUE(page->searchField()->hasFocus());
    EXPECT_FALSE(page->sectionKeyCursor());
    // " MORNING" appended to "  NEWS" matches no channel. Its 8 characters (a space and 7 letters)
    // are then removed with 8 Backspaces, which brings back "  NEWS".
    type(QStringLiteral(" MORNING"));
    EXPECT_EQ(shownNames(page), (QStringList{}));
    for (int i = 0; i < 8; ++i)
        press(Qt::Key_Backspace);
    EXPECT_EQ(page->searchQuery(), QStringLiteral("  NEWS"));
    // Escape gives the keys back and does nothing more.
    press(Qt::Key_Escape);
    EXPECT_FALSE(page->searchField()->hasFocus());
    EXPECT_FALSE(page->sidebarFocused());
    EXPECT_EQ(root->navigator()->top(), page);
}

// There are three history records, with City Sports the newest. The one with the gone address is
// dropped. Sports Extra is hidden after the page opens, so it is counted but not listed.
TEST_F(LiveTvPage, ListsCountAndNameTheirRows)
{
    // History: one gone address (dropped), one hidden channel (counted, not listed).
    vktest::await(AppMediaSettings::recordChannelHistory(
        AppChannelRecord(QStringLiteral("http://gone/"), QStringLiteral("Gone"), QString(), "live")));
    vktest::await(AppMediaSettings::recordChannelHistory(
        AppChannelRecord(channels()[4]->url(), QStringLiteral("Sports Extra"), QStringLiteral("Sports"), "live")));
    vktest::await(AppMediaSettings::recordChannelHistory(
        AppChannelRecord(channels()[0]->url(), QStringLiteral("City Sports"), QStringLiteral("Sports"), "live")));
    LiveTvScreen *page = push();
    // The channel is registered and hidden while the page is open, so the page has to follow the
    // store's change.
    AppMediaSettings::registerChannels({AppChannelRecord(channels()[4]->url(), "Sports Extra", "Sports", "live")});
    vktest::await(AppMediaSettings::saveHiddenChannels({channels()[4]->url()}));
    vktest::spin(20ms);

    // Blocking is on by default: the adult row and its channels are gone.
    const QStringList labels = [&] {
        QStringList out;
        for (int row = 0; row < page->sidebarRowCount(); ++row)
            out.append(page->sidebarLabel(row) + "=" + QString::number(page->sidebarCount(row)));
        return out;
    }();
    // All=4 is 7 channels less the 2 adult ones and the hidden Sports Extra. News=2 merges " News
    // " and "News". LIVE=1 is Kids Fun. The adult row is absent.
    EXPECT_EQ(labels,
              (QStringList{"Recently Watched=2", "All=4", "FAVOURITES=0", "Sports=1", "News=2", "Empty=0", "LIVE=1"}));
    harness->press(Qt::Key_Up);
    ASSERT_EQ(page->selection().row, Row::history);
    EXPECT_EQ(shownNames(page), QStringList{"City Sports"});
}

TEST_F(LiveTvPage, TheFavouritesRowCountsTheFavouritesItLists)
{
    // Starred before: two channels of another playlist, an adult channel
    // (blocked), one of a hidden category and two of this list.
    for (const QString &url : {QStringLiteral("http://other/1.ts"), QStringLiteral("http://other/2.ts"),
                               channels()[2]->url(), channels()[1]->url(), channels()[0]->url(), channels()[3]->url()})
        vktest::await(AppMediaSettings::toggleFavourite(MediaCategoryKind::live, url));
    LiveTvScreen *page = push();
    // News is hidden only after the page is open, which takes Evening News out of the favourites.
    // That leaves City Sports and Kids Fun.
    vktest::await(AppMediaSettings::saveHiddenCategories(MediaCategoryKind::live, {QStringLiteral("News")}));
    harness->press(Qt::Key_Down);
    ASSERT_EQ(page->selection().row, Row::favourites);
    EXPECT_EQ(shownNames(page), (QStringList{"City Sports", "Kids Fun"}));
    EXPECT_EQ(page->sidebarCount(2), 2);
    // A star added or taken away counts at once.
    vktest::await(AppMediaSettings::toggleFavourite(MediaCategoryKind::live, channels()[4]->url()));
    // Starring Sports Extra raises the count from 2 to 3, and unstarring City Sports lowers it
    // back to 2.
    EXPECT_EQ(page->sidebarCount(2), 3);
    vktest::await(AppMediaSettings::toggleFavourite(MediaCategoryKind::live, channels()[0]->url()));
    EXPECT_EQ(page->sidebarCount(2), 2);
    // Unblocked, the adult favourite lists and counts.
    vktest::await(AppParentalControls::setBlockAdultContent(false));
    EXPECT_EQ(page->sidebarCount(2), int(shownNames(page).size()));
    // Unblocked, Night Film joins Sports Extra and Kids Fun, making 3, and the count matches the
    // rows listed.
    EXPECT_EQ(page->sidebarCount(2), 3);
    vktest::await(AppParentalControls::setBlockAdultContent(true));
}

// An M3U without groups lists "Uncategorized" while its channels count under
// "LIVE": the empty listed row is left out, a used one stays.
TEST_F(LiveTvPage, AnUncategorizedRowShowsOnlyWithChannelsInIt)
{
    // Rows 0 to 2 are history, All and FAVOURITES, so the labels start at the first category row.
    const auto labels = [](LiveTvScreen *page) {
        QStringList out;
        for (int row = 3; row < page->sidebarRowCount(); ++row)
            out.append(page->sidebarLabel(row) + "=" + QString::number(page->sidebarCount(row)));
        return out;
    };
    // The channels have no number and no guide. Their addresses point at the unused port 9.
    const auto channel = [](const char *name, const char *group) {
        return std::make_shared<LiveTvChannel>(
            QString::fromUtf8(name), QString(), QStringLiteral("http://127.0.0.1:9/%1.ts").arg(QString::fromUtf8(name)),
            QString::fromUtf8(group), AttributeMap(), QString(), QString(), QString());
    };
    Fields plain = fields();
    plain.channels = {channel("one", ""), channel("two", "  ")};
    plain.liveCategories = {QStringLiteral("Uncategorized")};
    // No channel carries "Uncategorized", so its row is left out. Both blank-group channels count
    // under LIVE.
    EXPECT_EQ(labels(push(std::move(plain))), QStringList{"LIVE=2"});
    // The first page is popped before the second is pushed.
    root->navigator()->pop();

    Fields named = fields();
    named.channels = {channel("one", "Uncategorized"), channel("two", "")};
    named.liveCategories = {QStringLiteral("Uncategorized")};
    // Once a channel names the group, the Uncategorized row stays with its one channel, and the
    // blank-group channel stays under LIVE.
    EXPECT_EQ(labels(push(std::move(named))), (QStringList{"Uncategorized=1", "LIVE=1"}));
}

TEST_F(LiveTvPage, ParentalSwitchesDecideWhereAdultChannelsShow)
{
    // Rows: All, the adult category, a search over All, FAVOURITES, history.
    struct Case {
        bool block;
        bool protection;
        bool adultRow; // the sidebar has the adult category
        bool inAll;    // adult channels in All, search, favourites and history
        bool pinAsked; // selecting the adult row asks for the PIN
    };
    // Blocking removes adult channels everywhere, whatever the protection setting. Unblocked
    // without protection, they show everywhere. Unblocked with protection, the adult row stays,
    // its channels are kept out of the other lists, and selecting the row asks for the PIN.
    const Case cases[] = {
        {true, false, false, false, false},
        {true, true, false, false, false},
        {false, false, true, true, false},
        {false, true, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << " protection " << c.protection);
        vktest::await(AppParentalControls::savePin(QStringLiteral("2580")));
        vktest::await(AppParentalControls::setBlockAdultContent(c.block));
        vktest::await(AppParentalControls::setPinProtection(c.protection));
        // Each iteration resets the history to the single Night Film entry, so the history row
        // always counts 1.
        vktest::await(AppMediaSettings::clearChannelHistory({channels()[2]->url()}));
        vktest::await(AppMediaSettings::recordChannelHistory(
            AppChannelRecord(channels()[2]->url(), "Night Film", "Adult Movies", "live")));
        LiveTvScreen *page = push();
        // groupIndex gives -1 when the group is not listed, so adultRow ends up below 3 and the
        // comparison reads false.
        const int adultRow = 3 + page->lists().groupIndex(QStringLiteral("Adult Movies"));
        EXPECT_EQ(adultRow >= 3, c.adultRow);
        const auto adultShown = [&] {
            const QStringList names = shownNames(page);
            return names.contains("Night Film") || names.contains("Late Adult");
        };
        EXPECT_EQ(adultShown(), c.inAll) << "All";
        // Favourites by pointer: star every channel of All, then look.
        press(Qt::Key_Right);
        // Every channel visible in All is starred through the page's own toggle, and only what All
        // showed can become a favourite.
        for (int i = 0; i < page->visibleCount(); ++i)
            page->toggleFavourite(i);
        press(Qt::Key_Escape);
        // From All, one Down reaches FAVOURITES, and two Ups from there reach history.
        harness->pressTimes(Qt::Key_Down, 1);
        ASSERT_EQ(page->selection().row, Row::favourites);
        EXPECT_EQ(adultShown(), c.inAll) << "favourites";
        harness->pressTimes(Qt::Key_Up, 2);
        ASSERT_EQ(page->selection().row, Row::history);
        EXPECT_EQ(adultShown(), c.inAll) << "history";
        EXPECT_EQ(page->sidebarCount(0), 1) << "history counts before the filters";
        press(Qt::Key_Down);
        press(Qt::Key_Right);
        // "film" matches only Night Film, so the search result shows adult channels exactly when
        // All does.
        page->searchField()->setFocus();
        type(QStringLiteral("film"));
        EXPECT_EQ(adultShown(), c.inAll) << "search";
        press(Qt::Key_Escape); // out of the field
        press(Qt::Key_Escape); // to the sidebar
        ASSERT_TRUE(page->sidebarFocused());
        clearSearch(page);
        ASSERT_EQ(page->searchQuery(), QString());
        if (c.adultRow) {
            EXPECT_EQ(page->sidebarCount(adultRow), 2) << "the row keeps its count";
            // The cursor moves down from its current row to the adult row. With protection on, the
            // dialog must come up and take 2580 before the selection changes.
            harness->pressTimes(Qt::Key_Down, adultRow - page->sidebarIndex());
            // The decision reads the stored controls first; the selection
            // follows it (the row above was already a category).
            const auto adultSelected = [&] { return page->selection().group == QStringLiteral("Adult Movies"); };
            if (c.pinAsked) {
                PinEntryDialog *dialog = pinDialog();
                ASSERT_TRUE(dialog);
                harness->typeDigits("2580");
                ASSERT_TRUE(vktest::waitUntil(adultSelected));
            } else {
                ASSERT_TRUE(vktest::waitUntil(adultSelected)) << page->selection().group.toStdString();
                EXPECT_FALSE(root->findChild<PinEntryDialog *>());
            }
            EXPECT_EQ(page->selection().row, Row::category);
            EXPECT_EQ(shownNames(page), (QStringList{"Night Film", "Late Adult"}));
        }
        leave(page);
        // The next iteration builds fresh channel objects rather than reusing this page's.
        m_channels.clear();
    }
}

// The library's table on the live page: the same gate.
TEST_F(LiveTvPage, ARefusedPinLeavesTheSelectionButLetsDownMoveOn)
{
    // Adult content is unblocked and the PIN is on, so moving onto the adult row always raises the
    // dialog.
    vktest::await(AppParentalControls::setBlockAdultContent(false));
    withPin();
    struct Case {
        const char *name;
        const char *typed; // null: Escape at once
        bool cancelAfter;
        const char *selected; // on the adult row
    };
    const Case cases[] = {
        {"cancel", nullptr, true, "News"},
        {"wrong PIN, then cancel", "1111", true, "News"},
        {"right PIN", "2580", false, "Adult Movies"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiveTvScreen *page = push();
        // Down to Sports, News, then the adult row.
        harness->pressTimes(Qt::Key_Down, 3);
        // Three Downs from All pass FAVOURITES and Sports and stop on News at row 4. The next Down
        // reaches the adult row at 5.
        ASSERT_TRUE(vktest::waitUntil([&] { return page->selection().group == QStringLiteral("News"); }));
        press(Qt::Key_Down);
        ASSERT_TRUE(pinDialog());
        if (c.typed)
            harness->typeDigits(c.typed);
        if (c.cancelAfter) {
            press(Qt::Key_Escape);
            ASSERT_TRUE(vktest::waitUntil([&] { return page->message()->visible(); }));
            EXPECT_EQ(page->message()->text(), QStringLiteral("Access denied"));
        }
        // A refusal leaves the News selection in place while the cursor stays on row 5. The right
        // PIN selects the adult group.
        ASSERT_TRUE(vktest::waitUntil([&] { return page->selection().group == QString::fromUtf8(c.selected); }));
        EXPECT_EQ(page->sidebarIndex(), 5) << "the cursor stands on the adult row";
        EXPECT_EQ(page->channelIndex(), 0);
        press(Qt::Key_Down);
        // The Down from the refused row moves on to Empty at row 6 with no second dialog.
        ASSERT_TRUE(vktest::waitUntil([&] { return page->selection().group == QStringLiteral("Empty"); }));
        EXPECT_EQ(page->sidebarIndex(), 6);
        EXPECT_FALSE(root->findChild<PinEntryDialog *>() && root->findChild<PinEntryDialog *>()->isVisible());
        // The page is removed and its deferred deletion flushed directly, without waiting for the
        // transition.
        root->navigator()->remove(page);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(LiveTvPage, OnlyAnAdultCategoryReadsTheStoresForThePinDecision)
{
    // The stored switch says on while the model still says off: a decision
    // that read the stores would publish it.
    withPin();
    // Protection is off in both the store and the model. The 300 ms spin lets the root's start-up
    // reads finish, so they cannot publish the store's value later.
    vktest::await(AppParentalControls::setPinProtection(false));
    vktest::spin(300ms); // the root's own start-up reads are over
    ASSERT_FALSE(AppParentalControls::pinProtection.get());
    // Only the store is switched on here, so the model keeps saying off until something reads the
    // store.
    KeyValueStore::instance().setBool(AppParentalControls::pinProtection.key(), true);
    EXPECT_FALSE(vktest::await(AppParentalControls::requiresPinForCategory(QStringLiteral("Sports"))));
    EXPECT_FALSE(AppParentalControls::pinProtection.get()) << "a non-adult name read the stores";
    // The adult-looking name reads the stores, which publishes true to the model.
    EXPECT_TRUE(vktest::await(AppParentalControls::requiresPinForCategory(QStringLiteral("XXX Nights"))));
    EXPECT_TRUE(AppParentalControls::pinProtection.get());
}

TEST_F(LiveTvPage, AnOvertakenGuideLookupIsAbortedAtTheServer)
{
    // /guide/0 is a generated response that is still running while the test checks
    // server.generating. /guide/1 answers with an empty guide document.
    server.generated("/guide/0", -1, true);
    server.fixed("/guide/1", 200, "<tv></tv>", "application/xml");
    Fields f = fields();
    // The real lookup; the handles it was given are kept to look at.
    QList<AbortHandlePtr> handles;
    // This loader is set after fields() and replaces the one fields() installed. It keeps each
    // abort handle it is given.
    LiveTvScreen::setGuideLoader([&handles](LiveTvChannelPtr channel, AbortHandlePtr abort) {
        handles.append(abort);
        return UniversalPlaylistParser::loadEpgForChannel(std::move(channel), std::move(abort));
    });
    LiveTvScreen *page = push(std::move(f));
    ASSERT_TRUE(vktest::waitUntil([&] { return server.generating("/guide/0"); }, 5s));
    EXPECT_TRUE(page->guideLoading());
    press(Qt::Key_Right);
    press(Qt::Key_Down);
    // Only two lookups happen: the opening one for City Sports and Down's one for Evening News.
    // Right did not change the channel.
    ASSERT_EQ(handles.size(), 2);
    EXPECT_TRUE(handles[0]->aborted());
    EXPECT_FALSE(handles[1]->aborted());
    // Aborting the handle must also end the server's download, not just ignore its result.
    EXPECT_TRUE(vktest::waitUntil([&] { return !server.generating("/guide/0"); }, 5s))
        << "the slow lookup still downloads";
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->guideLoading(); }, 5s));
    // The empty guide document leaves no program to show.
    EXPECT_FALSE(page->nowPlaying().has_value());
}

TEST_F(LiveTvPage, ListsScrollToKeepTheCursorInView)
{
    Fields f = fields();
    f.channels.clear();
    f.liveCategories.clear();
    // Each of the 60 channels has its own group, so the sidebar also gets 60 category rows and
    // scrolls.
    for (int i = 0; i < 60; ++i) {
        f.channels.append(std::make_shared<LiveTvChannel>(
            QStringLiteral("Channel %1").arg(i), QString(), QStringLiteral("http://127.0.0.1:9/%1").arg(i),
            QStringLiteral("Group %1").arg(i), AttributeMap(), QString(), QString(), QString()));
    }
    LiveTvScreen *page = push(std::move(f));
    press(Qt::Key_Right);
    const QRectF list = page->pageLayout().rect("list");
    for (int i = 0; i < 40; ++i) {
        press(Qt::Key_Down);
        // After each of 40 Downs, the cursor's row must lie fully inside the list area.
        // firstListRow above 0 then shows the list scrolled rather than clipped.
        const QRectF row = page->listRowRect(page->channelIndex());
        ASSERT_TRUE(list.contains(row)) << "row " << page->channelIndex();
    }
    EXPECT_GT(page->firstListRow(), 0);
    press(Qt::Key_Escape);
    const QRectF side = page->pageLayout().rect("sidebar");
    for (int i = 0; i < 30; ++i) {
        press(Qt::Key_Down);
        ASSERT_TRUE(side.contains(page->sidebarRowRect(page->sidebarIndex()))) << "row " << page->sidebarIndex();
    }
    EXPECT_GT(page->firstSidebarRow(), 0);
    // Once the cursor's frame has moved (120 ms), it sits on the selected row only.
    vktest::spin(250ms);
    EXPECT_EQ(page->cursorProgress(page->sidebarIndex()), 1.0);
    EXPECT_EQ(page->cursorProgress(page->sidebarIndex() - 1), 0.0);
    harness->screenshot("live-tv-scrolled");
}

TEST_F(LiveTvPage, TheFullWindowEngineStartsWithNoPreviewLeftWhenThePlayedChannelIsHidden)
{
    for (int i = 0; i < 2; ++i)
        vktest::TestMedia::instance().serve(server, "/ch" + std::to_string(i));
    Fields f = fields();
    f.page.previewEnabled = true;
    int previewsAtPlay = -1;
    bool playbackClosed = false;
    // The callback counts the live mpv engines at the moment the hand-over starts. It then opens
    // the full-window playback and waits until that closes.
    f.page.onPlay = [&](LiveTvChannelPtr channel) -> QCoro::Task<void> {
        previewsAtPlay = MpvPlayer::liveCount();
        auto playing = openLivePlayback(*root->navigator(), channel->name(), channel->url());
        co_await std::move(playing);
        playbackClosed = true;
    };
    LiveTvScreen *page = push(std::move(f));
    ASSERT_TRUE(vktest::waitUntil(
        [&] { return page->preview() && page->preview()->controller() && page->preview()->controller()->playing(); },
        10s));
    // While the hand-over writes the history, the channel's category is hidden.
    AppMediaSettings::registerCategories(MediaCategoryKind::live, {"Sports", "News"});
    // Once the hand-over has written the history, Sports is hidden. The check on isHidden stops
    // the revision caused by that save from saving again.
    const QMetaObject::Connection hide = AppMediaSettings::revision.subscribe(page, [&] {
        if (!AppMediaSettings::isHidden(MediaCategoryKind::live, "Sports") &&
            !AppMediaSettings::channelHistory().isEmpty())
            vktest::await(AppMediaSettings::saveHiddenCategories(MediaCategoryKind::live, {"Sports"}));
    });
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    ASSERT_TRUE(vktest::waitUntil([&] { return previewsAtPlay >= 0; }, 10s));
    // Disconnected before later revisions can run the callback again.
    QObject::disconnect(hide);
    // The played channel's category is now hidden, so no row is highlighted.
    EXPECT_EQ(page->channelIndex(), -1) << "the played channel left the list";
    EXPECT_EQ(previewsAtPlay, 0) << "a preview engine was still alive when the full-window one started";
    auto *playback = qobject_cast<MediaPlaybackScreen *>(root->navigator()->top());
    ASSERT_TRUE(playback);
    ASSERT_TRUE(vktest::waitUntil([&] { return playback->controller() && playback->controller()->playing(); }, 10s));
    // Only the full-window engine is alive: the preview's engine was gone before it started.
    EXPECT_EQ(MpvPlayer::liveCount(), 1);
    press(Qt::Key_Escape);
    ASSERT_TRUE(vktest::waitUntil([&] { return playbackClosed; }, 10s));
}

TEST_F(LiveTvPage, PreviewPlaysInThePanelAtEverySizeAndInArabic)
{
    for (int i = 0; i < 2; ++i)
        vktest::TestMedia::instance().serve(server, "/ch" + std::to_string(i));
    const auto showing = [](LiveTvScreen *page) {
        return page->preview() && page->preview()->controller() && page->preview()->controller()->playing() &&
               page->preview()->view() && page->preview()->view()->framesRendered() > 2;
    };
    // Each shot sets a language and a window size. Arabic also checks the right-to-left layout.
    const struct {
        const char *language;
        QSize size;
        const char *name;
    } shots[] = {
        {"English", {1280, 720}, "live-tv-1280x720"},
        {"English", {1920, 1080}, "live-tv-1920x1080"},
        {"العربية", {1280, 720}, "live-tv-ar"},
    };
    for (const auto &shot : shots) {
        SCOPED_TRACE(shot.name);
        vktest::await(AppLanguage::choose(QString::fromUtf8(shot.language)));
        root->resize(shot.size);
        Fields f = fields();
        f.page.previewEnabled = true;
        LiveTvScreen *page = push(std::move(f));
        press(Qt::Key_Right);
        ASSERT_TRUE(vktest::waitUntil([&] { return !page->guideLoading() && showing(page); }, 10s))
            << page->guideLoading() << " " << (page->preview() != nullptr) << " "
            << (page->preview() && page->preview()->controller()) << " "
            << (page->preview() && page->preview()->controller() && page->preview()->controller()->playing()) << " "
            << (page->preview() && page->preview()->view() ? page->preview()->view()->framesRendered() : -1);
        // The frame is computed separately from the panel rectangle and the page's direction. The
        // preview's video view must sit exactly on it in pixels.
        const QRectF frame = LivePreviewPanel()
                                 .layout(page->pageLayout().rect("panel"), page->layoutDirection() == Qt::RightToLeft)
                                 .frame;
        EXPECT_EQ(page->preview()->view()->geometry(), page->mapper().toPixels(frame).toAlignedRect());
        vktest::spin(150ms);
        harness->screenshot(shot.name);
        leave(page);
        // Every engine is waited out before the next shot, so each iteration starts with none.
        ASSERT_TRUE(vktest::waitUntil([] { return MpvPlayer::liveCount() == 0; }, 10s));
    }
}

TEST_F(LiveTvPage, TooltipsNameTheBackAndClearButtons)
{
    LiveTvScreen *page = push();
    const QRectF search = page->pageLayout().rect("search");
    const QRectF back = page->pageLayout().rect("back");
    // The clear button's centre, found the same way as in clearSearch.
    const QPointF clearButton(search.right() - search.height() / 2, search.center().y());
    const QPointF field(search.center());
    const struct {
        const char *label;
        const char *query;
        QPointF canvasPoint;
        QString text;
    } cases[] = {
        {"Back", "", back.center(), QStringLiteral("Back")},
        {"the clear button with a query", "news", clearButton, QStringLiteral("Clear search")},
        {"the clear button's place without one", "", clearButton, QString()},
        {"the field itself", "news", field, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        page->searchField()->setFocus();
        // Selecting all first makes the typing replace the old query, and Backspace empty it.
        page->searchField()->selectAll();
        if (*c.query)
            type(QString::fromLatin1(c.query));
        else
            press(Qt::Key_Backspace);
        ASSERT_EQ(page->searchQuery(), QString::fromLatin1(c.query));
        // The tip fades out, so it is hidden and waited out before the next check.
        QToolTip::hideText(); // it fades out
        ASSERT_TRUE(vktest::waitUntil([] { return !QToolTip::isVisible(); }, 3s));
        const QPoint pixel = page->mapper().toPixels(c.canvasPoint).toPoint();
        // The help event is delivered directly at the canvas point's pixel. No mouse hover is
        // needed.
        QHelpEvent help(QEvent::ToolTip, pixel, page->mapToGlobal(pixel));
        QCoreApplication::sendEvent(page, &help);
        // The clear button names itself only while there is a query. The field itself has no tip.
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), c.text);
    }
    QToolTip::hideText();
}

TEST_F(LiveTvPage, TheRefreshRingTurnsOnlyWhileRefreshing)
{
    Observable<bool> refreshing(false);
    Fields f = fields();
    f.refreshInProgress = &refreshing;
    LiveTvScreen *page = push(std::move(f));
    // Frozen once the page is in: the navigator's slide runs on the clock too.
    AnimationClock &clock = AnimationClock::instance();
    // The clock is frozen only after push, because the navigator's slide also runs on it.
    clock.freeze(1000);
    const int idle = clock.subscriberCount();
    EXPECT_FALSE(page->refreshRingTurning());

    refreshing.setAndNotify(true);
    EXPECT_TRUE(page->refreshRingTurning());
    // Refreshing adds exactly one clock subscriber, and stopping removes it again.
    EXPECT_EQ(clock.subscriberCount(), idle + 1);
    clock.step(250);
    const double turned = page->refreshTurn();
    clock.step(250);
    // Two 250 ms steps differ by 0.25 of a turn, that is one turn per second.
    EXPECT_NEAR(page->refreshTurn() - turned, 0.25, 1e-9);

    refreshing.setAndNotify(false);
    EXPECT_FALSE(page->refreshRingTurning());
    EXPECT_EQ(clock.subscriberCount(), idle);
    clock.unfreeze();
}

// A full cache must not drop what was just painted or reused: the rows on
// screen are blitted again on the next move.
TEST(LiveTvPictureCache, KeepsWhatWasLastPaintedOrReused)
{
    // The cache holds 8 pictures. Each picture is a single pixel whose red value equals its key,
    // so a hit can be checked for the right image.
    LiveTvScreen::PictureCache cache(8);
    const auto picture = [](int i) {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(i, 0, 0));
        return image;
    };
    for (int i = 0; i < 8; ++i)
        cache.insert(QString::number(i), picture(i));
    // "1" sits in the older half and is used again.
    EXPECT_FALSE(cache.find(QStringLiteral("1")).isNull());
    // The lookups run in this order against the one cache, so each find comes after those above
    // it. Keys "0" and "3" are no longer there, and "missing" never was.
    const struct {
        const char *key;
        bool kept;
    } cases[] = {{"1", true}, {"7", true},  {"5", true},  {"4", true},
                 {"6", true}, {"0", false}, {"3", false}, {"missing", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const QImage found = cache.find(QString::fromLatin1(c.key));
        ASSERT_EQ(!found.isNull(), c.kept);
        if (c.kept) {
            EXPECT_EQ(found.pixelColor(0, 0).red(), QString::fromLatin1(c.key).toInt());
        }
    }
}

namespace {

// The preview frame as the user sees it, the video surface and the layer included.
QImage frameGrab(LiveTvScreen *page)
{
    const QRectF frame =
        LivePreviewPanel().layout(page->pageLayout().rect("panel"), page->layoutDirection() == Qt::RightToLeft).frame;
    // The page grab includes the video surface and any layer over it, which is what the user sees.
    return page->grab(page->mapper().toPixels(frame).toAlignedRect()).toImage();
}

} // namespace

TEST_F(LiveTvPage, MovesNeverShowUnavailableWhileAChannelStartsAndA404ShowsItOnlyAfterItsAttempts)
{
    // Every stream but Kids Fun's, each with a slow first segment.
    for (int i = 0; i < int(std::size(kChannels)); ++i) {
        if (i == 3)
            continue;
        const std::string prefix = "/ch" + std::to_string(i);
        vktest::TestMedia::instance().serve(server, prefix);
        server.delayed(prefix + "/hls/seg0.ts", 600ms, 200, vktest::TestMedia::instance().bytes("hls/seg0.ts"),
                       "video/mp2t");
    }
    Fields f = fields();
    f.page.previewEnabled = true;
    LiveTvScreen *page = push(std::move(f));
    press(Qt::Key_Right);
    const auto playingNow = [&] {
        return page->preview() && page->preview()->controller() && page->preview()->controller()->playing();
    };
    ASSERT_TRUE(vktest::waitUntil(playingNow, 10s));

    // Down the list to Kids Fun, grabbing the frame through every switch.
    QList<QImage> grabs;
    int moves = 0;
    // With adult channels blocked, All runs City Sports, Evening News, Kids Fun. The loop stops
    // after its second Down, so moves ends at 2.
    while (highlightedName(page) != QStringLiteral("Kids Fun")) {
        ASSERT_LT(moves++, int(std::size(kChannels)));
        press(Qt::Key_Down);
        if (highlightedName(page) == QStringLiteral("Kids Fun"))
            break;
        SCOPED_TRACE(highlightedName(page).toStdString());
        if (moves == 1)
            harness->screenshot("live-preview-switching");
        const bool played = vktest::waitUntil(
            [&] {
                // While a switch loads, the failure must never show. Each check also grabs the
                // frame.
                EXPECT_FALSE(page->preview()->showsFailure());
                grabs.append(frameGrab(page));
                return playingNow();
            },
            10s);
        ASSERT_TRUE(played);
    }
    ASSERT_GT(moves, 1) << "at least one playable channel passed";

    // The refused stream: loading through all its attempts, then the failure.
    ASSERT_TRUE(vktest::waitUntil(
        [&] {
            MultiPlayerController *controller = page->preview()->controller();
            const bool failed = controller && controller->failed();
            // Through all its attempts, the failure shows exactly when the controller has failed.
            EXPECT_EQ(page->preview()->showsFailure(), failed);
            if (!failed)
                grabs.append(frameGrab(page));
            return failed;
        },
        20s));
    EXPECT_EQ(page->preview()->controller()->engineIndex(), 2);
    EXPECT_FALSE(page->preview()->showsLoading());
    vktest::spin(100ms);
    const QImage failure = frameGrab(page);
    int same = 0;
    for (const QImage &grab : std::as_const(grabs))
        same += grab == failure ? 1 : 0;
    // None of the frames grabbed while switching or retrying looks like the final failure frame.
    EXPECT_EQ(same, 0) << "of " << grabs.size() << " grabs";
    EXPECT_GT(grabs.size(), moves);

    // Back up: the next channel's start clears the failure at once.
    press(Qt::Key_Up);
    // Moving off starts the next channel, which clears the failure and shows loading at once.
    EXPECT_FALSE(page->preview()->showsFailure());
    EXPECT_TRUE(page->preview()->showsLoading());
    ASSERT_TRUE(vktest::waitUntil(playingNow, 10s));
}

TEST_F(LiveTvPage, WithThePreviewOffThePanelShowsTheChannelsLogo)
{
    // A solid red 64 x 36 PNG is served as the logo, so the panel centre can be compared against
    // its colour.
    QImage logo(64, 36, QImage::Format_RGB32);
    logo.fill(QColor(0xE0, 0x20, 0x20));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    server.fixed("/logo.png", 200, png.toStdString(), "image/png");
    Fields f = fields();
    f.channels = {std::make_shared<LiveTvChannel>(QStringLiteral("Red One"), server.url("/logo.png").toString(),
                                                  server.url("/red/index.m3u8").toString(), QStringLiteral("News"),
                                                  AttributeMap(), QString(), QString(), QString()),
                  std::make_shared<LiveTvChannel>(QStringLiteral("No Logo"), QString(),
                                                  server.url("/none/index.m3u8").toString(), QStringLiteral("News"),
                                                  AttributeMap(), QString(), QString(), QString())};
    f.page.previewEnabled = false;
    LiveTvScreen *page = push(std::move(f));
    press(Qt::Key_Right);
    ASSERT_EQ(highlightedName(page), QStringLiteral("Red One"));
    const auto centre = [&] {
        const QImage grab = frameGrab(page);
        return grab.pixelColor(grab.width() / 2, grab.height() / 2);
    };
    // The logo arrives from the server, so its colour is waited for rather than checked at once.
    EXPECT_TRUE(vktest::waitUntil([&] { return centre() == QColor(0xE0, 0x20, 0x20); }, 10s))
        << centre().name().toStdString();
    EXPECT_EQ(page->preview(), nullptr) << "no engine without the preview";
    harness->screenshot("live-preview-off-logo");
    press(Qt::Key_Down);
    ASSERT_EQ(highlightedName(page), QStringLiteral("No Logo"));
    vktest::spin(100ms);
    // The channel without a logo shows initials instead, so the centre is no longer the logo's
    // red.
    EXPECT_NE(centre(), QColor(0xE0, 0x20, 0x20)) << "the initials";
    // With the preview off, neither stream address is ever fetched.
    EXPECT_EQ(server.hits("/red/index.m3u8") + server.hits("/none/index.m3u8"), 0);
}

TEST_F(LiveTvPage, TheStreamFormatPicksTheXtreamAddressAtPlayTimeForThePreviewAndTheFullWindow)
{
    // Stream 7 with credentials u and p converts to <base>7.ts, checked just below.
    const auto xtreamChannels =
        xtream::convertLiveStreams(QByteArrayLiteral(R"([{"stream_id":7,"name":"X Seven"}])"), server.url("/get.php"),
                                   Credentials{QStringLiteral("u"), QStringLiteral("p")}, {});
    ASSERT_EQ(xtreamChannels.size(), 1);
    const QString base = server.url("/live/u/p/").toString();
    ASSERT_EQ(xtreamChannels[0]->url(), base + "7.ts");
    // This M3U channel's address has the same shape as an Xtream one, yet it must be played as
    // listed.
    const QString m3uAddress = base + "9.ts";
    Fields f = fields();
    f.channels = {xtreamChannels[0],
                  std::make_shared<LiveTvChannel>(QStringLiteral("M Nine"), QString(), m3uAddress, QString(),
                                                  AttributeMap(), QString(), QString(), QString())};
    f.page.previewEnabled = true;
    QStringList handedOver;
    f.page.onPlay = [&](LiveTvChannelPtr channel) -> QCoro::Task<void> {
        handedOver.append(channel->url());
        co_return;
    };
    LiveTvScreen *page = push(std::move(f));
    press(Qt::Key_Right);
    ASSERT_EQ(highlightedName(page), QStringLiteral("X Seven"));
    const auto previewAddress = [&] {
        MultiPlayerController *controller = page->preview() ? page->preview()->controller() : nullptr;
        return controller ? controller->url() : QString();
    };
    ASSERT_TRUE(vktest::waitUntil([&] { return previewAddress() == base + "7.ts"; }, 5s))
        << previewAddress().toStdString();

    // Hls gives .m3u8, while mpegTs and the default give .ts. The last case returns to hls after a
    // change.
    const struct {
        LiveStreamFormat format;
        QString xtream;
    } cases[] = {
        {LiveStreamFormat::hls, base + "7.m3u8"},
        {LiveStreamFormat::mpegTs, base + "7.ts"},
        {LiveStreamFormat::defaultFormat, base + "7.ts"},
        {LiveStreamFormat::hls, base + "7.m3u8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.xtream.toStdString());
        const QString before = previewAddress();
        vktest::await(AppPlayerSettings::chooseStreamFormat(c.format));
        // A refresh of the lists (a channel watched elsewhere) must not restart it either.
        vktest::await(AppMediaSettings::recordChannelHistory(AppChannelRecord(
            server.url("/elsewhere.ts").toString(), QStringLiteral("Elsewhere"), QString(), QStringLiteral("live"))));
        vktest::spin(100ms);
        EXPECT_EQ(previewAddress(), before) << "the playing preview is left alone";
        // Moving away and back makes the Xtream address resolve again under the new format. The
        // M3U entry in between stays unchanged.
        press(Qt::Key_Down);
        ASSERT_TRUE(vktest::waitUntil([&] { return previewAddress() == m3uAddress; }, 5s))
            << "an M3U entry plays as listed: " << previewAddress().toStdString();
        press(Qt::Key_Up);
        ASSERT_TRUE(vktest::waitUntil([&] { return previewAddress() == c.xtream; }, 5s))
            << previewAddress().toStdString();
        handedOver.clear();
        press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil([&] { return !handedOver.isEmpty(); }, 5s));
        EXPECT_EQ(handedOver, QStringList{c.xtream}) << "the full window plays what the preview played";
        ASSERT_TRUE(vktest::waitUntil([&] { return previewAddress() == c.xtream; }, 5s));
    }
    // The history stores the catalogue's .ts address whatever format was played.
    EXPECT_EQ(AppMediaSettings::channelHistory().first().id(), base + "7.ts")
        << "the catalogue's address is its identity";
}
