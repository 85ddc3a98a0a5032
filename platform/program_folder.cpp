/*
 * Finds the running program's folder by reading /proc/self/exe and cutting after the last '/'.
 */
#include "platform/program_folder.h"

#include <climits>

#include <unistd.h>

namespace vitralis {

std::string ProgramFolder()
{
    char program[PATH_MAX];
    // readlink adds no terminating null; length bounds the string.
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(program, static_cast<std::size_t>(length));
    path.erase(path.find_last_of('/') + 1);
    return path;
}

}  // namespace vitralis
