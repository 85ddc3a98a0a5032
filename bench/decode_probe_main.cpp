// A decode child like vitralis-decode, except that its address-space allowance is the fixed
// number of bytes its last argument names, whatever the picture declares: the probe with which
// decode_margin_bench finds the least each decoder needs.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/prctl.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "imagefiles/decode/child_arguments.h"
#include "imagefiles/decode/decode_cost.h"
#include "imagefiles/decode/decode_wire.h"
#include "imagefiles/decode/serve_decode.h"

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 2) {
        return 2;
    }
    const auto arguments = vitralis::ParseChildArguments(std::vector<std::string>(argv + 1, argv + argc - 1));
    if (!arguments) {
        return 2;
    }
    if (arguments->maxPixels > 0) {
        setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(arguments->maxPixels).c_str(), 1);
    }
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::setNumThreads(0);
    const std::uint64_t bytes = std::strtoull(argv[argc - 1], nullptr, 10);
    return vitralis::ServeDecode(vitralis::decode_wire::kSocketFd, *arguments,
                                 [bytes](const vitralis::decode_cost::DecodePlan&) { return bytes; });
}
