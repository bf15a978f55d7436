/*
 * Gives the logo picture a length of zero, so there is nothing to decode.
 */
#include "editor/LogoStandIn.h"

namespace BinaryData
{
const char* const logo_png = "";
const int logo_pngSize = 0;
} // namespace BinaryData
