// The temporary file an atomic save writes before it replaces its target.
#pragma once

#include <string>

namespace vitralis {

class TemporaryFile {
public:
    // Creates an empty file beside `target` whose name keeps the target's extension (the
    // encoders pick the format from it), with the mode of the file it will replace or, for
    // a new target, what a plain create would give. Registered at once for
    // RemovePendingTemporaryFile. Nothing is created for a target that exists but is not
    // writable: the user protected it. See valid().
    explicit TemporaryFile(const std::string& target);
    // Removes the file unless it has replaced its target.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // Flushes the data to the disk, so that a crash cannot leave a renamed but empty file.
    bool Sync();
    // Renames the file over the target; afterwards the file is the target's.
    bool ReplaceTarget();
    // Closes and removes the file now, leaving the target as it was.
    void Discard();

private:
    std::string target_;
    std::string name_;
    int fd_ = -1;
};

// Removes the temporary file of a save in progress, if there is one. Async-signal-safe:
// for a front end's handler of SIGINT or SIGTERM.
void RemovePendingTemporaryFile();

}  // namespace vitralis
