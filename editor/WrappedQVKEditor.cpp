#include "WrappedQVKEditor.h"

#include "EditorSettings.h"
#include "PluginProcessor.h"

WrappedQVKEditor::WrappedQVKEditor (VOK::PluginProcessor& processor)
    : juce::AudioProcessorEditor (processor), innerEditor (processor, processor.apvts), apvts (&processor.apvts)
{
    addAndMakeVisible (innerEditor);
    const auto options = EditorSettings::storageOptions();
    EditorSettings::removeFilesNotOurs (options);
    appProperties.setStorageParameters (options);

    // The aspect ratio is the only constraint: the window may take any size the user drags it to.
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (aspectRatio);

    // The first call decides, by a test save, between the all-users file and the user's own; that
    // choice holds for this editor's life.
    settingsFile = appProperties.getCommonSettings (true);
    const auto storedScale = EditorSettings::readScale (settingsFile);
    const auto scale = EditorSettings::fitScaleToArea (storedScale, { panelWidth, panelHeight }, screenAreaForWindow());

    // A window opened smaller than the user left it, to fit this screen, keeps the user's scale in
    // the file until the user resizes it: a larger screen next time shows it at full size again.
    if (scale < storedScale)
        fittedWidth = static_cast<int> (panelWidth * scale);

    setResizable (true, true);
    setSize (static_cast<int> (panelWidth * scale), static_cast<int> (panelHeight * scale));

    apvts->state.addListener (this);
}

WrappedQVKEditor::~WrappedQVKEditor()
{
    apvts->state.removeListener (this);

    // Closing the files saves a change still waiting for its delay, so a quick close keeps the size.
    settingsFile = nullptr;
    appProperties.closeFiles();
}

void WrappedQVKEditor::resized()
{
    // The width alone sets the scale: a host that imposes another ratio gets the panel scaled by its
    // width. In a CLAP host the host's display scale is a transform around this editor and does not
    // change its width, so what is stored is the user's own scale.
    const auto scale = static_cast<float> (getWidth()) / static_cast<float> (panelWidth);

    if (getWidth() != fittedWidth)
    {
        fittedWidth = notFitted;
        EditorSettings::storeScale (settingsFile, static_cast<double> (scale));
    }

    // A window dragged down to nothing has no scale to show the panel at (the transform would have
    // no inverse); the panel keeps its last one until the window has a width again.
    if (scale > 0.0f)
        innerEditor.setTransform (juce::AffineTransform::scale (scale));

    innerEditor.setBounds (0, 0, panelWidth, panelHeight);
}

void WrappedQVKEditor::parentHierarchyChanged()
{
    // Only the standalone's window is the program's own; a plug-in host places its windows itself.
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone || standaloneWindowPlacement != nullptr)
        return;

    auto* window = getTopLevelComponent();

    if (window != this && window->isOnDesktop() && ! window->isVisible())
        standaloneWindowPlacement = std::make_unique<WindowOnScreen> (*window);
}

juce::Rectangle<int> WrappedQVKEditor::screenAreaForWindow()
{
    // The area windows may take on the main display, less what a window's frame and title bar
    // take around the editor.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    if (display == nullptr)
        return {};

    return display->userArea.reduced (windowFrameAllowance / 2);
}

void WrappedQVKEditor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) {}
