/*
 * Derives, stores and hands out the device's mac and key. getOrCreateDevice joins every concurrent
 * caller to one DeviceLoad kept in a process-wide slot. _getOrCreateIdentity runs
 * _loadOrCreateIdentity, records its result or exception, clears the slot and then finishes the
 * load. The identity is read from the key-value store; when it is missing or invalid, it is
 * derived from the host's stable identifier with SHA-256 and written back. The mac and key are
 * then also written under their own keys through DeviceStorage, which stops trying a store after
 * that store's first failure.
 */
#include "services/device_manager.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "base/json_writer.h"
#include "base/key_value_store.h"
#include "base/method_channel.h"
#include "base/secure_store.h"
#include "build_config.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <coroutine>
#include <exception>
#include <vector>

namespace vk {

// The portal files a device's playlists under its mac and key, so the prefix
// must never change once released.
static_assert(sizeof(VK_DEVICE_KEY_PREFIX) == 7, "VK_DEVICE_KEY_PREFIX must be 6 characters");

namespace {

// The host's device-identity channel. Its error answers (MACHINE_GUID_UNAVAILABLE,
// no handler) reach the caller as they are.
class ChannelSource final : public StableDeviceIdSource {
public:
    // Only a string answer counts. Any other type, including an empty variant, gives none, which
    // _getStableDeviceId turns into a StateError.
    QCoro::Task<std::optional<QString>> getStableDeviceId() override
    {
        const MethodChannel channel = deviceIdentityChannel();
        auto call = channel.invokeMethod(QStringLiteral("getStableDeviceId"));
        const QVariant answer = co_await std::move(call);
        if (answer.typeId() != QMetaType::QString)
            co_return std::nullopt;
        co_return answer.toString();
    }
};

// Empty until the first read or until setStableDeviceIdSource fills it.
std::shared_ptr<StableDeviceIdSource> &sourceSlot()
{
    static std::shared_ptr<StableDeviceIdSource> source;
    return source;
}

// The channel source is made lazily, so a replacement set before the first read is the one used,
// and setting null brings the channel source back on the next read.
std::shared_ptr<StableDeviceIdSource> source()
{
    auto &slot = sourceSlot();
    if (!slot)
        slot = std::make_shared<ChannelSource>();
    return slot;
}

} // namespace

// One load shared by every caller that asks while it runs. Waiters are
// resumed from the event loop once it has ended.
struct DeviceLoad {
    std::optional<DeviceManager::Identity> result;
    std::exception_ptr error;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    // Setting done before the list is emptied means any later awaiter finds the load ready and
    // never joins a list that nobody will resume.
    void finish()
    {
        done = true;
        for (const auto handle : std::exchange(waiters, {}))
            QMetaObject::invokeMethod(
                qApp, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    // Holding the shared_ptr keeps the load alive for its waiters after inFlight has been reset.
    struct Awaiter {
        std::shared_ptr<DeviceLoad> load;
        bool await_ready() const noexcept { return load->done; }
        void await_suspend(std::coroutine_handle<> handle) { load->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
};

namespace {

// Reset when the load ends, so the first call after a failure starts a new load instead of getting
// the cached error.
std::shared_ptr<DeviceLoad> &inFlight()
{
    static std::shared_ptr<DeviceLoad> load;
    return load;
}

// A 7-digit key, a lower-case mac or a non-string field gives none. Fields other than mac and key
// are ignored.
std::optional<DeviceManager::Identity> parseStored(const QString &text)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue mac = object.value(QStringLiteral("mac"));
    const QJsonValue key = object.value(QStringLiteral("key"));
    if (!mac.isString() || !key.isString())
        return std::nullopt;
    if (!DeviceManager::isValidMac(mac.toString()) || !DeviceManager::isValidKey(key.toString()))
        return std::nullopt;
    return DeviceManager::Identity{{QStringLiteral("mac"), mac.toString()}, {QStringLiteral("key"), key.toString()}};
}

QString storedText(const DeviceManager::Identity &identity)
{
    JsonWriter writer;
    writer.beginObject();
    writer.key(u"mac").value(identity.value(QStringLiteral("mac")));
    writer.key(u"key").value(identity.value(QStringLiteral("key")));
    writer.endObject();
    return QString::fromUtf8(writer.take());
}

// Set on a store's first failure and kept for the life of the process, until resetForTesting.
struct Latches {
    bool keyValue = false;
    bool secure = false;
};

Latches &latches()
{
    static Latches l;
    return l;
}

} // namespace

// For example, "02:1A:2B:3C:4D:5E" passes, while "02:1a:2b:3c:4d:5e" and "03:1A:2B:3C:4D:5E" fail.
bool DeviceManager::isValidMac(const QString &mac)
{
    // \A and \z: a trailing newline must not pass as the end of the text.
    static const QRegularExpression pattern(QStringLiteral(R"(\A02(?::[0-9A-F]{2}){5}\z)"));
    return pattern.match(mac).hasMatch();
}

bool DeviceManager::isValidKey(const QString &key)
{
    // [0-9], not \d, which would also take other scripts' digits.
    static const QRegularExpression pattern(QStringLiteral(R"(\A[0-9]{8}\z)"));
    return pattern.match(key).hasMatch();
}

void DeviceManager::setStableDeviceIdSource(std::shared_ptr<StableDeviceIdSource> replacement)
{
    sourceSlot() = std::move(replacement);
}

QCoro::Task<DeviceManager::Identity> DeviceManager::getOrCreateDevice()
{
    // A caller that arrives while a load runs joins it, so one failure is rethrown to every caller
    // of that round.
    std::shared_ptr<DeviceLoad> load = inFlight();
    if (!load) {
        load = std::make_shared<DeviceLoad>();
        inFlight() = load;
        // Runs on by itself; its end resumes every waiter.
        _getOrCreateIdentity(load);
    }
    DeviceLoad::Awaiter ended{load};
    co_await ended;
    if (load->error)
        std::rethrow_exception(load->error);
    // A copy: QCoro moves from an lvalue given to co_return, and every waiter reads this result.
    co_return DeviceManager::Identity(*load->result);
}

QCoro::Task<void> DeviceManager::_getOrCreateIdentity(std::shared_ptr<DeviceLoad> load)
{
    // Catching everything lets finish always run; otherwise a throw would leave the waiters
    // suspended and the slot held.
    try {
        auto identity = _loadOrCreateIdentity();
        load->result = co_await std::move(identity);
    } catch (...) {
        load->error = std::current_exception();
    }
    if (inFlight() == load)
        inFlight().reset();
    load->finish();
}

// The separate mac and key entries are rewritten on every load, even when the stored identity was
// already valid.
QCoro::Task<DeviceManager::Identity> DeviceManager::_loadOrCreateIdentity()
{
    std::optional<QString> stored;
    bool storedUnreadable = false;
    try {
        // getString gives none when the key is absent. FormatError, caught below, is the case of
        // an entry stored as another type.
        stored = KeyValueStore::instance().getString(identityKey);
    } catch (const FormatError &) {
        // Stored as another type: not a valid identity either.
        storedUnreadable = true;
    }

    std::optional<Identity> identity;
    if (stored)
        identity = parseStored(*stored);
    if (!identity && (stored || storedUnreadable)) {
        // Left as it was, a broken entry would fail every start until the
        // store is cleared; the same machine derives the same identity.
        devLog(QStringLiteral("Stored device identity is not valid; deriving it again"));
    }
    if (!identity) {
        // Can raise StateError when the host gives no usable identifier; a failure to save the
        // derived identity is also raised as StateError.
        auto read = _getStableDeviceId();
        const QString stableId = co_await std::move(read);
        Identity derived = identityFromStableDeviceId(stableId);
        try {
            KeyValueStore::instance().setString(identityKey, storedText(derived));
        } catch (const StorageError &) {
            throw StateError(QStringLiteral("No se pudo guardar la identidad de KESTROVA."));
        }
        identity = std::move(derived);
    }

    const QString mac = identity->value(QStringLiteral("mac"));
    const QString key = identity->value(QStringLiteral("key"));
    try {
        // A key-value failure here is raised, unlike the DeviceStorage writes below, which only
        // set a latch.
        KeyValueStore::instance().setString(macKey, mac);
        KeyValueStore::instance().setString(keyKey, key);
    } catch (const StorageError &) {
        throw StateError(QStringLiteral("No se pudo guardar la MAC y clave de KESTROVA."));
    }

    // DeviceStorage::write swallows its failures, so these awaits never raise.
    auto writeMac = DeviceStorage::write(macKey, mac);
    co_await std::move(writeMac);
    auto writeKey = DeviceStorage::write(keyKey, key);
    co_await std::move(writeKey);
    co_return *identity;
}

QCoro::Task<QString> DeviceManager::_getStableDeviceId()
{
    // For example, " ABC-12 " becomes "windows:abc-12". The prefix and the lower-casing are part
    // of the hash input, so changing either changes every derived identity.
    auto from = source();
    auto ask = from->getStableDeviceId();
    const std::optional<QString> answer = co_await std::move(ask);
    const QString trimmed = answer ? answer->trimmed() : QString();
    if (trimmed.isEmpty())
        throw StateError(QStringLiteral("No se pudo leer el identificador estable del dispositivo."));
    co_return QStringLiteral("windows:") + trimmed.toLower();
}

DeviceManager::Identity DeviceManager::identityFromStableDeviceId(const QString &stableDeviceId)
{
    // Whitespace-only input is rejected, but untrimmed input is hashed as given.
    if (stableDeviceId.trimmed().isEmpty())
        throw ArgumentError(QStringLiteral("Invalid argument (stableDeviceId): must not be empty"));

    // The mac is "02" followed by the first five digest bytes, each as two upper-case hex digits;
    // for example, bytes 1a 05 ff 00 7c give "02:1A:05:FF:00:7C".
    const QByteArray idDigest = QCryptographicHash::hash(stableDeviceId.toUtf8(), QCryptographicHash::Sha256);
    QString mac = QStringLiteral("02");
    for (int i = 0; i < 5; ++i)
        mac += QStringLiteral(":%1").arg(quint8(idDigest[i]), 2, 16, QLatin1Char('0')).toUpper();

    const QByteArray keyDigest =
        QCryptographicHash::hash(QByteArray(VK_DEVICE_KEY_PREFIX) + mac.toUtf8(), QCryptographicHash::Sha256);
    // The first four bytes are read big-endian. For example, bytes 00 00 0F FF give n = 4095 and
    // the key "00004095", while FF FF FF FF give 4294967295, so the key is "94967295".
    const quint32 n = (quint32(quint8(keyDigest[0])) << 24) | (quint32(quint8(keyDigest[1])) << 16) |
                      (quint32(quint8(keyDigest[2])) << 8) | quint32(quint8(keyDigest[3]));
    const QString key = QStringLiteral("%1").arg(n % 100000000u, 8, 10, QLatin1Char('0'));
    return Identity{{QStringLiteral("mac"), mac}, {QStringLiteral("key"), key}};
}

// Each store is tried until its first failure and skipped from then on; callers learn of failures
// only through the unusable flags.
QCoro::Task<void> DeviceStorage::write(QString key, QString value)
{
    Latches &l = latches();
    if (!l.keyValue) {
        try {
            KeyValueStore::instance().setString(key, value);
        } catch (const std::exception &) {
            l.keyValue = true;
        }
    }
    if (!l.secure) {
        bool failed = false;
        try {
            auto write = SecureStore::write(key, value);
            co_await std::move(write);
        } catch (const std::exception &) {
            failed = true;
        }
        if (failed)
            l.secure = true;
    }
}

bool DeviceStorage::keyValueStoreUnusable()
{
    return latches().keyValue;
}

bool DeviceStorage::secureStoreUnusable()
{
    return latches().secure;
}

// Clears both latches, so both stores are tried again.
void DeviceStorage::resetForTesting()
{
    latches() = Latches{};
}

} // namespace vk
