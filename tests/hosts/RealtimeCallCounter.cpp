// SPDX-License-Identifier: GPL-3.0-or-later
#include "RealtimeCallCounter.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>

namespace qvkhost::realtime
{
namespace
{
// The thread's nesting of counted regions; 0 during the host's own work, which keeps it aside.
thread_local int regionDepth = 0;
// The nesting of beginHostWork and endHostWork on this thread, and the region depth saved at the
// outermost begin, which the outermost end puts back.
thread_local int hostWorkDepth = 0;
thread_local int regionDepthAroundHostWork = 0;

// Atomic because the hooks run on every thread; tally reads the three one after another, so they
// are not one snapshot.
std::atomic<long> allocationCount { 0 };
std::atomic<long> freeCount { 0 };
std::atomic<long> lockCount { 0 };

// Stacks deeper than this are cut off by backtrace, so two call paths that differ only beyond it
// are kept as one site.
constexpr int maxFrames = 40;

// Each distinct call stack counted is kept once, with how often it came, in fixed storage: the
// hooks must not allocate what they count. One thread counts at a time.
constexpr int keptSites = 64;

// The what field points at the literal a hook passed, and keepSite compares it by address; depth
// says how many entries of frames are filled.
struct Site
{
    const char* what;
    long count;
    int depth;
    void* frames[maxFrames];
};

Site sites[keptSites];
int sitesKept = 0;

std::string demangled (const char* name)
{
    int status = 0;
    const std::unique_ptr<char, decltype (&std::free)> readable (abi::__cxa_demangle (name, nullptr, nullptr, &status),
                                                                 &std::free);
    return status == 0 && readable != nullptr ? readable.get() : name;
}
} // namespace

bool countingAvailable()
{
    return QVK_COUNT_REALTIME_CALLS != 0;
}

Tally tally()
{
    return { allocationCount.load(), freeCount.load(), lockCount.load() };
}

void reset()
{
    allocationCount = 0;
    freeCount = 0;
    lockCount = 0;
    // Only the count is cleared; old entries stay in the array until new sites overwrite them.
    sitesKept = 0;
}

std::vector<CountedSite> countedSites()
{
    std::vector<CountedSite> result;

    // Addresses are turned into names here, outside the hooks, because dladdr, strings and vectors
    // allocate.
    for (int index = 0; index < sitesKept; ++index)
    {
        const auto& site = sites[index];
        CountedSite counted { site.what, site.count, {} };

        // Past the hook's own frames; each return address less one is the call instruction's.
        for (int frame = 2; frame < site.depth; ++frame)
        {
            const auto* address = static_cast<const char*> (site.frames[frame]) - 1;
            Dl_info info {};
            Frame described { "?", 0, {} };

            // When dladdr cannot place an address, the frame keeps library "?" and offset 0.
            if (dladdr (address, &info) != 0 && info.dli_fname != nullptr)
            {
                const char* file = std::strrchr (info.dli_fname, '/');
                described.library = file != nullptr ? file + 1 : info.dli_fname;
                // For example, return address base+0x1235 gives offset 0x1234, the form addr2line
                // takes.
                described.offset = static_cast<uintptr_t> (address - static_cast<const char*> (info.dli_fbase));

                // The symbol stays empty when the dynamic symbol table names nothing there, and
                // whereCounted then prints no parentheses.
                if (info.dli_sname != nullptr)
                    described.symbol = demangled (info.dli_sname);
            }

            counted.frames.push_back (described);
        }

        result.push_back (counted);
    }

    return result;
}

std::string whereCounted()
{
    std::ostringstream text;

    for (const auto& site : countedSites())
    {
        text << site.what << ", " << site.count << " times:\n";

        for (const auto& frame : site.frames)
        {
            // The stream is switched back to decimal so that the next site's count does not print
            // in hex.
            text << "  " << frame.library << "+0x" << std::hex << frame.offset << std::dec;

            if (! frame.symbol.empty())
                text << " (" << frame.symbol << ")";

            text << "\n";
        }
    }

    return text.str();
}

CountedRegion::CountedRegion() noexcept
{
    // Regions nest, and they count only on the thread that made them.
    ++regionDepth;
}

CountedRegion::~CountedRegion()
{
    --regionDepth;
}

void beginHostWork() noexcept
{
    // Only the outermost begin saves and zeroes the depth. For example, with region depth 1,
    // begin, begin, end, end leaves depth 0 throughout and restores 1 at the last end. Each end
    // must pair with a begin on the same thread.
    if (hostWorkDepth++ == 0)
        regionDepthAroundHostWork = std::exchange (regionDepth, 0);
}

void endHostWork() noexcept
{
    if (--hostWorkDepth == 0)
        regionDepth = regionDepthAroundHostWork;
}
} // namespace qvkhost::realtime

