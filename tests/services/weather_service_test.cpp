/*
 * Tests WeatherService against FakeOpenMeteo, a local server for place search and forecast that
 * the service reaches through the two VK_WEATHER_* variables the fake sets. The tests expect
 * refresh to search a city only until a place is kept, then fetch a forecast on every call.
 * Results land in displayCity, temperature, icon, unavailable and cityNotFound, and shown() joins
 * the first three. Each test gets a fresh key-value database and English as app language. TearDown
 * stops any schedule and restores English and the C locale, so locale changes do not leak between
 * tests.
 */
#include "async_test.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/key_value_store.h"
#include "prefs/app_language.h"
#include "services/weather_service.h"
#include "ui/weather_icons.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// A canned answer with a status, a body, and a delay before answering, used to make requests
// exceed the limit.
struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
};

std::string placeBody(const std::string &name, double latitude, double longitude)
{
    // One search result in the shape the service parses, with generationtime_ms as an extra member
    // it must tolerate.
    const QJsonObject place{{"name", QString::fromStdString(name)}, {"latitude", latitude}, {"longitude", longitude}};
    const QJsonObject body{{"results", QJsonArray{place}}, {"generationtime_ms", 0.4}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
}

std::string currentBody(const std::string &currentMembers)
{
    // The members are spliced in as raw text, so cases can send malformed JSON, odd types or
    // invalid bytes.
    return R"({"latitude":1,"current_units":{"temperature_2m":"°C"},"current":{)" + currentMembers + "}}";
}

// Open-Meteo's place search and forecast on one loopback server. Places
// are answered by the searched name, forecasts by the latitude sent; each
// forecast queue answers its requests in turn and repeats its last reply.
class FakeOpenMeteo {
public:
    FakeOpenMeteo()
    {
        m_server.route("/v1/search", [this](const httplib::Request &req, httplib::Response &res) {
            // Unknown names get a body without results, which is the not-found case.
            Reply reply{200, R"({"generationtime_ms":0.3})"};
            {
                std::lock_guard lock(m_mutex);
                const auto it = m_places.find(req.get_param_value("name"));
                if (it != m_places.end())
                    reply = it->second;
            }
            answer(reply, res);
        });
        m_server.route("/v1/forecast", [this](const httplib::Request &req, httplib::Response &res) {
            Reply reply{404, "{}"};
            {
                std::lock_guard lock(m_mutex);
                // Queues are keyed by the latitude text as sent, so the service must write it
                // exactly as registered, e.g. 40.4165. An unknown latitude creates an empty queue
                // and gets a 404. The last reply is never popped, so later refreshes keep getting
                // it.
                auto &queue = m_forecasts[req.get_param_value("latitude")];
                if (!queue.empty()) {
                    reply = queue.front();
                    if (queue.size() > 1)
                        queue.pop_front();
                }
            }
            answer(reply, res);
        });
        const QByteArray base = m_server.base().toUtf8();
        // Set here and unset in the destructor, so the service is pointed at this server only
        // while the fake lives.
        qputenv("VK_WEATHER_GEOCODING_URL", base);
        qputenv("VK_WEATHER_FORECAST_URL", base + "/");
    }
    ~FakeOpenMeteo()
    {
        // Clients go at the next event-loop turn; free them now so their
        // kept-alive connections close before the server stops.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qunsetenv("VK_WEATHER_GEOCODING_URL");
        qunsetenv("VK_WEATHER_FORECAST_URL");
    }

    void place(const std::string &query, Reply reply)
    {
        std::lock_guard lock(m_mutex);
        m_places[query] = std::move(reply);
    }
    void place(const std::string &query, const std::string &name, double latitude, double longitude)
    {
        place(query, Reply{200, placeBody(name, latitude, longitude)});
    }
    void forecast(const std::string &latitude, std::deque<Reply> replies)
    {
        std::lock_guard lock(m_mutex);
        m_forecasts[latitude] = std::move(replies);
    }
    void current(const std::string &latitude, const std::string &members)
    {
        forecast(latitude, {Reply{200, currentBody(members)}});
    }

    // Counts come from the server's request log rather than from handler calls.
    int searches(const std::string &name) const { return count("/v1/search", "name", name); }
    int forecasts(const std::string &latitude) const { return count("/v1/forecast", "latitude", latitude); }
    vktest::TestServer &server() { return m_server; }

private:
    void answer(const Reply &reply, httplib::Response &res)
    {
        m_server.sleepUnlessStopping(reply.delay);
        res.status = reply.status;
        res.set_content(reply.body, "application/json");
    }
    int count(const std::string &path, const std::string &param, const std::string &value) const
    {
        int n = 0;
        for (const auto &rec : m_server.requestsTo(path)) {
            httplib::Params params;
            // Each raw query is decoded and looked up by name, so parameter order and
            // percent-encoding do not affect the count.
            httplib::detail::parse_query_text(rec.query, params);
            const auto it = params.find(param);
            n += it != params.end() && it->second == value ? 1 : 0;
        }
        return n;
    }

    // Declared before the server: its handler threads use them.
    mutable std::mutex m_mutex;
    // Maps the exact name parameter to one reply, while m_forecasts below maps latitude text to a
    // reply queue.
    std::map<std::string, Reply> m_places;
    std::map<std::string, std::deque<Reply>> m_forecasts;
    vktest::TestServer m_server;
};

class Weather : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = vktest::TestProfile::root() + QStringLiteral("/weather.sqlite");
        // The WAL and shared-memory files are removed with the database, so each test starts with
        // an empty store.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(m_path + QLatin1String(suffix));
        KeyValueStore::reopen(m_path);
        // English fixes the search's language parameter to en, which the first test checks.
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
    }
    void TearDown() override
    {
        WeatherService::stop();
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        // The French default locale set by one test would otherwise stay for the next.
        QLocale::setDefault(QLocale::c());
    }
    static void refresh(const QString &city) { vktest::await(WeatherService::refresh(city)); }
    static std::string shown()
    {
        // For example "Madrid 21°C sun": city, temperature and icon name, separated by spaces.
        return (WeatherService::displayCity.get() + QStringLiteral(" ") + WeatherService::temperature.get() +
                QStringLiteral(" ") + WeatherIcons::name(WeatherService::icon.get()))
            .toStdString();
    }

    QString m_path;
};

} // namespace

