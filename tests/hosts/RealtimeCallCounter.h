// SPDX-License-Identifier: GPL-3.0-or-later
//
// Counts what a plug-in must not do on a host's audio thread: ask the heap for memory or give it
// back, and take or wait on a lock. The test executable defines the C library's allocation and
// lock functions itself (and exports them, so that the plug-in it loads binds to them too); each
// one counts when the calling thread is inside a counted region and then forwards to the C library.
// operator new and delete reach malloc and free, so they count as well.
//
// What this cannot see: locks built on atomics alone (juce::SpinLock), and the C library's own
// calls into its allocator, which do not go through the exported names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvkhost::realtime
{
// Whether this build counts. Builds under AddressSanitizer or ThreadSanitizer do not: the sanitizer
// owns these functions there.
bool countingAvailable();

struct Tally
{
    long allocations = 0; // malloc, calloc, realloc and the aligned allocators
    long frees = 0;
    long locks = 0; // mutex and read-write lock acquisitions (tried ones too), condition and semaphore waits
};

// What has been counted since the last reset.
Tally tally();
void reset();

struct Frame
{
    std::string library; // file name
    uintptr_t offset;    // of the call instruction in the library: addr2line turns it into a source line
    std::string symbol;  // when the library exports it
};

// One call stack that was counted, and how often, its innermost frame first.
struct CountedSite
{
    std::string what; // the function counted: "malloc", "pthread_mutex_lock"...
    long count;
    std::vector<Frame> frames;
};

// The distinct call stacks counted since the last reset (the first 64 of them).
std::vector<CountedSite> countedSites();

// The same as text, one frame a line as "library+offset (symbol)".
std::string whereCounted();

// Marks the calling thread's work as the plug-in's audio-thread work while it lives. Nests.
class CountedRegion
{
public:
    CountedRegion() noexcept;
    ~CountedRegion();

    CountedRegion (const CountedRegion&) = delete;
    CountedRegion& operator= (const CountedRegion&) = delete;
};

// Leave out what the host does between them (the plug-in calling back into the host): a real host
// answers those calls in its own way, which says nothing about the plug-in. They pair up on each
// thread and may nest.
void beginHostWork() noexcept;
void endHostWork() noexcept;
} // namespace qvkhost::realtime
