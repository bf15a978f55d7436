// SPDX-License-Identifier: GPL-3.0-or-later
//
// The built CLAP plug-in's parameters as a host sees them: their list and identities, their texts,
// and the values a host sends them in process() and in flush().
// The plug-in starts looking for devices on the network as soon as it exists, so these tests refuse
// to run anywhere but in a network namespace with nothing but loopback (tools/test-sandbox.sh makes one).

#include "ClapPluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace qvkhost;
using namespace qvkhost::claptests;
using namespace clapabi;

// The parameter index is checked along with each field, so moving an entry in
// parametersInHostOrder changes what a host finds at that index.
TEST (ClapParams, ListsTheNineParametersInHostOrderWithStableIds)
{
    auto plugin = initialisedInstance();
    const auto& params = plugin->params();
    // ASSERT ends the test here so the loop never asks for an index the plug-in did not claim.
    ASSERT_EQ (params.count (&plugin->plugin()), parametersInHostOrder.size());

    for (uint32_t index = 0; index < parametersInHostOrder.size(); ++index)
    {
        const auto& expected = parametersInHostOrder[index];
        SCOPED_TRACE (expected.name);

        clap_param_info info {};
        ASSERT_TRUE (params.get_info (&plugin->plugin(), index, &info));
        EXPECT_STREQ (info.name, expected.name);
        EXPECT_EQ (info.id, expected.id);
        EXPECT_EQ (info.flags, expected.flags);
        EXPECT_STREQ (info.module, "");
        EXPECT_EQ (info.min_value, expected.minValue);
        EXPECT_EQ (info.max_value, expected.maxValue);
        EXPECT_EQ (info.default_value, expected.defaultValue);
        EXPECT_EQ (plugin->value (expected.id), expected.defaultValue) << "a new instance starts at the defaults";
    }

    // The first index past the last must be refused, not read.
    clap_param_info beyond {};
    EXPECT_FALSE (params.get_info (&plugin->plugin(), static_cast<uint32_t> (parametersInHostOrder.size()), &beyond));
}

TEST (ClapParams, ConvertsValuesToTextAndBack)
{
    auto plugin = initialisedInstance();
    const auto& params = plugin->params();
    const auto* self = &plugin->plugin();

    // The buffer starts zeroed and is sized as a host sizes it. A refused conversion becomes
    // std::nullopt, so the checks below compare refusals directly.
    const auto text = [&] (clap_id id, double value) {
        char buffer[CLAP_NAME_SIZE] {};
        return params.value_to_text (self, id, value, buffer, sizeof (buffer)) ? std::optional<std::string> (buffer)
                                                                               : std::nullopt;
    };

    const auto valueOf = [&] (clap_id id, const char* written) {
        // This starts outside every parameter's range (0..255 or 0..1), so a call that reports
        // success without writing shows -1 rather than a plausible value.
        double value = -1.0;
        return params.text_to_value (self, id, written, &value) ? std::optional<double> (value) : std::nullopt;
    };

    // Both ends of a knob and a value with a fraction. The text must read back exactly, so 127.5
    // may not be shown as 128.
    for (const double knobValue : { 0.0, 127.5, 255.0 })
    {
        const auto shown = text (mixId, knobValue);
        ASSERT_TRUE (shown.has_value());
        // std::stod reads only the leading number, so this holds for text such as "127.5" followed
        // by anything else.
        EXPECT_EQ (std::stod (*shown), knobValue) << *shown;
        EXPECT_EQ (valueOf (mixId, shown->c_str()), knobValue) << *shown;
    }

    // Switches are shown and typed as words, not as 0 and 1.
    EXPECT_EQ (text (bypassId, 0.0), "Off");
    EXPECT_EQ (text (bypassId, 1.0), "On");
    EXPECT_EQ (valueOf (bypassId, "On"), 1.0);
    EXPECT_EQ (valueOf (bypassId, "Off"), 0.0);

    // Text without a number must be refused rather than read as 0.
    EXPECT_EQ (valueOf (mixId, "loud"), std::nullopt) << "no number in it";
    EXPECT_EQ (valueOf (mixId, ""), std::nullopt);

    // No entry in parametersInHostOrder has this id, so all three calls must refuse it.
    constexpr clap_id unknownId = 12345;
    EXPECT_EQ (text (unknownId, 1.0), std::nullopt);
    EXPECT_EQ (valueOf (unknownId, "1"), std::nullopt);
    EXPECT_EQ (plugin->value (unknownId), std::nullopt);

    // The text for 127.5 is longer than 3 characters. The call must still succeed and write 3
    // characters plus the terminator into the 4-byte buffer.
    char tiny[4] {};
    ASSERT_TRUE (params.value_to_text (self, mixId, 127.5, tiny, sizeof (tiny)));
    EXPECT_EQ (std::strlen (tiny), 3u) << "cut to the host's buffer, terminated";
}

