#pragma once

#include "loopback_server.h"
#include "services/stream_headers.h"
#include "sources/playlist_parser.h"

#include <QString>

#include <QCoroTask>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace vkbench {

// A loopback Xtream provider: the account and the three category and stream
// lists of player_api.php, set before start(); the stream lists go out in
// chunks, so a slow reader never trips the server's write timeout. Posters
// under /p/N.png and /p/sN.png when `poster` is set (one in 50 failing).
struct XtreamProvider : LoopbackServer {
    std::string liveCategories = "[]", vodCategories = "[]", seriesCategories = "[]";
    std::string live = "[]", vod = "[]", series = "[]";
    std::string poster;
    std::atomic<int> postersServed{0};

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    void start()
    {
        const std::string account =
            R"({"user_info":{"username":"bench","auth":1,"status":"Active","exp_date":"1893456000"},)"
            R"("server_info":{"url":"127.0.0.1","port":")" +
            std::to_string(port) + R"("}})";
        http.Get("/player_api.php", [this, account](const httplib::Request &req, httplib::Response &res) {
            const std::string action = req.has_param("action") ? req.get_param_value("action") : "";
            // No idle connection to go stale while the client parses a big list.
            res.set_header("Connection", "close");
            const std::string *body = action.empty()                      ? &account
                                      : action == "get_live_categories"   ? &liveCategories
                                      : action == "get_vod_categories"    ? &vodCategories
                                      : action == "get_series_categories" ? &seriesCategories
                                      : action == "get_live_streams"      ? &live
                                      : action == "get_vod_streams"       ? &vod
                                      : action == "get_series"            ? &series
                                                                          : nullptr;
            if (!body) {
                res.status = 404;
                return;
            }
            res.set_content_provider(body->size(), "application/json",
                                     [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                         sink.write(body->data() + offset, std::min<size_t>(length, 256 * 1024));
                                         return true;
                                     });
        });
        if (!poster.empty()) {
            http.Get(R"(/p/(s?)(\d+)\.png)", [this](const httplib::Request &req, httplib::Response &res) {
                if (std::stoi(req.matches[2]) % 50 == 7) {
                    res.status = 404;
                    return;
                }
                ++postersServed;
                res.set_content(poster, "image/png");
            });
        }
        LoopbackServer::start();
    }
};

// Loads the provider at `source` as the pages do (the active service's
// headers); *done once it ends, *playlist null on a failure. A coroutine of
// its own: the arguments live in its frame (a lambda's captures would go
// with the lambda).
inline QCoro::Task<void> loadCatalogue(QString source, vk::ParsedPlaylistPtr *playlist, bool *done)
{
    QString failure;
    try {
        auto init = vk::UniversalPlaylistParser::initialize();
        co_await std::move(init);
        auto reading = vk::StreamHeaders::forActiveService(source);
        vk::HttpHeaders headers = co_await std::move(reading);
        auto task = vk::UniversalPlaylistParser::load(source, QStringLiteral("bench:secret"), std::move(headers));
        *playlist = co_await std::move(task);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty())
        std::fprintf(stderr, "load failed: %s\n", failure.toUtf8().constData());
    *done = true;
}

} // namespace vkbench
