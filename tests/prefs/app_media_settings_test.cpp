/*
 * Tests AppMediaSettings against a real key-value store file: category and channel registration,
 * hidden categories and channels, the played-channel history kept as JSON, resume positions, the
 * playlist update mode and position formatting. The MediaSettings fixture gives each test its own
 * store file named after the test. It also resets the registered catalogue and categories, which
 * are static and would otherwise keep what an earlier test registered. Most tests write through
 * the settings, then call reloadFresh to reopen the file and run initialize again, so stored
 * values are read as a later start would read them. The revision counter is taken before a step
 * and compared after it to check which calls announce a change.
 */
#include "async_test.h"
#include "test_profile.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "prefs/app_media_settings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

constexpr auto live = MediaCategoryKind::live;
constexpr auto movie = MediaCategoryKind::movie;
constexpr auto series = MediaCategoryKind::series;

// Name, category and type default, so a test only spells out the fields it checks.
AppChannelRecord rec(const QString &id, const QString &name = QStringLiteral("Name"),
                     const QString &category = QStringLiteral("News"), const QString &type = QStringLiteral("live"))
{
    return AppChannelRecord(id, name, category, type);
}

QStringList ids(const QList<AppChannelRecord> &records)
{
    QStringList out;
    for (const auto &r : records)
        out.append(r.id());
    return out;
}

// Each test starts from an empty store file and an empty store in memory.
class MediaSettings : public ::testing::Test {
protected:
    // The path carries the test name, and the file is deleted with its SQLite -wal and -shm
    // companions, so nothing from an earlier run of the same test is loaded.
    void SetUp() override
    {
        m_path = vktest::TestProfile::root() +
                 QStringLiteral("/media-%1.sqlite")
                     .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(m_path + QLatin1String(suffix));
        KeyValueStore::reopen(m_path);
        // Registration is reset before initialize, so each test starts with no catalogue and no
        // categories of any kind.
        AppMediaSettings::registerChannels({});
        for (auto kind : {live, movie, series})
            AppMediaSettings::registerCategories(kind, {});
        vktest::await(AppMediaSettings::initialize());
    }
    // What a later start of the program reads.
    void reloadFresh()
    {
        // Only the store is reopened and read again; registered categories and the catalogue are
        // not reset here.
        KeyValueStore::reopen(m_path);
        vktest::await(AppMediaSettings::initialize());
    }
    // After the read-only reopen every write through the store fails, which the failed-write test
    // turns into StorageError checks.
    void makeReadOnly()
    {
        KeyValueStore::instance().setString(QStringLiteral("touched"), QStringLiteral("1"));
        KeyValueStore::reopen(m_path, KeyValueStore::Mode::ReadOnly);
    }
    static KeyValueStore &store() { return KeyValueStore::instance(); }
    // The counter of announced changes; tests compare it with a value taken before a step.
    static int revision() { return AppMediaSettings::revision.get(); }

    QString m_path;
};

