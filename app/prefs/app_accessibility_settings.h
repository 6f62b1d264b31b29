#pragma once

#include "base/enum_names.h"
#include "base/store_keys.h"
#include "prefs/setting.h"

#include <QString>

#include <QCoroTask>

namespace vk {

// Text scale of the whole app. A class around the enumeration so that each
// value carries its label and factor.
class AppTextSize {
public:
    enum Value { standard, large, extraLarge };

    constexpr AppTextSize(Value value = standard) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // English; shown through the translation.
    QString label() const;
    double scaleFactor() const;

private:
    Value m_value;
};

template <>
struct EnumNames<AppTextSize> {
    static constexpr std::array<std::pair<AppTextSize, std::string_view>, 3> entries{{
        {AppTextSize::standard, "standard"},
        {AppTextSize::large, "large"},
        {AppTextSize::extraLarge, "extraLarge"},
    }};
};

class AppAccessibilitySettings {
public:
    static inline Setting<AppTextSize> textSize{store_keys::accessibilityTextSize, AppTextSize::standard};
    static inline Setting<bool> uiSounds{store_keys::accessibilityUiSounds, true};
    static inline Setting<bool> highContrast{store_keys::accessibilityHighContrast, false};
    static inline Setting<bool> reduceMotion{store_keys::accessibilityReduceMotion, false};
    static inline Setting<bool> largerFocus{store_keys::accessibilityLargerFocus, false};

    // Reads the stored values; a value that cannot be read is logged and
    // keeps its default.
    static QCoro::Task<void> initialize();
    // Each stores, then publishes. A failed write raises and publishes nothing.
    static QCoro::Task<void> chooseTextSize(AppTextSize size);
    static QCoro::Task<void> setUiSounds(bool on);
    static QCoro::Task<void> setHighContrast(bool on);
    static QCoro::Task<void> setReduceMotion(bool on);
    static QCoro::Task<void> setLargerFocus(bool on);

private:
    static QCoro::Task<void> _write(Setting<bool> &setting, bool on);
};

} // namespace vk
