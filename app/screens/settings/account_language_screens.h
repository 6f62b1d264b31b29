#pragma once

#include "ui/kestrova_page.h"

#include <QImage>
#include <QList>
#include <QString>

namespace vk {

// "Language": the four interface languages as cards; a choice goes through
// AppLanguage::choose and the page stays (Arabic turns it right to left).
// Keys: the first arrow or Tab lights the current language's card, arrows
// then move on screen, Tab and Backtab in list order, Return, Enter and
// Space choose the lit card. Those keys still travel on to the root (its
// click); Escape and Back close the page.
class LanguageScreen final : public KestrovaPage {
    Q_OBJECT
public:
    struct Card {
        QString flag;
        QString nativeName;  // what AppLanguage::choose takes
        QString englishName; // shown as it is
    };
    static const QList<Card> &cards();

    static constexpr double compactBelow = 600;
    static constexpr double cardGap = 14;
    static constexpr double cardAspect = 2.45;
    // The flag's font: the colour emoji first, or the flags show as letters.
    static QStringList flagFamilies();

    static QString cardName(int index);
    static QString flagName(int index);

    explicit LanguageScreen(QWidget *parent = nullptr);

    // The layout for any canvas (the narrow branches live here too).
    PageLayout layoutFor(const PageLayoutInput &input) const { return layoutPage(input); }

    // The lit card, or -1 before the first arrow or Tab.
    int highlighted() const { return m_highlighted; }

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;
    bool event(QEvent *event) override;

private:
    void paintCard(QPainter &painter, int index, const QRectF &rect, bool compact);
    // The card next to the lit one in an arrow's direction on screen, or the lit one.
    int neighbour(int key, int from) const;
    void light(int index);
    void choose(int index);
    void close();
    int currentIndex() const;

    int m_highlighted = -1;
    QImage m_logo;
    double m_logoScale = 0;
};

} // namespace vk
