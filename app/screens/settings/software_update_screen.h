#pragma once

#include "base/store_keys.h"
#include "screens/settings/settings_detail_page.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <optional>

namespace vk {

// The "Software Update" page: the running version, a check of the portal's
// latest version on request, a button that opens the download address in
// the browser while a newer version is known, and the "Auto-update" switch
// (a stored preference nothing else reads). The last check's result outlives
// the page until the program ends; a failed check is told in the status row.
class SoftwareUpdateScreen : public SettingsDetailPage {
    Q_OBJECT
public:
    static inline const QString autoUpdateKey = store_keys::softwareAutoUpdateEnabled;
    // The version row's label, the same in every language.
    static inline const QString versionLabel = QStringLiteral("Versión actual");
    static constexpr double maxColumnWidth = 640;

    explicit SoftwareUpdateScreen(QWidget *parent = nullptr);
    ~SoftwareUpdateScreen() override;

    // The page's own texts for the selected language; a key a table lacks gives the key.
    static QString text(const QString &english);
    // MM/dd/yyyy in ASCII digits, whatever the language.
    static QString formatDate(const QDate &date);
    // The failure line's reason: a few words per kind of failure.
    static QString failureReason(const std::exception &error);

    // A new run knows no check; the result of one lives until the program ends.
    static void forgetLastCheck();

    // 3 while an update is known (check, download, auto-update), else 2.
    int rowCount() const { return hasUpdate() ? 3 : 2; }
    bool checking() const { return m_checking; }
    bool hasUpdate() const;
    bool autoUpdate() const { return m_autoUpdate; }
    bool settingsLoaded() const { return m_settingsLoaded; }
    const std::optional<QString> &latestVersion() const { return m_latestVersion; }
    const std::optional<QString> &downloadUrl() const { return m_downloadUrl; }
    // The texts as shown: the status line (a failed check or download says
    // so there, in red), the date of "Last checked", and the red lines under
    // the rows (load and save errors, those that are set).
    QString statusText() const;
    QString lastCheckedText() const;
    QStringList errorLines() const;

    QCoro::Task<void> checkForUpdates();
    void downloadUpdate();
    void setAutoUpdate(bool value);

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    int selectableRows() const override;
    QString selectableRowName(int row) const override;
    void activateSelected() override;
    void tapped(const QString &name) override;
    QString backText() const override;

private:
    void loadAutoUpdate();
    // Lays out again after a change, keeping the selection inside the rows and in view.
    void changed();

    bool m_checking = false;
    bool m_autoUpdate = false;
    bool m_settingsLoaded = false;
    std::optional<QString> m_loadError;
    std::optional<QString> m_saveError;
    std::optional<QString> m_checkError;
    std::optional<QString> m_latestVersion;
    std::optional<QString> m_downloadUrl;
    std::optional<QDateTime> m_lastChecked;
    QMetaObject::Connection m_spinner;
};

} // namespace vk
