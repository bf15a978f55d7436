#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

inline const juce::Colour kInfoBodyColour { 0xff30514c };
inline const juce::Colour kInfoWhite { 0xffffffff };

// A short message with an "OK" button, kept above other windows. It belongs to the desktop, not to
// the editor, and deletes itself when closed.
class InfoWindow : public juce::DocumentWindow
{
public:
    static constexpr int windowWidth = 340;
    static constexpr int windowHeight = 200;

    // Opens the window, centred on the screen and in front; the caller may keep a SafePointer to it.
    static InfoWindow* open (const juce::String& title, const juce::String& message);

    explicit InfoWindow (const juce::String& title);
    ~InfoWindow() override;

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoWindow)
};

class InfoWindowContent : public juce::Component, public juce::Button::Listener
{
public:
    explicit InfoWindowContent (const juce::String& message);
    ~InfoWindowContent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

private:
    std::unique_ptr<juce::TextButton> okButton;
    juce::String message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoWindowContent)
};
