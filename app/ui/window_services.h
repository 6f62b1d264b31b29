#pragma once

#include <QString>

#include <QCoroTask>

class QWidget;

namespace vk {

// What the app root offers the pages above it, found from any page. Lives
// here so pages need not know the shell.
class WindowServices {
public:
    virtual ~WindowServices() = default;

    // A transient message at the foot of the window, over every page: it
    // stays while the pages change under it.
    virtual void showWindowMessage(const QString &text) = 0;
    // Empties every store and leaves the playlist manager as the only page,
    // then shows `doneMessage`; it finishes even when the asking page has
    // gone meanwhile. Raises the first failure of the stores; the pages
    // then stay as they were.
    virtual QCoro::Task<void> resetAllData(QString doneMessage) = 0;

    // The services of the root `widget` lies in, or null.
    static WindowServices *of(const QWidget *widget);
};

} // namespace vk
