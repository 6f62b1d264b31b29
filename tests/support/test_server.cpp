#include "test_server.h"

#include <QProcess>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vktest {

std::string TestServer::Recorded::header(const std::string &name) const
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = headers.find(lower);
    return it == headers.end() ? std::string() : it->second;
}

bool TestServer::Recorded::hasHeader(const std::string &name) const
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return headers.count(lower) > 0;
}

TestServer::TestServer() : m_server(std::make_unique<httplib::Server>())
{
    start();
}

TestServer::TestServer(const Tls &tls)
    : m_server(std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str())), m_tls(true)
{
    if (!m_server->is_valid())
        throw std::runtime_error("TLS test server could not load its certificate");
    start();
}

TestServer::~TestServer()
{
    stop();
}

void TestServer::start()
{
    auto handler = [this](const httplib::Request &req, httplib::Response &res) { dispatch(req, res); };
    const std::string any = R"(/.*)";
    m_server->Get(any, handler);
    m_server->Post(any, handler);
    m_server->Put(any, handler);
    m_server->Delete(any, handler);
    m_server->Options(any, handler);
    m_server->Patch(any, handler);
    m_server->set_keep_alive_max_count(100);
    m_server->set_read_timeout(std::chrono::seconds(30));
    m_server->set_write_timeout(std::chrono::seconds(30));
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("test server could not bind");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestServer::stop()
{
    if (m_stopping.exchange(true))
        return;
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QString TestServer::base() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QUrl TestServer::url(const QString &pathAndQuery) const
{
    return QUrl(base() + pathAndQuery);
}

void TestServer::route(const std::string &path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(handler);
}

void TestServer::fallback(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_fallback = std::move(handler);
}

void TestServer::dispatch(const httplib::Request &req, httplib::Response &res)
{
    Recorded rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    const auto q = req.target.find('?');
    rec.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    rec.body = req.body;
    for (const auto &[name, value] : req.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        rec.headers.emplace(lower, value);
    }
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back(std::move(rec));
        auto it = m_routes.find(req.path);
        if (it != m_routes.end())
            handler = it->second;
        else
            handler = m_fallback;
    }
    if (handler) {
        handler(req, res);
    } else {
        res.status = 404;
        res.set_content("not found", "text/plain");
    }
}

void TestServer::fixed(const std::string &path, int status, std::string body, std::string contentType)
{
    route(path, [status, body = std::move(body), contentType = std::move(contentType)](const httplib::Request &,
                                                                                       httplib::Response &res) {
        res.status = status;
        res.set_content(body, contentType.c_str());
    });
}

void TestServer::delayed(const std::string &path, std::chrono::milliseconds delay, int status, std::string body,
                         std::string contentType)
{
    route(path, [this, delay, status, body = std::move(body),
                 contentType = std::move(contentType)](const httplib::Request &, httplib::Response &res) {
        sleepUnlessStopping(delay);
        res.status = status;
        res.set_content(body, contentType.c_str());
    });
}

void TestServer::stall(const std::string &path)
{
    route(path, [this](const httplib::Request &, httplib::Response &res) {
        while (running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.status = 503;
    });
}

void TestServer::trickle(const std::string &path, std::string body, size_t chunk, std::chrono::milliseconds pause,
                         std::string contentType)
{
    auto shared = std::make_shared<std::string>(std::move(body));
    route(path, [this, shared, chunk, pause, contentType](const httplib::Request &, httplib::Response &res) {
        res.status = 200;
        res.set_content_provider(shared->size(), contentType.c_str(),
                                 [this, shared, chunk, pause](size_t offset, size_t length, httplib::DataSink &sink) {
                                     if (!running())
                                         return false;
                                     const size_t n = std::min(chunk, length);
                                     sink.write(shared->data() + offset, n);
                                     sleepUnlessStopping(pause);
                                     return running();
                                 });
    });
}

void TestServer::encoded(const std::string &path, std::string body, std::string contentEncoding,
                         std::string contentType)
{
    auto shared = std::make_shared<std::string>(std::move(body));
    route(path, [this, shared, contentEncoding, contentType](const httplib::Request &, httplib::Response &res) {
        res.status = 200;
        res.set_header("Content-Encoding", contentEncoding);
        res.set_content_provider(shared->size(), contentType.c_str(),
                                 [this, shared](size_t offset, size_t length, httplib::DataSink &sink) {
                                     if (!sink.write(shared->data() + offset, std::min<size_t>(length, 1024)))
                                         return false;
                                     return sleepUnlessStopping(std::chrono::milliseconds(2));
                                 });
    });
}

void TestServer::file(const std::string &path, const std::string &filePath, std::string contentType)
{
    route(path, [filePath, contentType](const httplib::Request &, httplib::Response &res) {
        FILE *f = std::fopen(filePath.c_str(), "rb");
        if (!f) {
            res.status = 404;
            return;
        }
        std::string data;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            data.append(buf, n);
        std::fclose(f);
        res.status = 200;
        res.set_content(std::move(data), contentType.c_str());
    });
}

void TestServer::generated(const std::string &path, int64_t size, bool chunked, std::string contentType)
{
    auto stream = std::make_shared<Stream>();
    {
        std::lock_guard lock(m_mutex);
        m_streams[path] = stream;
    }
    static const std::string filler = [] {
        std::string block;
        while (block.size() < 64 * 1024)
            block += "#EXTINF:-1,Filler\nhttp://127.0.0.1/filler.ts\n";
        return block;
    }();
    if (size < 0 && !chunked)
        throw std::invalid_argument("an endless reply must be chunked");
    route(path, [this, stream, size, chunked, contentType](const httplib::Request &, httplib::Response &res) {
        res.status = 200;
        ++stream->open;
        auto sent = std::make_shared<int64_t>(0); // this reply's own count
        // A failed write means the client has gone.
        auto write = [this, stream, sent, size](httplib::DataSink &sink) {
            if (!running())
                return false;
            const int64_t left = size < 0 ? int64_t(filler.size()) : size - *sent;
            const size_t n = size_t(std::min<int64_t>(left, int64_t(filler.size())));
            if (n > 0 && !sink.write(filler.data(), n))
                return false;
            *sent += int64_t(n);
            stream->bytes += int64_t(n);
            return true;
        };
        auto release = [stream](bool) { --stream->open; };
        if (chunked) {
            res.set_chunked_content_provider(
                contentType,
                [write, sent, size](size_t, httplib::DataSink &sink) {
                    if (size >= 0 && *sent >= size) {
                        sink.done();
                        return true;
                    }
                    return write(sink);
                },
                release);
        } else {
            res.set_content_provider(
                size_t(size), contentType, [write](size_t, size_t, httplib::DataSink &sink) { return write(sink); },
                release);
        }
    });
}

int64_t TestServer::generatedBytes(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_streams.find(path);
    return it == m_streams.end() ? 0 : it->second->bytes.load();
}

bool TestServer::generating(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_streams.find(path);
    return it != m_streams.end() && it->second->open.load() > 0;
}

int TestServer::hits(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_records.begin(), m_records.end(), [&](const Recorded &r) { return r.path == path; }));
}

int TestServer::totalHits() const
{
    std::lock_guard lock(m_mutex);
    return int(m_records.size());
}

std::vector<TestServer::Recorded> TestServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<TestServer::Recorded> TestServer::requestsTo(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Recorded> out;
    for (const auto &r : m_records)
        if (r.path == path)
            out.push_back(r);
    return out;
}

TestServer::Recorded TestServer::last(const std::string &path) const
{
    const auto all = requestsTo(path);
    if (all.empty())
        throw std::runtime_error("no request to " + path);
    return all.back();
}

void TestServer::resetRecords()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

bool TestServer::sleepUnlessStopping(std::chrono::milliseconds total) const
{
    const auto until = std::chrono::steady_clock::now() + total;
    while (std::chrono::steady_clock::now() < until) {
        if (!running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TestServer::Tls makeTestCertificate(const QString &dir)
{
    const QString cert = dir + QStringLiteral("/cert.pem");
    const QString key = dir + QStringLiteral("/key.pem");
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"), key,
             QStringLiteral("-out"), cert});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        throw std::runtime_error("openssl could not make a test certificate");
    return {cert.toStdString(), key.toStdString()};
}

} // namespace vktest
