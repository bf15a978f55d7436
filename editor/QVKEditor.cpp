#include "QVKEditor.h"

#include "PluginProcessor.h"
#include "vok_ids.h"
#include "vok_about_us.h"

#include <BinaryData.h>

#include <utility>

namespace
{
const juce::Rectangle<int> backgroundBounds { 0, 38, 1140, 208 };
const juce::Rectangle<int> presetPanelBounds { 80, 0, 1060, 38 };
const juce::Rectangle<int> menuButtonBounds { 15, 4, 42, 30 };
const juce::Rectangle<int> settingsWindowBounds { 100, 100, 400, 300 };
const juce::Rectangle<int> screenBounds { 673, 77, 250, 130 };
constexpr int searchingLabelTop = 38;
constexpr int searchingLabelHeight = 80;
constexpr float searchingFontHeight = 64.0f;
constexpr float dimmedAlpha = 0.5f;
constexpr float styleThreshold = 0.5f;
constexpr int menuMinimumWidth = 150;
// The refresh that paints what a closed menu covered, the next, which sends that picture to the
// screen, and one to spare.
constexpr int refreshesForMenuToGo = 3;
constexpr int returnKey = 13;
constexpr int escapeKey = 27;
const juce::String heartbeatMarker { "heartbeat" };
const juce::String addressFieldName { "text" };

juce::String searchingText()
{
    return juce::String::fromUTF8 ("Searching for device\xe2\x80\xa6");
}
} // namespace

QVKEditor::QVKEditor (VOK::PluginProcessor& processor, juce::AudioProcessorValueTreeState& parameterState)
    : apvts (parameterState), processorRef (processor)
{
    settingsWindow = std::make_unique<SettingsWindow>();

    menuImage = juce::ImageCache::getFromMemory (BinaryData::Menu_png, BinaryData::Menu_pngSize);
    menuDownImage = juce::ImageCache::getFromMemory (BinaryData::Menu_Down_png, BinaryData::Menu_Down_pngSize);

    imageManager = std::make_shared<QVKImageManager>();

    // The picture is large: buffered, it is resampled only when its size or picture changes.
    background = std::make_unique<VOK::BackgroundImage> (*imageManager->getBackgroundImage());
    background->setBufferedToImage (true);
    applyBackgroundStyle (greenChosen());

    presetPanel = std::make_unique<Gui::PresetPanel> (*processorRef.presetManager);
    menuButton = std::make_unique<juce::ImageButton> ("MenuButton");

    addAndMakeVisible (*presetPanel);
    addAndMakeVisible (*background);
    addAndMakeVisible (*menuButton);

    menuButton->setImages (true, true, false, menuImage, 1.0f, juce::Colours::transparentBlack, menuImage, 1.0f,
                           juce::Colours::transparentBlack, menuDownImage, 1.0f, juce::Colours::transparentBlack, 0.0f);

    buildKnobs();
    buildToggleButtons();

    deviceSettings = std::make_unique<DeviceSettingsComponent> (apvts);
    pluginSettings = std::make_unique<PlugInSettingsComponent> (apvts);

    deviceIp.referTo (apvts.state.getPropertyAsValue (VOK::IDs::DEVICE_IP, nullptr));

    screenImage = std::make_unique<juce::ImageComponent>();
    screenImage->setImagePlacement (juce::RectanglePlacement::centred);

    if (auto* screen = imageManager->getMeterImage (0))
        screenImage->setImage (*screen);

    addAndMakeVisible (*screenImage);

    apvts.state.addListener (this);
    mouseDragging.referTo (apvts.state.getPropertyAsValue (VOK::IDs::MOUSE_DRAG, nullptr));

    menuButton->onClick = [this] { showMainMenu(); };

    searchingLabel = std::make_unique<juce::Label> ("searching", searchingText());
    searchingLabel->setJustificationType (juce::Justification::centred);
    searchingLabel->setFont (juce::Font (searchingFontHeight));
    searchingLabel->setColour (juce::Label::textColourId, juce::Colours::white);
    searchingLabel->setInterceptsMouseClicks (false, false);
    addChildComponent (*searchingLabel);
    searchingLabel->setVisible (isSearching());
    setControlsEnabled (controlsShouldBeOn());

    menuButton->toFront (false);
}

