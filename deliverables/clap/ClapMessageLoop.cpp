// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClapMessageLoop.h"

#include "ClapHostExtension.h"
#include "JuceLoopStep.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>
// JUCE's hooks for plug-in formats whose hosts watch JUCE's file descriptors (as its VST 3 client
// does); not part of the module's public header.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace qvkclap
{
using namespace clapabi;

namespace
{
// Often enough that the editor feels immediate when a host only offers the timer path for work
// that no file descriptor announces.
constexpr uint32_t timerPeriodMs = 20;

// A bound on one timer tick's work, so that messages that keep posting more cannot hold the
// host's main thread.
constexpr int maxDispatchRoundsPerTick = 64;

// Runs JUCE's messages on a thread of the plug-in's own, for hosts that cannot run them.
class OwnMessageThread
{
public:
    OwnMessageThread()
    {
        std::promise<void> started;
        auto isMessageThread = started.get_future();
        thread = std::thread ([this, &started] { run (started); });
        // Callers take the message manager's lock as soon as this returns, which needs the thread.
        isMessageThread.wait();
    }

    ~OwnMessageThread()
    {
        stopping = true;
        wake();
        thread.join();
        // JUCE is torn down on the host's thread once this thread has gone.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    // Makes the thread look at JUCE's file descriptors again: a posted message makes the message
    // queue's descriptor readable.
    static void wake()
    {
        juce::MessageManager::callAsync ([] {});
    }

private:
    void run (std::promise<void>& started)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        started.set_value();

        while (! stopping)
        {
            waitForActivity();

            while (! stopping && juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
        }
    }

    // Sleeps until one of JUCE's file descriptors has something. JUCE's own wait would hold its
    // run loop's lock while sleeping and block every thread that registers a descriptor.
    static void waitForActivity()
    {
        std::vector<pollfd> watched;

        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            watched.push_back ({ fd, POLLIN, 0 });

        // The time-out is a safety net only: new descriptors wake the thread (fdCallbacksChanged).
        constexpr int safetyTimeoutMs = 500;
        poll (watched.data(), static_cast<nfds_t> (watched.size()), safetyTimeoutMs);
    }

    std::atomic<bool> stopping { false };
    std::thread thread;
};

// JUCE for as long as any instance lives, and who runs its message loop.
class Session : private juce::LinuxEventLoopInternal::Listener
{
public:
    explicit Session (bool hostDrivesTheLoop)
    {
        if (! hostDrivesTheLoop)
            ownThread = std::make_unique<OwnMessageThread>();

        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    }

    ~Session() override { juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this); }

    bool isHostDriven() const noexcept { return ownThread == nullptr; }

    void add (MessageLoopUser::HostRegistrations& registrations);
    void remove (MessageLoopUser::HostRegistrations& registrations);
    void resyncFdsIfChanged();

private:
    void fdCallbacksChanged() override;

    // Declared first so that it goes last: the thread stops before JUCE goes.
    juce::ScopedJuceInitialiser_GUI juceLibrary;
    std::unique_ptr<OwnMessageThread> ownThread;

    std::vector<MessageLoopUser::HostRegistrations*> hostsDriving;
    std::atomic<bool> fdsChangedElsewhere { false };
};

// Creation and destruction of instances are the host's main-thread calls, but a lock costs nothing
// there and keeps a misbehaving host from racing the set-up.
std::mutex sessionLock;
int sessionUsers = 0;

// Owned here, but deliberately not by a static object: the last instance's destroy() deletes it,
// and nothing else may. A host may exit with instances alive (it quits in a hurry, or exits after a
// fault of its own) and may skip clap_entry.deinit then; a static owner would run JUCE's shut-down
// from the library's static destructors, after JUCE's own statics are gone, and crash the exit.
// Left alone at such an exit, JUCE simply ends with the process.
Session* session = nullptr;
} // namespace

//==============================================================================
// One instance's timer and file descriptors, registered with its host.
class MessageLoopUser::HostRegistrations
{
public:
    HostRegistrations (const clap_host& hostIn, const clap_host_timer_support& timersIn,
                       const clap_host_posix_fd_support& fdsIn)
        : host (hostIn), timers (timersIn), fds (fdsIn)
    {
        if (! timers.register_timer (&host, timerPeriodMs, &timerId))
            timerId = CLAP_INVALID_ID;

        syncFds();
    }

    ~HostRegistrations()
    {
        if (timerId != CLAP_INVALID_ID)
            timers.unregister_timer (&host, timerId);

        for (const int fd : registeredFds)
            fds.unregister_fd (&host, fd);
    }

    HostRegistrations (const HostRegistrations&) = delete;
    HostRegistrations& operator= (const HostRegistrations&) = delete;

    static bool hostCanDrive (const clap_host_timer_support* timers, const clap_host_posix_fd_support* fds)
    {
        return timers != nullptr && timers->register_timer != nullptr && timers->unregister_timer != nullptr
               && fds != nullptr && fds->register_fd != nullptr && fds->unregister_fd != nullptr;
    }

    // Makes the host watch exactly the descriptors JUCE has callbacks for.
    void syncFds()
    {
        auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
        std::sort (wanted.begin(), wanted.end());

        for (const int fd : registeredFds)
            if (! std::binary_search (wanted.begin(), wanted.end(), fd))
                fds.unregister_fd (&host, fd);

        std::vector<int> nowRegistered;

        for (const int fd : wanted)
        {
            const bool known = std::find (registeredFds.begin(), registeredFds.end(), fd) != registeredFds.end();

            if (known || fds.register_fd (&host, fd, CLAP_POSIX_FD_READ))
                nowRegistered.push_back (fd);
        }

        registeredFds = std::move (nowRegistered);
    }

private:
    const clap_host& host;
    const clap_host_timer_support& timers;
    const clap_host_posix_fd_support& fds;
    clap_id timerId = CLAP_INVALID_ID;
    std::vector<int> registeredFds;
};

//==============================================================================
void Session::add (MessageLoopUser::HostRegistrations& registrations)
{
    hostsDriving.push_back (&registrations);
}

void Session::remove (MessageLoopUser::HostRegistrations& registrations)
{
    hostsDriving.erase (std::remove (hostsDriving.begin(), hostsDriving.end(), &registrations), hostsDriving.end());
}

void Session::fdCallbacksChanged()
{
    if (ownThread != nullptr)
    {
        OwnMessageThread::wake();
        return;
    }

    // Hosts take registrations on their main thread only, which is the message thread here.
    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        fdsChangedElsewhere = true;
        return;
    }

    for (auto* registrations : hostsDriving)
        registrations->syncFds();
}

