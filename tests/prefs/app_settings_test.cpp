/*
 * Tests the stored app settings. Enumerations, flags and the weather city are read back by exact
 * stored value or fall back to their defaults. Every writer stores its value before its observable
 * publishes it, and a failed write raises StorageError and publishes nothing. Each fixture test
 * uses its own SQLite file named after the test, and reopenFresh() reopens that same file so the
 * next initialize() calls read what reached disk. The EnumSetting and Writer tables let one loop
 * run the same checks over every setting, while the clock, text-size and version helpers and
 * dependOn's rebuild callback are checked on their own.
 */
#include "async_test.h"
#include "test_profile.h"

#include "base/app_version.h"
#include "base/errors.h"
#include "base/key_value_store.h"
#include "prefs/app_accessibility_settings.h"
#include "prefs/app_buffer_length.h"
#include "prefs/app_clock_format.h"
#include "prefs/app_clock_weather.h"
#include "prefs/app_density.h"
#include "prefs/app_player_settings.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace vk;

namespace {

class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file is named after the current test, so tests never share data. The -wal and -shm
        // files SQLite may keep beside it are removed too, so nothing from an earlier run is read.
        m_path = vktest::TestProfile::root() +
                 QStringLiteral("/settings-%1.sqlite")
                     .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(m_path + QLatin1String(suffix));
        KeyValueStore::reopen(m_path);
    }
    // Reopens the same file rather than a new one, so a later start that reads back the saved
    // values can be simulated.
    void reopenFresh() { KeyValueStore::reopen(m_path); }
    // The write happens while the store is still writable. After the read-only reopen, every
    // writer is expected to throw StorageError.
    void makeReadOnly()
    {
        KeyValueStore::instance().setString(QStringLiteral("touched"), QStringLiteral("1"));
        KeyValueStore::reopen(m_path, KeyValueStore::Mode::ReadOnly);
    }
    static KeyValueStore &store() { return KeyValueStore::instance(); }

    QString m_path;
};

// One stored enumeration: its key, how it loads and what it holds now.
struct EnumSetting {
    QString key;
    // Loads the setting from the store into its observable. Several settings can share one loader,
    // as the player settings do.
    std::function<QCoro::Task<void>()> initialize;
    // Gives the observable's current value as its enum name, for comparison with the expected
    // text.
    std::function<QString()> current;
    QString defaultName;
    QStringList names;
};

// E is deduced from both the observable and the fallback, so the fallback must have exactly the
// observable's type. This is why the clock format and text size defaults are wrapped in their
// class.
template <typename E>
EnumSetting enumSetting(const QString &key, std::function<QCoro::Task<void>()> initialize, const Observable<E> &value,
                        E fallback)
{
    QStringList names;
    // Names are built from data and size, not read as C strings, so they need not end in a null.
    for (const auto &[v, name] : enumEntries<E>())
        names.append(QString::fromLatin1(name.data(), qsizetype(name.size())));
    // current holds a reference to the observable, so the returned entry must not outlive the
    // observable it names.
    return {key, std::move(initialize), [&value] { return enumName(value.get()); }, enumName(fallback), names};
}

std::vector<EnumSetting> enumSettings()
{
    return {
        enumSetting("buffer_length", AppBufferSettings::initialize, AppBufferSettings::selected,
                    AppBufferLength::standard),
        enumSetting("clock_format", AppClock::initialize, AppClock::selected,
                    AppClockFormat(AppClockFormat::twentyFourHour)),
        enumSetting("ui_density", AppDensity::initialize, AppDensity::selected, AppDensityMode::comfortable),
        enumSetting("accessibility_text_size", AppAccessibilitySettings::initialize, AppAccessibilitySettings::textSize,
                    AppTextSize(AppTextSize::standard)),
        enumSetting("live_ok_button_mode", AppPlayerSettings::initialize, AppPlayerSettings::liveOkMode,
                    LiveOkButtonMode::classic),
        enumSetting("live_stream_format", AppPlayerSettings::initialize, AppPlayerSettings::streamFormat,
                    LiveStreamFormat::defaultFormat),
        enumSetting("video_player_mode", AppPlayerSettings::initialize, AppPlayerSettings::videoPlayer,
                    VideoPlayerMode::automatic),
        enumSetting("video_quality_preset", AppPlayerSettings::initialize, AppPlayerSettings::videoQuality,
                    VideoQualityPreset::automatic),
    };
}

