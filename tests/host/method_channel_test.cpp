/*
 * Tests the channel codec and method channels end to end. The codec tests check four things:
 * supported values round-trip, with narrower integers widened to 64 bits; malformed or over-deep
 * bytes raise FormatError; unsupported values raise ArgumentError; and reply envelopes decode into
 * values or typed errors. The channel tests register one handler on a LocalMessenger and call it
 * both directly and through a BridgeMessenger built on the local bridge, so each kind of answer is
 * checked over both paths. vktest::await drives a returned call to completion and rethrows its
 * error. The last tests check that only the first answer counts and that late replies reach no
 * ended wait.
 */
#include "async_test.h"

#include "base/method_channel.h"

#include <QDateTime>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vk;

namespace {

// Turns hex text into bytes; QByteArray::fromHex skips characters that are not hex digits, so the
// spaces used below only group the fields for reading.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

TEST(ChannelCodecTest, ValuesSurviveARoundTrip)
{
    // The map mixes non-ASCII text with a nested list holding an integer, a double and a null, so
    // scalars inside nested containers are covered as well as at top level.
    const QVariantMap map{{"text", QStringLiteral("Ünïcode ✓")}, {"nested", QVariantList{1, 2.5, QVariant()}}};
    // The edges covered are both 64-bit limits, negative zero, a null string, whitespace that must
    // come back untrimmed, and empty as well as mixed containers.
    const QList<QVariant> values{
        QVariant(),
        true,
        false,
        qint64(0),
        qint64(-1),
        std::numeric_limits<qint64>::max(),
        std::numeric_limits<qint64>::min(),
        3.25,
        -0.0,
        QString(),
        QStringLiteral(" spaced \t"),
        QVariantList{},
        QVariantList{QStringLiteral("a"), true, QVariantMap{}},
        map,
    };
    for (const auto &value : values) {
        const QVariant back = ChannelCodec::decode(ChannelCodec::encode(value));
        EXPECT_EQ(back, value) << value.typeName();
    }
    // Narrower integers travel as 64-bit integers.
    EXPECT_EQ(ChannelCodec::decode(ChannelCodec::encode(int(7))).typeId(), QMetaType::LongLong);
}

TEST(ChannelCodecTest, MalformedBytesAreFormatErrors)
{
    // Each case breaks a different decoding rule, and every one must surface as FormatError rather
    // than as a partial value; the empty array checks that even a missing tag is reported this
    // way.
    const QList<QByteArray> cases{
        QByteArray(),                              // nothing
        hex("09"),                                 // unknown tag
        hex("03 0100"),                            // integer cut short
        hex("05 05000000 6162"),                   // text shorter than its size
        hex("05 02000000 c328"),                   // text that is not UTF-8
        hex("06 ffffffff"),                        // list count beyond the bytes
        hex("07 01000000 03 0100000000000000 00"), // map key that is not a text
        hex("00 00"),                              // trailing byte
    };
    for (const auto &bytes : cases)
        EXPECT_THROW(ChannelCodec::decode(bytes), FormatError) << bytes.toHex().toStdString();

    // Wraps one final value in 200 levels of the same list header; the shape is well formed and
    // only too deep, so the FormatError must come from a depth limit in the decoder set below 200
    // levels.
    QByteArray deep;
    for (int i = 0; i < 200; ++i)
        deep += hex("06 01000000");
    deep += hex("00");
    EXPECT_THROW(ChannelCodec::decode(deep), FormatError);
}

TEST(ChannelCodecTest, UnsupportedValuesAreRefused)
{
    // Refusal happens at encode time: a date-time has no place in the codec's set of types, and
    // the largest unsigned 64-bit value does not fit the signed 64-bit integer it carries.
    EXPECT_THROW(ChannelCodec::encode(QDateTime::currentDateTime()), ArgumentError);
    EXPECT_THROW(ChannelCodec::encode(QVariant::fromValue(std::numeric_limits<quint64>::max())), ArgumentError);
}

TEST(ChannelCodecTest, ReplyEnvelopes)
{
    // encodeSuccess and encodeError build the two envelopes that decodeReply unpacks; an empty
    // reply means no handler answered and maps to MissingPluginError, not to a format error.
    EXPECT_EQ(ChannelCodec::decodeReply(ChannelCodec::encodeSuccess(QStringLiteral("id"))), QStringLiteral("id"));
    EXPECT_THROW(ChannelCodec::decodeReply({}), MissingPluginError);
    try {
        ChannelCodec::decodeReply(ChannelCodec::encodeError("CODE", "A message.", QVariantList{1}));
        FAIL() << "no error raised";
    } catch (const PlatformChannelError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("CODE"));
        EXPECT_EQ(error.message(), QStringLiteral("A message."));
        EXPECT_EQ(error.details(), QVariant(QVariantList{1}));
        // An error envelope carries code, message and details unchanged into a
        // PlatformChannelError whose kind reads PlatformException.
        EXPECT_STREQ(error.kind(), "PlatformException");
    }
    // Envelopes that do not parse are format errors, kept apart from the missing-plugin case
    // above.
    EXPECT_THROW(ChannelCodec::decodeReply(hex("02 00")), FormatError);
    EXPECT_THROW(ChannelCodec::decodeReply(hex("01 00 00 00")), FormatError); // error code must be a text
}

