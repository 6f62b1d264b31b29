#include "raw_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vktest {

namespace {
// Every wait is short so that the destructor never waits long for the thread.
constexpr int kPollMs = 20;
constexpr auto kRequestLimit = std::chrono::seconds(5);
} // namespace

RawServer::RawServer(std::string reply) : m_reply(std::move(reply))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        throw std::runtime_error("raw test server: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        ::close(m_listener);
        throw std::runtime_error("raw test server could not bind");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

RawServer::~RawServer()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

QUrl RawServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port) + pathAndQuery);
}

void RawServer::serve()
{
    while (!m_stopping) {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Qt retries a request whose connection closed early; a second
        // answer would make the case depend on how that retry goes.
        if (++m_connections == 1)
            answer(fd);
        ::close(fd);
    }
}

void RawServer::answer(int fd)
{
    // The whole head first: closing with unread request bytes would reset
    // the connection and the client might lose the reply.
    std::string head;
    const auto until = std::chrono::steady_clock::now() + kRequestLimit;
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (m_stopping || std::chrono::steady_clock::now() > until || head.size() > 65536)
            return;
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, kPollMs) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, size_t(n));
    }
    size_t sent = 0;
    while (sent < m_reply.size()) {
        const ssize_t n = ::send(fd, m_reply.data() + sent, m_reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Wait for the client to close its side, so the reply is never reset away.
    const auto grace = std::chrono::steady_clock::now() + kRequestLimit;
    while (!m_stopping && std::chrono::steady_clock::now() < grace) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, kPollMs) <= 0)
            continue;
        char buffer[4096];
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

} // namespace vktest
