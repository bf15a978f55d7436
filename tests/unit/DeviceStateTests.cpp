/*
 * Tests how the processor applies JSON state reports from a device and how it supervises the link
 * to that device. Each fixture test builds a processor whose tree names the expected sender and
 * feeds texts straight into updateAPVTSFromJSON. It then reads back the parameter values, the
 * MANUAL_OVERRIDE child under each parameter's tree entry, and the PLUGIN_INIT handshake flag. In
 * a knob entry the first element is the value and the fifth is the override flag, and the entry's
 * position picks the parameter id. The link tests drive setIPAddress and the message loop, with
 * scheduleClock replaced by a lambda so the test sets the reconnect schedule's time.
 */
#include "support/ProcessorFixture.h"
#include "support/ProcessorInternals.h"

#include "vok_ids.h"

#include <gtest/gtest.h>

namespace IDs = VOK::IDs;
using qvktest::ProcessorInternals;

namespace
{
constexpr const char* deviceAddress = "192.0.2.5";

// A processor that believes it talks to a device at deviceAddress; no device is needed, the
// texts are handed straight to the code that applies them.
struct DeviceStateFixture : ::testing::Test
{
    // Runs before each test and is also called inside some loops; reassigning processor destroys
    // the previous one, so each call starts again from a fresh tree.
    void SetUp() override
    {
        processor = qvktest::makeProcessor();
        // A report is applied only when its sender matches this property, and apply() passes this
        // same text as the sender.
        processor->apvts.state.setProperty (IDs::DEVICE_IP, deviceAddress, nullptr);
    }

    void setPluginInit (bool value) { processor->apvts.state.setProperty (IDs::PLUGIN_INIT, value, nullptr); }
    // A fresh processor has this flag true: the test of over-long numbers expects it true without
    // ever setting it.
    bool pluginInit() const { return processor->apvts.state[IDs::PLUGIN_INIT]; }
    float value (const char* id) const { return processor->apvts.getRawParameterValue (id)->load(); }
    void apply (const juce::String& json) { processor->updateAPVTSFromJSON (json, deviceAddress); }

    // Finds the parameter child whose id property matches, then its MANUAL_OVERRIDE child, then
    // that child's property of the same name; if either child is missing, the invalid tree yields
    // a void var, which is how a parameter without a recorded flag shows.
    juce::var overrideFlag (const char* id) const
    {
        return processor->apvts.state.getChildWithProperty ("id", id).getChildWithName (
            IDs::MANUAL_OVERRIDE)[IDs::MANUAL_OVERRIDE];
    }

    std::unique_ptr<VOK::PluginProcessor> processor;
};
} // namespace

// During the handshake the first report sets each listed parameter whatever its flag says, records
// a false flag for each listed entry only, and closes the handshake. Entry 0 with 1 turns Bypass
// on, and entry 1 sets Input to 100.
TEST_F (DeviceStateFixture, TheFirstCompleteReportInitialisesTheParameters)
{
    setPluginInit (true);
    apply ("{\"knobs\": [[1,0,0,0,0],[100,0,0,0,0]]}\"");

    EXPECT_FLOAT_EQ (value ("0"), 1.0f);
    EXPECT_FLOAT_EQ (value ("1"), 100.0f);
    EXPECT_TRUE (overrideFlag ("0").isBool() && ! (bool)overrideFlag ("0"));
    EXPECT_TRUE (overrideFlag ("1").isBool() && ! (bool)overrideFlag ("1"));
    EXPECT_TRUE (overrideFlag ("2").isVoid()) << "no entry for index 2 in the report";
    EXPECT_FALSE (pluginInit());
}

// Once PLUGIN_INIT is false, an entry whose fifth element is 0 leaves its parameter alone, and a 1
// applies the value and stores a true flag. The second report therefore moves parameter 3 from 0
// to 50.
TEST_F (DeviceStateFixture, AfterTheHandshakeOnlyOverriddenKnobsFollowTheDevice)
{
    setPluginInit (false);

    apply ("{\"knobs\": [[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[50,0,0,0,0]]}");
    EXPECT_FLOAT_EQ (value ("3"), 0.0f);
    EXPECT_FALSE ((bool)overrideFlag ("3"));

    apply ("{\"knobs\": [[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[50,0,0,0,1]]}");
    EXPECT_FLOAT_EQ (value ("3"), 50.0f);
    EXPECT_TRUE ((bool)overrideFlag ("3"));

    const auto paramChild = processor->apvts.state.getChildWithProperty ("id", "3");
    // The flag child is rewritten in place rather than appended once per report.
    EXPECT_EQ (paramChild.getNumChildren(), 1) << "one override child per parameter, rewritten";
}

