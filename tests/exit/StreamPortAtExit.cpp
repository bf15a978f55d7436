// A state-port subscription that ends during the process's exit, after the library's own static
// objects are gone: the receiver of a paired instance that a host's static object deletes then. A
// program of its own, because the order in which the process destroys its static objects is the
// point; its exit code is the test, and in a sanitizer build any use of the registry after it is
// gone ends it with an error.
#include "vok_stream_port.h"

#include <cstdlib>
#include <memory>

namespace
{
// Any free port does: the port's thread keeps trying to bind one that is taken.
constexpr int statePort = 47913;

class IdleSubscriber : public VOK::StreamSubscriber
{
public:
    bool acceptsSender (juce::uint32) const override { return false; }
    void datagramAccepted (const std::optional<VOK::DeviceAnswers::StateFrame>&, juce::uint32, juce::int64) override {}
    void portBound (juce::int64) override {}
    void bindFailed (VOK::BindFailure, int) override {}
    void heartbeatCheck (juce::int64) override {}
};
} // namespace

int main()
{
    // Made before the registry, which the first subscription makes: the process destroys them after it.
    static IdleSubscriber subscriber;
    static std::unique_ptr<VOK::StreamSubscription> subscription;

    subscription = std::make_unique<VOK::StreamSubscription> (statePort, subscriber);
    return EXIT_SUCCESS;
}
