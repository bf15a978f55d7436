// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ClapAbi.h"

namespace qvkclap
{
// The host's side of an extension, or nullptr when the host does not offer it. Only from the
// plug-in's init() on: hosts answer nothing before.
template <typename Extension>
const Extension* hostExtension (const clapabi::clap_host& host, const char* id)
{
    return host.get_extension != nullptr ? static_cast<const Extension*> (host.get_extension (&host, id)) : nullptr;
}
} // namespace qvkclap
