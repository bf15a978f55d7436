// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClapEditor.h"

#include <cmath>
#include <tuple>
#include <utility>

namespace qvkclap
{
using namespace clapabi;

namespace
{
// A fixed aspect ratio as the whole numbers hosts take (1140 : 246 gives 190 : 41): the first
// continued-fraction convergent that matches it.
std::pair<uint32_t, uint32_t> asFraction (double ratio)
{
    // Denominators are kept at or below 100000 so that both terms stay small.
    constexpr uint64_t largestDenominator = 100000;
    // The start values of the convergent recurrence: h(-1) = 1, k(-1) = 0, h(-2) = 0, k(-2) = 1.
    uint64_t numerator = 1, denominator = 0, previousNumerator = 0, previousDenominator = 1;
    double rest = ratio;

    for (int term = 0; term < 32; ++term)
    {
        // The next continued-fraction term. 190/41 gives 4, 1, 1, 1, 2, 1, 3, and the convergents
        // 4/1, 5/1, 9/2, 14/3, 37/8, 51/11, 190/41.
        const auto whole = static_cast<uint64_t> (std::floor (rest));
        const auto nextNumerator = whole * numerator + previousNumerator;
        const auto nextDenominator = whole * denominator + previousDenominator;

        // Stops before taking a convergent whose denominator is too large, so the last one within
        // the bound is returned.
        if (nextDenominator > largestDenominator)
            break;

        previousNumerator = std::exchange (numerator, nextNumerator);
        previousDenominator = std::exchange (denominator, nextDenominator);

        const auto fraction = rest - static_cast<double> (whole);

        // Stops at a relative error of 1e-12, or when rest was a whole number and the expansion
        // has ended; the later test also keeps the next step from dividing by zero.
        if (std::abs (static_cast<double> (numerator) / static_cast<double> (denominator) - ratio) <= 1.0e-12 * ratio
            || fraction <= 0.0)
            break;

        rest = 1.0 / fraction;
    }

    return { static_cast<uint32_t> (numerator), static_cast<uint32_t> (denominator) };
}
} // namespace

PixelSize allowedSize (const juce::ComponentBoundsConstrainer& constraints, double scale, PixelSize proposal,
                       PixelSize current)
{
    // Constraints are in the editor's own units; multiplied by the scale they are in host pixels,
    // so a minimum width of 400 at scale 1.5 becomes 600.
    const double minWidth = constraints.getMinimumWidth() * scale, maxWidth = constraints.getMaximumWidth() * scale;
    const double minHeight = constraints.getMinimumHeight() * scale, maxHeight = constraints.getMaximumHeight() * scale;
    const double ratio = constraints.getFixedAspectRatio();
    const auto width = static_cast<double> (proposal.width), height = static_cast<double> (proposal.height);

    const auto whole = [] (double pixels) { return static_cast<uint32_t> (std::lround (pixels)); };

    // With no fixed ratio, each side is clamped on its own; ceil on the minimum and floor on the
    // maximum keep the rounded result inside the bounds.
    if (ratio <= 0.0)
        return { whole (juce::jlimit (std::ceil (minWidth), std::floor (maxWidth), width)),
                 whole (juce::jlimit (std::ceil (minHeight), std::floor (maxHeight), height)) };

    const auto heightFor = [ratio] (double w) { return std::round (w / ratio); };

    // An allowed proposal comes back as it is, so a second adjustment changes nothing.
    if (width >= minWidth && width <= maxWidth && height == heightFor (width))
        return proposal;

    // The changes are cross-multiplied to compare relative ones. From 1140×246, a proposal of
    // 1200×246 gives 60·246 against 0, so width decides and the height becomes round(1200 /
    // ratio).
    const double widthChange = std::abs (width - current.width) * current.height;
    const double heightChange = std::abs (height - current.height) * current.width;
    // When height decides, it is turned into the width that the ratio gives for it.
    const double wanted = widthChange >= heightChange ? width : height * ratio;

    // The widest range of widths for which both the width and the height that the ratio gives stay
    // within their bounds.
    const auto lowest = std::ceil (std::max (minWidth, minHeight * ratio));
    const auto highest = std::floor (std::min (maxWidth, maxHeight * ratio));
    const auto allowedWidth = juce::jlimit (lowest, highest, std::round (wanted));

    return { whole (allowedWidth), whole (heightFor (allowedWidth)) };
}

//==============================================================================
EmbeddedEditor::EmbeddedEditor (std::unique_ptr<juce::AudioProcessorEditor> editorIn, double scaleIn,
                                std::function<void (PixelSize)> requestResizeIn)
    : editor (std::move (editorIn)), scale (scaleIn), requestResize (std::move (requestResizeIn))
{
    setOpaque (true);

    // Stays true until the constructor ends, so the child resizes that setScaleFactor and the
    // placement cause do not ask the host for a new size.
    const juce::ScopedValueSetter<bool> resizing (hostIsResizing, true);
    editor->setScaleFactor (static_cast<float> (scale));
    addAndMakeVisible (*editor);
    editor->setTopLeftPosition (0, 0);
    fitToEditor();
}

EmbeddedEditor::~EmbeddedEditor()
{
    // The host's window stays; ours goes before the editor in it.
    removeFromDesktop();
}

void EmbeddedEditor::setScale (double newScale)
{
    scale = newScale;

    const juce::ScopedValueSetter<bool> resizing (hostIsResizing, true);
    editor->setScaleFactor (static_cast<float> (scale));
    fitToEditor();
}

PixelSize EmbeddedEditor::size() const
{
    return { static_cast<uint32_t> (getWidth()), static_cast<uint32_t> (getHeight()) };
}

bool EmbeddedEditor::canResize() const
{
    // Both are needed: adjusted() and resizeHints() read the constrainer.
    return editor->isResizable() && editor->getConstrainer() != nullptr;
}

clap_gui_resize_hints EmbeddedEditor::resizeHints() const
{
    clap_gui_resize_hints hints {};
    hints.can_resize_horizontally = hints.can_resize_vertically = canResize();

    // The ratio is read only when the editor can resize; otherwise no aspect ratio is reported.
    if (const auto ratio = canResize() ? editor->getConstrainer()->getFixedAspectRatio() : 0.0; ratio > 0.0)
    {
        hints.preserve_aspect_ratio = true;
        std::tie (hints.aspect_ratio_width, hints.aspect_ratio_height) = asFraction (ratio);
    }

    return hints;
}

PixelSize EmbeddedEditor::adjusted (PixelSize proposal) const
{
    // A fixed-size editor answers every proposal with its current size.
    return canResize() ? allowedSize (*editor->getConstrainer(), scale, proposal, size()) : size();
}

bool EmbeddedEditor::resizeTo (PixelSize requested)
{
    const auto allowed = adjusted (requested);

    if (canResize())
    {
        const juce::ScopedValueSetter<bool> resizing (hostIsResizing, true);
        // The editor's own units are host pixels divided by the scale, so 1710 pixels at scale 1.5
        // give a width of 1140.
        editor->setSize (juce::roundToInt (allowed.width / scale), juce::roundToInt (allowed.height / scale));
        // Exactly the host's size: at a fractional scale the editor's whole pixels may cover half a
        // pixel more, and a frame rounded from them would be a pixel larger than the host's window.
        setSize (static_cast<int> (allowed.width), static_cast<int> (allowed.height));
    }

    // For an editor that cannot resize, true only when the host asked for the current size.
    return allowed == requested;
}

void EmbeddedEditor::embedInto (unsigned long x11Window)
{
    // The host's X11 window id goes in as the native parent handle.
    addToDesktop (0, reinterpret_cast<void*> (x11Window));
    // Shown at once: hosts that embed do not all call show().
    setVisible (true);
}

void EmbeddedEditor::setShown (bool shouldBeShown)
{
    setVisible (shouldBeShown);
}

void EmbeddedEditor::paint (juce::Graphics& g)
{
    // Only the rounding of a scaled editor's edge shows this.
    g.fillAll (juce::Colours::black);
}

void EmbeddedEditor::childBoundsChanged (juce::Component*)
{
    fitToEditor();

    // Only a resize the editor makes itself is reported; resizes the host started leave
    // hostIsResizing set.
    if (! hostIsResizing && requestResize != nullptr)
        requestResize (size());
}

void EmbeddedEditor::fitToEditor()
{
    // Converting through the editor's scale transform gives its size as drawn: 1140×246 at scale
    // 1.5 becomes 1710×369.
    const auto area = getLocalArea (editor.get(), editor->getLocalBounds());
    setSize (area.getWidth(), area.getHeight());
}
} // namespace qvkclap
