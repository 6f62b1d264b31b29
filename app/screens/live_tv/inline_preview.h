#pragma once

#include "base/completion_signal.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace vk {

class MultiPlayerController;
class VideoView;

// Every preview engine of the process is disposed through this one queue, in
// the order released, so a preview created afresh cannot start while an
// older one's engine is still going down.
class PreviewEngineChain {
public:
    // Disposes and deletes the controller after everything released before;
    // the returned signal completes then. A null controller only joins the queue.
    static std::shared_ptr<CompletionSignal> release(std::unique_ptr<MultiPlayerController> controller);
    // Completes once every controller released so far has been disposed.
    static QCoro::Task<void> drained();
};

// Plays the highlighted channel with sound inside the live preview panel,
// through a fresh controller per address.
class InlinePreview : public QObject {
    Q_OBJECT
public:
    // How long the highlight must stay on a channel before its stream opens:
    // a held key must not open a connection per channel passed.
    static std::chrono::milliseconds settleTime();
    static void setSettleTimeForTests(std::chrono::milliseconds time);

    explicit InlinePreview(QString url, QObject *parent = nullptr);
    // Leaves the screen: no engine starts again, the disposal runs on alone.
    ~InlinePreview() override;

    // Opens the first address (waits for the queue only).
    void start();
    // The highlighted channel changed: opens it once the highlight settles,
    // unless suspended.
    void setUrl(QString url);
    // Stops the engine; completes when no preview engine is left. No engine
    // starts afterwards until resume().
    QCoro::Task<void> suspend();
    // Opens the current address again (not awaited).
    void resume();
    // The preview left the screen.
    void close();

    const QString &url() const { return m_url; }
    bool invalidAddress() const { return m_invalidAddress; }
    bool suspended() const { return m_suspended; }
    quint64 openGeneration() const { return m_openGeneration; }
    MultiPlayerController *controller() const { return m_controller.get(); }

    // The frame shows the video (or a dark area while there is no surface yet)...
    bool showsVideo() const;
    // ...with the loading layer over it; the layer also covers the time
    // between a stop and the next start, over the channel's logo.
    bool showsLoading() const;
    // "Channel unavailable": only an address the play rule refuses, or a
    // controller whose attempts are all used up.
    bool showsFailure() const;
    // The controller's current surface, or null.
    VideoView *view() const;

    // Trimmed, parses, with a scheme and a non-empty host.
    static bool isUsableAddress(const QString &url);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> _openPreview(bool settle);
    std::shared_ptr<CompletionSignal> _stopPreview();

    QString m_url;
    std::unique_ptr<MultiPlayerController> m_controller;
    bool m_invalidAddress = false;
    bool m_suspended = false;
    bool m_closed = false;
    quint64 m_openGeneration = 0;
};

} // namespace vk