QVKEditor::~QVKEditor()
{
    apvts.state.removeListener (this);
    mainMenu.reset();
    menuButton.reset();
    removeKnobs();
    buttonAttachments.clear();
    toggleButtons.clear();
}

void QVKEditor::buildKnobs()
{
    // Knobs go right above the device picture, below the Bypass button, the screen and the overlay,
    // also when they are built again after a preset load.
    auto stackIndex = getIndexOfChildComponent (background.get()) + 1;

    for (auto* row : processorRef.knobParameters)
    {
        const auto id = row->parameterID.getParamID();
        auto* knob = knobSliders.add (std::make_unique<VOK::SliderWithOverrideLED> (apvts.state.getChildWithProperty ("id", id)));
        sliderAttachments.add (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, id, knob->slider));

        knob->slider.setLookAndFeel (&knobLookAndFeel);

        if (auto* strip = imageManager->getKnobImage())
            knobLookAndFeel.setFilmstrip (*strip);

        knob->slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        knob->setBounds (row->bounds);
        addAndMakeVisible (knob, stackIndex++);
    }
}

void QVKEditor::removeKnobs()
{
    for (auto* knob : knobSliders)
        knob->slider.setLookAndFeel (nullptr);

    sliderAttachments.clear();
    knobSliders.clear();
}

void QVKEditor::buildToggleButtons()
{
    const auto* lit = imageManager->getKnobOnImage();
    const auto* unlit = imageManager->getKnobOffImage();

    for (auto* row : processorRef.buttonParameters)
    {
        auto* button = toggleButtons.add (std::make_unique<juce::ImageButton>());
        buttonAttachments.add (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (apvts, row->parameterID.getParamID(), *button));

        if (lit != nullptr && unlit != nullptr)
            button->setImages (true, true, true, *lit, 1.0f, juce::Colours::transparentBlack, *lit, 1.0f,
                               juce::Colours::transparentBlack, *unlit, 1.0f, juce::Colours::transparentBlack, 0.0f);

        button->setClickingTogglesState (true);
        addAndMakeVisible (button);
    }
}

void QVKEditor::mouseDrag (const juce::MouseEvent&)
{
    mouseDragging = true;
}

void QVKEditor::mouseUp (const juce::MouseEvent&)
{
    mouseDragging = false;
}

void QVKEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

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
    return apvts.state[VOK::IDs::DEVICE_IP].toString().containsNonWhitespaceChars();
}

bool QVKEditor::isSearching() const
{
    return static_cast<bool> (apvts.state[VOK::IDs::DEVICE_FINDER_SEARCHING]);
}

bool QVKEditor::controlsShouldBeOn() const
{
    return hasDeviceAddress() && ! isSearching();
}

bool QVKEditor::greenChosen() const
{
    const auto* style = apvts.getParameter (VOK::PluginProcessor::styleParameterID);
    return style == nullptr || style->getValue() > styleThreshold;
}

void QVKEditor::applyBackgroundStyle (bool green)
{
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
    if (infoWindow != nullptr)
        return;

    infoWindow = InfoWindow::open (title, message);
}

void QVKEditor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    const auto onMessageThread = [] { return juce::MessageManager::getInstanceWithoutCreating() != nullptr
                                             && juce::MessageManager::getInstance()->isThisTheMessageThread(); };

    if (property == VOK::IDs::DEVICE_IP || property == VOK::IDs::DEVICE_FINDER_SEARCHING)
    {
        if (onMessageThread())
            reactToAddress (property);
        else
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<QVKEditor> (this), property]
                                             {
                                                 if (safe != nullptr)
                                                     safe->reactToAddress (property);
                                             });
    }
    else if (property == VOK::IDs::UDP_CONNECTED)
    {
        if (static_cast<bool> (apvts.state[VOK::IDs::UDP_CONNECTED]))
            return;

        const auto reason = apvts.state[VOK::IDs::UDP_CONNECTION_REASON].toString();

        if (! reason.containsIgnoreCase (heartbeatMarker))
            return;

        if (onMessageThread())
            reactToLinkLoss (reason);
        else
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<QVKEditor> (this), reason]
                                             {
                                                 if (safe != nullptr)
                                                     safe->reactToLinkLoss (reason);
                                             });
    }
}

