/*
 * Shows a widget as an active top-level window and feeds it key and mouse clicks through its
 * window handle. Canvas points become window pixels through the viewport metrics for the window's
 * present size.
 */
#include "screen_harness.h"

#include <QDir>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace vktest {

ScreenHarness::ScreenHarness(QWidget &window, QSize size) : m_window(window)
{
    m_window.resize(size);
    m_window.show();
    m_window.activateWindow();
    // A window that never becomes active fails the test, but construction carries on.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&m_window));
    // Gives the widget keyboard focus, so key clicks sent to the window land on it.
    m_window.setFocus();
}

vk::KestrovaViewport::Metrics ScreenHarness::metrics() const
{
    return vk::KestrovaViewport::metricsFor(QSizeF(m_window.size()));
}

QPoint ScreenHarness::toWindow(QPointF canvasPoint) const
{
    // The canvas fills the window exactly: a canvas unit is `scale` pixels.
    return (canvasPoint * metrics().scale).toPoint();
}

void ScreenHarness::press(Qt::Key key, const QString &text, Qt::KeyboardModifiers modifiers) const
{
    QTest::sendKeyEvent(QTest::Click, m_window.windowHandle(), key, text, modifiers);
}

void ScreenHarness::pressTimes(Qt::Key key, int times) const
{
    for (int i = 0; i < times; ++i)
        press(key);
}

void ScreenHarness::typeDigits(const char *digits) const
{
    for (const char *c = digits; *c; ++c)
        press(Qt::Key(Qt::Key_0 + (*c - '0')), QString(QLatin1Char(*c)));
}

void ScreenHarness::click(QPointF canvasPoint) const
{
    QTest::mouseClick(m_window.windowHandle(), Qt::LeftButton, {}, toWindow(canvasPoint));
}

void ScreenHarness::screenshot(const char *name) const
{
    // With the variable unset or empty nothing is saved, so ordinary runs write no files.
    const QString dir = qEnvironmentVariable("VK_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // A name such as "home" is saved as $VK_SCREENSHOT_DIR/home.png.
    m_window.grab().save(dir + QStringLiteral("/") + QLatin1String(name) + QStringLiteral(".png"));
}

} // namespace vktest
