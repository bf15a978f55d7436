// The host parameters: their layout, the editor's layout tables, and local changes on their way to the device.
#include "PluginProcessor.h"

namespace VOK
{
// Brightness ("7") is a host parameter here even though takeDeviceKnobs sets nothing past entry 6,
// and the style switch is never sent to the device.
juce::AudioProcessorValueTreeState::ParameterLayout PluginProcessor::createParameterLayout()
{
    // Hosts number the parameters in this order; the IDs are the device's knob numbers.
    auto knob = [] (const char* id, const char* name) {
        // Each knob spans the device's raw range 0 to 255 and starts at 0, so convertTo0to1 on a
        // device value of 127.5 gives 0.5 normalised.
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, 0.0f, 255.0f, 0.0f);
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (knob ("2", "Pre-Delay"), knob ("4", "Density"), knob ("6", "Mix"), knob ("1", "Input"),
                knob ("3", "Size"), knob ("5", "Decay"), knob ("7", "Brightness"),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "0", 1 }, "Bypass", false),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { styleParameterID, 1 },
                                                            "Device Style (Green)", true));
    return layout;
}

const juce::String PluginProcessor::styleParameterID { "qvk_style_green" };

// The editor's tables cover Input through Mix and Bypass; Brightness and the style switch have no
// entry in them.
void PluginProcessor::fillLayoutTables()
{
    knobParameters.add (new KnobParameters { { "2", 1 }, "Pre-Delay", 0.0f, 255.0f, 0.0f, { 225, 48, 100, 100 } });
    knobParameters.add (new KnobParameters { { "4", 1 }, "Density", 0.0f, 255.0f, 0.0f, { 380, 48, 100, 100 } });
    knobParameters.add (new KnobParameters { { "6", 1 }, "Mix", 0.0f, 255.0f, 0.0f, { 535, 48, 100, 100 } });
    knobParameters.add (new KnobParameters { { "1", 1 }, "Input", 0.0f, 255.0f, 0.0f, { 145, 138, 100, 100 } });
    knobParameters.add (new KnobParameters { { "3", 1 }, "Size", 0.0f, 255.0f, 0.0f, { 302, 138, 100, 100 } });
    knobParameters.add (new KnobParameters { { "5", 1 }, "Decay", 0.0f, 255.0f, 0.0f, { 459, 138, 100, 100 } });
    buttonParameters.add (new ButtonParameters { { "0", 1 }, "Bypass", false, { 90, 68, 60, 60 } });
}

void PluginProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Style stays local. A change made while a host-thread restore holds values back, or while
    // PLUGIN_INIT says the device's own values are being taken in, is not sent back to the device.
    // The flag is read through the mirror because hosts may call this from the audio thread.
    if (parameterID == styleParameterID || holdBackRestoredValues || stateMirror->pluginInit())
        return;

    knobBatchProcessor.parameterChanged (parameterID, newValue, stateMirror->deviceIp(), stateMirror->httpPort());
}

void PluginProcessor::valueChanged (juce::Value&) {}
} // namespace VOK
