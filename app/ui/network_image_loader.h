#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <atomic>
#include <list>
#include <memory>

namespace vk {

class HttpClient;

// Loads the logos and posters a playlist names: http and https only, the body
// and the decoded picture capped, decoded off the UI thread at the size it is
// drawn, kept on disk in the private cache folder and in a memory cache
// bounded in bytes. A download in flight is aborted when its last viewer lets go.
class NetworkImageLoader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxBodyBytes = 4 * 1024 * 1024;
    static constexpr int maxSourcePixels = 4096 * 4096;
    static constexpr qint64 defaultMemoryBytes = 32 * 1024 * 1024;

    enum class State { loading, ready, failed };

    // What one viewer holds; dropping the last one for a picture aborts its download.
    class Viewer {
    public:
        State state() const;
        QImage image() const;

    private:
        friend class NetworkImageLoader;
        struct Entry;
        explicit Viewer(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
        std::shared_ptr<Entry> m_entry;
    };
    using ViewerPtr = std::shared_ptr<Viewer>;

    // cacheDir empty: the app's private cache folder.
    explicit NetworkImageLoader(QString cacheDir = QString(), qint64 memoryBytes = defaultMemoryBytes,
                                QObject *parent = nullptr);
    ~NetworkImageLoader() override;
    static NetworkImageLoader &instance();

    // A viewer of the picture at address, fitted inside drawnSize (device
    // pixels). An address that is not http or https fails at once.
    ViewerPtr load(const QString &address, QSize drawnSize);

    // Forgets every picture: the memory cache and the files of the cache
    // folder. A download finishing later shows but is not written.
    QCoro::Task<void> clearCache();

    static bool isAllowedAddress(const QUrl &url);
    QString cacheDir() const { return m_cacheDir; }
    qint64 memoryBytes() const { return m_memoryUsed; }
    // Downloads in flight (for tests).
    int downloads() const { return m_downloads; }

Q_SIGNALS:
    // A picture finished loading or failed; viewers read their state again.
    void changed();

private:
    struct Pending;
    QCoro::Task<void> fetch(std::weak_ptr<Viewer::Entry> entry, QUrl url, QSize size, QString key);
    void remember(const QString &key, const QImage &image);
    QString diskPath(const QUrl &url) const;

    QString m_cacheDir;
    // Raised by clearCache; a write decided under an older value is dropped.
    std::shared_ptr<std::atomic<int>> m_generation = std::make_shared<std::atomic<int>>(0);
    qint64 m_memoryLimit;
    qint64 m_memoryUsed = 0;
    int m_downloads = 0;
    // Memory cache, newest first.
    std::list<std::pair<QString, QImage>> m_recent;
    QHash<QString, std::list<std::pair<QString, QImage>>::iterator> m_recentIndex;
    // Loads in flight by key, shared by their viewers.
    QHash<QString, std::weak_ptr<Viewer::Entry>> m_inFlight;
};

} // namespace vk
