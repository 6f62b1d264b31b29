#pragma once

#include "base/abort_handle.h"
#include "base/observable.h"
#include "screens/live_tv/live_channel_lists.h"
#include "services/playlist_session.h"
#include "sources/catalogue.h"
#include "ui/kestrova_page.h"
#include "ui/key_cursor.h"
#include "ui/media_library_section.h"
#include "ui/network_image_loader.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QLineEdit;

namespace vk {

class ChannelLogos;
class InlinePreview;
class LiveTvLayer;
struct MediaSectionBar;
class TransientMessage;

// What the live page is built from (taken once, when it opens).
struct LiveTvFields {
    // The playlist the page shows (never null): its channels, categories,
    // guide and refresh flag, and the catalogue that keeps them alive.
    PlaylistSessionPtr session;
    // Plays a channel full-window; completes once that playback has ended.
    std::function<QCoro::Task<void>(LiveTvChannelPtr)> onPlay;
    bool previewEnabled = true;
    MediaLibrarySection section = MediaLibrarySection::live;
    // Switches the hub's section; none: the page alone, without the section bar's keys.
    std::function<void(MediaLibrarySection)> onSectionChanged;
};

// The live channel page: a toolbar (word mark, search, section bar, refresh
// ring, Back), the category sidebar, the channel list and the preview panel
// with the highlighted channel's guide entry. Both lists paint only their
// visible rows and scroll to keep the key cursor in view; a move of the
// highlight repaints the two rows and the panel.
class LiveTvScreen : public KestrovaPage {
    Q_OBJECT
public:
    static constexpr double toolbarHeight = 76;
    static constexpr double sidebarShare = 0.28;
    static constexpr double sideRowHeight = 44;
    static constexpr double sideRowGap = 4;
    static constexpr double dividerHeight = 9;
    static constexpr double listRowGap = 6;
    static constexpr double searchWidth = 280, searchHeight = 42, sectionWidth = 280, backSize = 42;
    static constexpr int cursorAnimationMs = 120;
    // Logo downloads the list keeps at most (the visible rows need fewer).
    static constexpr int maxLogoViewers = 32;
    // Row pictures kept (in two generations: a full one drops the older).
    static constexpr int maxRowPictures = 160;
    static inline const QString searchHint = QStringLiteral("Buscar canal...");

    // The guide lookup; the page aborts a lookup it no longer needs. The
    // session's unless tests put in their own (an empty one restores it).
    using GuideLoader = std::function<QCoro::Task<std::optional<NowPlayingProgram>>(LiveTvChannelPtr, AbortHandlePtr)>;
    static void setGuideLoader(GuideLoader loader);

    explicit LiveTvScreen(LiveTvFields fields, QWidget *parent = nullptr);
    ~LiveTvScreen() override;

    // The host turns the inline preview off while another section is shown.
    void setPreviewActive(bool active);
    bool previewActive() const { return m_previewActive; }
    void setSection(MediaLibrarySection section);

    // State, for the host and tests.
    int sidebarIndex() const { return m_sidebarIndex; }
    int channelIndex() const { return m_channelIndex; }
    bool sidebarFocused() const { return m_sidebarFocused; }
    // The section bar's key cursor (none while the keys are in the lists).
    std::optional<MediaLibrarySection> sectionKeyCursor() const { return m_sectionCursor; }
    bool infoOverlayOpen() const { return m_infoOverlayOpen; }
    // OK is down on an item, or held and not yet let go for good.
    bool okActive() const { return m_enterHold.active(); }
    bool playInProgress() const { return m_playInProgress; }
    bool guideLoading() const { return m_guideLoading; }
    const std::optional<QString> &guideError() const { return m_guideError; }
    const std::optional<NowPlayingProgram> &nowPlaying() const { return m_nowPlaying; }
    const LiveChannelLists::Selection &selection() const { return m_selection; }
    // The stored live favourites (the media state store's).
    const QSet<QString> &favouriteUrls() const;
    const QString &searchQuery() const { return m_searchQuery; }
    LiveTvChannelPtr highlighted();
    int visibleCount();
    LiveTvChannelPtr visibleAt(int index);
    int selectedSidebarIndex();
    int sidebarRowCount();
    // A sidebar row's label (translated) and count as shown.
    QString sidebarLabel(int row);
    int sidebarCount(int row);
    LiveChannelLists &lists() { return m_lists; }
    InlinePreview *preview() const { return m_preview; }
    QLineEdit *searchField() const { return m_search; }
    TransientMessage *message() const { return m_message; }
    QWidget *layer() const;
    // The first list row shown and the first sidebar row shown.
    int firstListRow() const;
    int firstSidebarRow() const;
    int listRowsShown() const;
    int sidebarRowsShown() const;
    // The cursor border's progress on a sidebar row, 0 to 1.
    double cursorProgress(int row) const;

    // A list row's rectangle in canvas units (inside the page transform).
    QRectF listRowRect(int index) const;
    QRectF sidebarRowRect(int row) const;
    // The page's layout at an input (tests read it without painting).
    PageLayout layoutFor(const PageLayoutInput &input) const { return layoutPage(input); }
    QTransform transformFor(QSizeF canvas) const { return pageTransform(canvas); }

