#pragma once

#include <QtGlobal>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <optional>

// Header only: the programs that include it link Xlib themselves. Include it
// after every Qt header: Xlib defines macros Qt uses as names.
namespace vktest {

// The first viewable top-level window whose _NET_WM_PID is pid, with its
// attributes in *attributes.
inline std::optional<Window> viewableWindowOf(Display *display, qint64 pid, XWindowAttributes *attributes)
{
    Window rootReturn, parent;
    Window *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) != Success ||
            !data)
            continue;
        const long owner = items ? *reinterpret_cast<long *>(data) : 0;
        XFree(data);
        if (owner == pid && XGetWindowAttributes(display, children[i], attributes) &&
            attributes->map_state == IsViewable)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

// Windows of other programs may go away between listing and reading them;
// Xlib's default handler would end the test program for that.
inline int ignoreXErrors(Display *, XErrorEvent *)
{
    return 0;
}

// A connection to the session's X display for as long as the object lives,
// with what a user does to a window: keys and a close.
class XDisplayConnection {
public:
    XDisplayConnection() : m_display(XOpenDisplay(nullptr)) { XSetErrorHandler(ignoreXErrors); }
    ~XDisplayConnection()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XDisplayConnection(const XDisplayConnection &) = delete;
    XDisplayConnection &operator=(const XDisplayConnection &) = delete;

    Display *display() const { return m_display; }

    // A key press and its release sent to the window itself: with no window
    // manager under Xvfb, input focus cannot be relied upon.
    void pressKey(Window window, KeySym key) const
    {
        for (const int type : {KeyPress, KeyRelease}) {
            XEvent event{};
            event.xkey.type = type;
            event.xkey.display = m_display;
            event.xkey.window = window;
            event.xkey.root = DefaultRootWindow(m_display);
            event.xkey.subwindow = None;
            event.xkey.time = CurrentTime;
            event.xkey.same_screen = True;
            event.xkey.keycode = XKeysymToKeycode(m_display, key);
            XSendEvent(m_display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
        }
        XSync(m_display, False);
    }

    // What a window manager sends when the user closes the window.
    void requestClose(Window window) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XSync(m_display, False);
    }

protected:
    Display *const m_display;
};

} // namespace vktest
