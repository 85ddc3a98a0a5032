// How the count control reads its text. Kept free of Qt so the rule can be tested directly.
#pragma once

#include <optional>
#include <string_view>

namespace vitralis {

// The whole text, after any leading blanks, as a signed 32-bit integer: an optional sign
// followed by decimal digits, or by a hexadecimal number after "$" or "0x", with nothing
// after it. Anything else, including a value outside the 32-bit range, gives nullopt.
// Only ASCII digits count: the text is UTF-8 and other scripts' digits are not numbers here.
std::optional<int> ParsePatchCountText(std::string_view text);

}  // namespace vitralis
