#pragma once

#include "ActionAfterPopup.h"
#include "QVKMainMenu.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class QVKEditor;

namespace VOK
{
class PluginProcessor;
}

namespace MainMenu
{
// What the front panel's menu does: shows the menu from the menu button, and carries out the chosen
// item once the panel has painted over the closed menu. Owned by the panel it acts on.
class Actions
{
public:
    Actions (QVKEditor& panel, VOK::PluginProcessor& processor, juce::AudioProcessorValueTreeState& parameterState);
    ~Actions();

    // Builds the menu anew from the devices found so far and shows it below the button.
    void show (juce::Component& button);

    // Carries out a menu result (0 when the menu was dismissed).
    void handleResult (int result);

    const juce::PopupMenu* getMenu() const { return menu.get(); }

private:
    juce::String deviceAddress() const;
    void chooseDevice (const juce::String& address, const juce::String& serial);
    void takeAddress (const juce::String& address);
    void openAddressDialog();
    void applyEnteredAddress (const juce::String& text);
    void openDeviceWebPage();
    void switchDevicePicture();

    QVKEditor& panel;
    VOK::PluginProcessor& processorRef;
    juce::AudioProcessorValueTreeState& apvts;
    std::unique_ptr<juce::PopupMenu> menu;
    std::unique_ptr<juce::PopupMenu::Options> menuOptions;
    DeviceList deviceList;
    // The chosen item is carried out once the panel has painted over the closed menu.
    ActionAfterPopup afterMenu;

    JUCE_DECLARE_NON_COPYABLE (Actions)
};
} // namespace MainMenu
