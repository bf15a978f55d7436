/*
 * Table-driven tests of the readers for device answers: discovery replies, text from raw bytes,
 * /dinfo serials, ports and identity, knob request texts, the split of state datagrams, and JSON
 * nesting and number limits. Each table pairs an input with the reading it must give. Each failure
 * message prints the input, so one bad case can be found among many.
 */
#include "KnobBatchProcessor.h"
#include "vok_device_answers.h"
#include "vok_text_from_bytes.h"
#include "support/CommaDecimalLocale.h"

#include <gtest/gtest.h>

namespace Answers = VOK::DeviceAnswers;

namespace
{
// Passes the string's size along with its data, so zero bytes inside the answer reach the reader.
// The device name defaults to "QVK".
std::optional<juce::String> discovery (const std::string& bytes, const juce::String& name = "QVK")
{
    return Answers::serialFromDiscoveryAnswer (bytes.data(), bytes.size(), name);
}

// A literal's bytes, zero bytes inside it included.
template <size_t size>
std::string bytesOf (const char (&literal)[size])
{
    // size - 1 drops only the literal's own terminating zero; building from a plain char pointer
    // would stop at the first inner zero.
    return std::string (literal, size - 1);
}

juce::String paddedTo (juce::String text, int length)
{
    // Appends 'x' until the length is reached; a longer text is returned unchanged.
    while (text.length() < length)
        text << "x";

    return text;
}
} // namespace

