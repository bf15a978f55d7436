/*
 * Tests the preset store that each processor owns: what a save writes, how the chosen file becomes
 * a preset name, which names are refused, how the folder is listed, and what a load takes from a
 * file and what it keeps from the running state. Each test runs on a fresh processor whose presets
 * folder is emptied first, so file counts and listings see only what that test wrote. Tests write
 * raw files with writePreset or save through the store, then call loadPreset, savePreset or
 * getAllPresets. They judge the result by raw parameter values, the state tree's properties and
 * children, and what reads back from disk.
 */
#include "support/LargestSaveValues.h"
#include "support/LargestSaves.h"
#include "support/ProcessorFixture.h"

#include "HostState.h"
#include "vok_ids.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace IDs = VOK::IDs;

namespace
{
struct PresetFixture : ::testing::Test
{
    // Runs before each test: makes the processor, points the store at its preset manager, then
    // wipes and recreates the presets folder so no file from an earlier run shows up in a listing
    // or a file count.
    void SetUp() override
    {
        processor = qvktest::makeProcessor();
        // Non-owning: the manager belongs to the processor, so store stays valid only while
        // processor lives.
        store = processor->presetManager.get();
        store->presetsDirectory.deleteRecursively();
        store->presetsDirectory.createDirectory();
    }

    // Removes every file the test wrote; the processor itself goes when the fixture's unique_ptr
    // is destroyed.
    void TearDown() override { store->presetsDirectory.deleteRecursively(); }

    // Creates missing parent folders first, so nested paths such as "Pads/A.fxb" can be written,
    // then overwrites any existing file with the text.
    void writePreset (const juce::String& relativePath, const juce::String& content) const
    {
        const auto file = store->presetsDirectory.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (content);
    }

    // Takes a value in the parameter's own range and normalises it before handing it to the host.
    // For example, 55.5 on the 0 to 255 range becomes about 0.2176.
    void setValue (const char* id, float raw) const
    {
        auto* parameter = processor->apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
    }

    // Reads the denormalised atomic value, the same number setValue was given, after any snapping
    // or clamping by the parameter.
    float value (const char* id) const { return processor->apvts.getRawParameterValue (id)->load(); }

    void addListedDevice (const juce::String& ip, const juce::String& serial) const
    {
        qvktest::addListedDevice (*processor, ip, serial);
    }

    // Each call appends a separate SERIAL_ARRAY holding one item directly under the root, so two
    // calls leave two such children.
    void addForeignSerial (const juce::String& serial) const
    {
        juce::ValueTree item (IDs::SERIAL_ARRAY_ITEM);
        item.setProperty (IDs::SERIAL, serial, nullptr);
        juce::ValueTree entry (IDs::SERIAL_ARRAY);
        entry.appendChild (item, nullptr);
        processor->apvts.state.appendChild (entry, nullptr);
    }

    // Counts direct children of the root only; nested nodes of the same type are not counted.
    int countChildren (const juce::Identifier& type) const
    {
        int count = 0;
        for (const auto& child : processor->apvts.state)
            count += child.hasType (type) ? 1 : 0;
        return count;
    }

    std::unique_ptr<VOK::PluginProcessor> processor;
    Service::PresetManager* store = nullptr;
};

// A full QVK file with link properties, seven of the nine parameters (id 5 is absent), two serial
// arrays and a device list. The load test uses it to show that only parameter values come from a
// file.
const char* fullPreset =
    "<QVK presetName=\"x\" BRIGHTNESS_SCREEN_LED=\"10\" DEVICE_IP=\"10.9.9.9\" SERIAL=\"EVIL\" CONNECTION=\"1\">"
    "<PARAM id=\"0\" value=\"1\"/><PARAM id=\"1\" value=\"11\"/><PARAM id=\"2\" value=\"22\"/>"
    "<PARAM id=\"3\" value=\"33\"/><PARAM id=\"4\" value=\"44\"/>"
    "<PARAM id=\"6\" value=\"66\"/><PARAM id=\"7\" value=\"77\"/><PARAM id=\"qvk_style_green\" value=\"0\"/>"
    "<SERIAL_ARRAY><SERIAL_ARRAY_ITEM SERIAL=\"A\"/></SERIAL_ARRAY>"
    "<SERIAL_ARRAY><SERIAL_ARRAY_ITEM SERIAL=\"B\"/></SERIAL_ARRAY>"
    "<DEVICE_IP_LIST><DEVICE_IP DEVICE_IP=\"10.9.9.9\" SERIAL=\"EVIL\"/></DEVICE_IP_LIST></QVK>";
} // namespace

