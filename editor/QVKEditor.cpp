/*
 * Builds the front panel from the processor's parameter rows and the pictures of a shared image
 * manager, then keeps it in step with the parameter state tree. Changes to the device address, the
 * search flag and the link flag arrive in valueTreePropertyChanged, which hands the work to
 * reactToAddress or reactToLinkLoss; these show or hide the searching label, enable or dim the
 * controls, rebuild the preset bar or open an info window. A preset load replaces the tree, and
 * valueTreeRedirected then rebuilds only the knobs. Menu clicks and results go to
 * MainMenu::Actions, which calls back into this panel.
 */
#include "QVKEditor.h"

#include "PluginProcessor.h"
#include "StatePoster.h"
#include "vok_ids.h"

#include <BinaryData.h>

namespace
{
// Starts just below the 38-pixel preset bar: 38 + 208 = 246 and the width 1140 fill the panel's
// design size exactly.
const juce::Rectangle<int> backgroundBounds { 0, 38, 1140, 208 };
// Starts at x 80, right of the menu button (x 15 to 57), and 80 + 1060 reaches the panel's right
// edge at 1140.
const juce::Rectangle<int> presetPanelBounds { 80, 0, 1060, 38 };
const juce::Rectangle<int> menuButtonBounds { 15, 4, 42, 30 };
const juce::Rectangle<int> settingsWindowBounds { 100, 100, 400, 300 };
const juce::Rectangle<int> screenBounds { 673, 77, 250, 130 };
// Same top as the device picture, so the label covers the picture's upper 80 pixels and leaves the
// preset bar clear.
constexpr int searchingLabelTop = 38;
constexpr int searchingLabelHeight = 80;
constexpr float searchingFontHeight = 64.0f;
constexpr float dimmedAlpha = 0.5f;
// A normalised style value above this means the green picture; exactly 0.5 counts as blue.
constexpr float styleThreshold = 0.5f;
// Only a lost link whose reason contains this word, in any case, opens the "Connection lost"
// window.
const juce::String heartbeatMarker { "heartbeat" };

// Read as UTF-8 so that the escaped bytes become one ellipsis character whatever the source file's
// encoding.
juce::String searchingText()
{
    return juce::String::fromUTF8 ("Searching for device\xe2\x80\xa6");
}
} // namespace

