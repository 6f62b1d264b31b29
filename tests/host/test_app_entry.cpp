// A stand-in app library for the host's tests: it writes what the host handed
// it to the file named by VK_TEST_APP_REPORT and starts as VK_TEST_APP_MODE says.
#include "base/host_bridge.h"
#include "base/method_channel.h"

#include <QFile>
#include <QLabel>
#include <QTimer>

#include <cstdio>

namespace {

// Calls a method on the device identity channel and turns the reply into one line of text: the
// value, the error code, or missing. answer is read right after invokeMethod, so the text stays
// "no reply" if the callback has not run by then.
QString callReply(vk::BinaryMessenger &messenger, const QString &method)
{
    QString answer = QStringLiteral("no reply");
    vk::MethodChannel(&messenger, vk::deviceIdentityChannelName).invokeMethod(method, {}, [&](const QByteArray &reply) {
        try {
            answer = QStringLiteral("ok ") + vk::ChannelCodec::decodeReply(reply).toString();
        } catch (const vk::PlatformChannelError &error) {
            answer = QStringLiteral("error ") + error.code();
        } catch (const vk::MissingPluginError &) {
            answer = QStringLiteral("missing");
        }
    });
    return answer;
}

} // namespace

extern "C" VK_APP_EXPORT void *velmora_app_entry(const VkHostContext *host)
{
    // Created on the first entry and never deleted, so the bridge messenger stays alive for the
    // rest of the process.
    static auto &messenger = *new vk::BridgeMessenger(host->messenger);
    QFile report(QString::fromLocal8Bit(qgetenv("VK_TEST_APP_REPORT")));
    if (report.open(QIODevice::WriteOnly)) {
        report.write("argc " + QByteArray::number(host->argc) + "\n");
        for (int i = 0; i < host->argc; ++i)
            report.write("arg " + QByteArray(host->argv[i]).toHex() + "\n");
        for (int i = 0; i < host->pluginCount; ++i)
            report.write(QByteArray("plugin ") + host->plugins[i] + "\n");
        report.write("id " + callReply(messenger, QStringLiteral("getStableDeviceId")).toUtf8() + "\n");
        // The lower-case spelling checks that method names must match exactly.
        report.write("other " + callReply(messenger, QStringLiteral("getstabledeviceid")).toUtf8() + "\n");
        report.close();
    }

    const QByteArray mode = qgetenv("VK_TEST_APP_MODE");
    // The null mode returns no view, which is how this entry point refuses to start.
    if (mode == "null") {
        std::fprintf(stderr, "test app: refusing to start\n");
        return nullptr;
    }
    auto *view = new QLabel(QStringLiteral("test app"));
    if (mode == "fail-later") {
        // fail-later returns a view but reports failure 100 ms later through the host's callback,
        // instead of a first frame.
        QTimer::singleShot(100, [host] { host->startFailed(host->host, "test app: the media engine is missing"); });
        return view;
    }
    // Any other mode signals the first frame at once.
    host->firstFrame(host->host);
    return view;
}
