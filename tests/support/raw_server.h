#pragma once

#include <QString>
#include <QUrl>

#include <atomic>
#include <string>
#include <thread>

namespace vktest {

// A loopback TCP server that reads the first request's head, answers it with
// fixed bytes and closes the connection; later connections are closed at
// once, as by a server that died. For replies an HTTP library will not send:
// broken chunk framing, a body shorter than its Content-Length.
class RawServer {
public:
    explicit RawServer(std::string reply);
    ~RawServer();
    RawServer(const RawServer &) = delete;
    RawServer &operator=(const RawServer &) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" + pathAndQuery.
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

private:
    void serve();
    void answer(int fd);

    std::string m_reply;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace vktest
