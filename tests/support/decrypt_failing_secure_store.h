#pragma once

#include "base/errors.h"
#include "base/secure_store.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace vktest {

// A keyring whose entries can no longer be decrypted: reads and writes fail
// with a platform failure naming BAD_DECRYPT in its details until the store
// has been emptied (its index removed), then everything passes to the real
// keyring. QtKeychain never reports this failure, so only a stand-in shows it.
// With `recovers` false the failures go on after the emptying too.
class DecryptFailingSecureStoreBackend final : public vk::SecureStoreBackend {
public:
    explicit DecryptFailingSecureStoreBackend(bool recovers = true)
        : m_real(vk::SecureStore::makeKeychainBackend(vk::SecureStore::serviceName())), m_recovers(recovers)
    {
    }

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (!m_emptied)
            fail();
        auto read = m_real->read(std::move(key));
        co_return co_await std::move(read);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        if (!m_emptied)
            fail();
        ++writes;
        auto write = m_real->write(std::move(key), std::move(value));
        co_await std::move(write);
    }
    QCoro::Task<void> remove(QString key) override
    {
        ++removes;
        const bool index = key == vk::SecureStore::indexKey();
        auto remove = m_real->remove(std::move(key));
        co_await std::move(remove);
        if (index && m_recovers)
            m_emptied = true;
    }

    int failures = 0;
    int writes = 0;
    int removes = 0;

private:
    void fail()
    {
        ++failures;
        throw vk::StorageError(QStringLiteral("The secure store is unavailable."), QStringLiteral("-1"),
                               QStringLiteral("cipher: bad_decrypt"));
    }

    std::shared_ptr<vk::SecureStoreBackend> m_real;
    bool m_recovers;
    bool m_emptied = false;
};

} // namespace vktest
