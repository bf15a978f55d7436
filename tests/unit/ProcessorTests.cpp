/*
 * Tests the processor's public face: the parameters the host sees and their ranges, the editor's
 * knob and button tables, how the HTTP port is read from environment text, audio and MIDI
 * pass-through per bus layout, the single-program interface, and teardown. Most tests build their
 * own processor with makeProcessor. The listener test instead builds a RecordingProcessor
 * directly, so it can log each parameter ID that reaches parameterChanged before forwarding to the
 * base class.
 */
#include "support/ProcessorFixture.h"

#include "vok_ids.h"

#include <gtest/gtest.h>

#include <dirent.h>

namespace
{
// Counts this process's threads as the entries of /proc/self/task, skipping "." and "..". If the
// folder cannot be opened it returns 0, so the count relies on a Linux-style proc file system.
int countThreadsOfThisProcess()
{
    int count = 0;

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            count += entry->d_name[0] != '.' ? 1 : 0;

        closedir (dir);
    }

    return count;
}

// Records which parameter changes reach the processor's parameter listener.
class RecordingProcessor : public VOK::PluginProcessor
{
public:
    // Records the ID first and then forwards, so the processor's own handling still runs and the
    // recording changes nothing else.
    void parameterChanged (const juce::String& parameterID, float newValue) override
    {
        heard.add (parameterID);
        VOK::PluginProcessor::parameterChanged (parameterID, newValue);
    }

    juce::StringArray heard;
};
} // namespace

// The host order is 2, 4, 6, 1, 3, 5, 7, 0, style, which differs from the ascending id order the
// state tree keeps.
TEST (Processor, HostSeesTheNineParametersInDeviceOrder)
{
    auto processor = qvktest::makeProcessor();
    const auto& parameters = processor->getParameters();

    struct Expected
    {
        const char* id;
        const char* name;
        bool isBool;
        float defaultValue;
    };
    const Expected expected[] = {
        { "2", "Pre-Delay", false, 0.0f },
        { "4", "Density", false, 0.0f },
        { "6", "Mix", false, 0.0f },
        { "1", "Input", false, 0.0f },
        { "3", "Size", false, 0.0f },
        { "5", "Decay", false, 0.0f },
        { "7", "Brightness", false, 0.0f },
        { "0", "Bypass", true, 0.0f },
        { "qvk_style_green", "Device Style (Green)", true, 1.0f },
    };

    ASSERT_EQ (parameters.size(), 9);

    for (int index = 0; index < 9; ++index)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), expected[index].id) << index;
        EXPECT_EQ (parameter->getName (64), expected[index].name) << index;
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr, expected[index].isBool) << index;
        EXPECT_EQ (parameter->getDefaultValue(), expected[index].defaultValue) << index;
        EXPECT_EQ (parameter->getLabel(), "") << index;

        // Only float parameters carry the 0 to 255 range with a 0.01 step; the two booleans are
        // skipped.
        if (! expected[index].isBool)
        {
            EXPECT_EQ (parameter->getNormalisableRange().start, 0.0f);
            EXPECT_EQ (parameter->getNormalisableRange().end, 255.0f);
            EXPECT_FLOAT_EQ (parameter->getNormalisableRange().interval, 0.01f);
        }
    }
}

// With a 0.01 interval, 127.504 snaps to 127.5. A value beyond the range, such as 300, ends at the
// top, 255.
TEST (Processor, FloatParametersSnapToHundredths)
{
    auto processor = qvktest::makeProcessor();
    auto* input = processor->apvts.getParameter ("1");

    input->setValueNotifyingHost (input->convertTo0to1 (127.504f));
    EXPECT_NEAR (processor->apvts.getRawParameterValue ("1")->load(), 127.5f, 1e-4f);

    input->setValueNotifyingHost (input->convertTo0to1 (300.0f));
    EXPECT_FLOAT_EQ (processor->apvts.getRawParameterValue ("1")->load(), 255.0f);
}

// Six knobs in host order at fixed editor positions, two rows of three, plus the Bypass button at
// its own place. Each knob's name must match its parameter's name.
TEST (Processor, LayoutTablesDescribeSixKnobsAndTheBypassButton)
{
    auto processor = qvktest::makeProcessor();

    const juce::StringArray knobIds { "2", "4", "6", "1", "3", "5" };
    const juce::Rectangle<int> knobBounds[] = {
        { 225, 48, 100, 100 },  { 380, 48, 100, 100 },  { 535, 48, 100, 100 },
        { 145, 138, 100, 100 }, { 302, 138, 100, 100 }, { 459, 138, 100, 100 }
    };

    ASSERT_EQ (processor->knobParameters.size(), 6);

    for (int row = 0; row < 6; ++row)
    {
        const auto& knob = *processor->knobParameters[row];
        EXPECT_EQ (knob.parameterID.getParamID(), knobIds[row]);
        EXPECT_EQ (knob.parameterID.getVersionHint(), 1);
        EXPECT_EQ (knob.name, processor->apvts.getParameter (knobIds[row])->getName (64));
        EXPECT_EQ (knob.bounds, knobBounds[row]);
        EXPECT_EQ (knob.minValue, 0.0f);
        EXPECT_EQ (knob.maxValue, 255.0f);
    }

    ASSERT_EQ (processor->buttonParameters.size(), 1);
    EXPECT_EQ (processor->buttonParameters[0]->parameterID.getParamID(), "0");
    EXPECT_EQ (processor->buttonParameters[0]->name, "Bypass");
    EXPECT_FALSE (processor->buttonParameters[0]->defaultValue);
    EXPECT_EQ (processor->buttonParameters[0]->bounds, juce::Rectangle<int> (90, 68, 60, 60));
}

