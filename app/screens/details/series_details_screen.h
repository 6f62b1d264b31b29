#pragma once

#include "screens/details/details_common.h"
#include "services/playlist_session.h"
#include "sources/catalogue.h"
#include "ui/kestrova_page.h"
#include "ui/key_cursor.h"
#include "ui/poster_card.h"

#include <QHash>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace vk {

class SeriesSeasonList;
class EpisodeStartChoice;

// The details page of one series, pushed by a library page with its session
// and play action: a header (picture, title, chips, plot, Back), the season
// selector and a grid of episode tiles, five to a row. Xtream series fetch
// their seasons and episodes through the session; a series without a series
// id (an M3U entry) shows the episodes it carries, or itself as its one
// episode. Every play goes through the episode action. An episode with a
// stored position shows it on its tile, and playing it first asks whether to
// resume or start over.
//
// Keys: Left/Right run across row ends, Up/Down move by a row of five; an Up
// the grid cannot take reaches the season selector, whose list Enter opens
// (Up/Down, Enter chooses, Escape/Back closes only the list); Down returns
// to the grid. Enter plays the highlighted tile, Escape/Back closes the page.
class SeriesDetailsScreen : public KestrovaPage {
    Q_OBJECT
public:
    using OnPlayEpisode = std::function<QCoro::Task<void>(MediaEpisodePtr episode)>;
    // The details lookup: the session's unless tests put in their own, for
    // details no server reply gives (an empty one restores it).
    using SeriesInfoLoader = std::function<QCoro::Task<SeriesInfoPtr>(MediaCatalogItemPtr item)>;
    static void setSeriesInfoLoader(SeriesInfoLoader loader);

    static constexpr int columns = 5;
    static constexpr double tileAspect = 0.74; // width to height
    static constexpr double pictureWidth = 110;
    static QString loadFailedText();
    static QString seasonPrefix();

    enum class Zone { grid, selector };

    // Without a session nothing is fetched: the series shows the episodes it carries.
    SeriesDetailsScreen(MediaCatalogItemPtr item, PlaylistSessionPtr session, OnPlayEpisode onPlayEpisode = {},
                        QWidget *parent = nullptr);
    ~SeriesDetailsScreen() override;

