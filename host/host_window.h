#pragma once

#include "base/host_bridge.h"
#include "base/method_channel.h"

#include <QLibrary>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

namespace vk::host {

// What the host starts the app with: the data folder beside the program,
// the app library inside it and the entry's arguments.
struct AppProject {
    QString dataFolder;
    QString appLibrary;
    std::vector<std::string> arguments;
};

// The top-level window that hosts the app's view. It is created hidden and
// shown once the app reports its first frame.
class HostWindow : public QWidget {
public:
    explicit HostWindow(AppProject project);
    ~HostWindow() override;

    // Creates the native window hidden and starts the app inside it; false
    // (with a line on stderr) when the app's view cannot be made.
    bool create(const QString &title, QPoint origin, QSize size);

    QWidget *view() const { return m_view; }
    const std::vector<std::string> &registeredPlugins() const { return m_plugins; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool onCreate();
    void registerNativePlugins();
    void setChildContent(QWidget *content);
    void releaseView();
    void fail(const QString &message);

    static void firstFrame(void *host);
    static void startFailed(void *host, const char *message);

    AppProject m_project;
    QLibrary m_library;
    LocalMessenger m_messenger;
    std::vector<std::string> m_plugins;
    std::vector<const char *> m_pluginNames;
    std::vector<const char *> m_argv;
    VkHostContext m_context{};
    QPointer<QWidget> m_view;
    bool m_creating = false;
    bool m_failed = false;
};

} // namespace vk::host
