#pragma once

#include "test_server.h"

#include <QString>

#include <functional>
#include <string>

namespace vktest {

// Media made with ffmpeg on first use, in a folder of this test process:
// - hls/index.m3u8: 6 s of a plain picture (colour `hlsColour`, 320x180) with
//   a tone, in 1 s segments;
// - master.m3u8: an HLS master with two variants, 640x360 then 320x180;
// - clip.ts: 4 s of MPEG-TS, 320x180.
class TestMedia {
public:
    static const TestMedia &instance();

    static constexpr unsigned hlsColour = 0x20C040;

    QString dir;

    // Serves every file of the folder under prefix ("/media/hls/index.m3u8").
    void serve(TestServer &server, const std::string &prefix = "/media") const;
    // A longer film, made on first use in a folder of its own:
    // film/index.m3u8, 40 s of 160x90 (colour `hlsColour`) in 2 s segments.
    static constexpr int filmSeconds = 40;
    static void serveFilm(TestServer &server, const std::string &prefix = "/film");
    // The same, answering 503 to every request while `up` says no: a server
    // that goes away mid-film and comes back.
    static void serveFilmWhile(TestServer &server, const std::string &prefix, std::function<bool()> up);
    // The same film as a progressive MP4 (its index first), served whole
    // under `path`, or only its first `fraction` of bytes: a file cut short.
    static void serveFilmMp4(TestServer &server, const std::string &path, double fraction = 1.0);
    // A live MPEG-TS channel under `path`: chunked, without a length, sent
    // at about the pace it plays, until the server stops.
    static void serveLive(TestServer &server, const std::string &path);
    // The bytes of one generated file (relative name).
    std::string bytes(const QString &relative) const;
    static std::string contentType(const QString &relative);

private:
    TestMedia();
};

} // namespace vktest
