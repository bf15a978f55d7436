// SPDX-License-Identifier: GPL-3.0-or-later
//
// The project's VST 2 entry in front of a stand-in for JUCE's VST 2 client (Vst2ClientStandIn.cpp),
// loaded by the test host. The client, built on FST, knows some calls only under FST's private
// numbers; hosts must meet them under the numbers every host uses, written here as literals from
// the reverse-engineered VST 2 declarations that open-source hosts carry.

#include "Vst2TestHost.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace qvkhost;

Vst2Library& library()
{
    static Vst2Library instance (QVK_VST2_ENTRY_FIXTURE_PATH);
    return instance;
}

struct Renumbered
{
    const char* name;
    int hostNumber;
    int clientNumber;
};
} // namespace

TEST (Vst2Entry, HostRequestsReachTheClientUnderItsNumbers)
{
    Vst2Plugin plugin (library().vstPluginMain());

    // The stand-in answers with the number it received.
    for (const auto& call : { Renumbered { "bypass", 44, effSetBypass }, Renumbered { "tail size", 52, effGetTailSize },
                              Renumbered { "keys required", 57, effKeysRequired },
                              Renumbered { "MIDI input channels", 78, effGetNumMidiInputChannels },
                              Renumbered { "MIDI output channels", 79, effGetNumMidiOutputChannels },
                              Renumbered { "a call both number alike (VST version)", 58, effGetVstVersion } })
        EXPECT_EQ (plugin.dispatch (call.hostNumber), call.clientNumber) << call.name;
}

TEST (Vst2Entry, ClientCallbacksReachTheHostUnderItsNumbers)
{
    Vst2Plugin plugin (library().vstPluginMain());

    for (const auto& call : { Renumbered { "update display", 42, audioMasterUpdateDisplay },
                              Renumbered { "I/O changed", 13, audioMasterIOChanged },
                              Renumbered { "vendor specific", 35, audioMasterVendorSpecific },
                              Renumbered { "a call both number alike (begin edit)", 43, audioMasterBeginEdit } })
    {
        SCOPED_TRACE (call.name);
        plugin.dispatch (effVendorSpecific, call.clientNumber);

        const auto requests = plugin.hostRequestLog();
        ASSERT_FALSE (requests.empty());
        EXPECT_EQ (requests.back(), call.hostNumber);
    }
}

TEST (Vst2Entry, EachInstanceCallsItsOwnHostAndAClosedOneIsForgotten)
{
    Vst2Plugin first (library().vstPluginMain());
    Vst2Plugin second (library().vstPluginMain());

    first.dispatch (effVendorSpecific, audioMasterUpdateDisplay);
    EXPECT_EQ (first.hostRequestLog().size(), 1u);
    EXPECT_TRUE (second.hostRequestLog().empty());

    // Closing one frees its place for the next instance and leaves the other alone.
    first.close();
    Vst2Plugin third (library().vstPluginMain());
    third.dispatch (effVendorSpecific, audioMasterIOChanged);
    second.dispatch (effVendorSpecific, audioMasterIOChanged);
    EXPECT_EQ (third.hostRequestLog(), std::vector<int> { 13 });
    EXPECT_EQ (second.hostRequestLog(), std::vector<int> { 13 });
}