TEST_F(Settings, EnumerationsReadByExactNameElseTheirDefault)
{
    for (const EnumSetting &setting : enumSettings()) {
        SCOPED_TRACE(setting.key.toStdString());
        struct Stored {
            const char *what;
            std::function<void()> write;
            QString expected;
        };
        // Absent, unknown, empty and wrongly typed values must all give the default without
        // initialize() throwing.
        std::vector<Stored> cases{
            {"absent", [] {}, setting.defaultName},
            {"unknown", [&] { store().setString(setting.key, QStringLiteral("turbo")); }, setting.defaultName},
            {"empty", [&] { store().setString(setting.key, QString()); }, setting.defaultName},
            // A value of another type is a malformed value, not a failed start.
            {"boolean", [&] { store().setBool(setting.key, true); }, setting.defaultName},
        };
        // Each valid name reads back as itself, but its upper-case spelling falls back to the
        // default. For example, "spacious" would be kept and "SPACIOUS" would not.
        for (const QString &name : setting.names) {
            cases.push_back({"valid", [&, name] { store().setString(setting.key, name); }, name});
            cases.push_back(
                {"wrong case", [&, name] { store().setString(setting.key, name.toUpper()); }, setting.defaultName});
        }
        for (const Stored &c : cases) {
            SCOPED_TRACE(c.what);
            // Clearing, writing one value and reopening the file means initialize() sees only that
            // value, as read back from disk.
            store().clear();
            c.write();
            reopenFresh();
            ASSERT_NO_THROW(vktest::await(setting.initialize()));
            EXPECT_EQ(setting.current(), c.expected);
        }
    }
}

TEST_F(Settings, VideoQualityAutomaticIsStoredAsAuto)
{
    // 720p is chosen first so that choosing automatic is a real change. The text stored for
    // automatic is then "auto".
    vktest::await(AppPlayerSettings::chooseVideoQuality(VideoQualityPreset::p720));
    vktest::await(AppPlayerSettings::chooseVideoQuality(VideoQualityPreset::automatic));
    EXPECT_EQ(store().getString("video_quality_preset"), QStringLiteral("auto"));
}

TEST_F(Settings, BooleansAndCityReadTheirStoredValueOrDefault)
{
    // With an empty store, the clock-weather flags and UI sounds are on, the other accessibility
    // flags are off, and the city is Valencia.
    vktest::await(AppClockWeatherSettings::initialize());
    vktest::await(AppAccessibilitySettings::initialize());
    EXPECT_TRUE(AppClockWeatherSettings::enabled.get());
    EXPECT_TRUE(AppClockWeatherSettings::showClock.get());
    EXPECT_TRUE(AppClockWeatherSettings::showWeather.get());
    EXPECT_EQ(AppClockWeatherSettings::city.get(), QStringLiteral("Valencia"));
    EXPECT_TRUE(AppAccessibilitySettings::uiSounds.get());
    EXPECT_FALSE(AppAccessibilitySettings::highContrast.get());
    EXPECT_FALSE(AppAccessibilitySettings::reduceMotion.get());
    EXPECT_FALSE(AppAccessibilitySettings::largerFocus.get());

    store().setBool("clock_weather_enabled", false);
    store().setBool("clock_weather_show_clock", false);
    store().setString("clock_weather_show_weather", "no"); // malformed: keeps its default
    store().setString("clock_weather_city", QString());    // a stored empty city is kept
    store().setBool("accessibility_ui_sounds", false);
    store().setBool("accessibility_high_contrast", true);
    store().setInt("accessibility_reduce_motion", 1); // malformed
    store().setBool("accessibility_larger_focus", true);
    // After the reopen, correctly typed values are taken, the malformed ones keep their defaults,
    // and an empty stored city stays empty instead of becoming Valencia.
    reopenFresh();
    ASSERT_NO_THROW(vktest::await(AppClockWeatherSettings::initialize()));
    ASSERT_NO_THROW(vktest::await(AppAccessibilitySettings::initialize()));
    EXPECT_FALSE(AppClockWeatherSettings::enabled.get());
    EXPECT_FALSE(AppClockWeatherSettings::showClock.get());
    EXPECT_TRUE(AppClockWeatherSettings::showWeather.get());
    EXPECT_EQ(AppClockWeatherSettings::city.get(), QString());
    EXPECT_FALSE(AppAccessibilitySettings::uiSounds.get());
    EXPECT_TRUE(AppAccessibilitySettings::highContrast.get());
    EXPECT_FALSE(AppAccessibilitySettings::reduceMotion.get());
    EXPECT_TRUE(AppAccessibilitySettings::largerFocus.get());
}

