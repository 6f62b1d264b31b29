#pragma once

#include "services/playlist_session.h"
#include "ui/media_library_section.h"

#include <QPointer>
#include <QWidget>

#include <array>

namespace vk {

class LiveTvScreen;
class MediaLibraryScreen;

// The route the home's Live TV, Movies and Series cards open: the live page
// and the two library pages over one playlist session, one of them shown.
// All three stay alive while the hub is on the stack, so each keeps its
// selection and cursor; the live page previews only while it is shown. The
// section bar of each page switches among them; Back on any closes the hub.
// Every play goes through the one player road.
class SectionHub : public QWidget {
    Q_OBJECT
public:
    SectionHub(PlaylistSessionPtr session, MediaLibrarySection start, QWidget *parent = nullptr);
    ~SectionHub() override;

    const PlaylistSessionPtr &session() const { return m_session; }
    MediaLibrarySection section() const { return m_section; }
    void setSection(MediaLibrarySection section);
    QWidget *page(MediaLibrarySection section) const;
    LiveTvScreen *livePage() const;
    MediaLibraryScreen *moviesPage() const;
    MediaLibraryScreen *seriesPage() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showSection();

    const PlaylistSessionPtr m_session;
    MediaLibrarySection m_section;
    std::array<QPointer<QWidget>, 3> m_pages;
};

} // namespace vk
