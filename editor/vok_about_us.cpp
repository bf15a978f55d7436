/*
 * Builds and runs the About window. open() makes an AboutUs window and hands it to the
 * DesktopWindows registry, then fills it with an AboutUsContent and shows it. The content paints
 * the logo, the version and the serial, and holds a close button and a link to the maker's site.
 * The close button and the title bar's close both end in closeButtonPressed, which has the
 * registry delete the window and its content. All positions are fixed pixel rectangles laid out
 * for the 300-pixel-wide window, which cannot be resized.
 */
#include "vok_about_us.h"

#include "vok_desktop_windows.h"

#include <BinaryData.h>

namespace
{
constexpr float textHeight = 13.0f;
const juce::Rectangle<float> logoArea { 50.0f, 30.0f, 200.0f, 36.0f };
const juce::Rectangle<int> versionArea { 0, 100, 300, 24 };
const juce::Rectangle<int> serialArea { 0, 175, 300, 24 };
const juce::Rectangle<int> closeButtonArea { 112, 240, 78, 24 };
const juce::Rectangle<int> hyperlinkArea { 75, 137, 150, 20 };
} // namespace

AboutUs* AboutUs::open (juce::Colour editorBackground, const juce::String& serial)
{
    // The registry owns the window before anything else is set up, so the pointer returned stays
    // valid until close() or the framework's shut-down.
    auto* window = DesktopWindows::adopt (std::make_unique<AboutUs> ("About Us", editorBackground));
    // The window deletes this content when it goes; false leaves the window's size alone, since
    // centreWithSize sets it next.
    window->setContentOwned (new AboutUsContent (JucePlugin_VersionString, serial), false);
    window->setUsingNativeTitleBar (true);
    window->setResizable (false, false);
    window->centreWithSize (windowWidth, windowHeight);
    window->setVisible (true);
    return window;
}

AboutUs::AboutUs (const juce::String& title, juce::Colour background)
    : juce::DocumentWindow (title, background, juce::DocumentWindow::closeButton, true)
{
}

AboutUs::~AboutUs() = default;

void AboutUs::closeButtonPressed()
{
    // The registry deletes this window here, so nothing may touch the window after this call
    // returns.
    DesktopWindows::close (this);
}

AboutUsContent::AboutUsContent (const juce::String& version, const juce::String& serial)
    : versionText ("Version: " + version), serialText ("Device Serial: " + serial)
{
    closeButton = std::make_unique<juce::TextButton> ("new button");
    closeButton->setButtonText (TRANS ("Close"));
    closeButton->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    closeButton->addListener (this);
    addAndMakeVisible (closeButton.get());

    hyperlink = std::make_unique<juce::HyperlinkButton> (TRANS (kMakerSiteHost), juce::URL (kMakerSiteUrl));
    hyperlink->setTooltip (TRANS (kMakerSiteHost));
    hyperlink->setColour (juce::HyperlinkButton::textColourId, kWhite);
    addAndMakeVisible (hyperlink.get());

    logo = juce::ImageFileFormat::loadFrom (BinaryData::logo_png, static_cast<size_t> (BinaryData::logo_pngSize));
}

AboutUsContent::~AboutUsContent()
{
    closeButton->removeListener (this);
}

void AboutUsContent::paint (juce::Graphics& g)
{
    g.fillAll (kBodyColour);
    g.setColour (kWhite);
    // The logo is stretched to the 200 x 36 area whatever the image's own proportions.
    g.drawImage (logo, logoArea, juce::RectanglePlacement::stretchToFit);
    g.setFont (juce::Font (textHeight));
    // A text wider than the 300-pixel row is cut and ends in an ellipsis.
    g.drawText (versionText, versionArea, juce::Justification::centred, true);
    g.drawText (serialText, serialArea, juce::Justification::centred, true);
}

void AboutUsContent::resized()
{
    closeButton->setBounds (closeButtonArea);
    hyperlink->setBounds (hyperlinkArea);
}

void AboutUsContent::buttonClicked (juce::Button* button)
{
    if (button != closeButton.get())
        return;

    // This deletes the window and, with it, this content, so it must stay the last thing the
    // method does.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->closeButtonPressed();
}
