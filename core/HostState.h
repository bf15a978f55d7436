#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Readers of saved state: the host's state block and preset files. Both come from outside (a
// project file, a shared preset), so they are parsed without DTDs or entities and within a size
// limit, and every number is read the same way, as a finite value.
namespace VOK::HostState
{
// The number at the start of a text (after blanks): an optional sign, digits, a fraction and an
// exponent, read whatever the process locale. 0 when the text does not start with a number or the
// number is not finite.
double leadingNumber (const juce::String& text);

// Whether a value text is a number at all: it starts with one, or it names a non-finite one
// ("nan", "inf", which read as 0). Anything else in a preset's values is the wrong type.
bool isNumberText (const juce::String& text);

// What the framework's XML reader would spend on a text beyond reading it once. The reader builds
// an attribute value by appending to a string that it copies whole at every append, one append for
// each character reference and one for the text before it, so a value costs its references times
// its length; it pools every new attribute name in a sorted array, at a cost growing with the names
// already there; and it recurses once for each level of nesting. Counted in one pass, as an upper
// bound: elements by the "<" that opens them. A text in the form the framework writes (every value
// in double quotes right after its "=", holding no "<", ">" or raw double quote, and no single
// quote outside the values) has its values between pairs of double quotes and its attributes at the
// "=" outside them, however many of either character the values hold. In any other text a value
// may be any stretch between two quotes of one kind, since the reader ends a value at the next
// quote of its own kind, and every "=" may open an attribute.
struct XmlReadingCost
{
    int elements = 0;                  // "<" not followed by "/": also bounds the nesting
    int attributes = 0;                // "=" that may open an attribute
    int references = 0;                // "&" anywhere
    bool unknownReference = false;     // a "&" that starts no reference the reader decodes in place
    size_t longestEscapedValue = 0;    // bytes decoded, of the longest stretch holding a reference
                                       // (each reference by the bytes of what it decodes to)
    juce::uint64 escapedValueCost = 0; // the sum, over those stretches, of references times bytes
};
XmlReadingCost xmlReadingCost (const juce::String& text);

// What a reader accepts beyond the size, so that reading any accepted text takes a fraction of a
// second.
struct ReadingBounds
{
    int elements;
    int attributes;
    int references;
    size_t longestEscapedValue;
    juce::uint64 escapedValueCost;
};

// A preset or settings file. Ours hold a few dozen elements and attributes and a preset name's
// references; a preset from elsewhere may hold more, and what it holds stays in the state, so the
// store also measures what a loaded preset leaves there as a save would write it, by these bounds.
constexpr ReadingBounds fileReadingBounds { 512, 2048, 64 * 1024, 64 * 1024, juce::uint64 (1) << 33 };

// A state block: a loaded preset's share at its bounds, and the longest texts the device link
// leaves in the state, which are written almost wholly as references, each decoding to the bytes of
// one character. The paired serial comes from a "/dinfo" page of at most 64 KiB: 64 Ki characters
// of up to three bytes each (bytes that are not UTF-8 read as U+FFFD, written "&#65533;"). The
// device's two state texts share one datagram of at most 64 KiB and hold one character of up to
// two bytes for each of its bytes (written "&#233;", "&#1;" or a named reference). So a value may
// decode to three pages, and serial and state texts together cost 64 Ki x 192 KiB + 64 Ki x 128 KiB
// = 20 Gi; with a preset's 8 Gi, the device list, the foreign serials, the application-data folder
// and a preset name at their longest, a save stays within every bound here.
constexpr size_t longestLinkPage = 64 * 1024;
constexpr ReadingBounds stateReadingBounds { 1024, 4096, 256 * 1024, 3 * longestLinkPage, juce::uint64 (1) << 35 };

bool readsInLinearTime (const XmlReadingCost& cost, const ReadingBounds& bounds);

// XML from outside: refused when it declares a DTD (which is where entities and external files come
// from), holds a processing instruction past the XML declaration, is larger than the given limit or
// would take the reader longer than its size warrants (readsInLinearTime); nullptr when it is not
// well-formed.
constexpr size_t largestAcceptedXml = 1024 * 1024;
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text,
                                                     size_t largestAccepted = largestAcceptedXml,
                                                     const ReadingBounds& bounds = fileReadingBounds);

// Every block a save can produce must restore, or a project silently loses its settings. A save
// holds the nine parameters, the root properties (the link's texts above, what a loaded preset left
// within its bounds), the device list (at most 64 devices of ten-character discovery serials) and
// at most 64 short foreign serials. The framework writes a character as up to ten bytes ("&#65533;"
// for a serial's, "&quot;" or "&#1114111;" for a preset's), which makes less than 8 MiB at the very
// worst; real projects are a few kilobytes.
constexpr size_t largestAcceptedStateXml = 16 * 1024 * 1024;

// What a restore reads from a state block: the paired serial and the parameter values, in document
// order. Empty when the block is not a state block of this plug-in.
struct Restore
{
    juce::String serial;
    std::vector<std::pair<juce::String, double>> parameterValues;
};
std::optional<Restore> readStateBlock (const void* data, int sizeInBytes, const juce::String& stateType);
} // namespace VOK::HostState
