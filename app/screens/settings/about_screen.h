#pragma once

#include "screens/settings/settings_detail_page.h"
#include "services/device_identity.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace vk {

// The "About" page: the program's name and version, the device's
// identifiers (the ones a user registers on the portal), its model and the
// active playlist, all read once when the page opens. Row 2 opens the
// software update page, row 12 the playlist manager.
class AboutScreen : public SettingsDetailPage {
    Q_OBJECT
public:
    static constexpr int rowCount = 13;
    static constexpr int checkForUpdatesRow = 2;
    static constexpr int managePlaylistsRow = 12;
    static constexpr double maxColumnWidth = 920;

    // `openPlaylistManager` is called without waiting for it (the home's, through the settings page).
    explicit AboutScreen(std::function<void()> openPlaylistManager, QWidget *parent = nullptr);
    ~AboutScreen() override;

    // The page's own texts for the selected language; a key a table lacks gives the key.
    static QString text(const QString &english);

    bool identityPending() const { return !m_identity && !m_identityError; }
    const std::optional<QString> &identityError() const { return m_identityError; }
    // The red text that replaces the body when the identity failed (empty otherwise).
    QString failureText() const;
    // A row's label and value as shown (values without direction marks).
    QString rowLabel(int row) const;
    QString rowValue(int row) const;
    // The value as painted: under right to left, identifiers, versions and
    // dates keep their left-to-right order.
    QString shownValue(int row, Qt::LayoutDirection direction) const;

    // Selects the row and opens what it leads to (the action rows only).
    void activateRow(int row);

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    int selectableRows() const override;
    QString selectableRowName(int row) const override;
    void activateSelected() override;
    void tapped(const QString &name) override;
    QString backText() const override;

private:
    QCoro::Task<void> loadIdentity();
    void loadActivePlaylistInfo();

    std::function<void()> m_openPlaylistManager;
    std::optional<DeviceIdentity> m_identity;
    std::optional<QString> m_identityError;
    QString m_name;
    QString m_expiry;
};

} // namespace vk
