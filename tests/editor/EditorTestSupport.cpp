/*
 * Helpers for the editor tests. A per-process folder of shell scripts named xdg-open and zenity is
 * put first on PATH, so each call to them is appended to a log file that the tests read back. The
 * save-dialog script's answer and its waiting are steered through marker files in the same folder.
 * Alongside sit component searches, a click that waits on the message loop, pixel colour
 * comparisons, and wrappers that run xdotool, xwininfo, xprop and import against the X display.
 * Each helper that runs a program does so through runAndRead and parses the text it prints.
 */
#include "EditorTestSupport.h"

#include "support/ProcessorFixture.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qvktest
{
namespace
{
// Every editor test runs on a display that looks like a desktop's, from before the first window.
[[maybe_unused]] ::testing::Environment* const windowManagerAtoms =
    ::testing::AddGlobalTestEnvironment (new WindowManagerAtoms);

// Reads all output first, then waits at most 5000 ms for the exit, so a program that hangs after
// printing cannot stall a test for long. A program that fails to start gives an empty string,
// which each caller then parses as output holding none of the text it looks for.
juce::String runAndRead (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command))
        return {};

    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (5000);
    return output;
}

void writeScript (const juce::File& file, const juce::String& body)
{
    // The shebang is prepended and the text is written without Unicode header bytes and with "\n"
    // endings, so the first line is exactly "#!/bin/sh" and the kernel runs the file with /bin/sh.
    file.replaceWithText ("#!/bin/sh\n" + body, false, false, "\n");
    file.setExecutePermission (true);
}
} // namespace

// A function-local static: the folder, the scripts and the PATH change are made on the first call
// only, and every later call returns the same object.
DesktopStandIns& DesktopStandIns::install()
{
    static DesktopStandIns standIns;
    return standIns;
}

// The folder name carries the process id, so test processes running side by side do not share call
// logs or answer files.
DesktopStandIns::DesktopStandIns()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("qvk-desktop-stand-ins-" + juce::String (getpid())))
{
    folder.createDirectory();
    const auto path = folder.getFullPathName();

    writeScript (folder.getChildFile ("xdg-open"), "echo \"$*\" >> '" + path + "/xdg-open.calls'\nexit 0\n");
    // Records the call, then polls every 0.05 s while zenity.hold exists. After that, it prints
    // zenity.answer and exits 0 only if that file is non-empty. A missing or empty answer file
    // ends in exit 1, which is the cancel case.
    writeScript (folder.getChildFile ("zenity"), "echo \"$*\" >> '" + path
                                                     + "/zenity.calls'\n"
                                                       "while [ -e '"
                                                     + path
                                                     + "/zenity.hold' ]; do sleep 0.05; done\n"
                                                       "if [ -s '"
                                                     + path + "/zenity.answer' ]; then cat '" + path
                                                     + "/zenity.answer'; exit 0; fi\n"
                                                       "exit 1\n");

    // With PATH unset, /usr/bin:/bin is used after the folder. The folder goes first so these
    // scripts shadow any installed xdg-open or zenity, and setenv's final 1 replaces the old
    // value.
    const auto* oldPath = std::getenv ("PATH");
    setenv ("PATH", (path + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin")).toRawUTF8(), 1);
}

void DesktopStandIns::answerSaveDialogWith (const juce::File& chosen) const
{
    // The file stays in place, so every later dialog prints the same path until cancelSaveDialog
    // deletes it.
    folder.getChildFile ("zenity.answer").replaceWithText (chosen.getFullPathName() + "\n", false, false, "\n");
}

void DesktopStandIns::cancelSaveDialog() const
{
    // The answer is deleted before the hold, so a held script that leaves its wait loop finds no
    // answer and exits 1.
    folder.getChildFile ("zenity.answer").deleteFile();
    folder.getChildFile ("zenity.hold").deleteFile();
}

void DesktopStandIns::holdSaveDialog() const
{
    // Creating the file when it already exists leaves it as it is, so holding twice acts like
    // holding once.
    folder.getChildFile ("zenity.hold").create();
}

juce::StringArray DesktopStandIns::xdgOpenCalls() const
{
    juce::StringArray lines;
    // A missing log, before any call or after forgetCalls, gives an empty array.
    // removeEmptyStrings drops blank lines, such as the one written by a call made with no
    // arguments.
    folder.getChildFile ("xdg-open.calls").readLines (lines);
    lines.removeEmptyStrings();
    return lines;
}

juce::StringArray DesktopStandIns::zenityCalls() const
{
    juce::StringArray lines;
    folder.getChildFile ("zenity.calls").readLines (lines);
    lines.removeEmptyStrings();
    return lines;
}

void DesktopStandIns::forgetCalls() const
{
    folder.getChildFile ("xdg-open.calls").deleteFile();
    folder.getChildFile ("zenity.calls").deleteFile();
}

// Depth-first in child order: each child is tested before its own descendants and the first match
// is returned. Only getButtonText is compared with the text.
juce::Button* findButton (juce::Component& root, const juce::String& text)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;

        if (auto* inner = findButton (*child, text))
            return inner;
    }

    return nullptr;
}

