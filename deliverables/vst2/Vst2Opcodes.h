// SPDX-License-Identifier: GPL-3.0-or-later
//
// The numbers hosts use for the VST 2 calls that Debian's FST declarations do not know. FST gives
// each such call a private number from 100000 up, so JUCE's VST 2 client, built on FST, listens
// and calls back under numbers no host uses. The numbers here come from the reverse-engineered
// declarations that open-source hosts carry (the VeSTige headers of Ardour and LMMS, and the
// additions Carla and MusE make to them), not from FST.
#pragma once

#include <pluginterfaces/fst/aeffectx.h>

namespace qvkvst2
{
// A call as hosts number it, and as the framework (through FST) numbers it.
struct OpcodePair
{
    int host;
    int framework;
};

// Calls from the host to the plug-in.
inline constexpr OpcodePair pluginOpcodes[] {
    { 44, effSetBypass },
    { 52, effGetTailSize },
    { 57, effKeysRequired },
    { 78, effGetNumMidiInputChannels },
    { 79, effGetNumMidiOutputChannels },
};

// Calls from the plug-in back to the host.
inline constexpr OpcodePair hostOpcodes[] {
    { 13, audioMasterIOChanged },
    { 35, audioMasterVendorSpecific },
    { 42, audioMasterUpdateDisplay },
};

// The framework's number for a call from the host; calls FST numbers correctly pass unchanged.
constexpr int toFrameworkOpcode (int hostOpcode)
{
    for (const auto& pair : pluginOpcodes)
        if (pair.host == hostOpcode)
            return pair.framework;

    return hostOpcode;
}

// The host's number for a call back from the framework; calls FST numbers correctly pass unchanged.
constexpr int toHostOpcode (int frameworkOpcode)
{
    for (const auto& pair : hostOpcodes)
        if (pair.framework == frameworkOpcode)
            return pair.host;

    return frameworkOpcode;
}
} // namespace qvkvst2
