#pragma once

// Stands in for the embedded pictures until they are part of the build: the logo's name and length
// as the picture data will declare them, with no bytes, so the About window draws no logo.
namespace BinaryData
{
extern const char* const logo_png;
extern const int logo_pngSize;
} // namespace BinaryData
