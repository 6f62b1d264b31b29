#pragma once

#include "screens/settings/settings_list_page.h"

namespace vk {

// "Accessibility": the three text sizes and four switches of
// AppAccessibilitySettings. It holds no values of its own: it paints what the
// model publishes and repaints, the same page, on every change.
class AccessibilityScreen final : public SettingsListPage {
    Q_OBJECT
public:
    static constexpr int lastRow = 6;

    explicit AccessibilityScreen(QWidget *parent = nullptr);

protected:
    std::vector<Row> rows() const override;
    void activate(int row) override;
};

} // namespace vk
