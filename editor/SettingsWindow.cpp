#include "SettingsWindow.h"

#include "vok_ids.h"

namespace
{
constexpr int sliderInset = 10;
constexpr int windowWidth = 400;
constexpr int windowHeight = 300;
constexpr double fullBrightness = 10.0;

// A plain key of the state tree, not one of VOK::IDs: the slider reads and writes this one text.
const juce::Identifier knobResolutionKey { "KnobResolution" };

// Stacks the children in a column, each taking an equal share of the height.
void layOutInColumn (juce::Component& panel)
{
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;

    for (auto* child : panel.getChildren())
        column.items.add (juce::FlexItem (*child).withFlex (1.0f));

    column.performLayout (panel.getLocalBounds());
}

// Starts the slider from the state's property, if the state holds one.
void startFromState (LabeledSlider& slider, const juce::ValueTree& root, const juce::Identifier& property)
{
    if (root.hasProperty (property))
        slider.setValueAsync (static_cast<double> (root[property]));
}
} // namespace

LabeledSlider::LabeledSlider (const juce::Identifier& property, juce::AudioProcessorValueTreeState& parameterState)
    : state (parameterState), id (property)
{
    setText (id.toString());
    setTextLabelPosition (juce::Justification::centredTop);
    slider.setNumDecimalPlacesToDisplay (0);
    addAndMakeVisible (slider);
    slider.onValueChange = [this] { state.state.setProperty (id, slider.getValue(), nullptr); };

    // Listening on the parameter state's own tree object keeps the slider listening when a preset
    // load replaces the tree.
    state.state.addListener (this);
}

LabeledSlider::~LabeledSlider()
{
    state.state.removeListener (this);
}

void LabeledSlider::setValueAsync (double newValue)
{
    slider.setValue (newValue, juce::sendNotificationAsync);
}

void LabeledSlider::resized()
{
    slider.setBounds (getLocalBounds().reduced (sliderInset));
}

void LabeledSlider::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // Whichever tree changed, the slider stands for the root's property.
    if (property == id)
        setValueAsync (static_cast<double> (state.state[id]));
}

DeviceSettingsComponent::DeviceSettingsComponent (juce::AudioProcessorValueTreeState& parameterState)
    : brightness (VOK::IDs::BRIGHTNESS_SCREEN_AND_LED, parameterState)
{
    // The device runs at full brightness while a panel is open; the write happens when the message
    // loop next runs.
    brightness.setValueAsync (fullBrightness);
    brightness.setText ("Brightness Screen & LED");
    addAndMakeVisible (brightness);
}

void DeviceSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::darkslategrey);
}

void DeviceSettingsComponent::resized()
{
    layOutInColumn (*this);
}

PlugInSettingsComponent::PlugInSettingsComponent (juce::AudioProcessorValueTreeState& parameterState)
    : knobResolution (knobResolutionKey, parameterState),
      limitFps (VOK::IDs::LIMIT_FPS, parameterState),
      pluginSize (VOK::IDs::PLUGIN_SIZE, parameterState)
{
    const auto& root = parameterState.state;
    startFromState (knobResolution, root, knobResolutionKey);
    startFromState (limitFps, root, VOK::IDs::LIMIT_FPS);
    startFromState (pluginSize, root, VOK::IDs::PLUGIN_SIZE);

    addAndMakeVisible (knobResolution);
    addAndMakeVisible (limitFps);
    addAndMakeVisible (pluginSize);
    addAndMakeVisible (ignoreEmptyPresets);
}

void PlugInSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::darkslategrey);
}

void PlugInSettingsComponent::resized()
{
    layOutInColumn (*this);
}

SettingsWindow::SettingsWindow()
    : juce::DocumentWindow ("Settings", juce::Colours::darkslategrey, juce::DocumentWindow::allButtons, false)
{
    // Put on the desktop only once it is set up: switching the title bar of a window already on the
    // desktop re-creates it and brings it to the front, which would map it on the screen.
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    setContentOwned (new juce::TabbedComponent (juce::TabbedButtonBar::TabsAtTop), false);
    setSize (windowWidth, windowHeight);
    addToDesktop();
}

void SettingsWindow::closeButtonPressed()
{
    setVisible (false);
}
