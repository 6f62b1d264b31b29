#pragma once

#include "screens/library/media_library_catalog.h"
#include "services/playlist_session.h"
#include "ui/kestrova_page.h"
#include "ui/key_cursor.h"
#include "ui/media_section_bar.h"
#include "ui/network_image_loader.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <list>
#include <optional>

class QLineEdit;

namespace vk {

class TransientMessage;

// The actions a library page hands on to its details pages. A movies page
// uses onPlay and onPlayTrailer, a series page onPlayEpisode; the details
// come through the session.
struct MediaLibraryActions {
    std::function<QCoro::Task<void>(MediaCatalogItemPtr)> onPlay;
    std::function<QCoro::Task<void>(MediaEpisodePtr)> onPlayEpisode;
    std::function<QCoro::Task<void>(QString)> onPlayTrailer;
};

enum class MediaLibraryKind { movies, series };

// One library page: "Movies" or "Series".
struct MediaLibraryConfig {
    MediaLibraryKind kind = MediaLibraryKind::movies;
    MediaLibraryActions actions;
    // The playlist the page shows (never null): its items and the kind's
    // categories, and what the details pages load and play through.
    PlaylistSessionPtr session;
    std::optional<MediaLibrarySection> section;
    std::function<void(MediaLibrarySection)> onSectionChanged;
};

// What a details page opens with: the item and the page's actions.
struct MediaDetailsRequest {
    MediaCatalogItemPtr item;
    bool movie = true;
    MediaLibraryActions actions;
    PlaylistSessionPtr session;
};

// A library page: toolbar (brand, search field, section bar, Back), a
// category sidebar ("Recently Watched", "All", "FAVOURITES", the categories)
// and a three-column poster grid. Favourites live in this page only.
class MediaLibraryScreen : public KestrovaPage {
    Q_OBJECT
public:
    // Makes the details page of an item; the library pushes it. The app's
    // movie and series details pages unless tests put in their own (an empty
    // factory restores those).
    using DetailsFactory = std::function<QWidget *(const MediaDetailsRequest &)>;
    static void setDetailsFactory(DetailsFactory factory);
    // The loader of the posters (null: the app's one loader).
    static void setPosterLoader(NetworkImageLoader *loader);
    static NetworkImageLoader &posterLoader();

    static constexpr int columns = 3;
    static constexpr int maxPosterRequests = 4;
    static constexpr double toolbarHeight = 56;
    static constexpr double rowHeight = 40;
    static constexpr double dividerHeight = 13;
    static constexpr double gap = 14;

    explicit MediaLibraryScreen(MediaLibraryConfig config, QWidget *parent = nullptr);
    ~MediaLibraryScreen() override;

    // Another session's items: the rows are worked out again and the
    // categories registered again; favourites, search and the cursor stay.
    void setSession(PlaylistSessionPtr session);
    // The section the bar highlights (a hub changes it).
    void setSection(std::optional<MediaLibrarySection> section);

    bool isMovies() const { return m_config.kind == MediaLibraryKind::movies; }
    const MediaLibraryConfig &config() const { return m_config; }
    // Worked out when first needed: a hub's hidden page builds nothing until shown.
    MediaLibraryCatalog &catalog();
    TransientMessage *message() const { return m_message; }
    QLineEdit *searchField() const { return m_search; }

    // The state, as the keys and the pointer leave it.
    bool sidebarFocused() const { return m_sidebarFocused; }
    bool sectionBarFocused() const { return m_bar.keyCursor.has_value(); }
    std::optional<MediaLibrarySection> sectionBarCursor() const { return m_bar.keyCursor; }
    int sidebarIndex() const { return m_sidebarIndex; }
    int gridIndex() const { return m_gridIndex; }
    // OK is down on an item, or held and not yet let go for good.
    bool okActive() const { return m_enterHold.active(); }
    const LibrarySelection &selection() const { return m_selection; }
    const QString &searchQuery() const { return m_searchQuery; }
    // The stored favourites of the page's kind (the media state store's).
    const QSet<QString> &favouriteUrls() const;

    struct SidebarRow {
        QString label; // as shown (translated)
        int count = 0;
        bool selected = false;
    };
    // Rows 0, 1, 2 are the fixed ones, 3 on the categories.
    QList<SidebarRow> sidebarRows();
    SidebarRow sidebarRow(int index);
    MediaLibraryCatalog::Tiles visibleItems();
    int selectedSidebarIndex();
    // The poster tiles laid out now (index into visibleItems).
    QList<int> laidOutTiles() const;
    // The canvas rectangle of a shown tile or sidebar row (empty when not laid out).
    QRectF tileRect(int index) const;
    QRectF rowRect(int index) const;
    // Addresses the page has given up on (a failed poster is not asked again).
    const QSet<QString> &failedPosters() const { return m_failedPosters; }
    int posterRequestsInFlight() const;
    // The poster addresses the page holds now (loading or loaded).
    QStringList heldPosters() const { return m_posters.keys(); }
    // Row selections still waiting on the parental check.
    int selectionsPending() const { return m_selectionsPending; }

    QCoro::Task<void> selectSidebarItem(int index);
    QCoro::Task<void> openItem(MediaCatalogItemPtr item);
    // Flips the item's address in the stored favourites of the page's kind.
    void toggleFavourite(const MediaCatalogItemPtr &item);
    MediaCatalogItemPtr highlightedItem();
    void holdOnHighlighted();
    void showSearchKeyboard();
    void clearSearch();