TEST_F(Weather, SearchesEachCityOnceAndFetchesEveryRefresh)
{
    FakeOpenMeteo meteo;
    meteo.place("Madrid", "Madrid", 40.4165, -3.70256);
    meteo.current("40.4165", R"("temperature_2m":21.3,"weather_code":0,"is_day":1)");
    // Under this locale a point would become a comma if the service used locale formatting. The
    // forecast query below expects 40.4165.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));

    // The whitespace is trimmed, so the second call reuses the kept place: one search, two
    // forecasts.
    refresh(QStringLiteral("  Madrid\t"));
    refresh(QStringLiteral("Madrid"));
    EXPECT_EQ(meteo.searches("Madrid"), 1);
    EXPECT_EQ(meteo.forecasts("40.4165"), 2);
    // 21.3 rounds to 21, and code 0 by day gives sun.
    EXPECT_EQ(shown(), "Madrid 21°C sun");
    EXPECT_EQ(meteo.server().requestsTo("/v1/search").front().query, "name=Madrid&count=1&language=en&format=json");
    // Coordinates are written with "." whatever the locale.
    EXPECT_EQ(meteo.server().last("/v1/forecast").query,
              "latitude=40.4165&longitude=-3.70256&current=temperature_2m%2Cweather_code%2Cis_day&timezone=auto");

    // A blank city is Valencia's weather; the search speaks the UI language.
    vktest::await(AppLanguage::choose(QStringLiteral("Español")));
    // The search for the blank city's fallback is made with Valencia, while the name shown is the
    // one the search returned.
    meteo.place("Valencia", "València", 39.46975, -0.37739);
    meteo.current("39.46975", R"("temperature_2m":17.5,"weather_code":2,"is_day":0)");
    refresh(QStringLiteral("   "));
    EXPECT_EQ(meteo.server().last("/v1/search").query, "name=Valencia&count=1&language=es&format=json");
    EXPECT_EQ(meteo.server().last("/v1/forecast").query,
              "latitude=39.46975&longitude=-0.37739&current=temperature_2m%2Cweather_code%2Cis_day&timezone=auto");
    // 17.5 rounds up to 18, and code 2 at night gives cloudMoon.
    EXPECT_EQ(shown(), "València 18°C cloudMoon");
    // An empty QString counts as blank too and reuses the Valencia search.
    refresh(QString());
    EXPECT_EQ(meteo.searches("Valencia"), 1);
}

