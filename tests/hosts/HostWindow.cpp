// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace qvkhost
{
namespace
{
// Header code keeps the display as an untyped pointer, and every member casts it back through this
// one function.
Display* xDisplay (void* display)
{
    return static_cast<Display*> (display);
}
} // namespace

// XOpenDisplay with a null name connects to the display that the DISPLAY environment variable
// names, so the window lives on the test's own connection and not the plug-in's.
HostWindow::HostWindow (int width, int height)
{
    auto* connection = XOpenDisplay (nullptr);

    if (connection == nullptr)
        throw std::runtime_error ("no X display");

    display = connection;
    // Placed at 0,0 under the root with border width 0, and with border and background pixel both
    // 0.
    hostWindow = XCreateSimpleWindow (connection, DefaultRootWindow (connection), 0, 0,
                                      static_cast<unsigned int> (width), static_cast<unsigned int> (height), 0, 0, 0);
    XMapWindow (connection, hostWindow);
    // The sync waits until the server has created and mapped the window, so its id is valid for a
    // plug-in's editor on another connection.
    XSync (connection, False);
}

HostWindow::~HostWindow()
{
    // The window goes first, because destroying it needs the connection that the next line closes.
    XDestroyWindow (xDisplay (display), hostWindow);
    XCloseDisplay (xDisplay (display));
}

std::vector<HostWindow::XWindow> HostWindow::children() const
{
    // Syncing first makes the tree query see every request this connection sent before it.
    XSync (xDisplay (display), False);
    Window root = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    XQueryTree (xDisplay (display), hostWindow, &root, &parent, &list, &count);
    // XQueryTree hands back an array that Xlib allocated, so it is copied into the vector and then
    // released with XFree.
    std::vector<XWindow> result (list, list + count);
    XFree (list);
    return result;
}

void HostWindow::resize (int width, int height)
{
    XResizeWindow (xDisplay (display), hostWindow, static_cast<unsigned int> (width),
                   static_cast<unsigned int> (height));
    XSync (xDisplay (display), False);
}

void HostWindow::resizeWithPlugin (int width, int height)
{
    resize (width, height);

    // Every child is resized, not only the first one, to the same size as the host window.
    for (const auto child : children())
        XResizeWindow (xDisplay (display), child, static_cast<unsigned int> (width),
                       static_cast<unsigned int> (height));

    XSync (xDisplay (display), False);
}

std::optional<std::pair<int, int>> HostWindow::pluginSize() const
{
    const auto windows = children();
    XWindowAttributes attributes {};

    // Zero or several children, or attributes that cannot be read, give nullopt rather than a
    // guess at which window is the plug-in's.
    if (windows.size() != 1 || XGetWindowAttributes (xDisplay (display), windows[0], &attributes) == 0)
        return std::nullopt;

    return std::make_pair (attributes.width, attributes.height);
}

std::optional<unsigned long> HostWindow::pluginPixel (int x, int y) const
{
    const auto windows = children();

    if (windows.size() != 1)
        return std::nullopt;

    // Reading a window that is not on screen, or outside it, is an X error, and Xlib's default
    // handler ends the process.
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (xDisplay (display), windows[0], &attributes) == 0 || attributes.map_state != IsViewable
        || x < 0 || y < 0 || x >= attributes.width || y >= attributes.height)
        return std::nullopt;

    auto* image = XGetImage (xDisplay (display), windows[0], x, y, 1, 1, AllPlanes, ZPixmap);

    if (image == nullptr)
        return std::nullopt;

    // Only the low 24 bits are kept, which showsGreenDevice reads as red, green and blue bytes
    // from high to low.
    const auto pixel = XGetPixel (image, 0, 0) & 0xffffff;
    XDestroyImage (image);
    return pixel;
}

bool showsGreenDevice (std::optional<unsigned long> pixel)
{
    if (! pixel)
        return false;

    // For example, 0x20a040 gives red 32, green 160 and blue 64; 160 > 62 and 160 > 74, so it
    // counts as green.
    const auto red = (*pixel >> 16) & 0xff, green = (*pixel >> 8) & 0xff, blue = *pixel & 0xff;
    return green > red + 30 && green > blue + 10;
}
} // namespace qvkhost
