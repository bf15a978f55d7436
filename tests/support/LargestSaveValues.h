#pragma once

#include <array>
#include <cctype>
#include <string>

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

// The largest saves (support/LargestSaves.h), by name: each test of them runs one save at a time.
inline constexpr std::array<const char*, 9> largestSaveNames { {
    "device-texts-above-ascii",
    "device-texts-control-characters",
    "device-texts-named-escapes",
    "device-texts-mixed",
    "longest-serial",
    "longest-lists-and-preset-name",
    "all-at-once",
    "all-at-once-mixed",
    "all-at-once-after-the-costliest-preset",
} };

// A save's name as a test's name: "all-at-once" becomes "AllAtOnce".
inline std::string testNameOf (const char* saveName)
{
    std::string name;
    bool wordStarts = true;

    for (const char* c = saveName; *c != 0; ++c)
    {
        if (*c == '-')
            wordStarts = true;
        else
            name += wordStarts ? static_cast<char> (std::toupper (static_cast<unsigned char> (*c))) : *c;

        wordStarts = wordStarts && *c == '-';
    }

    return name;
}
} // namespace qvktest
