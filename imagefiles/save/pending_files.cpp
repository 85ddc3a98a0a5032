#include "imagefiles/save/pending_files.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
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
    char name[NAME_MAX + 1] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "the handler may only use lock-free atomics");

// More than the saves one process ever runs at once.
std::array<Slot, 16> slots;

}  // namespace

int AddPendingFile(int folder, const char* name)
{
    if (std::strlen(name) >= sizeof Slot::name) {
        return -1;
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        int expected = kFree;
        if (slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
            slot.folder = folder;
            std::strcpy(slot.name, name);
            slot.state.store(kReady, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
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
            unlinkat(slot.folder, slot.name, 0);
            slot.state.store(kReady, std::memory_order_release);
        }
    }
}

}  // namespace vitralis
