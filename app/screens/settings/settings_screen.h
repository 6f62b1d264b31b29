#pragma once

#include "prefs/app_density.h"
#include "prefs/app_media_settings.h"
#include "ui/kestrova_page.h"

#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <array>
#include <functional>
#include <optional>

class QLineEdit;

namespace vk {

class TransientMessage;
class SettingsOverlayLayer;

// What a page opened from a settings card is handed.
struct SettingsPageRequest {
    std::function<void()> openPlaylistManager; // the home's, not awaited
};
using SettingsPageFactory = std::function<KestrovaPage *(const SettingsPageRequest &)>;

// The three player popups, which share one overlay.
enum class PlayerSettingsPopup { liveOk, streamFormat, videoPlayer };

// Which overlay of the settings page is open.
enum class SettingsOverlay {
    none,
    density,
    clockFormat,
    buffer,
    player,
    playlistUpdates,
    clockWeather,
    categories,
    hiddenChannels,
    history,
};

// The grid of the settings page in canvas units, already mirrored for right
// to left. Everything the grid paints and hit-tests comes from here.
struct SettingsGridLayout {
    static constexpr int cardCount = 21;
    QRectF content;
    QRectF logo; // empty when the canvas is too narrow for the word mark
    QRectF title;
    QRectF back;
    QRectF grid; // the visible band of the grid (it scrolls in it)
    std::array<QRectF, cardCount> cards;
    // Cards 4 and 9 carry a switch; the others an empty rectangle.
    std::array<QRectF, cardCount> switches;
    // The box the label is fitted into.
    std::array<QRectF, cardCount> labels;
    double cardFont = 0;  // the label's font before fitting
    double cardScale = 1; // below 1 when a narrow card's switch box is scaled down
    double scroll = 0;
};

// A checklist overlay's panel in canvas units.
struct SettingsChecklistLayout {
    QRectF panel;
    QRectF title;
    QRectF subtitle;
    std::array<QRectF, 3> buttons; // Save / OK, Select All, Cancel (mirrored)
    QRectF list;
    double rowHeight = 0;
    double rowStep = 0;
    double titleFont = 0; // the title's font, scaled down on narrow canvases
    bool stacked = false; // narrow: title, line and buttons under each other
};

// The settings page: a grid of 21 cards, each opening an overlay, flipping a
// switch, pushing a page or opening the playlist manager. It owns no
// setting: the overlays edit copies and write through the stores.
class SettingsScreen : public KestrovaPage {
    Q_OBJECT
public:
    static constexpr double maxContentWidth = 1100;
    static constexpr int borderMs = 120;

    // The cards' English labels in grid order.
    static const QStringList &cards();
    // Registers the page a card pushes, by its English label; an empty
    // factory unregisters.
    static void setPageFactory(const QString &englishCardLabel, SettingsPageFactory factory);
    // Awaited before every store write of an overlay. Tests hold a write open
    // with it: the real stores finish at once, so nothing else can show a
    // write still running.
    using WriteGate = std::function<QCoro::Task<void>()>;
    static void setWriteGateForTests(WriteGate gate);

    SettingsScreen(std::function<void()> onOpenPlaylistManager, const ChannelRecordList &channelRecords,
                   QWidget *parent = nullptr);
    ~SettingsScreen() override;

    // The grid's layout for any canvas (pure).
    static SettingsGridLayout gridLayout(const PageLayoutInput &input, AppDensityMode density, int focused);
    // A checklist panel's layout for any canvas (pure).
    static SettingsChecklistLayout checklistLayout(const PageLayoutInput &input, bool channels);
    // The English option labels of a radio overlay, in order.
    static QStringList radioOptions(SettingsOverlay overlay, PlayerSettingsPopup popup = PlayerSettingsPopup::liveOk);

    int focusedCard() const { return m_focused; }
    SettingsOverlay openedOverlay() const { return m_open; }
    std::optional<PlayerSettingsPopup> playerPopup() const { return m_popup; }
    int overlayRow() const { return m_row; }
    bool editingCity() const { return m_editingCity; }
    bool unsavedShowClock() const { return m_showClock; }
    bool unsavedShowWeather() const { return m_showWeather; }
    QString cityText() const;
    QLineEdit *cityField() const { return m_cityField; }
    MediaCategoryKind categoryKind() const { return m_categoryKind; }
    const QSet<QString> &selection() const { return m_selection; }
    // The checklist's rows as listed now: keys (names or ids) and names.
    QStringList rowKeys() const;
    QStringList rowNames() const;
    // The rectangle of a checklist row, or empty when scrolled out of view.
    QRectF checklistRowRect(int row) const;
    QRectF checklistListRect() const;
    // Rows and buttons of a radio or the clock and weather overlay.
    QRectF overlayRowRect(int row) const;
    bool writing() const;
    TransientMessage *message() const { return m_message; }
    void openCard(const QString &englishLabel);

    PageLayout layoutFor(const PageLayoutInput &input) const { return layoutPage(input); }
    QTransform transformFor(QSizeF canvas) const { return pageTransform(canvas); }

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintBackground(QPainter &painter, QSizeF canvas) override;
    void restyle() override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;
    void handleHover(const QString &name, QPointF canvasPoint) override;
    void placeChildren(const CanvasMapper &mapper, const PageLayout &layout) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    friend class SettingsOverlayLayer;
    struct Row {
        QString key;
        QString name;
    };

