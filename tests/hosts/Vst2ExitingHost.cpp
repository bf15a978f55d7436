// SPDX-License-Identifier: GPL-3.0-or-later
//
// A host in a hurry: it loads the VST 2 plug-in, opens an instance, and ends without unloading the
// library, as hosts do when a user quits them or they are killed politely. Whatever the plug-in
// leaves running must let the process end with the host's own exit code.
//
//   qvk_vst2_exiting_host <plug-in path> <return|exit|slow-exit|static-close> <opened|searching|editor|processing|paired>
//
// return: main returns 0; exit: std::exit (0) from inside the host's code, as a signal handler or
// an error path of a host does; slow-exit: std::exit (0) in a host whose own clean-up at exit takes
// a while after the plug-in's static objects are gone (its handler was registered before the
// plug-in was loaded, so it runs after them); static-close: main returns, and a static object of
// the host closes the instance after the plug-in's static objects are gone, as a host's global
// list of instances does. opened: an instance that has just processed a block; searching: one
// alive long enough to have started its device search; editor: one with its editor open;
// processing: one that the host's audio thread goes on processing until the host's own clean-up
// stops it; paired: one that has taken the values of a device (run beside a simulated device).
//
// The host marks the start of its exit (ExitingHost.h), so that its test times the exit alone.

#include "ExitingHost.h"
#include "HostWindow.h"
#include "Vst2TestHost.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int usageError = 2;
constexpr int editorNotOpened = 3;
constexpr int notPaired = 4;
// The plug-in starts its first device search a second after it is made.
constexpr auto searchStarted = std::chrono::milliseconds (1200);
// Long enough for the plug-in's next device search to start while the host is still exiting.
constexpr auto hostsOwnCleanUp = std::chrono::milliseconds (1500);
// Finding the device and taking its first report; the sweep repeats every few seconds.
constexpr auto pairingDeadline = std::chrono::seconds (30);
constexpr int blockSize = 256;

void processOneBlock (qvkhost::Vst2Plugin& plugin)
{
    std::vector<float> left (blockSize), right (blockSize);
    float* channels[] = { left.data(), right.data() };
    plugin.processReplacing (channels, channels, blockSize);
}

// The device's first report sets the plug-in's parameters, which the plug-in tells the host.
bool waitUntilPaired (const qvkhost::Vst2Plugin& plugin)
{
    for (const auto end = std::chrono::steady_clock::now() + pairingDeadline; std::chrono::steady_clock::now() < end;)
    {
        for (const auto& event : plugin.automationLog())
            if (event.kind == qvkhost::AutomationEvent::Kind::automate)
                return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return false;
}

// The host's audio thread, which its own clean-up at exit stops.
class AudioThread
{
public:
    ~AudioThread()
    {
        keepProcessing = false;

        if (thread.joinable())
            thread.join();
    }

    void start (qvkhost::Vst2Plugin& plugin)
    {
        thread = std::thread ([this, &plugin] {
            while (keepProcessing)
                processOneBlock (plugin);
        });
    }

private:
    std::atomic<bool> keepProcessing { true };
    std::thread thread;
};

// A host's own record of its instances, which closes whatever is still open when it goes.
struct InstancesClosedAtExit
{
    qvkhost::Vst2Plugin* plugin = nullptr;

    ~InstancesClosedAtExit()
    {
        if (plugin != nullptr)
            plugin->close();
    }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr
            << "usage: " << argv[0]
            << " <plug-in path> <return|exit|slow-exit|static-close> <opened|searching|editor|processing|paired>\n";
        return usageError;
    }

    const std::string how = argv[2], what = argv[3];

    if ((how != "return" && how != "exit" && how != "slow-exit" && how != "static-close")
        || (what != "opened" && what != "searching" && what != "editor" && what != "processing" && what != "paired"))
        return usageError;

    // Made before the plug-in is loaded, so that the process destroys them after the plug-in's
    // static objects, in the reverse order: the slow clean-up, then the instances, then audio.
    static AudioThread audioThread;
    static InstancesClosedAtExit instancesClosedAtExit;

    if (how == "slow-exit")
        std::atexit ([] { std::this_thread::sleep_for (hostsOwnCleanUp); });

    // Never deleted and never unloaded: that is the host this program stands for.
    auto* library = new qvkhost::Vst2Library (argv[1]);
    auto* plugin = new qvkhost::Vst2Plugin (library->vstPluginMain());
    plugin->open();
    plugin->setSampleRate (48000.0f);
    plugin->setBlockSize (blockSize);
    plugin->resume();
    processOneBlock (*plugin);

    if (how == "static-close")
        instancesClosedAtExit.plugin = plugin;

    if (what == "searching")
        std::this_thread::sleep_for (searchStarted);

    if (what == "editor")
    {
        auto* window = new qvkhost::HostWindow();

        if (! plugin->openEditor (window->window()))
            return editorNotOpened;

        plugin->idleEditor();
    }

    if (what == "processing")
        audioThread.start (*plugin);

    if (what == "paired" && ! waitUntilPaired (*plugin))
    {
        std::cerr << "no device report within " << pairingDeadline.count() << " s\n";
        return notPaired;
    }

    qvkhost::markExitStart();

    if (how == "exit" || how == "slow-exit")
        std::exit (EXIT_SUCCESS);

    return EXIT_SUCCESS;
}
