#include "support/NetworkTests.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // CTest asks what each test needs of its network before any test runs; nothing else starts.
    if (qvktest::asksForNetworkTestList (argc, argv))
        return qvktest::listNetworkTests();

    // Each test process gets a home of its own: tests that run side by side must not see each
    // other's settings, presets or device files.
    const auto home = juce::File::createTempFile ("qvk-test-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");

    int result = 0;

    {
        // The whole run is JUCE's message thread: timers, tree listeners and posted calls run while
        // a test pumps the loop.
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
