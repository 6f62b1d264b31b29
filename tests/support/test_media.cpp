/*
 * Makes the media the playback tests stream with the ffmpeg command-line tool, in temporary
 * folders that last for the process, and routes those files on a TestServer. The single TestMedia
 * makes, on first use, a six-second HLS stream, two variants under a master playlist and a
 * transport-stream clip, which serve registers under a prefix. The film, the MP4 and the live
 * stream are made lazily in folders of their own, and are served either as fixed replies or by
 * handlers that decide on each request.
 */
#include "test_media.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vktest {

namespace {

void runFfmpeg(const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    // Only errors are logged, stdin is never read, and -y overwrites any existing output.
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                       QStringLiteral("-nostdin"), QStringLiteral("-y")} +
                                               arguments);
    // Two minutes at most; a timeout or a nonzero exit throws with ffmpeg's merged output in the
    // message.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAll().toStdString());
}

QStringList sources(const QString &colour, const QString &size, int seconds)
{
    // A solid colour at 25 frames a second and a 440 Hz tone, both `seconds` long; -g 25 puts a
    // keyframe every 25 frames, once a second, so the HLS muxer can cut on whole seconds.
    return {QStringLiteral("-f"),       QStringLiteral("lavfi"),
            QStringLiteral("-i"),       QStringLiteral("color=c=%1:s=%2:r=25:d=%3").arg(colour, size).arg(seconds),
            QStringLiteral("-f"),       QStringLiteral("lavfi"),
            QStringLiteral("-i"),       QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
            QStringLiteral("-c:v"),     QStringLiteral("libx264"),
            QStringLiteral("-preset"),  QStringLiteral("ultrafast"),
            QStringLiteral("-g"),       QStringLiteral("25"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
            QStringLiteral("-c:a"),     QStringLiteral("aac"),
            QStringLiteral("-b:a"),     QStringLiteral("64k")};
}

void makeHls(const QString &folder, const QString &colour, const QString &size, int seconds, int segment = 1)
{
    QDir().mkpath(folder);
    // A list size of 0 keeps every segment in the playlist, and the vod type marks the playlist
    // complete.
    runFfmpeg(sources(colour, size, seconds) +
              QStringList{QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"),
                          QString::number(segment), QStringLiteral("-hls_list_size"), QStringLiteral("0"),
                          QStringLiteral("-hls_playlist_type"), QStringLiteral("vod"),
                          QStringLiteral("-hls_segment_filename"), folder + "/seg%d.ts", folder + "/index.m3u8"});
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // A failed open or a short write throws.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

const TestMedia &TestMedia::instance()
{
    // A function-local static: the media is made once, on the first call, and the language makes
    // that first construction thread-safe.
    static const TestMedia media;
    return media;
}

TestMedia::TestMedia()
{
    // Static, so the folder and its files outlive the constructor and are removed only when the
    // process ends.
    static QTemporaryDir folder;
    if (!folder.isValid())
        throw std::runtime_error("no folder for test media");
    dir = folder.path();
    // The colour constant as six zero-padded hex digits: a value of 0x1234 reads 0x001234.
    const QString colour = QStringLiteral("0x%1").arg(hlsColour, 6, 16, QLatin1Char('0'));
    makeHls(dir + "/hls", colour, QStringLiteral("320x180"), 6);

    makeHls(dir + "/v360", QStringLiteral("0x3060D0"), QStringLiteral("640x360"), 4);
    makeHls(dir + "/v180", QStringLiteral("0xD06030"), QStringLiteral("320x180"), 4);
    // Both variants are named by relative path, so they resolve against wherever the master
    // playlist is served from.
    writeFile(dir + "/master.m3u8", "#EXTM3U\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\n"
                                    "v360/index.m3u8\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x180\n"
                                    "v180/index.m3u8\n");
    runFfmpeg(sources(colour, QStringLiteral("320x180"), 4) +
              QStringList{QStringLiteral("-f"), QStringLiteral("mpegts"), dir + "/clip.ts"});
}

std::string TestMedia::contentType(const QString &relative)
{
    if (relative.endsWith(QStringLiteral(".m3u8")))
        return "application/vnd.apple.mpegurl";
    if (relative.endsWith(QStringLiteral(".ts")))
        return "video/mp2t";
    return "application/octet-stream";
}

std::string TestMedia::bytes(const QString &relative) const
{
    QFile f(dir + "/" + relative);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("no test media " + relative.toStdString());
    return f.readAll().toStdString();
}

namespace {

const QString &filmFolder()
{
    static QTemporaryDir folder;
    // The lambda runs inside the static's initialisation; if it throws, the static stays
    // uninitialised and the next call tries again.
    static const bool made = [] {
        if (!folder.isValid())
            throw std::runtime_error("no folder for the test film");
        makeHls(folder.path(), QStringLiteral("0x%1").arg(TestMedia::hlsColour, 6, 16, QLatin1Char('0')),
                QStringLiteral("160x90"), TestMedia::filmSeconds, 2);
        return true;
    }();
    (void)made;
    static const QString path = folder.path();
    return path;
}

} // namespace

void TestMedia::serveFilm(TestServer &server, const std::string &prefix)
{
    // An empty predicate makes serveFilmWhile register plain fixed replies.
    serveFilmWhile(server, prefix, {});
}

void TestMedia::serveFilmWhile(TestServer &server, const std::string &prefix, std::function<bool()> up)
{
    QDirIterator it(filmFolder(), QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("no test film " + path.toStdString());
        const QString name = QFileInfo(path).fileName();
        if (!up) {
            server.fixed(prefix + "/" + name.toStdString(), 200, f.readAll().toStdString(), contentType(name));
            continue;
        }
        // Read once and shared, so every copy of the handler serves the same bytes.
        auto bytes = std::make_shared<const std::string>(f.readAll().toStdString());
        server.route(prefix + "/" + name.toStdString(),
                     [up, bytes, type = contentType(name)](const httplib::Request &, httplib::Response &res) {
                         // Asked on every request, so a test can take the film down and bring it
                         // back mid-play; while it is false each file answers 503.
                         if (!up()) {
                             res.status = 503;
                             return;
                         }
                         res.set_content(*bytes, type);
                     });
    }
}

namespace {

// Made once per test process, on first use.
QString madeFile(const QString &name, const QStringList &output, const QString &size, int seconds)
{
    static QTemporaryDir folder;
    if (!folder.isValid())
        throw std::runtime_error("no folder for test media");
    const QString path = folder.path() + "/" + name;
    // Each name is made once per process; later calls with that name get the existing file
    // whatever options they pass.
    if (!QFileInfo::exists(path))
        runFfmpeg(sources(QStringLiteral("0x%1").arg(TestMedia::hlsColour, 6, 16, QLatin1Char('0')), size, seconds) +
                  output + QStringList{path});
    return path;
}

std::string readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("no test media " + path.toStdString());
    return f.readAll().toStdString();
}

} // namespace

void TestMedia::serveFilmMp4(TestServer &server, const std::string &path, double fraction)
{
    // faststart moves the index to the front of the file, so a cut-down prefix still begins with
    // it.
    const QString file = madeFile(
        QStringLiteral("film.mp4"),
        {QStringLiteral("-movflags"), QStringLiteral("+faststart"), QStringLiteral("-f"), QStringLiteral("mp4")},
        QStringLiteral("160x90"), filmSeconds);
    std::string bytes = readAll(file);
    // Keeps the leading fraction, clamped to 0..1: 0.5 of a 1,000,000-byte file serves its first
    // 500,000 bytes.
    bytes.resize(size_t(double(bytes.size()) * std::clamp(fraction, 0.0, 1.0)));
    server.fixed(path, 200, std::move(bytes), "video/mp4");
}

void TestMedia::serveLive(TestServer &server, const std::string &path)
{
    constexpr int seconds = 120;
    const QString file = madeFile(QStringLiteral("live.ts"), {QStringLiteral("-f"), QStringLiteral("mpegts")},
                                  QStringLiteral("160x90"), seconds);
    auto bytes = std::make_shared<const std::string>(readAll(file));
    TestServer *srv = &server;
    server.route(path, [srv, bytes](const httplib::Request &, httplib::Response &res) {
        // Two seconds at once, as a channel's first burst, then a tenth of a second every 100 ms.
        const size_t tenth = bytes->size() / (seconds * 10);
        // With a 1,200,000-byte file, tenth is 1,200,000 / 1200 = 1000, so the first chunk is
        // 20,000 bytes and each later one 1000 bytes.
        res.set_chunked_content_provider("video/mp2t", [srv, bytes, tenth](size_t offset, httplib::DataSink &sink) {
            // Returning false ends the response, once the server stops or the file is used up.
            if (!srv->running() || offset >= bytes->size())
                return false;
            const size_t n = std::min(offset == 0 ? 20 * tenth : tenth, bytes->size() - offset);
            if (!sink.write(bytes->data() + offset, n))
                return false;
            srv->sleepUnlessStopping(std::chrono::milliseconds(100));
            // A stop during the sleep ends the stream after this chunk.
            return srv->running();
        });
    });
}

void TestMedia::serve(TestServer &server, const std::string &prefix) const
{
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Subfolders are walked too, and the relative path becomes the route: hls/index.m3u8 is
        // served at prefix + "/hls/index.m3u8".
        const QString relative = QDir(dir).relativeFilePath(it.next());
        server.fixed(prefix + "/" + relative.toStdString(), 200, bytes(relative), contentType(relative));
    }
}

} // namespace vktest
