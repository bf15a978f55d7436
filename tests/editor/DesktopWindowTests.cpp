/*
 * These tests open AboutUs and InfoWindow as real desktop windows and wait until the window system
 * lists them by title. They then check window geometry, child bounds and content pixels against
 * text drawn the same way by textAsDrawn. Closing is driven by real pointer clicks through
 * xClickAt or by closeButtonPressed, and SafePointers turning null show that the window was
 * deleted.
 */
#include "EditorTestSupport.h"
#include "vok_about_us.h"
#include "vok_info_window.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

using namespace qvktest;

namespace
{
constexpr int windowDeadlineMs = 5000;

struct DesktopWindowFixture : ::testing::Test
{
    // Each test starts with an empty record, so the link click is expected to leave exactly one
    // xdg-open call.
    void SetUp() override { standIns.forgetCalls(); }

    DesktopStandIns& standIns = DesktopStandIns::install();
};

// The text as the window draws it, on its body colour, for comparing pixels.
juce::Image textAsDrawn (juce::Rectangle<int> size, const juce::String& text, juce::Rectangle<int> area, float height,
                         juce::Colour body, bool fitted = false)
{
    // The image starts cleared and is then filled with the body colour, so pixels without text
    // match the window's body exactly.
    juce::Image image (juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (body);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (height));

    // This fitted form, at most six lines and never shrunk, is the one used for the info window's
    // message. The plain form draws a single centred line.
    if (fitted)
        g.drawFittedText (text, area, juce::Justification::centredTop, 6, 1.0f);
    else
        g.drawText (text, area, juce::Justification::centred, true);

    return image;
}

// Pixels of the area that differ between two images by more than the tolerance.
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int tolerance = 24)
{
    int count = 0;

    // The loops stop before getBottom and getRight, so an area of (0, 100, 300, 24) compares rows
    // 100 to 123, which is 7200 pixels.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += near (a.getPixelAt (x, y), b.getPixelAt (x, y), tolerance) ? 0 : 1;

    return count;
}

juce::Image snapshotOf (juce::DocumentWindow& window)
{
    // Only the content is captured, at scale 1, so the snapshot's coordinates match the
    // content-local bounds the tests check.
    auto* content = window.getContentComponent();
    return content->createComponentSnapshot (content->getLocalBounds(), true, 1.0f);
}

bool xWindowOpen (const juce::String& title)
{
    // The window counts as open once at least one window of the window system carries this exact
    // title.
    return ! xWindowsNamed (title).isEmpty();
}

// Clicks a point of a window's content on the real screen, as the user would.
void xClickInside (juce::DocumentWindow& window, juce::Point<int> contentPoint)
{
    // The content-local point is turned into screen coordinates so the click goes through the
    // window system rather than calling the button directly.
    xClickAt (window.getContentComponent()->localPointToGlobal (contentPoint));
}
} // namespace