    PageLayout layoutFor(const PageLayoutInput &input) const { return layoutPage(input); }
    void restyle() override;

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintBackground(QPainter &painter, QSizeF canvas) override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;
    void placeChildren(const CanvasMapper &mapper, const PageLayout &layout) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    struct Geometry {
        QRectF toolbar, brand, search, clear, bar, back, sidebar, grid;
        double tileWidth = 0, tileHeight = 0;
    };
    Geometry geometry(const PageLayoutInput &input) const;
    // The first and last grid rows the scroll shows (the last may be partly in view).
    std::pair<int, int> rowsInView(const Geometry &g) const;
    QWidget *routePage() const;
    void closeRoute();
    void rebuild();
    void onMediaSettingsChanged();
    void onFavouritesChanged();
    MediaCategoryKind favouritesKind() const;
    QCoro::Task<void> storeFavourite(QString url);
    void applySelection(int index, const std::vector<MediaLibraryCatalog::Group> &groups);
    void setQuery(const QString &text);
    void focusTile(int index);
    void keepCursorInView();
    void syncPosters();
    void paintSidebar(QPainter &painter, const PageLayout &layout, const Geometry &g);
    void paintGrid(QPainter &painter, const PageLayout &layout, const Geometry &g);
    void paintToolbar(QPainter &painter, const Geometry &g);
    double focusAmount(int index) const;
    void registerCategories();
    double rowTop(int row) const;
    int rowCount();

    MediaLibraryConfig m_config;
    // Made from the session when first needed.
    std::optional<MediaLibraryCatalog> m_catalog;
    TransientMessage *m_message;
    QLineEdit *m_search;
    MediaSectionBar m_bar;

    QString m_searchQuery;
    LibrarySelection m_selection;
    bool m_sidebarFocused = true;
    int m_sidebarIndex = 1;
    int m_gridIndex = 0;
    bool m_started = false;
    int m_selectionsPending = 0;

    // What the layout shows: row counts read by the pure layout.
    int m_rowCount = 3;
    int m_tileCount = 0;
    double m_sidebarScroll = 0;
    double m_gridScroll = 0;

    // The frame's change between two tiles.
    int m_frameFrom = -1;
    int m_frameTo = -1;
    qint64 m_frameStart = 0;
    QMetaObject::Connection m_frameTick;

    QImage m_logo;
    double m_logoScale = 0;

    // Painted once and reused while what they show stays the same: a key
    // press in the grid repaints neither the sidebar nor the toolbar, and a
    // tile only when it changes.
    struct Layer {
        QString key;
        QPixmap pixmap;
        QPoint at; // device pixels
    };
    Layer m_sidebarLayer;
    Layer m_toolbarLayer;
    // The backdrop at device pixels (empty while hidden).
    QString m_backdropKey;
    QImage m_backdrop;
    // Two or three rows are in view and one is drawn ahead either way: this
    // keeps six rows of tiles (more when more are in view).
    static constexpr int tileCacheSize = 18;
    QString m_placedKey; // how the search field was last placed and styled
    // A tile's picture; its opaque middle (the poster) is kept apart so it is
    // laid down as a plain copy and only the edges are blended.
    struct TileLayer {
        QImage image;
        QPoint at; // the offset from the tile's corner
        QRect middle;
        QImage opaqueMiddle;
    };
    QHash<QString, TileLayer> m_tileCache;
    std::list<QString> m_tileOrder; // newest first
    int m_styleVersion = 0;
    void ensureLayer(QPainter &painter, Layer &layer, const QRectF &rect, const QString &key,
                     const std::function<void(QPainter &)> &draw);
    static void drawLayer(QPainter &painter, const Layer &layer);
    void ensureLayers(QPainter &painter, const QString &sidebar, const QString &toolbar);
    QString sidebarKey();
    QString toolbarKey() const;
    // The backdrop with the sidebar and toolbar over it (empty while hidden).
    QString m_composedKey;
    QImage m_composed;
    struct Piece {
        QImage image;
        QRect at; // in m_composed
    };
    Piece m_underSidebar, m_underToolbar;
    bool m_composedDrawn = false;
    QString layerKey() const;
    const TileLayer &tileLayer(const MediaCatalogItemPtr &item, const QRectF &tile, const QTransform &world,
                               QPainter::RenderHints hints, Qt::LayoutDirection direction);
    static void drawTile(QPainter &painter, QPoint at, const TileLayer &tile);
    void renderAhead();
    bool m_aheadDown = true; // the way the cursor last moved in the grid
    // OK on a poster: let go it opens the item, held it flips its favourite.
    KeyCursor::EnterHold m_enterHold{[this] { holdOnHighlighted(); }};
    static QPoint tileCorner(const QTransform &world, const QRectF &tile);
    static QTransform snapped(const QTransform &world, const QRectF &tile);
    QTimer m_renderAhead;
    QTransform m_lastWorld;
    QPainter::RenderHints m_lastHints;
    Qt::LayoutDirection m_lastDirection = Qt::LeftToRight;
    QHash<QString, NetworkImageLoader::ViewerPtr> m_posters;
    QSet<QString> m_failedPosters;
};

} // namespace vk
