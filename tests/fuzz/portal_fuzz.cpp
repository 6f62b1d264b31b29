// The portal's replies: the first line of the input is the Content-Type
// header, the rest the body. Every reply decodes or fails with our error, and
// the playlists in it are read the way the list requests read them.
#include "base/errors.h"
#include "fuzz_support.h"
#include "services/playlist_sync_api.h"

#include <QJsonArray>

namespace {
void writeSeeds(const QString &dir)
{
    const QByteArray m3u = R"({"id":"7","nombre":"Casa","tipo":"m3u","url":"http://127.0.0.1:8080/list.m3u"})";
    const QByteArray xtream = R"({"id":12,"nombre":"Sala","tipo":"xtream","host":"http://127.0.0.1:8080",)"
                              R"("usuario":"ana","contrasena":"pw","protected":true})";
    vkfuzz::writeSeed(dir, QStringLiteral("lists"),
                      "application/json\n" + QByteArray(R"({"ok":true,"listas":[)") + m3u + ',' + xtream + "]}");
    vkfuzz::writeSeed(dir, QStringLiteral("added"),
                      "application/json; charset=utf-8\n" + QByteArray(R"({"ok":true,"lista":)") + xtream + '}');
    vkfuzz::writeSeed(dir, QStringLiteral("refused"),
                      QByteArray("text/html; charset=iso-8859-1\n") +
                          R"({"ok":false,"message":"Dispositivo no registrado"})");
    vkfuzz::writeSeed(dir, QStringLiteral("latin1"),
                      QByteArray("text/plain\n") +
                          R"({"ok":true,"listas":[{"id":"1","nombre":"España","tipo":"m3u","url":"http://a/"}]})");
    vkfuzz::writeSeed(dir, QStringLiteral("verified"),
                      QByteArray("application/json\n") + R"({"ok":true,"verified":true})");
}

void readPlaylist(const QJsonValue &value)
{
    if (!value.isObject())
        return;
    try {
        const vk::ServerPlaylist playlist = vk::ServerPlaylist::fromJson(value.toObject());
        if (playlist.type != u"m3u" && playlist.type != u"xtream")
            vkfuzz::fail("a playlist of an unknown type was accepted", playlist.type);
    } catch (const vk::FormatError &) {
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = vkfuzz::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);
    QJsonValue reply;
    try {
        reply = vk::PlaylistSyncApi::_decodeReply(body, contentType);
    } catch (const vk::FormatError &) {
        return 0;
    }
    if (!reply.isObject())
        return 0;
    const QJsonObject object = reply.toObject();
    for (const QJsonValue &element : object.value(QLatin1String("listas")).toArray())
        readPlaylist(element);
    readPlaylist(object.value(QLatin1String("lista")));
    return 0;
}