TEST (DiscoveryAnswer, AcceptsTheNameOnlyAsAWholeWord)
{
    struct Case
    {
        const char* text;
        bool accepted;
    };
    // Adjacent letters or digits reject the name, while punctuation, blanks or the end of the text
    // accept it. Matching is case-sensitive, and a rejected occurrence does not stop a later whole
    // word from matching.
    const Case cases[] = {
        { "QVK: \"ABCDE12345\"", true },
        { "QVK-2: \"ABCDE12345\"", true },
        { "(QVK): \"ABCDE12345\"", true },
        { "QVK", true },
        { "QVKX: \"ABCDE12345\"", false },
        { "QVK2: \"ABCDE12345\"", false },
        { "AQVK: \"ABCDE12345\"", false },
        { "qvk: \"ABCDE12345\"", false },
        { "", false },
        { "QVKX then QVK: \"ABCDE12345\"", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (discovery (c.text).has_value(), c.accepted) << c.text;

    EXPECT_FALSE (discovery ("QVK: \"ABCDE12345\"", "").has_value()) << "an empty device name accepts nothing";
}

TEST (DiscoveryAnswer, SerialStandsThreeCharactersAfterTheFirstColon)
{
    struct Case
    {
        std::string bytes;
        const char* serial;
    };
    // In the first case the colon is at index 3, so the serial starts at index 6 and its ten
    // characters stop before the closing quote.
    const Case cases[] = {
        { "QVK: \"ABCDE12345\"", "ABCDE12345" },
        { "QVK a: ABCDEFGHIJKLMN", "BCDEFGHIJK" },           // colon at index 5: the serial is characters 8 to 17
        { "QVK ABCDEFGHIJKLMNOP", "K ABCDEFGH" },            // no colon: characters 2 to 11
        { "QVK: \"AB", "AB" },                               // cut short where the text ends
        { "QVK:", "" },                                      // ends before the serial: listed with an empty serial
        { std::string ("QVK: \"ABC\0DEFGHIJ", 16), "ABC" },  // a zero byte ends the text
        { "QVK: \"ABCDE1234\xff", "ABCDE1234\xef\xbf\xbd" }, // a malformed last byte is one character
    };

    for (const auto& c : cases)
    {
        const auto serial = discovery (c.bytes);
        // ASSERT ends the test at the first case with no serial, since dereferencing an empty
        // optional would be undefined.
        ASSERT_TRUE (serial.has_value()) << c.bytes;
        EXPECT_EQ (*serial, juce::String (juce::CharPointer_UTF8 (c.serial))) << c.bytes;
    }
}

TEST (OutsideText, MalformedUtf8BecomesReplacementCharacters)
{
    struct Case
    {
        std::string bytes;
        const char* text; // as well-formed UTF-8
    };
    // In the ill-formed cases the expected text has one replacement character for each byte of the
    // bad sequence; for example, three surrogate bytes give three replacement characters.
    const Case cases[] = {
        { "plain", "plain" },
        { "caf\xc3\xa9 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xf0\x9f\x8e\xb5" }, // two, three and four bytes are kept
        { "a\xff", "a\xef\xbf\xbd" },                                       // a lead byte no character has
        { "ab\xf0\x9f", "ab\xef\xbf\xbd\xef\xbf\xbd" },                     // cut short at the end
        { "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd" },                         // an overlong form
        { "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },         // a surrogate
        { "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // past U+10FFFF
        { "\xe2\x80x", "\xef\xbf\xbd\xef\xbf\xbdx" },                               // a continuation missing
        { std::string ("a\0b", 3), "a" },                                           // a zero byte ends the text
        { "\xef\xbb\xbfmarked", "marked" },          // a UTF-8 byte-order mark is skipped
        { std::string ("\xff\xfeO\0K\0", 6), "OK" }, // UTF-16 with its byte-order mark
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (VOK::textFromBytes (c.bytes.data(), c.bytes.size()), juce::String (juce::CharPointer_UTF8 (c.text)))
            << c.bytes;
}

TEST (DiscoveryAnswer, OnlyTheFirst511BytesCount)
{
    // With 505 dots and a blank, the name sits at indices 506 to 508 and the colon at 509, all
    // inside the first 511 bytes. Five dashes move the name to index 510, so its last letters fall
    // outside.
    const std::string padding (505, '.');
    EXPECT_TRUE (discovery (padding + " QVK:").has_value());
    EXPECT_FALSE (discovery (padding + "-----QVK:").has_value()) << "the name starts past byte 511";
}

TEST (InfoPages, SerialFromDinfo)
{
    const juce::String marker = "SNR: \"";
    struct Case
    {
        juce::String answer;
        const char* serial;
        bool broken;
    };
    // The same page read at 200 characters is cut to 199 and read as broken, yet the bare text
    // "Error" is not broken, so length alone does not decide the flag. A marker with no closing
    // quote, or no marker at all, gives "Error" without the flag.
    const Case cases[] = {
        { paddedTo ("HTTP/1.1 200 OK\r\n\r\n{\"name\": \"QVK\", " + marker + "SN00000042\"}", 200), "SN00000042",
          false },
        { paddedTo ("HTTP/1.1 200 OK\r\n\r\n{\"name\": \"QVK\", " + marker + "SN00000042\"}", 199), "Error", true },
        { paddedTo (marker + "\"", 200), "", false },
        { paddedTo (marker + "SN0000", 200).replace ("\"", "'").replace ("SNR: '", marker), "Error", false },
        { paddedTo ("x Error 404 " + marker + "SN00000042\"", 200), "Error", true },
        { paddedTo ("no marker here", 200), "Error", false },
        { "Error", "Error", false },
    };

    for (const auto& c : cases)
    {
        const auto reading = Answers::serialFromInfoPage (c.answer);
        EXPECT_EQ (reading.serial, c.serial) << c.answer;
        EXPECT_EQ (reading.pageLooksBroken, c.broken) << c.answer;
    }
}

TEST (InfoPages, PortFromInfo)
{
    using Kind = Answers::PortReading::Kind;
    struct Case
    {
        const char* answer;
        Kind kind;
        int port;
    };
    // The expectations show five characters read from a fixed offset past the key. "8080," gives
    // 8080, and "none}" gives 0 while keeping the port kind.
    const Case cases[] = {
        { "HTTP/1.1 200 OK\r\n\r\n{\"port\": 8080, \"x\": 1}", Kind::port, 8080 },
        { "HTTP/1.1 200 OK\r\n\r\n{\"port\":  12345}", Kind::port,
          1234 }, // the five characters start at the second blank
        { "HTTP/1.1 200 OK\r\n\r\n{\"port\": 50001}", Kind::port, 50001 },
        { "HTTP/1.1 200 OK\r\n\r\n{\"port\": none}", Kind::port, 0 },
        { "HTTP/1.1 200 OK\r\n\r\n{\"po\": 1}", Kind::noPort, -1 },
        { "HTTP/1.1 500 Oops\r\n\r\n{\"port\": 8080}", Kind::noPort, -1 },
        { "port\": 8080", Kind::noPort, -1 }, // at the very first character
        { "xx port", Kind::empty, 0 },
        { "", Kind::noPort, -1 },
    };

    for (const auto& c : cases)
    {
        const auto reading = Answers::portFromInfoPage (c.answer);
        EXPECT_EQ (reading.kind, c.kind) << c.answer;
        EXPECT_EQ (reading.port, c.port) << c.answer;
    }
}

TEST (InfoPages, IdentityOfTheDeviceAtTheAddress)
{
    const auto page = paddedTo ("HTTP/1.1 200 OK\r\n\r\n{\"name\": \"QVK\", SNR: \"SN00000042\"}", 220);
    struct Case
    {
        juce::String answer;
        const char* name;
        const char* serial;
        int result;
        bool broken;
    };
    // Result 1 when the name matches and the serial matches or is empty, 2 when only the serial
    // differs, and -1 when the name differs or the page looks broken. An empty name with an empty
    // serial still gives 1.
    const Case cases[] = {
        { page, "QVK", "SN00000042", 1, false },
        { page, "QVK", "", 1, false },
        { page, "QVK", "SN99999999", 2, false },
        { page, "XYZ", "SN00000042", -1, false },
        { page, "", "", 1, false },
        { page.substring (0, 199), "QVK", "", -1, true },
        { "x404" + page, "QVK", "", -1, true },
    };

    for (const auto& c : cases)
    {
        const auto reading = Answers::identityFromInfoPage (c.answer, c.name, c.serial);
        EXPECT_EQ (reading.result, c.result) << c.answer << " / " << c.name << " / " << c.serial;
        EXPECT_EQ (reading.pageLooksBroken, c.broken) << c.answer;
    }
}

TEST (KnobRequests, ValueTextsUseSixSignificantDigitsAndAFullStop)
{
    // A host may run with a locale whose decimal separator is a comma; the device never sees it.
    const qvktest::CommaDecimalLocale commaLocale;
    // Without the locale, the cases would pass while never testing a comma separator, so the test
    // stops here.
    ASSERT_TRUE (commaLocale.isActive()) << qvktest::CommaDecimalLocale::name << " is missing: run tools/setup.sh";

    struct Case
    {
        float value;
        const char* text;
    };
    // 127.504 keeps all six significant digits, and 100 is written with no trailing fraction.
    const Case cases[] = {
        { 127.5f, "127.5" }, { 100.0f, "100" }, { 0.01f, "0.01" }, { 254.99f, "254.99" },
        { 0.0f, "0" },       { 1.0f, "1" },     { 255.0f, "255" }, { 127.504f, "127.504" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (KnobBatchProcessor::valueText (c.value), c.text) << c.value;
}

TEST (KnobRequests, PairsLeaveInAscendingIdOrder)
{
    KnobBatchProcessor::Batch batch;
    // Inserted as 6, 2, 0, the pairs still leave as 0, 2, 6.
    batch["6"] = "64.5";
    batch["2"] = "10";
    batch["0"] = "1";

    EXPECT_EQ (KnobBatchProcessor::requestPath (batch), "/knob?0/1/2/10/6/64.5");
}

TEST (StateFrames, AreCutAtTheFirstBoundaryWithTheDevicesOddOffsets)
{
    struct Case
    {
        const char* what;
        std::string datagram;
        juce::String knobs, comp;
    };

    // The cut is at the first "]],". knobs is the text through "]]" followed by }", and comp is
    // "{" followed by the text from one character after the comma. With no blank after the comma,
    // the skipped character is the key's quote, hence {comp": 2}.
    const Case cases[] {
        { "the device's own form", "{\"knobs\": [[12.5,0,0,0,1],[40,0,0,0,0]], \"comp\": 2}",
          "{\"knobs\": [[12.5,0,0,0,1],[40,0,0,0,0]]}\"", "{\"comp\": 2}" },
        { "no blank after the comma: the comp key loses its quote", "{\"knobs\": [[1,0,0,0,0]],\"comp\": 2}",
          "{\"knobs\": [[1,0,0,0,0]]}\"", "{comp\": 2}" },
        { "only the first boundary counts", "{\"knobs\": [[1]], \"comp\": [[2]], \"x\": 3}", "{\"knobs\": [[1]]}\"",
          "{\"comp\": [[2]], \"x\": 3}" },
        { "the text ends at the first zero byte", bytesOf ("{\"knobs\": [[1]], \"comp\": 2}\0]], junk"),
          "{\"knobs\": [[1]]}\"", "{\"comp\": 2}" },
        { "the boundary ends the datagram", "[[1]],", "[[1]]}\"", "{" },
    };

    for (const auto& c : cases)
    {
        const auto frame = Answers::splitStateFrame (c.datagram.data(), c.datagram.size());
        ASSERT_TRUE (frame.has_value()) << c.what;
        EXPECT_EQ (frame->knobs, c.knobs) << c.what;
        EXPECT_EQ (frame->comp, c.comp) << c.what;
    }
}

TEST (StateFrames, WithoutABoundaryBeforeTheFirstZeroByteThereIsNoFrame)
{
    // The first text has a blank between "]]" and the comma, and in the second a zero byte ends
    // the text before any boundary, so neither holds "]],".
    for (const auto& datagram :
         { std::string ("{\"knobs\": [[1]] , \"comp\": 2}"), bytesOf ("{\"knobs\": [[1]]\0]], x"), std::string() })
        EXPECT_FALSE (Answers::splitStateFrame (datagram.data(), datagram.size()).has_value()) << datagram;
}

TEST (StateFrames, EachByteIsOneCharacter)
{
    // Bytes above 127 are Latin-1, not the start of UTF-8 sequences: a stray byte cannot shift the cut.
    const auto datagram = bytesOf ("[[\xe9\xc3]], \xff");
    const auto frame = Answers::splitStateFrame (datagram.data(), datagram.size());

    ASSERT_TRUE (frame.has_value());
    EXPECT_EQ (frame->knobs, juce::String (juce::CharPointer_UTF8 ("[[\xc3\xa9\xc3\x83]]}\"")));
    EXPECT_EQ (frame->comp, juce::String (juce::CharPointer_UTF8 ("{\xc3\xbf")));
}

TEST (JsonNesting, CountsArraysAndObjectsButNothingInsideStrings)
{
    struct Case
    {
        juce::String text;
        int depth;
    };

    // Depth is the deepest count of open brackets and braces outside strings. The device's own
    // form gives 3: the brace and two brackets. Its trailing quote opens a string that holds
    // nothing.
    const Case cases[] {
        { "", 0 },
        { "42", 0 },
        { "{\"knobs\": [[1,0,0,0,0],[2,0,0,0,0]]}\"", 3 },
        { "[[[[[[[[[]]]]]]]]]", 9 },
        { "{\"a\": \"[[[[[[[[[[\"}", 1 },
        { "{\"a\": \"\\\"[[[[[[[[[[\"}", 1 },      // an escaped quote does not end the string
        { "{\"a\": \"\\\\\", \"b\": [[[]]]}", 4 }, // an escaped backslash does
        { "]]]]][[", 2 },                          // stray closers do not go below zero
        // The reader also takes single-quoted strings, and each kind ends only at its own quote.
        { "{\"knobs\": [['\"', [[[[[[[[[]]]]]]]]]]], \"comp\": 2}", 12 },
        { "{\"a\": '[[[[[[[[[[', \"b\": '\\'[[['}", 1 },
        { "{\"a\": \"'\", \"b\": [[[]]]}", 4 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Answers::jsonNestingDepth (c.text), c.depth) << c.text;

    // The device's real frame must stay within the accepted depth, or every state frame would be
    // refused.
    EXPECT_LE (Answers::jsonNestingDepth ("{\"knobs\": [[1,0,0,0,0]]}\""), Answers::deepestAcceptedJson);
}

TEST (JsonNesting, NumbersLongerThanTheReadersIntegerAreRefused)
{
    const juce::String eighteen { "123456789012345678" }, nineteen { "1234567890123456789" };

    struct Case
    {
        juce::String text;
        bool taken;
    };
    // A run of eighteen digits is taken and nineteen is refused. Digits inside either kind of
    // string are text and do not count toward a run.
    const Case cases[] {
        { "{\"knobs\": [[" + eighteen + ",0,0,0,1]]}", true },
        { "{\"knobs\": [[" + nineteen + ",0,0,0,1]]}", false },
        { "{\"knobs\": [[-" + nineteen + ".5,0,0,0,1]]}", false }, // the reader overflows before it sees the point
        { "{\"knobs\": [[\"" + nineteen + nineteen + "\",0,0,0,1]]}", true }, // digits in a string are text
        { "{\"a\": " + eighteen + "\"x\"" + eighteen + "}", true },           // a string ends a run
        { "{\"knobs\": [[1e-999999999,0,0,0,1]]}", true },
        { "{\"knobs\": [[1E+9999999999,0,0,0,1]]}", false }, // the exponent's integer overflows
        { "{\"knobs\": [[2e1234567890,0,0,0,1]]}", false },
        // The reader takes what follows a minus as a digit, so a text there starts it at up to a million.
        { "{\"knobs\": [[-" + juce::String::charToString (0xfffd) + eighteen + ",0,0,0,1]]}", false },
        { "{\"knobs\": [[-x,0,0,0,1]]}", false },
        { "{\"knobs\": [[-\"5\",0,0,0,1]]}", false },
        { "{\"knobs\": [[1,0,0,0,1]]} -", false },
        { "{\"knobs\": [[- " + eighteen + ",-1e-5,0,0,1]]}", true }, // white space after the minus is skipped
        { "{\"knobs\": [['\"', " + nineteen + "]]}", false },        // a double quote inside a single-quoted string
        { "{\"knobs\": [['" + nineteen + "',0,0,0,1]]}", true },
        { "{\"knobs\": [[-'5',0,0,0,1]]}", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Answers::jsonReaderCanTake (c.text), c.taken) << c.text;

    // Splitting looks only for the boundary, so this frame splits. Parsing refuses it because of
    // its nineteen-digit number.
    const std::string datagram = "{\"knobs\": [[" + nineteen.toStdString() + ",0,0,0,1]], \"comp\": 1}";
    EXPECT_TRUE (Answers::splitStateFrame (datagram.data(), datagram.size()).has_value());
    EXPECT_FALSE (Answers::parseableStateFrame (datagram.data(), datagram.size()).has_value())
        << "the port hands it on as a heartbeat only";
}
