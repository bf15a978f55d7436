#include "vok_knob_widgets.h"

#include "vok_ids.h"

namespace VOK
{
namespace
{
constexpr int ledSize = 10;
constexpr int ledInset = 2;
constexpr float ledCornerSize = 2.0f;
constexpr float ledOutlineThickness = 0.5f;
const juce::Colour ledColour { 0xffff0000 };
const juce::Colour ledOutlineColour { 0x4c000000 };
} // namespace

OverrideLED::OverrideLED()
{
    setSize (ledSize, ledSize);
    setColour (ledColourId, ledColour);
    setVisible (false);
}

void OverrideLED::paint (juce::Graphics& g)
{
    // Inset by half a pixel so the outline lies on whole pixels rather than being cut at the edges.
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (findColour (ledColourId));
    g.fillRoundedRectangle (area, ledCornerSize);
    g.setColour (ledOutlineColour);
    g.drawRoundedRectangle (area, ledCornerSize, ledOutlineThickness);
}

SliderWithOverrideLED::SliderWithOverrideLED (juce::ValueTree tree) : paramTree (std::move (tree))
{
    addAndMakeVisible (slider);
    addAndMakeVisible (overrideLED);
    overrideLED.setVisible (false);
    paramTree.addListener (this);

    // The device may already hold the knob when the editor opens; the flag would otherwise show
    // only after its next change.
    if (const auto flag = paramTree.getChildWithName (IDs::MANUAL_OVERRIDE);
        static_cast<bool> (flag[IDs::MANUAL_OVERRIDE]))
        showOverride (true);
}

SliderWithOverrideLED::~SliderWithOverrideLED()
{
    paramTree.removeListener (this);
}

void SliderWithOverrideLED::resized()
{
    // Tree writers are meant to stay on the message thread, where this lock is taken at once; it
    // keeps the layout safe should a notification ever arrive from another thread.
    const juce::MessageManagerLock lock;
    slider.setBounds (getLocalBounds());

    // A hidden lamp keeps its place until it is shown.
    if (overrideLED.isVisible())
        overrideLED.setBounds (getWidth() - ledSize - ledInset, getHeight() - ledSize - ledInset, ledSize, ledSize);
}

void SliderWithOverrideLED::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property)
{
    // The flag lives on the override child below paramTree, whose changes reach this listener too.
    if (property == IDs::MANUAL_OVERRIDE)
        showOverride (static_cast<bool> (changedTree[IDs::MANUAL_OVERRIDE]));
}

void SliderWithOverrideLED::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    // The device's first report creates the override child with its flag already set: that arrives
    // as an added child, not as a property change.
    if (child.hasType (IDs::MANUAL_OVERRIDE))
        showOverride (static_cast<bool> (child[IDs::MANUAL_OVERRIDE]));
}

void SliderWithOverrideLED::showOverride (bool overridden)
{
    {
        const juce::MessageManagerLock lock;
        overrideLED.setVisible (overridden);
        overrideLED.repaint();
    }

    {
        const juce::MessageManagerLock lock;
        slider.setEnabled (! overridden);
    }

    resized();
}

BackgroundImage::BackgroundImage (const juce::Image& picture) : image (std::make_unique<juce::Image> (picture)) {}

BackgroundImage::~BackgroundImage() = default;

void BackgroundImage::setImage (const juce::Image& picture)
{
    image = std::make_unique<juce::Image> (picture);
}

void BackgroundImage::paint (juce::Graphics& g)
{
    if (image == nullptr || ! image->isValid())
        return;

    // Stretched to the component, aspect ratio not kept: the artwork's scales must lie under the
    // panel's knob positions in both directions.
    const auto transform =
        juce::AffineTransform::scale (static_cast<float> (getWidth()) / static_cast<float> (image->getWidth()),
                                      static_cast<float> (getHeight()) / static_cast<float> (image->getHeight()));
    g.drawImageTransformed (*image, transform);
}

void BackgroundImage::resized() {}
} // namespace VOK