TEST_F(MediaSettings, CategoryRegistrationTrimsDropsRepeatsAndCountsRealChanges)
{
    const int start = revision();
    AppMediaSettings::registerCategories(live,
                                         {QStringLiteral(" News "), QStringLiteral("News"), QString(),
                                          QStringLiteral("   "), QStringLiteral("Sport\t"), QStringLiteral("news")});
    // Trimming makes " News" a repeat of "News" and turns "Sport\t" into "Sport". The null and
    // blank names drop, and "news" stays because matching keeps case.
    EXPECT_EQ(AppMediaSettings::categories(live),
              (QStringList{QStringLiteral("News"), QStringLiteral("Sport"), QStringLiteral("news")}));
    // One changed list counts one revision step, whatever the number of names.
    EXPECT_EQ(revision(), start + 1);

    // The same names again, written differently, are no change.
    AppMediaSettings::registerCategories(live,
                                         {QStringLiteral("News"), QStringLiteral(" Sport"), QStringLiteral("news")});
    EXPECT_EQ(revision(), start + 1);

    // An empty list keeps the names only when asked to.
    AppMediaSettings::registerCategories(live, {QStringLiteral("  ")}, true);
    EXPECT_EQ(AppMediaSettings::categories(live).size(), 3);
    EXPECT_EQ(revision(), start + 1);
    AppMediaSettings::registerCategories(live, {}, false);
    EXPECT_TRUE(AppMediaSettings::categories(live).isEmpty());
    EXPECT_EQ(revision(), start + 2);

    // Kinds are separate.
    AppMediaSettings::registerCategories(movie, {QStringLiteral("Drama")}, true);
    EXPECT_EQ(AppMediaSettings::categories(movie), QStringList{QStringLiteral("Drama")});
    EXPECT_TRUE(AppMediaSettings::categories(series).isEmpty());
    // Registering a kind that was empty counts as a change of its own.
    EXPECT_EQ(revision(), start + 3);
}

TEST_F(MediaSettings, ChannelCatalogueSkipsBlankIdsAndKeepsFirstPositionOfARepeat)
{
    const int start = revision();
    AppMediaSettings::registerChannels({rec("http://a", "A"), rec("  "), rec("http://b", "B"), rec(""),
                                        rec("http://a", "A2"), rec(" http://a", "A3")});
    AppMediaSettings::registerChannels({rec("http://a", "A"), rec("  "), rec("http://b", "B"), rec(""),
                                        rec("http://a", "A2"), rec(" http://a", "A3")});
    EXPECT_EQ(revision(), start + 2); // the catalogue counts every registration

    vktest::await(AppMediaSettings::saveHiddenChannels(
        {QStringLiteral(" http://a"), QStringLiteral("http://b"), QStringLiteral("http://a")}));
    const auto hidden = AppMediaSettings::hiddenChannels();
    ASSERT_EQ(ids(hidden),
              (QStringList{QStringLiteral("http://a"), QStringLiteral("http://b"), QStringLiteral(" http://a")}));
    EXPECT_EQ(hidden[0].name(), QStringLiteral("A2")); // last record, first position
}

TEST_F(MediaSettings, HiddenCategoriesKeepOnlyRegisteredNamesAndSurviveARestart)
{
    AppMediaSettings::registerCategories(live,
                                         {QStringLiteral("News"), QStringLiteral("Sport"), QStringLiteral("Kids")});
    AppMediaSettings::registerCategories(movie, {QStringLiteral("Drama")});
    const int start = revision();

    // Only names registered for live are kept: "Other playlist" is unknown, " News" is not trimmed
    // to match, and "Drama" belongs to movie. The kept names are stored in the order given, Kids
    // before News, not in registration order.
    vktest::await(AppMediaSettings::saveHiddenCategories(
        live, {QStringLiteral("Kids"), QStringLiteral("Other playlist"), QStringLiteral("News"),
               QStringLiteral(" News"), QStringLiteral("Drama")}));
    // A save counts one revision step.
    EXPECT_EQ(revision(), start + 1);
    EXPECT_EQ(store().getStringList("hidden_live_categories"),
              (QStringList{QStringLiteral("Kids"), QStringLiteral("News")}));
    // Each kind has its own key, and saving live writes no movie key.
    EXPECT_FALSE(store().contains("hidden_movie_categories"));

    vktest::await(AppMediaSettings::saveHiddenCategories(movie, {QStringLiteral("Drama")}));

    reloadFresh();
    EXPECT_EQ(AppMediaSettings::hiddenCategories(live), (QStringList{QStringLiteral("Kids"), QStringLiteral("News")}));
    EXPECT_EQ(AppMediaSettings::hiddenCategories(movie), QStringList{QStringLiteral("Drama")});
    EXPECT_TRUE(AppMediaSettings::hiddenCategories(series).isEmpty());
    // isHidden needs the exact name within the kind asked for.
    EXPECT_TRUE(AppMediaSettings::isHidden(live, QStringLiteral("News")));
    EXPECT_FALSE(AppMediaSettings::isHidden(live, QStringLiteral(" News")));
    EXPECT_FALSE(AppMediaSettings::isHidden(movie, QStringLiteral("News")));
    // Registration does not prune what is hidden.
    EXPECT_TRUE(AppMediaSettings::categories(live).contains(QStringLiteral("Kids")));
    AppMediaSettings::registerCategories(live, {QStringLiteral("Other")});
    EXPECT_TRUE(AppMediaSettings::isHidden(live, QStringLiteral("Kids")));
}

