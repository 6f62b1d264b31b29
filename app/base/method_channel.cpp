/*
 * Turns channel values into a tagged little-endian byte form and back, then builds method calls
 * and success or error reply envelopes on top of that codec. The messengers route those bytes by
 * channel name: LocalMessenger dispatches inside the process and exposes itself as a C function
 * table, while BridgeMessenger wraps such a table from the other side. MethodChannel decodes
 * incoming calls for a handler and answers through MethodResult, whose shared state replies
 * exactly once. The awaitable invokeMethod waits for the reply through ReplyWait, and a
 * process-wide host messenger pointer is stored and read by free functions.
 */
#include "base/method_channel.h"

#include <QStringDecoder>
#include <QtEndian>

#include <coroutine>
#include <cstring>
#include <limits>
#include <optional>

namespace vk {

// The message goes to AppError; the channel's code and details are kept beside it unchanged.
PlatformChannelError::PlatformChannelError(QString code, QString message, QVariant details)
    : AppError(std::move(message)), m_code(std::move(code)), m_details(std::move(details))
{
}

namespace {

// One tag byte precedes every encoded value; putValue and Reader::value share this numbering, so a
// change to one must be made in both.
enum Tag : quint8 {
    tagNull = 0,
    tagTrue = 1,
    tagFalse = 2,
    tagInt = 3,
    tagDouble = 4,
    tagString = 5,
    tagList = 6,
    tagMap = 7,
};

// The first byte of a reply: success is followed by one value, error by three (code, message,
// details).
enum Envelope : quint8 { envelopeSuccess = 0, envelopeError = 1 };

// Deep enough for any real reply, shallow enough that hostile bytes cannot
// exhaust the stack.
constexpr int maxDepth = 64;

// Writes a 4-byte little-endian unsigned count: the UTF-8 byte length for text, the item count for
// a list and the pair count for a map. For example, 3 becomes the bytes 03 00 00 00.
void putSize(QByteArray &out, qsizetype size)
{
    if (size > 0xFFFFFFFFLL)
        throw ArgumentError(QStringLiteral("Channel value too large"));
    char bytes[4];
    qToLittleEndian(quint32(size), bytes);
    out.append(bytes, 4);
}

// The depth starts at 0 for the top value and grows by one per list or map level; the first value
// past depth 64 throws.
void putValue(QByteArray &out, const QVariant &value, int depth)
{
    if (depth > maxDepth)
        throw ArgumentError(QStringLiteral("Channel value nested too deeply"));
    if (!value.isValid() || value.isNull()) {
        out.append(char(tagNull));
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        out.append(char(value.toBool() ? tagTrue : tagFalse));
        return;
    // Every narrower integer type is widened to a signed 64-bit value; an unsigned 32-bit value
    // always fits.
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt: {
        char bytes[8];
        qToLittleEndian(qint64(value.toLongLong()), bytes);
        out.append(char(tagInt));
        out.append(bytes, 8);
        return;
    }
    // Values above the signed 64-bit maximum, such as 2^63, cannot be carried and are rejected
    // rather than wrapped to a negative number.
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        if (v > qulonglong(std::numeric_limits<qint64>::max()))
            throw ArgumentError(QStringLiteral("Channel integer out of range"));
        char bytes[8];
        qToLittleEndian(qint64(v), bytes);
        out.append(char(tagInt));
        out.append(bytes, 8);
        return;
    }
    // A float is widened to double; its bit pattern is copied through memcpy and written as a
    // little-endian 64-bit word.
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        char bytes[8];
        qToLittleEndian(bits, bytes);
        out.append(char(tagDouble));
        out.append(bytes, 8);
        return;
    }
    // The length counts UTF-8 bytes, not characters: "é" is written as length 2.
    case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
        out.append(char(tagString));
        putSize(out, utf8.size());
        out.append(utf8);
        return;
    }
    // A string list goes through toList, so each item is encoded as a text value under the list
    // tag.
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        out.append(char(tagList));
        putSize(out, list.size());
        for (const auto &item : list)
            putValue(out, item, depth + 1);
        return;
    }
    // QVariantMap iterates in key order, so one map always yields the same bytes; keys are written
    // as text values, which the reader demands.
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out.append(char(tagMap));
        putSize(out, map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            putValue(out, it.key(), depth + 1);
            putValue(out, it.value(), depth + 1);
        }
        return;
    }
    // Any type without a case here, for example a QByteArray, raises ArgumentError naming the
    // type.
    default:
        throw ArgumentError(QStringLiteral("Channel cannot carry a value of type ") +
                            QString::fromLatin1(value.metaType().name()));
    }
}

