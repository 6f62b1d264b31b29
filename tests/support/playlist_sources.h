#pragma once

#include "test_server.h"

#include <QFile>
#include <QString>

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

// Header only: the fixture folder is known to the test programs.
namespace vktest {

inline std::string fixtureText(const char *path);

// A loopback M3U source at /list.m3u: three entries (live, movie, series)
// named after the source; name, status and delay can change between requests.
class M3uSource {
public:
    explicit M3uSource(std::string name);
    // The three entries from now on carry this name.
    void setName(const std::string &name);
    void setStatus(int status);
    void setDelay(std::chrono::milliseconds delay);
    // The playlist address; `query` is appended after "?" when given.
    QString url(const QString &query = {}) const;
    int hits() const { return server.hits("/list.m3u"); }

    TestServer server;

private:
    std::mutex m_mutex;
    std::string m_body;
    int m_status = 200;
    std::chrono::milliseconds m_delay{0};
};

// A loopback Xtream server answering player_api.php from the fixtures
// (account "bob", expiry 2026-01-01) for any user name and password.
class XtreamSource {
public:
    XtreamSource();
    // The account both the catalogue load and a look-up get from now on.
    void setAccount(std::string body);
    QString base() const { return server.base(); }
    // Account look-ups (action user_info), not the catalogue load's own.
    int accountRequests() const;

    TestServer server;

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_replies;
};

inline std::string fixtureText(const char *path)
{
    QFile file(QStringLiteral(VK_FIXTURES_DIR "/") + QLatin1String(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + path);
    return file.readAll().toStdString();
}

// Three entries, one of each kind, named after the source.
inline std::string m3uBody(const std::string &name)
{
    return "#EXTM3U\n#EXTINF:-1 group-title=\"News\"," + name + " Uno\nhttp://media.example/live/" + name +
           "/1.ts\n#EXTINF:-1 group-title=\"Cine\"," + name + " Cine\nhttp://media.example/movie/" + name +
           "/2.mkv\n#EXTINF:-1 group-title=\"Dramas\"," + name + " Serie\nhttp://media.example/series/" + name +
           "/3.mkv\n";
}

inline M3uSource::M3uSource(std::string name) : m_body(m3uBody(name))
{
    server.route("/list.m3u", [this](const httplib::Request &, httplib::Response &res) {
        std::string body;
        int status;
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(m_mutex);
            body = m_body;
            status = m_status;
            delay = m_delay;
        }
        if (delay.count() > 0)
            server.sleepUnlessStopping(delay);
        res.set_header("Connection", "close");
        res.status = status;
        res.set_content(body, "audio/x-mpegurl");
    });
    // Other paths (an account look-up) are not found; the connection closes
    // so that stopping the server never waits for an idle client.
    server.fallback([](const httplib::Request &, httplib::Response &res) {
        res.set_header("Connection", "close");
        res.status = 404;
    });
}

inline void M3uSource::setName(const std::string &name)
{
    std::lock_guard lock(m_mutex);
    m_body = m3uBody(name);
}

inline void M3uSource::setStatus(int status)
{
    std::lock_guard lock(m_mutex);
    m_status = status;
}

inline void M3uSource::setDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_delay = delay;
}

inline QString M3uSource::url(const QString &query) const
{
    QString address = server.url(QStringLiteral("/list.m3u")).toString();
    if (!query.isEmpty())
        address += QLatin1Char('?') + query;
    return address;
}

inline XtreamSource::XtreamSource()
{
    m_replies[""] = fixtureText("xtream/account.json");
    m_replies["user_info"] = m_replies[""];
    for (const char *action : {"get_live_categories", "get_vod_categories", "get_series_categories", "get_live_streams",
                               "get_vod_streams", "get_series"}) {
        const std::string name = std::string(action).substr(4);
        m_replies[action] = fixtureText(("xtream/" + name + ".json").c_str());
    }
    server.route("/player_api.php", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string action = req.has_param("action") ? req.get_param_value("action") : "";
        std::lock_guard lock(m_mutex);
        const auto found = m_replies.find(action);
        res.set_header("Connection", "close");
        if (found == m_replies.end()) {
            res.status = 404;
            return;
        }
        res.set_content(found->second, "application/json");
    });
}

inline void XtreamSource::setAccount(std::string body)
{
    std::lock_guard lock(m_mutex);
    m_replies["user_info"] = body;
    m_replies[""] = std::move(body);
}

inline int XtreamSource::accountRequests() const
{
    int count = 0;
    for (const TestServer::Recorded &r : server.requestsTo("/player_api.php")) {
        if (r.query.find("action=user_info") != std::string::npos)
            ++count;
    }
    return count;
}

} // namespace vktest
