// SPDX-License-Identifier: GPL-3.0-or-later
#include "Vst2Instances.h"

#include <utility>

namespace qvkvst2
{
Vst2Instances::~Vst2Instances()
{
    // A host unloads the library once its instances are closed. At the process's exit, though, a
    // host may still have some: its audio thread may still process them, and a static object of
    // its own may close them after this table is gone. Their calls still find them here.
    for (auto* entry = head.load(); entry != nullptr; entry = entry->next)
        if (entry->claimed.load())
            return;

    for (auto* entry = head.exchange (nullptr); entry != nullptr;)
        delete std::exchange (entry, entry->next);
}

Vst2Instances::Entry* Vst2Instances::claimFreeEntry()
{
    for (auto* entry = head.load (std::memory_order_acquire); entry != nullptr; entry = entry->next)
        if (! entry->claimed.exchange (true, std::memory_order_acq_rel))
            return entry;

    auto* entry = new Entry;
    entry->claimed.store (true, std::memory_order_relaxed);
    entry->next = head.load (std::memory_order_relaxed);

    while (! head.compare_exchange_weak (entry->next, entry, std::memory_order_release, std::memory_order_relaxed))
    {
    }

    return entry;
}

void Vst2Instances::add (const AEffect* effect, Instance instance)
{
    auto* entry = claimFreeEntry();
    entry->hostCallback.store (instance.hostCallback, std::memory_order_relaxed);
    entry->frameworkDispatcher.store (instance.frameworkDispatcher, std::memory_order_relaxed);
    // Last, so that a reader that finds the effect also sees what belongs to it.
    entry->effect.store (effect, std::memory_order_release);
}

std::optional<Vst2Instances::Instance> Vst2Instances::find (const AEffect* effect) const
{
    if (effect == nullptr)
        return std::nullopt;

    for (auto* entry = head.load (std::memory_order_acquire); entry != nullptr; entry = entry->next)
        if (entry->effect.load (std::memory_order_acquire) == effect)
            return Instance { entry->hostCallback.load (std::memory_order_relaxed),
                              entry->frameworkDispatcher.load (std::memory_order_relaxed) };

    return std::nullopt;
}

void Vst2Instances::remove (const AEffect* effect)
{
    for (auto* entry = head.load (std::memory_order_acquire); entry != nullptr; entry = entry->next)
    {
        if (entry->effect.load (std::memory_order_relaxed) == effect)
        {
            entry->effect.store (nullptr, std::memory_order_relaxed);
            entry->claimed.store (false, std::memory_order_release);
            return;
        }
    }
}
} // namespace qvkvst2
