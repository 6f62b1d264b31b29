#include "services/weather_service.h"

#include "base/async_guard.h"
#include "base/errors.h"
#include "base/http_client.h"
#include "base/json_text.h"
#include "base/url_util.h"
#include "build_config.h"
#include "prefs/app_language.h"
#include "sources/catalogue.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

namespace vk {

Observable<QString> WeatherService::temperature;
Observable<WeatherIcon> WeatherService::icon{WeatherIcon::cloud};
Observable<bool> WeatherService::unavailable{false};
Observable<QString> WeatherService::displayCity;
Observable<bool> WeatherService::cityNotFound{false};

namespace {

using std::chrono::milliseconds;

struct State {
    QPointer<QTimer> refreshTimer;
    std::optional<QString> geocodedQuery;
    std::optional<double> cachedLatitude;
    std::optional<double> cachedLongitude;
    QString resolvedName;
    // Overlapping refreshes are allowed; only the newest may write.
    Generation refreshes;
    milliseconds requestLimit{10000};
    milliseconds refreshInterval{1800 * 1000};
};

State &state()
{
    static State s;
    return s;
}

struct Place {
    std::optional<double> latitude;
    std::optional<double> longitude;
    QString name;
    bool found = true; // false: the search answered and knows no such place
};

struct Current {
    std::optional<double> temperature;
    int weatherCode = 0;
    bool isDay = false;
};

QUrl serviceUrl(const char *variable, const char *fallback, QStringView path)
{
    QString base = qEnvironmentVariable(variable);
    if (base.isEmpty())
        base = QString::fromUtf8(fallback);
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base + path.toString());
}

// Shortest text that reads back as the same number, always with ".".
QString coordinateText(double value)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc())
        throw FormatError(QStringLiteral("A coordinate cannot be written."));
    return QString::fromLatin1(buf, end - buf);
}

// GET on a connection of its own; the JSON object of a 200 reply in strict
// UTF-8, or nothing for any other status or a reply that is not an object.
QCoro::Task<std::optional<QJsonObject>> fetchObject(QUrl url)
{
    // Resumed from inside the reply's own signal: the client (and the reply
    // it owns) may only go at the next event-loop turn.
    const std::unique_ptr<HttpClient, void (*)(HttpClient *)> client(new HttpClient,
                                                                     [](HttpClient *c) { c->deleteLater(); });
    // A forecast or a place lookup is a few KB.
    auto task = client->get(std::move(url), {}, state().requestLimit, kMiB);
    const HttpResponse response = co_await std::move(task);
    if (response.status != 200)
        co_return std::nullopt;
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(response.body);
    if (utf8.hasError())
        throw FormatError(QStringLiteral("The weather reply is not UTF-8."));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(QStringLiteral("The weather reply is not JSON."));
    if (!doc.isObject())
        co_return std::nullopt;
    co_return doc.object();
}

// A number member: none when absent or null, a failure for anything else.
std::optional<double> optionalNumber(const QJsonObject &object, QLatin1String name)
{
    const QJsonValue value = object.value(name);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        throw FormatError(QStringLiteral("A weather value is not a number."));
    return value.toDouble();
}

// Whole part of a code, held in a range where the icon table is decided.
int wholePart(double value)
{
    return int(std::clamp(std::trunc(value), -1000.0, 1000.0));
}

QCoro::Task<std::optional<Place>> geocode(QString query, QString language)
{
    const QUrl url =
        url::withQuery(WeatherService::geocodingUrl(), {{QStringLiteral("name"), query},
                                                        {QStringLiteral("count"), QStringLiteral("1")},
                                                        {QStringLiteral("language"), language},
                                                        {QStringLiteral("format"), QStringLiteral("json")}});
    auto task = fetchObject(url);
    const std::optional<QJsonObject> reply = co_await std::move(task);
    if (!reply)
        co_return std::nullopt;
    const QJsonValue results = reply->value(QLatin1String("results"));
    if (!results.isArray() || results.toArray().isEmpty()) {
        Place none;
        none.found = false;
        co_return none;
    }
    const QJsonValue first = results.toArray().at(0);
    if (!first.isObject())
        throw FormatError(QStringLiteral("A place is not an object."));
    const QJsonObject place = first.toObject();
    Place out;
    out.latitude = optionalNumber(place, QLatin1String("latitude"));
    out.longitude = optionalNumber(place, QLatin1String("longitude"));
    const QJsonValue name = place.value(QLatin1String("name"));
    // Drawn on one line in the header: control characters never reach it,
    // and a name with nothing left counts as none.
    out.name = name.isUndefined() || name.isNull() ? QString() : shownName(jsonValueText(name));
    if (out.name.isEmpty())
        out.name = query;
    co_return out;
}