// A cursor over borrowed bytes, which must outlive it. Every read checks the remaining length
// first, and any malformed input ends in FormatError through fail().
class Reader {
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}

    bool atEnd() const { return m_pos == m_bytes.size(); }

    quint8 byte()
    {
        need(1);
        return quint8(m_bytes[m_pos++]);
    }

    QByteArray take(qsizetype n)
    {
        need(n);
        QByteArray part = m_bytes.mid(m_pos, n);
        m_pos += n;
        return part;
    }

    // With 100 bytes in all and the cursor at 10 after the count, a count of 95 exceeds the 90
    // left and fails. This keeps a lying count from driving a huge reserve or loop.
    qsizetype size()
    {
        const QByteArray raw = take(4);
        const quint32 n = qFromLittleEndian<quint32>(raw.constData());
        // Every element takes at least one byte, so a count beyond the rest is malformed.
        if (qsizetype(n) > m_bytes.size() - m_pos)
            fail();
        return qsizetype(n);
    }

    // Uses the same depth limit as encoding, so deeply nested input throws instead of recursing
    // without bound.
    QVariant value(int depth)
    {
        if (depth > maxDepth)
            fail();
        switch (byte()) {
        case tagNull:
            return {};
        case tagTrue:
            return true;
        case tagFalse:
            return false;
        case tagInt:
            // Every integer comes back as qint64, whatever narrower type was encoded.
            return qint64(qFromLittleEndian<qint64>(take(8).constData()));
        case tagDouble: {
            const quint64 bits = qFromLittleEndian<quint64>(take(8).constData());
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case tagString:
            return text(take(size()));
        case tagList: {
            const qsizetype n = size();
            QVariantList list;
            // The reserve is bounded because size() has already capped n at the bytes left.
            list.reserve(n);
            for (qsizetype i = 0; i < n; ++i)
                list.append(value(depth + 1));
            return list;
        }
        // A non-text key fails. For a repeated key, the later insert overwrites the earlier value.
        case tagMap: {
            const qsizetype n = size();
            QVariantMap map;
            for (qsizetype i = 0; i < n; ++i) {
                const QVariant key = value(depth + 1);
                if (key.typeId() != QMetaType::QString)
                    fail();
                map.insert(key.toString(), value(depth + 1));
            }
            return map;
        }
        // An unknown tag byte is malformed.
        default:
            fail();
        }
    }

    [[noreturn]] static void fail() { throw FormatError(QStringLiteral("Malformed channel message")); }

private:
    // Comparing against the remaining length, not m_pos + n, keeps a huge n from overflowing; a
    // negative n also fails.
    void need(qsizetype n) const
    {
        if (n < 0 || m_bytes.size() - m_pos < n)
            fail();
    }

    // Invalid UTF-8 fails instead of being replaced with substitution characters.
    static QString text(const QByteArray &utf8)
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString result = decoder(utf8);
        if (decoder.hasError())
            fail();
        return result;
    }

    const QByteArray &m_bytes;
    qsizetype m_pos = 0;
};

} // namespace

QByteArray ChannelCodec::encode(const QVariant &value)
{
    QByteArray out;
    putValue(out, value, 0);
    return out;
}

// The whole buffer must hold exactly one value; trailing bytes make it malformed.
QVariant ChannelCodec::decode(const QByteArray &bytes)
{
    Reader reader(bytes);
    QVariant value = reader.value(0);
    if (!reader.atEnd())
        Reader::fail();
    return value;
}

