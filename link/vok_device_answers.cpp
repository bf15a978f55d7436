#include "vok_device_answers.h"

#include "vok_text_from_bytes.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace VOK::DeviceAnswers
{
namespace
{
constexpr int maxDiscoveryBytes = 511;
constexpr int shortestDevicePage = 200;

bool isLetterOrDigit (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

// A device page that is too short, or that holds the marker past its first character.
bool looksBroken (const juce::String& answer, const juce::String& marker)
{
    return answer.indexOf (1, marker) > 0 || answer.length() < shortestDevicePage;
}
} // namespace

bool containsWholeWord (const juce::String& text, const juce::String& word)
{
    if (word.isEmpty())
        return false;

    for (int start = text.indexOf (word); start >= 0; start = text.indexOf (start + 1, word))
    {
        const auto end = start + word.length();
        const bool freeBefore = start == 0 || ! isLetterOrDigit (text[start - 1]);
        const bool freeAfter = end >= text.length() || ! isLetterOrDigit (text[end]);

        if (freeBefore && freeAfter)
            return true;
    }

    return false;
}

std::optional<juce::String> serialFromDiscoveryAnswer (const char* bytes, size_t size, const juce::String& deviceName)
{
    const auto usable = static_cast<size_t> (juce::jmin<size_t> (size, maxDiscoveryBytes));
    const auto text = textFromBytes (bytes, usable);

    if (! containsWholeWord (text, deviceName))
        return std::nullopt;

    // The serial stands three characters after the first colon, ten characters long.
    const auto colon = text.indexOfChar (':');
    return text.substring (colon + 3, colon + 13);
}

SerialReading serialFromInfoPage (const juce::String& answer)
{
    if (answer == errorText)
        return { errorText, false };

    if (looksBroken (answer, "Error 404"))
        return { errorText, true };

    static const juce::String marker { "SNR: \"" };
    const auto markerAt = answer.indexOf (marker);

    if (markerAt < 0)
        return { errorText, false };

    const auto start = markerAt + marker.length();
    const auto end = answer.indexOfChar (start, '"');

    if (end < 0)
        return { errorText, false };

    return { answer.substring (start, end), false };
}

PortReading portFromInfoPage (const juce::String& answer)
{
    if (answer.contains ("HTTP/1.1 500"))
        return {};

    const auto portAt = answer.indexOf ("port");

    if (portAt <= 0)
        return {};

    // "port", then three characters (quote, colon, blank), then up to five characters of number.
    const auto digits = answer.substring (portAt + 7, portAt + 12);

    if (digits.isEmpty())
        return { PortReading::Kind::empty, 0 };

    return { PortReading::Kind::port, leadingInteger (digits) };
}

IdentityReading identityFromInfoPage (const juce::String& answer, const juce::String& deviceName,
                                      const juce::String& serial)
{
    if (looksBroken (answer, "404"))
        return { identityNotTheDevice, true };

    if (deviceName.isNotEmpty() && ! answer.contains (deviceName))
        return { identityNotTheDevice, false };

    if (serial.isEmpty() || answer.contains (serial))
        return { identityConfirmed, false };

    return { identityOtherSerial, false };
}

std::optional<StateFrame> splitStateFrame (const char* bytes, size_t size)
{
    const auto length = strnlen (bytes, size);
    juce::HeapBlock<juce::juce_wchar> characters (length + 1, true);

    for (size_t i = 0; i < length; ++i)
        characters[i] = static_cast<juce::juce_wchar> (static_cast<unsigned char> (bytes[i]));

    const juce::String text (juce::CharPointer_UTF32 (characters.get()));
    const auto boundary = text.indexOf ("]],");

    if (boundary < 0)
        return std::nullopt;

    return StateFrame { text.substring (0, boundary + 2) + "}\"", "{" + text.substring (boundary + 4) };
}

namespace
{
// Calls visit (character) for every character of a JSON text outside its strings (the quotes that
// open and close a string belong to it), and visitString() once for each string. Strings are read
// as the framework's reader reads them: a value may be quoted with either double or single quotes,
// a string ends only at its own kind of quote, and a backslash takes the character after it into
// the string. Wherever the reader meets a quote outside a string it either opens a string of that
// kind or fails, so on every text the reader gets through, both agree on what is inside a string.
template <typename Visit, typename VisitString>
void visitOutsideStrings (const juce::String& text, Visit&& visit, VisitString&& visitString)
{
    juce::juce_wchar openQuote = 0;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (openQuote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == openQuote)
                openQuote = 0;

            continue;
        }

        if (c == '"' || c == '\'')
        {
            openQuote = c;
            visitString();
            continue;
        }

        visit (c);
    }
}
} // namespace

