#include "command/patch_count_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vitralis {
namespace {

struct TextCase {
    std::string text;
    std::optional<int> value;  // nullopt: not an integer, so the control reads its minimum
};

TEST(ParsePatchCountText, ReadsTheWholeTextAsASigned32BitInteger)
{
    const std::vector<TextCase> cases = {
        {"30", 30},
        {"0", 0},
        {"1000", 1000},
        {"5000", 5000},
        {"007", 7},
        {"  42", 42},
        {"\t 8", 8},
        {"+12", 12},
        {"-12", -12},
        {"  -3", -3},
        {"$1F", 31},
        {"$ff", 255},
        {"0x1f", 31},
        {"0X10", 16},
        {"-$10", -16},
        {"+0x10", 16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$7FFFFFFF", 2147483647},
        {"-0x80000000", -2147483647 - 1},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(ParsePatchCountText(c.text), c.value);
    }
}

TEST(ParsePatchCountText, RefusesAnythingElse)
{
    const std::vector<std::string> texts = {
        "",
        " ",
        "+",
        "-",
        "$",
        "0x",
        "-$",
        "+-1",
        "--1",
        "1 2",  // embedded blank
        "12 ",  // trailing blank: nothing may follow the number
        "- 1",
        "$ 1F",
        "12abc",
        "abc",
        "1.5",
        "1e3",
        "0x1G",
        "$-1",
        "x10",
        "1,000",
        "2147483648",  // one past the 32-bit range
        "-2147483649",
        "$80000000",
        "99999999999999999999999999999999999999999999999999",
        std::string(10000, '9'),
        "4294967326",    // 30 + 2^32: must not wrap to 30
        "\xd9\xa3",      // ARABIC-INDIC DIGIT THREE
        "\xef\xbc\x93",  // FULLWIDTH DIGIT THREE
        "3\xc2\xa0",     // followed by a no-break space
        "\xc2\xa0"
        "3",  // preceded by one: only ASCII blanks are skipped
        std::string("3\0", 2),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE("text \"" + text.substr(0, 40) + "\"");
        EXPECT_EQ(ParsePatchCountText(text), std::nullopt);
    }
}

}  // namespace
}  // namespace vitralis
