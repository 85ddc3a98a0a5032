// The decode child's command line: all it is told besides its socket, since it starts with an
// empty environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vitralis {

struct ChildArguments {
    // The decoders' pixel cap, the program's own (OPENCV_IO_MAX_IMAGE_PIXELS or the default).
    std::uint64_t maxPixels = 0;
    // Landlock used at most at this ABI version, so that tests see what an older kernel gives;
    // -1 for whatever the kernel has.
    int landlockAbiAtMost = -1;
    // Test requests, never given by the program: try one call the sandbox forbids once it is
    // up (see forbidden_calls.h), or report a one-pixel picture at once, as a program run in
    // the child's place would.
    std::string tryForbiddenCall;
    bool reportPicture = false;
    // The program writes a debug log: the child sends its lines over the socket.
    bool debugLog = false;
};

// The arguments after the program's name; nullopt for anything it does not know.
std::optional<ChildArguments> ParseChildArguments(const std::vector<std::string>& arguments);
std::vector<std::string> ChildArgumentList(const ChildArguments& arguments);

}  // namespace vitralis