TEST_F(Settings, SavingABlankCityStoresAndPublishesValencia)
{
    // save() trims surrounding whitespace before storing and publishing the city. Its two flags
    // are showClock and showWeather, as the checks after the second call show.
    vktest::await(AppClockWeatherSettings::save(QStringLiteral("  Madrid \t"), false, true));
    EXPECT_EQ(AppClockWeatherSettings::city.get(), QStringLiteral("Madrid"));
    EXPECT_EQ(store().getString("clock_weather_city"), QStringLiteral("Madrid"));

    // A city that is blank after trimming becomes Valencia.
    vktest::await(AppClockWeatherSettings::save(QStringLiteral("   "), true, false));
    EXPECT_EQ(AppClockWeatherSettings::city.get(), QStringLiteral("Valencia"));
    EXPECT_TRUE(AppClockWeatherSettings::showClock.get());
    EXPECT_FALSE(AppClockWeatherSettings::showWeather.get());

    // Setting the observable directly does not write the store, so the reopen and initialize()
    // bring back the stored Valencia and flags.
    AppClockWeatherSettings::city.set(QStringLiteral("elsewhere"));
    reopenFresh();
    vktest::await(AppClockWeatherSettings::initialize());
    EXPECT_EQ(AppClockWeatherSettings::city.get(), QStringLiteral("Valencia"));
    EXPECT_TRUE(AppClockWeatherSettings::showClock.get());
    EXPECT_FALSE(AppClockWeatherSettings::showWeather.get());
}

// Every writer, with its key and a value other than the default.
struct Writer {
    const char *name;
    std::function<QCoro::Task<void>()> write;
    // Notifier of the observable this writer changes. The tests connect to its changed signal.
    const ObservableNotifier *notifier;
    std::function<bool()> published; // the observable holds the new value
    std::function<bool()> stored;    // the store holds the new value
};

std::vector<Writer> writers()
{
    // text and flag build predicates that read the store directly, so they report what was
    // persisted, apart from any observable.
    const auto text = [](const char *key, const char *value) {
        return [key, value] {
            return KeyValueStore::instance().getString(QString::fromLatin1(key)) == QLatin1String(value);
        };
    };
    const auto flag = [](const char *key, bool value) {
        return [key, value] { return KeyValueStore::instance().getBool(QString::fromLatin1(key)) == value; };
    };
    // Each entry writes a value other than its default, so on a freshly loaded store the write is
    // a change and must notify exactly once.
    return {
        {"buffer", [] { return AppBufferSettings::choose(AppBufferLength::stable); },
         AppBufferSettings::selected.notifier(),
         [] { return AppBufferSettings::selected.get() == AppBufferLength::stable; }, text("buffer_length", "stable")},
        {"clock", [] { return AppClock::choose(AppClockFormat::twelveHour); }, AppClock::selected.notifier(),
         [] { return AppClock::selected.get() == AppClockFormat::twelveHour; }, text("clock_format", "twelveHour")},
        {"density", [] { return AppDensity::choose(AppDensityMode::spacious); }, AppDensity::selected.notifier(),
         [] { return AppDensity::selected.get() == AppDensityMode::spacious; }, text("ui_density", "spacious")},
        {"ok mode", [] { return AppPlayerSettings::chooseLiveOkMode(LiveOkButtonMode::modern); },
         AppPlayerSettings::liveOkMode.notifier(),
         [] { return AppPlayerSettings::liveOkMode.get() == LiveOkButtonMode::modern; },
         text("live_ok_button_mode", "modern")},
        {"stream format", [] { return AppPlayerSettings::chooseStreamFormat(LiveStreamFormat::hls); },
         AppPlayerSettings::streamFormat.notifier(),
         [] { return AppPlayerSettings::streamFormat.get() == LiveStreamFormat::hls; },
         text("live_stream_format", "hls")},
        {"player", [] { return AppPlayerSettings::chooseVideoPlayer(VideoPlayerMode::webPlayer); },
         AppPlayerSettings::videoPlayer.notifier(),
         [] { return AppPlayerSettings::videoPlayer.get() == VideoPlayerMode::webPlayer; },
         text("video_player_mode", "webPlayer")},
        {"quality", [] { return AppPlayerSettings::chooseVideoQuality(VideoQualityPreset::p480); },
         AppPlayerSettings::videoQuality.notifier(),
         [] { return AppPlayerSettings::videoQuality.get() == VideoQualityPreset::p480; },
         text("video_quality_preset", "p480")},
        {"clock weather", [] { return AppClockWeatherSettings::setEnabled(false); },
         AppClockWeatherSettings::enabled.notifier(), [] { return !AppClockWeatherSettings::enabled.get(); },
         flag("clock_weather_enabled", false)},
        {"city", [] { return AppClockWeatherSettings::save(QStringLiteral("Quito"), false, false); },
         AppClockWeatherSettings::city.notifier(),
         [] { return AppClockWeatherSettings::city.get() == QStringLiteral("Quito"); },
         text("clock_weather_city", "Quito")},
        {"text size", [] { return AppAccessibilitySettings::chooseTextSize(AppTextSize::extraLarge); },
         AppAccessibilitySettings::textSize.notifier(),
         [] { return AppAccessibilitySettings::textSize.get() == AppTextSize::extraLarge; },
         text("accessibility_text_size", "extraLarge")},
        {"sounds", [] { return AppAccessibilitySettings::setUiSounds(false); },
         AppAccessibilitySettings::uiSounds.notifier(), [] { return !AppAccessibilitySettings::uiSounds.get(); },
         flag("accessibility_ui_sounds", false)},
        {"contrast", [] { return AppAccessibilitySettings::setHighContrast(true); },
         AppAccessibilitySettings::highContrast.notifier(), [] { return AppAccessibilitySettings::highContrast.get(); },
         flag("accessibility_high_contrast", true)},
        {"motion", [] { return AppAccessibilitySettings::setReduceMotion(true); },
         AppAccessibilitySettings::reduceMotion.notifier(), [] { return AppAccessibilitySettings::reduceMotion.get(); },
         flag("accessibility_reduce_motion", true)},
        {"focus", [] { return AppAccessibilitySettings::setLargerFocus(true); },
         AppAccessibilitySettings::largerFocus.notifier(), [] { return AppAccessibilitySettings::largerFocus.get(); },
         flag("accessibility_larger_focus", true)},
    };
}

