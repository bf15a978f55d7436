/*
 * Tests saving and restoring the processor's state through the host. It covers the block layout
 * getStateInformation writes, what setStateInformation and HostState::readStateBlock accept or
 * refuse, and how long the costliest accepted texts take to read. Helpers wrap XML in a state
 * block, optionally with a false length field, and restore it into a processor from
 * qvktest::makeProcessor. Other tests cover the bounded list of foreign serials, the
 * device_settings.xml file a save writes, and saves and restores made from threads other than the
 * message thread while that thread keeps writing.
 */
#include "support/ProcessorFixture.h"

#include "HostState.h"
#include "vok_ids.h"
#include "vok_device_finder.h"
#include "support/CommaDecimalLocale.h"
#include "support/CostliestXml.h"
#include "support/LargestSaveValues.h"
#include "support/LargestSaves.h"
#include "support/StateBlock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <iostream>
#include <optional>
#include <thread>

namespace IDs = VOK::IDs;

namespace
{
// Turns the support code's byte vector into a MemoryBlock; a given lengthField is written into the
// header in place of the usual value, as the zero, negative and oversized cases below need.
juce::MemoryBlock blockWithText (const juce::String& xml, std::optional<int> lengthField = std::nullopt)
{
    const auto bytes = qvktest::stateBlockWithText (xml.toStdString(), lengthField);
    return { bytes.data(), bytes.size() };
}

float value (const VOK::PluginProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

void restore (VOK::PluginProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int)block.getSize());
}

juce::File deviceSettingsFile (const VOK::PluginProcessor& processor)
{
    // The device list file lies inside the folder named by APPDATA_PATH, which is why the test
    // writing it deletes that folder first.
    return juce::File (processor.apvts.state[IDs::APPDATA_PATH].toString()).getChildFile ("device_settings.xml");
}

} // namespace

TEST (HostState, LeadingNumbersAreFiniteAndLocaleFree)
{
    // Switches the process to a comma-decimal locale for this test's scope, so a parse that
    // followed the locale would read "12,5" as 12.5.
    const qvktest::CommaDecimalLocale commaLocale;
    ASSERT_TRUE (commaLocale.isActive()) << qvktest::CommaDecimalLocale::name << " is missing: run tools/setup.sh";

    struct Case
    {
        const char* text;
        double value;
    };
    // Leading blanks are skipped and trailing text is ignored ("  42abc" gives 42). nan, inf and
    // the overflowing 1e999 give 0 rather than a non-finite value, and the comma ends the number,
    // so "12,5" gives 12.
    const Case cases[] = {
        { "127.5", 127.5 }, { "  42abc", 42.0 }, { "-3", -3.0 },   { "+7.25", 7.25 }, { ".5", 0.5 },
        { "abc", 0.0 },     { "", 0.0 },         { "nan", 0.0 },   { "inf", 0.0 },    { "-inf", 0.0 },
        { "1e999", 0.0 },   { "1e2", 100.0 },    { "12,5", 12.0 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (VOK::HostState::leadingNumber (c.text), c.value) << c.text;
}

TEST (HostState, ASavedBlockHasTheFrameworksLayoutOnOneLine)
{
    auto processor = qvktest::makeProcessor();
    juce::MemoryBlock block;
    processor->getStateInformation (block);

    // Eight header bytes plus the terminating zero at the least.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    // The four fixed header bytes, which match the int 0x21324356 as writeInt stores it
    // little-endian in the malformed-UTF-8 test below.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length at bytes 4 to 7 leaves out the terminator: a block of 9 + n bytes holds n
    // characters of text.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32)block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The text begins right after the eight header bytes and ends at the block's final zero.
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)));
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.contains ("<QVK "));
    EXPECT_TRUE (text.contains ("BRIGHTNESS_SCREEN_LED=\"0.5\""));
}