TEST_F (DesktopWindowFixture, TheAboutWindowShowsVersionSiteAndSerialAndClosesWithItsButton)
{
    // A SafePointer is used because the window deletes itself when closed, and the test watches
    // for that pointer going null.
    const juce::Component::SafePointer<AboutUs> window (AboutUs::open (juce::Colours::black, "QVK0012345"));
    // Showing the window is asynchronous, so the window system is polled until the title appears.
    ASSERT_TRUE (pumpUntil ([] { return xWindowOpen ("About Us"); }, windowDeadlineMs));

    EXPECT_EQ (window->getName(), "About Us");
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_FALSE (window->isAlwaysOnTop());
    EXPECT_FALSE (window->isResizable());
    EXPECT_EQ (window->getContentComponent()->getBounds().getWidth(), 300);
    EXPECT_EQ (window->getContentComponent()->getBounds().getHeight(), 300);

    const auto geometry = xWindowGeometry (xWindowsNamed ("About Us")[0]);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    EXPECT_EQ (geometry.getWidth(), 300);
    EXPECT_EQ (geometry.getHeight(), 300);
    // The window should be centred on the primary display, within 2 pixels.
    EXPECT_NEAR (geometry.getCentreX(), screen.getCentreX(), 2);
    EXPECT_NEAR (geometry.getCentreY(), screen.getCentreY(), 2);

    auto& content = *window->getContentComponent();
    auto* close = findButton (content, "Close");
    ASSERT_NE (close, nullptr);
    // The button's centre is (112 + 39, 240 + 12) = (151, 252), which is the point clicked later.
    EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (112, 240, 78, 24));
    auto* link = findChildOfType<juce::HyperlinkButton> (content);
    ASSERT_NE (link, nullptr);
    EXPECT_EQ (link->getBounds(), juce::Rectangle<int> (75, 137, 150, 20));
    EXPECT_EQ (link->getButtonText(), kMakerSiteHost);
    EXPECT_EQ (link->getTooltip(), kMakerSiteHost);

    // Pixels: the body colour, and the two lines of text exactly where and as they are drawn.
    const auto snapshot = snapshotOf (*window);
    EXPECT_TRUE (near (snapshot.getPixelAt (5, 5), kBodyColour));
    EXPECT_TRUE (near (snapshot.getPixelAt (295, 295), kBodyColour));
    const juce::Rectangle<int> size (300, 300), version (0, 100, 300, 24), serial (0, 175, 300, 24);
    EXPECT_EQ (differingPixels (snapshot, textAsDrawn (size, "Version: 2.1.0", version, 13.0f, kBodyColour), version),
               0);
    EXPECT_EQ (
        differingPixels (snapshot, textAsDrawn (size, "Device Serial: QVK0012345", serial, 13.0f, kBodyColour), serial),
        0);
    // This check must fail for a one-character change, which proves that the zero counts above are
    // meaningful.
    EXPECT_GT (
        differingPixels (snapshot, textAsDrawn (size, "Device Serial: QVK0012346", serial, 13.0f, kBodyColour), serial),
        0)
        << "the comparison sees a one-character difference";
    // The link is only checked for drawn text: more than 50 pixels that differ from the body
    // colour by more than 40.
    EXPECT_GT (countPixelsUnlike (snapshot, { 75, 137, 150, 20 }, kBodyColour, 40), 50) << "the link's text";

    // The link opens the maker's site in the desktop's browser.
    click (*link);
    ASSERT_TRUE (pumpUntil ([&] { return standIns.xdgOpenCalls().size() == 1; }, windowDeadlineMs));
    EXPECT_EQ (standIns.xdgOpenCalls()[0], kMakerSiteUrl);

    // A real click on "Close" deletes the window.
    xClickInside (*window, { 151, 252 });
    ASSERT_TRUE (pumpUntil ([&] { return window == nullptr; }, windowDeadlineMs));
    EXPECT_TRUE (pumpUntil ([] { return ! xWindowOpen ("About Us"); }, windowDeadlineMs));
}

TEST_F (DesktopWindowFixture, EachAboutChoiceOpensAnotherWindowAndAnEmptySerialShowsAnEmptyLine)
{
    // Two open calls create two separate windows, and the first one's serial is empty.
    const juce::Component::SafePointer<AboutUs> first (AboutUs::open (juce::Colours::black, ""));
    const juce::Component::SafePointer<AboutUs> second (AboutUs::open (juce::Colours::black, "SN"));
    ASSERT_TRUE (pumpUntil ([] { return xWindowsNamed ("About Us").size() == 2; }, windowDeadlineMs));

    const juce::Rectangle<int> serial (0, 175, 300, 24);
    // With an empty serial, only the prefix "Device Serial: " is drawn, in the same place as
    // before.
    EXPECT_EQ (differingPixels (snapshotOf (*first),
                                textAsDrawn ({ 300, 300 }, "Device Serial: ", serial, 13.0f, kBodyColour), serial),
               0);

    // The title bar's close button ends in the same place as "Close".
    first->closeButtonPressed();
    // No pump happens before this check, so the deletion must happen inside closeButtonPressed
    // itself.
    EXPECT_EQ (first, nullptr);
    EXPECT_NE (second, nullptr);
    second->closeButtonPressed();
    EXPECT_TRUE (pumpUntil ([] { return ! xWindowOpen ("About Us"); }, windowDeadlineMs));
}