#if QVK_COUNT_REALTIME_CALLS
//==============================================================================
// The hooks. The allocator goes straight to the C library's own entry points (a lookup through
// dlsym could itself allocate); the locks are found with dlsym on first use.
extern "C"
{
// glibc's own allocator entry points, which the hooks below call directly instead of recursing
// into themselves.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
void* __libc_memalign (size_t, size_t);
void* __libc_valloc (size_t);
void* __libc_pvalloc (size_t);
}

namespace qvkhost::realtime
{
namespace
{
// Set while a hook records a stack: whatever the unwinder calls is not the plug-in's doing.
thread_local bool recording = false;

enum class Kind
{
    allocation,
    release,
    lock
};

// A stack matches an existing site only with the same what, the same depth and every frame equal.
// Once all 64 slots are taken, new stacks are dropped, while note has already raised the counter,
// so the sites can add up to less than the tally.
void keepSite (const char* what) noexcept
{
    void* frames[maxFrames];
    // The frames go into a stack array and not the heap; the unwinder was loaded beforehand by
    // unwinderLoaded.
    const auto depth = backtrace (frames, maxFrames);

    for (int index = 0; index < sitesKept; ++index)
    {
        auto& site = sites[index];

        if (site.what == what && site.depth == depth && std::equal (frames, frames + depth, site.frames))
        {
            ++site.count;
            return;
        }
    }

    if (sitesKept == keptSites)
        return;

    auto& site = sites[sitesKept++];
    site.what = what;
    site.count = 1;
    site.depth = depth;
    std::copy (frames, frames + depth, site.frames);
}

void note (Kind kind, const char* what) noexcept
{
    // Calls outside any region, and calls that backtrace makes while a site is being recorded, are
    // neither counted nor recorded.
    if (regionDepth == 0 || recording)
        return;

    auto& counter = kind == Kind::allocation ? allocationCount : kind == Kind::release ? freeCount : lockCount;
    ++counter;

    recording = true;
    keepSite (what);
    recording = false;
}

// The unwinder loads its library on first use, which allocates: done once before any region.
[[maybe_unused]] const int unwinderLoaded = [] {
    void* frame[1];
    return backtrace (frame, 1);
}();
} // namespace
} // namespace qvkhost::realtime

namespace
{
using qvkhost::realtime::Kind;
using qvkhost::realtime::note;

// A power of two no smaller than a pointer. On a 64-bit build 8 and 64 pass, 4 is too small, and
// 24 fails because 24 & 23 is 16.
bool isValidAlignment (size_t alignment)
{
    return alignment >= sizeof (void*) && (alignment & (alignment - 1)) == 0;
}

// A C library function the hook forwards to, looked up on first use (a race only looks it up
// twice). The condition waits carry an older version of their own besides, so theirs is named.
struct RealFunction
{
    const char* name;
    const char* version = nullptr;
    // Published with release and read with acquire, so a thread that sees the address also sees
    // the lookup's result.
    std::atomic<void*> address {};
};

template <typename Function>
Function resolve (RealFunction& real)
{
    auto* found = real.address.load (std::memory_order_acquire);

    if (found == nullptr)
    {
        // RTLD_NEXT skips this object and finds the next definition, the C library's; dlvsym picks
        // the named version where one is given.
        found = real.version != nullptr ? dlvsym (RTLD_NEXT, real.name, real.version) : dlsym (RTLD_NEXT, real.name);

        // With no real function to forward to, the hook cannot return anything meaningful, so the
        // process ends.
        if (found == nullptr)
            std::abort();

        real.address.store (found, std::memory_order_release);
    }

    return reinterpret_cast<Function> (found);
}

template <typename Function, typename... Arguments>
int countedLock (RealFunction& real, Arguments... arguments)
{
    // The call is counted before it is made, whatever its outcome, so a failed trylock or a
    // timed-out wait still counts.
    note (Kind::lock, real.name);
    return resolve<Function> (real) (arguments...);
}

constexpr const char* condVersion = "GLIBC_2.3.2";
} // namespace