QByteArray ChannelCodec::encodeMethodCall(const MethodCall &call)
{
    QByteArray out;
    putValue(out, call.method, 0);
    putValue(out, call.arguments, 0);
    return out;
}

// The method name must be text; the arguments may be any carried value, null included.
MethodCall ChannelCodec::decodeMethodCall(const QByteArray &bytes)
{
    Reader reader(bytes);
    const QVariant method = reader.value(0);
    if (method.typeId() != QMetaType::QString)
        Reader::fail();
    QVariant arguments = reader.value(0);
    if (!reader.atEnd())
        Reader::fail();
    return {method.toString(), std::move(arguments)};
}

QByteArray ChannelCodec::encodeSuccess(const QVariant &value)
{
    QByteArray out(1, char(envelopeSuccess));
    putValue(out, value, 0);
    return out;
}

QByteArray ChannelCodec::encodeError(const QString &code, const QString &message, const QVariant &details)
{
    QByteArray out(1, char(envelopeError));
    putValue(out, code, 0);
    putValue(out, message, 0);
    putValue(out, details, 0);
    return out;
}

// An empty reply is the "not implemented" answer that the messengers and
// MethodResult::notImplemented send.
QVariant ChannelCodec::decodeReply(const QByteArray &reply)
{
    if (reply.isEmpty())
        throw MissingPluginError(QStringLiteral("No implementation found for the method"));
    Reader reader(reply);
    const quint8 envelope = reader.byte();
    if (envelope == envelopeSuccess) {
        QVariant value = reader.value(0);
        if (!reader.atEnd())
            Reader::fail();
        return value;
    }
    if (envelope != envelopeError)
        Reader::fail();
    const QVariant code = reader.value(0);
    const QVariant message = reader.value(0);
    QVariant details = reader.value(0);
    // A null message (decoded as an invalid variant) is allowed and becomes empty text; the code
    // must be text.
    if (!reader.atEnd() || code.typeId() != QMetaType::QString ||
        (message.isValid() && message.typeId() != QMetaType::QString))
        Reader::fail();
    throw PlatformChannelError(code.toString(), message.toString(), std::move(details));
}

// --- messengers -----------------------------------------------------------

void LocalMessenger::send(const QString &channel, const QByteArray &message, BinaryReply reply)
{
    // With no handler, the empty reply is sent at once, before send returns.
    const auto it = m_handlers.constFind(channel);
    if (it == m_handlers.cend()) {
        if (reply)
            reply({});
        return;
    }
    // A copy: the handler may replace itself while it runs.
    const BinaryHandler handler = *it;
    // A missing reply is replaced by a no-op, so the handler can always call it.
    handler(message, reply ? std::move(reply) : BinaryReply([](const QByteArray &) {}));
}

void LocalMessenger::setMessageHandler(const QString &channel, BinaryHandler handler)
{
    if (handler)
        m_handlers.insert(channel, std::move(handler));
    else
        m_handlers.remove(channel);
}

namespace {

// Pairs a C reply callback with its user data so a lambda can capture both by value.
struct CReply {
    VkReplyFn fn;
    void *data;
};

struct CHandler {
    VkMessageHandlerFn fn;
    void *data;
};

// The reply data is a heap BinaryReply made by the sender. Taking it into unique_ptr deletes it
// after this first call, so the C side must call this exactly once for each such pointer.
void replyToBinary(void *replyData, const unsigned char *bytes, size_t size)
{
    std::unique_ptr<BinaryReply> reply(static_cast<BinaryReply *>(replyData));
    if (*reply)
        (*reply)(QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(size)));
}

} // namespace

