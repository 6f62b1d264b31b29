#pragma once

#include "ui/kestrova_viewport.h"

#include <QPoint>
#include <QSize>
#include <QString>

class QWidget;

namespace vktest {

// Drives a screen as a person with a remote would: the widget is shown as a
// top-level window of a given size, keys and clicks go in through the window
// as the platform delivers them, and canvas points map to window points
// through the viewport's own metrics.
class ScreenHarness {
public:
    // Shows `window` at `size` and waits until it is the active window.
    explicit ScreenHarness(QWidget &window, QSize size = QSize(1280, 720));

    QWidget &window() const { return m_window; }
    // The canvas of the window's present size.
    vk::KestrovaViewport::Metrics metrics() const;
    QPoint toWindow(QPointF canvasPoint) const;

    void press(Qt::Key key, const QString &text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const;
    void pressTimes(Qt::Key key, int times) const;
    // Digits typed on the keyboard (or the remote's number keys).
    void typeDigits(const char *digits) const;
    void click(QPointF canvasPoint) const;

    // Saves the window's picture into $VK_SCREENSHOT_DIR, when that is set.
    void screenshot(const char *name) const;

private:
    QWidget &m_window;
};

} // namespace vktest
