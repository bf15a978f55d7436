#include "vok_text_from_bytes.h"

#include <limits>
#include <vector>

namespace VOK
{
namespace
{
constexpr juce::juce_wchar replacementCharacter = 0xfffd;

bool isContinuation (unsigned char byte)
{
    return (byte & 0xc0) == 0x80;
}

// The length of the well-formed UTF-8 character at the start of the bytes and its code point, or 0
// when they do not start with one (the table of well-formed sequences in the Unicode standard:
// no overlong forms, no surrogates, nothing above U+10FFFF).
size_t readCharacter (const unsigned char* bytes, size_t available, juce::juce_wchar& character)
{
    const auto lead = bytes[0];

    if (lead < 0x80)
    {
        character = lead;
        return 1;
    }

    size_t length = 0;
    unsigned char lowestSecond = 0x80, highestSecond = 0xbf;

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4;
    else
        return 0;

    if (lead == 0xe0)
        lowestSecond = 0xa0;
    else if (lead == 0xed)
        highestSecond = 0x9f;
    else if (lead == 0xf0)
        lowestSecond = 0x90;
    else if (lead == 0xf4)
        highestSecond = 0x8f;

    if (available < length || bytes[1] < lowestSecond || bytes[1] > highestSecond)
        return 0;

    auto code = static_cast<juce::juce_wchar> (lead & (0xff >> (length + 1)));

    for (size_t i = 1; i < length; ++i)
    {
        if (! isContinuation (bytes[i]))
            return 0;

        code = (code << 6) | static_cast<juce::juce_wchar> (bytes[i] & 0x3f);
    }

    character = code;
    return length;
}
} // namespace

juce::String textFromBytes (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);

    if (bytes == nullptr || size == 0)
        return {};

    if (size >= 2
        && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes)
            || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)))
        return juce::String::createStringFromData (
            data, static_cast<int> (juce::jmin<size_t> (size, std::numeric_limits<int>::max())));

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
    {
        bytes += 3;
        size -= 3;
    }

    // Well-formed text, the usual case, is taken as it is; only text with a malformed byte is built
    // character by character.
    size_t wellFormed = 0;

    for (juce::juce_wchar character = 0; wellFormed < size && bytes[wellFormed] != 0;)
    {
        const auto length = readCharacter (bytes + wellFormed, size - wellFormed, character);

        if (length == 0)
            break;

        wellFormed += length;
    }

    // The framework's string reads the first byte even of an empty range: none is read past the data.
    if (wellFormed == 0 && (size == 0 || bytes[0] == 0))
        return {};

    if (wellFormed == size || bytes[wellFormed] == 0)
    {
        const auto* text = reinterpret_cast<const char*> (bytes);
        return juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + wellFormed));
    }

    std::vector<juce::juce_wchar> characters;
    characters.reserve (size + 1);

    for (size_t at = 0; at < size && bytes[at] != 0;)
    {
        juce::juce_wchar character = 0;
        const auto length = readCharacter (bytes + at, size - at, character);
        characters.push_back (length > 0 ? character : replacementCharacter);
        at += juce::jmax<size_t> (length, 1);
    }

    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}
} // namespace VOK