// GCC 12 at -O3 takes the strings of the table of cases below for
// uninitialised where it destroys them (-Wmaybe-uninitialized inside
// libstdc++; a false positive: every case is built before the loop, and
// clang and GCC at -O2 are silent).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST_F(Weather, UnknownCityAndFailuresKeepTheLastValues)
{
    FakeOpenMeteo meteo;
    meteo.place("Bergen", "Bergen", 60.39299, 5.32415);
    meteo.current("60.39299", R"("temperature_2m":7.2,"weather_code":3,"is_day":1)");
    refresh(QStringLiteral("Bergen"));
    // 7.2 shows as 7, and code 3 as cloud.
    ASSERT_EQ(shown(), "Bergen 7°C cloud");
    EXPECT_FALSE(WeatherService::unavailable.get());

    // Not found: nothing of Bergen is given as Atlantis' weather, it says
    // so, and the search is tried again next time.
    refresh(QStringLiteral("Atlantis"));
    refresh(QStringLiteral("Atlantis"));
    // A not-found city is not kept, so each refresh searches again. Meanwhile the shown values
    // stay Bergen's.
    EXPECT_EQ(meteo.searches("Atlantis"), 2);
    EXPECT_EQ(meteo.forecasts("60.39299"), 1) << "no forecast of the last city";
    EXPECT_TRUE(WeatherService::cityNotFound.get());
    EXPECT_TRUE(WeatherService::unavailable.get());
    // Bergen's place is still kept, so only a forecast is fetched here, and it clears both flags.
    refresh(QStringLiteral("Bergen"));
    EXPECT_FALSE(WeatherService::cityNotFound.get());
    EXPECT_FALSE(WeatherService::unavailable.get());

    const auto saved = WeatherService::requestLimit();
    // 300 ms makes the 1500 ms replies too slow. The saved limit is restored after the table.
    WeatherService::setRequestLimit(300ms);
    const std::string sunny = currentBody(R"("temperature_2m":30,"weather_code":0,"is_day":1)");
    // A failed search ends the refresh; a search answered with another status
    // goes on with Bergen's coordinates, which still answer as before.
    const Reply bergen{200, currentBody(R"("temperature_2m":7.2,"weather_code":3,"is_day":1)")};
    struct Case {
        const char *label;
        Reply search; // for the city "Nowhere"
        Reply forecast;
    };
    // A search answered with another status goes on to the forecast of the
    // kept coordinates: the forecast's failures are met through it.
    const Reply noResults{500, R"({"results":[]})"};
    // For forecast faults the search returns 500 with no results, so the refresh continues with
    // Bergen's coordinates and meets the fault. For search faults Bergen's forecast is good, yet
    // it must not be fetched or shown as Nowhere.
    const std::vector<Case> cases = {
        {"forecast status 201", noResults, {201, sunny}},
        {"forecast not JSON", noResults, {200, "<html>"}},
        {"forecast not UTF-8", noResults, {200, currentBody("\"temperature_2m\":30,\"x\":\"\xff\"")}},
        {"forecast current missing", noResults, {200, R"({"temperature_2m":30})"}},
        {"forecast temperature as text",
         noResults,
         {200, currentBody(R"("temperature_2m":"30","weather_code":0,"is_day":1)")}},
        {"forecast code as text", noResults, {200, currentBody(R"("temperature_2m":30,"weather_code":"0")")}},
        {"forecast too slow", noResults, {200, sunny, 1500ms}},
        {"search status 500", {500, placeBody("Nowhere", 1.5, 2.5)}, bergen},
        {"search latitude as text",
         {200, R"({"results":[{"name":"Nowhere","latitude":"1.5","longitude":2.5}]})"},
         bergen},
        {"search result not an object", {200, R"({"results":[7]})"}, bergen},
        {"search too slow", {200, placeBody("Nowhere", 1.5, 2.5), 1500ms}, bergen},
        {"search finds no such place", {200, R"({"results":[]})"}, bergen},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        meteo.place("Nowhere", c.search);
        meteo.forecast("60.39299", {c.forecast});
        // Nowhere's coordinates would get a good forecast. The check after the loop shows no case
        // ever asked for it.
        meteo.forecast("1.5", {{200, sunny}});
        refresh(QStringLiteral("Nowhere"));
        // Every case leaves Bergen's values shown, whether the failure was in the search or the
        // forecast.
        EXPECT_EQ(shown(), "Bergen 7°C cloud");
        // A failed request says so (the header shows no temperature then);
        // only the search answered with another status went on to a good
        // forecast from the kept coordinates.
        EXPECT_EQ(WeatherService::unavailable.get(), std::string_view(c.label) != "search status 500");
    }
    EXPECT_EQ(meteo.forecasts("1.5"), 0);
    WeatherService::setRequestLimit(saved);

    // A place without a name is shown under the city text as typed.
    meteo.place("tromso", Reply{200, R"({"results":[{"latitude":69.6489,"longitude":18.95508}]})"});
    meteo.current("69.6489", R"("temperature_2m":-2.5,"weather_code":71,"is_day":0)");
    refresh(QStringLiteral("tromso"));
    EXPECT_EQ(shown(), "tromso -3°C snowflake");
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The fault this guards against: refreshes overlap, and an older one's
// slow answer used to replace what a newer refresh had already shown.
TEST_F(Weather, AnOvertakenRefreshWritesNothing)
{
    FakeOpenMeteo meteo;
    // Oslo's search is held 700 ms, so the Roma refresh, started after that search arrives,
    // finishes first.
    meteo.place("Oslo", Reply{200, placeBody("Oslo", 59.91273, 10.74609), 700ms});
    meteo.current("59.91273", R"("temperature_2m":-8,"weather_code":71,"is_day":1)");
    meteo.place("Roma", "Roma", 41.89193, 12.51133);
    meteo.current("41.89193", R"("temperature_2m":24,"weather_code":0,"is_day":1)");

    auto oslo = WeatherService::refresh(QStringLiteral("Oslo"));
    // Waiting for the search request ensures Oslo's refresh is in flight before Roma starts.
    ASSERT_TRUE(vktest::waitUntil([&] { return meteo.searches("Oslo") == 1; }));
    auto roma = WeatherService::refresh(QStringLiteral("Roma"));
    vktest::await(std::move(roma));
    EXPECT_EQ(shown(), "Roma 24°C sun");
    // The older refresh completes without changing what is shown and without fetching Oslo's
    // forecast.
    vktest::await(std::move(oslo));
    EXPECT_EQ(shown(), "Roma 24°C sun");
    EXPECT_EQ(meteo.forecasts("59.91273"), 0);
    // Oslo's place was not kept either: Roma needs no new search.
    refresh(QStringLiteral("Roma"));
    EXPECT_EQ(meteo.searches("Roma"), 1);
    EXPECT_EQ(meteo.forecasts("41.89193"), 2);

    // The same city: a slow forecast answered after a quicker, newer one.
    meteo.forecast("41.89193", {Reply{200, currentBody(R"("temperature_2m":11,"weather_code":0,"is_day":1)"), 700ms},
                                Reply{200, currentBody(R"("temperature_2m":12,"weather_code":3,"is_day":1)")}});
    auto older = WeatherService::refresh(QStringLiteral("Roma"));
    // Roma has had two forecasts already, so a count of three means the older refresh's request is
    // out.
    ASSERT_TRUE(vktest::waitUntil([&] { return meteo.forecasts("41.89193") == 3; }));
    auto newer = WeatherService::refresh(QStringLiteral("Roma"));
    vktest::await(std::move(newer));
    vktest::await(std::move(older));
    EXPECT_EQ(shown(), "Roma 12°C cloud");
}

TEST_F(Weather, TemperatureAndWeatherCodeTables)
{
    FakeOpenMeteo meteo;
    meteo.place("Quito", "Quito", -0.22985, -78.52495);
    struct Case {
        std::string current;
        const char *temperature;
        const char *icon;
    };
    // Temperatures round half away from zero (17.5 to 18, -2.5 to -3), and -0.4 or -0.0 show as 0
    // without a sign. Codes map to icons by range, with codes 0 and 2 differing by day and night.
    // Unlisted codes such as 4, 50 or -1 show as cloud, and a code of 1e300 as thunderstorm. A raw
    // value outside -100 to 100 gives an empty temperature, so 100.2 and -100.4 show none.
    const std::vector<Case> cases = {
        {R"("temperature_2m":17.5,"weather_code":0,"is_day":1)", "18°C", "sun"},
        {R"("temperature_2m":-0.4,"weather_code":0,"is_day":0)", "0°C", "moon"},
        {R"("temperature_2m":-2.5,"weather_code":1,"is_day":1)", "-3°C", "partlyCloudy"},
        {R"("temperature_2m":0.5,"weather_code":2,"is_day":0)", "1°C", "cloudMoon"},
        {R"("temperature_2m":-0.5,"weather_code":3,"is_day":0)", "-1°C", "cloud"},
        {R"("temperature_2m":18.49,"weather_code":45,"is_day":1)", "18°C", "fog"},
        {R"("temperature_2m":-0.0,"weather_code":48,"is_day":0)", "0°C", "fog"},
        {R"("temperature_2m":3,"weather_code":51,"is_day":1)", "3°C", "drizzle"},
        {R"("temperature_2m":3,"weather_code":57,"is_day":0)", "3°C", "drizzle"},
        {R"("temperature_2m":3,"weather_code":61,"is_day":1)", "3°C", "umbrella"},
        {R"("temperature_2m":3,"weather_code":67,"is_day":1)", "3°C", "umbrella"},
        {R"("temperature_2m":3,"weather_code":80,"is_day":0)", "3°C", "umbrella"},
        {R"("temperature_2m":3,"weather_code":82,"is_day":1)", "3°C", "umbrella"},
        {R"("temperature_2m":-1,"weather_code":71,"is_day":1)", "-1°C", "snowflake"},
        {R"("temperature_2m":-1,"weather_code":77,"is_day":1)", "-1°C", "snowflake"},
        {R"("temperature_2m":-1,"weather_code":85,"is_day":1)", "-1°C", "snowflake"},
        {R"("temperature_2m":-1,"weather_code":86,"is_day":0)", "-1°C", "snowflake"},
        {R"("temperature_2m":29,"weather_code":95,"is_day":1)", "29°C", "thunderstorm"},
        {R"("temperature_2m":29,"weather_code":99,"is_day":0)", "29°C", "thunderstorm"},
        {R"("temperature_2m":29,"weather_code":50,"is_day":1)", "29°C", "cloud"},
        {R"("temperature_2m":29,"weather_code":58,"is_day":1)", "29°C", "cloud"},
        {R"("temperature_2m":29,"weather_code":4,"is_day":1)", "29°C", "cloud"},
        {R"("temperature_2m":29,"weather_code":-1,"is_day":1)", "29°C", "cloud"},
        // Whole parts count; a missing code is 0 and a missing day flag is night.
        {R"("temperature_2m":5,"weather_code":2.9,"is_day":1.7)", "5°C", "partlyCloudy"},
        {R"("temperature_2m":5,"is_day":1)", "5°C", "sun"},
        {R"("temperature_2m":5,"weather_code":0)", "5°C", "moon"},
        {R"("temperature_2m":5,"weather_code":0,"is_day":null)", "5°C", "moon"},
        // Without a temperature only the icon changes.
        {R"("weather_code":95,"is_day":1)", "5°C", "thunderstorm"},
        {R"("temperature_2m":null,"weather_code":3,"is_day":1)", "5°C", "cloud"},
        {R"("temperature_2m":5,"weather_code":1e300,"is_day":1)", "5°C", "thunderstorm"},
        // Beyond any air temperature: shown as none rather than as hundreds of digits.
        {R"("temperature_2m":1e300,"weather_code":0,"is_day":1)", "", "sun"},
        {R"("temperature_2m":100,"weather_code":0,"is_day":1)", "100°C", "sun"},
        {R"("temperature_2m":100.2,"weather_code":0,"is_day":1)", "", "sun"},
        {R"("temperature_2m":-100,"weather_code":0,"is_day":1)", "-100°C", "sun"},
        {R"("temperature_2m":-100.4,"weather_code":0,"is_day":1)", "", "sun"},
        {R"("temperature_2m":-1e300,"weather_code":0,"is_day":1)", "", "sun"},
    };
    // Cases run in order and share state: rows without a temperature expect the 5°C left by the
    // rows before them.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.current);
        // Each case replaces Quito's forecast queue, while its place stays kept for a single
        // search overall.
        meteo.current("-0.22985", c.current);
        refresh(QStringLiteral("Quito"));
        EXPECT_EQ(WeatherService::temperature.get().toStdString(), c.temperature);
        EXPECT_EQ(WeatherIcons::name(WeatherService::icon.get()).toStdString(), c.icon);
        EXPECT_EQ(WeatherService::displayCity.get(), QStringLiteral("Quito"));
    }
    EXPECT_EQ(meteo.searches("Quito"), 1);
}

