#pragma once

#include "base/key_value_store.h"
#include "ui/kestrova_theme.h"
#include "ui/window_services.h"

#include <QWidget>

namespace vk {

class DataReset;
class KestrovaViewport;
class PageNavigator;
class StartupGate;
class TransientMessage;

// The app root: starts loading the settings, holds the page stack on the
// virtual canvas with the start-up gate at its bottom, and keeps the shell's
// style in step with the language and the accessibility settings (text
// scale, high contrast, reduce motion, larger focus, UI sounds). A change
// restyles the same pages, keeping their state. The root never takes focus;
// it clicks for the keys that reach it and for every pointer press. It owns
// the window's message bar and the data reset, which outlive any page.
class VelmoraApp : public QWidget, public WindowServices {
    Q_OBJECT
public:
    static constexpr int themeBlendMs = 200;
    // How long the settings wait for a first frame that does not come.
    static constexpr int firstFrameWaitMs = 300;

    explicit VelmoraApp(QWidget *parent = nullptr);
    ~VelmoraApp() override;

    // Shows the gate, then starts the eight settings models (not waiting)
    // once the first frame is painted.
    void start();
    bool started() const { return m_navigator != nullptr; }

    KestrovaViewport *viewport() const { return m_viewport; }
    PageNavigator *navigator() const { return m_navigator; }
    // The window's message bar, painted over every page.
    TransientMessage *message() const { return m_message; }
    DataReset *dataReset() const { return m_dataReset; }

    void showWindowMessage(const QString &text) override;
    QCoro::Task<void> resetAllData(QString doneMessage) override;

    // The theme the present settings give (the target of any blend).
    static KestrovaTheme themeForSettings();

Q_SIGNALS:
    // The first page has painted its first frame.
    void firstFrame();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void restyle(bool animate);
    void showStoreProblem(KeyValueStore::WriteProblem problem);
    QWidget *makeGate();

    KestrovaViewport *m_viewport = nullptr;
    PageNavigator *m_navigator = nullptr;
    QWidget *m_messageBar = nullptr;
    TransientMessage *m_message = nullptr;
    DataReset *m_dataReset = nullptr;
    KestrovaTheme m_themeFrom;
    KestrovaTheme m_themeTo;
    qint64 m_blendStart = 0;
    QMetaObject::Connection m_blendTick;
    bool m_firstFrameSent = false;
    bool m_pastSplash = false;
    KeyValueStore::WriteProblem m_pendingStoreProblem = KeyValueStore::WriteProblem::None;
};

} // namespace vk
