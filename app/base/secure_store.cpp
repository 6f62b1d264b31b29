#include "base/secure_store.h"

#include "base/async_mutex.h"
#include "base/errors.h"
#include "base/store_keys.h"
#include "build_config.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <qt6keychain/keychain.h>

#include <QCoroDBusPendingCall>
#include <QCoroSignal>

#include <deque>
#include <exception>
#include <vector>

namespace vk {

QCoro::Task<QList<SecureReadResult>> SecureStoreBackend::readMany(QStringList keys)
{
    // Asked ahead of the answers, so that they follow each other with no
    // round trip of waiting in between; a bounded number at a time, so a
    // long list does not flood the bus.
    constexpr std::size_t inFlight = 32;
    std::deque<QCoro::Task<std::optional<QString>>> reads;
    qsizetype asked = 0;
    QList<SecureReadResult> results;
    results.reserve(keys.size());
    while (results.size() < keys.size()) {
        while (asked < keys.size() && reads.size() < inFlight)
            reads.push_back(read(keys[asked++]));
        SecureReadResult result;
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

namespace {

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// QtKeychain takes one job, and one keyring round trip, a key, so
// two hundred entries wait for two hundred turns of a daemon that other
// programs keep busy. The Secret Service (the freedesktop keyring API that
// QtKeychain's libsecret store files entries in, as plain text under the
// attributes "server" = service and "user" = key) gives them in one pass:
// a search, the attributes of each item asked all at once, and one call
// for the secrets wanted. Whatever this does not find goes through QtKeychain.
namespace secret_service {

const QString kBus = QStringLiteral("org.freedesktop.secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");

QDBusMessage call(const QString &path, const QString &interface, const QString &method)
{
    return QDBusMessage::createMethodCall(kBus, path, interface, method);
}

// The reply's arguments; none when it failed.
QCoro::Task<std::optional<QList<QVariant>>> ask(QDBusConnection bus, QDBusMessage message)
{
    QDBusPendingCall pending = bus.asyncCall(message);
    co_await pending;
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    co_return reply.arguments();
}

QHash<QString, QString> stringMap(const QDBusArgument &argument)
{
    QHash<QString, QString> out;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QString value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        out.insert(key, value);
    }
    argument.endMap();
    return out;
}

// The readable entries of `service` among `wanted`, by key; none when the
// Secret Service cannot be asked. Other entries' secrets are not kept.
QCoro::Task<QHash<QString, QString>> readAll(QString service, QSet<QString> wanted)
{
    QHash<QString, QString> found;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return found;
    const QString root = QStringLiteral("/org/freedesktop/secrets");
    QDBusMessage open = call(root, kServiceInterface, QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const auto opened = co_await ask(bus, open);
    if (!opened || opened->size() < 2)
        co_return found;
    const QDBusObjectPath session = opened->at(1).value<QDBusObjectPath>();

    QDBusMessage search = call(root, kServiceInterface, QStringLiteral("SearchItems"));
    QDBusArgument attributes;
    attributes.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    attributes.beginMapEntry();
    attributes << QStringLiteral("server") << service;
    attributes.endMapEntry();
    attributes.endMap();
    search << QVariant::fromValue(attributes);
    const auto searched = co_await ask(bus, search);
    QList<QDBusObjectPath> items;
    if (searched && !searched->isEmpty())
        items = qdbus_cast<QList<QDBusObjectPath>>(searched->at(0));

    if (!items.isEmpty()) {
        std::vector<QCoro::Task<std::optional<QList<QVariant>>>> asked;
        for (const QDBusObjectPath &item : items) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                kBus, item.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Attributes");
            asked.push_back(ask(bus, get));
        }
        QHash<QString, QString> keyOf; // item path -> key
        QSet<QString> seen;
        QSet<QString> twice;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const auto got = co_await std::move(asked[std::size_t(i)]);
            if (!got || got->isEmpty())
                continue;
            const QHash<QString, QString> a =
                stringMap(got->at(0).value<QDBusVariant>().variant().value<QDBusArgument>());
            if (a.value(QStringLiteral("server")) != service ||
                a.value(QStringLiteral("type")) != QLatin1String("plaintext") || !a.contains(QStringLiteral("user")))
                continue;
            const QString key = a.value(QStringLiteral("user"));
            if (!wanted.contains(key))
                continue;
            if (seen.contains(key))
                twice.insert(key);
            seen.insert(key);
            keyOf.insert(items[i].path(), key);
        }
        // Only the secrets asked for cross the bus.
        QList<QDBusObjectPath> mine;
        for (auto it = keyOf.cbegin(); it != keyOf.cend(); ++it) {
            if (!twice.contains(*it))
                mine.append(QDBusObjectPath(it.key()));
        }
        std::optional<QList<QVariant>> gotSecrets;
        if (!mine.isEmpty()) {
            QDBusMessage secrets = call(root, kServiceInterface, QStringLiteral("GetSecrets"));
            secrets << QVariant::fromValue(mine) << QVariant::fromValue(session);
            gotSecrets = co_await ask(bus, secrets);
        }
        if (gotSecrets && !gotSecrets->isEmpty()) {
            const QDBusArgument map = gotSecrets->at(0).value<QDBusArgument>();
            map.beginMap();
            while (!map.atEnd()) {
                QDBusObjectPath item;
                QDBusObjectPath itemSession;
                QByteArray parameters;
                QByteArray value;
                QString contentType;
                map.beginMapEntry();
                map >> item;
                map.beginStructure();
                map >> itemSession >> parameters >> value >> contentType;
                map.endStructure();
                map.endMapEntry();
                const auto key = keyOf.constFind(item.path());
                // Two items for one key: QtKeychain decides which is meant.
                if (key != keyOf.cend() && !twice.contains(*key))
                    found.insert(*key, QString::fromUtf8(value));
            }
            map.endMap();
        }
    }
    bus.asyncCall(call(session.path(), QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close")));
    co_return found;
}

} // namespace secret_service
#endif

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

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    QCoro::Task<QList<SecureReadResult>> readMany(QStringList keys) override
    {
        auto reading = secret_service::readAll(m_service, QSet<QString>(keys.cbegin(), keys.cend()));
        const QHash<QString, QString> found = co_await std::move(reading);
        QStringList rest;
        for (const QString &key : keys) {
            if (!found.contains(key))
                rest.append(key);
        }
        auto others = SecureStoreBackend::readMany(rest);
        const QList<SecureReadResult> read = co_await std::move(others);
        QList<SecureReadResult> results;
        results.reserve(keys.size());
        qsizetype next = 0;
        for (const QString &key : keys) {
            const auto it = found.constFind(key);
            results.append(it != found.cend() ? SecureReadResult{*it, nullptr} : read[next++]);
        }
        co_return results;
    }
#endif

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

QCoro::Task<QList<SecureStore::ReadResult>> SecureStore::readMany(QStringList keys)
{
    auto b = backend();
    co_return co_await b->readMany(std::move(keys));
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