// Fills the table on each call with context set to this object; the table's functions cast the
// context back and forward to send and setMessageHandler.
const VkMessenger *LocalMessenger::bridge()
{
    m_bridge.context = this;
    m_bridge.send = [](void *context, const char *channel, const unsigned char *bytes, size_t size, VkReplyFn reply,
                       void *replyData) {
        auto *self = static_cast<LocalMessenger *>(context);
        const CReply answer{reply, replyData};
        // The reply forwards the bytes to the C callback; a null callback drops the reply.
        self->send(QString::fromUtf8(channel), QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(size)),
                   [answer](const QByteArray &r) {
                       if (answer.fn)
                           answer.fn(answer.data, reinterpret_cast<const unsigned char *>(r.constData()),
                                     size_t(r.size()));
                   });
    };
    m_bridge.setMessageHandler = [](void *context, const char *channel, VkMessageHandlerFn handler, void *handlerData) {
        auto *self = static_cast<LocalMessenger *>(context);
        if (!handler) {
            self->setMessageHandler(QString::fromUtf8(channel), {});
            return;
        }
        const CHandler target{handler, handlerData};
        self->setMessageHandler(QString::fromUtf8(channel), [target](const QByteArray &m, BinaryReply reply) {
            // A heap copy of the reply goes to the C handler as its reply data and is freed by
            // replyToBinary when it answers.
            auto *heldReply = new BinaryReply(std::move(reply));
            target.fn(target.data, reinterpret_cast<const unsigned char *>(m.constData()), size_t(m.size()),
                      replyToBinary, heldReply);
        });
    };
    return &m_bridge;
}

BridgeMessenger::BridgeMessenger(const VkMessenger *bridge) : m_bridge(bridge) {}

// Unregisters every channel it registered, so the host does not keep calling handlers whose data
// is freed with m_handlers.
BridgeMessenger::~BridgeMessenger()
{
    if (!m_bridge)
        return;
    for (auto it = m_handlers.cbegin(); it != m_handlers.cend(); ++it)
        m_bridge->setMessageHandler(m_bridge->context, it.key().toUtf8().constData(), nullptr, nullptr);
}

void BridgeMessenger::send(const QString &channel, const QByteArray &message, BinaryReply reply)
{
    // Without a bridge or send function, the call gets the empty "not implemented" reply at once.
    if (!m_bridge || !m_bridge->send) {
        if (reply)
            reply({});
        return;
    }
    auto *heldReply = new BinaryReply(std::move(reply));
    m_bridge->send(m_bridge->context, channel.toUtf8().constData(),
                   reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()), replyToBinary,
                   heldReply);
}

void BridgeMessenger::setMessageHandler(const QString &channel, BinaryHandler handler)
{
    if (!m_bridge || !m_bridge->setMessageHandler)
        return;
    const QByteArray name = channel.toUtf8();
    if (!handler) {
        m_handlers.remove(channel);
        m_bridge->setMessageHandler(m_bridge->context, name.constData(), nullptr, nullptr);
        return;
    }
    // The shared_ptr in m_handlers keeps the handler alive while its raw pointer is registered as
    // handlerData; replacing or removing the entry frees it.
    auto held = std::make_shared<BinaryHandler>(std::move(handler));
    m_handlers.insert(channel, held);
    m_bridge->setMessageHandler(
        m_bridge->context, name.constData(),
        [](void *handlerData, const unsigned char *bytes, size_t size, VkReplyFn reply, void *replyData) {
            const auto &target = *static_cast<BinaryHandler *>(handlerData);
            const CReply answer{reply, replyData};
            target(QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(size)), [answer](const QByteArray &r) {
                answer.fn(answer.data, reinterpret_cast<const unsigned char *>(r.constData()), size_t(r.size()));
            });
        },
        held.get());
}

// --- method channel ---------------------------------------------------------

struct MethodResult::State {
    // Copies of a MethodResult share this state (handlers receive it by value), so the destructor
    // runs when the last copy goes away.
    BinaryReply reply;
    bool answered = false;

    void answer(const QByteArray &bytes)
    {
        // Only the first answer is sent; later ones are ignored.
        if (answered)
            return;
        answered = true;
        if (reply)
            reply(bytes);
    }
    // Dropping every copy without an answer sends the empty reply, so the caller is never left
    // waiting.
    ~State() { answer({}); }
};

