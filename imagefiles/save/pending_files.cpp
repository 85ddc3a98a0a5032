#include "imagefiles/save/pending_files.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vitralis {

namespace {

enum SlotState : int {
    kFree,
    kFilling,   // claimed; the name is being written
    kReady,     // the handler may remove the file
    kRemoving,  // a handler is removing it; the slot cannot be dropped meanwhile
};

struct Slot {
    std::atomic<int> state{kFree};
    int folder = -1;
    bool tree = false;
    char name[NAME_MAX + 1] = {};
};

struct LinuxDirent64 {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

bool IsDots(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Syscalls and a buffer on the stack only, for a signal handler. Entries are removed while
// the folder is read, so it is read again from the start until a pass finds none.
void RemoveTree(int parent, const char* name, int depth)
{
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buffer[4096];
        bool found = true;
        while (found) {
            found = false;
            lseek(fd, 0, SEEK_SET);
            for (;;) {
                const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                for (long at = 0; at < got;) {
                    const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
                    at += entry->length;
                    if (IsDots(entry->name)) {
                        continue;
                    }
                    if (unlinkat(fd, entry->name, 0) == 0) {
                        found = true;
                    } else if (errno == EISDIR && depth > 0) {
                        RemoveTree(fd, entry->name, depth - 1);
                        found = true;
                    }
                }
            }
        }
        close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

static_assert(std::atomic<int>::is_always_lock_free, "the handler may only use lock-free atomics");

// More than the saves one process ever runs at once.
std::array<Slot, 16> slots;

}  // namespace

namespace {

int AddPending(int folder, const char* name, bool tree)
{
    if (std::strlen(name) >= sizeof Slot::name) {
        return -1;
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        int expected = kFree;
        if (slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
            slot.folder = folder;
            slot.tree = tree;
            std::strcpy(slot.name, name);
            slot.state.store(kReady, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

int AddPendingFile(int folder, const char* name)
{
    return AddPending(folder, name, false);
}

int AddPendingFolder(int folder, const char* name)
{
    return AddPending(folder, name, true);
}

void RemoveFolderTree(int folder, const char* name)
{
    RemoveTree(folder, name, 2);
}

void DropPendingFile(int slot)
{
    if (slot < 0 || static_cast<std::size_t>(slot) >= slots.size()) {
        return;
    }
    std::atomic<int>& state = slots[static_cast<std::size_t>(slot)].state;
    int expected = kReady;
    // Only a handler on another thread can hold the slot, and only for one unlink.
    while (!state.compare_exchange_weak(expected, kFree, std::memory_order_release)) {
        expected = kReady;
        sched_yield();
    }
}

void RemovePendingFiles()
{
    for (Slot& slot : slots) {
        int expected = kReady;
        if (slot.state.compare_exchange_strong(expected, kRemoving, std::memory_order_acquire)) {
            if (slot.tree) {
                RemoveTree(slot.folder, slot.name, 2);
            } else {
                unlinkat(slot.folder, slot.name, 0);
            }
            slot.state.store(kReady, std::memory_order_release);
        }
    }
}

}  // namespace vitralis
