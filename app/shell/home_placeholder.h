#pragma once

#include "ui/kestrova_page.h"

namespace vk {

class ActivePlaylist;
class BrandLogo;

// What the gate shows after the splash until the home screen arrives: the
// backdrop, the word mark and the version at the start edge. It owns the
// active playlist and starts it as the home will.
class HomePlaceholder : public KestrovaPage {
    Q_OBJECT
public:
    static constexpr double logoSize = 38;

    explicit HomePlaceholder(QWidget *parent = nullptr);

    // "Version 1.1.1", the word translated.
    static QString versionText();

    ActivePlaylist *activePlaylist() const { return m_playlist; }

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    void placeChildren(const CanvasMapper &mapper, const PageLayout &layout) override;

private:
    // The page holding this one is on the navigator's stack.

    BrandLogo *m_logo;
    ActivePlaylist *m_playlist;
};

} // namespace vk
