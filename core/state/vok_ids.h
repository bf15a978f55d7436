#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Keys of the shared state tree. Each text equals its constant's name, with one exception kept for
// compatibility with saved projects: BRIGHTNESS_SCREEN_AND_LED is stored as "BRIGHTNESS_SCREEN_LED";
// the parameters' own keys, last, are the framework's.
// Every translation unit holds its own copies; juce::Identifier compares pooled strings, so the
// copies address the same properties.
namespace VOK::IDs
{
#define VOK_DECLARE_ID(name) static const juce::Identifier name { #name };

VOK_DECLARE_ID (APPDATA_PATH)
static const juce::Identifier BRIGHTNESS_SCREEN_AND_LED { "BRIGHTNESS_SCREEN_LED" };
VOK_DECLARE_ID (BROADCAST)
VOK_DECLARE_ID (BROADCAST_DOWN)
VOK_DECLARE_ID (COMP)
VOK_DECLARE_ID (CONNECTION)
VOK_DECLARE_ID (DEVICE_CHECKER)
VOK_DECLARE_ID (DEVICE_COUNT)
VOK_DECLARE_ID (DEVICE_FINDER)
VOK_DECLARE_ID (DEVICE_FINDER_RESULT)
VOK_DECLARE_ID (DEVICE_FINDER_SEARCHING)
VOK_DECLARE_ID (DEVICE_IP)
VOK_DECLARE_ID (DEVICE_IP_LIST)
VOK_DECLARE_ID (DEVICE_NAME)
VOK_DECLARE_ID (DEVICE_PORT)
VOK_DECLARE_ID (DEVICE_VOK_TYPE)
VOK_DECLARE_ID (DNAME_ARRAY)
VOK_DECLARE_ID (HTTP_PORT)
VOK_DECLARE_ID (KNOB_RESOLUTION)
VOK_DECLARE_ID (LIMIT_FPS)
VOK_DECLARE_ID (MANUAL_OVERRIDE)
VOK_DECLARE_ID (MOUSE_DRAG)
VOK_DECLARE_ID (PLUGIN_INIT)
VOK_DECLARE_ID (PLUGIN_SIZE)
VOK_DECLARE_ID (SEARCHING_DEVICE_NUMBER)
VOK_DECLARE_ID (SERIAL)
VOK_DECLARE_ID (SERIAL_ALERT_WRONG_SERIAL)
VOK_DECLARE_ID (SERIAL_ARRAY)
VOK_DECLARE_ID (SERIAL_ARRAY_ITEM)
VOK_DECLARE_ID (SLAVE_CONNECTED_IP)
VOK_DECLARE_ID (SLAVE_INDEX)
VOK_DECLARE_ID (UDP_CONNECTED)
VOK_DECLARE_ID (UDP_CONNECTION_REASON)
VOK_DECLARE_ID (UDP_JSON_DATA)
VOK_DECLARE_ID (UDP_JSON_DATA_COMP)
VOK_DECLARE_ID (UDP_JSON_DATA_KNOBS)

#undef VOK_DECLARE_ID

// How juce::AudioProcessorValueTreeState stores a parameter, which the framework keeps private: a
// child of type "PARAM" per parameter, with its ID in "id" and its value in "value". Host states and
// presets are read and written in this form.
static const juce::Identifier PARAM { "PARAM" };
static const juce::Identifier PARAM_ID { "id" };
static const juce::Identifier PARAM_VALUE { "value" };
} // namespace VOK::IDs

namespace VOK
{
// The device's HTTP port where HTTP_PORT is not set, and where VOK_DEVICE_HTTP_PORT names no port.
constexpr int defaultHttpPort = 80;
} // namespace VOK
