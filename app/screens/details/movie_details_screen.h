#pragma once

#include "screens/details/details_common.h"
#include "services/playlist_session.h"
#include "sources/catalogue.h"
#include "ui/kestrova_page.h"
#include "ui/key_cursor.h"

#include <QStringList>

#include <QCoroTask>

#include <functional>

namespace vk {

// The details page of one movie, pushed by a library page with its session
// and actions: picture, title, chips and plot, the movie's details fetched
// once through the session, and the controls to resume, play from the start,
// play the trailer and mark it with a star (the film's stored favourite, the
// library's star), and "Back". It plays nothing itself: every play goes
// through the actions it was given.
// Back from playing the film, the cursor is on "Resume from" when offered.
//
// Keys: a cursor over the controls (Left/Right along the row by screen
// position, Down to "Back", Up back to the row), Enter activates,
// Escape/Back closes the page.
class MovieDetailsScreen : public KestrovaPage {
    Q_OBJECT
public:
    using OnPlay = std::function<QCoro::Task<void>(MediaCatalogItemPtr item)>;
    using OnPlayTrailer = std::function<QCoro::Task<void>(QString trailer)>;

    static constexpr double maxBlockWidth = 860;
    static constexpr double pictureWidth = 220;
    static constexpr double backdropOpacity = 0.18;

    // Without a session nothing is fetched: the page shows the item alone.
    MovieDetailsScreen(MediaCatalogItemPtr item, PlaylistSessionPtr session, OnPlay onPlay = {},
                       OnPlayTrailer onPlayTrailer = {}, QWidget *parent = nullptr);
    ~MovieDetailsScreen() override;

    const MediaCatalogItemPtr &item() const { return m_item; }
    const VodInfoPtr &vodInfo() const { return m_vodInfo; }
    bool loading() const { return m_loading; }
    // The film is a stored movie favourite.
    bool favourite() const;

    // Values shown, with their fallbacks.
    QString pictureAddress() const;
    QString title() const;
    QString rating() const;
    QStringList chips() const;
    QString plot() const;
    // "Resume from 02:05", or empty when no position is offered.
    QString resumeLabel() const;
    // The trailer value when it is an address the player takes, else empty.
    QString playableTrailer() const;
    // The controls in key order: the row ("resume", "start", "trailer",
    // "star", those shown), then "back".
    QStringList controls() const;
    const QString &focusedControl() const { return m_focus; }
    double scrollOffset() const { return m_scroll; }
    // The backdrop is drawn (its picture arrived).
    bool backdropShown() const;

    void activate(const QString &control);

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
    QCoro::Task<void> _loadInfo();
    void _refresh();
    void _startFromBeginning();
    void _resume();
    void _playTrailer();
    QCoro::Task<void> toggleFavourite();
    void closePage();

    QStringList rowControls() const;
    QString controlLabel(const QString &control) const;
    // Lays out again and scrolls so the control under the cursor is in view.
    void relayoutInView();
    void setLoading(bool loading);
    void updatePictures();

    const MediaCatalogItemPtr m_item;
    const PlaylistSessionPtr m_session;
    const OnPlay m_onPlay;
    const OnPlayTrailer m_onPlayTrailer;

    VodInfoPtr m_vodInfo;
    bool m_loading = false;
    // The film was started from here and the cursor has not moved since.
    bool m_returnToResume = false;
    bool m_started = false;
    QString m_focus;
    // The row control "Back" returns to with Up.
    QString m_rowFocus;
    double m_scroll = 0;
    KeyCursor::EnterGate m_enterGate;

    QString m_pictureFor;
    NetworkImageLoader::ViewerPtr m_picture;
    QString m_backdropFor;
    NetworkImageLoader::ViewerPtr m_backdrop;
    QMetaObject::Connection m_spin;
};

} // namespace vk
