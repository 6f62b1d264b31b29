#include "base/secure_store.h"

#include "base/async_mutex.h"
#include "base/errors.h"
#include "base/store_keys.h"
#include "build_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#include <deque>
#include <exception>

namespace vk {

namespace {

class KeychainBackend final : public SecureStoreBackend {
public:
    explicit KeychainBackend(QString service) : m_service(std::move(service)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
        prepare(*job, key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() == QKeychain::EntryNotFound)
            co_return std::nullopt;
        check(*job);
        co_return job->textData();
    }

    QCoro::Task<void> write(QString key, QString value) override
    {
        auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
        prepare(*job, key);
        job->setTextData(value);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        check(*job);
    }

    QCoro::Task<void> remove(QString key) override
    {
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
        prepare(*job, key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() == QKeychain::EntryNotFound)
            co_return;
        check(*job);
    }

private:
    static void prepare(QKeychain::Job &job, const QString &key)
    {
        job.setAutoDelete(false);
        // Never store secrets in a plain file when the keyring is missing.
        job.setInsecureFallback(false);
        job.setKey(key);
    }
    static void check(const QKeychain::Job &job)
    {
        // errorString() may name the key: it goes into the details, the message stays generic.
        if (job.error() != QKeychain::NoError)
            throw StorageError(QStringLiteral("The secure store is unavailable."), QString::number(int(job.error())),
                               job.errorString());
    }

    QString m_service;
};

struct State {
    QString service = QStringLiteral(VK_DEFAULT_SECURE_STORE_SERVICE);
    std::shared_ptr<SecureStoreBackend> backend;
    AsyncMutex lock;
};

State &state()
{
    static State s;
    return s;
}

std::shared_ptr<SecureStoreBackend> backend()
{
    State &s = state();
    if (!s.backend)
        s.backend = SecureStore::makeKeychainBackend(s.service);
    return s.backend;
}

QStringList parseIndex(const std::optional<QString> &text)
{
    QStringList keys;
    if (!text)
        return keys;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    for (const auto &v : doc.array())
        keys.append(v.toString());
    return keys;
}

QString writeIndex(const QStringList &keys)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(keys)).toJson(QJsonDocument::Compact));
}

} // namespace

const QString &SecureStore::indexKey()
{
    static const QString key = store_keys::secureIndex;
    return key;
}

std::shared_ptr<SecureStoreBackend> SecureStore::makeKeychainBackend(const QString &service)
{
    return std::make_shared<KeychainBackend>(service);
}

QString SecureStore::serviceName()
{
    return state().service;
}

void SecureStore::setServiceName(const QString &name)
{
    state().service = name;
    state().backend.reset();
}

void SecureStore::setBackend(std::shared_ptr<SecureStoreBackend> b)
{
    state().backend = std::move(b);
}

QCoro::Task<std::optional<QString>> SecureStore::read(QString key)
{
    auto b = backend();
    co_return co_await b->read(std::move(key));
}

QCoro::Task<void> SecureStore::write(QString key, QString value)
{
    auto b = backend();
    AsyncMutex &lock = state().lock;
    co_await lock.lock();
    const AsyncMutex::Unlocker unlock(lock);
    // The index is written first, so it always covers every stored key.
    QStringList keys = parseIndex(co_await b->read(indexKey()));
    if (!keys.contains(key)) {
        keys.append(key);
        co_await b->write(indexKey(), writeIndex(keys));
    }
    co_await b->write(std::move(key), std::move(value));
}

QCoro::Task<QList<SecureStore::ReadResult>> SecureStore::readMany(QStringList keys)
{
    auto b = backend();
    // Asked ahead of the answers, so that they follow each other with no
    // round trip of waiting in between; a bounded number at a time, so a
    // long list does not flood the bus.
    constexpr std::size_t inFlight = 32;
    std::deque<QCoro::Task<std::optional<QString>>> reads;
    qsizetype asked = 0;
    QList<ReadResult> results;
    results.reserve(keys.size());
    while (results.size() < keys.size()) {
        while (asked < keys.size() && reads.size() < inFlight)
            reads.push_back(b->read(keys[asked++]));
        ReadResult result;
        try {
            result.value = co_await std::move(reads.front());
        } catch (...) {
            result.failure = std::current_exception();
        }
        reads.pop_front();
        results.append(std::move(result));
    }
    co_return results;
}

QCoro::Task<void> SecureStore::writeMany(QList<std::pair<QString, QString>> entries)
{
    if (entries.isEmpty())
        co_return;
    auto b = backend();
    AsyncMutex &lock = state().lock;
    co_await lock.lock();
    const AsyncMutex::Unlocker unlock(lock);
    // As for one write: the index first, naming every key about to be stored.
    QStringList keys = parseIndex(co_await b->read(indexKey()));
    bool added = false;
    for (const auto &entry : entries) {
        if (!keys.contains(entry.first)) {
            keys.append(entry.first);
            added = true;
        }
    }
    if (added)
        co_await b->write(indexKey(), writeIndex(keys));
    for (auto &entry : entries)
        co_await b->write(std::move(entry.first), std::move(entry.second));
}

QCoro::Task<void> SecureStore::remove(QString key)
{
    auto b = backend();
    AsyncMutex &lock = state().lock;
    co_await lock.lock();
    const AsyncMutex::Unlocker unlock(lock);
    co_await b->remove(key);
    QStringList keys = parseIndex(co_await b->read(indexKey()));
    if (keys.removeAll(key) > 0)
        co_await b->write(indexKey(), writeIndex(keys));
}

QCoro::Task<void> SecureStore::removeAll()
{
    auto b = backend();
    AsyncMutex &lock = state().lock;
    co_await lock.lock();
    const AsyncMutex::Unlocker unlock(lock);
    const QStringList keys = parseIndex(co_await b->read(indexKey()));
    for (const QString &key : keys)
        co_await b->remove(key);
    co_await b->remove(indexKey());
}

QCoro::Task<void> SecureStore::removeEntries(QStringList keys)
{
    auto b = backend();
    AsyncMutex &lock = state().lock;
    co_await lock.lock();
    const AsyncMutex::Unlocker unlock(lock);
    for (const QString &key : keys)
        co_await b->remove(key);
    co_await b->remove(indexKey());
}

QCoro::Task<void> SecureStore::removeEverything(QStringList known)
{
    auto b = backend();
    AsyncMutex &lock = state().lock;
    co_await lock.lock();
    const AsyncMutex::Unlocker unlock(lock);
    QStringList keys;
    try {
        auto reading = b->read(indexKey());
        keys = parseIndex(co_await std::move(reading));
    } catch (const std::exception &) {
        // The known names below still go.
    }
    for (const QString &key : known) {
        if (!keys.contains(key))
            keys.append(key);
    }
    keys.append(indexKey());
    std::exception_ptr first;
    for (const QString &key : keys) {
        try {
            auto removing = b->remove(key);
            co_await std::move(removing);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace vk
