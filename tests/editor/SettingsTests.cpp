/*
 * Tests how the settings panels and window use the processor's state tree. A
 * DeviceSettingsComponent sets brightness to 10.0 only once the message loop runs, and writes
 * nothing if it is destroyed first. While it is open, it brings values written to the state back
 * within its slider's range, and it keeps doing so after replaceState swaps the tree. A
 * PlugInSettingsComponent writes back only the preset value that is present and adds none that are
 * missing. PropertyWrites listens to the state root and counts how many times the watched property
 * changes.
 */
#include "support/ProcessorFixture.h"

#include "vok_ids.h"
#include "SettingsWindow.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using VOK::IDs::BRIGHTNESS_SCREEN_AND_LED;

// The longest a pumpUntil waits; a condition still unmet then fails the expectation that checks
// it.
constexpr int settleMs = 2000;
// Long enough for every queued slider notification to have run.
constexpr int quietMs = 200;

// Counts the writes that change one property of the state root.
class PropertyWrites : private juce::ValueTree::Listener
{
public:
    // The tree is held by reference, so it must outlive this counter, which removes its listener
    // on destruction.
    PropertyWrites (juce::ValueTree& tree, juce::Identifier watched) : root (tree), property (std::move (watched))
    {
        root.addListener (this);
    }
    ~PropertyWrites() override { root.removeListener (this); }

    int count = 0;

private:
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& changedProperty) override
    {
        // Only the root's own watched property counts. A setProperty that leaves the value
        // unchanged sends no callback in JUCE, so it is never counted.
        count += changed == root && changedProperty == property ? 1 : 0;
    }

    juce::ValueTree& root;
    const juce::Identifier property;
};

TEST (DeviceSettings, EveryNewPanelSetsFullBrightnessOnceTheLoopRuns)
{
    auto processor = qvktest::makeProcessor();
    auto& state = processor->apvts.state;
    // The processor starts at 0.5, which shows that 10.0 is the panel's own write.
    ASSERT_EQ (static_cast<double> (state[BRIGHTNESS_SCREEN_AND_LED]), 0.5);

    DeviceSettingsComponent panel (processor->apvts);
    // Building the panel changes nothing by itself; its write waits for the message loop.
    EXPECT_EQ (static_cast<double> (state[BRIGHTNESS_SCREEN_AND_LED]), 0.5);

    EXPECT_TRUE (qvktest::pumpUntil ([&] { return state[BRIGHTNESS_SCREEN_AND_LED] == juce::var (10.0); }, settleMs));
}

TEST (DeviceSettings, PanelGoneBeforeTheLoopRunsWritesNothing)
{
    auto processor = qvktest::makeProcessor();
    auto& state = processor->apvts.state;
    // Built and destroyed before any message is pumped, so any write it queued must be dropped.
    std::make_unique<DeviceSettingsComponent> (processor->apvts).reset();

    qvktest::pumpFor (quietMs);
    EXPECT_EQ (static_cast<double> (state[BRIGHTNESS_SCREEN_AND_LED]), 0.5);
}

TEST (DeviceSettings, BrightnessWrittenWhilePanelIsOpenIsKeptWithinTheSliderRange)
{
    struct Case
    {
        double written;
        double kept;
        // Expected number of property changes seen once the value has settled.
        int writes; // the test's own write included
    };

    // 25 is beyond the slider's end, where it already stands: nothing moves. -3 moves it to 0,
    // which it writes back. 4.5 moves it, and its write-back of the same value changes nothing.
    const Case cases[] = { { 25.0, 25.0, 1 }, { -3.0, 0.0, 2 }, { 4.5, 4.5, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "written " << c.written);
        auto processor = qvktest::makeProcessor();
        auto& state = processor->apvts.state;
        DeviceSettingsComponent panel (processor->apvts);
        // The panel's first write of 10.0 must land before the counter exists, or it would be
        // counted as well.
        ASSERT_TRUE (
            qvktest::pumpUntil ([&] { return state[BRIGHTNESS_SCREEN_AND_LED] == juce::var (10.0); }, settleMs));

        PropertyWrites writes (state, BRIGHTNESS_SCREEN_AND_LED);
        state.setProperty (BRIGHTNESS_SCREEN_AND_LED, c.written, nullptr);
        // The result is ignored; the quiet period that follows lets any extra write-back arrive,
        // so the exact count below catches too many writes as well as too few.
        qvktest::pumpUntil ([&] { return writes.count >= c.writes; }, settleMs);
        qvktest::pumpFor (quietMs);

        EXPECT_EQ (static_cast<double> (state[BRIGHTNESS_SCREEN_AND_LED]), c.kept);
        EXPECT_EQ (writes.count, c.writes);
    }
}

TEST (DeviceSettings, KeepsFollowingTheStateAfterAPresetReplacesIt)
{
    auto processor = qvktest::makeProcessor();
    DeviceSettingsComponent panel (processor->apvts);
    ASSERT_TRUE (qvktest::pumpUntil (
        [&] { return processor->apvts.state[BRIGHTNESS_SCREEN_AND_LED] == juce::var (10.0); }, settleMs));

    // The state is now a different tree object. The -3 written next comes back as 0 only if the
    // panel follows the new tree.
    processor->apvts.replaceState (processor->apvts.state.createCopy());
    processor->apvts.state.setProperty (BRIGHTNESS_SCREEN_AND_LED, -3.0, nullptr);

    EXPECT_TRUE (qvktest::pumpUntil (
        [&] { return processor->apvts.state[BRIGHTNESS_SCREEN_AND_LED] == juce::var (0.0); }, settleMs));
}

TEST (PlugInSettings, ValuesAPresetBroughtAreWrittenBackWithinRangeAndMissingOnesStayMissing)
{
    // Each run sets just one of these; the others must stay absent.
    const juce::Identifier properties[] = { "KnobResolution", VOK::IDs::LIMIT_FPS, VOK::IDs::PLUGIN_SIZE };

    for (const auto& present : properties)
    {
        SCOPED_TRACE (present.toString());
        auto processor = qvktest::makeProcessor();
        auto& state = processor->apvts.state;
        // Set before the panel is built, as a loaded preset would be; 30 is expected back as 10.0.
        state.setProperty (present, 30, nullptr);

        PlugInSettingsComponent panel (processor->apvts);
        EXPECT_TRUE (qvktest::pumpUntil ([&] { return state[present] == juce::var (10.0); }, settleMs));
        qvktest::pumpFor (quietMs);

        for (const auto& other : properties)
        {
            if (other != present)
            {
                // The panel creates no property that the preset lacked.
                EXPECT_FALSE (state.hasProperty (other)) << other.toString();
            }
        }
    }
}

TEST (SettingsWindow, StaysOnTheDesktopUnseen)
{
    SettingsWindow window;

    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (window.getName(), "Settings");
    EXPECT_EQ (window.getWidth(), 400);
    EXPECT_EQ (window.getHeight(), 300);

    auto* tabs = dynamic_cast<juce::TabbedComponent*> (window.getContentComponent());
    ASSERT_NE (tabs, nullptr);
    // A new window holds no tabs.
    EXPECT_EQ (tabs->getNumTabs(), 0);

    // Closing only hides the window; the object itself stays alive.
    window.closeButtonPressed();
    EXPECT_FALSE (window.isVisible());
}
} // namespace
