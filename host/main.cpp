#include "core/app_paths.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    vk::paths::applyApplicationIdentity();
    QWidget window;
    window.setWindowTitle(QStringLiteral("VELMORA KESTROVA"));
    window.setGeometry(10, 10, 1280, 720);
    window.show();
    return app.exec();
}
