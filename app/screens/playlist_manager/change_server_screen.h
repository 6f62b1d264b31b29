#pragma once

#include "screens/playlist_manager/change_server_qr.h"
#include "screens/playlist_manager/manager_state.h"
#include "screens/playlist_manager/playlist_manager_request.h"
#include "ui/kestrova_page.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class QLineEdit;

namespace vk {

class TransientMessage;
class ChangeServerOverlay;
class PlaylistServiceForm;

// The playlist manager: the saved services as tiles, an add card, a header
// with Sync and Back, and the device panel (a QR code of the portal's web
// page, the MAC address and the device key). It owns one
// ManagerState, which ends when the page leaves the stack; the
// state's operations ask the page for their dialogs, drawn as overlays.
class ChangeServerScreen : public KestrovaPage {
    Q_OBJECT
public:
    static constexpr double margin = 24;
    static constexpr double headerHeight = 56;
    static constexpr double logoSize = 18;
    static constexpr double tileGap = 8;
    static constexpr double tileWidthShare = 0.42;
    static constexpr double tileMinHeight = 110;
    static constexpr double emptyCardWidth = 260;
    static constexpr double emptyCardHeight = 70;
    static constexpr double qrMaxSide = 220;
    static constexpr double qrQuietMargin = 24;

    // Fixed texts of the page.
    static QString title();
    static QString syncLabel();
    static QString addCardLabel();
    static QString emptyText();
    static QString loadingValue();
    static QString macLabel();
    static QString keyLabel();
    // The options dialog's buttons, in order.
    static QStringList optionLabels();
    // The details dialog's lines for a record; the password as eight dots
    // unless `revealPassword`.
    static QStringList detailLines(const QJsonObject &record, bool revealPassword);
    static const QString &maskedPassword();

    explicit ChangeServerScreen(PlaylistManagerRequest request = {}, QWidget *parent = nullptr);
    ~ChangeServerScreen() override;

    ManagerState &state() const { return *m_state; }
    PlaylistServices &services() const { return m_state->playlistServices(); }
    TransientMessage *message() const { return m_message; }
    PlaylistServiceForm *form() const { return m_form; }
    // The address the QR code and the panel show (the build's by default).
    const QString &webPage() const { return m_webPage; }
    void setWebPage(const QString &address);
    const QrCode &qrCode() const { return m_qr; }
    // The list's and the panel's scroll offsets in canvas units.
    double listScroll() const { return m_listScroll; }
    double panelScroll() const { return m_panelScroll; }

    // The page's layout at an input (tests read it without painting).
    PageLayout layoutFor(const PageLayoutInput &input) const { return layoutPage(input); }
    QTransform transformFor(QSizeF canvas) const { return pageTransform(canvas); }
    // The side of the QR code's white square for a canvas and panel width.
    static double qrSide(double canvasHeight, double panelWidth);

    // Opens the options of one service (nothing for an empty id or while a Connect runs).
    void showServiceOptions(const PlaylistServiceEntry &entry);
    bool handleManagerKey(QKeyEvent *event);
    // Closes the page when one lies below it.
    void closePage();

    // ---- the overlays, as tests see them ----
    // "options", "confirmDelete", "code", "details", "loading" or empty.
    QString overlayKind() const;
    // The highlighted button of the top overlay.
    int overlayFocus() const;
    // What the details dialog shows now.
    QString detailsTitle() const;
    QStringList detailsText() const;
    bool passwordRevealed() const;
    // The protection code's field while the dialog is open.
    QLineEdit *codeField() const;
    // Where the remote's keys are: "list" (the focused tile), "sync", "back",
    // "copy:mac" or "copy:key".
    QString keyPlace() const { return m_place; }
    // Whether tile `index` (n: the add card) has the accent border.
    bool tileHighlighted(int index) const;
    // The sync button takes a press; the copy buttons do.
    bool syncEnabled() const { return !services().isSyncing(); }
    bool copyEnabled() const { return services().loadedIdentity().has_value(); }
    // The tooltip of a layout rectangle.
    QString tooltipFor(const QString &name) const;

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;
    void handleHover(const QString &name, QPointF canvasPoint) override;
    void placeChildren(const CanvasMapper &mapper, const PageLayout &layout) override;
    void showEvent(QShowEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;

private:
    friend class ChangeServerOverlay;
    friend class OptionsOverlay;
    friend class DeleteConfirmOverlay;
    friend class CodeOverlay;
    friend class DetailsOverlay;
    friend class LoadingOverlay;

    int serviceCount() const { return int(services().services().size()); }
    void onStateChanged();
    void keepFocusedInView();
    void moveFocus(int key);
    void pressPlace();
    void openAddForm();
    void runOption(const PlaylistServiceEntry &entry, int option);
    QCoro::Task<void> runAccess(PlaylistServiceEntry entry, QString action);
    QCoro::Task<std::optional<QString>> askProtectionCode();
    QCoro::Task<void> viewServiceDetails(PlaylistServiceEntry entry);
    void copyValue(const QString &label, const QString &value);
    void startSync();
    void syncLoadingOverlay();
    ChangeServerOverlay *topManagerOverlay() const;

    void paintHeader(QPainter &painter, const PageLayout &layout);
    void paintList(QPainter &painter, const PageLayout &layout);
    void paintPanel(QPainter &painter, const PageLayout &layout);
    void paintPortalCode(QPainter &painter, const PageLayout &layout);
    void paintIdentityRows(QPainter &painter, const PageLayout &layout, bool rtl);

    std::shared_ptr<ManagerState> m_state;
    TransientMessage *m_message;
    PlaylistServiceForm *m_form = nullptr;
    QString m_webPage;
    // False without a portal endpoint: the panel says the lists stay here.
    bool m_portal = true;
    QrCode m_qr;
    QWidget *m_qrAccessible = nullptr;
    double m_listScroll = 0;
    double m_panelScroll = 0;
    QString m_hover;
    QString m_place = QStringLiteral("list");
    bool m_watching = false;
    QPointer<QWidget> m_navigatorSeen;
    QImage m_logo;
    double m_logoScale = 0;
    QMetaObject::Connection m_spinner;
};

} // namespace vk
