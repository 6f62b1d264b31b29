#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace vktest {

// A loopback HTTP (or HTTPS) server for tests, on a port the OS picks.
// Routes can be added at any time; every request is recorded.
class TestServer {
public:
    struct Recorded {
        std::string method;
        std::string path;
        std::string target; // path and query exactly as sent
        std::string query;  // raw query text after "?"
        std::string body;
        std::multimap<std::string, std::string> headers; // names in lower case
        std::string header(const std::string &name) const;
        bool hasHeader(const std::string &name) const;
    };
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    struct Tls {
        std::string certFile;
        std::string keyFile;
    };

    TestServer();
    explicit TestServer(const Tls &tls);
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    int port() const { return m_port; }
    bool tls() const { return m_tls; }
    // "http://127.0.0.1:PORT" + pathAndQuery.
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;
    QString base() const;

    // Any method; the path is matched exactly (without the query).
    void route(const std::string &path, Handler handler);
    // A handler for every path that has no route of its own.
    void fallback(Handler handler);

    void fixed(const std::string &path, int status, std::string body, std::string contentType = "text/plain");
    void delayed(const std::string &path, std::chrono::milliseconds delay, int status, std::string body,
                 std::string contentType = "text/plain");
    // Accepts the request and never answers (until the server stops).
    void stall(const std::string &path);
    // Sends the headers and then the body in pieces with a pause between them.
    void trickle(const std::string &path, std::string body, size_t chunk, std::chrono::milliseconds pause,
                 std::string contentType = "application/octet-stream");
    // Sends a body already compressed (or damaged) with its Content-Encoding,
    // 1 KB at a time, so the client decompresses it as it comes.
    void encoded(const std::string &path, std::string body, std::string contentEncoding,
                 std::string contentType = "application/octet-stream");
    // Serves a file from disk with a content type.
    void file(const std::string &path, const std::string &filePath, std::string contentType);
    // Sends `size` bytes of filler made on the fly (without end when size is
    // negative), chunked or with a Content-Length; stops once the client goes.
    void generated(const std::string &path, int64_t size, bool chunked,
                   std::string contentType = "application/octet-stream");
    // Bytes the generated route has written so far, and whether one of its
    // replies is still being sent.
    int64_t generatedBytes(const std::string &path) const;
    bool generating(const std::string &path) const;

    int hits(const std::string &path) const;
    int totalHits() const;
    std::vector<Recorded> requests() const;
    std::vector<Recorded> requestsTo(const std::string &path) const;
    Recorded last(const std::string &path) const;
    void resetRecords();

    // True while stop has not been called; long handlers poll it.
    bool running() const { return !m_stopping.load(); }
    // Sleeps up to `total`, returning early when the server is stopping.
    bool sleepUnlessStopping(std::chrono::milliseconds total) const;

    void stop();

private:
    void start();
    void dispatch(const httplib::Request &req, httplib::Response &res);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    bool m_tls = false;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::map<std::string, Handler> m_routes;
    Handler m_fallback;
    std::vector<Recorded> m_records;
    struct Stream {
        std::atomic<int64_t> bytes{0};
        std::atomic<int> open{0};
    };
    std::map<std::string, std::shared_ptr<Stream>> m_streams;
};

// Writes a self-signed certificate for 127.0.0.1/localhost into dir with
// openssl; the test then trusts it explicitly.
TestServer::Tls makeTestCertificate(const QString &dir);

} // namespace vktest