void QVKEditor::reactToAddress (const juce::Identifier& property)
{
    searchingLabel->setVisible (isSearching());

    if (! hasDeviceAddress() && property == VOK::IDs::DEVICE_IP)
    {
        // The preset store empties the preset name on every address change, and the new bar must
        // not show the old one. The framework calls the listener registered last first, so the
        // panel hears the change before the store: the bar is built once every listener has run.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<QVKEditor> (this)]
                                         {
                                             if (safe != nullptr)
                                                 safe->replacePresetPanel();
                                         });
    }

    setControlsEnabled (controlsShouldBeOn());
}

void QVKEditor::reactToLinkLoss (const juce::String& reason)
{
    showDeviceInfoWindow ("Connection lost", reason + ".\nReconnecting...");
}

void QVKEditor::replacePresetPanel()
{
    auto fresh = std::make_unique<Gui::PresetPanel> (*processorRef.presetManager);
    addAndMakeVisible (*fresh);
    fresh->setBounds (presetPanelBounds);

    // A bar made while no device is in use, or during a search, starts off like the other controls.
    fresh->setEnabled (controlsShouldBeOn());
    presetPanel = std::move (fresh);
}

void QVKEditor::valueTreeRedirected (juce::ValueTree&)
{
    // A preset load puts a new tree in place: the address and the knobs' override flags live there
    // now. The knobs are built again on the new tree's "PARAM" children; the parameters themselves,
    // and so the Bypass button's binding, stay the same objects.
    deviceIp.referTo (apvts.state.getPropertyAsValue (VOK::IDs::DEVICE_IP, nullptr));
    mouseDragging.referTo (apvts.state.getPropertyAsValue (VOK::IDs::MOUSE_DRAG, nullptr));

    removeKnobs();
    buildKnobs();
    setControlsEnabled (controlsShouldBeOn());
}

//==============================================================================
void QVKEditor::showMainMenu()
{
    mainMenu.reset();
    deviceList = MainMenu::listDevices (apvts.state.getChildWithName (VOK::IDs::DEVICE_IP_LIST));
    mainMenu = MainMenu::build (deviceList, greenChosen());

    menuOptions = std::make_unique<juce::PopupMenu::Options>();
    mainMenu->showMenuAsync (menuOptions->withTargetComponent (menuButton.get()).withMinimumWidth (menuMinimumWidth),
                             [safe = juce::Component::SafePointer<QVKEditor> (this)] (int result)
                             {
                                 // The host may have closed the editor while the menu was open.
                                 if (safe != nullptr)
                                     safe->menuClosed (result);
                             });
}

void QVKEditor::menuClosed (int result)
{
    // A result still waiting from an earlier menu goes first.
    runWaitingMenuResult();

    // The menu's window is gone, but the window system leaves what it covered as it was until the
    // panel paints it again, and an action that holds the message loop (a device probe, the first
    // decoding of a device picture) or opens a dialog kept pieces of the menu on the panel, for
    // seconds or for good. So the action waits until the panel has painted the covered part and
    // that picture has gone out to the screen, which takes a few of the display's refreshes. A
    // window closed meanwhile takes the action with it, as one closed while the menu was open.
    auto* window = getTopLevelComponent();

    if (window == nullptr || ! window->isShowing())
    {
        handleMenuResult (result);
        return;
    }

    window->repaint();
    waitingMenuResult = result;
    refreshesUntilMenuAction = refreshesForMenuToGo;
    const auto runSoon = [safe = juce::Component::SafePointer<QVKEditor> (this)]
    {
        if (safe != nullptr)
            safe->runWaitingMenuResult();
    };
    menuRefreshes = std::make_unique<juce::VBlankAttachment> (this, [this, runSoon]
                                                              {
                                                                  if (--refreshesUntilMenuAction == 0)
                                                                      juce::MessageManager::callAsync (runSoon);
                                                              });
}

void QVKEditor::runWaitingMenuResult()
{
    menuRefreshes.reset();

    if (const auto result = std::exchange (waitingMenuResult, std::nullopt))
        handleMenuResult (*result);
}

