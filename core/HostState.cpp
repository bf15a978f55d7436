#include "HostState.h"

#include "vok_ids.h"
#include "vok_text_from_bytes.h"

#include <charconv>
#include <cmath>
#include <cstring>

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

    return juce::CharacterFunctions::isDigit (body[0])
           || (body[0] == '.' && juce::CharacterFunctions::isDigit (body[1])) || body.startsWithIgnoreCase ("nan")
           || body.startsWithIgnoreCase ("inf");
}

namespace
{
bool startsWithIgnoringCase (const char* text, const char* end, const char* word)
{
    for (; *word != 0; ++text, ++word)
        if (text == end
            || juce::CharacterFunctions::toLowerCase (
                   static_cast<juce::juce_wchar> (static_cast<unsigned char> (*text)))
                   != juce::CharacterFunctions::toLowerCase (static_cast<juce::juce_wchar> (*word)))
            return false;

    return true;
}

// Markup the reader is never given: a DTD, which is where entities and external files come from,
// and a processing instruction anywhere but in the XML declaration at the start (inside an element,
// one followed by text sends the framework's reader round in an endless loop). What this program
// writes has neither. One pass over the bytes, as texts may be megabytes long.
bool hasRefusedMarkup (const juce::String& text)
{
    const char* const end = text.toRawUTF8() + text.getNumBytesAsUTF8();
    const char* p = text.getCharPointer().findEndOfWhitespace().getAddress();

    // The declaration's own "<?" is passed over; without its "?>" it is refused as any other.
    if (end - p >= 5 && std::strncmp (p, "<?xml", 5) == 0)
        if (const auto* declarationEnd = std::strstr (p, "?>"))
            p = declarationEnd;

    while ((p = static_cast<const char*> (std::memchr (p, '<', static_cast<size_t> (end - p)))) != nullptr)
    {
        ++p;

        if (p < end
            && (*p == '?' || startsWithIgnoringCase (p, end, "!DOCTYPE") || startsWithIgnoringCase (p, end, "!ENTITY")))
            return true;
    }

    return false;
}

// A character reference as the reader decodes it in place: how many bytes it spans from its "&",
// and how many bytes of UTF-8 it appends to the value.
struct Reference
{
    size_t length = 0; // 0: a reference the reader does not decode in place
    size_t decodedBytes = 0;
};

// The reference that starts at text (its "&"): a named one of the five the reader knows (in any
// case), each one byte, or a decimal one of at most twelve digits or a hexadecimal one of at most
// eight, which the reader narrows to a 32-bit character and appends as its one to four bytes. Any
// other "&" the reader takes as an entity name reaching to the next ";", past the quote that ends
// the value: length 0.
Reference readReference (const char* text, const char* end)
{
    const auto available = static_cast<size_t> (end - text);

    for (const char* named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
        if (startsWithIgnoringCase (text, end, named))
            return { std::strlen (named), 1 };

    if (available < 4 || text[1] != '#')
        return {};

    const bool hexadecimal = text[2] == 'x' || text[2] == 'X';
    const size_t firstDigit = hexadecimal ? 3 : 2;
    const size_t mostDigits = hexadecimal ? 8 : 12;
    const juce::uint64 base = hexadecimal ? 16 : 10;
    size_t digits = 0;
    juce::uint64 code = 0;

    while (firstDigit + digits < available && digits <= mostDigits)
    {
        const auto c = static_cast<juce::juce_wchar> (static_cast<unsigned char> (text[firstDigit + digits]));
        const int digit = hexadecimal ? juce::CharacterFunctions::getHexDigitValue (c)
                                      : ((c >= '0' && c <= '9') ? static_cast<int> (c - '0') : -1);

        if (digit < 0)
            break;

        code = code * base + static_cast<juce::uint64> (digit);
        ++digits;
    }

    const auto semicolon = firstDigit + digits;

    if (digits == 0 || digits > mostDigits || semicolon >= available || text[semicolon] != ';')
        return {};

    const auto character = static_cast<juce::juce_wchar> (code);
    return { semicolon + 1, juce::CharPointer_UTF8::getBytesRequiredFor (character) };
}

// What the values of a text cost the reader: the longest holding a reference, by the bytes it
// decodes to, and the sum over them of references times bytes.
struct ValueCosts
{
    size_t longestEscapedValue = 0;
    juce::uint64 escapedValueCost = 0;

    void add (size_t decodedBytes, juce::uint64 references)
    {
        if (references == 0)
            return;

        longestEscapedValue = juce::jmax (longestEscapedValue, decodedBytes);
        escapedValueCost += references * decodedBytes;
    }
};

// The stretch since the last quote of one kind: what the reader would take as a value if that
// quote opened one.
struct QuotedStretch
{
    bool open = false;
    size_t decodedBytes = 0;
    juce::uint64 references = 0;

    void add (size_t bytes, bool isReference)
    {
        decodedBytes += bytes;
        references += isReference ? 1 : 0;
    }

    void close (ValueCosts& costs)
    {
        if (open)
            costs.add (decodedBytes, references);

        *this = { true, 0, 0 };
    }
};

// Any text, read as an upper bound: a value may be any stretch between two quotes of one kind,
// and every "=" may open an attribute.
struct AnyTextReading
{
    QuotedStretch doubleQuoted, singleQuoted;
    ValueCosts values;
    int attributes = 0;

    void add (char c, size_t decoded, bool isReference)
    {
        attributes += c == '=' ? 1 : 0;

        if (c == '"')
            doubleQuoted.close (values);
        else if (doubleQuoted.open)
            doubleQuoted.add (decoded, isReference);

        if (c == '\'')
            singleQuoted.close (values);
        else if (singleQuoted.open)
            singleQuoted.add (decoded, isReference);
    }

    void end()
    {
        // A value left open reads to the end of the text.
        doubleQuoted.close (values);
        singleQuoted.close (values);
    }
};

// A text in the form the framework writes: every value in double quotes opened after an "=" (blanks
// between allowed), holding no "<", ">" or double quote, and no single quote outside the values.
// The reader opens a value only after an "=" outside any value, and in such a text it can open
// one only at a double quote that opens one here and end it at the next, whatever comments, text or
// broken markup stand between the elements; so its values are exactly the stretches between pairs
// of double quotes, and an "=" or a single quote inside a value costs it nothing. A value that
// stays open, or anything else, makes the text not of that form.
struct WrittenFormReading
{
    bool inWrittenForm = true;
    bool inValue = false;
    char lastOutside = 0; // the last character outside the values that is not a blank
    QuotedStretch value;
    ValueCosts values;
    int attributes = 0;

    void add (char c, size_t decoded, bool isReference)
    {
        if (c == '"')
        {
            if (inValue)
                value.close (values);
            else if (lastOutside == '=')
                value = { true, 0, 0 };
            else
                inWrittenForm = false;

            inValue = ! inValue;
            lastOutside = c;
        }
        else if (inValue)
        {
            inWrittenForm = inWrittenForm && c != '<' && c != '>';
            value.add (decoded, isReference);
        }
        else
        {
            inWrittenForm = inWrittenForm && c != '\'';
            attributes += c == '=' ? 1 : 0;

            if (! juce::CharacterFunctions::isWhitespace (c))
                lastOutside = c;
        }
    }

    void end() { inWrittenForm = inWrittenForm && ! inValue; }
};
} // namespace

XmlReadingCost xmlReadingCost (const juce::String& text)
{
    XmlReadingCost cost;
    AnyTextReading anyText;
    WrittenFormReading writtenForm;
    const char* p = text.toRawUTF8();
    const char* const end = p + text.getNumBytesAsUTF8();

    while (p < end)
    {
        const auto c = *p;
        size_t length = 1, decoded = 1;

        if (c == '&')
        {
            ++cost.references;
            const auto reference = readReference (p, end);

            if (reference.length == 0)
                cost.unknownReference = true;
            else
            {
                length = reference.length;
                decoded = reference.decodedBytes;
            }
        }
        else if (c == '<' && (p + 1 == end || p[1] != '/'))
        {
            ++cost.elements;
        }

        anyText.add (c, decoded, c == '&');
        writtenForm.add (c, decoded, c == '&');
        p += length;
    }

    anyText.end();
    writtenForm.end();

    const auto& values = writtenForm.inWrittenForm ? writtenForm.values : anyText.values;
    cost.attributes = writtenForm.inWrittenForm ? writtenForm.attributes : anyText.attributes;
    cost.longestEscapedValue = values.longestEscapedValue;
    cost.escapedValueCost = values.escapedValueCost;
    return cost;
}

bool readsInLinearTime (const XmlReadingCost& cost, const ReadingBounds& bounds)
{
    return cost.elements <= bounds.elements && cost.attributes <= bounds.attributes
           && cost.references <= bounds.references && ! cost.unknownReference
           && cost.longestEscapedValue <= bounds.longestEscapedValue
           && cost.escapedValueCost <= bounds.escapedValueCost;
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, size_t largestAccepted,
                                                     const ReadingBounds& bounds)
{
    if (text.getNumBytesAsUTF8() > largestAccepted || hasRefusedMarkup (text)
        || ! readsInLinearTime (xmlReadingCost (text), bounds))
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
    const auto xml = parseUntrustedXml (textFromBytes (textStart, static_cast<size_t> (available)),
                                        largestAcceptedStateXml, stateReadingBounds);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return std::nullopt;

    Restore restore;
    restore.serial = xml->getStringAttribute ("SERIAL");

    for (auto* child : xml->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase (IDs::PARAM))
            continue;

        const auto id = child->getStringAttribute (IDs::PARAM_ID);

        if (id.isNotEmpty())
            restore.parameterValues.emplace_back (id, leadingNumber (child->getStringAttribute (IDs::PARAM_VALUE)));
    }

    return restore;
}
} // namespace VOK::HostState