TEST (HostState, RestoreReadsTheSerialAndTheParameterValues)
{
    auto processor = qvktest::makeProcessor();
    // The lower-case root tag after a declaration still restores. The unknown id 99 is skipped,
    // and a PARAM with no value, nan or inf reads as 0.
    restore (*processor,
             blockWithText ("<?xml version=\"1.0\"?> <qvk SERIAL=\"SN42\" DEVICE_IP=\"10.0.0.1\">"
                            "<PARAM id=\"3\" value=\"127.5\"/><PARAM id=\"99\" value=\"1\"/>"
                            "<PARAM id=\"1\"/><PARAM id=\"2\" value=\"nan\"/><PARAM id=\"4\" value=\"inf\"/>"
                            "<PARAM id=\"0\" value=\"1\"/></qvk>"));

    EXPECT_FLOAT_EQ (value (*processor, "3"), 127.5f);
    EXPECT_FLOAT_EQ (value (*processor, "1"), 0.0f);
    EXPECT_FLOAT_EQ (value (*processor, "2"), 0.0f);
    EXPECT_FLOAT_EQ (value (*processor, "4"), 0.0f);
    EXPECT_FLOAT_EQ (value (*processor, "0"), 1.0f);
    EXPECT_EQ (processor->getSavedSerial(), "SN42");
    EXPECT_TRUE (processor->pushParamsOnReconnect);
    EXPECT_FALSE ((bool)processor->apvts.state[IDs::PLUGIN_INIT]) << "the project's values win over the device's";
    EXPECT_EQ (processor->apvts.state[IDs::DEVICE_IP].toString(), "") << "runtime state is not read back";

    // A save taken straight after the restore, with no message-loop pump, must already hold
    // parameter 3 at 127.5, and exactly once.
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    const auto reread = VOK::HostState::readStateBlock (saved.getData(), (int)saved.getSize(), "QVK");
    ASSERT_TRUE (reread.has_value());
    EXPECT_EQ (std::count (reread->parameterValues.begin(), reread->parameterValues.end(),
                           std::pair<juce::String, double> ("3", 127.5)),
               1)
        << "a save right after a restore shows the restored values";
}

TEST (HostState, RestoreWithoutASerialLeavesTheHandshakeAndPushAlone)
{
    auto processor = qvktest::makeProcessor();
    processor->setSavedSerial ("OLD");
    // A block without SERIAL clears the serial set beforehand instead of keeping it, and leaves
    // pushParamsOnReconnect false and PLUGIN_INIT true, while its parameter values still apply.
    restore (*processor, blockWithText ("<QVK><PARAM id=\"5\" value=\"12\"/></QVK>"));

    EXPECT_EQ (processor->getSavedSerial(), "");
    EXPECT_FALSE (processor->pushParamsOnReconnect);
    EXPECT_TRUE ((bool)processor->apvts.state[IDs::PLUGIN_INIT]);
    EXPECT_FLOAT_EQ (value (*processor, "5"), 12.0f);
}

TEST (HostState, AnErrorTextIsNeverTakenAsTheSerial)
{
    auto processor = qvktest::makeProcessor();
    // The text Error in SERIAL counts as no serial at all.
    restore (*processor, blockWithText ("<QVK SERIAL=\"Error\"><PARAM id=\"5\" value=\"12\"/></QVK>"));

    EXPECT_EQ (processor->getSavedSerial(), "");
    EXPECT_FALSE (processor->pushParamsOnReconnect);
}

