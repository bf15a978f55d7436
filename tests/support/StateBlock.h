#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvktest
{
// A host state block around an XML text, in the framework's layout: the magic, the text's length
// (with its zero byte, unless another length field is given) as a little-endian 32-bit integer,
// the text and a zero byte. Plain C++, for the test hosts too.
inline std::vector<uint8_t> stateBlockWithText (const std::string& xml,
                                                std::optional<int32_t> lengthField = std::nullopt)
{
    const auto length = static_cast<uint32_t> (lengthField.value_or (static_cast<int32_t> (xml.size() + 1)));
    std::vector<uint8_t> block { 0x56, 0x43, 0x32, 0x21 };

    for (int shift = 0; shift < 32; shift += 8)
        block.push_back (static_cast<uint8_t> (length >> shift));

    block.insert (block.end(), xml.begin(), xml.end());
    block.push_back (0);
    return block;
}
} // namespace qvktest