QVKEditor::QVKEditor (VOK::PluginProcessor& processor, juce::AudioProcessorValueTreeState& parameterState)
    : apvts (parameterState), processorRef (processor)
{
    settingsWindow = std::make_unique<SettingsWindow>();
    // The actions keep references to this panel, the processor and the state; the destructor drops
    // them first.
    menuActions = std::make_unique<MainMenu::Actions> (*this, processorRef, apvts);

    menuImage = juce::ImageCache::getFromMemory (BinaryData::Menu_png, BinaryData::Menu_pngSize);
    menuDownImage = juce::ImageCache::getFromMemory (BinaryData::Menu_Down_png, BinaryData::Menu_Down_pngSize);

    // Shared, and every picture pointer it hands out stays valid only while the manager lives.
    imageManager = std::make_shared<QVKImageManager>();

    // The picture is large: buffered, it is resampled only when its size or picture changes.
    background = std::make_unique<VOK::BackgroundImage> (*imageManager->getBackgroundImage());
    background->setBufferedToImage (true);
    // The picture was built from the green image; this swaps in the blue one when that style is
    // chosen, decoding it on first use.
    applyBackgroundStyle (greenChosen());

    presetPanel = std::make_unique<Gui::PresetPanel> (*processorRef.presetManager);
    menuButton = std::make_unique<juce::ImageButton> ("MenuButton");

    // Children added later lie above earlier ones: preset bar, then device picture, then menu
    // button.
    addAndMakeVisible (*presetPanel);
    addAndMakeVisible (*background);
    addAndMakeVisible (*menuButton);

    // The normal and hover pictures are the plain menu picture, the pressed picture the darker
    // one; the button takes its size from the picture until resized sets it.
    menuButton->setImages (true, true, false, menuImage, 1.0f, juce::Colours::transparentBlack, menuImage, 1.0f,
                           juce::Colours::transparentBlack, menuDownImage, 1.0f, juce::Colours::transparentBlack, 0.0f);

    // Needs the device picture already added, since the knobs are stacked right above its child
    // index.
    buildKnobs();
    buildToggleButtons();

    deviceSettings = std::make_unique<DeviceSettingsComponent> (apvts);
    pluginSettings = std::make_unique<PlugInSettingsComponent> (apvts);

    screenImage = std::make_unique<juce::ImageComponent>();
    screenImage->setImagePlacement (juce::RectanglePlacement::centred);

    // A manager without screen pictures returns null, and the screen then stays empty.
    if (auto* screen = imageManager->getMeterImage (0))
        screenImage->setImage (*screen);

    addAndMakeVisible (*screenImage);

    // The listener is removed in the destructor; until then every property change under the state,
    // and every tree replacement, reaches this panel.
    apvts.state.addListener (this);
    // Writing mouseDragging now sets the tree's MOUSE_DRAG property; a new tree needs this link
    // made again.
    mouseDragging.referTo (apvts.state.getPropertyAsValue (VOK::IDs::MOUSE_DRAG, nullptr));

    menuButton->onClick = [this] { showMainMenu(); };

    searchingLabel = std::make_unique<juce::Label> ("searching", searchingText());
    searchingLabel->setJustificationType (juce::Justification::centred);
    searchingLabel->setFont (juce::Font (searchingFontHeight));
    searchingLabel->setColour (juce::Label::textColourId, juce::Colours::white);
    // Clicks pass through the label to whatever lies below it.
    searchingLabel->setInterceptsMouseClicks (false, false);
    // Added hidden; its visibility and the controls' state are set from the tree as it is now,
    // since no change callback comes for values already there.
    addChildComponent (*searchingLabel);
    searchingLabel->setVisible (isSearching());
    setControlsEnabled (controlsShouldBeOn());

    // Raised last, above the searching label, so the menu stays reachable during a search; false
    // keeps focus where it is.
    menuButton->toFront (false);
}

// Teardown runs in an order: no more tree callbacks, the actions before the button they show the
// menu on, each knob's look and feel cleared, and every attachment removed before the button it
// drives.
QVKEditor::~QVKEditor()
{
    apvts.state.removeListener (this);
    menuActions.reset();
    menuButton.reset();
    removeKnobs();
    buttonAttachments.clear();
    toggleButtons.clear();
}

// Makes one knob per knob parameter row, tied to the tree's child whose PARAM_ID equals the row's
// parameter id and bound to that parameter through a SliderAttachment.
void QVKEditor::buildKnobs()
{
    // Knobs go right above the device picture, below the Bypass button, the screen and the overlay,
    // also when they are built again after a preset load.
    auto stackIndex = getIndexOfChildComponent (background.get()) + 1;

    for (auto* row : processorRef.knobParameters)
    {
        const auto id = row->parameterID.getParamID();
        auto* knob = knobSliders.add (
            std::make_unique<VOK::SliderWithOverrideLED> (apvts.state.getChildWithProperty (VOK::IDs::PARAM_ID, id)));
        sliderAttachments.add (
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, id, knob->slider));

        // Every knob shares one look and feel and so one strip; setting the same strip again per
        // row changes nothing.
        knob->slider.setLookAndFeel (&knobLookAndFeel);

        if (auto* strip = imageManager->getKnobImage())
            knobLookAndFeel.setFilmstrip (*strip);

        knob->slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        // Bounds are set here as well as in resized, because after a preset load the knobs are
        // rebuilt without a resize.
        knob->setBounds (row->bounds);
        // With the device picture at child index 1, the knobs go to 2, 3, 4 and so on, keeping
        // their row order.
        addAndMakeVisible (knob, stackIndex++);
    }
}

// Attachments go before the knobs, since each refers to its knob's slider.
void QVKEditor::removeKnobs()
{
    for (auto* knob : knobSliders)
        knob->slider.setLookAndFeel (nullptr);

    sliderAttachments.clear();
    knobSliders.clear();
}

