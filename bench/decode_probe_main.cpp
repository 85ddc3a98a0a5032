// A decode child like vitralis-decode, except that its address-space allowance is the fixed
// number of bytes VITRALIS_PROBE_ALLOWANCE names, whatever the picture declares: the probe
// with which decode_margin_bench finds the least each decoder needs.
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include <sys/prctl.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "imagefiles/decode/decode_protocol.h"
#include "imagefiles/decode/serve_decode.h"

int main()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::setNumThreads(0);
    const char* setting = std::getenv("VITRALIS_PROBE_ALLOWANCE");
    if (setting == nullptr) {
        return 2;
    }
    const std::uint64_t bytes = std::strtoull(setting, nullptr, 10);
    return vitralis::ServeDecode(vitralis::decode_protocol::kSocketFd,
                                 [bytes](const vitralis::decode_protocol::DecodePlan&) { return bytes; });
}
