#include "fuzz_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vkfuzz {

namespace {
// Removed at a normal exit.
std::unique_ptr<QTemporaryDir> g_scratch;

void appendText(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    out += QByteArray::number(utf8.size());
    out += ':';
    out += utf8;
    out += '\n';
}

void appendAttributes(QByteArray &out, const vk::AttributeMap &attributes)
{
    out += "attributes ";
    out += QByteArray::number(attributes.size());
    out += '\n';
    for (int i = 0; i < attributes.size(); ++i) {
        appendText(out, attributes.keyAt(i));
        appendText(out, attributes.valueAt(i));
    }
}
} // namespace

void setUp(int *argc, char ***argv, const std::function<void(const QString &dir)> &writeSeeds)
{
    // scripts/fuzz names a folder it removes after the run (a crash ends the
    // process before any clean-up here). Else in memory when the system has
    // it: the cache harness writes (and syncs) files at every run.
    QString base = qEnvironmentVariable("VK_FUZZ_TMP");
    if (base.isEmpty())
        base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_scratch = std::make_unique<QTemporaryDir>(base + QStringLiteral("/vk-fuzz-XXXXXX"));
    if (!g_scratch->isValid())
        fail("no scratch folder");
    const QByteArray root = QFile::encodeName(g_scratch->path());
    qputenv("HOME", root + "/home");
    qputenv("XDG_DATA_HOME", root + "/home/.local/share");
    qputenv("XDG_CONFIG_HOME", root + "/home/.config");
    qputenv("XDG_CACHE_HOME", root + "/home/.cache");
    qputenv("XDG_RUNTIME_DIR", root + "/run");
    QDir().mkpath(g_scratch->path() + QStringLiteral("/home"));
    QDir().mkpath(g_scratch->path() + QStringLiteral("/run"));
    QFile::setPermissions(g_scratch->path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Lives until the process ends; libFuzzer never returns from its loop.
    static std::unique_ptr<QCoreApplication> app(new QCoreApplication(*argc, *argv));
    QCoreApplication::setApplicationName(QStringLiteral("velmora_kestrova_fuzz"));

    const QString seedDir = qEnvironmentVariable("VK_FUZZ_WRITE_SEEDS");
    if (!seedDir.isEmpty()) {
        if (writeSeeds) {
            QDir().mkpath(seedDir);
            writeSeeds(seedDir);
        }
        std::exit(0);
    }
}

QString scratchDir()
{
    return g_scratch->path();
}

void writeSeed(const QString &dir, const QString &name, const QByteArray &content)
{
    QFile file(dir + u'/' + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        fail("seed not written", file.fileName());
}

QByteArray dump(const vk::LiveTvChannel &channel)
{
    QByteArray out("channel\n");
    for (const QString &text : {channel.name(), channel.logo(), channel.url(), channel.group(), channel.number(),
                                channel.epgUrl(), channel.epgChannelId()})
        appendText(out, text);
    appendAttributes(out, channel.attributes());
    return out;
}

QByteArray dump(const vk::MediaCatalogItem &item)
{
    QByteArray out("item\n");
    for (const QString &text : {item.title(), item.poster(), item.url(), item.groupTitle(), item.type(), item.rating()})
        appendText(out, text);
    for (const vk::MediaEpisodePtr &episode : item.episodes()) {
        out += "episode\n";
        appendText(out, episode->title());
        appendText(out, episode->url());
        appendText(out, episode->image());
    }
    appendAttributes(out, item.attributes());
    return out;
}

QByteArray dump(const vk::ParsedPlaylist &playlist)
{
    QByteArray out;
    for (const vk::LiveTvChannelPtr &channel : playlist.channels())
        out += dump(*channel);
    for (const vk::MediaCatalogItemPtr &item : playlist.items())
        out += dump(*item);
    for (auto it = playlist.categories().cbegin(); it != playlist.categories().cend(); ++it) {
        out += "categories ";
        out += vk::mediaCategoryKindName(it.key()).toUtf8();
        out += '\n';
        for (const QString &name : it.value())
            appendText(out, name);
    }
    out += playlist.expiresAt() ? "expires " + playlist.expiresAt()->toUtf8() + '\n' : QByteArray("no expiry\n");
    out += playlist.playlistName() ? "name " + playlist.playlistName()->toUtf8() + '\n' : QByteArray("no name\n");
    return out;
}

void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.toUtf8().constData());
    std::abort();
}

} // namespace vkfuzz
