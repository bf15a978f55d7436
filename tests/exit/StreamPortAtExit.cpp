// A state-port subscription that ends during the process's exit, after the library's own static
// objects are gone: the receiver of a paired instance that a host's static object deletes then. A
// program of its own, because the order in which the process destroys its static objects is the
// point; its exit code is the test. In a sanitizer build any use of the registry after it is gone
// ends it with an error, and so does, under ThreadSanitizer, a port thread still running when the
// framework's own static objects go.
#include "vok_stream_port.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
// Any free port does: the port's thread keeps trying to bind one that is taken.
constexpr int statePort = 47913;
constexpr auto portThreadStartLimit = std::chrono::seconds (30);

class IdleSubscriber : public VOK::StreamSubscriber
{
public:
    bool acceptsSender (juce::uint32) const override { return false; }
    void datagramAccepted (const std::optional<VOK::DeviceAnswers::StateFrame>&, juce::uint32, juce::int64) override {}
    void portBound (juce::int64) override { heardFromPortThread(); }
    void bindFailed (VOK::BindFailure, int) override { heardFromPortThread(); }
    void heartbeatCheck (juce::int64) override {}

    // Relaxed on purpose: the wait must not order what the port's thread did before it against the
    // exit, so that a ThreadSanitizer build judges the exit alone.
    bool portThreadRuns() const { return portThreadCalled.load (std::memory_order_relaxed); }

private:
    void heardFromPortThread() { portThreadCalled.store (true, std::memory_order_relaxed); }

    std::atomic<bool> portThreadCalled { false };
};
} // namespace

int main()
{
    // Made before the registry, which the first subscription makes: the process destroys them after it.
    static IdleSubscriber subscriber;
    static std::unique_ptr<VOK::StreamSubscription> subscription;

    subscription = std::make_unique<VOK::StreamSubscription> (statePort, subscriber);

    // The exit finds the port's thread at work, as it finds a paired instance's.
    const auto giveUpAt = std::chrono::steady_clock::now() + portThreadStartLimit;

    while (! subscriber.portThreadRuns())
    {
        if (std::chrono::steady_clock::now() > giveUpAt)
            return EXIT_FAILURE;

        std::this_thread::yield();
    }

    return EXIT_SUCCESS;
}
