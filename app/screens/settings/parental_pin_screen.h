#pragma once

#include "screens/settings/settings_list_page.h"

#include <QPointer>

#include <optional>

namespace vk {

// "Parental PIN": the protection switch, a new PIN through the setup dialog
// and the adult-content switch of AppParentalControls. Every change that
// weakens the lock (protection off, a new PIN, blocking off) asks for the
// PIN first while the lock is in force. Each activation reads the stores
// again before it decides, and one runs at a time.
class ParentalPinScreen final : public SettingsListPage {
    Q_OBJECT
public:
    static constexpr int lastRow = 2;

    explicit ParentalPinScreen(QWidget *parent = nullptr);

    // An activation (a store read, a PIN request or the setup) is running.
    bool busy() const { return m_busy; }

protected:
    std::vector<Row> rows() const override;
    void activate(int row) override;

private:
    static QCoro::Task<void> run(QPointer<ParentalPinScreen> page, int row);
    static QCoro::Task<void> setProtection(QPointer<ParentalPinScreen> page, bool on);
    static QCoro::Task<std::optional<QString>> openPinSetup(QPointer<ParentalPinScreen> page);
    static QCoro::Task<void> setAdultContent(QPointer<ParentalPinScreen> page, bool on);
    static bool shown(const QPointer<ParentalPinScreen> &page);

    bool m_busy = false;
};

} // namespace vk
