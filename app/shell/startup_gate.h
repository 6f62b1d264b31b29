#pragma once

#include "base/store_keys.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace vk {

// The bottom page of the app: the splash for at least two seconds and until
// the saved active playlist id has been read, then the home content for the
// rest of its life. The home is the gate's content, not a pushed page.
class StartupGate : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumSplashMs = 2000;
    // How long the read waits for a first frame that does not come.
    static constexpr int readWaitMs = 300;
    static inline const QString activePlaylistIdKey = store_keys::activePlaylistId;

    // Reads the saved active playlist id (empty when none). The default reads
    // the key-value store and counts an unreadable store as no id, so the
    // splash never stays; tests put in a slower reader.
    using SavedPlaylistReader = std::function<QCoro::Task<QString>()>;
    static void setSavedPlaylistReader(SavedPlaylistReader reader);
    // Makes the home content; until the home screen registers its own (or
    // after an empty factory), a placeholder page.
    using HomeFactory = std::function<QWidget *()>;
    static void setHomeFactory(HomeFactory factory);

    explicit StartupGate(QWidget *parent = nullptr);
    ~StartupGate() override;

    bool minimumSplashElapsed() const { return m_minimumSplashElapsed; }
    std::optional<bool> hasSavedPlaylist() const { return m_hasSavedPlaylist; }
    bool showingSplash() const { return !m_homeShown; }
    QWidget *content() const { return m_content; }

Q_SIGNALS:
    void homeShown();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void startRead();
    QCoro::Task<void> _checkSavedPlaylist();
    bool stillShown() const;
    void rebuild();
    void setContent(QWidget *content);

    bool m_minimumSplashElapsed = false;
    std::optional<bool> m_hasSavedPlaylist;
    bool m_homeShown = false;
    bool m_readStarted = false;
    QTimer m_splashTimer;
    QWidget *m_content = nullptr;
};

} // namespace vk
