#include "sources/playlist_cache.h"

#include "base/app_paths.h"
#include "base/errors.h"
#include "base/json_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <simdjson.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vk {

namespace {

constexpr int kFormatVersion = 2;
constexpr int kFlushEvery = 2000;

std::function<void()> &beforeReplaceHook()
{
    static std::function<void()> hook;
    return hook;
}

// One worker thread: the cache's operations run in the order they were called.
QThreadPool &queue()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool();
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        // Before the first operation of the process: a save that was killed
        // leaves its temporary file (tens of MB), which nothing else would
        // remove until the next save. A later one may be another running
        // copy's save in progress, so this happens once.
        const QByteArray temp = QFile::encodeName(PlaylistCache::tempPath());
        p->start([temp] { ::unlink(temp.constData()); });
        return p;
    }();
    return *pool;
}

// The attributes later requests need; everything else is left out.
const char *const kKeptNames[] = {"stream_id", "series_id", "container_extension", "epg_channel_id", "is_adult"};

void writeKeptAttributes(JsonWriter &w, const AttributeMap &attributes)
{
    static const std::array<quint32, 5> kept = [] {
        std::array<quint32, 5> ids{};
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = AttributeMap::keyId(QByteArrayView(kKeptNames[i]));
        return ids;
    }();
    w.key(u"attributes").beginObject();
    attributes.forEachRaw([&](quint32 key, QByteArrayView value) {
        if (value.isEmpty())
            return;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (kept[i] == key) {
                w.keyUtf8(QByteArrayView(kKeptNames[i])).valueUtf8(value);
                return;
            }
        }
    });
    w.endObject();
}

void writeOptional(JsonWriter &w, QStringView key, const std::optional<QString> &value)
{
    w.key(key);
    if (value)
        w.value(*value);
    else
        w.null();
}

// A file written with plain POSIX calls, so it can be synced before rename.
class OutFile {
    static constexpr qsizetype kBufferBytes = 1 << 20;

public:
    // A new file of the owner's alone: whatever has the name already (a
    // stale file of another mode, a link pointing elsewhere) is removed, never
    // written through.
    explicit OutFile(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            return;
        m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        m_buffer.reserve(kBufferBytes + (64 << 10));
    }
    ~OutFile() { close(); }
    bool isOpen() const { return m_fd >= 0; }
    bool write(QByteArrayView data)
    {
        m_buffer.append(data);
        return m_buffer.size() < kBufferBytes || flush();
    }
    bool flush()
    {
        const char *p = m_buffer.constData();
        qsizetype left = m_buffer.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, size_t(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            p += n;
            left -= n;
        }
        // Keeps the allocation: fresh pages cost more than the copy.
        m_buffer.resize(0);
        return true;
    }
    bool finish()
    {
        const bool ok = flush() && ::fsync(m_fd) == 0;
        return close() && ok;
    }
    bool close()
    {
        if (m_fd < 0)
            return true;
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0;
    }

private:
    int m_fd = -1;
    QByteArray m_buffer;
};

