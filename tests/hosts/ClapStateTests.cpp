// SPDX-License-Identifier: GPL-3.0-or-later
//
// The built CLAP plug-in's state as a host saves and loads it: projects carried into fresh instances,
// values outside their ranges, streams that carry no state, and blocks cut short.
// The plug-in starts looking for devices on the network as soon as it exists, so these tests refuse
// to run anywhere but in a network namespace with nothing but loopback (tools/test-sandbox.sh makes one).

#include "ClapPluginTestSupport.h"
#include "support/LargestSaveValues.h"
#include "support/StateBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace qvkhost;
using namespace qvkhost::claptests;
using namespace clapabi;

TEST (ClapState, ASavedStateCarriesTheProjectIntoAFreshInstance)
{
    auto saved = instanceWithoutItsSchedule();
    auto restored = instanceWithoutItsSchedule();
    auto again = instanceWithoutItsSchedule();

    saved->flush ({ { parametersInHostOrder[0].id, 63.75 },
                    { parameterNamed ("Input").id, 127.5 },
                    { parameterNamed ("Brightness").id, 255.0 },
                    { bypassId, 1.0 },
                    { styleId, 0.0 } });

    // Hosts write into pipes and files that take a few bytes at a time.
    const auto state = saved->save (7);
    ASSERT_TRUE (state.has_value());
    ASSERT_GT (state->size(), 9u);
    EXPECT_EQ (saved->save(), state) << "the stream's pieces change nothing";

    ASSERT_TRUE (restored->load (*state, 5));

    for (const auto& parameter : parametersInHostOrder)
        EXPECT_EQ (restored->value (parameter.id), saved->value (parameter.id)) << parameter.name;

    EXPECT_GE (restored->valueRescans(), 1) << "the host reads the loaded values again";

    // A state saved from the restored instance, loaded once more, saves to the same bytes.
    const auto secondSave = restored->save();
    ASSERT_TRUE (secondSave.has_value());
    ASSERT_TRUE (again->load (*secondSave));
    EXPECT_EQ (again->save(), secondSave);
}

// Fault: the framework writes every character outside ASCII as a numeric reference, and the
// state reader's bounds counted each one as four bytes; a project saved after the device had sent
// a large text with such characters failed to load, and kept none of its parameters.
class ClapLargestSave : public ::testing::TestWithParam<const char*>
{
};

TEST_P (ClapLargestSave, LoadsInFullIntoAFreshInstance)
{
    const auto block = qvkhost::largestSave (QVK_LARGEST_SAVES_WRITER_PATH, GetParam());
    auto plugin = instanceWithoutItsSchedule();
    EXPECT_TRUE (plugin->load (block));

    for (const auto& saved : qvktest::largestSaveParameters)
        EXPECT_NEAR (plugin->value (parameterNamed (saved.name).id).value_or (-1.0), saved.value, 1e-3) << saved.name;
}

INSTANTIATE_TEST_SUITE_P (ClapState, ClapLargestSave, ::testing::ValuesIn (qvktest::largestSaveNames),
                          [] (const auto& info) { return qvktest::testNameOf (info.param); });

// A project edited by hand or written by another program may hold values outside the parameters'
// ranges; the host must see each one clamped into its range, in what it reads after the load and in
// what the plug-in sends it.
TEST (ClapState, RestoredValuesOutsideTheirRangesReachTheHostClamped)
{
    auto plugin = initialisedInstance();

    struct Case
    {
        const char* name;
        double before, restored;
    };
    const Case cases[] {
        { "Bypass", 0.0, 1.0 }, { "Size", 127.5, 255.0 }, { "Decay", 127.5, 0.0 }, { "Mix", 127.5, 255.0 }
    };

    std::vector<ParamValue> before;
    for (const auto& c : cases)
        before.push_back ({ parameterNamed (c.name).id, c.before });

    plugin->flush (before);
    plugin->takeEvents();

    ASSERT_TRUE (plugin->load (
        qvktest::stateBlockWithText ("<QVK><PARAM id=\"0\" value=\"2\"/><PARAM id=\"3\" value=\"300\"/>"
                                     "<PARAM id=\"5\" value=\"-7\"/><PARAM id=\"6\" value=\"1e9\"/></QVK>")));

    for (const auto& c : cases)
        EXPECT_EQ (plugin->value (parameterNamed (c.name).id), c.restored) << c.name;

    plugin->flush();

    for (const auto& event : plugin->takeEvents())
    {
        if (event.type != CLAP_EVENT_PARAM_VALUE)
            continue;

        const auto spec = std::find_if (parametersInHostOrder.begin(), parametersInHostOrder.end(),
                                        [&] (const auto& p) { return p.id == event.paramId; });
        ASSERT_NE (spec, parametersInHostOrder.end());
        EXPECT_GE (event.value, spec->minValue) << spec->name;
        EXPECT_LE (event.value, spec->maxValue) << spec->name;
    }
}

