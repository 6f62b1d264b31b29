#pragma once

#include "services/device_identity.h"
#include "ui/kestrova_page.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace vk {

// The "About" page: the program's name and version, the device's
// identifiers (the ones a user registers on the portal), its model and the
// active playlist, all read once when the page opens. Row 2 opens the
// software update page, row 12 the playlist manager.
class AboutScreen : public KestrovaPage {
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

    int selectedRow() const { return m_selected; }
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

    void activateRow(int row);

    void restyle() override;

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;
    void handleHover(const QString &name, QPointF canvasPoint) override;

private:
    QCoro::Task<void> loadIdentity();
    void loadActivePlaylistInfo();
    void selectRow(int row);

    std::function<void()> m_openPlaylistManager;
    int m_selected = 0;
    std::optional<DeviceIdentity> m_identity;
    std::optional<QString> m_identityError;
    QString m_name;
    QString m_expiry;
    double m_scroll = 0;
};

} // namespace vk
