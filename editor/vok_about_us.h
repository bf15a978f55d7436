#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

inline const juce::Colour kBodyColour { 0xff30514c };
inline const juce::Colour kWhite { 0xffffffff };

// The maker's web site, linked from the About window.
inline constexpr const char* kMakerSiteHost = "www.velmora-audio.com";
inline constexpr const char* kMakerSiteUrl = "https://www.velmora-audio.com";

// The About window: the maker's logo and site, the plug-in version and the paired device's serial.
// It belongs to the desktop, not to the editor, and deletes itself when closed.
class AboutUs : public juce::DocumentWindow
{
public:
    static constexpr int windowWidth = 300;
    static constexpr int windowHeight = 300;

    // Opens one more About window, centred on the screen; the serial is shown as it is now.
    static AboutUs* open (juce::Colour editorBackground, const juce::String& serial);

    AboutUs (const juce::String& title, juce::Colour background);
    ~AboutUs() override;

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutUs)
};

class AboutUsContent : public juce::Component, public juce::Button::Listener
{
public:
    AboutUsContent (const juce::String& version, const juce::String& serial);
    ~AboutUsContent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

private:
    std::unique_ptr<juce::TextButton> closeButton;
    std::unique_ptr<juce::HyperlinkButton> hyperlink;
    juce::String versionText;
    juce::String serialText;
    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutUsContent)
};
