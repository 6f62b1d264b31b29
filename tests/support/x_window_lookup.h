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

} // namespace vktest
