// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibraryExit.h"

#include <atomic>

namespace qvkplugin
{
namespace
{
// Constant-initialised and trivially destroyed, so it can be read at any time during exit.
std::atomic<bool> staticsGone { false };

// Made as the library loads, before anything JUCE makes on first use, so the process destroys it
// after all of that.
struct StaticsGoneMark
{
    ~StaticsGoneMark() { staticsGone = true; }
} staticsGoneMark;
} // namespace

bool libraryStaticsGone() noexcept
{
    return staticsGone;
}
} // namespace qvkplugin
