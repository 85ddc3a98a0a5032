// What a writer embeds in the file beside the pixels, for the formats that can hold it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vitralis {

struct EmbeddedMetadata {
    // An ICC colour profile for the result's colours; empty: none.
    std::vector<unsigned char> iccProfile;
    // The print resolution in pixels per inch; nothing: no resolution is written.
    std::optional<int> dotsPerInch;
};

// A resolution in pixels per inch as the formats that count per metre store it, rounded.
constexpr std::uint32_t PixelsPerMetre(int dotsPerInch)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(dotsPerInch) * 10000 * 2 + 254) /
                                      (2 * 254));
}

}  // namespace vitralis
