// The count control's text parser: any bytes, and what it accepts prints back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "command/patch_count_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<int> value = vitralis::ParsePatchCountText(text);
    if (value && vitralis::ParsePatchCountText(std::to_string(*value)) != value) {
        std::abort();
    }
    return 0;
}