int jsonNestingDepth (const juce::String& text)
{
    int depth = 0, deepest = 0;

    visitOutsideStrings (
        text,
        [&] (juce::juce_wchar c) {
            if (c == '[' || c == '{')
                deepest = juce::jmax (deepest, ++depth);
            else if (c == ']' || c == '}')
                depth = juce::jmax (0, depth - 1);
        },
        [] {});

    return deepest;
}

int longestDigitRun (const juce::String& text)
{
    int run = 0, longest = 0;

    visitOutsideStrings (
        text,
        [&] (juce::juce_wchar c) {
            run = (c >= '0' && c <= '9') ? run + 1 : 0;
            longest = juce::jmax (longest, run);
        },
        [&] { run = 0; });

    return longest;
}

int longestExponent (const juce::String& text)
{
    int run = 0, longest = 0;
    bool inExponent = false;
    juce::juce_wchar previous = 0;

    visitOutsideStrings (
        text,
        [&] (juce::juce_wchar c) {
            if (c >= '0' && c <= '9')
            {
                if (inExponent)
                    longest = juce::jmax (longest, ++run);
            }
            else
            {
                run = 0;
                inExponent = c == 'e' || c == 'E' || ((c == '+' || c == '-') && (previous == 'e' || previous == 'E'));
            }

            previous = c;
        },
        [&] {
            run = 0;
            inExponent = false;
            previous = 0;
        });

    return longest;
}

// The reader takes whatever follows a number's minus (after white space) as its first digit: any
// other character there starts the number at up to a million, and a run of digits within the
// accepted length then overflows the reader's integer all the same.
bool everyMinusIsFollowedByADigit (const juce::String& text)
{
    bool awaitingDigit = false, followed = true;
    juce::juce_wchar previous = 0;

    visitOutsideStrings (
        text,
        [&] (juce::juce_wchar c) {
            if (awaitingDigit && ! juce::CharacterFunctions::isWhitespace (c))
            {
                followed = followed && c >= '0' && c <= '9';
                awaitingDigit = false;
            }
            else if (c == '-' && previous != 'e' && previous != 'E')
            {
                awaitingDigit = true;
            }

            previous = c;
        },
        [&] {
            followed = followed && ! awaitingDigit;
            awaitingDigit = false;
            previous = 0;
        });

    return followed && ! awaitingDigit;
}

bool jsonReaderCanTake (const juce::String& text)
{
    return jsonNestingDepth (text) <= deepestAcceptedJson && longestDigitRun (text) <= mostAcceptedDigits
           && longestExponent (text) <= mostAcceptedExponentDigits && everyMinusIsFollowedByADigit (text);
}

std::optional<StateFrame> parseableStateFrame (const char* bytes, size_t size)
{
    auto frame = splitStateFrame (bytes, size);

    if (frame && ! (jsonReaderCanTake (frame->knobs) && jsonReaderCanTake (frame->comp)))
        return {};

    return frame;
}

int leadingInteger (const juce::String& text)
{
    const auto value = std::strtol (text.toRawUTF8(), nullptr, 10);
    return static_cast<int> (
        juce::jlimit<long> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value));
}
} // namespace VOK::DeviceAnswers
