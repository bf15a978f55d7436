// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace qvkclap
{
// A size in the host's (physical) pixels.
struct PixelSize
{
    uint32_t width;
    uint32_t height;

    bool operator== (const PixelSize& other) const { return width == other.width && height == other.height; }
};

// The size nearest to a proposal that the editor's constraints allow, in the host's pixels at the
// given scale. With a fixed aspect ratio, the dimension the proposal changes more (relative to the
// current size) decides; a size that is already allowed comes back unchanged, so that adjusting
// twice changes nothing.
PixelSize allowedSize (const juce::ComponentBoundsConstrainer& constraints, double scale, PixelSize proposal,
                       PixelSize current);

// The processor's editor embedded in a host's X11 window. The editor sits in a frame component
// that takes the size of the editor as the host's scale draws it, and that frame is what goes onto
// the host's window. Message thread (or the message manager's lock).
class EmbeddedEditor : private juce::Component
{
public:
    // requestResize asks the host for a new size when the editor resizes itself.
    EmbeddedEditor (std::unique_ptr<juce::AudioProcessorEditor> editor, double scale,
                    std::function<void (PixelSize)> requestResize);
    ~EmbeddedEditor() override;

    void setScale (double newScale);
    PixelSize size() const;

    bool canResize() const;
    clapabi::clap_gui_resize_hints resizeHints() const;
    PixelSize adjusted (PixelSize proposal) const;

    // Takes the nearest allowed size; true when that is the size asked for.
    bool resizeTo (PixelSize requested);

    void embedInto (unsigned long x11Window);
    void setShown (bool shouldBeShown);

private:
    void paint (juce::Graphics& g) override;
    void childBoundsChanged (juce::Component* child) override;
    void fitToEditor();

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double scale;
    std::function<void (PixelSize)> requestResize;
    bool hostIsResizing = false;
};
} // namespace qvkclap
