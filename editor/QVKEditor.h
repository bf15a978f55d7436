#pragma once

#include "LookAndFeelSlider.h"
#include "QVKImageManager.h"
#include "QVKMainMenuActions.h"
#include "SettingsWindow.h"
#include "vok_info_window.h"
#include "vok_knob_widgets.h"
#include "vok_preset_bar.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace VOK
{
class PluginProcessor;
}

// The front panel: the device's face at its design size of 1140 x 246, which the host-facing editor
// scales as a whole. Six filmstrip knobs and the Bypass button bound to their parameters, the screen
// picture, the preset bar and the menu button on the blue or green device picture. It follows the
// state tree on the message thread: while no device address is known or a search runs, the controls
// are off (and, during a search, "Searching for device…" lies over the panel); a heartbeat loss
// opens "Connection lost".
class QVKEditor : public juce::Component, private juce::ValueTree::Listener
{
public:
    static constexpr int panelWidth = 1140;
    static constexpr int panelHeight = 246;

    QVKEditor (VOK::PluginProcessor& processor, juce::AudioProcessorValueTreeState& parameterState);
    ~QVKEditor() override;

    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void setControlsEnabled (bool on);
    void applyBackgroundStyle (bool green);

    // Opens an info window unless the last one opened is still on the screen: a message then is
    // dropped, so a burst of failures never piles windows up.
    void showDeviceInfoWindow (const juce::String& title, const juce::String& message);

    // The menu button's click: builds the menu anew from the devices found so far and shows it.
    void showMainMenu();

    // Carries out a menu result (0 when the menu was dismissed).
    void handleMenuResult (int result);

    // Whether the green device picture is the one chosen.
    bool greenChosen() const;

    // Builds the preset bar anew, as a new device's presets need.
    void replacePresetPanel();

    // What tests and the screenshot command look at.
    Gui::PresetPanel* getPresetPanel() const { return presetPanel.get(); }
    const juce::PopupMenu* getMainMenu() const;
    juce::Component* getInfoWindow() const { return infoWindow.getComponent(); }
    const juce::OwnedArray<VOK::SliderWithOverrideLED>& getKnobs() const { return knobSliders; }
    const juce::OwnedArray<juce::ImageButton>& getToggleButtons() const { return toggleButtons; }

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    void reactToAddress (const juce::Identifier& property);
    void reactToLinkLoss (const juce::String& reason);
    bool hasDeviceAddress() const;
    bool isSearching() const;
    bool controlsShouldBeOn() const;

    void buildKnobs();
    void removeKnobs();
    void buildToggleButtons();

    juce::AudioProcessorValueTreeState& apvts;
    VOK::PluginProcessor& processorRef;
    juce::Image menuImage;
    juce::Image menuDownImage;
    std::shared_ptr<QVKImageManager> imageManager;
    juce::Value mouseDragging;
    LookAndFeelSlider knobLookAndFeel;
    std::unique_ptr<VOK::BackgroundImage> background;
    std::unique_ptr<Gui::PresetPanel> presetPanel;
    std::unique_ptr<juce::ImageButton> menuButton;
    std::unique_ptr<SettingsWindow> settingsWindow;
    juce::Component::SafePointer<juce::Component> infoWindow;
    std::unique_ptr<DeviceSettingsComponent> deviceSettings;
    std::unique_ptr<PlugInSettingsComponent> pluginSettings;
    juce::OwnedArray<VOK::SliderWithOverrideLED> knobSliders;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    juce::OwnedArray<juce::ImageButton> toggleButtons;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments;
    std::unique_ptr<juce::ImageComponent> screenImage;
    std::unique_ptr<juce::Label> searchingLabel;
    std::unique_ptr<MainMenu::Actions> menuActions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QVKEditor)
};
