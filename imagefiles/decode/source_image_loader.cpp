#include "imagefiles/decode/source_image_loader.h"
#include "platform/owned_fd.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imagefiles/decode/decode_child.h"

namespace vitralis {

namespace {

// The errno of the program's own opening of the picture, worded by what it says of the file.
LoadedImage CouldNotOpen(int error)
{
    UnreadableReason reason = UnreadableReason::ReadFailed;
    if (error == ENOENT || error == ENOTDIR) {
        reason = UnreadableReason::Missing;
    } else if (error == EACCES || error == EPERM) {
        reason = UnreadableReason::NoAccess;
    } else if (error == ENXIO) {
        reason = UnreadableReason::NotAFile;  // a socket, or a device without its driver
    }
    LoadedImage failed = FailedLoad(LoadedImage::Failure::Unreadable, reason);
    failed.cause.error = error;
    return failed;
}

}  // namespace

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
        return CouldNotOpen(errno);
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0) {
        return CouldNotOpen(errno);
    }
    // A FIFO or a device would block the decoder or feed it without end.
    if (!S_ISREG(status.st_mode)) {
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
