/*
 * Sets a tree's DEVICE_IP property through the identifiers as this translation unit includes them.
 */
#include "vok_ids.h"

namespace qvktest
{
void writeDeviceIpThroughOtherCopy (juce::ValueTree& tree, const juce::String& address)
{
    tree.setProperty (VOK::IDs::DEVICE_IP, address, nullptr);
}
} // namespace qvktest