// Fills the state with things that must not reach disk (a listed device, two serial arrays, an
// override child) and checks that the saved file holds only PARAM elements. The chosen "Init.xml"
// is saved as "Init.fxb" under the name "Init".
TEST_F (PresetFixture, SavingWritesTheSoundSettingsOnly)
{
    addListedDevice ("192.0.2.11", "SN1");
    addForeignSerial ("F1");
    addForeignSerial ("F2");
    // The state's children begin with the nine PARAM nodes, so child 1 is a parameter node, and
    // the override must be stripped from it on save.
    processor->apvts.state.getChild (1).appendChild (juce::ValueTree (IDs::MANUAL_OVERRIDE), nullptr);
    setValue ("5", 55.5f);

    EXPECT_EQ (store->savePreset (store->presetsDirectory.getChildFile ("Init.xml")), "Init");

    const auto file = store->presetsDirectory.getChildFile ("Init.fxb");
    ASSERT_TRUE (file.existsAsFile());
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QVK");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Init");
    // Nine: the eight numbered parameters plus qvk_style_green; neither the serial arrays nor the
    // device list are written.
    EXPECT_EQ (xml->getNumChildElements(), 9);

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumChildElements(), 0) << "no override children";
    }

    for (const auto& id : Service::runtimeProperties())
        EXPECT_FALSE (xml->hasAttribute (id.toString())) << id.toString();

    // 55.5 lies on the 0.01 grid, so it survives the save exactly.
    EXPECT_EQ (xml->getChildByAttribute ("id", "5")->getDoubleAttribute ("value"), 55.5);
}

// A file inside the presets folder keeps its subfolder in the name. A file outside the folder
// keeps only its base name and is written at the top level. Only the last extension is replaced,
// so "a.b.fxb" becomes "a.b".
TEST_F (PresetFixture, TheChosenFolderDecidesTheName)
{
    struct Case
    {
        juce::File chosen;
        const char* name;
        const char* written;
    };
    const Case cases[] = {
        { store->presetsDirectory.getChildFile ("Pads/Warm Pad.xml"), "Pads/Warm Pad", "Pads/Warm Pad.fxb" },
        { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("elsewhere/Warm Pad.xml"),
          "Warm Pad", "Warm Pad.fxb" },
        { store->presetsDirectory.getChildFile ("a.b.fxb"), "a.b", "a.b.fxb" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (store->savePreset (c.chosen), c.name);
        EXPECT_TRUE (store->presetsDirectory.getChildFile (c.written).existsAsFile()) << c.written;
    }
}

// Fault: "a\\b" was saved, but the listing reads "\\" as "/" and never showed it, so the preset could
// be neither loaded nor deleted from the list. One rule decides for save, load, delete and listing.
TEST_F (PresetFixture, WhatSavesIsListedUnderItsNameAndWhatCouldNotBeListedIsNotSaved)
{
    // deep (n) gives n nested "d/" folders and then "x". deep (16) is accepted and deep (17)
    // refused, so sixteen folders is the limit.
    const auto deep = [] (int folders) { return juce::String::repeatedString ("d/", folders) + "x"; };
    // 255 bytes with "_temp", eight hex digits and ".fxb": the name of the file written first.
    const auto longest = juce::String::repeatedString ("n", 238);
    // Every name short enough, but the path longer than the system opens.
    const auto longFolders = juce::String::repeatedString (juce::String::repeatedString ("f", 250) + "/", 16) + "x";

    struct Case
    {
        juce::String chosen; // below the presets folder
        juce::String name;   // empty: refused
    };
    // The first five cases are accepted. The rest are refused: a backslash anywhere, seventeen
    // folders, one character over the longest name, a 256-character folder, the long repeated
    // non-ASCII name, and a path too long to open.
    const Case cases[] = {
        { "Pads/Warm.xml", "Pads/Warm" },
        { "~/Home.fxb", "~/Home" },
        { ".hidden.fxb", ".hidden" },
        { deep (16) + ".fxb", deep (16) },
        { longest + ".fxb", longest },
        { "a\\b.fxb", "" },
        { "x\\y/Warm.fxb", "" },
        { deep (17) + ".fxb", "" },
        { longest + "n.fxb", "" },
        { juce::String::repeatedString ("f", 256) + "/x.fxb", "" },
        { juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 130) + ".fxb", "" },
        { longFolders + ".fxb", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen.toStdString());
        // Resetting the current preset before each save lets a refused save show that it left the
        // store's current name alone.
        store->currentPreset = "Before";

        // The path is joined as plain text rather than through getChildFile, so "~", backslashes
        // and dots reach the store exactly as written.
        EXPECT_EQ (store->savePreset (juce::File (store->presetsDirectory.getFullPathName() + "/" + c.chosen)), c.name);

        if (c.name.isNotEmpty())
            EXPECT_TRUE (store->getAllPresets().contains (c.name));
        else
            EXPECT_EQ (store->currentPreset.toString(), "Before");
    }

    // Five is the number of accepted cases; each refused save must leave no file behind, temporary
    // ones included.
    EXPECT_EQ (store->presetsDirectory.findChildFiles (juce::File::findFiles, true).size(), 5)
        << "refused names write nothing";

    // Each name the save refuses must also be refused by the naming check and must map to no file,
    // so load and delete cannot reach a path that a save would not create.
    for (const auto& name :
         { juce::String(), juce::String ("a\\b"), juce::String ("a/../b"), juce::String ("./x"), juce::String ("a//b"),
           juce::String ("/x"), juce::String ("x/"), deep (17), longest + "n", longFolders })
    {
        EXPECT_TRUE (store->problemWithName (name).isNotEmpty()) << name;
        EXPECT_EQ (store->getPresetFile (name), juce::File()) << name;
    }
}