void syncDirectory(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Text form of a JSON value: null is empty, numbers in their usual form.
QString textOf(simdjson::dom::element e)
{
    using simdjson::dom::element_type;
    switch (e.type()) {
    case element_type::STRING: {
        const std::string_view s = e.get_string().value_unsafe();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    case element_type::INT64:
        return QString::number(e.get_int64().value_unsafe());
    case element_type::UINT64:
        return QString::number(e.get_uint64().value_unsafe());
    case element_type::DOUBLE: {
        char buf[64];
        const double d = e.get_double().value_unsafe();
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
        return ec == std::errc() ? QString::fromLatin1(buf, end - buf) : QString();
    }
    case element_type::BOOL:
        return e.get_bool().value_unsafe() ? QStringLiteral("true") : QStringLiteral("false");
    case element_type::NULL_VALUE:
        return {};
    default: {
        const std::string s = simdjson::minify(e);
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    }
}

QString member(simdjson::dom::object o, std::string_view name)
{
    simdjson::dom::element e;
    if (o.at_key(name).get(e) != simdjson::SUCCESS)
        return {};
    return textOf(e);
}

// `b` is the file's one builder: every record's map shares its hold on the names.
AttributeMap stringMap(simdjson::dom::object o, AttributeMap::Builder &b)
{
    simdjson::dom::element e;
    simdjson::dom::object attrs;
    if (o.at_key("attributes").get(e) != simdjson::SUCCESS || e.get_object().get(attrs) != simdjson::SUCCESS)
        return {};
    b.clear();
    for (auto field : attrs) {
        if (field.value.is_null())
            continue;
        const QByteArray value = textOf(field.value).toUtf8();
        b.set(QByteArrayView(field.key.data(), qsizetype(field.key.size())), QByteArrayView(value));
    }
    return b.build();
}

LiveTvChannelPtr channelFromJson(simdjson::dom::object o, AttributeMap::Builder &b)
{
    // A file of an older build may hold names with control characters.
    QString name = withoutControlChars(member(o, "name"));
    QString url = member(o, "url");
    if (name.isEmpty() || url.isEmpty())
        return nullptr;
    return std::make_shared<const LiveTvChannel>(std::move(name), member(o, "logo"), std::move(url), member(o, "group"),
                                                 stringMap(o, b), member(o, "number"), member(o, "epgUrl"),
                                                 member(o, "epgChannelId"));
}

MediaCatalogItemPtr itemFromJson(simdjson::dom::object o, AttributeMap::Builder &b)
{
    QString title = withoutControlChars(member(o, "title"));
    QString url = member(o, "url");
    if (title.isEmpty() || url.isEmpty())
        return nullptr;
    return std::make_shared<const MediaCatalogItem>(std::move(title), member(o, "poster"), std::move(url),
                                                    member(o, "groupTitle"), member(o, "type"),
                                                    QList<MediaEpisodePtr>(), stringMap(o, b), member(o, "rating"));
}

std::optional<QString> optionalText(simdjson::dom::object header, std::string_view name)
{
    QString text = member(header, name);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

QString PlaylistCache::filePath()
{
    return paths::appDataDir() + QStringLiteral("/playlist_cache.ndjson");
}

QString PlaylistCache::tempPath()
{
    return filePath() + QStringLiteral(".tmp");
}

QStringList PlaylistCache::legacyPaths()
{
    QStringList out{paths::appDataDir() + QStringLiteral("/playlist_cache.json")};
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!docs.isEmpty())
        out.append(docs + QStringLiteral("/playlist_cache.json"));
    return out;
}

void PlaylistCache::setBeforeReplaceHook(std::function<void()> hook)
{
    beforeReplaceHook() = std::move(hook);
}

bool PlaylistCache::writeFile(const ParsedPlaylist &playlist, const QString &path)
{
    const QString temp = path + QStringLiteral(".tmp");
    {
        OutFile out(temp);
        if (!out.isOpen())
            return false;
        JsonWriter w;
        w.beginObject().key(u"v").value(qint64(kFormatVersion));
        writeOptional(w, u"expiresAt", playlist.expiresAt());
        writeOptional(w, u"playlistName", playlist.playlistName());
        w.key(u"categories").beginObject();
        for (auto it = playlist.categories().cbegin(); it != playlist.categories().cend(); ++it) {
            w.key(mediaCategoryKindName(it.key())).beginArray();
            for (const QString &name : it.value())
                w.value(name);
            w.endArray();
        }
        w.endObject().endObject();
        int count = -1; // the header is not a record
        auto record = [&](JsonWriter &writer) {
            const bool written = out.write(writer.data()) && out.write(QByteArrayLiteral("\n"));
            writer.clear();
            if (!written)
                return false;
            return ++count == 0 || count % kFlushEvery != 0 || out.flush();
        };
        if (!record(w))
            return false;
        for (const LiveTvChannelPtr &c : playlist.channels()) {
            w.beginObject().key(u"c").beginObject();
            w.key(u"name").value(c->name());
            w.key(u"logo").value(c->logo());
            w.key(u"url").value(c->url());
            w.key(u"group").value(c->group());
            w.key(u"number").value(c->number());
            w.key(u"epgUrl").value(c->epgUrl());
            w.key(u"epgChannelId").value(c->epgChannelId());
            writeKeptAttributes(w, c->attributes());
            w.endObject().endObject();
            if (!record(w))
                return false;
        }
        for (const MediaCatalogItemPtr &m : playlist.items()) {
            w.beginObject().key(u"m").beginObject();
            w.key(u"title").value(m->title());
            w.key(u"poster").value(m->poster());
            w.key(u"url").value(m->url());
            w.key(u"groupTitle").value(m->groupTitle());
            w.key(u"type").value(m->type());
            w.key(u"rating").value(m->rating());
            writeKeptAttributes(w, m->attributes());
            w.endObject().endObject();
            if (!record(w))
                return false;
        }
        if (!out.finish())
            return false;
    }
    if (beforeReplaceHook())
        beforeReplaceHook()();
    // rename() replaces the old cache in one step: there is no moment
    // without a whole cache file.
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    syncDirectory(QFileInfo(path).absolutePath());
    return true;
}

ParsedPlaylistPtr PlaylistCache::readFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return nullptr;
    const qint64 size = file.size();
    if (size <= 0)
        return nullptr;
    // simdjson reads a little past each line: keep padding after the text.
    std::unique_ptr<char[]> buffer(new char[size_t(size) + simdjson::SIMDJSON_PADDING]);
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(buffer.get() + got, size - got);
        if (n <= 0)
            return nullptr;
        got += n;
    }
    std::memset(buffer.get() + size, 0, simdjson::SIMDJSON_PADDING);
    const char *data = buffer.get();
    if (!simdjson::validate_utf8(data, size_t(size)))
        return nullptr;

    simdjson::dom::parser parser;
    // Lines end at "\n", "\r\n" or "\r".
    qsizetype pos = 0;
    auto nextLine = [&](std::string_view &line) {
        if (pos >= size)
            return false;
        qsizetype end = pos;
        while (end < size && data[end] != '\n' && data[end] != '\r')
            ++end;
        line = std::string_view(data + pos, size_t(end - pos));
        pos = end + ((end + 1 < size && data[end] == '\r' && data[end + 1] == '\n') ? 2 : 1);
        return true;
    };

    std::string_view line;
    if (!nextLine(line))
        return nullptr;
    simdjson::dom::element headerElement;
    simdjson::dom::object header;
    if (parser.parse(line.data(), line.size(), false).get(headerElement) != simdjson::SUCCESS ||
        headerElement.get_object().get(header) != simdjson::SUCCESS)
        return nullptr;
    {
        simdjson::dom::element v;
        int64_t version = 0;
        if (header.at_key("v").get(v) != simdjson::SUCCESS || !v.is_number())
            return nullptr;
        if (v.get_int64().get(version) != simdjson::SUCCESS) {
            double d = 0;
            if (v.get_double().get(d) != simdjson::SUCCESS || d != kFormatVersion)
                return nullptr;
            version = kFormatVersion;
        }
        if (version != kFormatVersion)
            return nullptr;
    }
    // The header is read before the parser is reused for the records.
    CategoryMap categories;
    {
        simdjson::dom::element e;
        simdjson::dom::object cats;
        if (header.at_key("categories").get(e) == simdjson::SUCCESS && e.get_object().get(cats) == simdjson::SUCCESS) {
            for (MediaCategoryKind kind :
                 {MediaCategoryKind::live, MediaCategoryKind::movie, MediaCategoryKind::series}) {
                const QByteArray name = mediaCategoryKindName(kind).toLatin1();
                simdjson::dom::array array;
                if (cats.at_key(std::string_view(name.constData(), size_t(name.size()))).get(array) !=
                    simdjson::SUCCESS)
                    continue;
                QStringList names;
                for (auto element : array)
                    names.append(textOf(element));
                categories.insert(kind, names);
            }
        }
    }
    const std::optional<QString> expiresAt = optionalText(header, "expiresAt");
    const std::optional<QString> playlistName = optionalText(header, "playlistName");

    QList<LiveTvChannelPtr> channels;
    QList<MediaCatalogItemPtr> items;
    AttributeMap::Builder attributes;
    while (nextLine(line)) {
        if (line.empty())
            continue;
        simdjson::dom::element e;
        simdjson::dom::object record;
        if (parser.parse(line.data(), line.size(), false).get(e) != simdjson::SUCCESS ||
            e.get_object().get(record) != simdjson::SUCCESS)
            continue;
        simdjson::dom::object inner;
        if (record.at_key("c").get_object().get(inner) == simdjson::SUCCESS) {
            if (auto c = channelFromJson(inner, attributes))
                channels.append(std::move(c));
        } else if (record.at_key("m").get_object().get(inner) == simdjson::SUCCESS) {
            if (auto m = itemFromJson(inner, attributes))
                items.append(std::move(m));
        }
    }
    if (channels.isEmpty() && items.isEmpty())
        return nullptr;
    return std::make_shared<const ParsedPlaylist>(std::move(channels), std::move(items), std::move(categories),
                                                  expiresAt, playlistName);
}

// Futures are named before they are awaited: GCC 12 may destroy a
// temporary of a co_await expression twice.

QCoro::Task<void> PlaylistCache::save(ParsedPlaylistPtr playlist)
{
    if (!playlist)
        co_return;
    const QString path = filePath();
    QFuture<void> done = QtConcurrent::run(&queue(), [playlist, path] {
        try {
            writeFile(*playlist, path);
        } catch (...) {
            // A failed save leaves the previous cache; nothing to report.
        }
    });
    co_await done;
}

QCoro::Task<ParsedPlaylistPtr> PlaylistCache::load()
{
    const QString path = filePath();
    QFuture<ParsedPlaylistPtr> result = QtConcurrent::run(&queue(), [path]() -> ParsedPlaylistPtr {
        try {
            return readFile(path);
        } catch (...) {
            return nullptr;
        }
    });
    co_await result;
    co_return result.result();
}

QCoro::Task<void> PlaylistCache::clear()
{
    const QString path = filePath();
    QFuture<bool> removed = QtConcurrent::run(&queue(), [path] {
        bool ok = true;
        for (const QString &p : {path, path + QStringLiteral(".tmp")}) {
            if (QFileInfo::exists(p) || QFileInfo(p).isSymLink())
                ok = QFile::remove(p) && ok;
        }
        return ok;
    });
    co_await removed;
    if (!removed.result())
        throw StorageError(QStringLiteral("The playlist cache could not be deleted."));
}

QCoro::Task<void> PlaylistCache::deleteLegacy()
{
    const QStringList paths = legacyPaths();
    QFuture<void> done = QtConcurrent::run(&queue(), [paths] {
        for (const QString &p : paths)
            if (QFileInfo::exists(p))
                QFile::remove(p);
    });
    co_await done;
}

} // namespace vk