TEST (ClapState, StreamsThatCarryNoStateAreRefusedAndChangeNothing)
{
    auto source = initialisedInstance();
    const auto state = source->save();
    ASSERT_TRUE (state.has_value());

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool failAtEnd;
    };

    // A host told that a load worked keeps the project as restored; only a refusal lets it say so.
    const Case cases[] {
        { "an empty stream", {}, false },
        { "a stream that fails after the whole state", *state, true },
        { "16 bytes of noise", randomBytes (16, 5), false },
        { "a truncated state",
          std::vector<uint8_t> (state->begin(), state->begin() + static_cast<long> (state->size() / 2)), false },
        { "1 MB of noise", randomBytes (1024 * 1024, 3), false },
    };

    for (const auto& stream : cases)
    {
        SCOPED_TRACE (stream.name);
        auto plugin = initialisedInstance();
        plugin->flush ({ { sizeId, 42.0 } });
        const auto before = parameterValues (*plugin);

        EXPECT_FALSE (plugin->load (stream.bytes, 4096, stream.failAtEnd));
        EXPECT_EQ (parameterValues (*plugin), before);
        EXPECT_EQ (plugin->valueRescans(), 0) << "nothing changed for the host to read again";
    }

    EXPECT_FALSE (source->save (0).has_value()) << "a stream that takes nothing";
}

TEST (ClapState, ASaveRestoredIntoItsOwnInstanceSavesToTheSameBytesThroughStreamsOfEveryPieceSize)
{
    auto plugin = instanceWithoutItsSchedule();
    auto fresh = instanceWithoutItsSchedule();
    std::mt19937 random (7);
    const auto sent = randomParameterValues (random);
    plugin->flush (sent);

    const auto state = plugin->save();
    ASSERT_TRUE (state.has_value());

    // Pipes and buffered file streams move anything from one byte per call up.
    for (size_t bytesPerCall = 1; bytesPerCall <= 7; ++bytesPerCall)
    {
        SCOPED_TRACE (bytesPerCall);
        EXPECT_EQ (plugin->save (bytesPerCall), state);
        ASSERT_TRUE (plugin->load (*state, bytesPerCall));
        EXPECT_EQ (plugin->save(), state) << "restoring a save changes nothing that the next save writes";
    }

    ASSERT_TRUE (fresh->load (*state, 1));
    EXPECT_EQ (parameterValues (*fresh), parameterValues (*plugin));
    expectValuesAsSent (*fresh, sent);
}

// A block cut short holds a part of its XML text, and restores what that text holds. The parameter
// values are elements inside the root element, and XML cut off inside them is no document: such a cut
// restores nothing. A cut inside the root's start tag leaves a root element with the attributes
// before the cut (the paired serial restores from that, no parameter does); a cut inside the root's
// end tag leaves every parameter whole, and all of them restore. Load returns true exactly when the
// processor restored something, because only then did anything change: a host told of a failure
// must be able to rely on the plug-in being as it was.
TEST (ClapState, ABlockCutShortRestoresWhatItsTextHolds)
{
    auto source = initialisedInstance();
    std::mt19937 random (9);
    source->flush (randomParameterValues (random));
    const auto state = source->save();
    ASSERT_TRUE (state.has_value());
    ASSERT_EQ (state->back(), 0) << "the text ends with a zero byte";
    const auto saved = parameterValues (*source);

    constexpr size_t headerSize = 8;
    const std::string text (state->begin() + headerSize, state->end() - 1);
    const auto rootStartTagEnd = headerSize + text.find ('>', text.find ("<QVK"));
    const auto rootEndTagStart = headerSize + text.rfind ("</QVK");

    auto plugin = initialisedInstance();
    int restores = 0;

    for (size_t kept = 0; kept + 1 < state->size(); ++kept)
    {
        SCOPED_TRACE (testing::Message() << kept << " of " << state->size() << " bytes");
        const std::vector<uint8_t> cut (state->begin(), state->begin() + static_cast<long> (kept));
        const auto before = parameterValues (*plugin);
        const bool loaded = plugin->load (cut);
        const auto after = parameterValues (*plugin);
        restores += loaded ? 1 : 0;

        if (loaded)
        {
            ASSERT_TRUE (after == before || after == saved) << "parameters restored in part";
        }
        else
        {
            ASSERT_EQ (after, before) << "a refused block changed the parameters";
        }

        if (kept > rootStartTagEnd && kept <= rootEndTagStart)
        {
            ASSERT_FALSE (loaded) << "cut inside the parameters";
        }
    }

    EXPECT_EQ (plugin->valueRescans(), restores) << "the host reads the values again after each restore, and only then";

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };

    auto longerLength = *state;
    longerLength[5] = static_cast<uint8_t> (longerLength[5] + 1); // 256 bytes more than there are

    for (const auto& whole :
         { Case { "without its zero byte", std::vector<uint8_t> (state->begin(), state->end() - 1) },
           Case { "with a length field beyond its end", longerLength } })
    {
        SCOPED_TRACE (whole.name);
        auto restored = initialisedInstance();
        EXPECT_TRUE (restored->load (whole.bytes));
        EXPECT_EQ (parameterValues (*restored), saved);
    }
}