MethodResult::MethodResult(BinaryReply reply) : m_state(std::make_shared<State>())
{
    m_state->reply = std::move(reply);
}

void MethodResult::success(const QVariant &value)
{
    m_state->answer(ChannelCodec::encodeSuccess(value));
}

void MethodResult::error(const QString &code, const QString &message, const QVariant &details)
{
    m_state->answer(ChannelCodec::encodeError(code, message, details));
}

void MethodResult::notImplemented()
{
    m_state->answer({});
}

MethodChannel::MethodChannel(BinaryMessenger *messenger, QString name) : m_messenger(messenger), m_name(std::move(name))
{
}

// Without a messenger, nothing is registered.
void MethodChannel::setMethodCallHandler(Handler handler)
{
    if (!m_messenger)
        return;
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    m_messenger->setMessageHandler(m_name,
                                   [handler = std::move(handler)](const QByteArray &message, BinaryReply reply) {
                                       // A malformed call gets the empty "not implemented" reply,
                                       // not an error envelope.
                                       MethodCall call;
                                       try {
                                           call = ChannelCodec::decodeMethodCall(message);
                                       } catch (const FormatError &) {
                                           reply({});
                                           return;
                                       }
                                       MethodResult result(std::move(reply));
                                       try {
                                           handler(call, result);
                                       } catch (const std::exception &error) {
                                           // If the handler answered before throwing, this error
                                           // is dropped, since only the first answer counts.
                                           result.error(QStringLiteral("error"), errorText(error));
                                       }
                                   });
}

// Without a messenger, onReply gets the empty reply at once.
void MethodChannel::invokeMethod(const QString &method, const QVariant &arguments, BinaryReply onReply) const
{
    if (!m_messenger) {
        if (onReply)
            onReply({});
        return;
    }
    m_messenger->send(m_name, ChannelCodec::encodeMethodCall({method, arguments}), std::move(onReply));
}

namespace {

// Waits for one reply, which may come before the wait starts (a handler that
// answers at once) or later.
struct ReplyWait {
    // Shared by the reply callback and the awaiter, so whichever runs first leaves its part for
    // the other.
    struct State {
        std::optional<QByteArray> reply;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> state;

    // A reply that arrived during send makes the await finish without suspending.
    bool await_ready() const noexcept { return state->reply.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    QByteArray await_resume() const { return *state->reply; }
};

} // namespace

// The parameters are taken by value so the coroutine frame keeps its own copies after the caller
// returns.
QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const
{
    if (!m_messenger)
        throw MissingPluginError(QStringLiteral("No host messenger for channel ") + m_name);
    const QByteArray message = ChannelCodec::encodeMethodCall({method, arguments});
    auto state = std::make_shared<ReplyWait::State>();
    m_messenger->send(m_name, message, [state](const QByteArray &reply) {
        // A second reply is ignored.
        if (state->reply)
            return;
        state->reply = reply;
        // The waiter is cleared before it resumes, so one suspension is resumed at most once.
        if (auto waiter = std::exchange(state->waiter, {}))
            waiter.resume();
    });
    // A named awaiter: GCC 12 may destroy a temporary of a co_await
    // expression twice, which here released the shared state twice.
    ReplyWait wait{std::move(state)};
    const QByteArray reply = co_await wait;
    // Errors and empty replies raise from decodeReply and propagate through the task.
    co_return ChannelCodec::decodeReply(reply);
}

namespace {
// A plain pointer with no synchronization and no ownership; whoever sets it keeps the messenger
// alive.
BinaryMessenger *g_hostMessenger = nullptr;
}

BinaryMessenger *hostMessenger()
{
    return g_hostMessenger;
}

void setHostMessenger(BinaryMessenger *messenger)
{
    g_hostMessenger = messenger;
}

// Builds a new channel on the current host messenger at each call; with a null messenger, its
// calls fail as MethodChannel describes.
MethodChannel deviceIdentityChannel()
{
    return MethodChannel(g_hostMessenger, deviceIdentityChannelName);
}

} // namespace vk
