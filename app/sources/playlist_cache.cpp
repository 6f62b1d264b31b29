#include "sources/playlist_cache.h"

#include "base/app_paths.h"
#include "base/errors.h"
#include "base/json_writer.h"
#include "sources/catalogue_arena.h"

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
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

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

// The UTF-8 text form of a value: a string as it is in the parser's buffer
// (valid until the next line is parsed), anything else through `scratch`.
QByteArrayView utf8Of(simdjson::dom::element e, QByteArray &scratch)
{
    if (e.type() == simdjson::dom::element_type::STRING) {
        const std::string_view s = e.get_string().value_unsafe();
        return QByteArrayView(s.data(), qsizetype(s.size()));
    }
    scratch = textOf(e).toUtf8();
    return QByteArrayView(scratch);
}

// One record's member texts, each valid until the next line is parsed.
class Members {
public:
    explicit Members(simdjson::dom::object o) : m_object(o) {}
    QByteArrayView operator()(std::string_view name)
    {
        simdjson::dom::element e;
        if (m_object.at_key(name).get(e) != simdjson::SUCCESS)
            return {};
        if (e.type() == simdjson::dom::element_type::STRING) {
            const std::string_view s = e.get_string().value_unsafe();
            return QByteArrayView(s.data(), qsizetype(s.size()));
        }
        return utf8Of(e, nextScratch());
    }
    // A file of an older build may hold names with control characters.
    QByteArrayView shownText(std::string_view name)
    {
        const QByteArrayView raw = (*this)(name);
        if (!hasControlChars(raw))
            return raw;
        QByteArray &into = nextScratch();
        into = withoutControlChars(QString::fromUtf8(raw)).toUtf8();
        return QByteArrayView(into);
    }

private:
    // A record reads fewer members than this.
    QByteArray &nextScratch() { return m_scratch[m_used++ % m_scratch.size()]; }
    simdjson::dom::object m_object;
    std::array<QByteArray, 12> m_scratch;
    size_t m_used = 0;
};

// `b` is the file's one builder: every record's map shares its hold on the names.
void readAttributes(simdjson::dom::object o, AttributeMap::Builder &b)
{
    b.clear();
    simdjson::dom::element e;
    simdjson::dom::object attrs;
    if (o.at_key("attributes").get(e) != simdjson::SUCCESS || e.get_object().get(attrs) != simdjson::SUCCESS)
        return;
    QByteArray scratch;
    for (auto field : attrs) {
        if (field.value.is_null())
            continue;
        b.set(QByteArrayView(field.key.data(), qsizetype(field.key.size())), utf8Of(field.value, scratch));
    }
}

LiveTvChannelPtr channelFromJson(simdjson::dom::object o, AttributeMap::Builder &b, CatalogueBuilder &catalogue)
{
    Members m(o);
    const QByteArrayView name = m.shownText("name");
    const QByteArrayView url = m("url");
    if (name.isEmpty() || url.isEmpty())
        return nullptr;
    readAttributes(o, b);
    return catalogue.channel(name, m("logo"), url, m("group"), b, m("number"), m("epgUrl"), m("epgChannelId"));
}

