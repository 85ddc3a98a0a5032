#include "imagefiles/decode/source_image_loader.h"
#include "platform/owned_fd.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imagefiles/decode/decode_child.h"

namespace vitralis {

SourceImageLoader::SourceImageLoader() = default;
SourceImageLoader::~SourceImageLoader() = default;

pid_t SourceImageLoader::ReadyChildPid() const
{
    return ready_ != nullptr ? ready_->pid() : -1;
}

void SourceImageLoader::KeepChildReady()
{
    keepReady_ = true;
    if (ready_ == nullptr || !ready_->Alive()) {
        ready_ = std::make_unique<DecodeChild>(DecodeChildProgram());
    }
}

LoadedImage SourceImageLoader::Load(const std::string& fileName, const std::function<void()>& dispatchEvents)
{
    // Without blocking: opening a FIFO for reading would wait for a writer.
    const OwnedFd file(open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        const bool refused = errno == EACCES || errno == EPERM;
        return FailedLoad(LoadedImage::Failure::Unreadable,
                          refused ? UnreadableReason::NoAccess : UnreadableReason::Missing);
    }
    struct stat status {};
    // A FIFO or a device would block the decoder or feed it without end.
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return FailedLoad(LoadedImage::Failure::Unreadable, UnreadableReason::NotAFile);
    }
    // Whatever happens to the child from here, the file is a picture's that did not decode.
    const LoadedImage failed = FailedLoad(LoadedImage::Failure::Unreadable);
    std::unique_ptr<DecodeChild> child = std::move(ready_);
    // A spare that died while it waited, or that cannot take the file, gives way to a new one.
    if (child == nullptr || !child->Alive() || !child->HandOver(file.get())) {
        child = std::make_unique<DecodeChild>(DecodeChildProgram());
        child->HandOver(file.get());
    }
    LoadedImage loaded = child->running() ? child->Await(dispatchEvents) : failed;
    child.reset();
    if (keepReady_) {
        ready_ = std::make_unique<DecodeChild>(DecodeChildProgram());
    }
    return loaded;
}

}  // namespace vitralis
