#include "HostState.h"

#include "vok_text_from_bytes.h"

#include <charconv>
#include <cmath>

namespace VOK::HostState
{
namespace
{
constexpr juce::uint32 stateBlockMagic = 0x21324356;
constexpr int headerSize = 8;
} // namespace

double leadingNumber (const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    const char* begin = utf8.data();
    const char* end = begin + utf8.size();
    bool negative = false;

    if (begin != end && (*begin == '+' || *begin == '-'))
        negative = *begin++ == '-';

    // Only digits or a point may start the number: "nan" and "inf" are words, not numbers.
    if (begin == end || ! (juce::CharacterFunctions::isDigit (*begin) || *begin == '.'))
        return 0.0;

    double value = 0.0;
    const auto result = std::from_chars (begin, end, value, std::chars_format::general);

    if (result.ec != std::errc() || ! std::isfinite (value))
        return 0.0;

    return negative ? -value : value;
}

bool isNumberText (const juce::String& text)
{
    auto body = text.trimStart();

    if (body.startsWithChar ('+') || body.startsWithChar ('-'))
        body = body.substring (1);

    return juce::CharacterFunctions::isDigit (body[0]) || (body[0] == '.' && juce::CharacterFunctions::isDigit (body[1]))
           || body.startsWithIgnoreCase ("nan") || body.startsWithIgnoreCase ("inf");
}

namespace
{
// A processing instruction anywhere but in the XML declaration at the start. Inside an element, one
// followed by text sends the framework's reader round in an endless loop; what this program writes
// has none.
bool hasProcessingInstruction (const juce::String& text)
{
    const auto body = text.trimStart();
    const auto afterDeclaration = body.startsWith ("<?xml") ? juce::jmax (0, body.indexOf ("?>")) : 0;
    return body.indexOf (afterDeclaration, "<?") >= 0;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, size_t largestAccepted)
{
    if (text.getNumBytesAsUTF8() > largestAccepted || text.containsIgnoreCase ("<!DOCTYPE")
        || text.containsIgnoreCase ("<!ENTITY") || hasProcessingInstruction (text))
        return nullptr;

    // Parsed from text, the document has no input source, so it can never open a file.
    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

std::optional<Restore> readStateBlock (const void* data, int sizeInBytes, const juce::String& stateType)
{
    if (data == nullptr || sizeInBytes < headerSize + 1 || juce::ByteOrder::littleEndianInt (data) != stateBlockMagic)
        return std::nullopt;

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (length <= 0)
        return std::nullopt;

    const auto* textStart = static_cast<const char*> (data) + headerSize;
    const auto available = juce::jmin (length, sizeInBytes - headerSize);
    const auto xml = parseUntrustedXml (textFromBytes (textStart, static_cast<size_t> (available)), largestAcceptedStateXml);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return std::nullopt;

    Restore restore;
    restore.serial = xml->getStringAttribute ("SERIAL");

    for (auto* child : xml->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("PARAM"))
            continue;

        const auto id = child->getStringAttribute ("id");

        if (id.isNotEmpty())
            restore.parameterValues.emplace_back (id, leadingNumber (child->getStringAttribute ("value")));
    }

    return restore;
}
} // namespace VOK::HostState