// Reading stops at the first entry that is not an array. The 5 at index 2 leaves entries 0 and 1
// applied, index 3 and the comp key are never reached, and the handshake stays open; an empty list
// leaves it open too.
TEST_F (DeviceStateFixture, ReportsThatStopEarlyOrCarryNothingLeaveTheHandshakeOpen)
{
    setPluginInit (true);

    apply ("{\"knobs\": [[0,0,0,0,0],[20,0,0,0,0],5,[30,0,0,0,0]], \"comp\": 4}");
    EXPECT_FLOAT_EQ (value ("1"), 20.0f) << "entries before the faulty one stay applied";
    EXPECT_FLOAT_EQ (value ("3"), 0.0f) << "nothing after it is read";
    EXPECT_TRUE (pluginInit());
    EXPECT_FALSE (processor->apvts.state.hasProperty (IDs::COMP)) << "comp is not read after a faulty entry";

    apply ("{\"knobs\": []}");
    EXPECT_TRUE (pluginInit());
}

TEST_F (DeviceStateFixture, OnlyAReportThatSetsBypassOrAKnobEndsTheHandshake)
{
    // Each report holds only entries the reader skips, so none sets a starting value.
    const char* withoutAStartingValue[] = {
        "{\"knobs\": [[1,0,0],[100,0,0,0]]}",                // every entry too short to carry its flag
        "{\"knobs\": [[\"on\",0,0,0,0],[null,0,0,0,1]]}",    // no number where the value belongs
        "{\"knobs\": [[],[],[],[],[],[],[],[200,0,0,0,0]]}", // only Brightness, which sets nothing
    };

    for (const auto* report : withoutAStartingValue)
    {
        // A fresh processor for each report, so each one is judged alone.
        SetUp();
        setPluginInit (true);
        apply (report);
        EXPECT_TRUE (pluginInit()) << report;
        EXPECT_FLOAT_EQ (value ("1"), 0.0f) << report;
    }

    // The three-element first entry is skipped again, but the five-element second one sets Input
    // to 100, which closes the handshake.
    apply ("{\"knobs\": [[1,0,0],[100,0,0,0,0]]}");
    EXPECT_FLOAT_EQ (value ("1"), 100.0f);
    EXPECT_FALSE (pluginInit()) << "one entry the device set a parameter with is enough";
}

TEST_F (DeviceStateFixture, CompIsTakenOnlyAsA32BitInteger)
{
    struct Case
    {
        const char* json;
        juce::var expected;
    };
    // The cases share one processor and run in order, so a refused value shows as the 2 left by
    // the first case: 2.5 is not an integer, "3" is a string and 99999999999 lies outside 32 bits,
    // while -7 is taken.
    const Case cases[] = {
        { "{\"comp\": 2}", 2 },           { "{\"comp\": 2.5}", 2 }, { "{\"comp\": \"3\"}", 2 },
        { "{\"comp\": 99999999999}", 2 }, { "{\"comp\": -7}", -7 },
    };

    for (const auto& c : cases)
    {
        apply (c.json);
        EXPECT_EQ (processor->apvts.state[IDs::COMP], c.expected) << c.json;
    }
}

TEST_F (DeviceStateFixture, TextsFromElsewhereOrNotObjectsChangeNothing)
{
    setPluginInit (true);
    // A deep copy of the whole tree, so a change by any of the five texts below shows; the first
    // of them carries a true flag but names another sender.
    const auto before = processor->apvts.state.createCopy();

    processor->updateAPVTSFromJSON ("{\"knobs\": [[1,0,0,0,1]]}", "192.0.2.6");
    apply ("");
    apply ("not json");
    apply ("[1, 2, 3]");
    apply ("{\"knobs\": 5}");

    EXPECT_TRUE (processor->apvts.state.isEquivalentTo (before));
}

