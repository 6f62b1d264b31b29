#pragma once

#include "base/enum_names.h"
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
    static inline Setting<AppTextSize> textSize{QStringLiteral("accessibility_text_size"), AppTextSize::standard};
    static inline Setting<bool> uiSounds{QStringLiteral("accessibility_ui_sounds"), true};
    static inline Setting<bool> highContrast{QStringLiteral("accessibility_high_contrast"), false};
    static inline Setting<bool> reduceMotion{QStringLiteral("accessibility_reduce_motion"), false};
    static inline Setting<bool> largerFocus{QStringLiteral("accessibility_larger_focus"), false};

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