    // The tooltip over a canvas point ("Clear search", "Back"), else empty.
    QString toolTipAt(QPointF canvasPoint) const;
    // The refresh ring's turn, 0 to 1; it turns only while the flag is set.
    double refreshTurn() const { return m_refreshTurn; }
    bool refreshRingTurning() const { return bool(m_refreshTick); }

    // Flips the channel's address in the stored live favourites.
    void toggleFavourite(int index);
    // The keys go to the search field (from the section bar, or above the top row without one).
    void focusSearch();
    void paintOverVideo(QPainter &painter, QSizeF canvas);

    struct Dirty;

    // Pictures by key in two generations: when the newer fills up, the older
    // is dropped, so the rows just painted always stay.
    class PictureCache {
    public:
        explicit PictureCache(int limit) : m_limit(limit) {}
        QImage find(const QString &key);
        void insert(const QString &key, const QImage &image);
        void clear()
        {
            m_recent.clear();
            m_older.clear();
        }

    private:
        int m_limit;
        QHash<QString, QImage> m_recent, m_older;
    };

    // A new theme, text size or focus width: the kept pictures are stale.
    void restyle() override;

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;
    void placeChildren(const CanvasMapper &mapper, const PageLayout &layout) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    MediaSectionBar sectionBar() const;
    bool handleSectionBarKey(int key);
    void repaintSectionBar();
    void leave();
    void activateHighlighted();
    void holdOnHighlighted();
    const std::vector<int> &visibleList();
    void registerCategories();
    void onListsChanged();
    void onFavouritesChanged();
    QCoro::Task<void> storeFavourite(QString url);
    void followHighlight();
    void syncPreview();
    void placeView();
    void syncLayer();
    void updateRefreshRing();
    // The session's refresh flag (may be null) and whether it is set.
    const Observable<bool> *refreshFlag() const { return m_fields.session->refreshInProgress(); }
    bool refreshing() const { return refreshFlag() && refreshFlag()->get(); }
    void scrollListTo(int index);
    void scrollSidebarTo(int row);
    void moveCursorTo(int row);
    void repaintListRow(int index);
    void repaintSidebarRow(int row);
    void repaintPanel();
    void setSearchQuery(const QString &text);
    void pruneLogos(int first, int last);
    QImage logoFor(int channel, QSizeF drawn);
    LiveChannelLists::Selection selectionForRow(int row);

    QCoro::Task<void> selectSidebarItem(int index);
    QCoro::Task<void> loadEpg(LiveTvChannelPtr channel);
    QCoro::Task<void> playChannel(LiveTvChannelPtr channel);
    // The channel as the player gets it: its address under the stream format.
    static LiveTvChannelPtr playableChannel(const LiveTvChannelPtr &channel);

    void paintToolbar(QPainter &painter, const PageLayout &layout);
    void paintSidebar(QPainter &painter, const PageLayout &layout, const Dirty &dirty);
    void paintList(QPainter &painter, const PageLayout &layout, const Dirty &dirty);
    QImage listRowPicture(int index, bool focused, double scale);
    void warmListRows();

    LiveTvFields m_fields;
    LiveChannelLists m_lists;
    bool m_previewActive = true;

    bool m_playInProgress = false;
    QString m_searchQuery;
    LiveChannelLists::Selection m_selection;
    bool m_sidebarFocused = true;
    // The section bar's key cursor; none while the keys are in the lists.
    std::optional<MediaLibrarySection> m_sectionCursor;
    // OK on a channel: let go it plays (or opens the overlay), held it
    // flips the channel's favourite.
    KeyCursor::EnterHold m_enterHold{[this] { holdOnHighlighted(); }};
    bool m_infoOverlayOpen = false;
    bool m_guideLoading = false;
    std::optional<QString> m_guideError;
    std::optional<NowPlayingProgram> m_nowPlaying;
    int m_sidebarIndex = 1;
    int m_channelIndex = 0;
    quint64 m_guideRequest = 0;
    AbortHandlePtr m_guideAbort;
    LiveTvChannelPtr m_guideChannel;

    double m_listScroll = 0;    // first list row shown
    double m_sidebarScroll = 0; // first sidebar row shown
    int m_cursorFrom = -1;      // the row the cursor border leaves
    qint64 m_cursorMovedAt = -1;
    QMetaObject::Connection m_cursorTick;
    double m_refreshTurn = 0;
    QMetaObject::Connection m_refreshTick;

    QLineEdit *m_search = nullptr;
    TransientMessage *m_message = nullptr;
    InlinePreview *m_preview = nullptr;
    // The catalogue address of the channel the preview was opened for.
    QString m_previewChannel;
    LiveTvLayer *m_layer = nullptr;
    bool m_layerOverPage = false; // the layer last drew over the whole page
    // The highlighted channel's logo in the panel's frame (preview off, or
    // under the loading layer while a channel starts).
    ChannelLogos *m_panelLogo = nullptr;
    QImage m_brand;
    double m_brandScale = 0;

    struct Logo {
        QString url;
        NetworkImageLoader::ViewerPtr viewer;
        bool shown = false; // painted since it stopped loading
    };
    QHash<int, Logo> m_logos;
    PictureCache m_rowPictures{maxRowPictures};
    PictureCache m_sidePictures{maxRowPictures};
    PictureCache m_boxPictures{8};
    // After a frame, the rows the next move needs are painted ahead.
    QTimer *m_warmTimer = nullptr;
    double m_listPaintScale = 0;
};

} // namespace vk