TEST_F(MediaSettings, HiddenChannelsKeepOnlyCatalogueIdsAndSurviveARestart)
{
    AppMediaSettings::registerChannels({rec("http://1", "One"), rec("http://2", "Two"), rec("http://3", "Three")});
    vktest::await(AppMediaSettings::saveHiddenChannels(
        {QStringLiteral("http://3"), QStringLiteral("http://gone"), QStringLiteral("http://1")}));
    // Stored in the order given, with the id missing from the catalogue dropped.
    EXPECT_EQ(store().getStringList("hidden_channel_ids"),
              (QStringList{QStringLiteral("http://3"), QStringLiteral("http://1")}));

    reloadFresh();
    EXPECT_TRUE(AppMediaSettings::isChannelHidden(QStringLiteral("http://1")));
    EXPECT_FALSE(AppMediaSettings::isChannelHidden(QStringLiteral("http://2")));
    // Catalogue order, not the order they were hidden in.
    EXPECT_EQ(ids(AppMediaSettings::hiddenChannels()),
              (QStringList{QStringLiteral("http://1"), QStringLiteral("http://3")}));

    // Another catalogue: the stored ids stay, only catalogue records are listed.
    AppMediaSettings::registerChannels({rec("http://3", "Three")});
    EXPECT_EQ(ids(AppMediaSettings::hiddenChannels()), QStringList{QStringLiteral("http://3")});
    EXPECT_TRUE(AppMediaSettings::isChannelHidden(QStringLiteral("http://1")));
}