TEST_F (DesktopWindowFixture, TheInfoWindowShowsItsMessageOnTopAndClosesWithOk)
{
    const juce::Component::SafePointer<InfoWindow> window (
        InfoWindow::open ("Connection lost", "Heartbeat timeout.\nReconnecting..."));
    ASSERT_TRUE (pumpUntil ([] { return xWindowOpen ("Connection lost"); }, windowDeadlineMs));

    EXPECT_TRUE (window->isAlwaysOnTop());
    const auto geometry = xWindowGeometry (xWindowsNamed ("Connection lost")[0]);
    EXPECT_EQ (geometry.getWidth(), 340);
    EXPECT_EQ (geometry.getHeight(), 200);

    auto* ok = findButton (*window->getContentComponent(), "OK");
    ASSERT_NE (ok, nullptr);
    // The button's centre is (131 + 39, 156 + 12) = (170, 168), which is the point clicked below.
    EXPECT_EQ (ok->getBounds(), juce::Rectangle<int> (131, 156, 78, 24));

    const auto snapshot = snapshotOf (*window);
    const juce::Rectangle<int> size (340, 200), message (24, 28, 292, 104);
    EXPECT_TRUE (near (snapshot.getPixelAt (3, 3), kInfoBodyColour));
    EXPECT_EQ (differingPixels (
                   snapshot,
                   textAsDrawn (size, "Heartbeat timeout.\nReconnecting...", message, 15.0f, kInfoBodyColour, true),
                   message),
               0);
    // The band runs from y 64 (the message top plus two 18-pixel lines) down to the OK button's
    // top at 156, so it is 92 rows high and must be pure body colour.
    EXPECT_EQ (countPixelsUnlike (snapshot, { 0, 28 + 2 * 18, 340, 156 - 28 - 2 * 18 }, kInfoBodyColour), 0)
        << "two lines of text, nothing below them";

    xClickInside (*window, { 170, 168 });
    ASSERT_TRUE (pumpUntil ([&] { return window == nullptr; }, windowDeadlineMs));
    EXPECT_TRUE (pumpUntil ([] { return ! xWindowOpen ("Connection lost"); }, windowDeadlineMs));
}

TEST_F (DesktopWindowFixture, ALongMessageIsCutToSixLines)
{
    // Eight copies of the sentence are far more than six 292-pixel-wide lines can hold.
    const auto message = juce::String::repeatedString ("The device at this address does not answer. ", 8);
    const juce::Component::SafePointer<InfoWindow> window (InfoWindow::open ("No device", message));
    // The snapshot is taken straight away and the window is then closed, because only its pixels
    // are needed.
    const auto snapshot = snapshotOf (*window);
    window->closeButtonPressed();

    // Text rows: six lines at the area's top, nothing drawn below the sixth.
    int lastTextRow = -1;
    // Rows 0 to 155, above the OK button, are scanned to find the lowest row with any text pixel.
    for (int y = 0; y < 156; ++y)
        if (countPixelsUnlike (snapshot, { 24, y, 292, 1 }, kInfoBodyColour, 40) > 0)
            lastTextRow = y;

    constexpr float lineHeight = 15.0f;
    // The last text row must lie past 28 + 5 × 15 = 103 and no lower than 28 + 6 × 15 = 118, so it
    // falls on the sixth line.
    EXPECT_GT (lastTextRow, 28 + 5 * lineHeight);
    EXPECT_LT (lastTextRow, 28 + 6 * lineHeight + 1);
}

// Fault: windows that outlive the editor were left on the desktop when the framework shut down,
// so a host that unloaded the plug-in with one open crashed on the next event for it.
TEST_F (DesktopWindowFixture, OpenWindowsGoWhenTheFrameworkShutsDown)
{
    const juce::Component::SafePointer<AboutUs> about (AboutUs::open (juce::Colours::black, "SN"));
    const juce::Component::SafePointer<InfoWindow> info (InfoWindow::open ("No device", "Nothing answered."));
    ASSERT_TRUE (pumpUntil ([] { return xWindowOpen ("About Us") && xWindowOpen ("No device"); }, windowDeadlineMs));

    // The first step of the framework's shut-down, as a host's unloading of the plug-in runs it.
    juce::DeletedAtShutdown::deleteAll();

    // No pump happens first, so both windows must already be gone after deleteAll returns.
    EXPECT_EQ (about, nullptr);
    EXPECT_EQ (info, nullptr);
    EXPECT_TRUE (
        pumpUntil ([] { return ! xWindowOpen ("About Us") && ! xWindowOpen ("No device"); }, windowDeadlineMs));
}
