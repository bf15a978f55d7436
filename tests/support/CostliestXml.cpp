#include "support/CostliestXml.h"

#include <cmath>

namespace qvktest
{
juce::String costliestAcceptedXml (size_t size, const VOK::HostState::ReadingBounds& bounds)
{
    juce::MemoryOutputStream text;
    const juce::String closing { "</QVK>" };
    // The declaration counts as an element with two attributes, the root is an element, and the
    // padding element at the end takes one element and two attributes.
    int elements = 3, attributes = 4, references = 0;
    const auto roomFor = [&] (size_t bytes) { return text.getDataSize() + bytes + closing.length() + 64 <= size; };

    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QVK";

    // Escaped values of the longest accepted length, as many as the cost and reference bounds allow,
    // leaving room for the references in text further on (each costs a few units where it stands).
    auto costLeft = bounds.escapedValueCost - 8 * static_cast<juce::uint64> (bounds.references);

    while (costLeft > 0)
    {
        const auto referencesInValue = static_cast<int> (juce::jmin<juce::uint64> (
            bounds.longestEscapedValue, static_cast<juce::uint64> (std::sqrt (static_cast<double> (costLeft))),
            static_cast<juce::uint64> (bounds.references - references)));
        const auto value = juce::String::repeatedString ("&amp;", referencesInValue);

        if (referencesInValue == 0 || ! roomFor (static_cast<size_t> (value.length()) + 16))
            break;

        text << " escaped" << attributes++ << "=\"" << value << "\"";
        references += referencesInValue;
        costLeft -= static_cast<juce::uint64> (referencesInValue) * static_cast<juce::uint64> (referencesInValue);
    }

    text << ">";

    // Elements, with new attribute names spread over them, the first nine being the parameters.
    const auto parameters = bounds.elements - elements;
    auto newNames = bounds.attributes - attributes - 2 * parameters;
    const auto newNamesPerElement = (newNames + parameters - 1) / parameters;

    for (int index = 0; index < parameters && roomFor (100); ++index)
    {
        text << "<PARAM id=\"" << (index < 9 ? juce::String (index) : "n" + juce::String (index))
             << "\" value=\"127.5\"";

        for (int i = 0; i < newNamesPerElement && newNames > 0; ++i, --newNames)
            text << " name" << newNames << "=\"\"";

        text << "/>";
    }

    // The remaining references in text, each between two quotes so that no stretch grows long.
    for (; references < bounds.references && roomFor (6); ++references)
        text << "&amp;\"";

    // A plain value fills the text up to the size, within its last element.
    text << "<NOTE id=\"pad\" text=\"";
    const auto padding = static_cast<int> (size) - static_cast<int> (text.getDataSize()) - 4 - closing.length();
    text << juce::String::repeatedString ("x", juce::jmax (0, padding)) << "\"/>" << closing;

    return text.toString();
}
} // namespace qvktest