// triggerClick delivers the click through the message loop, so onClick is wrapped to learn when it
// really ran. pumpUntil then runs the loop for up to 2000 ms, until the wrapper ran or the button
// was deleted, as happens when an OK button closes its own window.
void click (juce::Button& button)
{
    bool clicked = false;
    juce::Component::SafePointer<juce::Button> safe (&button);
    // Captured by value into the wrapper, so the original handler is still callable after onClick
    // has been replaced.
    const auto previous = button.onClick;
    button.onClick = [&clicked, previous] {
        clicked = true;
        if (previous)
            previous();
    };
    button.triggerClick();
    pumpUntil ([&clicked, &safe] { return clicked || safe == nullptr; }, 2000);

    // The original handler is restored only if the button still exists.
    if (safe != nullptr)
        safe->onClick = previous;
}

// Alpha counts as a channel too. Example with tolerance 8: (48,81,76) against (50,85,66) passes
// red (2) and green (4) but fails blue (10), so the result is false.
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

// The area is half-open: (10,20,3,2) checks x 10 to 12 and y 20 to 21, six pixels. The area is not
// clipped to the image here.
int countPixelsUnlike (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += near (image.getPixelAt (x, y), colour, tolerance) ? 0 : 1;

    return count;
}

// The title is anchored with ^ and $, so xdotool's regex search matches whole titles only. Any
// regex characters in the title are passed as they are. The output has one window id per line.
juce::StringArray xWindowsNamed (const juce::String& title)
{
    auto ids = juce::StringArray::fromLines (
        runAndRead ({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" }));
    ids.removeEmptyStrings();
    return ids;
}

juce::Rectangle<int> xWindowGeometry (const juce::String& windowId)
{
    // xwininfo reports where the window is on the screen also inside a window manager's frame, where
    // xdotool's geometry counts the frame's offset twice.
    const auto lines = juce::StringArray::fromLines (runAndRead ({ "xwininfo", "-id", windowId }));
    // A key missing from the output gives -1, so a failed xwininfo run yields the rectangle (-1,
    // -1, -1, -1).
    const auto field = [&lines] (const juce::String& key) {
        for (const auto& line : lines)
            if (line.trim().startsWith (key + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();

        return -1;
    };
    return { field ("Absolute upper-left X"), field ("Absolute upper-left Y"), field ("Width"), field ("Height") };
}

juce::String xWindowProperty (const juce::String& windowId, const juce::String& property)
{
    const auto window = windowId.isEmpty() ? juce::StringArray { "-root" } : juce::StringArray { "-id", windowId };
    auto command = juce::StringArray { "xprop" };
    command.addArray (window);
    command.add (property);

    // "NAME(TYPE) = values" or, for windows, "NAME(WINDOW): window id # values" when set, and
    // "NAME:  not found." when not.
    const auto line = runAndRead (command).trim();
    // Text after " = " is taken when present. Otherwise the text after "window id # " is taken.
    // "not found." output holds neither marker, so fromFirstOccurrenceOf yields an empty string.
    if (line.contains (" = "))
        return line.fromFirstOccurrenceOf (" = ", false, false);

    return line.fromFirstOccurrenceOf ("window id # ", false, false);
}

juce::Colour xScreenPixel (juce::Point<int> screenPoint)
{
    const auto crop = "1x1+" + juce::String (screenPoint.x) + "+" + juce::String (screenPoint.y);
    // "0,0: (48,81,76)  #30514C  srgb(48,81,76)"
    const auto text = runAndRead ({ "import", "-window", "root", "-crop", crop, "-depth", "8", "txt:-" });
    // The six hex digits after the last '#' are the 8-bit RGB value. For the sample line that is
    // 30514C, whose red 0x30 is the 48 printed before it.
    const auto hex = text.fromLastOccurrenceOf ("#", false, false).substring (0, 6);
    // The printed colour has no alpha, so 0xff000000 is or-ed in to make it opaque. An empty read
    // gives opaque black.
    return juce::Colour (static_cast<juce::uint32> (0xff000000u | static_cast<juce::uint32> (hex.getHexValue32())));
}

void xClickAt (juce::Point<int> screenPoint)
{
    // --sync makes xdotool wait until the pointer has arrived before clicking, and runAndRead
    // waits for xdotool to exit.
    runAndRead (
        { "xdotool", "mousemove", "--sync", juce::String (screenPoint.x), juce::String (screenPoint.y), "click", "1" });
}
} // namespace qvktest
