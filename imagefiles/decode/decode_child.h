// The program's side of the decode child: one started process that decodes one picture.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "imagefiles/decode/load_image.h"

namespace vitralis {

class DecodeChild {
public:
    // Starts `program` with its socket, in an empty environment, with the decoders' pixel cap as
    // its first argument and then `arguments` (test requests: see ChildArgumentList); running()
    // tells whether that worked.
    explicit DecodeChild(const std::string& program, const std::vector<std::string>& arguments = {});
    ~DecodeChild();  // a child still running is killed
    DecodeChild(const DecodeChild&) = delete;
    DecodeChild& operator=(const DecodeChild&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Whether the child is still there to take a file. One that died while it waited (killed
    // from outside, or by the out-of-memory killer) is reaped here and is no longer running.
    bool Alive();

    // Hands `fileFd` over; false, and the child stopped, when it cannot take it.
    bool HandOver(int fileFd);

    // Waits for the picture of the file handed over, calling `dispatchEvents` (when set)
    // every few milliseconds meanwhile. A child that crashes, hits a limit, or runs past
    // its time is killed and the load is Unreadable. The child serves one load only.
    LoadedImage Await(const std::function<void()>& dispatchEvents);

    // HandOver, then Await.
    LoadedImage Decode(int fileFd, const std::function<void()>& dispatchEvents);

    // Until the child has read the header: its start-up (the dynamic loading of the decoders'
    // libraries, slow on a busy machine) and a header read, which is linear in the file.
    // Then the decode's own limit, from the declared size, capped at what the pixel cap allows
    // (see ReceiveDecode). Shortened by tests.
    std::chrono::milliseconds headerTimeLimit{10000};
    double timeLimitScale = 1.0;

private:
    void Stop();

    std::uint64_t maxPixels_;
    pid_t pid_ = -1;
    int socket_ = -1;
};

// The decode program installed beside this executable (and found the same way in the
// build tree).
std::string DecodeChildProgram();

}  // namespace vitralis
