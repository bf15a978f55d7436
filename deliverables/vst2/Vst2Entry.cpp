// SPDX-License-Identifier: GPL-3.0-or-later
//
// The VST 2 library's entry, VSTPluginMain (and main, its older name, which the link points at the
// same function). It creates the instance through JUCE's VST 2 client, whose own entry the build
// renames, and stands between that client and the host: the calls that FST gives private numbers
// are renumbered on their way in through the effect's dispatcher and on their way back through
// the host callback (Vst2Opcodes.h).
#include "LibraryExit.h"
#include "Vst2Instances.h"
#include "Vst2Opcodes.h"

// JUCE's VST 2 client (Vst2FrameworkEntry.cpp; a stand-in where the entry's tests build it).
extern "C" AEffect* qvkFrameworkVSTPluginMain (audioMasterCallback host);

namespace
{
qvkvst2::Vst2Instances instances;

// The host of the entry call under way on this thread: the framework calls it back before the
// effect exists (to ask for its version) and while the effect is not yet registered.
thread_local audioMasterCallback hostOfEntryUnderWay = nullptr;

class EntryUnderWay
{
public:
    explicit EntryUnderWay (audioMasterCallback host) { hostOfEntryUnderWay = host; }
    ~EntryUnderWay() { hostOfEntryUnderWay = nullptr; }

    EntryUnderWay (const EntryUnderWay&) = delete;
    EntryUnderWay& operator= (const EntryUnderWay&) = delete;
};

VstIntPtr VSTCALLBACK callHost (AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    const auto instance = instances.find (effect);
    const auto host = instance ? instance->hostCallback : hostOfEntryUnderWay;

    // A call from another thread in the moment between creation and registration: the framework
    // only asks the host to refresh its display then, which the host does anyway once it has the
    // effect.
    if (host == nullptr)
        return 0;

    return host (effect, qvkvst2::toHostOpcode (opcode), index, value, ptr, opt);
}

VstIntPtr VSTCALLBACK dispatch (AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    // A static object of the host closing its instances at exit, after the framework is gone.
    if (qvkplugin::libraryStaticsGone())
        return 0;

    const auto instance = instances.find (effect);

    if (! instance)
        return 0;

    const auto result =
        instance->frameworkDispatcher (effect, qvkvst2::toFrameworkOpcode (opcode), index, value, ptr, opt);

    // The framework has freed the effect: its entry serves the next instance.
    if (opcode == effClose)
        instances.remove (effect);

    return result;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) AEffect* VSTPluginMain (audioMasterCallback host)
{
    if (host == nullptr)
        return nullptr;

    const EntryUnderWay entry (host);
    auto* effect = qvkFrameworkVSTPluginMain (callHost);

    if (effect == nullptr)
        return nullptr;

    instances.add (effect, { host, effect->dispatcher });
    effect->dispatcher = dispatch;
    return effect;
}