// Makes one picture button per button parameter row, bound through a ButtonAttachment; resized
// gives the buttons their bounds.
void QVKEditor::buildToggleButtons()
{
    const auto* lit = imageManager->getKnobOnImage();
    const auto* unlit = imageManager->getKnobOffImage();

    for (auto* row : processorRef.buttonParameters)
    {
        auto* button = toggleButtons.add (std::make_unique<juce::ImageButton>());
        buttonAttachments.add (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            apvts, row->parameterID.getParamID(), *button));

        // Only when both pictures exist; otherwise the button has no pictures. Normal and hover
        // use one picture, pressed the other.
        if (lit != nullptr && unlit != nullptr)
            button->setImages (true, true, true, *lit, 1.0f, juce::Colours::transparentBlack, *lit, 1.0f,
                               juce::Colours::transparentBlack, *unlit, 1.0f, juce::Colours::transparentBlack, 0.0f);

        // A click flips the toggle state, which the attachment passes on to the parameter.
        button->setClickingTogglesState (true);
        addAndMakeVisible (button);
    }
}

// Only drags this component itself receives set the flag; the slider gets the drags that start on
// a knob.
void QVKEditor::mouseDrag (const juce::MouseEvent&)
{
    mouseDragging = true;
}

void QVKEditor::mouseUp (const juce::MouseEvent&)
{
    mouseDragging = false;
}

// Black shows wherever no child covers the panel, such as left of the preset bar around the menu
// button.
void QVKEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

// Places everything at fixed design coordinates whatever the panel's size; only the searching
// label follows the width. Each loop stops at the shorter of its two lists.
void QVKEditor::resized()
{
    background->setBounds (backgroundBounds);
    presetPanel->setBounds (presetPanelBounds);
    menuButton->setBounds (menuButtonBounds);

    for (int i = 0; i < knobSliders.size() && i < processorRef.knobParameters.size(); ++i)
        knobSliders[i]->setBounds (processorRef.knobParameters[i]->bounds);

    for (int i = 0; i < toggleButtons.size() && i < processorRef.buttonParameters.size(); ++i)
        toggleButtons[i]->setBounds (processorRef.buttonParameters[i]->bounds);

    settingsWindow->setBounds (settingsWindowBounds);
    screenImage->setBounds (screenBounds);
    searchingLabel->setBounds (0, searchingLabelTop, getWidth(), searchingLabelHeight);
}

// Knobs and the screen are also dimmed to half opacity; the Bypass button, the preset bar and the
// device picture are only disabled.
void QVKEditor::setControlsEnabled (bool on)
{
    const auto alpha = on ? 1.0f : dimmedAlpha;

    for (auto* knob : knobSliders)
    {
        knob->setEnabled (on);
        knob->setAlpha (alpha);
    }

    for (auto* button : toggleButtons)
        button->setEnabled (on);

    presetPanel->setEnabled (on);
    screenImage->setEnabled (on);
    screenImage->setAlpha (alpha);
    background->setEnabled (on);
}

bool QVKEditor::hasDeviceAddress() const
{
    // An address of only spaces counts as none, as does a missing one.
    return apvts.state[VOK::IDs::DEVICE_IP].toString().containsNonWhitespaceChars();
}

bool QVKEditor::isSearching() const
{
    // A missing property reads as false.
    return static_cast<bool> (apvts.state[VOK::IDs::DEVICE_FINDER_SEARCHING]);
}

bool QVKEditor::controlsShouldBeOn() const
{
    // For example, a known address during a running search still keeps the controls off.
    return hasDeviceAddress() && ! isSearching();
}

bool QVKEditor::greenChosen() const
{
    const auto* style = apvts.getParameter (VOK::PluginProcessor::styleParameterID);
    // Without a style parameter the green picture is taken, as the manager's default also is.
    return style == nullptr || style->getValue() > styleThreshold;
}

void QVKEditor::applyBackgroundStyle (bool green)
{
    // Does nothing before the device picture exists.
    if (background == nullptr)
        return;

    if (auto* picture = imageManager->getBackgroundImage (green))
        background->setImage (*picture);

    // Dropping the buffer makes the next paint resample the new picture once.
    background->setBufferedToImage (false);
    background->setBufferedToImage (true);
    background->repaint();
}

