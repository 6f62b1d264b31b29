/*
 * Turns a JSON value into display text: strings unchanged, booleans as true or false, numbers as
 * integers or shortest decimals, arrays and objects as compact JSON, null and undefined as empty.
 */
#include "base/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <charconv>

namespace vk {

QString jsonValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const QVariant v = value.toVariant();
        // A number Qt holds as an integer comes back as LongLong and prints with no fraction;
        // other doubles use to_chars, whose shortest form reads back as the same double, and a
        // failed conversion gives empty text.
        if (v.typeId() == QMetaType::LongLong)
            return QString::number(v.toLongLong());
        char buf[64];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.toDouble());
        return ec == std::errc() ? QString::fromLatin1(buf, end - buf) : QString();
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

} // namespace vk