QCoro::Task<std::optional<Current>> fetchWeather(double latitude, double longitude)
{
    const QUrl url = url::withQuery(WeatherService::forecastUrl(),
                                    {{QStringLiteral("latitude"), coordinateText(latitude)},
                                     {QStringLiteral("longitude"), coordinateText(longitude)},
                                     {QStringLiteral("current"), QStringLiteral("temperature_2m,weather_code,is_day")},
                                     {QStringLiteral("timezone"), QStringLiteral("auto")}});
    auto task = fetchObject(url);
    const std::optional<QJsonObject> reply = co_await std::move(task);
    if (!reply)
        co_return std::nullopt;
    const QJsonValue current = reply->value(QLatin1String("current"));
    if (!current.isObject())
        co_return std::nullopt;
    const QJsonObject values = current.toObject();
    Current out;
    out.temperature = optionalNumber(values, QLatin1String("temperature_2m"));
    out.weatherCode = wholePart(optionalNumber(values, QLatin1String("weather_code")).value_or(0.0));
    out.isDay = wholePart(optionalNumber(values, QLatin1String("is_day")).value_or(0.0)) == 1;
    co_return out;
}

void stopTimer()
{
    State &s = state();
    if (s.refreshTimer) {
        s.refreshTimer->stop();
        s.refreshTimer->deleteLater();
    }
    s.refreshTimer = nullptr;
}

} // namespace

void WeatherService::start(QString city)
{
    stopTimer();
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(state().refreshInterval);
    QObject::connect(timer, &QTimer::timeout, timer, [city] {
        // Runs to its end on its own; a refresh never fails.
        auto pending = refresh(city);
    });
    timer->start();
    state().refreshTimer = timer;
    auto pending = refresh(std::move(city));
}

void WeatherService::stop()
{
    stopTimer();
}

QCoro::Task<void> WeatherService::refresh(QString city)
{
    State &s = state();
    // A slow answer for an older refresh (another city, an earlier tick)
    // must not overwrite what a newer one has shown.
    const AsyncGuard guard(s.refreshes);
    QString query = city.trimmed();
    if (query.isEmpty())
        query = QStringLiteral("Valencia");
    const QString language = AppLanguage::code();
    try {
        if (query != s.geocodedQuery || !s.cachedLatitude) {
            auto task = geocode(query, language);
            const std::optional<Place> place = co_await std::move(task);
            if (!guard)
                co_return;
            if (place && !place->found) {
                // No such place: the last city's weather is not this one's.
                cityNotFound.set(true);
                unavailable.set(true);
                co_return;
            }
            if (place) {
                s.cachedLatitude = place->latitude;
                s.cachedLongitude = place->longitude;
                s.resolvedName = place->name;
                s.geocodedQuery = query;
                displayCity.set(place->name);
            }
        }
        cityNotFound.set(false);
        if (!s.cachedLatitude || !s.cachedLongitude) {
            unavailable.set(true);
            co_return;
        }
        auto task = fetchWeather(*s.cachedLatitude, *s.cachedLongitude);
        const std::optional<Current> current = co_await std::move(task);
        if (!guard)
            co_return;
        if (!current) {
            unavailable.set(true);
            co_return;
        }
        if (current->temperature)
            temperature.set(temperatureText(*current->temperature));
        icon.set(iconFor(current->weatherCode, current->isDay));
        if (!s.resolvedName.isEmpty())
            displayCity.set(s.resolvedName);
        unavailable.set(!current->temperature);
    } catch (...) {
        // Time-outs, connection failures and unreadable replies keep the last
        // values, and the header says the weather is unavailable.
        if (guard)
            unavailable.set(true);
    }
}

WeatherIcon WeatherService::iconFor(int code, bool isDay)
{
    if (code == 0)
        return isDay ? WeatherIcon::sun : WeatherIcon::moon;
    if (code == 1 || code == 2)
        return isDay ? WeatherIcon::partlyCloudy : WeatherIcon::cloudMoon;
    if (code == 3)
        return WeatherIcon::cloud;
    if (code == 45 || code == 48)
        return WeatherIcon::fog;
    if (code >= 51 && code <= 57)
        return WeatherIcon::drizzle;
    if ((code >= 61 && code <= 67) || (code >= 80 && code <= 82))
        return WeatherIcon::umbrella;
    if ((code >= 71 && code <= 77) || code == 85 || code == 86)
        return WeatherIcon::snowflake;
    if (code >= 95)
        return WeatherIcon::thunderstorm;
    return WeatherIcon::cloud;
}

QString WeatherService::temperatureText(double celsius)
{
    // No air temperature lies outside this range; a reply that says so is
    // shown as no temperature rather than as hundreds of digits.
    if (!(celsius >= -100.0 && celsius <= 100.0))
        return QString();
    double whole = std::round(celsius);
    if (whole == 0.0)
        whole = 0.0; // drops the sign of -0
    return QString::number(whole, 'f', 0) + QStringLiteral("°C");
}

QUrl WeatherService::geocodingUrl()
{
    return serviceUrl("VK_WEATHER_GEOCODING_URL", VK_DEFAULT_WEATHER_GEOCODING_URL, u"/v1/search");
}

QUrl WeatherService::forecastUrl()
{
    return serviceUrl("VK_WEATHER_FORECAST_URL", VK_DEFAULT_WEATHER_FORECAST_URL, u"/v1/forecast");
}

milliseconds WeatherService::requestLimit()
{
    return state().requestLimit;
}
void WeatherService::setRequestLimit(milliseconds limit)
{
    state().requestLimit = limit;
}
milliseconds WeatherService::refreshInterval()
{
    return state().refreshInterval;
}
void WeatherService::setRefreshInterval(milliseconds interval)
{
    state().refreshInterval = interval;
}

} // namespace vk
