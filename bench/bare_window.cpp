// The anchor of the start-up benchmark: a bare Qt window that loads libmpv
// before its first frame as the app does (the library opened, mpv_create
// resolved), paints once and notes when that paint is done, in the same
// trace format as the app (VK_STARTUP_TRACE).
#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <dlfcn.h>

namespace {

void trace(const char *event)
{
    const QByteArray path = qgetenv("VK_STARTUP_TRACE");
    if (path.isEmpty())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (std::FILE *file = std::fopen(path.constData(), "a")) {
        std::fprintf(file, "%s %lld\n", event, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fclose(file);
    }
}

class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        {
            QPainter painter(this);
            painter.fillRect(rect(), QColor(0x03, 0x09, 0x12));
        }
        if (!m_painted) {
            m_painted = true;
            trace("first_paint");
        }
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    // As QLibrary opens it for the app: lazy binding, symbols kept local.
    void *mpv = dlopen("libmpv.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (!mpv || !dlsym(mpv, "mpv_create")) {
        std::fprintf(stderr, "bare window: libmpv.so.2 could not be loaded\n");
        return 1;
    }
    BareWindow window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.setGeometry(10, 10, 1280, 720);
    window.show();
    return application.exec();
}
