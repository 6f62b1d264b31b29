#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace vk {

// A counter whose tokens go stale when a newer piece of work starts.
// Copying a Generation shares the counter.
class Generation {
public:
    class Token {
    public:
        bool isCurrent() const { return m_counter && *m_counter == m_value; }
        explicit operator bool() const { return isCurrent(); }

    private:
        friend class Generation;
        Token(std::shared_ptr<quint64> counter, quint64 value) : m_counter(std::move(counter)), m_value(value) {}
        std::shared_ptr<quint64> m_counter;
        quint64 m_value;
    };

    // Starts new work: every older token goes stale.
    Token next() { return Token(m_counter, ++*m_counter); }
    // A token for the work already current.
    Token current() const { return Token(m_counter, *m_counter); }
    // Makes every outstanding token stale.
    void invalidate() { ++*m_counter; }

private:
    std::shared_ptr<quint64> m_counter = std::make_shared<quint64>(0);
};

// Taken before a co_await and checked after it: the continuation may go on
// only while the owner still lives and, when a generation is given, the work
// is still the newest. Usage:
//     const AsyncGuard guard(this, m_loads);
//     auto result = co_await load();
//     if (!guard) co_return;
class AsyncGuard {
public:
    explicit AsyncGuard(const QObject *owner) : m_owner(owner) {}
    AsyncGuard(const QObject *owner, Generation &generation) : m_owner(owner), m_token(generation.next()) {}
    AsyncGuard(const QObject *owner, const Generation::Token &token) : m_owner(owner), m_token(token) {}
    // For static services that have no owning object.
    explicit AsyncGuard(Generation &generation) : m_hasOwner(false), m_token(generation.next()) {}

    bool alive() const
    {
        if (m_hasOwner && m_owner.isNull())
            return false;
        return !m_token || m_token->isCurrent();
    }
    explicit operator bool() const { return alive(); }

private:
    bool m_hasOwner = true;
    QPointer<const QObject> m_owner;
    std::optional<Generation::Token> m_token;
};

} // namespace vk