    const MediaCatalogItemPtr &item() const { return m_item; }
    const SeriesInfoPtr &seriesInfo() const { return m_seriesInfo; }
    const QList<MediaEpisodePtr> &legacyEpisodes() const { return m_legacyEpisodes; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    const QString &selectedSeason() const { return m_selectedSeason; }
    int episodeIndex() const { return m_episodeIndex; }
    Zone zone() const { return m_zone; }
    SeriesSeasonList *seasonList() const;
    EpisodeStartChoice *startChoice() const;
    double scrollOffset() const { return m_scroll; }

    QString pictureAddress() const;
    QString title() const;
    QStringList chips() const;
    QStringList seasonLabels() const;
    // The tiles of the grid shown: titles and picture addresses.
    QStringList tileTitles() const;
    QString tileTitle(int index) const;
    int currentEpisodeCount() const;
    // The address tile `index` plays at, and where it was left (none without
    // a stored position, or with auto-resume off).
    QString tileAddress(int index) const;
    std::optional<std::chrono::seconds> tilePosition(int index) const;
    // The area's text ("No episodes found", the load failure), or empty with a grid.
    QString areaText() const;
    // Tiles whose pictures are asked for now (those in view and a row either side).
    int picturesRequested() const { return int(m_tilePictures.size()); }

    // "S01E02  Pilot"; the title alone without an episode number.
    static QString episodeLabel(const SeriesEpisode &episode);
    // The address an episode plays at: built on the session's server when it
    // has a valid one, else "xtream-episode:<id>.<ext>"; "mp4" without an extension.
    static QString episodeAddress(const SeriesEpisode &episode, const PlaylistSession *session);

    void chooseSeason(const QString &number);
    // Plays tile `index`; one with a stored position asks first.
    void playAt(int index);
    // Plays tile `index` from where it was left, or from its beginning.
    void playTile(int index, bool resume);
    // Where tile `index` lies now, in canvas units (mirrored for right to left).
    QRectF tileRect(int index) const;

    PageLayout layoutFor(const PageLayoutInput &input) const { return layoutPage(input); }

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintBackground(QPainter &painter, QSizeF canvas) override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;
    void handleHover(const QString &name, QPointF canvasPoint) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend class SeriesSeasonList;
    friend class EpisodeStartChoice;

    QCoro::Task<void> _loadInfo();
    QCoro::Task<void> _loadLegacyEpisodes();
    void _onMediaSettingsChanged();
    void _playEpisode(const SeriesEpisode &episode, bool resume);
    static void startAt(const QString &url, bool resume);
    void forgetAddresses();
    void closePage();
    void openSeasonList();

    bool hasSeriesId() const;
    void setLoading(bool loading);
    void seasonChanged();
    void moveCursorTo(int index);
    // Lays out again, scrolls the cursor into view and asks for the pictures in view.
    void relayoutInView();
    void updatePictures();
    // The first and last tile of the rows in view and a row either side.
    std::pair<int, int> nearTiles() const;
    void picturesChanged();
    // Draws one tile the next frames may need into the kept pictures.
    void prepareNext();
    // How far a tile may lie off its place, sitting on whole device pixels, in canvas units.
    double snapSlack() const;
    QRectF tileRectIn(const PageLayout &layout, int index, double canvasWidth, Qt::LayoutDirection direction) const;
    void paintTile(QPainter &painter, const QRectF &rect, int index, const QString &title, bool focused);
    // Draws a tile from its kept parts, making the missing ones; without a
    // painter only makes them (true when one was made).
    bool drawTile(QPainter *painter, const QRectF &rect, const PosterCard &card, const QString &key);
    void paintHeader(QPainter &painter, const PageLayout &layout);
    // The card of tile `index` and the key of its picture.
    std::pair<PosterCard, QString> tileCard(int index, const QString &title, bool focused) const;

    const MediaCatalogItemPtr m_item;
    const PlaylistSessionPtr m_session;
    const OnPlayEpisode m_onPlayEpisode;

    SeriesInfoPtr m_seriesInfo;
    QList<SeriesEpisodePtr> m_seasonEpisodes;
    QList<MediaEpisodePtr> m_legacyEpisodes;
    // Tile addresses as built once per grid (the mark is looked up by them).
    mutable QHash<int, QString> m_tileAddresses;
    bool m_loading = false;
    std::optional<QString> m_errorText;
    QString m_selectedSeason;
    int m_episodeIndex = 0;
    Zone m_zone = Zone::grid;
    double m_scroll = 0;
    bool m_started = false;
    KeyCursor::EnterGate m_enterGate;

    QString m_pictureFor;
    NetworkImageLoader::ViewerPtr m_picture;
    // Pictures of the tiles in view, by tile; the rest are let go.
    QHash<int, NetworkImageLoader::ViewerPtr> m_tilePictures;
    // Whether each tile's picture was ready when last looked at, and the header's state.
    QHash<int, bool> m_tileReady;
    int m_headerPictureState = -1;
    QTimer m_prepareTimer;
    details::PaintCache m_paintCache;
    // The parts tiles are put together from (pictures, frames, titles).
    details::PaintCache m_tileParts{16 * 1024 * 1024};
    QMetaObject::Connection m_spin;
};

// The season selector's list: an overlay that takes the keys first.
class SeriesSeasonList final : public PageOverlay {
public:
    static constexpr double rowHeight = 40;
    static constexpr int visibleRows = 8;

    SeriesSeasonList(SeriesDetailsScreen &page, int cursor);

    int cursor() const { return m_cursor; }
    void paint(QPainter &painter, const PageLayoutInput &input) override;
    bool handleKey(QKeyEvent *event) override;
    bool handleTap(QPointF point) override;
    void handleHover(QPointF point) override;

    QRectF frame() const;
    QRectF rowRect(int index) const;
    void releaseEnter(const QKeyEvent *event) { m_enterGate.release(event); }

private:
    int firstShown() const;
    int rowAt(QPointF point) const;

    SeriesDetailsScreen &m_page;
    int m_cursor = 0;
    // Its own: the Enter that opened the list, held, chooses nothing.
    KeyCursor::EnterGate m_enterGate;
};

// Asked before an episode with a stored position plays: "Resume from" (the
// highlight) over "Start from beginning". Up/Down move, Enter plays,
// Escape/Back closes only the choice.
class EpisodeStartChoice final : public PageOverlay {
public:
    struct Rects {
        QRectF box;
        QRectF title;
        QRectF resume;
        QRectF start;
    };

    EpisodeStartChoice(SeriesDetailsScreen &page, int index);

    int index() const { return m_index; }
    bool resumeHighlighted() const { return m_resume; }
    QString title() const;
    QString resumeLabel() const;
    static QString startLabel();
    Rects rects(const PageLayoutInput &input) const;

    void paint(QPainter &painter, const PageLayoutInput &input) override;
    bool handleKey(QKeyEvent *event) override;
    bool handleTap(QPointF point) override;
    void handleHover(QPointF point) override;
    void releaseEnter(const QKeyEvent *event) { m_enterGate.release(event); }

private:
    void choose(bool resume);

    SeriesDetailsScreen &m_page;
    const int m_index;
    bool m_resume = true;
    // Its own: the Enter that opened the choice, held, plays nothing.
    KeyCursor::EnterGate m_enterGate;
};

} // namespace vk
