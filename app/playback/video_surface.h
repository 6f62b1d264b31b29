#pragma once

#include "base/completion_signal.h"

#include <memory>

class QObject;

namespace vk {

class MpvPlayer;

// The picture surface of a libmpv attempt, as the controller sees it. The
// widget itself belongs to the UI layer (ui/video_view.h), which registers
// its factory with MultiPlayerController.
class VideoSurface {
public:
    virtual ~VideoSurface() = default;

    // The surface object (a widget); its owner places it in a layout.
    virtual QObject *surfaceObject() = 0;
    // libmpv shows no video unless the render context exists when the media
    // opens: this completes once it exists or its creation failed.
    virtual const std::shared_ptr<CompletionSignal> &readySignal() const = 0;
    // Frees the render context and lets go of the player at once; the object may go later.
    virtual void detach() = 0;
    // Hides the surface and deletes it from the event loop.
    virtual void discard() = 0;
};

using VideoSurfaceFactory = VideoSurface *(*)(MpvPlayer &player, bool builtInControls);

} // namespace vk
