// The named temporary files of the saves in progress, so that a signal handler can remove
// them all. A fixed table of slots claimed with atomics: no allocation, no lock.
#pragma once

namespace vitralis {

// Records `name` in the folder open as `folder` (kept open by the caller until the entry is
// dropped). The slot's number, or -1 when every slot is taken or the name is too long.
int AddPendingFile(int folder, const char* name);

// The same for a folder of folders of files (a tile pyramid), which is removed whole.
int AddPendingFolder(int folder, const char* name);

// Removes the folder `name` in `folder`, the files in it and in its folders, two levels
// deep. Async-signal-safe.
void RemoveFolderTree(int folder, const char* name);

// Forgets the entry; the file itself is the caller's to keep or remove.
void DropPendingFile(int slot);

// Removes every recorded file. Async-signal-safe.
void RemovePendingFiles();

}  // namespace vitralis
