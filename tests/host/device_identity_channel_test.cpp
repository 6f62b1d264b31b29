/*
 * Tests how the host gets the machine's id and hands it to the app. machineIdFromFiles takes the
 * first file that is present and not empty, drops one trailing newline, and gives empty text when
 * the id has a control byte or a non-ASCII byte. The channel answers only the exact method name,
 * calls its reader on every call, and turns an empty id into the MACHINE_GUID_UNAVAILABLE error.
 * commandLineArguments drops the program name and turns each argument that is not valid UTF-8 into
 * empty text.
 */
#include "async_test.h"

#include "device_identity_channel.h"
#include "platform.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vk;
using namespace vk::host;

namespace {

// EXPECT_TRUE records a failed open but lets the test go on, so the path comes back in either
// case.
std::string writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path.toStdString();
}

// What the app sees when it asks the channel: the id, or the error code, or
// "missing" for the not-implemented reply.
QString ask(BinaryMessenger &messenger, const QString &method)
{
    // Each of the three possible outcomes becomes one text, so a test can compare the result, the
    // error code and the not-implemented reply alike.
    auto call = MethodChannel(&messenger, deviceIdentityChannelName).invokeMethod(method);
    try {
        return vktest::await(std::move(call)).toString();
    } catch (const PlatformChannelError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Windows did not provide a stable device ID."));
        EXPECT_FALSE(error.details().isValid());
        return error.code();
    } catch (const MissingPluginError &) {
        return QStringLiteral("missing");
    }
}

} // namespace

TEST(DeviceIdentityChannelTest, MachineIdFileContents)
{
    struct Case {
        const char *name;
        // The path names a file that is never created.
        std::optional<QByteArray> content; // nullopt: no such file
        std::string expected;
    };
    // "abc\n\n" gives "" because only one newline is dropped, and the "abc\n" that is left still
    // holds a control byte.
    const Case cases[] = {
        {"plain id", QByteArray("0123456789abcdef0123456789abcdef\n"), "0123456789abcdef0123456789abcdef"},
        {"no newline", QByteArray("ABC-def"), "ABC-def"},
        {"spaces kept", QByteArray("  abc def  \n"), "  abc def  "},
        {"only one newline removed", QByteArray("abc\n\n"), ""},
        {"tab", QByteArray("abc\tdef\n"), ""},
        {"non-ASCII byte", QByteArray("abc\xc3\xa9\n"), ""},
        {"DEL byte", QByteArray("abc\x7f"), ""},
    };
    for (const auto &c : cases) {
        // A fresh folder for each case keeps one case's file out of the next.
        QTemporaryDir dir;
        const std::string first =
            c.content ? writeFile(dir, "machine-id", *c.content) : dir.filePath("none").toStdString();
        EXPECT_EQ(platform::machineIdFromFiles({first}), c.expected) << c.name;
    }
}

TEST(DeviceIdentityChannelTest, FallsBackWhenTheFirstFileIsMissingOrEmpty)
{
    QTemporaryDir dir;
    const std::string missing = dir.filePath("missing").toStdString();
    const std::string empty = writeFile(dir, "empty", "");
    const std::string newlineOnly = writeFile(dir, "newline", "\n");
    const std::string second = writeFile(dir, "second", "feedface\n");
    const std::string bad = writeFile(dir, "bad", "bad\tid\n");
    EXPECT_EQ(platform::machineIdFromFiles({missing, second}), "feedface");
    EXPECT_EQ(platform::machineIdFromFiles({empty, second}), "feedface");
    EXPECT_EQ(platform::machineIdFromFiles({newlineOnly, second}), "feedface");
    EXPECT_EQ(platform::machineIdFromFiles({missing, empty}), "");
    // An id that is there but unusable is not replaced by another file's.
    EXPECT_EQ(platform::machineIdFromFiles({bad, second}), "");
    EXPECT_EQ(platform::machineIdFromFiles({}), "");
}

TEST(DeviceIdentityChannelTest, AnswersByExactMethodName)
{
    // The spaces around the id show that the channel passes the text on untrimmed.
    std::string guid = "  {6F9619FF-8B86-D011-B42D-00CF4FC964FF} ";
    int reads = 0;
    LocalMessenger messenger;
    // The reader captures guid by reference, so clearing guid later changes what the next call
    // returns.
    installDeviceIdentityChannel(messenger, [&] {
        ++reads;
        return guid;
    });
    // The text goes back unchanged; the app trims and lowers it.
    EXPECT_EQ(ask(messenger, "getStableDeviceId"), QString::fromStdString(guid));
    EXPECT_EQ(reads, 1);
    // Near misses in case, spacing or length, and the empty name, all get the not-implemented
    // reply, and the count of reads stays at 1.
    for (const char *other :
         {"getstabledeviceid", "GetStableDeviceId", "getStableDeviceId ", " getStableDeviceId", "getStableDeviceI", ""})
        EXPECT_EQ(ask(messenger, other), QStringLiteral("missing")) << '"' << other << '"';
    EXPECT_EQ(reads, 1);

    // Every call reads afresh: an id that goes away gives the error.
    guid.clear();
    EXPECT_EQ(ask(messenger, "getStableDeviceId"), QStringLiteral("MACHINE_GUID_UNAVAILABLE"));
    EXPECT_EQ(reads, 2);
}

TEST(DeviceIdentityChannelTest, ThroughTheBridgeWithTheMachinesOwnId)
{
    LocalMessenger host;
    installDeviceIdentityChannel(host, platform::readMachineGuid);
    BridgeMessenger app(host.bridge());
    // Makes the bridge the default messenger behind deviceIdentityChannel(). The EXPECT checks do
    // not return early, so the reset at the end always runs.
    setHostMessenger(&app);
    const std::string expected = platform::readMachineGuid();
    auto call = deviceIdentityChannel().invokeMethod("getStableDeviceId");
    // The expected result depends on the machine: with no id the call must fail, and otherwise it
    // must give the same id the reader gives.
    if (expected.empty()) {
        EXPECT_THROW(vktest::await(std::move(call)), PlatformChannelError);
    } else {
        EXPECT_EQ(vktest::await(std::move(call)), QString::fromStdString(expected));
    }
    setHostMessenger(nullptr);
}

TEST(HostPlatformTest, ArgumentsThatAreNotTextBecomeEmpty)
{
    std::string program = "velmora_kestrova";
    std::string plain = "--flag";
    std::string accented = "caf\xc3\xa9";
    std::string broken = "ab\xff";
    std::string overlong = "\xc0\xaf";
    std::string surrogate = "\xed\xa0\x80";
    std::string emoji = "\xf0\x9f\x8e\xac";
    // Seven entries, with argv[0] dropped: the lone 0xFF byte, the overlong encoding and the
    // surrogate each become "", while the four-byte emoji is kept.
    char *argv[] = {program.data(),  plain.data(),     accented.data(), broken.data(),
                    overlong.data(), surrogate.data(), emoji.data()};
    const auto arguments = platform::commandLineArguments(7, argv);
    EXPECT_EQ(arguments, (std::vector<std::string>{"--flag", "caf\xc3\xa9", "", "", "", "\xf0\x9f\x8e\xac"}));
    // A count of one leaves only the program name, so no arguments come back.
    EXPECT_TRUE(platform::commandLineArguments(1, argv).empty());
}
