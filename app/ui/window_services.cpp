/*
 * Walks up a widget's parent chain, returning the first widget that implements the services, or
 * null.
 */
#include "ui/window_services.h"

#include <QWidget>

namespace vk {

WindowServices *WindowServices::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *services = dynamic_cast<WindowServices *>(const_cast<QWidget *>(w)))
            return services;
    }
    return nullptr;
}

} // namespace vk