// Loads every settings group from the current store, so after store().clear() every observable
// returns to its default.
QCoro::Task<void> initializeAll()
{
    co_await AppBufferSettings::initialize();
    co_await AppClock::initialize();
    co_await AppDensity::initialize();
    co_await AppPlayerSettings::initialize();
    co_await AppClockWeatherSettings::initialize();
    co_await AppAccessibilitySettings::initialize();
}

TEST_F(Settings, EachWriterStoresBeforeItPublishes)
{
    for (const Writer &w : writers()) {
        SCOPED_TRACE(w.name);
        // Clearing and reloading resets every observable, so this writer's value is a change and
        // values from earlier writers don't carry over.
        store().clear();
        vktest::await(initializeAll());
        bool storedWhenNotified = false;
        int notified = 0;
        QObject listener;
        // The slot runs while the writer publishes, so checking the store here shows whether the
        // value was saved before the notification.
        QObject::connect(w.notifier, &ObservableNotifier::changed, &listener, [&] {
            ++notified;
            storedWhenNotified = w.stored();
        });
        vktest::await(w.write());
        EXPECT_EQ(notified, 1);
        EXPECT_TRUE(storedWhenNotified);
        EXPECT_TRUE(w.published());

        // And a later start reads it back.
        reopenFresh();
        vktest::await(initializeAll());
        EXPECT_TRUE(w.published());
    }
}

TEST_F(Settings, AFailedWriteRaisesAndPublishesNothing)
{
    for (const Writer &w : writers()) {
        SCOPED_TRACE(w.name);
        // The reopen comes first because the previous iteration left the store read-only. Clearing
        // and reloading then returns the observable to its default before the store is made
        // read-only.
        reopenFresh();
        store().clear();
        vktest::await(initializeAll());
        makeReadOnly();
        int notified = 0;
        QObject listener;
        QObject::connect(w.notifier, &ObservableNotifier::changed, &listener, [&] { ++notified; });
        // The write must throw with no notification sent, and the observable must still hold its
        // default.
        EXPECT_THROW(vktest::await(w.write()), StorageError);
        EXPECT_EQ(notified, 0);
        EXPECT_FALSE(w.published());
    }
}