// A preset saved under the longest name the naming rule takes, beside the longest texts the device
// link can leave in the state, loads back in full.
TEST_F (PresetFixture, APresetSavedBesideTheLongestTextsLoadsBackInFull)
{
    // A second processor holding the largest texts the device link can leave. The fixture's store
    // then loads its file by name, so both managers read and write the same presets folder.
    const auto holder = qvktest::processorWithAllTheLongestTexts();
    ASSERT_NE (holder, nullptr);
    const auto name = holder->apvts.state[Service::PresetManager::presetNameProperty].toString();
    // The name goes through getPresetFile and back through savePreset unchanged, which shows the
    // longest name is taken in both directions.
    ASSERT_EQ (holder->presetManager->savePreset (holder->presetManager->getPresetFile (name)), name);

    store->loadPreset (name);
    EXPECT_EQ (store->currentPreset.toString(), name);

    // 1e-3 allows for the 0.01 snapping of float parameters.
    for (const auto& saved : qvktest::largestSaveParameters)
        EXPECT_NEAR (value (saved.id), saved.value, 1e-3) << saved.name;
}

// Fault: a preset from elsewhere may hold characters as they are that every later save writes as
// references; loaded, it left a state whose saves the host-state reader refused, so the project
// lost its settings at the next reload.
TEST_F (PresetFixture, APresetThatSavesWouldWriteAsTooManyReferencesLoadsNothing)
{
    // Five attributes, each 100000 repetitions of non-ASCII text, built so that later saves would
    // expand them as character references.
    juce::String attributes;

    for (int i = 0; i < 5; ++i)
        attributes << " text" << i << "=\""
                   << juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 100 * 1000) << "\"";

    writePreset ("Raw.fxb", "<QVK" + attributes + "><PARAM id=\"1\" value=\"99\"/></QVK>");
    setValue ("1", 12.0f);
    store->loadPreset ("Raw");
    // Parameter 1 stays at 12 rather than the file's 99: the whole file is refused, not applied in
    // part.
    EXPECT_FLOAT_EQ (value ("1"), 12.0f);

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    // The state left after the refused load must still pass the same reader the host uses when
    // reopening a project.
    EXPECT_TRUE (VOK::HostState::readStateBlock (block.getData(), (int)block.getSize(), "QVK").has_value());
}

// The listing descends into subfolders and sorts naturally and case-insensitively, so "preset 2"
// comes before "Preset 10". It takes only .fxb files, skipping text files and a folder whose name
// ends in .fxb.
TEST_F (PresetFixture, ListingIsRecursiveNaturalAndIgnoresOtherFiles)
{
    writePreset ("Preset 10.fxb", "<QVK/>");
    writePreset ("preset 2.fxb", "<QVK/>");
    writePreset ("Pads/A.fxb", "<QVK/>");
    writePreset ("notes.txt", "hello");
    store->presetsDirectory.getChildFile ("Folder.fxb").createDirectory();

    // A link back up the tree must not make the listing endless.
    ASSERT_EQ (symlink (store->presetsDirectory.getFullPathName().toRawUTF8(),
                        store->presetsDirectory.getChildFile ("Pads/loop").getFullPathName().toRawUTF8()),
               0);

    // "Pads/A" shows the subfolder in the name; the loop link adds nothing.
    EXPECT_EQ (store->getAllPresets(), juce::StringArray ({ "Pads/A", "preset 2", "Preset 10" }));
}

