// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace qvkplugin
{
// Whether the process's exit has destroyed this library's static objects, JUCE's among them. A
// host may still hold instances then: its static objects, made before it loaded the library, go
// after the library's and may close what they hold. JUCE can no longer delete a window or an
// instance at that point, so from then on the format layers leave such an instance to end with the
// process, as a host that quits in a hurry leaves every instance.
bool libraryStaticsGone() noexcept;
} // namespace qvkplugin
