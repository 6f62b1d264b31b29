#pragma once

#include "screens/playlist_manager/playlist_manager_request.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>

namespace vk {

class VelmoraApp;

// The reset of all data, run by the root so that it finishes whatever the
// page that asked does meanwhile: (1) the home's playlist work is held, so
// nothing it has pending writes the keys back; (2) the key-value store, the
// playlist cache and the secure store are emptied, every settings model
// (media state, parental lock, language, clock, city...) reads the emptied
// stores again and the image cache goes; (3) the message shows and
// the playlist manager becomes the only page, the home going with the rest.
// A failure of (2) lets the home go on and is raised to the caller.
class DataReset : public QObject {
    Q_OBJECT
public:
    // The page the reset leaves alone on the stack (the playlist manager),
    // made with no address, no credentials, "N/A" and no load callback.
    // Without one (or when it makes none) a new start-up gate takes its place.
    using PageFactory = std::function<QWidget *(PlaylistManagerRequest)>;
    static void setPageFactory(PageFactory factory);

    explicit DataReset(VelmoraApp *root);

    bool running() const { return m_running; }
    QCoro::Task<void> run(QString doneMessage);

private:
    QWidget *makePage() const;

    QPointer<VelmoraApp> m_root;
    bool m_running = false;
};

} // namespace vk
