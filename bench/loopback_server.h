#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace vkbench {

// A cpp-httplib server on a loopback port. The port is bound on construction,
// so replies built before start() can name it; routes and the task queue are
// set on `http` before start(). Stops and joins on destruction.
class LoopbackServer {
public:
    httplib::Server http;
    int port = 0;

    LoopbackServer() { port = http.bind_to_any_port("127.0.0.1"); }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;
    ~LoopbackServer()
    {
        http.stop();
        if (thread_.joinable())
            thread_.join();
    }

    // Every file of dir, read once into memory, under routePrefix + its name:
    // .m3u8 as an HLS playlist, the rest as MPEG-TS.
    void serveFolder(const QString &dir, const std::string &routePrefix)
    {
        QDirIterator it(dir, QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            const std::string body = f.readAll().toStdString();
            const std::string type = path.endsWith(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t";
            http.Get(routePrefix + QFileInfo(path).fileName().toStdString(),
                     [body, type](const httplib::Request &, httplib::Response &res) { res.set_content(body, type); });
        }
    }

    // Serves on a thread of its own; returns once it is listening.
    void start()
    {
        thread_ = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::thread thread_;
};

} // namespace vkbench