TEST (ClapParams, TakesTheHostsValuesClampedAndIgnoresTheUnusable)
{
    struct Case
    {
        const char* name;
        clap_id id;
        double sent;
        double expected; // of the parameter with that id, or of Mix when the id is unknown
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Knobs are clamped into 0..255, so 300 and infinity give 255 and -5 gives 0. NaN must leave
    // Mix at 0, its default. A switch's 0.7 gives 0, so it is cut, not rounded (rounding would
    // give 1). The unknown id must leave Mix at its default 0.
    const Case cases[] {
        { "a knob value", mixId, 100.25, 100.25 },
        { "above the range", sizeId, 300.0, 255.0 },
        { "below the range", sizeId, -5.0, 0.0 },
        { "infinity", sizeId, infinity, 255.0 },
        { "not a number", mixId, nan, 0.0 },
        { "a switch on", bypassId, 1.0, 1.0 },
        { "a switch's fraction, cut to its whole part", bypassId, 0.7, 0.0 },
        { "above a switch's range", styleId, 5.0, 1.0 },
        { "an unknown parameter", 12345, 200.0, 0.0 },
    };

    // The same cases go through both routes a host has for sending values.
    for (const bool viaProcess : { true, false })
    {
        for (const auto& sent : cases)
        {
            SCOPED_TRACE (std::string (sent.name) + (viaProcess ? " in process()" : " in flush()"));
            // Each case gets a new instance, so a value from one case cannot show up in the next.
            auto plugin = initialisedInstance();

            if (viaProcess)
            {
                // process() is only accepted after activate and startProcessing. The 32 frames
                // match the smallest block that startAudio allows.
                startAudio (*plugin);
                auto channels = stereoTestSignal (32);
                auto pointers = pointersTo (channels);
                EXPECT_EQ (plugin->process (pointers.data(), pointers.data(), 32, { { sent.id, sent.sent } }),
                           CLAP_PROCESS_CONTINUE);
            }
            else
            {
                plugin->flush ({ { sent.id, sent.sent } });
            }

            // value() is empty for an unknown id, so those cases read Mix instead. This checks
            // that the event did not land on another parameter.
            const auto readBack = plugin->value (sent.id) ? sent.id : mixId;
            EXPECT_EQ (plugin->value (readBack), sent.expected);
            // The host made these changes itself: reporting them back would record them twice.
            EXPECT_TRUE (plugin->takeEvents().empty());
            // The plug-in must not ask the host for a flush about values the host sent.
            EXPECT_EQ (plugin->flushRequests(), 0);
        }
    }
}

TEST (ClapParams, EveryParameterTakesRandomValuesAndReadsItsOwnTextsBack)
{
    auto plugin = initialisedInstance();
    const auto& params = plugin->params();
    const auto* self = &plugin->plugin();
    // A fixed seed makes a failing round repeat on every run.
    std::mt19937 random (12);

    for (int round = 0; round < 40; ++round)
    {
        const auto sent = randomParameterValues (random);
        plugin->flush (sent);
        expectValuesAsSent (*plugin, sent);

        for (const auto& [id, value] : sent)
        {
            SCOPED_TRACE (testing::Message() << std::hex << id << std::dec << " at " << value);
            char shown[CLAP_NAME_SIZE] {};
            ASSERT_TRUE (params.value_to_text (self, id, value, shown, sizeof (shown)));

            // A user who types what the host shows gets the value it showed, and the host shows it alike.
            double typed = -1.0;
            ASSERT_TRUE (params.text_to_value (self, id, shown, &typed)) << shown;
            // This is compared with the value the plug-in holds, not the value sent, because the
            // held value is the sent one to the nearest hundredth.
            EXPECT_NEAR (typed, *plugin->value (id), 1.0e-4) << shown;

            char shownAgain[CLAP_NAME_SIZE] {};
            ASSERT_TRUE (params.value_to_text (self, id, typed, shownAgain, sizeof (shownAgain)));
            // Showing the read-back value must give the same text again, so a host's display does
            // not drift when a user types what they see.
            EXPECT_STREQ (shownAgain, shown);
        }
    }
}

TEST (ClapParams, EventsInProcessAndInFlushSetTheSameValuesAndUnknownIdsChangeNothing)
{
    auto viaProcess = initialisedInstance();
    auto viaFlush = initialisedInstance();
    // Only the instance driven through process() needs audio started; flush() works without it.
    startAudio (*viaProcess);
    auto channels = stereoTestSignal (32);
    auto pointers = pointersTo (channels);
    std::mt19937 random (21);

    const auto processEvents = [&] (const std::vector<ParamValue>& events) {
        EXPECT_EQ (viaProcess->process (pointers.data(), pointers.data(), 32, events), CLAP_PROCESS_CONTINUE);
    };

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        const auto sent = randomParameterValues (random);
        processEvents (sent);
        viaFlush->flush (sent);
        // Whole vectors in host order are compared, so a difference in any parameter fails, and so
        // does a parameter that one instance does not report.
        EXPECT_EQ (parameterValues (*viaProcess), parameterValues (*viaFlush));
        expectValuesAsSent (*viaFlush, sent);

        // Ids a host may hold from another plug-in, or from nowhere.
        std::vector<ParamValue> unknown;

        for (int event = 0; event < 16; ++event)
        {
            // Random 32-bit ids are used. Any id the plug-in knows is dropped, so a rare hit on a
            // real parameter does not fail the check. The values stay in a knob's range, so only
            // the id makes these events unusable.
            clap_id id = static_cast<clap_id> (random());

            if (! viaFlush->value (id).has_value())
                unknown.push_back ({ id, static_cast<double> (random() % 256) });
        }

        // Both instances match here, so one snapshot is the expected state for both after the
        // unknown events.
        const auto before = parameterValues (*viaFlush);
        processEvents (unknown);
        viaFlush->flush (unknown);
        EXPECT_EQ (parameterValues (*viaProcess), before);
        EXPECT_EQ (parameterValues (*viaFlush), before);
    }

    // Values the host set itself are not reported back to it.
    EXPECT_TRUE (viaProcess->takeEvents().empty());
    EXPECT_TRUE (viaFlush->takeEvents().empty());
}
