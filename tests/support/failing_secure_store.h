#pragma once

#include "base/errors.h"
#include "base/secure_store.h"

#include <QCoroTask>

#include <optional>

namespace vktest {

// A keyring whose daemon went away, or one that fails only some operations:
// the real keyring cannot be made to fail on demand inside a test. A read
// that works finds nothing; a write or removal that works does nothing.
class FailingSecureStoreBackend final : public vk::SecureStoreBackend {
public:
    explicit FailingSecureStoreBackend(bool readsFail = true, bool writesFail = true)
        : m_readsFail(readsFail), m_writesFail(writesFail)
    {
    }
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        if (m_readsFail)
            throw vk::StorageError(QStringLiteral("The secure store is unavailable."));
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QString) override
    {
        if (m_writesFail)
            throw vk::StorageError(QStringLiteral("The secure store is unavailable."));
        co_return;
    }
    QCoro::Task<void> remove(QString) override
    {
        if (m_writesFail)
            throw vk::StorageError(QStringLiteral("The secure store is unavailable."));
        co_return;
    }

private:
    bool m_readsFail;
    bool m_writesFail;
};

// A keyring out of reach (no Secret Service, a refused unlock) as a process
// whose D-Bus session has a working keyring sees it: that the real keyring
// ends so is shown by the secure store's tests from processes of their own.
class UnreachableSecureStoreBackend final : public vk::SecureStoreBackend {
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw vk::SecureStoreUnavailable(QStringLiteral("5"));
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QString) override
    {
        throw vk::SecureStoreUnavailable(QStringLiteral("5"));
        co_return;
    }
    QCoro::Task<void> remove(QString) override
    {
        throw vk::SecureStoreUnavailable(QStringLiteral("5"));
        co_return;
    }
};

} // namespace vktest
