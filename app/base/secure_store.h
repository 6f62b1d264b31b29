#pragma once

#include "base/errors.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace vk {

// The keyring itself cannot be reached: no Secret Service on the bus, a
// locked keyring whose unlock was refused or cancelled, or a prompt left
// unanswered past the store's deadline. Apart from any other StorageError so
// a caller can tell "the keyring is gone" from "this entry is broken"; what
// needs no secret can go on. The message is the one the user is shown.
class SecureStoreUnavailable : public StorageError {
public:
    explicit SecureStoreUnavailable(QString code = {}, QString details = {});
    const char *kind() const noexcept override { return "SecureStoreUnavailable"; }
    static const QString &text();
    // Also true of a copy sliced to StorageError on its way up.
    static bool is(const StorageError &error);
};

// One key's outcome in a read of many: its value (nullopt when absent), or
// the failure that read raised.
struct SecureReadResult {
    std::optional<QString> value;
    std::exception_ptr failure;
};

// Where secrets really live. The real one is the desktop keyring through
// QtKeychain; tests install another to show a backend failure, or to
// count the real keyring's calls.
class SecureStoreBackend {
public:
    virtual ~SecureStoreBackend() = default;
    // nullopt when no entry exists; StorageError when the backend fails.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Removing an absent entry is not an error.
    virtual QCoro::Task<void> remove(QString key) = 0;
    // One result a key, in order, each with its own failure. By default
    // read() for each, a bounded number asked ahead of the answers.
    virtual QCoro::Task<QList<SecureReadResult>> readMany(QStringList keys);
};

// The secure store of the device: read, write, delete and delete all. A
// failure of the keyring raises StorageError (SecureStoreUnavailable when the
// keyring cannot be reached at all); it is never read as "no value". Each
// keyring job waits at most deadline(): an unlock prompt left open does not
// hold a caller for ever (the one-pass read of many keys is bounded by the
// D-Bus call's own timeout instead).
// The keyring cannot list entries, so the store keeps an index of the keys
// it wrote (as one more entry) and removeAll / removeEverything walk it.
class SecureStore {
public:
    static QCoro::Task<std::optional<QString>> read(QString key);
    static QCoro::Task<void> write(QString key, QString value);
    using ReadResult = SecureReadResult;
    // Reads these keys in as few round trips as the keyring allows; results
    // in the order of `keys`. Never raises: each failure stays with its key.
    static QCoro::Task<QList<ReadResult>> readMany(QStringList keys);
    // Writes these entries, one after another in this order, with one look
    // at the index for all of them; stops at the first failure (the entries
    // before it stay written).
    static QCoro::Task<void> writeMany(QList<std::pair<QString, QString>> entries);
    static QCoro::Task<void> remove(QString key);
    static QCoro::Task<void> removeAll();
    // Removes these entries and the index without reading anything: the way
    // to empty a store whose entries (the index among them) cannot be read.
    static QCoro::Task<void> removeEntries(QStringList keys);
    // Empties the store: the entries the index names, then `known` (names
    // that may be stored even when the index cannot be read), then the
    // index. An unreadable index does not stop it; every name is tried, and
    // the first failure to delete is raised afterwards.
    static QCoro::Task<void> removeEverything(QStringList known);

    // The keyring service name the entries are filed under.
    static QString serviceName();
    static void setServiceName(const QString &name);
    // Replaces the backend (nullptr restores the keyring).
    static void setBackend(std::shared_ptr<SecureStoreBackend> backend);

    static std::shared_ptr<SecureStoreBackend> makeKeychainBackend(const QString &service);
    // How long one operation waits for the keyring (60 s); tests shorten it.
    static std::chrono::milliseconds deadline();
    static void setDeadline(std::chrono::milliseconds limit);
    static const QString &indexKey();
};

} // namespace vk
