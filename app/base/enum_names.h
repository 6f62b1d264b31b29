#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace vk {

// Enumerations are stored by their value names. Each stored enumeration
// specialises EnumNames with its values and names in declaration order.
template <typename E>
struct EnumNames;

template <typename E>
constexpr const auto &enumEntries()
{
    return EnumNames<E>::entries;
}

template <typename E>
QString enumName(E value)
{
    for (const auto &[v, name] : EnumNames<E>::entries) {
        if (v == value)
            return QString::fromLatin1(name.data(), qsizetype(name.size()));
    }
    return {};
}

// The first value, in declaration order, whose name is exactly `name`.
template <typename E>
std::optional<E> enumFromName(const QString &name)
{
    for (const auto &[v, n] : EnumNames<E>::entries) {
        if (name == QLatin1String(n.data(), qsizetype(n.size())))
            return v;
    }
    return std::nullopt;
}

template <typename E>
E enumFromName(const std::optional<QString> &name, E fallback)
{
    if (!name)
        return fallback;
    return enumFromName<E>(*name).value_or(fallback);
}

} // namespace vk