TEST (HostState, ForeignSerialsAreListedOnceEachAndBounded)
{
    juce::ValueTree root ("QVK");
    constexpr int limit = VOK::DeviceFinder::mostForeignSerials;
    const auto longest = juce::String::repeatedString ("S", VOK::DeviceFinder::longestListedSerial);

    // listForeignSerial keeps each serial once, refuses one longer than longestListedSerial and
    // stops adding at mostForeignSerials. Three passes over limit + 10 serials leave exactly limit
    // children, with the first listed first and SN(limit-1) last, so later serials are dropped
    // rather than older ones evicted. Each serial sits in the SERIAL property of the child's first
    // child.
    VOK::DeviceFinder::listForeignSerial (root, longest + "S");
    EXPECT_EQ (root.getNumChildren(), 0) << "longer than any device's serial: not listed";

    for (int search = 0; search < 3; ++search)
        for (int device = 0; device < limit + 10; ++device)
            VOK::DeviceFinder::listForeignSerial (root, device == 0 ? longest : "SN" + juce::String (device));

    ASSERT_EQ (root.getNumChildren(), limit);
    EXPECT_EQ (root.getChild (0).getChild (0)[IDs::SERIAL].toString(), longest);
    EXPECT_EQ (root.getChild (limit - 1).getChild (0)[IDs::SERIAL].toString(), "SN" + juce::String (limit - 1));
}

TEST (HostState, TheLargestStateTheLinkCanLeaveRestores)
{
    // Each part the device link writes at its bound, in the characters the framework writes longest.
    constexpr int longestPageText = 64 * 1024;
    auto processor = qvktest::makeProcessor();
    auto& state = processor->apvts.state;

    // The framework's writer expands ampersands and double quotes into references, so these texts
    // make the saved text several times longer than their character counts.
    const auto pairedSerial = juce::String::repeatedString ("&", longestPageText);
    state.setProperty (IDs::SERIAL, pairedSerial, nullptr);
    state.setProperty (IDs::UDP_JSON_DATA_KNOBS, juce::String::repeatedString ("\"", longestPageText / 2), nullptr);
    state.setProperty (IDs::UDP_JSON_DATA_COMP, juce::String::repeatedString ("\"", longestPageText / 2), nullptr);
    // What a loaded preset of the largest size the store reads may leave beside the parameters.
    state.setProperty ("note", juce::String::repeatedString ("n", (int)VOK::HostState::largestAcceptedXml), nullptr);

    const auto longestListed = juce::String::repeatedString ("&", VOK::DeviceFinder::longestListedSerial - 2);
    // A two-digit index plus longestListedSerial - 2 characters keeps each serial distinct and
    // exactly at the listing bound.
    for (int i = 0; i < VOK::DeviceFinder::mostForeignSerials; ++i)
        VOK::DeviceFinder::listForeignSerial (state, juce::String (i).paddedLeft ('0', 2) + longestListed);

    // 64 listed devices, each named with ten of the highest code point, which the writer saves as
    // numeric references.
    for (int i = 0; i < 64; ++i)
        qvktest::addListedDevice (*processor, "192.0.2." + juce::String (100 + i),
                                  juce::String::repeatedString (juce::String::charToString (0x10ffff), 10));

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    std::cout << "largest saved state: " << block.getSize() / 1024 << " KiB" << std::endl;
    // Over 1 MiB, so the restore is tried beyond that size.
    EXPECT_GT (block.getSize(), 1024u * 1024u);

    auto restored = qvktest::makeProcessor();
    restore (*restored, block);
    // Compared by value because an empty serial would also result from a refused block.
    EXPECT_TRUE (restored->getSavedSerial() == pairedSerial) << "the restore refused the block";
}

// Fault: the framework writes every character outside ASCII, and every control character, as a
// numeric reference, and the reading bounds counted each one as four bytes: a project saved after
// the device had sent a large text of such characters restored nothing, not even its parameters.
class LargestSave : public ::testing::TestWithParam<const char*>
{
};

TEST_P (LargestSave, RestoresInFull)
{
    // largestSave builds and saves one named worst-case state; a non-empty problem means it could
    // not be built.
    const auto save = qvktest::largestSave (GetParam());
    ASSERT_TRUE (save.problem.isEmpty()) << save.problem;

    auto restored = qvktest::makeProcessor();
    restore (*restored, save.block);
    EXPECT_TRUE (restored->getSavedSerial() == save.serial);

    // A tolerance of 1e-3 allows for the values passing through the saved text.
    for (const auto& saved : qvktest::largestSaveParameters)
        EXPECT_NEAR (value (*restored, saved.id), saved.value, 1e-3) << saved.name;
}

