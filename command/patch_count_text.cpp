/*
 * Parses the count control's text by hand: skips leading blanks, takes one sign, picks base 16
 * after "$" or "0x" and base 10 otherwise, then adds up digits, failing on any other character,
 * trailing blanks included, or on leaving the 32-bit range.
 */
#include "command/patch_count_text.h"

#include <cstdint>
#include <limits>

namespace vitralis {

namespace {

// A digit's value in base 10 or 16, or -1 if c is not one: 'a' in base 10 gives 10, which is not
// below 10, so -1.
int DigitValue(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value < base ? value : -1;
}

}  // namespace

std::optional<int> ParsePatchCountText(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int base = 10;
    if (pos < text.size() && text[pos] == '$') {
        base = 16;
        pos += 1;
    } else if (text.substr(pos, 2) == "0x" || text.substr(pos, 2) == "0X") {
        base = 16;
        pos += 2;
    }
    if (pos == text.size()) {
        return std::nullopt;  // no digits at all: "", "-", "$", "0x"
    }

    // The magnitude may reach 2^31 for a negative number; stop as soon as it passes that,
    // so a text of any length cannot overflow.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<int>::min())
                                        : std::numeric_limits<int>::max();
    // Before each step the magnitude is at most 2^31, so times 16 plus 15 always fits in 64 bits.
    std::int64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = DigitValue(text[pos], base);
        if (digit < 0) {
            return std::nullopt;
        }
        magnitude = magnitude * base + digit;
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    // "-2147483648" reaches the limit exactly and becomes the smallest int; "2147483648" fails.
    return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace vitralis
