#include "WrappedQVKEditor.h"

#include "PluginProcessor.h"

WrappedQVKEditor::WrappedQVKEditor (VOK::PluginProcessor& processor) : juce::AudioProcessorEditor (processor)
{
    setResizable (true, true);
    setResizeLimits (panelWidth / 2, panelHeight / 2, panelWidth * 2, panelHeight * 2);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (panelWidth) / panelHeight);
    setSize (panelWidth, panelHeight);
}

void WrappedQVKEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff30514c));
    g.setColour (juce::Colours::white);
    g.setFont (static_cast<float> (getHeight()) * 0.2f);
    g.drawFittedText (processor.getName(), getLocalBounds(), juce::Justification::centred, 1);
}
