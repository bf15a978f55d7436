#include "EditorSettings.h"
#include "EditorTestSupport.h"
#include "WrappedQVKEditor.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

using namespace qvktest;

namespace
{
// The settings file is shared by every editor of the machine (each test process has a folder of its
// own); these tests start from no file and leave none behind.
struct EditorScaleFixture : ::testing::Test
{
    void SetUp() override
    {
        removeSettingsFiles();
        processor = makeProcessor();
        processor->stopTimer();
    }

    void TearDown() override { removeSettingsFiles(); }

    static void removeSettingsFiles()
    {
        juce::ApplicationProperties properties;
        properties.setStorageParameters (EditorSettings::storageOptions());

        for (auto* file : { properties.getUserSettings(), properties.getCommonSettings (false) })
            if (file != nullptr)
                file->getFile().deleteFile();
    }

    // Writes the scale text as another program would have left it.
    static void storeScaleText (const juce::String& text)
    {
        juce::ApplicationProperties properties;
        properties.setStorageParameters (EditorSettings::storageOptions());
        auto* file = properties.getCommonSettings (true);
        ASSERT_NE (file, nullptr);
        file->setValue (EditorSettings::scaleFactorKey, text);
        ASSERT_TRUE (file->saveIfNeeded());
    }

    static juce::String storedScaleText()
    {
        juce::ApplicationProperties properties;
        properties.setStorageParameters (EditorSettings::storageOptions());
        auto* file = properties.getCommonSettings (true);
        return file != nullptr ? file->getValue (EditorSettings::scaleFactorKey) : juce::String();
    }

    std::unique_ptr<WrappedQVKEditor> openEditor() const
    {
        return std::unique_ptr<WrappedQVKEditor> (dynamic_cast<WrappedQVKEditor*> (processor->createEditor()));
    }

    // Where windows may lie on the test desktop's screen.
    static juce::Rectangle<int> userArea()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    }

    // Room a window's frame may take around the editor.
    static constexpr int windowFrameAllowance = 64;

    std::unique_ptr<VOK::PluginProcessor> processor;
};

TEST_F (EditorScaleFixture, AFirstEditorOpensAtTheDesignSizeAndStoresScaleOne)
{
    auto editor = openEditor();
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1140, 246));
    EXPECT_EQ (editor->getPanel().getBounds(), juce::Rectangle<int> (0, 0, 1140, 246));
    editor.reset();
    EXPECT_EQ (storedScaleText().getDoubleValue(), 1.0);
}

// Fault: a stored scale of 0, a negative or non-finite one or a huge one opened every later editor
// at 0 x 0 or at a size that did not fit an int.
TEST_F (EditorScaleFixture, AStoredScaleOutsideATenthToTenReadsAsOne)
{
    struct Case
    {
        const char* stored;
        int width, height;
    };

    for (const auto& c :
         { Case { "1.5", 1710, 369 }, Case { "0.1", 114, 24 }, Case { "0", 1140, 246 }, Case { "-2", 1140, 246 },
           Case { "nan", 1140, 246 }, Case { "inf", 1140, 246 }, Case { "1e300", 1140, 246 },
           Case { "10.5", 1140, 246 }, Case { "0.09", 1140, 246 }, Case { "abc", 1140, 246 } })
    {
        SCOPED_TRACE (c.stored);
        storeScaleText (c.stored);
        const auto editor = openEditor();
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
    }

    // 10 is usable, but 11400 pixels fit no screen: it opens as large as the screen allows.
    storeScaleText ("10");
    EXPECT_GT (openEditor()->getWidth(), 1140);
}

// Fault: the framework read the shared file trusting it. A malformed UTF-8 byte at its end made it
// read past its memory; a processing instruction followed by text inside an element looped it
// forever, and the editor never opened.
TEST_F (EditorScaleFixture, AFileThatIsNotOursIsRemovedAndTheEditorOpensAtScaleOne)
{
    const auto file = EditorSettings::storageOptions().getDefaultFile();

    for (const auto& content : { std::string ("<PROPERTIES><VALUE name=\"scaleFactor\" val=\"2\"/></PROPERTIES>\xf0"),
                                 std::string ("<PROPERTIES><?x?>y<VALUE name=\"scaleFactor\" val=\"2\"/></PROPERTIES>"),
                                 std::string ("<!DOCTYPE PROPERTIES SYSTEM \"/dev/zero\"><PROPERTIES/>") })
    {
        SCOPED_TRACE (content);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (content.data(), content.size()));

        auto editor = openEditor();
        EXPECT_EQ (editor->getWidth(), 1140);
        editor.reset();
        EXPECT_EQ (storedScaleText().getDoubleValue(), 1.0) << "a new file was written";
    }

    storeScaleText ("1.5");
    EXPECT_TRUE (EditorSettings::removeIfNotOurs (file));
    EXPECT_EQ (openEditor()->getWidth(), 1710) << "a file this program wrote stays";
}

TEST_F (EditorScaleFixture, AResizeIsStoredAtOnceOnCloseAndTheNextEditorOpensAtIt)
{
    auto editor = openEditor();
    editor->setSize (570, 123);
    EXPECT_EQ (editor->getPanel().getTransform(), juce::AffineTransform::scale (0.5f));
    EXPECT_EQ (editor->getPanel().getBounds(), juce::Rectangle<int> (0, 0, 1140, 246)) << "laid out at design size";

    // Closed well within the file's save delay: the scale must still reach the file.
    editor.reset();
    EXPECT_EQ (storedScaleText().getDoubleValue(), 0.5);

    editor = openEditor();
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 570, 123));
}

// Fault: a window dragged down to width 0 stored 0, and every later editor opened at 0 x 0.
TEST_F (EditorScaleFixture, ASizeOutsideTheRangeIsNeverStored)
{
    auto editor = openEditor();
    editor->setSize (1710, 369);
    editor->setSize (0, 0);
    editor->setSize (20000, 4316);
    editor.reset();
    EXPECT_EQ (storedScaleText().getDoubleValue(), 1.5);
}
} // namespace

// Fault: a window grown past the screen's edge reopened at that size, with its close box and resize
// corner off the screen, however often the user started again.
TEST_F (EditorScaleFixture, AStoredSizeLargerThanTheScreenOpensFittedAndTheStoredScaleStays)
{
    const auto screen = userArea();
    ASSERT_LT (screen.getWidth(), 2280) << "the test desktop's screen is smaller than scale 2";
    storeScaleText ("2");

    auto editor = openEditor();
    EXPECT_LE (editor->getWidth() + windowFrameAllowance, screen.getWidth());
    EXPECT_LE (editor->getHeight() + windowFrameAllowance, screen.getHeight());
    EXPECT_GE (editor->getWidth() + windowFrameAllowance, screen.getWidth() - 1) << "as large as fits";
    EXPECT_NEAR (editor->getWidth() / static_cast<double> (editor->getHeight()), 1140.0 / 246.0, 0.02);
    EXPECT_EQ (editor->getPanel().getTransform(), juce::AffineTransform::scale (editor->getWidth() / 1140.0f))
        << "the panel fills it";
    editor.reset();
    EXPECT_EQ (storedScaleText().getDoubleValue(), 2.0) << "the scale stays the user's own";

    // A size the user gives it afterwards is the user's.
    editor = openEditor();
    editor->setSize (570, 123);
    editor.reset();
    EXPECT_EQ (storedScaleText().getDoubleValue(), 0.5);
}
