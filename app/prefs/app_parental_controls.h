#pragma once

#include "base/store_keys.h"
#include "prefs/setting.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace vk {

// The parental lock: PIN protection, adult-content blocking and the PIN.
// The two switches live in the key-value store, the PIN only in the secure
// store. Every PIN decision reads the stores again first, so a change made
// elsewhere takes effect at the next check.
class AppParentalControls {
public:
    static inline const QString pinKey = store_keys::parentalSecurityPin;

    static inline Setting<bool> pinProtection{store_keys::parentalPinProtection, false};
    static inline Setting<bool> blockAdultContent{store_keys::parentalBlockAdultContent, true};

    // The stored PIN as last read, or nullopt when none is stored.
    static const std::optional<QString> &cachedPin();
    // True while the secure store could not be read: whether a PIN is stored
    // is then unknown, and every lock decision treats it as stored.
    static bool pinUnreadable();
    // Protection is on and a PIN is (or may be) stored: turning protection
    // off or replacing the PIN must first ask for it.
    static bool lockInForce();

    // Reads the switches and the PIN. A PIN left in the key-value store by an
    // older installation is moved into the secure store.
    static QCoro::Task<void> initialize();

    static bool isAdultCategory(const QString &name);
    static QCoro::Task<bool> requiresPinForCategory(QString name);

    // Reads the stores again and tells whether a PIN request can be granted
    // at all: protection is on and a readable PIN is stored. The request
    // itself (the entry dialog) is the UI's: ParentalPinRequest::requestPin.
    static QCoro::Task<bool> pinRequestApplies();
    // The typed entry is the stored PIN.
    static bool pinMatches(const QString &entry);

    // Exactly four digits 0-9, else ArgumentError("PIN must contain 4 digits.").
    // A secure-store failure raises and keeps the old PIN.
    static QCoro::Task<void> savePin(QString pin);
    static QCoro::Task<void> setPinProtection(bool on);
    static QCoro::Task<void> setBlockAdultContent(bool on);

    static bool isValidPin(const QString &pin);
};

} // namespace vk
