/*
 * Opens a short message in a window the DesktopWindows registry owns, kept above other windows and
 * brought to the front. The content draws the message in the upper part and centres an OK button
 * near the bottom. OK and the title bar's close both go through closeButtonPressed, which has the
 * registry delete the window and its content.
 */
#include "vok_info_window.h"

#include "vok_desktop_windows.h"

namespace
{
constexpr float textHeight = 15.0f;
constexpr int maximumLines = 6;
constexpr int messageLeft = 24;
constexpr int messageTop = 28;
constexpr int messageHorizontalMargins = 48;
constexpr int messageVerticalMargins = 96;
constexpr int okButtonWidth = 78;
constexpr int okButtonHeight = 24;
constexpr int okButtonBottomGap = 44;
} // namespace

InfoWindow* InfoWindow::open (const juce::String& title, const juce::String& message)
{
    auto* window = DesktopWindows::adopt (std::make_unique<InfoWindow> (title));
    window->setContentOwned (new InfoWindowContent (message), false);
    window->setUsingNativeTitleBar (true);
    window->centreWithSize (windowWidth, windowHeight);
    window->setAlwaysOnTop (true);
    window->setVisible (true);
    // true also gives the window keyboard focus.
    window->toFront (true);
    return window;
}

InfoWindow::InfoWindow (const juce::String& title)
    : juce::DocumentWindow (title, kInfoBodyColour, juce::DocumentWindow::closeButton, true)
{
}

InfoWindow::~InfoWindow() = default;

void InfoWindow::closeButtonPressed()
{
    DesktopWindows::close (this);
}

InfoWindowContent::InfoWindowContent (const juce::String& text) : message (text)
{
    okButton = std::make_unique<juce::TextButton> ("ok");
    okButton->setButtonText (TRANS ("OK"));
    okButton->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    okButton->addListener (this);
    addAndMakeVisible (okButton.get());
}

InfoWindowContent::~InfoWindowContent()
{
    okButton->removeListener (this);
}

void InfoWindowContent::paint (juce::Graphics& g)
{
    g.fillAll (kInfoBodyColour);
    g.setColour (kInfoWhite);
    g.setFont (juce::Font (textHeight));
    // Never squeezed: a long message is cut to its first lines rather than made unreadable.
    g.drawFittedText (
        message,
        { messageLeft, messageTop, getWidth() - messageHorizontalMargins, getHeight() - messageVerticalMargins },
        juce::Justification::centredTop, maximumLines, 1.0f);
}

void InfoWindowContent::resized()
{
    // In a 200-pixel-high content area the button's top is at 200 - 44 = 156. It ends at 180,
    // leaving 20 pixels below it. Across 340 pixels its left edge is at 170 - 39 = 131.
    okButton->setBounds (getWidth() / 2 - okButtonWidth / 2, getHeight() - okButtonBottomGap, okButtonWidth,
                         okButtonHeight);
}

void InfoWindowContent::buttonClicked (juce::Button* button)
{
    if (button != okButton.get())
        return;

    // This deletes this content too, so nothing runs after it.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->closeButtonPressed();
}
