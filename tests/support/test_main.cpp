// Test entry: a throw-away profile per process, then the Qt application on
// the platform the suite asks for (offscreen, or xcb under Xvfb for video).
// Programs of the lower folders run without widgets (VK_TEST_WIDGETS unset).
#include "test_profile.h"

#ifdef VK_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    vktest::TestProfile profile;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", VK_TEST_QPA);
    TestApplication app(argc, argv);
    profile.applyToApplication();
    return RUN_ALL_TESTS();
}
