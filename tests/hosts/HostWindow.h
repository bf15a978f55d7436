// SPDX-License-Identifier: GPL-3.0-or-later
//
// A host's window on the test's own X connection, for a plug-in's editor to go into, and what the
// tests read back from the screen of the editor inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qvkhost
{
class HostWindow
{
public:
    // Xlib's types stay out of this header: its macros clash with GoogleTest's names.
    using XWindow = unsigned long;

    HostWindow (int width = 1140, int height = 246);
    ~HostWindow();

    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    XWindow window() const noexcept { return hostWindow; }

    std::vector<XWindow> children() const;

    // Resizes the host's window alone, as a CLAP host does once the plug-in took the new size.
    void resize (int width, int height);

    // Resizes the host's window and the plug-in's window inside it, as a VST 2 host does when the
    // user drags its frame.
    void resizeWithPlugin (int width, int height);

    // The plug-in's window's size as the X server has it, once there is exactly one.
    std::optional<std::pair<int, int>> pluginSize() const;

    // The colour of one pixel of the plug-in's window once it is on screen.
    std::optional<unsigned long> pluginPixel (int x, int y) const;

private:
    void* display = nullptr; // Display*
    XWindow hostWindow = 0;
};

// A point of the front panel on the device picture, away from every control, at scale 1; the host
// window itself is black.
constexpr int devicePictureX = 1000, devicePictureY = 200;

// Whether a pixel shows the green device (the default style).
bool showsGreenDevice (std::optional<unsigned long> pixel);
} // namespace qvkhost
