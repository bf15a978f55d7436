// SPDX-License-Identifier: GPL-3.0-or-later
//
// A host that quits in a hurry: it loads the CLAP plug-in, leaves it in the state the command line
// names, and returns from main without the clean-up a tidy host would do. Hosts do this when the
// user quits, or when they crash in their own code and exit: whatever the plug-in still holds is
// then taken down by the process's exit alone, or by a static object of the host that destroys its
// instances after the plug-in's static objects are gone. The test that runs this program checks
// that such an exit ends with status 0 and no signal.
//
//   qvk_clap_exit_host <plug-in path> <situation>
//
// The host marks the start of its exit (ExitingHost.h), so that its test times the exit alone.

#include "ClapTestHost.h"
#include "ExitingHost.h"
#include "HostWindow.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace
{
using namespace qvkhost;
using namespace clapabi;

constexpr int exitedCleanly = 0;
constexpr int usageError = 2;
constexpr int hostSetUpFailed = 3;
// Finding the device and taking its first report; the sweep repeats every few seconds.
constexpr auto pairingDeadline = std::chrono::seconds (30);
constexpr clap_id inputId = 0x340ca71c; // the device's knob 1

// What the host leaves behind at exit, held here so that the leak checker sees it as still reachable,
// as it is in a real host: left on purpose, not lost.
ClapLibrary* libraryLeftOpen = nullptr;
ClapInstance* instanceLeftAlive = nullptr;
HostWindow* windowLeftOpen = nullptr;

// Opened, never closed: a hurried host neither calls clap_entry.deinit nor unloads the library.
ClapLibrary& leakedLibrary (const std::string& path)
{
    libraryLeftOpen = new ClapLibrary (path);
    return *libraryLeftOpen;
}

// Created and left alive: the host never destroys it.
ClapInstance& leakedInstance (const ClapLibrary& library, HostFeatures features = {})
{
    auto* instance = instanceLeftAlive = new ClapInstance (library, features);

    if (! instance->init())
        throw std::runtime_error ("init() failed");

    return *instance;
}

// A host's own record of its instances, which destroys whatever is still alive when it goes. Made
// before the plug-in is loaded, so that the process destroys it after the plug-in's static objects.
struct InstancesDestroyedAtExit
{
    ClapInstance* instance = nullptr;
    bool editorOpen = false;

    ~InstancesDestroyedAtExit()
    {
        if (instance == nullptr)
            return;

        if (editorOpen)
            instance->gui().destroy (&instance->plugin());

        instance->destroy();
    }
};

InstancesDestroyedAtExit& instancesDestroyedAtExit()
{
    static InstancesDestroyedAtExit record;
    return record;
}

void openEditor (ClapInstance& plugin)
{
    auto* window = windowLeftOpen = new HostWindow();
    clap_window clapWindow {};
    clapWindow.api = CLAP_WINDOW_API_X11;
    clapWindow.x11 = window->window();
    const auto& gui = plugin.gui();

    if (! gui.create (&plugin.plugin(), CLAP_WINDOW_API_X11, false) || ! gui.set_parent (&plugin.plugin(), &clapWindow)
        || ! gui.show (&plugin.plugin()))
        throw std::runtime_error ("the editor does not open");

    for (int tick = 0; tick < 20; ++tick)
    {
        plugin.runReadyFds (5);
        plugin.runTimers();
    }
}

void processSomeBlocks (ClapInstance& plugin)
{
    constexpr uint32_t frames = 64;
    float left[frames] {}, right[frames] {};
    float* channels[] { left, right };

    if (! plugin.activate (48000.0, 32, 512) || ! plugin.startProcessing())
        throw std::runtime_error ("the plug-in does not activate");

    for (int block = 0; block < 8; ++block)
        plugin.process (channels, channels, frames);
}

struct Situation
{
    const char* name;
    std::function<void (const std::string& path)> leave;
};

const Situation situations[] {
    { "instance-alive",
      [] (const std::string& path) {
          auto& plugin = leakedInstance (leakedLibrary (path));
          processSomeBlocks (plugin);
      } },
    // The plug-in's own thread runs JUCE's messages and is still running at the exit.
    { "instance-alive-own-loop",
      [] (const std::string& path) {
          leakedInstance (leakedLibrary (path), { false, false });
      } },
    { "editor-open", [] (const std::string& path) { openEditor (leakedInstance (leakedLibrary (path))); } },
    // The instance is gone, but the entry never hears of the host leaving.
    { "destroyed-without-deinit",
      [] (const std::string& path) {
          auto& library = leakedLibrary (path);
          ClapInstance plugin (library);
          plugin.init();
      } },
    { "initialised-without-instance", [] (const std::string& path) { leakedLibrary (path); } },
    { "destroyed-by-static-at-exit",
      [] (const std::string& path) {
          auto& plugin = leakedInstance (leakedLibrary (path));
          processSomeBlocks (plugin);
          plugin.stopProcessing();
          plugin.deactivate();
          instancesDestroyedAtExit().instance = &plugin;
      } },
    { "editor-destroyed-by-static-at-exit",
      [] (const std::string& path) {
          auto& plugin = leakedInstance (leakedLibrary (path));
          openEditor (plugin);
          instancesDestroyedAtExit().instance = &plugin;
          instancesDestroyedAtExit().editorOpen = true;
      } },
    // Beside a simulated device that the test has set knob 1 of, away from its default.
    { "paired-destroyed-by-static-at-exit",
      [] (const std::string& path) {
          auto& plugin = leakedInstance (leakedLibrary (path));
          instancesDestroyedAtExit().instance = &plugin;

          const auto tookDevicesValue = [&plugin] {
              if (plugin.flushRequests() > 0)
                  plugin.flush();

              return plugin.value (inputId).value_or (0.0) != 0.0;
          };

          if (! plugin.runMainLoopUntil (tookDevicesValue, pairingDeadline))
              throw std::runtime_error ("no device report");
      } },
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <plug-in path> <situation>\n", argv[0]);
        return usageError;
    }

    // Made now, before the plug-in is loaded.
    instancesDestroyedAtExit();

    for (const auto& situation : situations)
    {
        if (std::strcmp (argv[2], situation.name) != 0)
            continue;

        try
        {
            situation.leave (argv[1]);
        }
        catch (const std::exception& e)
        {
            std::fprintf (stderr, "%s: %s\n", situation.name, e.what());
            return hostSetUpFailed;
        }

        // Leaving main runs the process's exit: static destructors, the library's among them.
        markExitStart();
        return exitedCleanly;
    }

    std::fprintf (stderr, "unknown situation %s\n", argv[2]);
    return usageError;
}
