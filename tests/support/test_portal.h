#pragma once

#include "test_server.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vktest {

// A loopback portal speaking the device playlist API at /api.php: lists per
// device (mac and clave), get_lists, add_list, edit_list, delete_list and
// verify_list_password. While it lives, VK_PORTAL_ENDPOINT points at it, so
// every PlaylistSyncApi made meanwhile talks to it. Failures on demand: a
// status, a delay, a stall.
class TestPortal {
public:
    // Every field has a default, so that a test names only what it needs.
    struct Playlist {
        std::string id{};
        std::string name{};
        std::string type{}; // "m3u" or "xtream"
        std::string url{};  // the M3U address or the Xtream server
        std::string username{};
        std::string password{};
        bool protectedFlag = false;
        std::string protectionCode{}; // checked by verify_list_password and edit_list
    };

    TestPortal();
    ~TestPortal();
    TestPortal(const TestPortal &) = delete;
    TestPortal &operator=(const TestPortal &) = delete;

    void setPlaylists(const std::string &mac, const std::string &key, std::vector<Playlist> playlists);
    std::vector<Playlist> playlists(const std::string &mac, const std::string &key) const;

    // Every request answers this status and body instead (0: answer normally).
    void failWith(int status, std::string body = "{\"ok\":false}");
    // Every answer waits this long first.
    void setDelay(std::chrono::milliseconds delay);
    // Requests are accepted and never answered (until the portal stops).
    void stall(bool stalled = true);

    // A fault for one request of one action: the Nth (from 1) of those
    // this portal has received. A delayed request is answered as the lists
    // were when it arrived (a slow network, not a slow portal).
    struct Fault {
        enum Kind { fail, delay, stall, storeThenStall } kind = fail;
        int status = 500;
        std::string body = "{\"ok\":false}";
        std::chrono::milliseconds wait{0};
    };
    void faultOn(const std::string &action, int nth, Fault fault);

    // Requests of one action ("get_lists", ...).
    int requests(const std::string &action) const;
    QUrl endpoint() const { return server.url(QStringLiteral("/api.php")); }

    TestServer server;

private:
    void handle(const httplib::Request &req, httplib::Response &res);
    // Answers one request; the mutex is held.
    void answer(const httplib::Request &req, httplib::Response &res, const std::string &action);

    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::vector<Playlist>> m_lists;
    std::map<std::string, int> m_requests;
    std::map<std::pair<std::string, int>, Fault> m_faults;
    int m_failStatus = 0;
    std::string m_failBody;
    std::chrono::milliseconds m_delay{0};
    bool m_stalled = false;
    int m_nextId = 1000;
};

// Points VK_PORTAL_ENDPOINT at an address that refuses connections (a port
// that was just free) for as long as it lives.
class RefusingPortal {
public:
    RefusingPortal();
    ~RefusingPortal();
    RefusingPortal(const RefusingPortal &) = delete;
    RefusingPortal &operator=(const RefusingPortal &) = delete;
};

// A loopback address nothing listens on.
QString refusingAddress(const QString &pathAndQuery = QStringLiteral("/"));

} // namespace vktest