// Entry 7 is Brightness: its flag of 1 is stored, but its 200 never reaches parameter 7. Entry 8
// lies past the parameters and gives the qvk_style_green parameter no flag child. Entries 0 to 6
// still set values, which closes the handshake.
TEST_F (DeviceStateFixture, EntriesPastTheParametersAndBrightnessChangeNoParameter)
{
    setPluginInit (true);
    apply (
        "{\"knobs\": [[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[200,0,0,0,1],[9,0,0,0,1]]}");

    EXPECT_FLOAT_EQ (value ("7"), 0.0f);
    EXPECT_TRUE ((bool)overrideFlag ("7"));
    EXPECT_TRUE (processor->apvts.state.getChildWithProperty ("id", "qvk_style_green")
                     .getChildWithName (IDs::MANUAL_OVERRIDE)
                     .isValid()
                 == false);
    EXPECT_FALSE (pluginInit());
}

TEST_F (DeviceStateFixture, OutOfRangeAndMalformedValuesNeverReachAParameterAsSuch)
{
    struct Case
    {
        const char* entry; // entry 1 (Input) unless the text says otherwise
        const char* id;
        float expected;
    };
    // Input is clamped to 0..255 and 127.504 lands on 127.5. For Bypass (entry 0), 0.7 and 12 both
    // give 1 and -3 gives 0. Strings, 1e999 and entries shorter than five elements leave the reset
    // value 0. Each flag is 1, so the value applies in or out of the handshake.
    const Case cases[] = {
        { "[[0,0,0,0,0],[127.504,0,0,0,1]]", "1", 127.5f },
        { "[[0,0,0,0,0],[900,0,0,0,1]]", "1", 255.0f },
        { "[[0,0,0,0,0],[-4,0,0,0,1]]", "1", 0.0f },
        { "[[0,0,0,0,0],[\"abc\",0,0,0,1]]", "1", 0.0f },
        { "[[0,0,0,0,0],[1e999,0,0,0,1]]", "1", 0.0f },
        { "[[0,0,0,0,0],[77,0,0]]", "1", 0.0f },
        { "[[0.7,0,0,0,1]]", "0", 1.0f },
        { "[[-3,0,0,0,1]]", "0", 0.0f },
        { "[[12,0,0,0,1]]", "0", 1.0f },
    };

    for (const auto& c : cases)
    {
        // Resetting per case keeps a value left by one case from matching the next case's
        // expectation.
        SetUp();
        apply (juce::String ("{\"knobs\": ") + c.entry + "}");
        EXPECT_FLOAT_EQ (value (c.id), c.expected) << c.entry;
        EXPECT_TRUE (std::isfinite (value (c.id)));

        // The host reads the normalised value, which the parameter state's own copy hides: Bypass
        // must be exactly off or on there too.
        auto* parameter = processor->apvts.getParameter (c.id);
        // Compares the host-facing normalised value with the expected plain value passed through
        // the same parameter's range.
        EXPECT_FLOAT_EQ (parameter->getValue(), parameter->convertTo0to1 (c.expected))
            << "the host's value, " << c.entry;
    }
}

TEST_F (DeviceStateFixture, DeeplyNestedTextsAreRefusedWithoutParsing)
{
    // A hundred thousand opening brackets would exhaust the stack of a recursive parser; reaching
    // the end of the test is the pass.
    const auto deep = juce::String::repeatedString ("[", 100000);
    apply ("{\"knobs\": " + deep + "}");
    apply (deep);
    // A double quote inside a single-quoted string must not hide the nesting after it.
    apply ("{\"knobs\": [['\"', " + deep + "]]}\"");
    SUCCEED() << "no stack overflow";
}

TEST_F (DeviceStateFixture, NumbersLongerThanTheReadersIntegerAreRefusedWithoutParsing)
{
    // The 23-digit value is refused before any parsing, so the whole report is dropped: Input
    // stays 0 and the handshake flag stays set.
    apply ("{\"knobs\": [[0,0,0,0,0],[10000000000000000000000,0,0,0,1]]}");
    EXPECT_FLOAT_EQ (value ("1"), 0.0f);
    EXPECT_TRUE (pluginInit()) << "the report was refused whole";
}

