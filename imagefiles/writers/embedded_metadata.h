// What a writer embeds in the file beside the pixels, for the formats that can hold it.
#pragma once

#include <optional>
#include <vector>

namespace vitralis {

struct EmbeddedMetadata {
    // An ICC colour profile for the result's colours; empty: none.
    std::vector<unsigned char> iccProfile;
    // The print resolution in pixels per inch; nothing: no resolution is written.
    std::optional<int> dotsPerInch;
};

}  // namespace vitralis
