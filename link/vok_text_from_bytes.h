#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace VOK
{
// Text from bytes that came from outside: a device's answer, a host's state block, a preset file.
// The framework's strings trust their UTF-8 completely: one malformed lead byte makes them step
// over the bytes after it, the terminating zero included, and read past the end of their memory.
// So outside bytes never become a string as they are: well-formed UTF-8 is kept, every byte that
// is not part of a well-formed character becomes U+FFFD, and the text ends at the first zero byte.
// A UTF-8 byte-order mark is skipped; text that starts with a UTF-16 byte-order mark is read as
// UTF-16, as the framework reads files.
juce::String textFromBytes (const void* data, size_t size);
} // namespace VOK
