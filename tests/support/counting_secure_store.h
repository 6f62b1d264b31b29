#pragma once

#include "base/errors.h"
#include "base/secure_store.h"

#include <QHash>
#include <QSet>

#include <QCoroTask>

#include <optional>

namespace vktest {

// The real keyring, counting the writes each key gets: the keyring itself
// cannot tell how often an entry was written. Reads of the keys in
// `failingReads` fail as a backend failure would.
class CountingSecureStoreBackend final : public vk::SecureStoreBackend {
public:
    CountingSecureStoreBackend() : m_real(vk::SecureStore::makeKeychainBackend(vk::SecureStore::serviceName())) {}

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (failingReads.contains(key))
            throw vk::StorageError(QStringLiteral("The secure store is unavailable."));
        auto read = m_real->read(std::move(key));
        co_return co_await std::move(read);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        ++writes[key];
        auto write = m_real->write(std::move(key), std::move(value));
        co_await std::move(write);
    }
    QCoro::Task<void> remove(QString key) override
    {
        auto remove = m_real->remove(std::move(key));
        co_await std::move(remove);
    }

    QHash<QString, int> writes;
    QSet<QString> failingReads;

private:
    std::shared_ptr<vk::SecureStoreBackend> m_real;
};

} // namespace vktest
