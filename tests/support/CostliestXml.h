#pragma once

#include "HostState.h"

#include <juce_core/juce_core.h>

namespace qvktest
{
// The XML text of at most `size` bytes that costs the framework's reader the most among the texts
// a reader with the given bounds accepts: the costliest escaped values the bounds allow, as many
// elements and new attribute names as they allow, the remaining character references, and a long
// plain value up to the size. Its root is a "QVK" with nine "PARAM" children.
juce::String costliestAcceptedXml (size_t size, const VOK::HostState::ReadingBounds& bounds);
} // namespace qvktest
