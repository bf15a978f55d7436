#pragma once

#include "vok_link_results.h"

#include <juce_core/juce_core.h>

#include <optional>

// Readers of what devices send. Each is a pure function from bytes or text to a result, so it can
// be checked with tables and fuzzed. The formats are the devices' own and are read exactly as
// devices have always been read, odd offsets included.
namespace VOK::DeviceAnswers
{
// What a failed serial read gives; no device has this serial.
inline const juce::String errorText { "Error" };

// A serial that can name a device: not empty and not the text of a failed read. Only such a serial
// may become the paired one, or no device could ever be confirmed again.
inline bool isUsableSerial (const juce::String& serial)
{
    return serial.isNotEmpty() && serial != errorText;
}

// A discovery answer: the raw datagram (up to 511 bytes count; the text ends at the first zero
// byte). Empty when the answer does not name the device as a whole word.
std::optional<juce::String> serialFromDiscoveryAnswer (const char* bytes, size_t size, const juce::String& deviceName);

// Whether the text holds the name with neither a letter nor a digit on either side.
bool containsWholeWord (const juce::String& text, const juce::String& word);

// The "/dinfo" answer read for a serial.
struct SerialReading
{
    juce::String serial;          // errorText when no serial could be read
    bool pageLooksBroken = false; // a "404" page or one too short to be the device's: callers probe
};
SerialReading serialFromInfoPage (const juce::String& answer);

// The "/info" answer read for the state port.
struct PortReading
{
    enum class Kind
    {
        noPort, // nothing usable: -1, published nowhere
        empty,  // the digits' place is empty: 0, published nowhere
        port    // a number (which may be 0), published
    };

    Kind kind = Kind::noPort;
    int port = -1;
};
PortReading portFromInfoPage (const juce::String& answer);

// The "/dinfo" answer checked against the expected name and serial: identityConfirmed,
// identityOtherSerial or identityNotTheDevice (pageLooksBroken tells callers to probe).
struct IdentityReading
{
    IdentityResult result = identityNotTheDevice;
    bool pageLooksBroken = false;
};
IdentityReading identityFromInfoPage (const juce::String& answer, const juce::String& deviceName,
                                      const juce::String& serial);

// One state datagram cut at its frame boundary, the first "]],": the knobs text (up to the two
// brackets, then a closing brace and a double quote) and the comp text ("{" and what follows the
// boundary and the one character after it). The text ends at the first zero byte; each byte is one
// character. Empty when the datagram has no boundary.
struct StateFrame
{
    juce::String knobs, comp;
};
std::optional<StateFrame> splitStateFrame (const char* bytes, size_t size);

// How deeply arrays and objects nest in a JSON text (brackets inside strings do not count). The
// device's own texts nest three deep; far deeper texts are refused before parsing.
int jsonNestingDepth (const juce::String& text);
constexpr int deepestAcceptedJson = 8;

// The longest run of digits outside strings in a JSON text. The framework's JSON reader gathers a
// number's digits in a 64-bit integer before it looks for a fraction or an exponent, and overflows
// it (undefined behaviour) past 18 digits; the device's numbers have at most a handful.
int longestDigitRun (const juce::String& text);
constexpr int mostAcceptedDigits = 18;

// The longest run of exponent digits (after an "e" or "E" and an optional sign) outside strings.
// The reader gathers those in a 32-bit integer, which overflows past nine of them.
int longestExponent (const juce::String& text);
constexpr int mostAcceptedExponentDigits = 9;

// Whether the JSON reader can take a text from a device: it recurses per level, so it takes no text
// nested deeper than deepestAcceptedJson, no number of more than mostAcceptedDigits digits or with
// more than mostAcceptedExponentDigits in its exponent, and no minus that is not followed by a digit.
bool jsonReaderCanTake (const juce::String& text);

// A state datagram as the state port hands it on: its frame, unless it has none or the JSON reader
// cannot take either half. A datagram without a usable frame still shows that the device is alive.
std::optional<StateFrame> parseableStateFrame (const char* bytes, size_t size);

// strtol with base 10 on the text: blanks, an optional sign, digits up to the first other
// character; 0 without digits. Clamped to the int range.
int leadingInteger (const juce::String& text);
} // namespace VOK::DeviceAnswers
