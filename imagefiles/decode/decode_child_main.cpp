// vitralis-decode: decodes one picture for the program, in a process of its own and inside a
// sandbox, so that a hostile file can at worst end this process. Started by the program,
// never by hand, with an empty environment: what it needs comes as arguments.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/prctl.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "imagefiles/decode/child_arguments.h"
#include "imagefiles/decode/decode_wire.h"
#include "imagefiles/decode/serve_decode.h"

int main(int argc, char** argv)
{
    // A child kept ready must not outlive the program that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const auto arguments = vitralis::ParseChildArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!arguments) {
        return 2;
    }
    // Both our readers and the image library's take their cap from there.
    if (arguments->maxPixels > 0) {
        setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(arguments->maxPixels).c_str(), 1);
    }
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // No worker threads: their stacks would count against the address-space limit.
    cv::setNumThreads(0);
    return vitralis::ServeDecode(vitralis::decode_wire::kSocketFd, *arguments);
}
