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

// XML from outside: refused when it declares a DTD (which is where entities and external files come
// from), holds a processing instruction past the XML declaration, or is larger than the given
// limit; nullptr when it is not well-formed.
constexpr size_t largestAcceptedXml = 1024 * 1024;
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, size_t largestAccepted = largestAcceptedXml);

// Every block a save can produce must restore, or a project silently loses its settings. A save
// holds the nine parameters, the root properties (the device's two state texts share one 64 KiB
// datagram, the paired serial comes from a page of at most 64 KiB, a loaded preset may leave up to
// its own megabyte), the device list (at most 64 devices of ten-character discovery serials) and at
// most 64 short foreign serials. The framework writes a character as up to six bytes, which makes
// less than 7 MiB at the very worst; real projects are a few kilobytes.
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
