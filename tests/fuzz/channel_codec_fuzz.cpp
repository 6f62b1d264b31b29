// The method-channel codec on bytes from the other side of the bridge: every
// message decodes or fails with our error, and whatever decodes encodes
// again to bytes that read back the same.
#include "base/errors.h"
#include "base/method_channel.h"
#include "fuzz_support.h"

namespace {
void writeSeeds(const QString &dir)
{
    using vk::ChannelCodec;
    const QVariantMap identity{{QStringLiteral("mac"), QStringLiteral("00:1a:2b:3c:4d:5e")},
                               {QStringLiteral("key"), QStringLiteral("VKSTRV0123")},
                               {QStringLiteral("generation"), qint64(3)}};
    vkfuzz::writeSeed(dir, QStringLiteral("call"),
                      ChannelCodec::encodeMethodCall({QStringLiteral("getDeviceIdentity"), QVariant()}));
    vkfuzz::writeSeed(dir, QStringLiteral("call-with-arguments"),
                      ChannelCodec::encodeMethodCall({QStringLiteral("setVolume"), QVariantList{0.5, true}}));
    vkfuzz::writeSeed(dir, QStringLiteral("success"), ChannelCodec::encodeSuccess(identity));
    vkfuzz::writeSeed(dir, QStringLiteral("error"),
                      ChannelCodec::encodeError(QStringLiteral("UNAVAILABLE"), QStringLiteral("No machine id"),
                                                QVariantList{QStringLiteral("/etc/machine-id"), qint64(-2)}));
    vkfuzz::writeSeed(dir, QStringLiteral("nested"),
                      ChannelCodec::encode(QVariantList{QVariantMap{{QStringLiteral("a"), QVariantList{1.5, false}}},
                                                        QString::fromUtf8("Espa\xc3\xb1"
                                                                          "a"),
                                                        QVariant()}));
}

// Encodes a decoded value and checks that it reads back to the same bytes.
void checkRoundTrip(const QVariant &value)
{
    QByteArray once;
    try {
        once = vk::ChannelCodec::encode(value);
    } catch (const vk::ArgumentError &error) {
        vkfuzz::fail("a decoded value cannot be encoded", error.message());
    }
    if (vk::ChannelCodec::encode(vk::ChannelCodec::decode(once)) != once)
        vkfuzz::fail("an encoded value does not read back the same");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using vk::ChannelCodec;
    const QByteArray bytes = vkfuzz::bytes(data, size);
    try {
        checkRoundTrip(ChannelCodec::decode(bytes));
    } catch (const vk::FormatError &) {
    }
    try {
        const vk::MethodCall call = ChannelCodec::decodeMethodCall(bytes);
        checkRoundTrip(call.arguments);
    } catch (const vk::FormatError &) {
    }
    try {
        checkRoundTrip(ChannelCodec::decodeReply(bytes));
    } catch (const vk::PlatformChannelError &error) {
        checkRoundTrip(error.details());
    } catch (const vk::MissingPluginError &) {
    } catch (const vk::FormatError &) {
    }
    return 0;
}
