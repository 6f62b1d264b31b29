#pragma once

#include "base/value_scope.h"
#include "prefs/app_language.h"

#include <QWidget>

namespace vk {

// A widget that only paints a process-wide value needs no rebuild of its
// own: it repaints whenever the value changes, for as long as it lives.
template <typename T>
void repaintOn(const ValueScope<T> &scope, QWidget *widget)
{
    scope.dependOn(widget, [widget] { widget->update(); });
}

inline QMetaObject::Connection repaintOnLanguage(QWidget *widget)
{
    return AppLanguage::dependOn(widget, [widget] { widget->update(); });
}

} // namespace vk