TEST_F(MediaSettings, HistoryMovesARepeatToTheFrontAndRoundTripsAwkwardTexts)
{
    // The id and name carry quotes, a backslash, non-ASCII letters, a newline, a tab and a control
    // character, and the category is a null string. Storing and reading the JSON must give back an
    // equal record.
    const AppChannelRecord awkward(QStringLiteral("http://x/\"q\"\\path?a=1&b=é"),
                                   QStringLiteral("Ñandú \"TV\"\n\t\x01"), QString(), QStringLiteral("movie"));
    const int start = revision();
    vktest::await(AppMediaSettings::recordChannelHistory(rec("http://a", "A")));
    vktest::await(AppMediaSettings::recordChannelHistory(awkward));
    vktest::await(AppMediaSettings::recordChannelHistory(rec("http://b", "B", "Sport", "series")));
    vktest::await(AppMediaSettings::recordChannelHistory(rec("http://a", "A again")));
    // Every recording counts, the repeat too.
    EXPECT_EQ(revision(), start + 4);
    EXPECT_EQ(ids(AppMediaSettings::channelHistory()),
              (QStringList{QStringLiteral("http://a"), QStringLiteral("http://b"), awkward.id()}));

    // Keys in their documented order.
    const QString stored = *store().getString("channel_history");
    EXPECT_TRUE(
        stored.startsWith(QStringLiteral(R"([{"id":"http://a","name":"A again","category":"News","type":"live"},)")))
        << stored.toStdString();

    reloadFresh();
    const auto history = AppMediaSettings::channelHistory();
    ASSERT_EQ(history.size(), 3);
    EXPECT_EQ(history[0], rec("http://a", "A again"));
    EXPECT_EQ(history[1], rec("http://b", "B", "Sport", "series"));
    EXPECT_EQ(history[2], awkward);

    // Listed ids go, and an id not in the history is ignored.
    vktest::await(AppMediaSettings::clearChannelHistory(
        {QStringLiteral("http://a"), awkward.id(), QStringLiteral("http://none")}));
    reloadFresh();
    EXPECT_EQ(ids(AppMediaSettings::channelHistory()), QStringList{QStringLiteral("http://b")});
}

TEST_F(MediaSettings, HistoryRejectsABlankId)
{
    vktest::await(AppMediaSettings::recordChannelHistory(rec("http://a")));
    const int start = revision();
    for (const QString &id : {QString(), QStringLiteral("   ")}) {
        try {
            vktest::await(AppMediaSettings::recordChannelHistory(rec(id)));
            ADD_FAILURE() << "a blank id was recorded";
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("A channel ID is required."));
        }
    }
    EXPECT_EQ(ids(AppMediaSettings::channelHistory()), QStringList{QStringLiteral("http://a")});
    // The blank id is refused before anything changes: the history keeps its one entry and
    // revision does not move.
    EXPECT_EQ(revision(), start);
}

TEST_F(MediaSettings, StoredHistorySkipsElementsThatAreNotRecords)
{
    store().setString("channel_history", QStringLiteral(R"([
        {"id":"http://ok","name":"Ok","category":"News","type":"live"},
        {"id":"http://notype","name":"No type","category":"News"},
        {"id":"http://badcat","name":"Bad category","category":7,"type":"movie"},
        {"id":3,"name":"Number id","type":"live"},
        "just text", null, [1],
        {"id":"http://nocat","name":"No category","type":"series"}])"));
    reloadFresh();
    const auto history = AppMediaSettings::channelHistory();
    // An element is read only if it is an object with a string id and a string type; notype, the
    // number id and the non-objects drop. A category that is missing or not a string reads as an
    // empty string, as badcat and nocat show.
    EXPECT_EQ(ids(history), (QStringList{QStringLiteral("http://ok"), QStringLiteral("http://badcat"),
                                         QStringLiteral("http://nocat")}));
    EXPECT_EQ(history[1].category(), QString());
    EXPECT_EQ(history[2].category(), QString());

    // Valid JSON that is not a list gives no history.
    store().setString("channel_history", QStringLiteral(R"({"id":"http://ok"})"));
    reloadFresh();
    EXPECT_TRUE(AppMediaSettings::channelHistory().isEmpty());
}

// A bad stored value used to end the load, and with it the restore of the
// active playlist. Each reads as its default now, and the rest still loads.
TEST_F(MediaSettings, OneMalformedValueReadsAsItsDefaultAndTheRestLoads)
{
    AppMediaSettings::registerCategories(series, {QStringLiteral("Anime")});
    AppMediaSettings::registerChannels({rec("http://1")});
    struct Case {
        const char *what;
        std::function<void()> spoil;
        std::function<bool()> readsAsDefault;
    };
    // Each case spoils one key with a wrong stored type or broken JSON. Its check holds only if
    // that key reads as its default: auto resume on, update mode automatic, no hidden names or
    // channels, no history and no resume position.
    const std::vector<Case> cases{
        {"auto resume as text", [] { store().setString("auto_resume_enabled", "false"); },
         [] { return AppMediaSettings::autoResume.get(); }},
        {"update mode as boolean", [] { store().setBool("playlist_update_mode", true); },
         [] { return AppMediaSettings::playlistUpdateMode.get() == PlaylistUpdateMode::automatic; }},
        {"hidden live categories as text", [] { store().setString("hidden_live_categories", "News"); },
         [] { return AppMediaSettings::hiddenCategories(live).isEmpty(); }},
        {"hidden channels as integer", [] { store().setInt("hidden_channel_ids", 4); },
         [] { return !AppMediaSettings::isChannelHidden("http://1"); }},
        {"history not JSON", [] { store().setString("channel_history", "[{\"id\":"); },
         [] { return AppMediaSettings::channelHistory().isEmpty(); }},
        {"history as list", [] { store().setStringList("channel_history", {"http://1"}); },
         [] { return AppMediaSettings::channelHistory().isEmpty(); }},
        {"resume positions not JSON", [] { store().setString("media_resume_positions", "{"); },
         [] { return !AppMediaSettings::resumePosition("http://1"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty store and writes all keys again, so only the spoiled key
        // differs.
        store().clear();
        // Distinct valid values everywhere, so a default shows.
        store().setBool("auto_resume_enabled", false);
        store().setString("playlist_update_mode", "daily");
        store().setStringList("hidden_live_categories", {"News"});
        store().setStringList("hidden_series_categories", {"Anime"});
        store().setStringList("hidden_channel_ids", {"http://1"});
        // One record's JSON wrapped in brackets makes a stored history list of one element.
        store().setString("channel_history", QString::fromUtf8(rec("http://1").toJson().prepend('[').append(']')));
        store().setString("media_resume_positions", R"({"http://1": 30})");
        c.spoil();
        AppMediaSettings::autoResume.set(true);
        const int before = revision();
        ASSERT_NO_THROW(reloadFresh());
        // A reload counts exactly one revision step, spoiled value or not.
        EXPECT_EQ(revision(), before + 1);
        EXPECT_TRUE(c.readsAsDefault());
        // The untouched series set always loads.
        EXPECT_TRUE(AppMediaSettings::isHidden(series, "Anime"));
    }
}

TEST_F(MediaSettings, ResumePositionNeedsAutoResumeAndAPositiveWholeNumber)
{
    store().setString("media_resume_positions",
                      QStringLiteral(R"({"http://a": 95.9, "http://zero": 0, "http://neg": -4, "http://text": "12",
                                         "http://big": 1e300})"));
    reloadFresh();
    // 95.9 is truncated to 95 s. Zero, negative, text and 1e300 are all refused, as is an address
    // never stored.
    EXPECT_EQ(AppMediaSettings::resumePosition("http://a"), 95s);
    for (const char *url : {"http://zero", "http://neg", "http://text", "http://big", "http://absent"})
        EXPECT_EQ(AppMediaSettings::resumePosition(QString::fromLatin1(url)), std::nullopt) << url;

    // With auto resume off resumePosition gives nothing, and after the reload the setting still
    // reads off, so it was stored.
    vktest::await(AppMediaSettings::setAutoResume(false));
    EXPECT_EQ(AppMediaSettings::resumePosition("http://a"), std::nullopt);
    reloadFresh();
    EXPECT_FALSE(AppMediaSettings::autoResume.get());
    EXPECT_EQ(AppMediaSettings::resumePosition("http://a"), std::nullopt);
}

TEST(ResumePoint, ShortStartsTheLastStretchAndTheEndKeepNothing)
{
    const struct {
        std::chrono::milliseconds position, duration;
        bool ended;
        std::optional<std::chrono::seconds> kept;
    } cases[] = {
        {9999ms, 3600s, false, std::nullopt}, // under 10 s
        {10s, 3600s, false, 10s},             // from 10 s on
        {20500ms, 40s, false, 20s},           // whole seconds, truncated
        {3539s, 3600s, false, 3539s},         // an hour: the last 60 s go (5 % would be 180 s)
        {3540s, 3600s, false, std::nullopt},
        {37999ms, 40s, false, 37s}, // 40 s: the last 2 s go (60 s would be all of it)
        {38s, 40s, false, std::nullopt},
        {20s, 40s, true, std::nullopt}, // ended
        {500s, 0s, false, 500s},        // no known duration: only the 10 s rule
        {5s, 0s, false, std::nullopt},
    };
    // The rule these cases trace: nothing if ended or under 10 s. Otherwise the position in whole
    // seconds is kept, unless it falls within the last stretch, the smaller of 60 s and 5 % of the
    // duration. A zero duration has no last stretch.
    for (const auto &c : cases)
        EXPECT_EQ(AppMediaSettings::resumePointFor(c.position, c.duration, c.ended), c.kept)
            << c.position.count() << " of " << c.duration.count() << (c.ended ? " ended" : "");
}

TEST_F(MediaSettings, RecordedPositionsAreStoredOldestFirstBoundedAndThenPublished)
{
    int published = 0;
    QObject owner;
    // Counts each publication of resumeRevision, and checks inside the handler that the store
    // already holds the value.
    AppMediaSettings::resumeRevision.subscribe(&owner, [&] {
        ++published;
        // Stored before it is published.
        EXPECT_TRUE(store().getString("media_resume_positions").has_value());
    });
    // The untrimmed address is the key.
    vktest::await(AppMediaSettings::recordResumePosition(" http://f/a.mkv", 95s, 3600s, false));
    EXPECT_EQ(AppMediaSettings::resumePosition(" http://f/a.mkv"), 95s);
    EXPECT_EQ(AppMediaSettings::resumePosition("http://f/a.mkv"), std::nullopt);
    EXPECT_EQ(published, 1);
    // Stored as a compact JSON object of whole seconds keyed by address.
    EXPECT_EQ(store().getString("media_resume_positions"), QStringLiteral(R"({" http://f/a.mkv":95})"));

    // A short position, the last stretch and the end take the entry out.
    for (const auto &[position, ended] : {std::pair{5s, false}, std::pair{3590s, false}, std::pair{120s, true}}) {
        vktest::await(AppMediaSettings::recordResumePosition("http://f/b.mkv", 600s, 3600s, false));
        ASSERT_EQ(AppMediaSettings::resumePosition("http://f/b.mkv"), 600s);
        vktest::await(AppMediaSettings::recordResumePosition("http://f/b.mkv", position, 3600s, ended));
        EXPECT_EQ(AppMediaSettings::resumePosition("http://f/b.mkv"), std::nullopt) << position.count();
    }
    reloadFresh();
    EXPECT_EQ(AppMediaSettings::resumePosition(" http://f/a.mkv"), 95s);
    EXPECT_EQ(AppMediaSettings::resumePosition("http://f/b.mkv"), std::nullopt);

    // Auto-resume off: nothing is written.
    vktest::await(AppMediaSettings::setAutoResume(false));
    const auto before = store().getString("media_resume_positions");
    const int publishedBefore = published;
    // Neither a new entry nor a short position that would remove a's entry changes the store or
    // publishes.
    vktest::await(AppMediaSettings::recordResumePosition("http://f/c.mkv", 300s, 3600s, false));
    vktest::await(AppMediaSettings::recordResumePosition(" http://f/a.mkv", 5s, 3600s, false));
    EXPECT_EQ(store().getString("media_resume_positions"), before);
    EXPECT_EQ(published, publishedBefore);
    vktest::await(AppMediaSettings::setAutoResume(true));

    // 600 films: the newest 500 stay, also after a restart; a film played
    // again counts as new.
    for (int i = 0; i < 600; ++i) {
        // Trace of the bound, oldest first: a, 0–49, 51–300, then 50 (played again after 300),
        // then 301–599, 601 entries in all. The oldest 101 go: a, 0–49 and 51–100. So 100 is gone
        // and 102 keeps 60 + 102 = 162 s.
        vktest::await(AppMediaSettings::recordResumePosition(QStringLiteral("http://f/%1.mkv").arg(i), 60s + 1s * i,
                                                             7200s, false));
        if (i == 300)
            vktest::await(AppMediaSettings::recordResumePosition(QStringLiteral("http://f/50.mkv"), 77s, 7200s, false));
    }
    reloadFresh();
    const QJsonObject stored = QJsonDocument::fromJson(store().getString("media_resume_positions")->toUtf8()).object();
    EXPECT_EQ(stored.size(), AppMediaSettings::maxResumePositions);
    EXPECT_EQ(AppMediaSettings::resumePosition(" http://f/a.mkv"), std::nullopt) << "the oldest went first";
    EXPECT_EQ(AppMediaSettings::resumePosition("http://f/0.mkv"), std::nullopt);
    EXPECT_EQ(AppMediaSettings::resumePosition("http://f/100.mkv"), std::nullopt);
    EXPECT_EQ(AppMediaSettings::resumePosition("http://f/50.mkv"), 77s);
    EXPECT_EQ(AppMediaSettings::resumePosition("http://f/102.mkv"), 162s);
    EXPECT_EQ(AppMediaSettings::resumePosition("http://f/599.mkv"), 659s);
}

TEST_F(MediaSettings, AClearingMadeInTheStoreIsNotUndoneByTheNextRecording)
{
    vktest::await(AppMediaSettings::recordResumePosition("http://f/a.mkv", 95s, 3600s, false));
    vktest::await(AppMediaSettings::recordResumePosition("http://f/b.mkv", 300s, 3600s, false));
    // The storage screen removes the key; memory follows at the next restore.
    store().remove("media_resume_positions");
    // The write starts from what the store holds, so a and b, removed there, are neither written
    // back nor kept in memory after it.
    vktest::await(AppMediaSettings::recordResumePosition("http://f/c.mkv", 40s, 3600s, false));
    EXPECT_EQ(store().getString("media_resume_positions"), QStringLiteral(R"({"http://f/c.mkv":40})"));
    EXPECT_EQ(AppMediaSettings::resumePosition("http://f/a.mkv"), std::nullopt);
    EXPECT_EQ(AppMediaSettings::resumePosition("http://f/c.mkv"), 40s);
    // A stored value that is no JSON object is replaced, not kept.
    store().setString("media_resume_positions", "[1,2]");
    vktest::await(AppMediaSettings::recordResumePosition("http://f/d.mkv", 50s, 3600s, false));
    // The array is not merged into; the stored value becomes an object with the new entry only.
    EXPECT_EQ(store().getString("media_resume_positions"), QStringLiteral(R"({"http://f/d.mkv":50})"));
}

TEST_F(MediaSettings, PlaylistUpdateModeReadsByExactName)
{
    struct Case {
        std::optional<QString> stored;
        PlaylistUpdateMode expected;
    };
    // Only the exact enum names are read. Another case, an unknown name, an empty string or no
    // value all read as automatic.
    const std::vector<Case> cases{
        {std::nullopt, PlaylistUpdateMode::automatic},
        {QStringLiteral("hourly"), PlaylistUpdateMode::automatic},
        {QStringLiteral("Daily"), PlaylistUpdateMode::automatic},
        {QStringLiteral("EVERYOPEN"), PlaylistUpdateMode::automatic},
        {QString(), PlaylistUpdateMode::automatic},
        {QStringLiteral("automatic"), PlaylistUpdateMode::automatic},
        {QStringLiteral("everyOpen"), PlaylistUpdateMode::everyOpen},
        {QStringLiteral("daily"), PlaylistUpdateMode::daily},
        {QStringLiteral("everyTwoDays"), PlaylistUpdateMode::everyTwoDays},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<absent>")).toStdString());
        store().clear();
        if (c.stored)
            store().setString("playlist_update_mode", *c.stored);
        // Start from another value, so a read that changes nothing shows.
        AppMediaSettings::playlistUpdateMode.set(
            c.expected == PlaylistUpdateMode::daily ? PlaylistUpdateMode::everyTwoDays : PlaylistUpdateMode::daily);
        reloadFresh();
        EXPECT_EQ(AppMediaSettings::playlistUpdateMode.get(), c.expected);
    }

    vktest::await(AppMediaSettings::choosePlaylistUpdateMode(PlaylistUpdateMode::everyTwoDays));
    // The chosen mode is written as its name in text.
    EXPECT_EQ(store().getString("playlist_update_mode"), QStringLiteral("everyTwoDays"));
}

TEST(MediaSettingsFormat, PositionText)
{
    // Under an hour: minutes and seconds with two digits each. From an hour on, the hours come
    // first, without padding and without a limit at 24. Milliseconds are cut, so 3599999 ms is
    // still 59:59.
    const std::vector<std::pair<std::chrono::milliseconds, const char *>> cases{
        {0s, "00:00"},      {309s, "05:09"},      {3599s, "59:59"},     {3600s, "1:00:00"},
        {3723s, "1:02:03"}, {36000s, "10:00:00"}, {3599999ms, "59:59"}, {90061s, "25:01:01"},
    };
    for (const auto &[duration, text] : cases)
        EXPECT_EQ(AppMediaSettings::formatPosition(duration), QString::fromLatin1(text)) << duration.count();
}

// A failed write raises and leaves what screens see as it was, except the
// history, whose memory copy changes before the write.
TEST_F(MediaSettings, FailedWritesRaiseAndPublishNothingButHistoryMemory)
{
    AppMediaSettings::registerCategories(live, {QStringLiteral("News")});
    AppMediaSettings::registerChannels({rec("http://1"), rec("http://2")});
    vktest::await(AppMediaSettings::recordChannelHistory(rec("http://1")));
    // From here on every store write fails.
    makeReadOnly();

    int notified = 0;
    QObject listener;
    AppMediaSettings::autoResume.subscribe(&listener, std::function<void()>([&] { ++notified; }));
    AppMediaSettings::playlistUpdateMode.subscribe(&listener, std::function<void()>([&] { ++notified; }));
    AppMediaSettings::revision.subscribe(&listener, std::function<void()>([&] { ++notified; }));

    // Each failing save throws StorageError and leaves the value reading as it did before the
    // call.
    EXPECT_THROW(vktest::await(AppMediaSettings::saveHiddenCategories(live, {QStringLiteral("News")})), StorageError);
    EXPECT_FALSE(AppMediaSettings::isHidden(live, QStringLiteral("News")));
    EXPECT_THROW(vktest::await(AppMediaSettings::saveHiddenChannels({QStringLiteral("http://1")})), StorageError);
    EXPECT_FALSE(AppMediaSettings::isChannelHidden(QStringLiteral("http://1")));
    EXPECT_THROW(vktest::await(AppMediaSettings::setAutoResume(false)), StorageError);
    EXPECT_TRUE(AppMediaSettings::autoResume.get());
    EXPECT_THROW(vktest::await(AppMediaSettings::choosePlaylistUpdateMode(PlaylistUpdateMode::daily)), StorageError);
    EXPECT_EQ(AppMediaSettings::playlistUpdateMode.get(), PlaylistUpdateMode::automatic);

    EXPECT_THROW(vktest::await(AppMediaSettings::recordChannelHistory(rec("http://2"))), StorageError);
    EXPECT_EQ(ids(AppMediaSettings::channelHistory()),
              (QStringList{QStringLiteral("http://2"), QStringLiteral("http://1")}));
    EXPECT_THROW(vktest::await(AppMediaSettings::clearChannelHistory({QStringLiteral("http://1")})), StorageError);
    EXPECT_EQ(ids(AppMediaSettings::channelHistory()), QStringList{QStringLiteral("http://2")});
    // No listener heard anything, the history changes included.
    EXPECT_EQ(notified, 0);

    // Nothing of it reached the file.
    reloadFresh();
    // The file still holds the history as it was before the read-only reopen.
    EXPECT_EQ(ids(AppMediaSettings::channelHistory()), QStringList{QStringLiteral("http://1")});
    EXPECT_FALSE(AppMediaSettings::isChannelHidden(QStringLiteral("http://1")));
}

} // namespace
