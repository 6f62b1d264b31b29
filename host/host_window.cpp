#include "host_window.h"

#include "device_identity_channel.h"
#include "native_plugins.h"
#include "platform.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace vk::host {

HostWindow::HostWindow(AppProject project) : m_project(std::move(project))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

HostWindow::~HostWindow()
{
    releaseView();
    // The library stays loaded: its static objects end with the process.
}

bool HostWindow::create(const QString &title, QPoint origin, QSize size)
{
    setWindowTitle(title);
    move(origin);
    resize(size);
    // The native window exists from here on, still hidden.
    platform::updateWindowTheme(static_cast<std::uintptr_t>(winId()));
    return onCreate();
}

bool HostWindow::onCreate()
{
    m_library.setFileName(m_project.appLibrary);
    if (!m_library.load()) {
        fail(QStringLiteral("cannot load the app library %1: %2").arg(m_project.appLibrary, m_library.errorString()));
        return false;
    }
    const auto entry = reinterpret_cast<VkAppEntryFn>(m_library.resolve(VK_APP_ENTRY_SYMBOL));
    if (!entry) {
        fail(QStringLiteral("the app library %1 has no entry point %2")
                 .arg(m_project.appLibrary, QString::fromLatin1(VK_APP_ENTRY_SYMBOL)));
        return false;
    }

    registerNativePlugins();
    // Installed before the entry runs, so the app's first call finds it.
    installDeviceIdentityChannel(m_messenger, platform::readMachineGuid);

    m_argv.clear();
    for (const auto &argument : m_project.arguments)
        m_argv.push_back(argument.c_str());
    m_context.version = VK_HOST_BRIDGE_VERSION;
    m_context.argc = int(m_argv.size());
    m_context.argv = m_argv.data();
    m_context.messenger = m_messenger.bridge();
    m_context.pluginCount = int(m_pluginNames.size());
    m_context.plugins = m_pluginNames.data();
    m_context.host = this;
    m_context.firstFrame = &HostWindow::firstFrame;
    m_context.startFailed = &HostWindow::startFailed;

    m_creating = true;
    auto *view = static_cast<QWidget *>(entry(&m_context));
    m_creating = false;
    if (m_failed) {
        delete view;
        return false;
    }
    if (!view) {
        fail(QStringLiteral("the app library did not create its view"));
        return false;
    }
    setChildContent(view);
    return true;
}

void HostWindow::registerNativePlugins()
{
    m_plugins.clear();
    for (const auto &plugin : nativePlugins()) {
        PluginRegistrar registrar(plugin.name, m_messenger);
        plugin.registerWith(registrar);
        m_plugins.push_back(plugin.name);
    }
    m_pluginNames.clear();
    for (const auto &name : m_plugins)
        m_pluginNames.push_back(name.c_str());
}

void HostWindow::setChildContent(QWidget *content)
{
    m_view = content;
    layout()->addWidget(content);
    content->setFocus();
}

void HostWindow::releaseView()
{
    // Deleting the view ends the app's screens while Qt still runs.
    delete m_view.data();
    m_view = nullptr;
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    releaseView();
    event->accept();
}

void HostWindow::fail(const QString &message)
{
    std::fprintf(stderr, "velmora_kestrova: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    m_failed = true;
    if (m_creating)
        return;
    // After the start: nothing is shown and the process must not linger.
    hide();
    releaseView();
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
}

void HostWindow::firstFrame(void *host)
{
    auto *self = static_cast<HostWindow *>(host);
    QTimer::singleShot(0, self, [self] {
        if (!self->m_failed && self->m_view && !self->isVisible())
            self->show();
    });
}

void HostWindow::startFailed(void *host, const char *message)
{
    static_cast<HostWindow *>(host)->fail(message ? QString::fromUtf8(message)
                                                  : QStringLiteral("the app did not start"));
}

} // namespace vk::host
