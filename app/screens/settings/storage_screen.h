#pragma once

#include "base/completion_signal.h"
#include "screens/settings/settings_list_page.h"
#include "ui/kestrova_page.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace vk {

class StorageScreen;

// The storage page's question before an action: title, message, the cancel
// button, then the confirm button. Cancel is highlighted when it opens, so a
// destructive action never sits on Enter; an arrow switches the highlight,
// hover moves it, Enter closes with it. Escape, Back, Cancel or a press
// outside the box close it unconfirmed. Modal: other keys reach nothing.
class StorageConfirmOverlay : public PageOverlay {
public:
    struct Rects {
        QRectF box;
        QRectF title;
        QRectF message;
        QRectF cancel;
        QRectF confirm;
    };

    StorageConfirmOverlay(QString title, QString message, QString cancel, QString confirm);
    ~StorageConfirmOverlay() override;

    // Opens over `page` and resumes once closed: true only when confirmed.
    static QCoro::Task<bool> ask(QPointer<StorageScreen> page, QString title, QString message, QString cancel,
                                 QString confirm);

    static Rects rectsFor(const PageLayoutInput &input);
    bool confirmHighlighted() const { return m_confirmHighlighted; }
    const QString &title() const { return m_title; }

    void paint(QPainter &painter, const PageLayoutInput &input) override;
    bool handleKey(QKeyEvent *event) override;
    bool handleTap(QPointF point) override;
    void handleHover(QPointF point) override;

private:
    void finish(bool confirmed);

    QString m_title;
    QString m_message;
    QString m_cancel;
    QString m_confirm;
    bool m_confirmHighlighted = false;
    std::shared_ptr<bool> m_result = std::make_shared<bool>(false);
    std::shared_ptr<CompletionSignal> m_done = CompletionSignal::make();
};

// The page "Storage": three counts read from the stores (sources,
// favourites, history) and two actions behind a confirmation, Clear App
// Cache (five keys, then the counts again) and Reset Data (every store; the
// root finishes it and leaves the playlist manager alone on the stack).
// Messages go to the window's bar, so "Data reset" stays over the manager.
// A settings list page with rows of its own: counts at the end edge, icons
// at the start edge, its own outline and its own texts.
class StorageScreen : public SettingsListPage {
    Q_OBJECT
public:
    static constexpr int lastRow = 4;
    // Sources, favourites, history.
    using Counts = std::array<qint64, 3>;

    explicit StorageScreen(QWidget *parent = nullptr);
    ~StorageScreen() override;

    // The page's own table, by AppLanguage::code; English, and a key the
    // table lacks, give the key.
    static QString text(const QString &english);
    // The keys Clear App Cache removes, in order.
    static const QStringList &cacheKeys();

    // The three counts as the stores hold them now.
    static QCoro::Task<Counts> loadCounts();
    // A stored value as a count, by its stored type: none 0, a list its
    // length, an integer itself, a text blank 0 or the length of its JSON
    // list; anything else raises FormatError.
    static qint64 countStoredList(const QString &key);
    // The count of the first of `keys` that holds a value, else 0.
    static qint64 firstStoredCount(const QStringList &keys);
    // The three stored favourite sets together (an older single list while none is stored).
    static qint64 favouritesCount();

    bool busy() const { return m_busy; }
    // What the rows show: zeros until the first count has finished.
    const Counts &counts() const { return m_counts; }
    // The last count's failure text, shown instead of the body.
    const std::optional<QString> &countsError() const { return m_countsError; }
    bool countsPending() const { return m_countsPending; }
    StorageConfirmOverlay *confirmation() const;

    // Selects the row and runs its action (nothing while busy).
    void activateRow(int index);

protected:
    std::vector<Row> rows() const override;
    void activate(int row) override;
    QString pageText(const QString &english) const override;
    void layoutRowParts(const Place &put, int index, const Row &row, const QRectF &rect,
                        double textScale) const override;
    double layoutBelowRows(const Place &put, double left, double top, double width, double textScale) const override;
    void paintSectionTitle(QPainter &painter, const QRectF &rect, const QString &english) const override;
    void paintRow(QPainter &painter, int index, const Row &row, const PageLayout &layout, bool focused) const override;
    void paintBelowRows(QPainter &painter, const PageLayout &layout) const override;

    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;

private:
    struct Confirmation {
        QString title;
        QString message;
        QString cancel;
        QString confirm;
        QString errorText;
        std::optional<QString> successMessage;
        // The parental lock must let it through (the reset deletes the PIN).
        bool lockGuarded = false;
    };
    using Action = std::function<QCoro::Task<void>(QPointer<StorageScreen>)>;

    static bool shown(const QPointer<StorageScreen> &page);
    static QCoro::Task<void> confirmAction(QPointer<StorageScreen> page, Confirmation confirmation, Action action);
    static QCoro::Task<void> clearAppCache(QPointer<StorageScreen> page);
    static QCoro::Task<void> resetData(QPointer<StorageScreen> page);
    static QCoro::Task<void> runCounts(QPointer<StorageScreen> page, quint64 generation);

    void startCounts();
    void setBusy(bool busy);
    void showMessage(const QString &text);

    bool m_busy = false;
    Counts m_counts{0, 0, 0};
    std::optional<QString> m_countsError;
    bool m_countsPending = false;
    quint64 m_countsGeneration = 0;
    double m_spinnerTurn = 0;
    QMetaObject::Connection m_spinner;
};

} // namespace vk
