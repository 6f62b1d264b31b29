#include "base/secure_store.h"

#include "base/async_mutex.h"
#include "base/errors.h"
#include "base/store_keys.h"
#include "build_config.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <qt6keychain/keychain.h>

#include <QCoroSignal>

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
        auto running = finish(std::move(job));
        job = co_await std::move(running);
        if (job->error() == QKeychain::EntryNotFound) {
            auto checking = failIfLocked(key);
            co_await std::move(checking);
            co_return std::nullopt;
        }
        check(*job);
        co_return job->textData();
    }

    QCoro::Task<void> write(QString key, QString value) override
    {
        auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
        prepare(*job, key);
        job->setTextData(value);
        auto running = finish(std::move(job));
        auto done = co_await std::move(running);
        check(*done);
    }

    QCoro::Task<void> remove(QString key) override
    {
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
        prepare(*job, key);
        auto running = finish(std::move(job));
        auto done = co_await std::move(running);
        if (done->error() == QKeychain::EntryNotFound) {
            auto checking = failIfLocked(key);
            co_await std::move(checking);
            co_return;
        }
        check(*done);
    }

private:
    // A locked collection whose unlock cannot be asked for (no prompter)
    // hides its entries: the keyring says "not found" for an entry it holds.
    // Asked once more over the Secret Service itself, a locked match means
    // the keyring is out of reach, not the entry absent. Where that service
    // does not answer, "not found" stands.
    QCoro::Task<void> failIfLocked(const QString &key) const
    {
        static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
        (void)registered;
        QDBusMessage search = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
        // The attributes QtKeychain files its entries under.
        const QMap<QString, QString> attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), m_service}};
        search << QVariant::fromValue(attributes);
        // Only the service that just answered "not found" is asked: none is started for it.
        search.setAutoStartService(false);
        QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(search);
        QDBusPendingCallWatcher watcher(call);
        const auto finished = co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished, SecureStore::deadline());
        if (!finished)
            throw SecureStoreUnavailable(QStringLiteral("TIMEOUT"));
        const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = call;
        if (reply.isError())
            co_return;
        if (!reply.argumentAt<1>().isEmpty())
            throw SecureStoreUnavailable(QStringLiteral("LOCKED"));
    }

    static void prepare(QKeychain::Job &job, const QString &key)
    {
        job.setAutoDelete(false);
        // Never store secrets in a plain file when the keyring is missing.
        job.setInsecureFallback(false);
        job.setKey(key);
    }
    // Runs the job until it finishes or the store's deadline passes. A job
    // past the deadline (an unlock prompt nobody answers) is let go to delete
    // itself once the keyring answers, and the keyring counts as unreachable.
    template <typename J>
    static QCoro::Task<std::unique_ptr<J>> finish(std::unique_ptr<J> job)
    {
        job->start();
        const auto finished = co_await qCoro(static_cast<QKeychain::Job *>(job.get()), &QKeychain::Job::finished,
                                             SecureStore::deadline());
        if (!finished) {
            job->setAutoDelete(true);
            (void)job.release();
            throw SecureStoreUnavailable(QStringLiteral("TIMEOUT"));
        }
        co_return job;
    }

    static bool keyringUnreachable(const QKeychain::Job &job)
    {
        switch (job.error()) {
        case QKeychain::NoBackendAvailable:
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            return true;
        case QKeychain::OtherError: {
            // libsecret reports a missing Secret Service, a locked collection
            // and a dismissed prompt only in its text.
            const QString text = job.errorString().toLower();
            for (const char *mark : {"org.freedesktop.dbus.error", "org.freedesktop.secret", "secrets", "locked",
                                     "prompt", "cancel", "dismiss", "d-bus", "dbus"})
                if (text.contains(QLatin1String(mark)))
                    return true;
            return false;
        }
        default:
            return false;
        }
    }

    static void check(const QKeychain::Job &job)
    {
        if (job.error() == QKeychain::NoError)
            return;
        // errorString() may name the key: it goes into the details, the message stays generic.
        if (keyringUnreachable(job))
            throw SecureStoreUnavailable(QString::number(int(job.error())), job.errorString());
        throw StorageError(QStringLiteral("The secure store is unavailable."), QString::number(int(job.error())),
                           job.errorString());
    }

    QString m_service;
};

struct State {
    QString service = QStringLiteral(VK_DEFAULT_SECURE_STORE_SERVICE);
    std::chrono::milliseconds deadline{60000};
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

SecureStoreUnavailable::SecureStoreUnavailable(QString code, QString details)
    : StorageError(text(), std::move(code), std::move(details))
{
}

const QString &SecureStoreUnavailable::text()
{
    static const QString t = QStringLiteral("The system keyring is not available, so saved passwords cannot be read.");
    return t;
}

bool SecureStoreUnavailable::is(const StorageError &error)
{
    return dynamic_cast<const SecureStoreUnavailable *>(&error) != nullptr || error.message() == text();
}

std::chrono::milliseconds SecureStore::deadline()
{
    return state().deadline;
}

void SecureStore::setDeadline(std::chrono::milliseconds limit)
{
    state().deadline = limit;
}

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
