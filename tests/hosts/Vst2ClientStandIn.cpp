// SPDX-License-Identifier: GPL-3.0-or-later
//
// A stand-in for JUCE's VST 2 client behind the project's VST 2 entry. It speaks FST's numbers,
// as the client built on FST does, so that a test host sees what the entry makes of them: its
// dispatcher answers every request with the number it received the request under, and asked with
// effVendorSpecific it calls its host back with the request given as index and answers what the
// host answered.
#include <pluginterfaces/fst/aeffectx.h>

namespace
{
struct StandIn
{
    AEffect effect {};
    audioMasterCallback host = nullptr;
};

VstIntPtr VSTCALLBACK dispatch (AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    auto* standIn = static_cast<StandIn*> (effect->object);

    if (opcode == effClose)
    {
        delete standIn;
        return 1;
    }

    if (opcode == effVendorSpecific)
        return standIn->host (effect, index, 0, value, ptr, opt);

    return opcode;
}
} // namespace

extern "C" AEffect* qvkFrameworkVSTPluginMain (audioMasterCallback host)
{
    // Like JUCE's client: the host is asked for its version before the effect exists, and a host
    // that does not answer gets none.
    if (host (nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;

    auto* standIn = new StandIn;
    standIn->host = host;
    standIn->effect.magic = kEffectMagic;
    standIn->effect.dispatcher = dispatch;
    standIn->effect.object = standIn;
    return &standIn->effect;
}