MediaCatalogItemPtr itemFromJson(simdjson::dom::object o, AttributeMap::Builder &b, CatalogueBuilder &catalogue)
{
    Members m(o);
    const QByteArrayView title = m.shownText("title");
    const QByteArrayView url = m("url");
    if (title.isEmpty() || url.isEmpty())
        return nullptr;
    readAttributes(o, b);
    return catalogue.item(title, m("poster"), url, m("groupTitle"), m("type"), QList<MediaEpisodePtr>(), b,
                          m("rating"));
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
            using T = LiveTvChannel::Text;
            w.key(u"name").valueUtf8(c->utf8(T::name));
            w.key(u"logo").valueUtf8(c->utf8(T::logo));
            w.key(u"url").valueUtf8(c->utf8(T::url));
            w.key(u"group").valueUtf8(c->utf8(T::group));
            w.key(u"number").valueUtf8(c->utf8(T::number));
            w.key(u"epgUrl").valueUtf8(c->utf8(T::epgUrl));
            w.key(u"epgChannelId").valueUtf8(c->utf8(T::epgChannelId));
            writeKeptAttributes(w, c->attributes());
            w.endObject().endObject();
            if (!record(w))
                return false;
        }
        for (const MediaCatalogItemPtr &m : playlist.items()) {
            w.beginObject().key(u"m").beginObject();
            using T = MediaCatalogItem::Text;
            w.key(u"title").valueUtf8(m->utf8(T::title));
            w.key(u"poster").valueUtf8(m->utf8(T::poster));
            w.key(u"url").valueUtf8(m->utf8(T::url));
            w.key(u"groupTitle").valueUtf8(m->utf8(T::groupTitle));
            w.key(u"type").valueUtf8(m->utf8(T::type));
            w.key(u"rating").valueUtf8(m->utf8(T::rating));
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

namespace {
// Reads a file a stretch at a time, handing out whole lines; the bytes after
// each line stay readable for simdjson's padding.
class LineReader {
public:
    static constexpr qsizetype kStretch = 4 << 20;

    explicit LineReader(QFile &file) : m_file(file) {}

    // The next line (without its end), or false at the end of the file or
    // when the file cannot be read or holds malformed UTF-8 (`failed`).
    bool next(std::string_view &line)
    {
        for (;;) {
            if (m_pos < m_end) {
                const char *begin = m_buffer.data() + m_pos;
                const char *stop = m_buffer.data() + m_end;
                // The next "\n" is found once however many "\r" ends come before it.
                if (m_newline < m_pos) {
                    const void *nl = std::memchr(begin, '\n', size_t(stop - begin));
                    m_newline = nl ? static_cast<const char *>(nl) - m_buffer.data() : m_end;
                }
                const char *p = m_buffer.data() + m_newline;
                if (const void *cr = std::memchr(begin, '\r', size_t(p - begin)))
                    p = static_cast<const char *>(cr);
                line = std::string_view(begin, size_t(p - begin));
                m_pos = p - m_buffer.data();
                if (m_pos < m_end)
                    m_pos += (*p == '\r' && p + 1 < stop && p[1] == '\n') ? 2 : 1;
                return true;
            }
            if (!fill())
                return false;
        }
    }
    bool failed() const { return m_failed; }

private:
    // Reads the next stretch; [m_pos, m_end) then holds whole lines (or the
    // file's last, unended one).
    bool fill()
    {
        if (m_eof)
            return false;
        const qsizetype keep = m_size - m_end; // an unended line carried over
        if (keep > 0)
            std::memmove(m_buffer.data(), m_buffer.data() + m_end, size_t(keep));
        m_size = keep;
        m_pos = 0;
        m_end = 0;
        m_newline = -1;
        while (m_end == 0 && !m_eof) {
            if (qsizetype(m_buffer.size()) < m_size + kStretch + qsizetype(simdjson::SIMDJSON_PADDING))
                m_buffer.resize(size_t(m_size + kStretch + qsizetype(simdjson::SIMDJSON_PADDING)));
            const qint64 n = m_file.read(m_buffer.data() + m_size, kStretch);
            if (n < 0) {
                m_failed = true;
                return false;
            }
            const qsizetype from = m_size;
            m_size += qsizetype(n);
            if (n == 0) {
                m_eof = true;
                m_end = m_size;
            } else {
                for (qsizetype i = m_size; i > from; --i) {
                    const char c = m_buffer[size_t(i - 1)];
                    if (c == '\n' || c == '\r') {
                        m_end = i;
                        break;
                    }
                }
            }
        }
        std::memset(m_buffer.data() + m_size, 0, simdjson::SIMDJSON_PADDING);
        // A UTF-8 sequence never holds a line end, so whole lines check alone.
        if (!simdjson::validate_utf8(m_buffer.data(), size_t(m_end))) {
            m_failed = true;
            m_eof = true;
            return false;
        }
        return m_end > 0;
    }

    QFile &m_file;
    std::vector<char> m_buffer;
    qsizetype m_size = 0, m_pos = 0, m_end = 0;
    qsizetype m_newline = -1; // of the next "\n" at or after m_pos, or m_end
    bool m_eof = false, m_failed = false;
};
} // namespace

ParsedPlaylistPtr PlaylistCache::readFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return nullptr;
    if (file.size() <= 0)
        return nullptr;
    // The file streams into the catalogue's arena: no second copy of it.
    LineReader lines(file);
    simdjson::dom::parser parser;
    std::string_view line;
    if (!lines.next(line))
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
    CatalogueBuilder catalogue;
    while (lines.next(line)) {
        if (line.empty())
            continue;
        simdjson::dom::element e;
        simdjson::dom::object record;
        if (parser.parse(line.data(), line.size(), false).get(e) != simdjson::SUCCESS ||
            e.get_object().get(record) != simdjson::SUCCESS)
            continue;
        simdjson::dom::object inner;
        if (record.at_key("c").get_object().get(inner) == simdjson::SUCCESS) {
            if (auto c = channelFromJson(inner, attributes, catalogue))
                channels.append(std::move(c));
        } else if (record.at_key("m").get_object().get(inner) == simdjson::SUCCESS) {
            if (auto m = itemFromJson(inner, attributes, catalogue))
                items.append(std::move(m));
        }
    }
    if (lines.failed() || (channels.isEmpty() && items.isEmpty()))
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