void QVKEditor::showDeviceInfoWindow (const juce::String& title, const juce::String& message)
{
    // The SafePointer turns null once the window is deleted, and then a new one may open.
    if (infoWindow != nullptr)
        return;

    infoWindow = InfoWindow::open (title, message);
}

void QVKEditor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // The SafePointer is handed to VOK::runForComponent with each piece of work instead of the
    // work running here on the panel.
    const juce::Component::SafePointer<QVKEditor> self (this);

    if (property == VOK::IDs::DEVICE_IP || property == VOK::IDs::DEVICE_FINDER_SEARCHING)
    {
        VOK::runForComponent (self, [property] (QVKEditor& panel) { panel.reactToAddress (property); });
    }
    else if (property == VOK::IDs::UDP_CONNECTED)
    {
        // A link coming up needs nothing; only a loss is reported.
        if (static_cast<bool> (apvts.state[VOK::IDs::UDP_CONNECTED]))
            return;

        // Copied into the work by value, so it carries the reason as it was at this change.
        const auto reason = apvts.state[VOK::IDs::UDP_CONNECTION_REASON].toString();

        if (! reason.containsIgnoreCase (heartbeatMarker))
            return;

        VOK::runForComponent (self, [reason] (QVKEditor& panel) { panel.reactToLinkLoss (reason); });
    }
}

void QVKEditor::reactToAddress (const juce::Identifier& property)
{
    // Runs for both an address change and a search change.
    searchingLabel->setVisible (isSearching());

    if (! hasDeviceAddress() && property == VOK::IDs::DEVICE_IP)
    {
        // The preset store empties the preset name on every address change, and the new bar must
        // not show the old one. The framework calls the listener registered last first, so the
        // panel hears the change before the store: the bar is built once every listener has run.
        VOK::postToComponent (juce::Component::SafePointer<QVKEditor> (this),
                              [] (QVKEditor& panel) { panel.replacePresetPanel(); });
    }

    // For example, a search ending with an address known turns the controls back on.
    setControlsEnabled (controlsShouldBeOn());
}

void QVKEditor::reactToLinkLoss (const juce::String& reason)
{
    // A reason of "heartbeat timeout" shows "heartbeat timeout." and "Reconnecting..." on the next
    // line; it is dropped while an info window is still open.
    showDeviceInfoWindow ("Connection lost", reason + ".\nReconnecting...");
}

// The new bar is added and placed before the old one goes, and, added last, lies above the other
// children without overlapping the menu button.
void QVKEditor::replacePresetPanel()
{
    auto fresh = std::make_unique<Gui::PresetPanel> (*processorRef.presetManager);
    addAndMakeVisible (*fresh);
    fresh->setBounds (presetPanelBounds);

    // A bar made while no device is in use, or during a search, starts off like the other controls.
    fresh->setEnabled (controlsShouldBeOn());
    // The move destroys the old bar, which takes it off the panel.
    presetPanel = std::move (fresh);
}

void QVKEditor::valueTreeRedirected (juce::ValueTree&)
{
    // A preset load puts a new tree in place: the knobs' override flags live there now. The knobs
    // are built again on the new tree's "PARAM" children; the parameters themselves, and so the
    // Bypass button's binding, stay the same objects.
    mouseDragging.referTo (apvts.state.getPropertyAsValue (VOK::IDs::MOUSE_DRAG, nullptr));

    // The old knobs go first: a new row per parameter is then bound to the new tree.
    removeKnobs();
    buildKnobs();
    // The rebuilt knobs start enabled and opaque, so the current state is applied again.
    setControlsEnabled (controlsShouldBeOn());
}

//==============================================================================
void QVKEditor::showMainMenu()
{
    // The device list and the menu are rebuilt on each click.
    menuActions->show (*menuButton);
}

void QVKEditor::handleMenuResult (int result)
{
    menuActions->handleResult (result);
}

const juce::PopupMenu* QVKEditor::getMainMenu() const
{
    // The last menu built, or null before the first click.
    return menuActions->getMenu();
}