void QVKEditor::handleMenuResult (int result)
{
    switch (result)
    {
        case MainMenu::showAddressId:
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "IP Address", apvts.state[VOK::IDs::DEVICE_IP].toString());
            return;
        case MainMenu::deviceWebPageId:
            openDeviceWebPage();
            return;
        case MainMenu::productPageId:
            juce::URL (MainMenu::productPageUrl).launchInDefaultBrowser();
            return;
        case MainMenu::aboutId:
            AboutUs::open (findColour (juce::ResizableWindow::backgroundColourId), apvts.state[VOK::IDs::SERIAL].toString());
            return;
        case MainMenu::manualAddressId:
            openAddressDialog();
            return;
        case MainMenu::rescanId:
            rescanDevices();
            return;
        case MainMenu::switchPictureId:
            switchDevicePicture();
            return;
        default:
            break;
    }

    const auto index = result - MainMenu::firstDeviceId;

    if (index >= 0 && index < static_cast<int> (deviceList.size()))
    {
        const auto [address, serial] = deviceList[static_cast<size_t> (index)];
        chooseDevice (address, serial);
    }
}

void QVKEditor::openDeviceWebPage()
{
    // The framework hands the page to a shell: only an address of digits and dots may reach it.
    const auto address = deviceIp.toString();

    if (MainMenu::isDigitsAndDots (address))
        juce::URL ("http://" + address).launchInDefaultBrowser();
}

void QVKEditor::chooseDevice (const juce::String& address, const juce::String& serial)
{
    if (address == deviceIp.toString())
        return;

    auto& state = apvts.state;
    const auto previousSerial = state[VOK::IDs::SERIAL];
    state.setProperty (VOK::IDs::SERIAL, serial, nullptr);
    takeAddress (address);

    // The message promises the current device stays: so does its serial.
    if (processorRef.currentIp.isEmpty())
        state.setProperty (VOK::IDs::SERIAL, previousSerial, nullptr);
}

void QVKEditor::takeAddress (const juce::String& address)
{
    processorRef.setIPAddress (address);

    if (processorRef.currentIp.isEmpty())
        showDeviceInfoWindow ("No device", "No device responded at " + address + ".\nStaying on the current device.");

    replacePresetPanel();
}

void QVKEditor::openAddressDialog()
{
    auto* dialog = new juce::AlertWindow ("Set IP Address", {}, juce::MessageBoxIconType::NoIcon, nullptr);
    dialog->addTextEditor (addressFieldName, deviceIp.toString(), "Enter value", false);
    dialog->addButton ("OK", 1, juce::KeyPress (returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (escapeKey));

    // The dialog is a window of its own: the host may close the editor before the user answers.
    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create ([safe = juce::Component::SafePointer<QVKEditor> (this), dialog] (int result)
                                                                  {
                                                                      if (safe != nullptr && result == 1)
                                                                          safe->applyEnteredAddress (dialog->getTextEditorContents (addressFieldName));
                                                                  }),
                             true);
}

void QVKEditor::applyEnteredAddress (const juce::String& text)
{
    if (text == deviceIp.toString())
        return;

    if (MainMenu::isAcceptedAddress (text))
        takeAddress (text);
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Invalid IP",
                                                "The entered IP address is not valid. Please try again.");
}

void QVKEditor::rescanDevices()
{
    auto& state = apvts.state;
    const auto serial = state[VOK::IDs::SERIAL].toString();

    if (serial.isNotEmpty())
        processorRef.setSavedSerial (serial);

    processorRef.lastReconnectMs = 0;
    state.setProperty (VOK::IDs::DEVICE_FINDER_SEARCHING, true, nullptr);
    state.setProperty (VOK::IDs::DEVICE_IP, juce::String(), nullptr);
    state.setProperty (VOK::IDs::DEVICE_PORT, 0, nullptr);
    state.setProperty (VOK::IDs::CONNECTION, false, nullptr);

    // A search may still be running; the user asked for a new one, so it starts beside it.
    processorRef.reconnectInFlight = false;
    processorRef.kickReconnect();
}

void QVKEditor::switchDevicePicture()
{
    auto* style = apvts.getParameter (VOK::PluginProcessor::styleParameterID);

    if (style == nullptr)
        return;

    const auto toGreen = style->getValue() <= styleThreshold;
    style->setValueNotifyingHost (toGreen ? 1.0f : 0.0f);
    applyBackgroundStyle (toGreen);
}
