// SPDX-License-Identifier: GPL-3.0-or-later
#include "Vst2TestHost.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace qvkhost
{
// What the host tells the plug-in about itself, and what the plug-in reported.
struct Vst2Plugin::HostSide
{
    std::atomic<float> sampleRate { 44100.0f };
    std::atomic<int> blockSize { 512 };
    std::atomic<bool> canSizeWindow { false };

    mutable std::mutex logLock;
    std::vector<AutomationEvent> automationLog;
    std::vector<int> requestLog;
    std::vector<std::pair<int, int>> sizeWindowLog;

    void record (AutomationEvent event)
    {
        const std::lock_guard<std::mutex> lock (logLock);
        automationLog.push_back (event);
    }

    void recordRequest (int opcode)
    {
        const std::lock_guard<std::mutex> lock (logLock);
        requestLog.push_back (opcode);
    }

    void recordSizeWindow (int width, int height)
    {
        const std::lock_guard<std::mutex> lock (logLock);
        sizeWindowLog.emplace_back (width, height);
    }
};

namespace
{
constexpr VstIntPtr hostVstVersion = 2400;

// The callback is a plain function: it finds the instance's host side by the effect it is given.
// The plug-in may call it from its own threads while the test creates or closes instances.
std::mutex registryLock;
std::map<const AEffect*, Vst2Plugin::HostSide*> registry;

void registerHostSide (const AEffect* effect, Vst2Plugin::HostSide* host)
{
    const std::lock_guard<std::mutex> lock (registryLock);
    registry[effect] = host;
}

void unregisterHostSide (const AEffect* effect)
{
    const std::lock_guard<std::mutex> lock (registryLock);
    registry.erase (effect);
}

bool asksFor (const void* ptr, const char* feature)
{
    return ptr != nullptr && std::strcmp (static_cast<const char*> (ptr), feature) == 0;
}

VstIntPtr answer (Vst2Plugin::HostSide* host, int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    if (host != nullptr)
        host->recordRequest (opcode);

    switch (opcode)
    {
        case audioMasterVersion:
            return hostVstVersion;
        case audioMasterGetSampleRate:
            return host != nullptr ? static_cast<VstIntPtr> (host->sampleRate.load()) : 0;
        case audioMasterGetBlockSize:
            return host != nullptr ? host->blockSize.load() : 0;
        case audioMasterAutomate:
            if (host != nullptr)
                host->record ({ AutomationEvent::Kind::automate, index, opt });
            return 0;
        case audioMasterBeginEdit:
            if (host != nullptr)
                host->record ({ AutomationEvent::Kind::beginEdit, index, 0.0f });
            return 0;
        case audioMasterEndEdit:
            if (host != nullptr)
                host->record ({ AutomationEvent::Kind::endEdit, index, 0.0f });
            return 0;
        case audioMasterCanDo:
            return host != nullptr && host->canSizeWindow && asksFor (ptr, "sizeWindow") ? 1 : 0;
        case audioMasterSizeWindow:
            if (host == nullptr || ! host->canSizeWindow)
                return 0;
            host->recordSizeWindow (index, static_cast<int> (value));
            return 1;
        // No shell sub-plug-in to choose, no transport (JUCE then reports no play position),
        // nothing to do on idle; every other request is unsupported, which 0 says.
        case audioMasterCurrentId:
        case audioMasterGetTime:
        case audioMasterIdle:
        default:
            return 0;
    }
}

std::atomic<HostCallbackMarker> hostCallbackMarker { nullptr };

// Tells the marker, if any, that the plug-in's thread is in this host's code while it lives.
class MarkedHostCall
{
public:
    MarkedHostCall() : marker (hostCallbackMarker.load())
    {
        if (marker != nullptr)
            marker (true);
    }

    ~MarkedHostCall()
    {
        if (marker != nullptr)
            marker (false);
    }

    MarkedHostCall (const MarkedHostCall&) = delete;
    MarkedHostCall& operator= (const MarkedHostCall&) = delete;

private:
    const HostCallbackMarker marker;
};

VstIntPtr hostCallback (AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    const MarkedHostCall marked;

    // Held while answering, so that close() cannot free the host side under a late callback.
    const std::lock_guard<std::mutex> lock (registryLock);
    const auto found = registry.find (effect);
    return answer (found != registry.end() ? found->second : nullptr, opcode, index, value, ptr, opt);
}
} // namespace

void markHostCallbacks (HostCallbackMarker marker)
{
    hostCallbackMarker = marker;
}

Vst2Library::Vst2Library (const std::string& path)
{
    // Binding every symbol now makes an unresolved dependency fail here, not in the middle of a test.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
        throw std::runtime_error ("cannot load " + path + ": " + dlerror());

    vstPluginMainEntry = reinterpret_cast<EntryPoint> (dlsym (handle, "VSTPluginMain"));
    legacyMainEntry = reinterpret_cast<EntryPoint> (dlsym (handle, "main"));

    if (vstPluginMainEntry == nullptr)
    {
        dlclose (handle);
        throw std::runtime_error (path + " exports no VSTPluginMain");
    }
}

Vst2Library::~Vst2Library()
{
    dlclose (handle);
}

Vst2Plugin::Vst2Plugin (EntryPoint entryPoint) : host (std::make_unique<HostSide>())
{
    effectPointer = entryPoint (hostCallback);

    if (effectPointer == nullptr)
        throw std::runtime_error ("the entry point returned no effect");

    if (effectPointer->magic != kEffectMagic)
        throw std::runtime_error ("the entry point returned an effect without the VST 2 magic number");

    registerHostSide (effectPointer, host.get());
}

Vst2Plugin::~Vst2Plugin()
{
    close();
}

void Vst2Plugin::open()
{
    dispatch (effOpen);
}

void Vst2Plugin::close()
{
    if (effectPointer == nullptr)
        return;

    dispatch (effClose);
    unregisterHostSide (effectPointer);
    effectPointer = nullptr;
}

void Vst2Plugin::setSampleRate (float sampleRate)
{
    host->sampleRate = sampleRate;
    dispatch (effSetSampleRate, 0, 0, nullptr, sampleRate);
}

void Vst2Plugin::setBlockSize (int blockSize)
{
    host->blockSize = blockSize;
    dispatch (effSetBlockSize, 0, blockSize);
}

void Vst2Plugin::resume()
{
    dispatch (effMainsChanged, 0, 1);
}

void Vst2Plugin::suspend()
{
    dispatch (effMainsChanged, 0, 0);
}

void Vst2Plugin::processReplacing (float** inputs, float** outputs, int numFrames)
{
    effectPointer->processReplacing (effectPointer, inputs, outputs, numFrames);
}

float Vst2Plugin::parameter (int index) const
{
    return effectPointer->getParameter (effectPointer, index);
}

void Vst2Plugin::setParameter (int index, float normalisedValue)
{
    effectPointer->setParameter (effectPointer, index, normalisedValue);
}

std::string Vst2Plugin::parameterName (int index)
{
    return textFrom (effGetParamName, index);
}

std::string Vst2Plugin::parameterDisplay (int index)
{
    return textFrom (effGetParamDisplay, index);
}

std::string Vst2Plugin::parameterLabel (int index)
{
    return textFrom (effGetParamLabel, index);
}

std::string Vst2Plugin::effectName()
{
    return textFrom (effGetEffectName);
}

std::string Vst2Plugin::vendorString()
{
    return textFrom (effGetVendorString);
}

VstIntPtr Vst2Plugin::vendorVersion()
{
    return dispatch (effGetVendorVersion);
}

VstIntPtr Vst2Plugin::plugCategory()
{
    return dispatch (effGetPlugCategory);
}

VstIntPtr Vst2Plugin::canDo (const std::string& feature)
{
    std::vector<char> text (feature.begin(), feature.end());
    text.push_back ('\0');
    return dispatch (effCanDo, 0, 0, text.data());
}

std::vector<unsigned char> Vst2Plugin::chunk (bool programOnly)
{
    void* data = nullptr;
    const auto size = dispatch (effGetChunk, programOnly ? 1 : 0, 0, &data);

    if (size <= 0 || data == nullptr)
        return {};

    // The plug-in keeps the bytes only until its next call, so the host takes a copy at once.
    const auto* bytes = static_cast<const unsigned char*> (data);
    return { bytes, bytes + size };
}

void Vst2Plugin::setChunk (const std::vector<unsigned char>& data, bool programOnly)
{
    // The dispatcher takes a pointer to writable memory.
    auto copy = data;
    dispatch (effSetChunk, programOnly ? 1 : 0, static_cast<VstIntPtr> (copy.size()), copy.data());
}

std::optional<ERect> Vst2Plugin::editorRect()
{
    ERect* rect = nullptr;
    dispatch (effEditGetRect, 0, 0, &rect);

    if (rect == nullptr)
        return std::nullopt;

    return *rect;
}

bool Vst2Plugin::openEditor (unsigned long parentWindow)
{
    return dispatch (effEditOpen, 0, 0, reinterpret_cast<void*> (parentWindow)) != 0;
}

void Vst2Plugin::idleEditor()
{
    dispatch (effEditIdle);
}

void Vst2Plugin::closeEditor()
{
    dispatch (effEditClose);
}

std::vector<AutomationEvent> Vst2Plugin::automationLog() const
{
    const std::lock_guard<std::mutex> lock (host->logLock);
    return host->automationLog;
}

void Vst2Plugin::clearAutomationLog()
{
    const std::lock_guard<std::mutex> lock (host->logLock);
    host->automationLog.clear();
}

std::vector<int> Vst2Plugin::hostRequestLog() const
{
    const std::lock_guard<std::mutex> lock (host->logLock);
    return host->requestLog;
}

void Vst2Plugin::setHostCanSizeWindow (bool canSizeWindow)
{
    host->canSizeWindow = canSizeWindow;
}

std::vector<std::pair<int, int>> Vst2Plugin::sizeWindowRequests() const
{
    const std::lock_guard<std::mutex> lock (host->logLock);
    return host->sizeWindowLog;
}

VstIntPtr Vst2Plugin::dispatch (int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    return effectPointer->dispatcher (effectPointer, opcode, index, value, ptr, opt);
}

std::string Vst2Plugin::textFrom (int opcode, int index)
{
    // Far larger than any length the format names: plug-ins commonly write past those limits
    // (JUCE writes parameter names of up to 32 characters), and the host must not be overrun.
    std::array<char, 256> text {};
    dispatch (opcode, index, 0, text.data());
    text.back() = '\0';
    return text.data();
}
} // namespace qvkhost
