// vitralis-decode: decodes one picture for the program, in a process of its own, so that a
// hostile file can at worst end this process. Started by the program, never by hand.
#include <csignal>

#include <sys/prctl.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "imagefiles/decode/decode_protocol.h"
#include "imagefiles/decode/serve_decode.h"

int main()
{
    // A child kept ready must not outlive the program that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // No worker threads: their stacks would count against the address-space limit.
    cv::setNumThreads(0);
    return vitralis::ServeDecode(vitralis::decode_protocol::kSocketFd);
}