// Leading whitespace and "+" are accepted, and trailing text is ignored. Zero, empty, negative,
// hex, non-numeric and over-range text fall back to 80. Values wrap modulo 2^32 before the range
// check: 4294967739 - 4294967296 = 443, and -4294966853 + 4294967296 = 443. The 23-digit value
// still gives 80.
TEST (Processor, HttpPortFromEnvironmentText)
{
    struct Case
    {
        const char* text;
        int port;
    };
    const Case cases[] = {
        { nullptr, 80 },        { "", 80 },        { "443", 443 },       { "   443", 443 },
        { "+443", 443 },        { "443abc", 443 }, { "65535", 65535 },   { "0", 80 },
        { "65536", 80 },        { "-443", 80 },    { "0x1BB", 80 },      { "abc", 80 },
        { "4294967739", 443 },  { "1", 1 },        { "\t\n8080", 8080 }, { "99999999999999999999999", 80 },
        { "-4294966853", 443 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (VOK::httpPortFromEnvironmentText (c.text), c.port) << (c.text != nullptr ? c.text : "(unset)");
}

TEST (Processor, HttpPortIsTakenFromTheEnvironmentAtConstruction)
{
    // The variable is set only for this scope; " 8080trailing" parses to 8080 in both the state
    // property and the connection's port.
    const qvktest::ScopedEnvironment port ("VOK_DEVICE_HTTP_PORT", " 8080trailing");
    auto processor = qvktest::makeProcessor();

    EXPECT_EQ ((int)processor->apvts.state[VOK::IDs::HTTP_PORT], 8080);
    EXPECT_EQ (processor->tcpIp->port, 8080);
}

// Flips every parameter. Eight IDs arrive in host order, and qvk_style_green never does.
TEST (Processor, StyleParameterNeverReachesTheParameterListener)
{
    RecordingProcessor processor;

    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (1.0f - parameter->getValue());

    EXPECT_EQ (processor.heard, juce::StringArray ({ "2", "4", "6", "1", "3", "5", "7", "0" }));
}

TEST (Processor, PassesAudioThroughForEachLayout)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        Set input;
        Set output;
    };
    // The buffer always has two channels, and channels at or past the input count must come out as
    // zeros.
    const Case cases[] = {
        { "stereo in, stereo out", Set::stereo(), Set::stereo() },
        { "no input, stereo out", Set::disabled(), Set::stereo() },
        { "mono in, stereo out", Set::mono(), Set::stereo() },
    };

    for (const auto& c : cases)
    {
        auto processor = qvktest::makeProcessor();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        ASSERT_TRUE (processor->setBusesLayout (layout)) << c.name;

        // The input channel count for each case is 2, 0 and 1.
        const int ins = c.input.size();
        const int samples = 64;
        juce::AudioBuffer<float> buffer (2, samples);
        juce::Random random (42);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

        const juce::AudioBuffer<float> original (buffer);
        juce::MidiBuffer midi;
        for (int i = 0; i < 100; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, i % 128, (juce::uint8)100), i % samples);
        const juce::MidiBuffer originalMidi (midi);

        processor->prepareToPlay (48000.0, samples);
        processor->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
        {
            const bool passes = ch < ins;

            for (int i = 0; i < samples; ++i)
            {
                const auto expected = passes ? original.getSample (ch, i) : 0.0f;
                // memcmp compares the bytes, so even a sign change or rounding of a passed sample
                // fails the test.
                ASSERT_EQ (std::memcmp (buffer.getReadPointer (ch) + i, &expected, sizeof (float)), 0)
                    << c.name << ", channel " << ch << ", sample " << i;
            }
        }

        // MIDI in the buffer must leave unchanged, byte for byte, although the processor declares
        // it takes no MIDI.
        EXPECT_EQ (midi.getNumEvents(), originalMidi.getNumEvents()) << c.name;
        EXPECT_TRUE (
            std::equal (midi.data.begin(), midi.data.end(), originalMidi.data.begin(), originalMidi.data.end()))
            << c.name;
    }
}

// One program, named after the plug-in for any index. setCurrentProgram and changeProgramName have
// no visible effect.
TEST (Processor, AnswersAsAnEffectWithOneProgram)
{
    auto processor = qvktest::makeProcessor();

    EXPECT_EQ (processor->getName(), "QuovanterklinsarV2");
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getProgramName (5), "QuovanterklinsarV2");

    processor->setCurrentProgram (3);
    processor->changeProgramName (0, "renamed");
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "QuovanterklinsarV2");

    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
}

// Three rounds destroy a processor after 0, 50 and 100 ms of message pumping. Each destruction
// must finish within 2 s, and the thread count must return to the warm-up baseline within 5 s.
TEST (Processor, DeletingSoonAfterConstructionIsQuickAndLeavesNoThread)
{
    // JUCE's shared timer thread starts once timers run and then stays; count from after it.
    {
        auto warmUp = qvktest::makeProcessor();
        // Pumping lets the shared timer thread start here, so it is counted in the baseline rather
        // than as a leftover.
        qvktest::pumpFor (50);
    }
    const int threadsBefore = countThreadsOfThisProcess();

    for (int round = 0; round < 3; ++round)
    {
        auto processor = qvktest::makeProcessor();
        qvktest::pumpFor (50 * round);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        processor.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0)
            << "the destructor waits only for work that is still running";
    }

    EXPECT_TRUE (qvktest::pumpUntil ([&] { return countThreadsOfThisProcess() <= threadsBefore; }, 5000))
        << countThreadsOfThisProcess() << " threads, " << threadsBefore << " before";
}

// The factory the plug-in wrapper calls must return this processor type.
TEST (Processor, CreatePluginFilterMakesAProcessor)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    ASSERT_NE (dynamic_cast<VOK::PluginProcessor*> (processor.get()), nullptr);
}