TEST(SettingsClock, TwelveAndTwentyFourHourTexts)
{
    // Twelve-hour text keeps a two-digit hour and adds a.m. or p.m., so 00:15 becomes "12:15 a.m."
    // and noon stays 12. Seconds are dropped without rounding, so 11:59:59 shows 11:59.
    const AppClockFormat twelve(AppClockFormat::twelveHour);
    const AppClockFormat twentyFour(AppClockFormat::twentyFourHour);
    const std::vector<std::tuple<QTime, const char *, const char *>> cases{
        {QTime(0, 15), "12:15 a.m.", "00:15"},      {QTime(12, 0), "12:00 p.m.", "12:00"},
        {QTime(23, 59), "11:59 p.m.", "23:59"},     {QTime(7, 5), "07:05 a.m.", "07:05"},
        {QTime(11, 59, 59), "11:59 a.m.", "11:59"}, {QTime(19, 30), "07:30 p.m.", "19:30"},
    };
    for (const auto &[time, twelveText, twentyFourText] : cases) {
        const QDateTime at(QDate(2026, 3, 29), time);
        EXPECT_EQ(twelve.format(at), QString::fromLatin1(twelveText)) << twelveText;
        EXPECT_EQ(twentyFour.format(at), QString::fromLatin1(twentyFourText)) << twentyFourText;
    }
}

TEST(SettingsTextSize, LabelsAndFactors)
{
    // Large is labelled 125% and scales by 1.25; extra large is labelled 150% and scales by 1.5.
    EXPECT_EQ(AppTextSize(AppTextSize::standard).label(), QStringLiteral("Standard Size"));
    EXPECT_EQ(AppTextSize(AppTextSize::large).label(), QStringLiteral("Large (125%)"));
    EXPECT_EQ(AppTextSize(AppTextSize::extraLarge).label(), QStringLiteral("Extra Large (150%)"));
    EXPECT_DOUBLE_EQ(AppTextSize(AppTextSize::standard).scaleFactor(), 1.0);
    EXPECT_DOUBLE_EQ(AppTextSize(AppTextSize::large).scaleFactor(), 1.25);
    EXPECT_DOUBLE_EQ(AppTextSize(AppTextSize::extraLarge).scaleFactor(), 1.5);
}

TEST(SettingsVersion, ProductVersionUpToTheFirstPlus)
{
    // Everything from the first plus sign on is dropped, so "2.0+3+4" gives "2.0". Text without a
    // plus, and empty text, come back unchanged.
    EXPECT_EQ(appVersionFromProductVersion(QStringLiteral("1.1.1+112")), QStringLiteral("1.1.1"));
    EXPECT_EQ(appVersionFromProductVersion(QStringLiteral("2.0+3+4")), QStringLiteral("2.0"));
    EXPECT_EQ(appVersionFromProductVersion(QStringLiteral("2.0")), QStringLiteral("2.0"));
    EXPECT_EQ(appVersionFromProductVersion(QString()), QString());
    // The loaded version must be non-empty and already stripped of any plus part.
    vktest::await(loadAppVersion());
    EXPECT_FALSE(appVersion().isEmpty());
    EXPECT_FALSE(appVersion().contains(QLatin1Char('+')));
}

TEST_F(Settings, ADependentScreenRebuildsUntilItCloses)
{
    vktest::await(initializeAll());
    int rebuilds = 0;
    auto screen = std::make_unique<QObject>();
    // dependOn ties the callback to the screen object: it runs when that setting changes and stops
    // once the screen is destroyed.
    AppClock::dependOn(screen.get(), [&] { ++rebuilds; });
    AppDensity::dependOn(screen.get(), [&] { ++rebuilds; });
    vktest::await(AppClock::choose(AppClockFormat::twelveHour));
    vktest::await(AppClock::choose(AppClockFormat::twelveHour)); // no change, no rebuild
    vktest::await(AppDensity::choose(AppDensityMode::compact));
    vktest::await(AppBufferSettings::choose(AppBufferLength::fast)); // not depended on
    // The two rebuilds come from the first twelve-hour choice and the density change. Repeating
    // the same format and changing a setting nothing depends on add none.
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(AppClock::scope().value(), AppClockFormat::twelveHour);
    screen.reset();
    // The screen has been destroyed, so this change must not reach the callback.
    vktest::await(AppClock::choose(AppClockFormat::twentyFourHour));
    EXPECT_EQ(rebuilds, 2);
}

} // namespace
