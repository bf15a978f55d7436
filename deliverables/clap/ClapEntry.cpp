// SPDX-License-Identifier: GPL-3.0-or-later
//
// The library's one export, clap_entry, and the factory of its one plug-in. The identity comes from
// deliverables/identity.cmake through compile definitions.
#include "ClapAbi.h"
#include "ClapPlugin.h"

#include <cstring>

namespace
{
using namespace clapabi;

const char* const features[] { QVK_CLAP_FEATURE, nullptr };

const clap_plugin_descriptor descriptor {
    clapVersion,  QVK_CLAP_ID,  QVK_CLAP_NAME,    QVK_CLAP_VENDOR,      QVK_CLAP_URL,
    QVK_CLAP_URL, QVK_CLAP_URL, QVK_CLAP_VERSION, QVK_CLAP_DESCRIPTION, features,
};

const clap_plugin_factory factory {
    [] (const clap_plugin_factory*) -> uint32_t { return 1; },
    [] (const clap_plugin_factory*, uint32_t index) { return index == 0 ? &descriptor : nullptr; },
    [] (const clap_plugin_factory*, const clap_host* host, const char* pluginId) -> const clap_plugin* {
        if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, descriptor.id) != 0
            || ! isCompatible (host->clap_version))
            return nullptr;

        // Owned by the host from here: its destroy() call deletes it. JUCE starts in init().
        return (new qvkclap::ClapPlugin (*host, descriptor))->clapPlugin();
    },
};
} // namespace

extern "C" __attribute__ ((visibility ("default"))) const clapabi::clap_plugin_entry clap_entry {
    clapabi::clapVersion,
    // Nothing to set up per library: JUCE lives from the first instance to the last.
    [] (const char*) { return true; },
    [] {},
    [] (const char* factoryId) -> const void* {
        return factoryId != nullptr && std::strcmp (factoryId, clapabi::CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory
                                                                                                     : nullptr;
    },
};