TEST_F(Weather, APlaceNameIsShownOnOneLineWithoutControlCharacters)
{
    FakeOpenMeteo meteo;
    struct Case {
        const char *query;
        std::string name;
        const char *shown;
    };
    // Control characters are dropped and a line break becomes a space. The leading marker bytes
    // and space before Lima are trimmed. A name left empty falls back to the query. Explicit
    // lengths keep the embedded null bytes in the reply.
    const std::vector<Case> cases = {
        {"Lineas", "Val\nència", "Val ència"},
        {"Nulos", std::string("\0Quito\0\x07", 8), "Quito"},
        {"Vacio", std::string("\x01\x02\0", 3), "Vacio"}, // nothing left: the query, as for no name
        {"Marca", "\xEF\xBB\xBF Lima", "Lima"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        // Every place has latitude 10, so one forecast setup serves each case.
        meteo.place(c.query, c.name, 10, 20);
        meteo.current("10", R"("temperature_2m":12,"weather_code":0,"is_day":1)");
        refresh(QString::fromLatin1(c.query));
        EXPECT_EQ(WeatherService::displayCity.get(), QString::fromUtf8(c.shown));
    }
}

TEST_F(Weather, ScheduleRunsFromStartUntilStop)
{
    FakeOpenMeteo meteo;
    meteo.place("Lima", "Lima", -12.04318, -77.02824);
    meteo.current("-12.04318", R"("temperature_2m":19,"weather_code":3,"is_day":1)");
    meteo.place("Cusco", "Cusco", -13.52264, -71.96734);
    meteo.current("-13.52264", R"("temperature_2m":9,"weather_code":61,"is_day":1)");
    // The default interval is 30 minutes, checked before it is shortened to 150 ms.
    EXPECT_EQ(WeatherService::refreshInterval(), 1800s);
    const auto saved = WeatherService::refreshInterval();
    WeatherService::setRefreshInterval(150ms);

    WeatherService::start(QStringLiteral("Lima"));
    // Four forecasts with one search show the schedule ticking and reusing the kept place.
    ASSERT_TRUE(vktest::waitUntil([&] { return meteo.forecasts("-12.04318") >= 4; }));
    EXPECT_EQ(meteo.searches("Lima"), 1);
    EXPECT_EQ(shown(), "Lima 19°C cloud");

    WeatherService::stop();
    vktest::spin(100ms); // lets a refresh already under way finish
    // Once the stop has settled, the count must hold over 500 ms, more than three intervals.
    const int afterStop = meteo.forecasts("-12.04318");
    vktest::spin(500ms);
    EXPECT_EQ(meteo.forecasts("-12.04318"), afterStop);
    EXPECT_EQ(shown(), "Lima 19°C cloud");

    // A new start searches the new place at once, before any tick; a second
    // start replaces the first schedule instead of adding one.
    WeatherService::setRefreshInterval(10min);
    WeatherService::start(QStringLiteral("Lima"));
    WeatherService::start(QStringLiteral("Cusco"));
    ASSERT_TRUE(vktest::waitUntil([&] { return WeatherService::temperature.get() == QStringLiteral("9°C"); }));
    EXPECT_EQ(meteo.searches("Cusco"), 1);
    EXPECT_EQ(shown(), "Cusco 9°C umbrella");
    WeatherService::setRefreshInterval(150ms);
    // Restarted at 150 ms. Lima's count must not grow, which shows that no earlier schedule
    // survived.
    WeatherService::start(QStringLiteral("Cusco"));
    ASSERT_TRUE(vktest::waitUntil([&] { return meteo.forecasts("-13.52264") >= 4; }));
    const int limaBefore = meteo.forecasts("-12.04318");
    vktest::spin(400ms);
    EXPECT_EQ(meteo.forecasts("-12.04318"), limaBefore);
    WeatherService::stop();
    WeatherService::setRefreshInterval(saved);
}

TEST(WeatherIcons, EveryIconIsItsOwnPicture)
{
    const std::vector<WeatherIcon> all = {WeatherIcon::cloud,       WeatherIcon::partlyCloudy, WeatherIcon::sun,
                                          WeatherIcon::moon,        WeatherIcon::cloudMoon,    WeatherIcon::fog,
                                          WeatherIcon::drizzle,     WeatherIcon::umbrella,     WeatherIcon::snowflake,
                                          WeatherIcon::thunderstorm};
    std::set<QByteArray> pictures;
    std::set<QString> names;
    for (const WeatherIcon icon : all) {
        // Rendered at 32 with a scale of 2.0, hence 64 by 64 pixels.
        const QImage image = WeatherIcons::image(icon, 32, Qt::white, 2.0);
        ASSERT_EQ(image.size(), QSize(64, 64));
        // Counts pixels whose alpha is over 128, i.e. more than half opaque.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        // An outline: visible, yet far from a filled square.
        EXPECT_GT(inked, 150) << WeatherIcons::name(icon).toStdString();
        EXPECT_LT(inked, 64 * 64 / 2) << WeatherIcons::name(icon).toStdString();
        // Raw pixel bytes go into a set, so two identical drawings would leave it smaller than the
        // ten icons.
        pictures.insert(QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes()));
        names.insert(WeatherIcons::name(icon));
    }
    EXPECT_EQ(pictures.size(), all.size());
    EXPECT_EQ(names.size(), all.size());
}
