/*
 * Serves pictures by address through entries shared by every viewer of one key. load checks the
 * address, then answers from the memory cache or joins a load already in flight under the same
 * key, and otherwise starts fetch. fetch tries the disk copy decoded on a worker, then downloads
 * with HttpClient, decodes and writes the body off the UI thread, and its finish step fills the
 * entry, adds the picture to the memory cache and emits changed. The memory cache is a list
 * ordered newest first plus a hash of iterators into it, trimmed from the back by byte count.
 * clearCache raises a shared generation counter so that a disk write begun before it is skipped.
 */
#include "ui/network_image_loader.h"

#include "base/app_paths.h"
#include "base/http_client.h"
#include "base/off_thread.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

namespace vk {

using namespace std::chrono_literals;

// State shared by every viewer of one key; when the last shared_ptr to it goes, the destructor
// closes the client that is still downloading for it.
struct NetworkImageLoader::Viewer::Entry {
    State state = State::loading;
    QImage image;
    // Closing the client aborts the download; it goes with the last viewer.
    QPointer<HttpClient> client;
    ~Entry()
    {
        // The QPointer is null once the client has been deleted after its download ended, so only
        // a live download is closed.
        if (client)
            client->close();
    }
};

NetworkImageLoader::State NetworkImageLoader::Viewer::state() const
{
    return m_entry->state;
}

QImage NetworkImageLoader::Viewer::image() const
{
    return m_entry->image;
}

namespace {

// Decodes at most the drawn size; pictures too large to decode safely fail.
std::optional<QImage> decode(const QByteArray &bytes, QSize drawn)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Only the header is read here, so a picture that is too large is refused before any pixel is
    // decoded.
    const QSize source = reader.size();
    // The product is taken in 64 bits: 5000 x 5000 = 25,000,000 is above 4096 x 4096 = 16,777,216
    // and fails.
    if (!source.isValid() || qint64(source.width()) * source.height() > NetworkImageLoader::maxSourcePixels)
        return std::nullopt;
    // Only shrinks: a 1000x500 source drawn at 200x200 decodes as 200x100. A source already
    // smaller, or an invalid drawn size, keeps its own size. expandedTo stops an extreme aspect
    // ratio from scaling one side to 0.
    if (drawn.isValid() && (source.width() > drawn.width() || source.height() > drawn.height()))
        reader.setScaledSize(source.scaled(drawn, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace

NetworkImageLoader::NetworkImageLoader(QString cacheDir, qint64 memoryBytes, QObject *parent)
    : QObject(parent), m_cacheDir(std::move(cacheDir)), m_memoryLimit(memoryBytes)
{
    // Pictures go into an "images" folder under the platform's cache location.
    if (m_cacheDir.isEmpty())
        m_cacheDir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images");
}

NetworkImageLoader::~NetworkImageLoader() = default;

NetworkImageLoader &NetworkImageLoader::instance()
{
    // Built on the first call and never deleted.
    static NetworkImageLoader *loader = new NetworkImageLoader();
    return *loader;
}

QCoro::Task<void> NetworkImageLoader::clearCache()
{
    // Raised before the folder goes, so a decode still running on a worker sees the new value and
    // skips its write.
    ++*m_generation;
    m_recent.clear();
    m_recentIndex.clear();
    m_memoryUsed = 0;
    // The folder is removed on a worker; a folder that does not exist counts as removed.
    auto removing = offThread([dir = m_cacheDir] {
        QDir folder(dir);
        return !folder.exists() || folder.removeRecursively();
    });
    co_await std::move(removing);
}

bool NetworkImageLoader::isAllowedAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QString NetworkImageLoader::diskPath(const QUrl &url) const
{
    // The file name is the hex SHA-256 of the encoded address, so every drawn size of one address
    // shares one disk copy while each size has its own memory entry.
    const QByteArray hash = QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha256).toHex();
    return m_cacheDir + QLatin1Char('/') + QString::fromLatin1(hash);
}

void NetworkImageLoader::remember(const QString &key, const QImage &image)
{
    // A picture larger than the whole budget is not kept at all.
    const qint64 bytes = image.sizeInBytes();
    if (bytes > m_memoryLimit)
        return;
    // A key already present is taken out and its bytes subtracted first, so the total counts each
    // key once.
    if (auto found = m_recentIndex.find(key); found != m_recentIndex.end()) {
        m_memoryUsed -= found.value()->second.sizeInBytes();
        m_recent.erase(found.value());
        m_recentIndex.erase(found);
    }
    m_recent.emplace_front(key, image);
    m_recentIndex.insert(key, m_recent.begin());
    m_memoryUsed += bytes;
    // The oldest entries go until the total fits. With a 32 MiB limit, 30 MiB used and a new 4 MiB
    // picture, 34 MiB is trimmed from the back until it is at most 32 MiB.
    while (m_memoryUsed > m_memoryLimit && !m_recent.empty()) {
        m_memoryUsed -= m_recent.back().second.sizeInBytes();
        m_recentIndex.remove(m_recent.back().first);
        m_recent.pop_back();
    }
}

NetworkImageLoader::ViewerPtr NetworkImageLoader::load(const QString &address, QSize drawnSize)
{
    // Trimming drops whitespace around the address; strict parsing leaves a malformed address
    // invalid, so it fails at the check below.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    auto entry = std::make_shared<Viewer::Entry>();
    if (!isAllowedAddress(url)) {
        entry->state = State::failed;
        return ViewerPtr(new Viewer(entry));
    }
    const QString key = url.toString(QUrl::FullyEncoded) + QLatin1Char('@') + QString::number(drawnSize.width()) +
                        QLatin1Char('x') + QString::number(drawnSize.height());
    if (auto found = m_recentIndex.find(key); found != m_recentIndex.end()) {
        entry->state = State::ready;
        entry->image = found.value()->second;
        // splice moves the node to the front of the list without invalidating the iterator that
        // m_recentIndex holds.
        m_recent.splice(m_recent.begin(), m_recent, found.value());
        return ViewerPtr(new Viewer(entry));
    }
    // A load still running under the same key shares its entry. An expired weak pointer means
    // every earlier viewer let go, so a new fetch starts.
    if (auto shared = m_inFlight.value(key).lock())
        return ViewerPtr(new Viewer(shared));
    m_inFlight.insert(key, entry);
    // The returned task is not awaited; fetch reports back through the entry and the changed
    // signal.
    fetch(entry, url, drawnSize, key);
    return ViewerPtr(new Viewer(entry));
}

QCoro::Task<void> NetworkImageLoader::fetch(std::weak_ptr<Viewer::Entry> weak, QUrl url, QSize size, QString key)
{
    // self is checked after each await, because the loader can be destroyed while a worker or a
    // download runs.
    const QPointer<NetworkImageLoader> self(this);
    const QString path = diskPath(url);
    const auto finish = [&](std::optional<QImage> image) {
        if (!self)
            return;
        // The in-flight record is removed only while it still points at this entry; a later load
        // may have registered a new entry under the same key after this one expired.
        if (m_inFlight.value(key).lock() == weak.lock())
            m_inFlight.remove(key);
        auto entry = weak.lock();
        if (!entry)
            return;
        entry->state = image ? State::ready : State::failed;
        if (image) {
            entry->image = *image;
            remember(key, *image);
        }
        Q_EMIT changed();
    };

    // The disk copy first, read and decoded on a worker.
    auto fromDisk = offThread([path, size]() -> std::optional<QImage> {
        QFile file(path);
        // A file that cannot be opened or is larger than the body cap counts as absent, and the
        // picture is downloaded again.
        if (!file.open(QIODevice::ReadOnly) || file.size() > maxBodyBytes)
            return std::nullopt;
        return decode(file.readAll(), size);
    });
    std::optional<QImage> cached = co_await std::move(fromDisk);
    // When no viewer is left, no download is started.
    if (!self || weak.expired())
        co_return;
    if (cached) {
        finish(std::move(cached));
        co_return;
    }

    // The entry keeps a QPointer to the client, so dropping the last viewer aborts the download
    // through the entry's destructor.
    auto *client = new HttpClient(this);
    if (auto entry = weak.lock())
        entry->client = client;
    ++m_downloads;
    std::optional<QByteArray> body;
    try {
        auto get = client->get(url, {}, 20s, maxBodyBytes);
        HttpResponse response = co_await std::move(get);
        // Only a 2xx status keeps the body; any other status, like a thrown error, leaves body
        // empty and the entry fails.
        if (response.status >= 200 && response.status < 300)
            body = std::move(response.body);
    } catch (const std::exception &) {
        // An aborted, refused or oversized download: the initials stay.
    }
    if (!self)
        co_return;
    --m_downloads;
    client->deleteLater();
    // A load whose viewers all let go still goes through finish so that its in-flight record is
    // cleared; finish then stops at its null check.
    if (weak.expired() || !body) {
        finish(std::nullopt);
        co_return;
    }
    const QString dir = m_cacheDir;
    // The generation pointer is shared and its value taken at this point, so the worker can tell
    // whether clearCache ran while the picture was decoding.
    auto decodeAndStore = offThread([bytes = *body, size, path, dir, generation = m_generation,
                                     started = m_generation->load()]() -> std::optional<QImage> {
        std::optional<QImage> image = decode(bytes, size);
        // Only bytes that decode are written, into the private folder; QSaveFile writes the file
        // completely before it takes the final name.
        if (image && generation->load() == started && paths::ensurePrivateDir(dir)) {
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(bytes);
                file.commit();
            }
        }
        return image;
    });
    std::optional<QImage> image = co_await std::move(decodeAndStore);
    finish(std::move(image));
}

} // namespace vk