// Names each case through qvktest::testNameOf so a failure shows which save it was.
INSTANTIATE_TEST_SUITE_P (HostState, LargestSave, ::testing::ValuesIn (qvktest::largestSaveNames),
                          [] (const auto& info) { return qvktest::testNameOf (info.param); });

TEST (HostState, MalformedUtf8InABlockIsReplacedNotTrusted)
{
    // A malformed byte just before the text's end would make the framework's string step over the
    // terminating zero; each one reads as U+FFFD instead.
    const std::string text = "<QVK SERIAL=\"SN4\xff\"><PARAM id=\"6\" value=\"33\"/></QVK>\xf0";
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // Written by hand so the text can hold invalid UTF-8: the header int, then the text's length,
    // then the bytes with no terminating zero.
    out.writeInt (0x21324356);
    out.writeInt ((int)text.size());
    out.write (text.data(), text.size());
    out.flush();

    const auto restore = VOK::HostState::readStateBlock (block.getData(), (int)block.getSize(), "QVK");
    ASSERT_TRUE (restore.has_value());
    // The \xff inside the serial becomes one U+FFFD (three bytes), and the trailing \xf0 does not
    // stop the PARAM before it from being read.
    EXPECT_EQ (restore->serial, juce::String (juce::CharPointer_UTF8 ("SN4\xef\xbf\xbd")));
    ASSERT_EQ (restore->parameterValues.size(), 1u);
    EXPECT_EQ (restore->parameterValues[0].second, 33.0);
}