// Storing a report text while PLUGIN_INIT is false applies nothing. Turning the flag true applies
// the stored text at once, without pumping the message loop, and because that text sets parameter
// 2 to 64 the handshake closes again.
TEST_F (DeviceStateFixture, PluginInitTurningTrueAppliesTheLastReportAtOnce)
{
    setPluginInit (false);
    processor->apvts.state.setProperty (IDs::UDP_JSON_DATA_KNOBS, "{\"knobs\": [[0,0,0,0,0],[0,0,0,0,0],[64,0,0,0,0]]}",
                                        nullptr);
    EXPECT_FLOAT_EQ (value ("2"), 0.0f);

    setPluginInit (true);
    EXPECT_FLOAT_EQ (value ("2"), 64.0f);
    EXPECT_FALSE (pluginInit()) << "the report was complete";
}

// An empty address clears currentIp and leaves the tree equal to the deep copy taken first.
TEST (LinkSupervision, SetIPAddressWithAnEmptyAddressOnlyEmptiesCurrentIp)
{
    auto processor = qvktest::makeProcessor();
    processor->currentIp = "192.0.2.9";
    const auto before = processor->apvts.state.createCopy();

    processor->setIPAddress ({});

    EXPECT_TRUE (processor->currentIp.isEmpty());
    EXPECT_TRUE (processor->apvts.state.isEquivalentTo (before));
}

// The outcome is checked straight after setIPAddress returns: an address nobody answers leaves
// currentIp and DEVICE_IP empty and sets PLUGIN_INIT back to true.
TEST (LinkSupervision, AnAddressWhereNothingAnswersIsNotTaken)
{
    auto processor = qvktest::makeProcessor();
    processor->apvts.state.setProperty (IDs::PLUGIN_INIT, false, nullptr);

    processor->setIPAddress ("192.0.2.77");

    EXPECT_TRUE (processor->currentIp.isEmpty());
    EXPECT_TRUE ((bool)processor->apvts.state[IDs::PLUGIN_INIT]);
    EXPECT_EQ (processor->apvts.state[IDs::DEVICE_IP].toString(), "");
}

// Setting a blank DEVICE_IP starts no reconnect by itself; a search starts only from a timer tick,
// which pumping the message loop delivers.
TEST (LinkSupervision, TheFirstTickStartsASearchAndBlankAddressesStartNone)
{
    auto processor = qvktest::makeProcessor();

    processor->apvts.state.setProperty (IDs::DEVICE_IP, "   ", nullptr);
    EXPECT_FALSE (ProcessorInternals::reconnectInFlight (*processor).load()) << "a blank address starts nothing";

    EXPECT_TRUE (qvktest::pumpUntil ([&] { return ProcessorInternals::reconnectInFlight (*processor).load(); }, 2500));
}

TEST (LinkSupervision, TheScheduleKeepsItsOwnClockAndNeverReadsTheWallClock)
{
    // A machine just booted: its monotonic clock is still below the search interval, and the first
    // tick starts a search all the same.
    juce::int64 clockMs = 1000;
    auto processor = qvktest::makeProcessor();
    processor->scheduleClock = [&clockMs] { return clockMs; };
    EXPECT_TRUE (qvktest::pumpUntil ([&] { return ProcessorInternals::reconnectInFlight (*processor).load(); }, 2500));

    // A search stamped now on the schedule's clock, decades away from the wall clock's reading (as
    // after the wall clock stepped): nothing starts until the schedule's own clock has moved on.
    auto stamped = qvktest::makeProcessor();
    stamped->scheduleClock = [&clockMs] { return clockMs; };
    // Stamps a search as made at the frozen clock's time. Real time passes during pumpFor but the
    // schedule's clock does not, so no search may start.
    ProcessorInternals::lastReconnectMs (*stamped) = clockMs;
    qvktest::pumpFor (2500);
    EXPECT_FALSE (ProcessorInternals::reconnectInFlight (*stamped).load())
        << "the interval counts on the schedule's clock";

    // Moving the schedule's clock on by 5000 ms lets the next tick search.
    clockMs += 5000;
    EXPECT_TRUE (qvktest::pumpUntil ([&] { return ProcessorInternals::reconnectInFlight (*stamped).load(); }, 1500));
}
