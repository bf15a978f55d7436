#include "PluginProcessor.h"
#include "WrappedQVKEditor.h"

namespace VOK
{
// The processor's one member that names the editor. It lives in the editor's layer, so that the
// core builds without any editor header and the editor stays the only layer that knows both.
juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new WrappedQVKEditor (*this);
}
} // namespace VOK