TEST(MethodChannelTest, HandlerAnswersAreDeliveredOverEveryMessenger)
{
    LocalMessenger local;
    // The handler covers every way of answering: a value, an error, a thrown exception, no answer,
    // an answer from a 10 ms timer after the handler has returned, and notImplemented. The timer
    // lambda holds its own copy of the result.
    MethodChannel(&local, "test/channel").setMethodCallHandler([](const MethodCall &call, MethodResult result) {
        if (call.method == "echo")
            result.success(call.arguments);
        else if (call.method == "fail")
            result.error("BAD", "It failed.");
        else if (call.method == "throw")
            throw StateError("Broken handler");
        else if (call.method == "drop")
            return; // never answered
        else if (call.method == "later")
            QTimer::singleShot(10, [result]() mutable { result.success(QStringLiteral("late")); });
        else
            result.notImplemented();
    });

    // The app side reaches the host's messenger through the C bridge.
    BridgeMessenger bridged(local.bridge());
    // Both messengers reach the same registered handler, so each expectation below must hold
    // whether the call stays in process or crosses the C bridge.
    for (BinaryMessenger *messenger :
         {static_cast<BinaryMessenger *>(&local), static_cast<BinaryMessenger *>(&bridged)}) {
        const MethodChannel channel(messenger, "test/channel");
        auto echo = channel.invokeMethod("echo", QVariantMap{{"k", 1}});
        // The int argument comes back as qint64 because the codec widens narrower integers.
        EXPECT_EQ(vktest::await(std::move(echo)), QVariant(QVariantMap{{"k", qint64(1)}}));
        auto later = channel.invokeMethod("later");
        EXPECT_EQ(vktest::await(std::move(later)), QStringLiteral("late"));

        auto failing = channel.invokeMethod("fail");
        EXPECT_THROW(vktest::await(std::move(failing)), PlatformChannelError);
        // A handler that throws StateError reaches the caller as an error reply with code "error"
        // and the exception's message, instead of escaping.
        try {
            auto thrown = channel.invokeMethod("throw");
            vktest::await(std::move(thrown));
            ADD_FAILURE() << "no error raised";
        } catch (const PlatformChannelError &error) {
            EXPECT_EQ(error.code(), QStringLiteral("error"));
            EXPECT_EQ(error.message(), QStringLiteral("Broken handler"));
        }
        // notImplemented and a handler that returns without answering both end as
        // MissingPluginError, so a dropped result still ends the caller's wait instead of leaving
        // it open.
        for (const char *method : {"other", "drop"}) {
            auto missing = channel.invokeMethod(method);
            EXPECT_THROW(vktest::await(std::move(missing)), MissingPluginError) << method;
        }
        // A channel name with no handler registered fails the same way.
        auto nobody = MethodChannel(messenger, "test/nobody").invokeMethod("echo");
        EXPECT_THROW(vktest::await(std::move(nobody)), MissingPluginError);
    }
}

TEST(MethodChannelTest, OnlyTheFirstAnswerCounts)
{
    LocalMessenger local;
    // The handler answers three times in a row; the caller must see exactly one reply carrying the
    // first value, with the later error and notImplemented ignored.
    MethodChannel(&local, "c").setMethodCallHandler([](const MethodCall &, MethodResult result) {
        result.success(1);
        result.error("LATE", "ignored");
        result.notImplemented();
    });
    int replies = 0;
    // With a callback, invokeMethod hands over the raw reply bytes; here the handler answers
    // synchronously through the LocalMessenger, and the count is checked right after invokeMethod
    // returns.
    MethodChannel(&local, "c").invokeMethod("m", {}, [&](const QByteArray &reply) {
        ++replies;
        EXPECT_EQ(ChannelCodec::decodeReply(reply), QVariant(qint64(1)));
    });
    EXPECT_EQ(replies, 1);
}

TEST(MethodChannelTest, NoHostMessengerMeansNoHandler)
{
    // With no host messenger set, the device identity channel has nowhere to send, and the call
    // fails as MissingPluginError.
    setHostMessenger(nullptr);
    auto call = deviceIdentityChannel().invokeMethod("getStableDeviceId");
    EXPECT_THROW(vktest::await(std::move(call)), MissingPluginError);
}

namespace {

// A messenger that keeps each reply function after answering, so a second,
// late answer can be tried (the real messengers drop it after one reply).
class KeepingMessenger final : public BinaryMessenger {
public:
    bool answerAtOnce = true;
    QList<BinaryReply> kept;

    void send(const QString &, const QByteArray &, BinaryReply reply) override
    {
        // Every reply function is kept, even after it has answered, so the test can call it a
        // second time after its call has ended.
        kept.append(reply);
        // answerAtOnce answers inside send, before invokeMethod returns; otherwise a 5 ms timer
        // answers after the wait has begun.
        if (answerAtOnce)
            reply(ChannelCodec::encodeSuccess(QStringLiteral("first")));
        else
            QTimer::singleShot(5, [reply] { reply(ChannelCodec::encodeSuccess(QStringLiteral("first"))); });
    }
    // Registers nothing; only the sending side is used.
    void setMessageHandler(const QString &, BinaryHandler) override {}
};

} // namespace

TEST(MethodChannelTest, TheWaitOutlivesNeitherAnEarlyNorALateReply)
{
    // Each mode runs three calls, covering a reply that arrives before the wait starts and one
    // that arrives during it. Afterwards every kept reply fires again, and the test expects those
    // late answers to be ignored.
    for (const bool atOnce : {true, false}) {
        KeepingMessenger messenger;
        messenger.answerAtOnce = atOnce;
        const MethodChannel channel(&messenger, "c");
        for (int i = 0; i < 3; ++i) {
            auto call = channel.invokeMethod("m");
            EXPECT_EQ(vktest::await(std::move(call)), QStringLiteral("first")) << atOnce;
        }
        // The calls have ended; a second answer reaches state the reply
        // functions still share and is ignored.
        for (const BinaryReply &reply : std::as_const(messenger.kept))
            reply(ChannelCodec::encodeSuccess(QStringLiteral("second")));
    }
}
