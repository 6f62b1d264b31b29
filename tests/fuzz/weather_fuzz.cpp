// The weather replies, through the real requests: a loopback server in this
// process answers the place search with the input up to its first NUL byte
// and the forecast with the rest. A refresh never fails, and a temperature
// it shows is whole degrees in the one form the header promises.
#include "fuzz_support.h"
#include "services/weather_service.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <QCoroTask>

#include <chrono>

namespace {

// Answers each request on its connection once, then closes it.
class ReplyServer {
public:
    ReplyServer()
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            vkfuzz::fail("no loopback port");
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray place;
    QByteArray forecast;

private:
    void serve(QTcpSocket *socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray &request = m_pending[socket];
            request += socket->readAll();
            if (!request.contains("\r\n\r\n"))
                return;
            const QByteArray &body = request.startsWith("GET /v1/search") ? place : forecast;
            m_pending.remove(socket);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

ReplyServer *g_server = nullptr;

void writeSeeds(const QString &dir)
{
    const QByteArray place =
        R"({"results":[{"id":2509954,"name":"Valencia","latitude":39.46975,"longitude":-0.37739,"country":"Spain"}]})";
    vkfuzz::writeSeed(
        dir, QStringLiteral("sunny"),
        place + '\0' +
            R"({"latitude":39.47,"current_units":{"temperature_2m":"°C"},)"
            R"("current":{"time":"2024-03-10T20:30","temperature_2m":17.5,"weather_code":0,"is_day":1}})");
    vkfuzz::writeSeed(dir, QStringLiteral("snow-at-night"),
                      place + '\0' + R"({"current":{"temperature_2m":-0.4,"weather_code":71,"is_day":0}})");
    vkfuzz::writeSeed(dir, QStringLiteral("no-place"), QByteArray(R"({"results":[]})") + '\0' + "{}");
    vkfuzz::writeSeed(dir, QStringLiteral("bad-forecast"), place + '\0' + R"({"current":{"temperature_2m":"17"}})");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv, writeSeeds);
    g_server = new ReplyServer;
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(g_server->port());
    qputenv("VK_WEATHER_GEOCODING_URL", base);
    qputenv("VK_WEATHER_FORECAST_URL", base);
    // A reply that never completes must not outlast libFuzzer's own time-out.
    vk::WeatherService::setRequestLimit(std::chrono::milliseconds(2000));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static quint64 runs = 0;
    static const QRegularExpression shown(QStringLiteral("^(0|-?[1-9][0-9]*)°C$"));
    const QByteArray input = vkfuzz::bytes(data, size);
    const qsizetype split = input.indexOf('\0');
    g_server->place = split < 0 ? input : input.left(split);
    g_server->forecast = split < 0 ? QByteArray() : input.mid(split + 1);
    // A new city each time, so the place search always runs.
    QCoro::waitFor(vk::WeatherService::refresh(QStringLiteral("City %1").arg(++runs)));
    const QString temperature = vk::WeatherService::temperature.get();
    if (!temperature.isEmpty() && !shown.match(temperature).hasMatch())
        vkfuzz::fail("temperature shown in another form", temperature);
    return 0;
}