extern "C"
{
void* malloc (size_t size) noexcept
{
    note (Kind::allocation, "malloc");
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size) noexcept
{
    note (Kind::allocation, "calloc");
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size) noexcept
{
    note (Kind::allocation, "realloc");
    return __libc_realloc (pointer, size);
}

// Freeing null is passed through without being counted as a release.
void free (void* pointer) noexcept
{
    if (pointer != nullptr)
        note (Kind::release, "free");

    __libc_free (pointer);
}

void* memalign (size_t alignment, size_t size) noexcept
{
    note (Kind::allocation, "memalign");
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    note (Kind::allocation, "aligned_alloc");
    // Forwarded to the same entry point as memalign.
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size) noexcept
{
    // Counted even when the alignment is then rejected; on failure *result is left untouched and
    // the error number is returned, as POSIX specifies.
    note (Kind::allocation, "posix_memalign");

    if (! isValidAlignment (alignment))
        return EINVAL;

    auto* memory = __libc_memalign (alignment, size);

    if (memory == nullptr)
        return ENOMEM;

    *result = memory;
    return 0;
}

void* valloc (size_t size) noexcept
{
    note (Kind::allocation, "valloc");
    return __libc_valloc (size);
}

void* pvalloc (size_t size) noexcept
{
    note (Kind::allocation, "pvalloc");
    return __libc_pvalloc (size);
}

int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
{
    // Each hook has its own static record, so each real function is looked up once.
    static RealFunction real { "pthread_mutex_lock" };
    return countedLock<int (*) (pthread_mutex_t*)> (real, mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex) noexcept
{
    static RealFunction real { "pthread_mutex_trylock" };
    return countedLock<int (*) (pthread_mutex_t*)> (real, mutex);
}

int pthread_mutex_timedlock (pthread_mutex_t* mutex, const timespec* until) noexcept
{
    static RealFunction real { "pthread_mutex_timedlock" };
    return countedLock<int (*) (pthread_mutex_t*, const timespec*)> (real, mutex, until);
}

int pthread_mutex_clocklock (pthread_mutex_t* mutex, clockid_t clock, const timespec* until) noexcept
{
    static RealFunction real { "pthread_mutex_clocklock" };
    return countedLock<int (*) (pthread_mutex_t*, clockid_t, const timespec*)> (real, mutex, clock, until);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* lock) noexcept
{
    static RealFunction real { "pthread_rwlock_rdlock" };
    return countedLock<int (*) (pthread_rwlock_t*)> (real, lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock) noexcept
{
    static RealFunction real { "pthread_rwlock_wrlock" };
    return countedLock<int (*) (pthread_rwlock_t*)> (real, lock);
}

int pthread_rwlock_tryrdlock (pthread_rwlock_t* lock) noexcept
{
    static RealFunction real { "pthread_rwlock_tryrdlock" };
    return countedLock<int (*) (pthread_rwlock_t*)> (real, lock);
}

int pthread_rwlock_trywrlock (pthread_rwlock_t* lock) noexcept
{
    static RealFunction real { "pthread_rwlock_trywrlock" };
    return countedLock<int (*) (pthread_rwlock_t*)> (real, lock);
}

int pthread_rwlock_timedrdlock (pthread_rwlock_t* lock, const timespec* until) noexcept
{
    static RealFunction real { "pthread_rwlock_timedrdlock" };
    return countedLock<int (*) (pthread_rwlock_t*, const timespec*)> (real, lock, until);
}

int pthread_rwlock_timedwrlock (pthread_rwlock_t* lock, const timespec* until) noexcept
{
    static RealFunction real { "pthread_rwlock_timedwrlock" };
    return countedLock<int (*) (pthread_rwlock_t*, const timespec*)> (real, lock, until);
}

int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    // The waits are counted as locks; their names contain "wait", which is how callers in the
    // process tests sort them as locks.
    static RealFunction real { "pthread_cond_wait", condVersion };
    return countedLock<int (*) (pthread_cond_t*, pthread_mutex_t*)> (real, condition, mutex);
}

int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* until)
{
    static RealFunction real { "pthread_cond_timedwait", condVersion };
    return countedLock<int (*) (pthread_cond_t*, pthread_mutex_t*, const timespec*)> (real, condition, mutex, until);
}

int pthread_cond_clockwait (pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const timespec* until)
{
    static RealFunction real { "pthread_cond_clockwait" };
    return countedLock<int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)> (real, condition, mutex,
                                                                                                 clock, until);
}

int sem_wait (sem_t* semaphore)
{
    // Semaphore waits are counted like the lock functions, and looked up without a version.
    static RealFunction real { "sem_wait" };
    return countedLock<int (*) (sem_t*)> (real, semaphore);
}

int sem_timedwait (sem_t* semaphore, const timespec* until)
{
    static RealFunction real { "sem_timedwait" };
    return countedLock<int (*) (sem_t*, const timespec*)> (real, semaphore, until);
}

int sem_clockwait (sem_t* semaphore, clockid_t clock, const timespec* until)
{
    static RealFunction real { "sem_clockwait" };
    return countedLock<int (*) (sem_t*, clockid_t, const timespec*)> (real, semaphore, clock, until);
}
}
#endif
