// SPDX-License-Identifier: GPL-3.0-or-later
//
// JUCE's VST 2 client as the project's entry (Vst2Entry.cpp) calls it: its entry connects JUCE to
// the X display (its message thread does, before the instance exists), so the display gets the
// window manager's atoms first.
#include "ScopedWindowManagerAtoms.h"

#include <pluginterfaces/fst/aeffectx.h>

// JUCE's VST 2 entry under the name the build gives it.
extern "C" AEffect* qvkJuceVSTPluginMain (audioMasterCallback host);

extern "C" AEffect* qvkFrameworkVSTPluginMain (audioMasterCallback host)
{
    const ScopedWindowManagerAtoms atomsUntilJuceIsConnected;
    return qvkJuceVSTPluginMain (host);
}
