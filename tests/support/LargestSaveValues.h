#pragma once

#include <array>

namespace qvktest
{
// The value every largest save gives each parameter before it is written, in the parameter's own
// range and none of them its default, so a restore that dropped one shows. Plain C++, for the test
// hosts too, which read the saves that qvk_write_largest_saves writes.
struct SavedParameter
{
    const char* id;
    const char* name;
    double value;
    double maximum; // the top of its range: hosts of formats that see 0 to 1 see value / maximum
};

inline constexpr std::array<SavedParameter, 9> largestSaveParameters { {
    { "1", "Input", 12.25, 255.0 },
    { "2", "Pre-Delay", 34.5, 255.0 },
    { "3", "Size", 56.75, 255.0 },
    { "4", "Density", 78.0, 255.0 },
    { "5", "Decay", 90.5, 255.0 },
    { "6", "Mix", 123.25, 255.0 },
    { "7", "Brightness", 200.0, 255.0 },
    { "0", "Bypass", 1.0, 1.0 },
    { "qvk_style_green", "Device Style (Green)", 0.0, 1.0 },
} };

// Each save is written to a file of its case's name and this extension.
inline constexpr const char* largestSaveExtension = ".qvkstate";
} // namespace qvktest
