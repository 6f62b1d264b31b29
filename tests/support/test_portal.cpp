#include "test_portal.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <httplib.h>

#include <algorithm>

namespace vktest {

namespace {

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

QJsonObject playlistJson(const TestPortal::Playlist &p)
{
    QJsonObject o{{QStringLiteral("id"), text(p.id)},
                  {QStringLiteral("nombre"), text(p.name)},
                  {QStringLiteral("tipo"), text(p.type)},
                  {QStringLiteral("protected"), p.protectedFlag}};
    if (p.type == "xtream") {
        o.insert(QStringLiteral("host"), text(p.url));
        o.insert(QStringLiteral("usuario"), text(p.username));
        o.insert(QStringLiteral("contrasena"), text(p.password));
    } else {
        o.insert(QStringLiteral("url"), text(p.url));
    }
    return o;
}

std::string compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string param(const httplib::Request &req, const char *name)
{
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// Fills a playlist from the add/edit parameters.
void readPlaylist(const httplib::Request &req, TestPortal::Playlist &p)
{
    p.name = param(req, "nombre");
    p.type = param(req, "tipo");
    if (p.type == "xtream") {
        p.url = param(req, "host");
        p.username = param(req, "usuario");
        p.password = param(req, "contrasena");
    } else {
        p.url = param(req, "url");
        p.username.clear();
        p.password.clear();
    }
    const std::string code = param(req, "lista_password");
    if (!code.empty()) {
        p.protectionCode = code;
        p.protectedFlag = true;
    }
}

void setEndpoint(const QUrl &url)
{
    qputenv("VK_PORTAL_ENDPOINT", url.toString().toUtf8());
}

} // namespace

TestPortal::TestPortal()
{
    server.route("/api.php", [this](const httplib::Request &req, httplib::Response &res) { handle(req, res); });
    setEndpoint(endpoint());
}

TestPortal::~TestPortal()
{
    qunsetenv("VK_PORTAL_ENDPOINT");
    server.stop();
}

void TestPortal::setPlaylists(const std::string &mac, const std::string &key, std::vector<Playlist> playlists)
{
    std::lock_guard lock(m_mutex);
    m_lists[{mac, key}] = std::move(playlists);
}

std::vector<TestPortal::Playlist> TestPortal::playlists(const std::string &mac, const std::string &key) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_lists.find({mac, key});
    return found == m_lists.end() ? std::vector<Playlist>() : found->second;
}

void TestPortal::failWith(int status, std::string body)
{
    std::lock_guard lock(m_mutex);
    m_failStatus = status;
    m_failBody = std::move(body);
}

void TestPortal::setDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_delay = delay;
}

void TestPortal::stall(bool stalled)
{
    std::lock_guard lock(m_mutex);
    m_stalled = stalled;
}

void TestPortal::faultOn(const std::string &action, int nth, Fault fault)
{
    std::lock_guard lock(m_mutex);
    m_faults[{action, nth}] = std::move(fault);
}

int TestPortal::requests(const std::string &action) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_requests.find(action);
    return found == m_requests.end() ? 0 : found->second;
}

void TestPortal::handle(const httplib::Request &req, httplib::Response &res)
{
    const std::string action = param(req, "action");
    std::chrono::milliseconds delay;
    bool stalled;
    std::optional<Fault> fault;
    {
        std::lock_guard lock(m_mutex);
        const int nth = ++m_requests[action];
        delay = m_delay;
        stalled = m_stalled;
        const auto found = m_faults.find({action, nth});
        if (found != m_faults.end())
            fault = found->second;
    }
    if (fault && fault->kind == Fault::stall)
        stalled = true;
    // No idle connection outlives a test (the server would wait for it when stopping).
    res.set_header("Connection", "close");
    if (stalled) {
        while (server.sleepUnlessStopping(std::chrono::milliseconds(50))) {
        }
        return;
    }
    if (delay.count() > 0)
        server.sleepUnlessStopping(delay);

    if (fault && fault->kind == Fault::fail) {
        res.status = fault->status;
        res.set_content(fault->body, "application/json");
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        answer(req, res, action);
    }
    if (fault && fault->kind == Fault::delay)
        server.sleepUnlessStopping(fault->wait);
    if (fault && fault->kind == Fault::storeThenStall) {
        // The change is made, the answer never leaves.
        while (server.sleepUnlessStopping(std::chrono::milliseconds(50))) {
        }
        res.status = 500;
    }
}

void TestPortal::answer(const httplib::Request &req, httplib::Response &res, const std::string &action)
{
    if (m_failStatus != 0) {
        res.status = m_failStatus;
        res.set_content(m_failBody, "application/json");
        return;
    }
    std::vector<Playlist> &list = m_lists[{param(req, "mac"), param(req, "clave")}];
    const std::string id = param(req, "id");
    const auto byId = [&list, &id] {
        return std::find_if(list.begin(), list.end(), [&id](const Playlist &p) { return p.id == id; });
    };
    QJsonObject reply{{QStringLiteral("ok"), true}};
    if (action == "get_lists") {
        QJsonArray array;
        for (const Playlist &p : list)
            array.append(playlistJson(p));
        reply.insert(QStringLiteral("listas"), array);
    } else if (action == "add_list") {
        Playlist p;
        p.id = std::to_string(m_nextId++);
        readPlaylist(req, p);
        list.push_back(p);
        reply.insert(QStringLiteral("lista"), playlistJson(p));
    } else if (action == "edit_list") {
        const auto it = byId();
        if (it == list.end() || (it->protectedFlag && param(req, "access_code") != it->protectionCode)) {
            reply.insert(QStringLiteral("ok"), false);
        } else {
            readPlaylist(req, *it);
            reply.insert(QStringLiteral("lista"), playlistJson(*it));
        }
    } else if (action == "delete_list") {
        const auto it = byId();
        if (it == list.end())
            reply.insert(QStringLiteral("ok"), false);
        else
            list.erase(it);
    } else if (action == "verify_list_password") {
        const auto it = byId();
        reply.insert(QStringLiteral("verified"),
                     it != list.end() && it->protectedFlag && param(req, "lista_password") == it->protectionCode);
    } else {
        reply.insert(QStringLiteral("ok"), false);
    }
    res.set_content(compact(reply), "application/json");
}

QString refusingAddress(const QString &pathAndQuery)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(pathAndQuery);
}

RefusingPortal::RefusingPortal()
{
    setEndpoint(QUrl(refusingAddress(QStringLiteral("/api.php"))));
}

RefusingPortal::~RefusingPortal()
{
    qunsetenv("VK_PORTAL_ENDPOINT");
}

} // namespace vktest
