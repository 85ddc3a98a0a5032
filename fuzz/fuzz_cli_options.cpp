// The command line's argument parser: the input is split at NUL bytes into arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments(1);
    for (std::size_t k = 0; k < size; ++k) {
        if (data[k] == '\0') {
            arguments.emplace_back();
        } else {
            arguments.back() += static_cast<char>(data[k]);
        }
    }
    vitralis::cli::ParseCliOptions(arguments);
    return 0;
}
