#include "host_window.h"
#include "platform.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler g_previousHandler = nullptr;

// Qt ends the process with an abort when the window system cannot be
// reached; the user gets a plain line and exit code 1 instead.
void startupMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "velmora_kestrova: cannot open the display: %s\n", message.toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

class NativeMessages final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType == "windows_generic_MSG")
            vk::host::platform::handleNativeMessage(message);
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    using namespace vk::host;
    platform::prepareConsole();
    // Taken before Qt removes the options it understands.
    std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);

    g_previousHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication application(argc, argv);
    qInstallMessageHandler(g_previousHandler);

    platform::initializeCom();
    NativeMessages nativeMessages;
    application.installNativeEventFilter(&nativeMessages);

    const QString dataFolder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data"));
    AppProject project{dataFolder, QDir(dataFolder).filePath(QString::fromStdString(platform::appLibraryFileName())),
                       std::move(arguments)};
    HostWindow window(std::move(project));
    if (!window.create(QStringLiteral("VELMORA KESTROVA"), QPoint(10, 10), QSize(1280, 720)))
        return 1;
    const int code = application.exec();
    platform::uninitializeCom();
    return code;
}
