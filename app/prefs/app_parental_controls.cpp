#include "prefs/app_parental_controls.h"

#include "base/async_mutex.h"
#include "base/dev_log.h"
#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"

#include <QCoroTimer>

#include <chrono>

namespace vk {

namespace {

struct PinState {
    std::optional<QString> cachedPin;
    bool unreadable = false;
    // A read that migrates and a save must not interleave, or a stale read
    // could overwrite the PIN just saved.
    AsyncMutex lock;
};

PinState &pinState()
{
    static PinState s;
    return s;
}

// Messages here name the store, never the PIN: the PIN must not reach a log line.
void logPinStore(const char *what, const std::exception &error)
{
    devLog(QStringLiteral("Parental PIN %1: %2").arg(QLatin1String(what), errorText(error)));
}

// A PIN left in the key-value store by an older installation, if any.
std::optional<QString> legacyPin()
{
    try {
        return KeyValueStore::instance().getString(AppParentalControls::pinKey);
    } catch (const std::exception &error) {
        logPinStore("legacy entry unreadable", error);
        return std::nullopt;
    }
}

} // namespace

const std::optional<QString> &AppParentalControls::cachedPin()
{
    return pinState().cachedPin;
}

bool AppParentalControls::pinUnreadable()
{
    return pinState().unreadable;
}

bool AppParentalControls::lockInForce()
{
    return pinProtection.get() && (pinState().cachedPin.has_value() || pinState().unreadable);
}

bool AppParentalControls::isValidPin(const QString &pin)
{
    if (pin.size() != 4)
        return false;
    // ASCII digits only: other scripts' digits cannot be typed on the keypad.
    for (const QChar c : pin) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

QCoro::Task<void> AppParentalControls::initialize()
{
    PinState &s = pinState();
    co_await s.lock.lock();
    const AsyncMutex::Unlocker unlock(s.lock);

    pinProtection.read();
    blockAdultContent.read();

    std::optional<QString> stored;
    bool readFailed = false;
    try {
        auto read = SecureStore::read(pinKey);
        stored = co_await std::move(read);
    } catch (const std::exception &error) {
        logPinStore("unavailable", error);
        readFailed = true;
    }
    if (readFailed) {
        // Unknown is not "no PIN": the last known PIN stays and every lock
        // decision refuses until the store answers again. The legacy entry
        // is left alone, so nothing is lost.
        s.unreadable = true;
        co_return;
    }
    s.unreadable = false;
    if (stored) {
        s.cachedPin = stored;
        co_return;
    }

    const std::optional<QString> legacy = legacyPin();
    s.cachedPin = legacy;
    if (!legacy)
        co_return;

    bool moved = true;
    try {
        auto write = SecureStore::write(pinKey, *legacy);
        co_await std::move(write);
    } catch (const std::exception &error) {
        // Keep the old entry until the secure store takes it.
        logPinStore("not moved to the secure store", error);
        moved = false;
    }
    if (!moved)
        co_return;
    try {
        KeyValueStore::instance().remove(pinKey);
    } catch (const std::exception &error) {
        logPinStore("legacy entry not removed", error);
    }
}

bool AppParentalControls::isAdultCategory(const QString &name)
{
    const QString lower = name.toLower();
    for (const char *word : {"adult", "xxx", "18+", "18 plus"}) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

QCoro::Task<bool> AppParentalControls::requiresPinForCategory(QString name)
{
    // Only an adult name can need the PIN; others read no store, so moving
    // over categories costs no keyring trip. The answer still comes on a
    // later turn of the event loop, as the adult one does: callers'
    // continuations never run inside their own call.
    if (!isAdultCategory(name)) {
        auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(turn);
        co_return false;
    }
    auto init = initialize();
    co_await std::move(init);
    co_return pinProtection.get() && isAdultCategory(name);
}

QCoro::Task<bool> AppParentalControls::pinRequestApplies()
{
    auto init = initialize();
    co_await std::move(init);
    co_return pinProtection.get() && !pinUnreadable() && cachedPin().has_value();
}

bool AppParentalControls::pinMatches(const QString &entry)
{
    const auto &pin = cachedPin();
    return pin.has_value() && entry == *pin;
}

QCoro::Task<void> AppParentalControls::savePin(QString pin)
{
    if (!isValidPin(pin))
        throw ArgumentError(QStringLiteral("PIN must contain 4 digits."));
    PinState &s = pinState();
    co_await s.lock.lock();
    const AsyncMutex::Unlocker unlock(s.lock);
    auto write = SecureStore::write(pinKey, pin);
    co_await std::move(write);
    s.cachedPin = pin;
    s.unreadable = false;
}

QCoro::Task<void> AppParentalControls::setPinProtection(bool on)
{
    pinProtection.write(on);
    co_return;
}

QCoro::Task<void> AppParentalControls::setBlockAdultContent(bool on)
{
    blockAdultContent.write(on);
    co_return;
}

} // namespace vk
