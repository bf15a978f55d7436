// SPDX-License-Identifier: GPL-3.0-or-later
//
// A small VST 2 host for tests, written without JUCE so that the plug-in is seen exactly as a
// foreign host sees it: the library is opened with dlopen, instances come from its entry point and
// every call goes through the AEffect from the calling thread.
#pragma once

#include <pluginterfaces/fst/aeffectx.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvkhost
{
using EntryPoint = AEffect* (*)(audioMasterCallback);

// Called with true as the plug-in enters this host's callback and with false as it leaves it, on
// the plug-in's thread: a test that watches what the plug-in itself does on a thread leaves this
// host's answers out. None by default; a change holds from the next callback on.
using HostCallbackMarker = void (*) (bool entering);
void markHostCallbacks (HostCallbackMarker marker);

// An opened plug-in library. It must outlive every instance created from it.
class Vst2Library
{
public:
    // Throws std::runtime_error when the file does not load or has no VSTPluginMain.
    explicit Vst2Library (const std::string& path);
    ~Vst2Library();

    Vst2Library (const Vst2Library&) = delete;
    Vst2Library& operator= (const Vst2Library&) = delete;

    EntryPoint vstPluginMain() const noexcept { return vstPluginMainEntry; }

    // The older name of the entry point that some hosts still look for; nullptr when not exported.
    EntryPoint legacyMain() const noexcept { return legacyMainEntry; }

private:
    void* handle = nullptr;
    EntryPoint vstPluginMainEntry = nullptr;
    EntryPoint legacyMainEntry = nullptr;
};

// A parameter change or edit gesture that the plug-in reported to the host.
struct AutomationEvent
{
    enum class Kind
    {
        automate,
        beginEdit,
        endEdit
    };

    Kind kind;
    int index;
    float value; // the new normalised value of an automate event; 0 for gestures

    bool operator== (const AutomationEvent& other) const
    {
        return kind == other.kind && index == other.index && value == other.value;
    }
};

// One plug-in instance. All calls go to the plug-in from the calling thread; the plug-in may call
// the host back from any of its threads, so the host side of the conversation is thread-safe.
class Vst2Plugin
{
public:
    // Creates the instance through the given entry point; throws std::runtime_error when the entry
    // point returns no effect or one without the VST 2 magic number.
    explicit Vst2Plugin (EntryPoint entryPoint);

    // Closes the instance if the test did not.
    ~Vst2Plugin();

    Vst2Plugin (const Vst2Plugin&) = delete;
    Vst2Plugin& operator= (const Vst2Plugin&) = delete;

    // The plug-in's own description of itself; valid until close().
    const AEffect& effect() const { return *effectPointer; }

    void open();

    // effClose frees the instance: nothing may be called on this object afterwards.
    void close();
    bool isClosed() const noexcept { return effectPointer == nullptr; }

    void setSampleRate (float sampleRate);
    void setBlockSize (int blockSize);
    void resume();
    void suspend();
    void processReplacing (float** inputs, float** outputs, int numFrames);

    float parameter (int index) const;
    void setParameter (int index, float normalisedValue);
    std::string parameterName (int index);
    std::string parameterDisplay (int index);
    std::string parameterLabel (int index);

    std::string effectName();
    std::string vendorString();
    VstIntPtr vendorVersion();
    VstIntPtr plugCategory();
    VstIntPtr canDo (const std::string& feature);

    // The saved state: the whole bank, or with programOnly the current program.
    std::vector<unsigned char> chunk (bool programOnly = false);
    void setChunk (const std::vector<unsigned char>& data, bool programOnly = false);

    // The editor's bounds; the plug-in creates its editor on the first request.
    std::optional<ERect> editorRect();
    // Opens the editor inside the given X11 window; true when the plug-in accepted it.
    bool openEditor (unsigned long parentWindow);
    void idleEditor();
    void closeEditor();

    // Everything reported through audioMasterAutomate, BeginEdit and EndEdit, oldest first.
    std::vector<AutomationEvent> automationLog() const;
    void clearAutomationLog();

    // The number of every request the plug-in made of this host, oldest first.
    std::vector<int> hostRequestLog() const;

    // Whether this host answers yes when the plug-in asks if it can do "sizeWindow" (by default it
    // says no), and takes the plug-in's audioMasterSizeWindow requests.
    void setHostCanSizeWindow (bool canSizeWindow);
    // The size (width, height) of every audioMasterSizeWindow request, oldest first.
    std::vector<std::pair<int, int>> sizeWindowRequests() const;

    // For requests this class does not wrap.
    VstIntPtr dispatch (int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);

    // What the host callback answers from and records into; public only so the callback can name it.
    struct HostSide;

private:
    std::string textFrom (int opcode, int index = 0);

    std::unique_ptr<HostSide> host;
    AEffect* effectPointer = nullptr;
};
} // namespace qvkhost
