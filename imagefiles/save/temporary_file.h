// The temporary file an atomic save writes before it replaces its target.
#pragma once

#include <string>

#include <sys/types.h>

namespace vitralis {

class TemporaryFile {
public:
    enum class Kind {
        // Without a name until it replaces the target, so that nothing is left behind
        // whatever ends the process. Named after all where the file system cannot make one.
        Unnamed,
        // Named beside the target, hidden, with the target's extension: what an unnamed
        // file falls back to, and registered for RemovePendingTemporaryFiles.
        Named,
    };

    // Creates an empty file in the folder of the file `target` stands for (links followed),
    // with the mode of the file it will replace or, for a new target, what a plain create
    // gives. Nothing is created for a target that is not a regular file or nothing (a
    // folder, a FIFO, a device, a socket), nor for one that exists but is not writable: the
    // user protected it. A named file is registered at once for RemovePendingTemporaryFiles.
    // See valid().
    explicit TemporaryFile(const std::string& target, Kind kind = Kind::Unnamed);
    // Removes the file unless it has replaced its target.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Why the file could not be made: the errno of what failed; 0 when the name leads to no
    // plain file.
    int error() const { return error_; }
    int fd() const { return fd_; }
    // A name the file can be opened by while it is valid: its own, or for an unnamed file
    // its entry in /proc/self/fd, which has no extension.
    const std::string& name() const { return name_; }

    // Flushes the data to the disk, so that a crash cannot leave a renamed but empty file.
    bool Sync();
    // Puts the file in the target's place in one step, then syncs the folder so that the
    // rename survives a crash; afterwards the file is the target's. False when the rename
    // failed, or when the folder could not be synced (the target is then replaced all the
    // same); errno says why.
    bool ReplaceTarget();
    // Closes and removes the file now, leaving the target as it was.
    void Discard();

private:
    bool CreateNamed(const std::string& folder, mode_t mode);
    bool LinkUnderHiddenName();
    bool SyncFolder() const;

    std::string fileName_;    // the target's name in its folder
    std::string hiddenName_;  // the file's name in the folder while it has one
    std::string name_;
    int folder_ = -1;
    int fd_ = -1;
    int pendingSlot_ = -1;
    int error_ = 0;
};

// Removes every named temporary file of the saves in progress. Async-signal-safe: for a
// front end's handler of SIGINT or SIGTERM.
void RemovePendingTemporaryFiles();

}  // namespace vitralis
