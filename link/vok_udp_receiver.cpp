#include "link/vok_udp_receiver.h"

#include "core/vok_ids.h"
#include "link/vok_device_answers.h"
#include "link/vok_publish.h"

#include <sys/socket.h>

namespace VOK
{
namespace
{
constexpr size_t receiveBufferSize = 65536;
constexpr int readinessWaitMs = 100;
constexpr int pauseBeforeRebindMs = 200;
constexpr int pauseAfterFailedBindMs = 500;
constexpr int stopWaitMs = 1000;
constexpr int destructionWaitMs = 5000;

const juce::String receivingData { "Receiving data" };
const juce::String heartbeatTimeout { "Heartbeat timeout" };
const juce::String bindFailed { "Invalid IP or Port / bind failed" };
} // namespace

UDPReceiver::UDPReceiver (juce::AudioProcessorValueTreeState& stateToUse, StateMirror& stateMirror)
    : juce::Thread ("UDP Receiver Thread"),
      apvts (stateToUse),
      mirror (stateMirror)
{
    masterReference.getSharedPointer (this);
    bindValues();
    apvts.state.setProperty (IDs::MANUAL_OVERRIDE, false, nullptr);
    apvts.state.addListener (this);
}

UDPReceiver::~UDPReceiver()
{
    apvts.state.removeListener (this);
    signalThreadShouldExit();
    // Every wait of the thread is short and interruptible, so it ends well within this bound.
    stopThread (destructionWaitMs);
    masterReference.clear();
}

void UDPReceiver::bindValues()
{
    deviceIpValue.referTo (apvts.state.getPropertyAsValue (IDs::DEVICE_IP, nullptr));
    devicePortValue.referTo (apvts.state.getPropertyAsValue (IDs::DEVICE_PORT, nullptr));
    knobsJsonValue.referTo (apvts.state.getPropertyAsValue (IDs::UDP_JSON_DATA_KNOBS, nullptr));
    compJsonValue.referTo (apvts.state.getPropertyAsValue (IDs::UDP_JSON_DATA_COMP, nullptr));
}

void UDPReceiver::valueTreeRedirected (juce::ValueTree&)
{
    bindValues();
}

void UDPReceiver::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property != IDs::DEVICE_PORT && property != IDs::DEVICE_IP)
        return;

    // The thread about to start reads the copies; make sure they hold what was just written.
    mirror.sync();

    const int port = static_cast<int> (apvts.state.getProperty (IDs::DEVICE_PORT, 0));
    const bool hasAddress = apvts.state[IDs::DEVICE_IP].toString().isNotEmpty();

    if (port <= 0 || ! hasAddress)
    {
        // A port of -1 only says that asking the device for its port failed, which is what a
        // device that went away looks like. Keep listening where the stream was: the heartbeat
        // then reports the loss, where stopping would hide it.
        const bool portQueryFailed = port < 0 && hasAddress;

        if (isThreadRunning() && ! portQueryFailed)
            stopReceiving();

        return;
    }

    if (! isThreadRunning())
    {
        startThread();
        return;
    }

    if (port != boundPort.load())
    {
        stopReceiving();
        startThread();
    }
}

void UDPReceiver::stopReceiving()
{
    signalThreadShouldExit();
    stopThread (stopWaitMs);
}

bool UDPReceiver::openAndBindSocket()
{
    socket = std::make_unique<Net::UdpSocket>();
    socket->setOption (SOL_SOCKET, SO_REUSEADDR, 1);

    const int port = mirror.devicePort();

    if (port <= 0 || port > 65535 || ! socket->isValid() || ! socket->bindAny (port))
    {
        // An unbound socket would only ever time out: drop it, so the next pass binds again.
        socket.reset();
        return false;
    }

    boundPort = port;
    return true;
}

void UDPReceiver::setConnectionStatus (bool isConnected, const juce::String& reason)
{
    if (threadShouldExit() || connected.exchange (isConnected) == isConnected)
        return;

    // The reason goes first: whoever reacts to UDP_CONNECTED finds the reason of the same change.
    juce::MessageManager::callAsync ([self = juce::WeakReference<UDPReceiver> (this), isConnected, reason]
    {
        if (self == nullptr)
            return;

        self->apvts.state.setProperty (IDs::UDP_CONNECTION_REASON, reason, nullptr);
        self->apvts.state.setProperty (IDs::UDP_CONNECTED, isConnected, nullptr);
    });
}

void UDPReceiver::processIncomingData (const juce::String& knobsText, const juce::String& compText)
{
    juce::MessageManager::callAsync ([self = juce::WeakReference<UDPReceiver> (this), knobsText, compText, sender = lastSenderIp]
    {
        // A datagram read just before the device address changed belongs to the old device.
        if (self == nullptr || sender != self->apvts.state[IDs::DEVICE_IP].toString())
            return;

        self->knobsJsonValue = knobsText;
        self->compJsonValue = compText;
    });
}

void UDPReceiver::acceptDatagram (const char* data, int size)
{
    const auto frame = DeviceAnswers::splitStateFrame (data, static_cast<size_t> (size));

    // Texts nested far deeper than the device's own would exhaust the JSON reader's stack; such a
    // datagram still shows the device is alive, but delivers nothing.
    if (frame && DeviceAnswers::jsonNestingDepth (frame->knobs) <= DeviceAnswers::deepestAcceptedJson
        && DeviceAnswers::jsonNestingDepth (frame->comp) <= DeviceAnswers::deepestAcceptedJson)
        processIncomingData (frame->knobs, frame->comp);
}

void UDPReceiver::run()
{
    receiveBuffer.calloc (receiveBufferSize);
    wait (10);

    auto lastPacketMs = juce::Time::getMillisecondCounter();

    if (! openAndBindSocket())
        setConnectionStatus (false, bindFailed);

    while (! threadShouldExit())
    {
        const int readiness = socket != nullptr ? socket->waitReadable (readinessWaitMs, [this] { return threadShouldExit(); }) : -1;

        if (readiness < 0)
        {
            // No usable socket: bind again after a pause. The heartbeat below keeps reporting a
            // loss meanwhile, so a receiver that cannot bind is never silently deaf.
            socket.reset();
            wait (pauseBeforeRebindMs);

            if (threadShouldExit())
                break;

            if (openAndBindSocket())
                lastPacketMs = juce::Time::getMillisecondCounter();
            else
                wait (pauseAfterFailedBindMs);
        }
        else if (readiness > 0)
        {
            juce::uint32 sender = 0;
            const auto count = socket->receive (receiveBuffer.get(), receiveBufferSize - 1, sender);

            if (count > 0)
            {
                lastSenderIp = Net::formatDottedAddress (sender);

                if (lastSenderIp == mirror.deviceIp() && ! threadShouldExit())
                {
                    receiveBuffer[count] = 0;
                    acceptDatagram (receiveBuffer.get(), count);
                    lastPacketMs = juce::Time::getMillisecondCounter();
                    setConnectionStatus (true, receivingData);
                }
            }
        }

        if (juce::Time::getMillisecondCounter() - lastPacketMs > heartbeatTimeoutMs && connected.load())
            setConnectionStatus (false, heartbeatTimeout);
    }

    socket.reset();
}
} // namespace VOK
