#pragma once

#include "base/errors.h"
#include "base/host_bridge.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace vk {

inline const QString deviceIdentityChannelName = QStringLiteral("com.velmora.kestrova/device_identity");

// An error answer of a channel: its code, message and details unchanged.
class PlatformChannelError : public AppError {
public:
    PlatformChannelError(QString code, QString message, QVariant details = {});
    const char *kind() const noexcept override { return "PlatformException"; }
    const QString &code() const noexcept { return m_code; }
    const QVariant &details() const noexcept { return m_details; }

private:
    QString m_code;
    QVariant m_details;
};

// No handler answered the call (no channel, or the method is not implemented).
class MissingPluginError : public AppError {
public:
    using AppError::AppError;
    const char *kind() const noexcept override { return "MissingPluginException"; }
};

struct MethodCall {
    QString method;
    QVariant arguments;
};

// Tagged binary form of the values a channel carries: null, bool, integer
// (64-bit), double, text, list and text-keyed map, little-endian.
class ChannelCodec {
public:
    // Raises ArgumentError for a value of another type.
    static QByteArray encode(const QVariant &value);
    // Raises FormatError for malformed bytes.
    static QVariant decode(const QByteArray &bytes);

    static QByteArray encodeMethodCall(const MethodCall &call);
    static MethodCall decodeMethodCall(const QByteArray &bytes);

    // Reply envelopes. An empty reply is the "not implemented" answer.
    static QByteArray encodeSuccess(const QVariant &value);
    static QByteArray encodeError(const QString &code, const QString &message, const QVariant &details = {});
    // The success value; raises PlatformChannelError for an error envelope,
    // MissingPluginError for an empty reply and FormatError for malformed bytes.
    static QVariant decodeReply(const QByteArray &reply);
};

using BinaryReply = std::function<void(const QByteArray &reply)>;
using BinaryHandler = std::function<void(const QByteArray &message, BinaryReply reply)>;

// Messages keyed by channel name. Every message gets exactly one reply.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    virtual void send(const QString &channel, const QByteArray &message, BinaryReply reply) = 0;
    // An empty handler removes the channel's handler.
    virtual void setMessageHandler(const QString &channel, BinaryHandler handler) = 0;
};

// A messenger within one process: a message to a channel without a handler
// gets the empty reply. The host owns one; tests use one directly.
class LocalMessenger final : public BinaryMessenger {
public:
    void send(const QString &channel, const QByteArray &message, BinaryReply reply) override;
    void setMessageHandler(const QString &channel, BinaryHandler handler) override;
    bool hasHandler(const QString &channel) const { return m_handlers.contains(channel); }

    // The C view of this messenger that the host hands to the app library.
    // Valid while this object lives.
    const VkMessenger *bridge();

private:
    QHash<QString, BinaryHandler> m_handlers;
    VkMessenger m_bridge{};
};

// The host's messenger as the app library sees it through the C bridge.
class BridgeMessenger final : public BinaryMessenger {
public:
    explicit BridgeMessenger(const VkMessenger *bridge);
    ~BridgeMessenger() override;
    void send(const QString &channel, const QByteArray &message, BinaryReply reply) override;
    void setMessageHandler(const QString &channel, BinaryHandler handler) override;

private:
    const VkMessenger *m_bridge;
    QHash<QString, std::shared_ptr<BinaryHandler>> m_handlers;
};

// The answer object handed to a method-call handler. Only the first answer
// counts; one dropped without an answer replies "not implemented", so no
// caller waits for ever.
class MethodResult {
public:
    explicit MethodResult(BinaryReply reply);
    void success(const QVariant &value = {});
    void error(const QString &code, const QString &message, const QVariant &details = {});
    void notImplemented();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Method calls over a messenger channel.
class MethodChannel {
public:
    using Handler = std::function<void(const MethodCall &call, MethodResult result)>;

    MethodChannel(BinaryMessenger *messenger, QString name);
    const QString &name() const { return m_name; }

    // An empty handler removes it. A handler that throws answers the error
    // "error" with the exception's text.
    void setMethodCallHandler(Handler handler);

    // Calls back with the raw reply (empty when nothing answered).
    void invokeMethod(const QString &method, const QVariant &arguments, BinaryReply onReply) const;
    // The success value; raises as ChannelCodec::decodeReply does, and
    // MissingPluginError when there is no messenger.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

private:
    BinaryMessenger *m_messenger;
    QString m_name;
};

// The messenger of the host that started the app library (set by the entry);
// null outside the host, unless a test installs one.
BinaryMessenger *hostMessenger();
void setHostMessenger(BinaryMessenger *messenger);

// The device-identity channel on the host's messenger.
MethodChannel deviceIdentityChannel();

} // namespace vk