void Session::resyncFdsIfChanged()
{
    if (fdsChangedElsewhere.exchange (false))
        for (auto* registrations : hostsDriving)
            registrations->syncFds();
}

//==============================================================================
MessageLoopUser::MessageLoopUser (const clap_host& host)
{
    const auto* timers = hostExtension<clap_host_timer_support> (host, CLAP_EXT_TIMER_SUPPORT);
    const auto* fds = hostExtension<clap_host_posix_fd_support> (host, CLAP_EXT_POSIX_FD_SUPPORT);
    const bool hostCanDrive = HostRegistrations::hostCanDrive (timers, fds);

    {
        const std::lock_guard<std::mutex> lock (sessionLock);

        if (sessionUsers++ == 0)
            session = new Session (hostCanDrive);
    }

    // Outside the lock: registering with the host may make JUCE change its descriptors.
    if (hostCanDrive && session->isHostDriven())
    {
        registrations = std::make_unique<HostRegistrations> (host, *timers, *fds);
        session->add (*registrations);
    }
}

MessageLoopUser::~MessageLoopUser()
{
    if (registrations != nullptr)
    {
        session->remove (*registrations);
        registrations.reset();
    }

    const std::lock_guard<std::mutex> lock (sessionLock);

    if (--sessionUsers == 0)
        delete std::exchange (session, nullptr);
}

void MessageLoopUser::onTimer()
{
    if (session == nullptr || ! session->isHostDriven())
        return;

    session->resyncFdsIfChanged();

    for (int round = 0; round < maxDispatchRoundsPerTick && juce::dispatchNextMessageOnSystemQueue (true); ++round)
    {
    }
}

void MessageLoopUser::onFd (int fd)
{
    if (session != nullptr && session->isHostDriven())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}
} // namespace qvkclap