// Fault: the framework's reader copies an attribute value whole for every character reference in
// it, so a block of escaped text took minutes to restore, on the thread the host restores on; it
// also recursed once for every level of nesting, until the stack ran out.
TEST (HostState, TextsTheReaderWouldTakeLongerThanLinearTimeOverAreRefused)
{
    // escapedText(2, 1) gives "x&amp;x&amp;"; plainBetween lengthens each value copy that every
    // reference costs the reader.
    const auto escapedText = [] (int references, int plainBetween) {
        return juce::String::repeatedString (juce::String::repeatedString ("x", plainBetween) + "&amp;", references);
    };
    constexpr auto bounds = VOK::HostState::stateReadingBounds;
    constexpr auto longest = static_cast<int> (bounds.longestEscapedValue);
    // manyNames(2) gives ' a0="" a1=""': distinct, empty attributes.
    const auto manyNames = [] (int count) {
        juce::String attributes;

        for (int i = 0; i < count; ++i)
            attributes << " a" << i << "=\"\"";

        return attributes;
    };

    struct Case
    {
        const char* name;
        juce::String xml;
        bool accepted;
    };
    // Each refused case lies one step past a bound, or hides a value or attributes behind a quote,
    // comment or text that a plain scan would misread. The accepted cases reach the bounds
    // exactly, so each limit is pinned from both sides.
    const Case cases[] = {
        { "references in a long value", "<QVK v=\"" + escapedText (300, 1000) + "\"/>", false },
        { "a value of references past the longest", "<QVK v=\"" + escapedText (longest + 1, 0) + "\"/>", false },
        { "a single-quoted value of references past the longest", "<QVK v='" + escapedText (longest + 1, 0) + "'/>",
          false },
        { "a single-quoted value whose references double quotes break up",
          "<QVK v='" + juce::String::repeatedString ("&amp;\"", longest / 2 + 1) + "'/>", false },
        { "numeric references decoding to more than the longest",
          "<QVK v=\"" + juce::String::repeatedString ("&#233;", longest / 2) + "x\"/>", false },
        { "references in values costing too much together",
          "<QVK a=\"" + escapedText (65536, 2) + "\" b=\"" + escapedText (65536, 2) + "\" c='" + escapedText (65536, 2)
              + "'/>",
          false },
        { "references in a value left open", "<QVK v=\"" + escapedText (300, 1000), false },
        { "a reference the reader reads to the next semicolon", "<QVK v=\"&x\" w=\";\"/>", false },
        { "a numeric reference without its semicolon", "<QVK v=\"&#x41\" w=\";\"/>", false },
        { "too many references", "<QVK>" + juce::String::repeatedString ("&lt;\"", bounds.references + 1) + "</QVK>",
          false },
        { "too many attributes", "<QVK" + manyNames (bounds.attributes + 1) + "/>", false },
        { "attributes in single quotes between two double quotes",
          "<QVK a='=\"'" + manyNames (bounds.attributes + 1).replace ("\"\"", "''") + " z='\"'/>", false },
        { "attributes after a double quote in text", "<QVK>=\"x\"\"<a" + manyNames (bounds.attributes + 1) + "/></QVK>",
          false },
        { "a value opened after a comment", "<QVK v=<!-- -->\"" + escapedText (longest + 1, 0) + "\"/>", false },
        { "deep nesting", juce::String::repeatedString ("<QVK>", 100000), false },
        { "every kind of reference",
          "<QVK v=\"&amp;&QUOT;&apos;&lt;&gt;&#65;&#x1F600;&#1114111;\" w='\"&amp;'>&amp;</QVK>", true },
        { "the costliest texts the device link leaves: a serial of U+FFFD, a state text of two-byte characters",
          "<QVK SERIAL=\"" + juce::String::repeatedString ("&#65533;", longest / 3) + "\" knobs=\""
              + juce::String::repeatedString ("&#233;", longest / 4) + "\" comp='"
              + juce::String::repeatedString ("&#xE9;", longest / 12) + "'/>",
          true },
        { "equals signs and single quotes in the values of a text in the form the framework writes",
          "<QVK a=\"" + juce::String::repeatedString ("='", bounds.attributes) + escapedText (longest / 2, 0)
              + "\" b=\"" + escapedText (longest / 2, 0) + "'\"/>",
          true },
        { "many references in short values",
          "<QVK a=\"" + escapedText (60000, 0) + "\" b=\"" + escapedText (60000, 0) + "\"/>", true },
        { "a long plain value", "<QVK v=\"" + juce::String::repeatedString ("x", 10 * 1024 * 1024) + "\"/>", true },
        { "as many attributes as accepted", "<QVK" + manyNames (bounds.attributes) + "/>", true },
    };

    for (const auto& c : cases)
    {
        // Each text gets the same header a saved block has, so only the XML decides acceptance.
        const auto block = blockWithText (c.xml);
        EXPECT_EQ (VOK::HostState::readStateBlock (block.getData(), (int)block.getSize(), "QVK").has_value(),
                   c.accepted)
            << c.name;
    }
}

