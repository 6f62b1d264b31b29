#pragma once

#include "base/abort_handle.h"
#include "base/observable.h"
#include "prefs/app_density.h"
#include "prefs/app_media_settings.h"
#include "screens/playlist_manager/playlist_manager_request.h"
#include "sources/catalogue.h"
#include "ui/card_glow.h"
#include "ui/kestrova_page.h"
#include "ui/media_library_section.h"

#include <QDateTime>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include <QCoroTask>

#include <functional>
#include <map>
#include <optional>

namespace vk {

class ActivePlaylist;
class HomeCounts;
class TransientMessage;

// The hub of the app: the gate's content after the splash for the rest of
// the run. A header (city, clock, weather), the word mark, seven cards in a
// ring (Live TV, Movies, Series, Change Server, Settings, Reload, Exit) and
// a footer with the playlist's name, expiry and the app version. It owns the
// active playlist, shows the manual reload's popups and opens the section
// hub, the settings and the playlist manager over it.
class HomeScreen : public KestrovaPage {
    Q_OBJECT
public:
    static constexpr double maxColumnWidth = 1000;
    static constexpr double logoBand = 64;
    static constexpr double logoSize = 38;
    static constexpr double addPlaylistBand = 32;
    static constexpr int glowPeriodMs = CardGlow::periodMs;
    static constexpr int glowFrameMs = CardGlow::frameMs;
    static constexpr double lightStepUnits = CardGlow::lightStepUnits;

    // Ends the process; the default exits at once with the code, running no
    // destructors (every store write has committed before it returned).
    using ExitHandler = std::function<void(int code)>;
    static void setExitHandler(ExitHandler handler);
    // The clock's time source (the local time by default).
    using TimeSource = std::function<QDateTime()>;
    static void setTimeSource(TimeSource source);

    // Makes the playlist manager page; the shell registers it.
    using ManagerFactory = std::function<QWidget *(PlaylistManagerRequest)>;
    static void setPlaylistManagerFactory(ManagerFactory factory);

    // The ring of cards, in the order of the arrow keys.
    static const QStringList &cards();

    explicit HomeScreen(QWidget *parent = nullptr);
    ~HomeScreen() override;

    ActivePlaylist *activePlaylist() const { return m_playlist; }
    TransientMessage *message() const { return m_message; }
    const QString &selectedCard() const { return m_selectedCard; }
    bool showExitConfirm() const { return m_showExitConfirm; }
    bool exitFocused() const { return m_exitFocused; }
    bool retryFocused() const { return m_retryFocused; }
    // The manual reload's popups.
    bool showReloading() const { return m_showReloading; }
    bool showReloadError() const { return m_showReloadError; }
    const std::optional<QString> &reloadError() const { return m_reloadError; }
    void dismissReloadError();
    const QDateTime &clockNow() const { return m_clockNow; }
    // How often the header has been rebuilt for a new minute.
    int clockRebuilds() const { return m_clockRebuilds; }
    // The glow's phase, 0 to 1.
    double glowPhase() const { return m_glow.phase(); }
    // Whether the glow takes frames from the shared clock.
    bool glowRunning() const { return m_glow.running(); }
    // What a glow frame repaints, in widget pixels: the cards' borders.
    QRegion glowRegion();
    // The header's clock line and weather text as shown (empty when hidden).
    QString clockLine() const;
    QString weatherText() const;
    // The footer's lines as shown.
    QString playlistLine() const;
    QString expiryLine() const;
    QString versionLine() const;
    QString expiredLine() const;

    // The number a card shows ("live", "movie", "series"): what its section
    // lists under "All" once a catalogue is shown, the stored counts before.
    int cardCount(const QString &kind) const;

    // The local texts (English, and a key a table lacks, give the key).
    static QString countLabel(int count, const QString &kind);
    static QString exitText(const QString &key);
    static QString homeActionText(const QString &key);
    static QString playlistInfoText(const QString &key);

    // Sizes of a card at a density: icon, title, count, corner radius.
    struct CardMetrics {
        double icon = 0;
        double title = 0;
        double count = 0;
        double radius = 0;
    };
    static CardMetrics cardMetrics(const QString &card, AppDensityMode density);

    bool handleHomeKeyEvent(QKeyEvent *event);
    // Moves the highlight to the Reload card, then reloads.
    void reloadFromCard();
    // The manual reload behind its popups: nothing while one runs.
    QCoro::Task<void> reloadPlaylist();
    // Shows the registered playlist manager above the home (nothing when none
    // is) and, after it closed, drops the shown playlist when the manager
    // removed the active service.
    QCoro::Task<void> openPlaylistManager();
    void selectCard(const QString &card);
    void activateCard(const QString &card);
    void requestExit();
    void cancelExit();
    void confirmExit();
    void showHomeMessage(const QString &text);
    QCoro::Task<void> openMediaPlayer(QString title, QString url, bool isLive = false);

    // The page's own layout at an input (tests read it without painting).
    PageLayout layoutFor(const PageLayoutInput &input) const { return layoutPage(input); }
    QTransform transformFor(QSizeF canvas) const { return pageTransform(canvas); }

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintBackground(QPainter &painter, QSizeF canvas) override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class HomePopupOverlay;

    bool onTop() const;
    void updateCardGlow();
    bool animatesMoreThanGlow() const;
    void glowFrame();
    void clockTick();
    void syncPopups();
    void paintHome(QPainter &painter, const PageLayout &layout);
    void paintHeader(QPainter &painter, const QRectF &rect, Qt::LayoutDirection direction);
    void paintCard(QPainter &painter, const QString &card, const QRectF &rect);
    void paintCardBody(QPainter &painter, const QString &card, const QRectF &rect, bool selected);
    void paintFooter(QPainter &painter, const PageLayout &layout);
    void paintPopups(QPainter &painter, const PageLayoutInput &input);
    // The section hub over the shown playlist, at `section`.
    void openSection(MediaLibrarySection section);
    void openSettings();

    // The page as its glow sees it: the cards of `layout`, the selection
    // and where the page lies on the device.
    CardGlow::Page glowPage(const PageLayout &layout) const;
    double selectionProgress(const QString &card) const;

    ActivePlaylist *m_playlist = nullptr;
    HomeCounts *m_counts = nullptr;
    TransientMessage *m_message;
    QString m_selectedCard;
    QString m_previousCard;
    qint64 m_selectionChangedAt = -1;
    bool m_showExitConfirm = false;
    bool m_exitFocused = false;
    bool m_retryFocused = false;
    bool m_showReloading = false;
    bool m_showReloadError = false;
    std::optional<QString> m_reloadError;
    QDateTime m_clockNow;
    QTimer m_clockTimer;
    int m_clockRebuilds = 0;
    CardGlow m_glow;
    struct CardLayer {
        QString keys[2];
        QPixmap pictures[2];
    };
    std::map<QString, CardLayer> m_cardLayers;
    bool m_paintingContent = false;
    // What the frames since the last paint asked to repaint (widget pixels).
    QRegion m_framesRegion;

    QPointer<QWindow> m_watchedWindow;
    QPointer<QWidget> m_watchedNavigator;
    QImage m_logoImage;
    double m_logoScale = 0;
};

} // namespace vk
