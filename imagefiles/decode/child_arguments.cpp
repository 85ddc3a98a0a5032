/*
 * Turns ChildArguments into the decode child's argument words and back again. ChildArgumentList
 * writes only the fields that differ from their defaults, each as a prefixed word.
 * ParseChildArguments reads the words in any order and rejects the whole line on any unknown word
 * or bad number. Parsing a list that ChildArgumentList produced gives back equal fields, and a
 * repeated word keeps its last value.
 */
#include "imagefiles/decode/child_arguments.h"

#include <cerrno>
#include <cstdlib>

namespace vitralis {

namespace {

constexpr char kMaxPixels[] = "--max-pixels=";
constexpr char kLandlockAbi[] = "--landlock-abi=";
constexpr char kTry[] = "--try=";
constexpr char kReportPicture[] = "--report-picture";
constexpr char kDebugLog[] = "--debug-log";

// The value after `prefix`, when `argument` starts with it.
std::optional<std::string> ValueOf(const std::string& argument, const std::string& prefix)
{
    // rfind from position 0 matches only at the start, so this is a prefix test.
    if (argument.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    return argument.substr(prefix.size());
}

std::optional<std::uint64_t> Number(const std::string& text)
{
    // Digits only: signs, spaces and empty text, which strtoull would skip or accept, are refused
    // here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // errno reports a value too large for 64 bits, and the whole line then fails.
    return errno == 0 ? std::optional<std::uint64_t>(value) : std::nullopt;
}

}  // namespace

std::optional<ChildArguments> ParseChildArguments(const std::vector<std::string>& arguments)
{
    ChildArguments parsed;
    for (const std::string& argument : arguments) {
        if (const auto pixels = ValueOf(argument, kMaxPixels)) {
            const auto value = Number(*pixels);
            if (!value) {
                return std::nullopt;
            }
            parsed.maxPixels = *value;
        } else if (const auto abi = ValueOf(argument, kLandlockAbi)) {
            const auto value = Number(*abi);
            // The cap keeps the value within int before the cast.
            if (!value || *value > 1000) {
                return std::nullopt;
            }
            parsed.landlockAbiAtMost = static_cast<int>(*value);
        } else if (const auto call = ValueOf(argument, kTry)) {
            // Any text is taken; "--try=" gives an empty string, which reads the same as no
            // request.
            parsed.tryForbiddenCall = *call;
        } else if (argument == kReportPicture) {
            parsed.reportPicture = true;
        } else if (argument == kDebugLog) {
            parsed.debugLog = true;
        } else {
            // Any other word fails the whole parse, including the program's own name, so callers
            // pass only what follows it.
            return std::nullopt;
        }
    }
    return parsed;
}

std::vector<std::string> ChildArgumentList(const ChildArguments& arguments)
{
    std::vector<std::string> list;
    // Zero is the default, so it is never written; parsing without the word gives zero as well.
    if (arguments.maxPixels > 0) {
        list.push_back(kMaxPixels + std::to_string(arguments.maxPixels));
    }
    if (arguments.landlockAbiAtMost >= 0) {
        list.push_back(kLandlockAbi + std::to_string(arguments.landlockAbiAtMost));
    }
    if (!arguments.tryForbiddenCall.empty()) {
        list.push_back(kTry + arguments.tryForbiddenCall);
    }
    if (arguments.reportPicture) {
        list.emplace_back(kReportPicture);
    }
    if (arguments.debugLog) {
        list.emplace_back(kDebugLog);
    }
    return list;
}

}  // namespace vitralis