// Link properties, a listed device, a serial array and parameter 5 are set before loading, to show
// which of them the preset replaces.
TEST_F (PresetFixture, LoadingChangesTheSoundAndKeepsTheLink)
{
    processor->apvts.state.setProperty (IDs::DEVICE_IP, "192.0.2.11", nullptr);
    processor->apvts.state.setProperty (IDs::SERIAL, "SN1", nullptr);
    processor->apvts.state.setProperty (IDs::CONNECTION, true, nullptr);
    addListedDevice ("192.0.2.11", "SN1");
    addForeignSerial ("F1");
    setValue ("5", 123.0f);
    writePreset ("Full.fxb", fullPreset);

    store->loadPreset ("Full");
    const auto& state = processor->apvts.state;

    EXPECT_FLOAT_EQ (value ("1"), 11.0f);
    EXPECT_FLOAT_EQ (value ("7"), 77.0f);
    EXPECT_FLOAT_EQ (value ("0"), 1.0f);
    EXPECT_FLOAT_EQ (value ("qvk_style_green"), 0.0f);
    // The file has no id 5, so the earlier value 123 is not kept.
    EXPECT_FLOAT_EQ (value ("5"), 0.0f) << "a parameter the preset lacks takes its default";

    EXPECT_EQ (state.getType().toString(), "QVK");
    // The file's DEVICE_IP, SERIAL and CONNECTION are ignored; the running values remain.
    EXPECT_EQ (state[IDs::DEVICE_IP].toString(), "192.0.2.11");
    EXPECT_EQ (state[IDs::SERIAL].toString(), "SN1");
    EXPECT_TRUE ((bool)state[IDs::CONNECTION]);
    EXPECT_EQ (state["presetName"].toString(), "Full");

    const auto list = state.getChildWithName (IDs::DEVICE_IP_LIST);
    ASSERT_EQ (list.getNumChildren(), 1);
    EXPECT_EQ (list.getChild (0)[IDs::SERIAL].toString(), "SN1");
    EXPECT_EQ (countChildren (IDs::DEVICE_IP_LIST), 1);
    // Of the file's two serial arrays none is taken, and the single one added before the load
    // survives.
    EXPECT_EQ (countChildren (IDs::SERIAL_ARRAY), 1) << "the file's serial arrays are dropped, the running ones kept";
    // ValueTree equality here means the same shared node, so the store has to rebind to the list
    // in the rebuilt state.
    EXPECT_TRUE (store->deviceIpList == list) << "the store follows the list of the new tree";

    // The state still reads back as a project of this plug-in.
    juce::MemoryBlock block;
    // Saving and restoring through a fresh processor shows the loaded state is still accepted as
    // this plug-in's project.
    processor->getStateInformation (block);
    auto fresh = qvktest::makeProcessor();
    fresh->setStateInformation (block.getData(), (int)block.getSize());
    EXPECT_FLOAT_EQ (fresh->apvts.getRawParameterValue ("1")->load(), 11.0f);
}

// A different root tag still yields parameter values, and the state root is kept as "QVK".
TEST_F (PresetFixture, APresetWithAnotherRootTagLoadsAsThisPluginsState)
{
    writePreset ("Other.fxb", "<Something><PARAM id=\"2\" value=\"12\"/></Something>");
    store->loadPreset ("Other");

    EXPECT_FLOAT_EQ (value ("2"), 12.0f);
    EXPECT_EQ (processor->apvts.state.getType().toString(), "QVK");
}