TEST (HostState, TheCostliestAcceptedTextsAreReadQuickly)
{
    // The benchmark holds these to a second in a Release build. The deadline here leaves room for a
    // plain test build, and instrumented builds, which read up to two hundred times slower, widen it
    // by the factor by which they widen every test's time limit; it still lies far below what a reading growing with the
    // square of the text took, minutes in a Release build. The reading is timed by its own thread's
    // processor time, which a busy machine does not stretch as it stretches the time on the clock.
    constexpr double deadlineSeconds = 60.0 * QVK_TEST_TIMEOUT_SCALE;

    const auto timed = [] (auto&& read) {
        // Seconds and nanoseconds of this thread's processor time, joined into one double.
        const auto threadSeconds = [] {
            timespec now {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
            return static_cast<double> (now.tv_sec) + static_cast<double> (now.tv_nsec) / 1e9;
        };

        const auto start = threadSeconds();
        const bool accepted = read();
        return std::make_pair (accepted, threadSeconds() - start);
    };

    // The costliest text the state-block bounds accept, at the largest accepted state size.
    const auto block = blockWithText (
        qvktest::costliestAcceptedXml (VOK::HostState::largestAcceptedStateXml, VOK::HostState::stateReadingBounds));
    const auto [blockAccepted, blockSeconds] = timed (
        [&] { return VOK::HostState::readStateBlock (block.getData(), (int)block.getSize(), "QVK").has_value(); });
    EXPECT_TRUE (blockAccepted);
    EXPECT_LT (blockSeconds, deadlineSeconds);

    // Presets are read through parseUntrustedXml with the file bounds and their own largest size,
    // not as a block.
    const auto preset =
        qvktest::costliestAcceptedXml (VOK::HostState::largestAcceptedXml, VOK::HostState::fileReadingBounds);
    const auto [presetAccepted, presetSeconds] =
        timed ([&] { return VOK::HostState::parseUntrustedXml (preset) != nullptr; });
    EXPECT_TRUE (presetAccepted);
    EXPECT_LT (presetSeconds, deadlineSeconds);
}

// Fault: inside an element, a processing instruction followed by text sent the framework's reader
// round in an endless loop, and the host with it.
TEST (HostState, AProcessingInstructionPastTheDeclarationIsRefused)
{
    const auto read = [] (const juce::String& xml) {
        const auto block = blockWithText (xml);
        return VOK::HostState::readStateBlock (block.getData(), (int)block.getSize(), "QVK");
    };

    // The whole block is refused, so even the valid PARAM after the instruction is not read.
    EXPECT_FALSE (read ("<QVK><?x?>y<PARAM id=\"6\" value=\"33\"/></QVK>").has_value());
    // An instruction after the root element is refused as well.
    EXPECT_FALSE (read ("<?xml version=\"1.0\"?><QVK/><?x?>").has_value());
    // A declaration with an encoding, then a newline before the root, is accepted.
    EXPECT_TRUE (
        read ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QVK><PARAM id=\"6\" value=\"33\"/></QVK>").has_value());
}

TEST (HostState, ALengthFieldLargerThanTheDataRestoresWhatIsThere)
{
    auto processor = qvktest::makeProcessor();
    // The header claims 100000 bytes, but far fewer follow; the restore still reads the text that
    // is there.
    restore (*processor, blockWithText ("<QVK><PARAM id=\"6\" value=\"33\"/></QVK>", 100000));
    EXPECT_FLOAT_EQ (value (*processor, "6"), 33.0f);
}

