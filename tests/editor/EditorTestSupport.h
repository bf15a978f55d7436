#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvktest
{
// Recording stand-ins for the desktop programs the editor reaches through the framework: "xdg-open"
// (folders and web pages) and "zenity" (the save dialog). They are put first on PATH once per
// process, before the first dialog, because the framework decides only once whether a native
// dialog exists. xdg-open exits 0, so the framework's command line tries no browser after it.
class DesktopStandIns
{
public:
    static DesktopStandIns& install();

    // What the next dialog answers: a path prints it (the user chose that file), nothing cancels.
    void answerSaveDialogWith (const juce::File& chosen) const;
    // Cancels the next dialogs, and lets go of a held one.
    void cancelSaveDialog() const;
    // Keeps the next dialogs open (after their call is recorded) until cancelSaveDialog.
    void holdSaveDialog() const;

    // One line per call, the arguments separated by single spaces.
    juce::StringArray xdgOpenCalls() const;
    juce::StringArray zenityCalls() const;

    void forgetCalls() const;

private:
    DesktopStandIns();

    juce::File folder;
};

// Finds a descendant of the given type whose text (button text, or name) is the one given.
juce::Button* findButton (juce::Component& root, const juce::String& text);

template <typename Type>
Type* findChildOfType (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* match = dynamic_cast<Type*> (child))
            return match;

        if (auto* inner = findChildOfType<Type> (*child))
            return inner;
    }

    return nullptr;
}

// Clicks a button the way the framework delivers a click, and lets the message loop run it.
void click (juce::Button& button);

// Whether two colours differ by at most the tolerance in every channel.
bool near (juce::Colour a, juce::Colour b, int tolerance = 8);

// Pixels of a rectangle that differ from the colour by more than the tolerance.
int countPixelsUnlike (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 8);

// X windows whose title is the one given, as xdotool sees them on the display.
juce::StringArray xWindowsNamed (const juce::String& title);

// Position on the screen and size of an X window.
juce::Rectangle<int> xWindowGeometry (const juce::String& windowId);

// The values of an X window's property as xprop prints them (for the root window with an empty id),
// or an empty string when the window does not have it.
juce::String xWindowProperty (const juce::String& windowId, const juce::String& property);

// The colour of a pixel of the screen as the X server shows it, windows and frames together.
juce::Colour xScreenPixel (juce::Point<int> screenPoint);

// Moves the real pointer to a point of the screen and clicks there with the left button.
void xClickAt (juce::Point<int> screenPoint);
} // namespace qvktest