// Parameter 3 is set to 3 first; each bad file must leave it there. Cases include empty text,
// non-XML, a non-numeric value, an external entity declaration, 60000 PARAM elements, 200 escapes
// in one attribute, 300000 unclosed tags, a missing file and an empty name.
TEST_F (PresetFixture, FilesThatAreNotPresetsLoadNothing)
{
    setValue ("3", 3.0f);
    writePreset ("Empty.fxb", "");
    writePreset ("Text.fxb", "just text");
    writePreset ("Words.fxb", "<QVK><PARAM id=\"3\" value=\"loud\"/></QVK>");
    writePreset ("Entity.fxb",
                 "<!DOCTYPE QVK [<!ENTITY x SYSTEM \"/etc/passwd\">]><QVK><PARAM id=\"3\" value=\"&x;\"/></QVK>");
    writePreset ("Huge.fxb",
                 "<QVK>" + juce::String::repeatedString ("<PARAM id=\"3\" value=\"9\"/>", 60000) + "</QVK>");
    // Slow to read, or deep enough to exhaust the stack: refused before reading.
    writePreset ("Escaped.fxb",
                 "<QVK><PARAM id=\"3\" value=\"9\" note=\""
                     + juce::String::repeatedString (juce::String::repeatedString ("x", 1000) + "&amp;", 200)
                     + "\"/></QVK>");
    writePreset ("Deep.fxb", "<QVK><PARAM id=\"3\" value=\"9\"/>" + juce::String::repeatedString ("<a>", 300000));

    for (const auto* name : { "Empty", "Text", "Words", "Entity", "Huge", "Escaped", "Deep", "Missing", "" })
    {
        store->loadPreset (name);
        EXPECT_FLOAT_EQ (value ("3"), 3.0f) << name;
        // An empty presetName shows no failed load marked itself as the current preset.
        EXPECT_EQ (processor->apvts.state["presetName"].toString(), "") << name;
    }
}

// "nan" and "inf" become 0 rather than the earlier 3 and 4, while a finite value in the same file
// loads normally.
TEST_F (PresetFixture, NonFiniteValuesReadAsZero)
{
    writePreset (
        "Nan.fxb",
        "<QVK><PARAM id=\"3\" value=\"nan\"/><PARAM id=\"4\" value=\"inf\"/><PARAM id=\"6\" value=\"12.5\"/></QVK>");
    setValue ("3", 3.0f);
    setValue ("4", 4.0f);
    store->loadPreset ("Nan");

    EXPECT_FLOAT_EQ (value ("3"), 0.0f);
    EXPECT_FLOAT_EQ (value ("4"), 0.0f);
    EXPECT_FLOAT_EQ (value ("6"), 12.5f);
}

// Writing a different DEVICE_IP empties both the store's current preset and the state's
// presetName. Writing the same address again sends no change notification, so it leaves both
// alone.
TEST_F (PresetFixture, ANewDeviceAddressClearsTheCurrentPreset)
{
    writePreset ("P.fxb", "<QVK/>");
    processor->apvts.state.setProperty (IDs::DEVICE_IP, "192.0.2.11", nullptr);
    store->loadPreset ("P");
    EXPECT_EQ (store->currentPreset.toString(), "P");

    processor->apvts.state.setProperty (IDs::DEVICE_IP, "192.0.2.11", nullptr);
    EXPECT_EQ (store->currentPreset.toString(), "P") << "the same address again changes nothing";

    processor->apvts.state.setProperty (IDs::DEVICE_IP, "192.0.2.12", nullptr);
    EXPECT_EQ (store->currentPreset.toString(), "");
    EXPECT_EQ (processor->apvts.state["presetName"].toString(), "");
}

TEST_F (PresetFixture, APresetLoadedDuringTheHandshakeLetsTheDeviceEndIt)
{
    // The device's first complete report must end the handshake on the tree the parameter state
    // holds now; ended on the replaced one, local changes would never reach the device again.
    processor->apvts.state.setProperty (IDs::DEVICE_IP, "192.0.2.11", nullptr);
    // PLUGIN_INIT true marks a handshake still in progress when the preset is loaded.
    processor->apvts.state.setProperty (IDs::PLUGIN_INIT, true, nullptr);
    writePreset ("P.fxb", "<QVK><PARAM id=\"2\" value=\"12\"/></QVK>");
    store->loadPreset ("P");
    // Loading must not end the handshake itself; that is left to the device's report.
    ASSERT_TRUE ((bool)processor->apvts.state[IDs::PLUGIN_INIT]);

    // The report's knob data sets parameter 1 to 30 and must clear PLUGIN_INIT on the state tree
    // that exists after the load.
    processor->updateAPVTSFromJSON ("{\"knobs\": [[0,0,0,0,0],[30,0,0,0,0]]}", "192.0.2.11");

    EXPECT_FLOAT_EQ (value ("1"), 30.0f);
    EXPECT_FALSE ((bool)processor->apvts.state[IDs::PLUGIN_INIT]);
}
