#include "prefs/app_accessibility_settings.h"

#include "base/key_value_store.h"
#include "prefs/settings_read.h"

namespace vk {

Observable<AppTextSize> AppAccessibilitySettings::textSize{AppTextSize::standard};
Observable<bool> AppAccessibilitySettings::uiSounds{true};
Observable<bool> AppAccessibilitySettings::highContrast{false};
Observable<bool> AppAccessibilitySettings::reduceMotion{false};
Observable<bool> AppAccessibilitySettings::largerFocus{false};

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
    return 1.0;
}

QCoro::Task<void> AppAccessibilitySettings::initialize()
{
    readSetting(textSizeKey, [] {
        textSize.set(
            enumFromName(KeyValueStore::instance().getString(textSizeKey), AppTextSize(AppTextSize::standard)));
    });
    const auto readBool = [](const QString &key, Observable<bool> &value, bool fallback) {
        readSetting(key, [&] { value.set(KeyValueStore::instance().getBool(key).value_or(fallback)); });
    };
    readBool(uiSoundsKey, uiSounds, true);
    readBool(highContrastKey, highContrast, false);
    readBool(reduceMotionKey, reduceMotion, false);
    readBool(largerFocusKey, largerFocus, false);
    co_return;
}

QCoro::Task<void> AppAccessibilitySettings::chooseTextSize(AppTextSize size)
{
    KeyValueStore::instance().setString(textSizeKey, enumName(size));
    textSize.set(size);
    co_return;
}

QCoro::Task<void> AppAccessibilitySettings::_setBool(QString key, Observable<bool> &value, bool on)
{
    KeyValueStore::instance().setBool(key, on);
    value.set(on);
    co_return;
}

QCoro::Task<void> AppAccessibilitySettings::setUiSounds(bool on)
{
    return _setBool(uiSoundsKey, uiSounds, on);
}

QCoro::Task<void> AppAccessibilitySettings::setHighContrast(bool on)
{
    return _setBool(highContrastKey, highContrast, on);
}

QCoro::Task<void> AppAccessibilitySettings::setReduceMotion(bool on)
{
    return _setBool(reduceMotionKey, reduceMotion, on);
}

QCoro::Task<void> AppAccessibilitySettings::setLargerFocus(bool on)
{
    return _setBool(largerFocusKey, largerFocus, on);
}

} // namespace vk
