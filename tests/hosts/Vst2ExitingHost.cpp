// SPDX-License-Identifier: GPL-3.0-or-later
//
// A host in a hurry: it loads the VST 2 plug-in, opens an instance, and ends without closing it or
// unloading the library, as hosts do when a user quits them or they are killed politely. Whatever
// the plug-in leaves running must let the process end with the host's own exit code.
//
//   qvk_vst2_exiting_host <plug-in path> <return|exit|slow-exit> <opened|searching|editor>
//
// return: main returns 0; exit: std::exit (0) from inside the host's code, as a signal handler or
// an error path of a host does; slow-exit: std::exit (0) in a host whose own clean-up at exit takes
// a while after the plug-in's static objects are gone (its handler was registered before the
// plug-in was loaded, so it runs after them). opened: an instance that has just processed a block;
// searching: one alive long enough to have started its device search; editor: one with its editor
// open.

#include "HostWindow.h"
#include "Vst2TestHost.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int usageError = 2;
// The plug-in starts its first device search a second after it is made.
constexpr auto searchStarted = std::chrono::milliseconds (1200);
// Long enough for the plug-in's next device search to start while the host is still exiting.
constexpr auto hostsOwnCleanUp = std::chrono::milliseconds (1500);

void processOneBlock (qvkhost::Vst2Plugin& plugin)
{
    constexpr int blockSize = 256;
    std::vector<float> left (blockSize), right (blockSize);
    float* channels[] = { left.data(), right.data() };

    plugin.setSampleRate (48000.0f);
    plugin.setBlockSize (blockSize);
    plugin.resume();
    plugin.processReplacing (channels, channels, blockSize);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: " << argv[0] << " <plug-in path> <return|exit> <opened|searching|editor>\n";
        return usageError;
    }

    const std::string how = argv[2], what = argv[3];

    if ((how != "return" && how != "exit" && how != "slow-exit") || (what != "opened" && what != "searching" && what != "editor"))
        return usageError;

    if (how == "slow-exit")
        std::atexit ([] { std::this_thread::sleep_for (hostsOwnCleanUp); });

    // Never deleted, never closed: that is the host this program stands for.
    auto* library = new qvkhost::Vst2Library (argv[1]);
    auto* plugin = new qvkhost::Vst2Plugin (library->vstPluginMain());
    plugin->open();
    processOneBlock (*plugin);

    if (what == "searching")
        std::this_thread::sleep_for (searchStarted);

    if (what == "editor")
    {
        auto* window = new qvkhost::HostWindow();

        if (! plugin->openEditor (window->window()))
            return EXIT_FAILURE;

        plugin->idleEditor();
    }

    if (how != "return")
        std::exit (EXIT_SUCCESS);

    return EXIT_SUCCESS;
}