TEST (HostState, BlocksThatAreNotOursChangeNothing)
{
    // A fixed seed gives the same megabyte of noise on every run.
    juce::Random random (7);
    juce::MemoryBlock noise (1024 * 1024);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    const auto good = blockWithText ("<QVK SERIAL=\"X1\"><PARAM id=\"1\" value=\"9\"/></QVK>");
    auto otherMagic = good;
    // Only the first byte differs from a valid block, so the header check alone must refuse it.
    static_cast<char*> (otherMagic.getData())[0] = 'X';

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    // Covers blocks too short to hold a length, lengths of zero and below, a wrong root tag and a
    // DTD entity that would supply the PARAM value.
    const Case cases[] = {
        { "empty", {} },
        { "8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "other magic", otherMagic },
        { "zero length", blockWithText ("<QVK SERIAL=\"X1\"/>", 0) },
        { "negative length", blockWithText ("<QVK SERIAL=\"X1\"/>", -5) },
        { "not XML", blockWithText ("this is not xml") },
        { "other root", blockWithText ("<Other SERIAL=\"X1\"><PARAM id=\"1\" value=\"9\"/></Other>") },
        { "entity", blockWithText (
                        "<!DOCTYPE QVK [<!ENTITY a \"9\">]><QVK SERIAL=\"X1\"><PARAM id=\"1\" value=\"&a;\"/></QVK>") },
        { "random megabyte", noise },
    };

    for (const auto& c : cases)
    {
        // A fresh processor per case: no case may change its tree, serial or push flag.
        auto processor = qvktest::makeProcessor();
        const auto before = processor->apvts.copyState();

        processor->setStateInformation (c.block.getData(), (int)c.block.getSize());

        EXPECT_TRUE (processor->apvts.copyState().isEquivalentTo (before)) << c.name;
        EXPECT_EQ (processor->getSavedSerial(), "") << c.name;
        EXPECT_FALSE (processor->pushParamsOnReconnect) << c.name;
    }
}

TEST (HostState, SavingWritesTheDeviceListFileOnlyWhileDevicesAreKnown)
{
    auto processor = qvktest::makeProcessor();
    const auto file = deviceSettingsFile (*processor);
    // Removes the folder above the file's folder, so the save must make both again.
    file.getParentDirectory().getParentDirectory().deleteRecursively();

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    // With no listed devices, a save writes no file.
    EXPECT_FALSE (file.exists());

    qvktest::addListedDevice (*processor, "192.0.2.11", "SN1");
    qvktest::addListedDevice (*processor, "192.0.2.12", "SN2");
    processor->apvts.state.setProperty (IDs::SERIAL, "SN2", nullptr);
    processor->getStateInformation (block);

    ASSERT_TRUE (file.existsAsFile()) << "the folder and its parents are made when needed";
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    // Root VOKState with DEVICE_IP as the first attribute and SERIAL as the second, then a
    // DEVICE_IP_LIST child holding the devices in the order they were added.
    EXPECT_EQ (xml->getTagName(), "VOKState");
    EXPECT_EQ (xml->getAttributeName (0), "DEVICE_IP");
    EXPECT_EQ (xml->getAttributeName (1), "SERIAL");
    EXPECT_EQ (xml->getStringAttribute ("SERIAL"), "SN2");
    auto* list = xml->getChildByName ("DEVICE_IP_LIST");
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->getNumChildElements(), 2);
    EXPECT_EQ (list->getChildElement (1)->getStringAttribute ("DEVICE_IP"), "192.0.2.12");
}

TEST (HostState, HostThreadsSaveAndRestoreWithoutTouchingTheLiveTree)
{
    auto processor = qvktest::makeProcessor();
    const auto block = blockWithText ("<QVK><PARAM id=\"4\" value=\"88\"/></QVK>");

    juce::MemoryBlock savedOnHostThread;
    // Restores and saves on a thread that is not the message thread.
    std::thread host ([&] {
        processor->setStateInformation (block.getData(), (int)block.getSize());
        processor->getStateInformation (savedOnHostThread);
    });
    host.join();

    // The save on that thread already holds the restored 88, although the parameter itself changes
    // only once the message loop runs.
    const auto reread =
        VOK::HostState::readStateBlock (savedOnHostThread.getData(), (int)savedOnHostThread.getSize(), "QVK");
    ASSERT_TRUE (reread.has_value());
    EXPECT_EQ (std::count (reread->parameterValues.begin(), reread->parameterValues.end(),
                           std::pair<juce::String, double> ("4", 88.0)),
               1);

    EXPECT_TRUE (qvktest::pumpUntil ([&] { return value (*processor, "4") == 88.0f; }, 2000))
        << "applied on the message thread";

    // Saves taken while the message thread keeps writing are whole blocks.
    std::atomic<bool> stop { false };
    std::atomic<int> unreadable { 0 };
    // Saves in a loop while the main thread rewrites UDP_JSON_DATA_KNOBS and pumps; a block torn
    // by a concurrent write would fail to read and add to the count.
    std::thread saver ([&] {
        while (! stop)
        {
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
            unreadable += VOK::HostState::readStateBlock (saved.getData(), (int)saved.getSize(), "QVK") ? 0 : 1;
        }
    });

    for (int i = 0; i < 300; ++i)
    {
        processor->apvts.state.setProperty (IDs::UDP_JSON_DATA_KNOBS, juce::String (i), nullptr);
        qvktest::pumpFor (1);
    }

    stop = true;
    // Joining also makes the saver's last increment visible before the count is checked.
    saver.join();
    EXPECT_EQ (unreadable.load(), 0);
}
