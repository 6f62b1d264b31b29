/*
 * Gives each text size its label and scale factor, and loads and writes the accessibility
 * settings. These are one text size and four switches, all static Setting objects. Each entry
 * point does its work and then co_returns without waiting on anything. The four switch setters
 * share one writer and differ only in the Setting they pass.
 */
#include "prefs/app_accessibility_settings.h"

namespace vk {

QString AppTextSize::label() const
{
    switch (m_value) {
    case standard:
        return QStringLiteral("Standard Size");
    case large:
        return QStringLiteral("Large (125%)");
    case extraLarge:
        return QStringLiteral("Extra Large (150%)");
    }
    // Reached only for a value outside the enumeration, which gets an empty label.
    return {};
}

double AppTextSize::scaleFactor() const
{
    switch (m_value) {
    case standard:
        return 1.0;
    case large:
        return 1.25;
    case extraLarge:
        return 1.5;
    }
    // A value outside the enumeration scales as standard.
    return 1.0;
}

QCoro::Task<void> AppAccessibilitySettings::initialize()
{
    textSize.read();
    // The four bool settings share a type, so one loop reads them.
    for (auto *setting : {&uiSounds, &highContrast, &reduceMotion, &largerFocus})
        setting->read();
    co_return;
}

QCoro::Task<void> AppAccessibilitySettings::chooseTextSize(AppTextSize size)
{
    textSize.write(size);
    co_return;
}

QCoro::Task<void> AppAccessibilitySettings::_write(Setting<bool> &setting, bool on)
{
    setting.write(on);
    co_return;
}

QCoro::Task<void> AppAccessibilitySettings::setUiSounds(bool on)
{
    return _write(uiSounds, on);
}

QCoro::Task<void> AppAccessibilitySettings::setHighContrast(bool on)
{
    return _write(highContrast, on);
}

QCoro::Task<void> AppAccessibilitySettings::setReduceMotion(bool on)
{
    return _write(reduceMotion, on);
}

QCoro::Task<void> AppAccessibilitySettings::setLargerFocus(bool on)
{
    return _write(largerFocus, on);
}

} // namespace vk
