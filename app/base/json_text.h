#pragma once

#include <QJsonValue>
#include <QString>

namespace vk {

// Text form of a JSON value: null and absent are empty, integers without a
// fraction, other numbers in their shortest form, arrays and objects as
// compact JSON.
QString jsonValueText(const QJsonValue &value);

} // namespace vk