    static WriteGate &writeGate();
    void onMediaSettingsChanged();
    void moveFocus(int card);
    double focusProgress(int card) const;
    void paintGrid(QPainter &painter, const SettingsGridLayout &grid, bool borders);
    void paintCard(QPainter &painter, const SettingsGridLayout &grid, int card, double focus);
    void ensureGridCache(const PageLayoutInput &input, const SettingsGridLayout &grid);

    // Overlays.
    void openOverlayKind(SettingsOverlay kind, int row);
    void closeOverlay();
    bool handleOverlayKey(QKeyEvent *event);
    bool handleRadioKey(int key);
    bool handleClockWeatherKey(int key);
    bool handleChecklistKey(int key);
    bool handleCityFieldKey(QKeyEvent *event);
    void handleOverlayTap(QPointF point);
    void paintOverlay(QPainter &painter, const PageLayoutInput &input);
    void renderOverlayBackdrop(const PageLayoutInput &input);
    QRectF overlayPanel(const PageLayoutInput &input) const;
    void paintRadio(QPainter &painter, const PageLayoutInput &input);
    void paintClockWeather(QPainter &painter, const PageLayoutInput &input);
    void paintChecklist(QPainter &painter, const PageLayoutInput &input);
    void paintChecklistHeader(QPainter &painter, const PageLayoutInput &input, const SettingsChecklistLayout &layout,
                              bool buttonsOnly);
    void ensureChecklistGround(const PageLayoutInput &input, const SettingsChecklistLayout &layout);
    void ensureRowPictures(const SettingsChecklistLayout &layout, double scale);
    QRectF radioPanel(const PageLayoutInput &input) const;
    QRectF clockWeatherPanel(const PageLayoutInput &input) const;
    QString radioTitle() const;
    int radioStoredIndex() const;
    void chooseRadio(int index);
    void flipRow(int row);
    void selectAll();
    void pressChecklistButton(int button);
    void saveClockWeather();
    void endCityEditing(int row);
    void startCityEditing();
    void keepRowInView();
    // Re-reads the checklist's rows when the store changed since the last read.
    void syncRows();
    QList<Row> readRows() const;
    bool isChecklist() const;
    int checklistFocusLimit() const { return int(m_rows.size()) + 2; }
    // Runs a store write for the open overlay: one at a time, the overlay
    // closing after it only while it is still the one that asked.
    QCoro::Task<void> runOverlayWrite(std::function<QCoro::Task<void>()> write, std::function<void()> after = {});
    static QCoro::Task<void> runDetachedWrite(std::function<QCoro::Task<void>()> write, QString what);

    std::function<void()> m_onOpenPlaylistManager;
    int m_focused = 0;
    int m_previousFocused = -1;
    qint64 m_focusChangedAt = -1;
    QMetaObject::Connection m_borderAnimation;

    SettingsOverlay m_open = SettingsOverlay::none;
    quint64 m_opening = 0;        // the serial of the present opening
    quint64 m_writingOpening = 0; // the opening whose write runs (0: none)
    SettingsOverlayLayer *m_layer = nullptr;
    std::optional<PlayerSettingsPopup> m_popup;
    int m_row = 0;

    bool m_showClock = true;
    bool m_showWeather = true;
    bool m_editingCity = false;
    QLineEdit *m_cityField = nullptr;

    MediaCategoryKind m_categoryKind = MediaCategoryKind::live;
    QString m_categoryTitle;
    QSet<QString> m_selection;
    QList<Row> m_rows;
    int m_rowsRevision = -1;
    double m_listScroll = 0;

    struct GridCache {
        struct Key {
            QSize pixels;
            double dpr = 0;
            PageLayoutInput input;
            AppDensityMode density = AppDensityMode::comfortable;
            QString language;
            bool clockWeather = false;
            bool autoResume = false;
            double scroll = 0;
            bool operator==(const Key &) const = default;
        };
        Key key;
        QImage backdrop;
        QImage grid;
    };
    GridCache m_gridCache;
    struct RowFrames {
        QSizeF size;
        double scale = 0;
        QImage frames[2];     // unfocused, focused
        QImage checkboxes[2]; // empty, ticked (with the stroke's margin)
    };
    RowFrames m_rowFrames;
    // The open checklist's still parts (title, line, buttons) go into the
    // backdrop once; a key repaints only the rows over it, and the buttons
    // over what was under them when the focus moves among them.
    struct ChecklistGround {
        struct Key {
            quint64 backdrop = 0; // the backdrop's serial
            PageLayoutInput input;
            QString language;
            bool empty = false;
            bool operator==(const Key &) const = default;
        };
        Key key;
        int button = -2; // the focused button, -1 while a row has the focus
        QRect buttonsPixels;
        QImage underButtons;
    };
    ChecklistGround m_checklistGround;
    QImage m_backdrop;
    quint64 m_backdropFor = 0;
    quint64 m_backdropSerial = 0; // counts the backdrop's renderings
    TransientMessage *m_message = nullptr;
};

// The overlay of the settings page: page state painted after the grid. It
// hands every key and tap to the page, which decides by the open overlay.
class SettingsOverlayLayer : public PageOverlay {
public:
    explicit SettingsOverlayLayer(SettingsScreen &screen) : m_screen(screen) {}
    void paint(QPainter &painter, const PageLayoutInput &input) override { m_screen.paintOverlay(painter, input); }
    bool handleKey(QKeyEvent *event) override
    {
        m_screen.handleOverlayKey(event);
        return true;
    }
    bool handleTap(QPointF point) override
    {
        m_screen.handleOverlayTap(point);
        return true;
    }

private:
    SettingsScreen &m_screen;
};

} // namespace vk
