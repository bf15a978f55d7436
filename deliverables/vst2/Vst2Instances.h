// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pluginterfaces/fst/aeffectx.h>

#include <atomic>
#include <optional>

namespace qvkvst2
{
// For each live instance: the host's callback and the framework's dispatcher that the project's
// entry stands between. The framework calls its host back from the audio thread on every block,
// so finding an instance takes no lock and allocates nothing; only adding one may allocate.
// Entries are reused, never freed, while the library is loaded, nor at the process's exit while
// an instance is still open.
class Vst2Instances
{
public:
    struct Instance
    {
        audioMasterCallback hostCallback;
        AEffectDispatcherProc frameworkDispatcher;
    };

    Vst2Instances() = default;
    ~Vst2Instances();

    Vst2Instances (const Vst2Instances&) = delete;
    Vst2Instances& operator= (const Vst2Instances&) = delete;

    // Before the host sees the effect.
    void add (const AEffect* effect, Instance instance);

    // Any thread; nullopt for an effect that is not (or no longer) live.
    std::optional<Instance> find (const AEffect* effect) const;

    // After the effect is gone; its entry serves the next instance.
    void remove (const AEffect* effect);

private:
    struct Entry
    {
        std::atomic<bool> claimed { false };
        std::atomic<const AEffect*> effect { nullptr };
        std::atomic<audioMasterCallback> hostCallback { nullptr };
        std::atomic<AEffectDispatcherProc> frameworkDispatcher { nullptr };
        Entry* next = nullptr; // set before the entry is published, never changed
    };

    Entry* claimFreeEntry();

    std::atomic<Entry*> head { nullptr };
};
} // namespace qvkvst2
