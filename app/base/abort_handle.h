#pragma once

#include <QObject>

#include <memory>

namespace vk {

// Handed down to a lookup so its caller can cut it short: the network reply
// in flight is aborted and the lookup gives nothing. One-shot.
class AbortHandle : public QObject {
    Q_OBJECT
public:
    static std::shared_ptr<AbortHandle> make() { return std::make_shared<AbortHandle>(); }

    bool aborted() const { return m_aborted; }
    void abort()
    {
        if (m_aborted)
            return;
        m_aborted = true;
        Q_EMIT abortRequested();
    }

Q_SIGNALS:
    void abortRequested();

private:
    bool m_aborted = false;
};

using AbortHandlePtr = std::shared_ptr<AbortHandle>;

} // namespace vk
