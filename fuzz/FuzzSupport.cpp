#include "FuzzSupport.h"

#include "JuceLoopStep.h"
#include "vok_text_from_bytes.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qvkfuzz
{
namespace
{
// A post that posts again each time it runs would keep the loop busy forever: this many in one
// input is a hang in the code under test.
constexpr int mostMessagesPerInput = 10000;

// JUCE and the processor, torn down at exit: the processor first. Not a static object: JUCE makes
// its list of objects deleted at shut-down on first use, later than any static of ours, and destroys
// it earlier. So the list is made first, and the exit handler registered after it runs before it
// goes.
struct Session
{
    juce::File home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::unique_ptr<VOK::PluginProcessor> processor;
};

Session* current = nullptr;

void tearDown()
{
    if (current == nullptr)
        return;

    current->processor.reset();
    dispatchPendingMessages();
    current->juce.reset();
    current->home.deleteRecursively();
    delete std::exchange (current, nullptr);
}

Session& session()
{
    if (current == nullptr)
        current = new Session;

    return *current;
}
} // namespace

void check (bool holds, const char* what)
{
    if (holds)
        return;

    std::fprintf (stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

void initialiseJuce()
{
    if (session().juce == nullptr)
    {
        // A home of its own: targets that run side by side must not see each other's presets or
        // settings, and none may touch the user's.
        session().home = juce::File::createTempFile ("qvk-fuzz-home");
        session().home.createDirectory();
        setenv ("HOME", session().home.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");

        session().juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

        struct FirstOfItsKind : juce::DeletedAtShutdown
        {
        };
        delete new FirstOfItsKind;

        std::atexit (tearDown);
    }
}

void dispatchPendingMessages()
{
    for (int count = 0; juce::dispatchNextMessageOnSystemQueue (true); ++count)
        check (count < mostMessagesPerInput, "the message queue never empties");
}

VOK::PluginProcessor& processor()
{
    auto& made = session();
    check (made.juce != nullptr, "JUCE is initialised before the processor is made");

    if (made.processor == nullptr)
    {
        made.processor = std::make_unique<VOK::PluginProcessor>();
        made.processor->stopTimer();
        dispatchPendingMessages();
    }

    return *made.processor;
}

void checkParametersInRange (VOK::PluginProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const auto normalised = parameter->getValue();
        check (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f,
               "a parameter's normalised value is in 0..1");

        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto raw = processor.apvts.getRawParameterValue (ranged->getParameterID())->load();
            const auto& range = ranged->getNormalisableRange();
            check (std::isfinite (raw) && raw >= range.start && raw <= range.end,
                   "a parameter's value is inside its range");
        }
    }
}

juce::MemoryBlock stateBlock (VOK::PluginProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::String textOf (const uint8_t* data, size_t size)
{
    return VOK::textFromBytes (data, size);
}
} // namespace qvkfuzz
