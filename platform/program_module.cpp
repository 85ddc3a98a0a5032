/*
 * Loads a module from the first listed folder where the file exists. A failing dlopen there
 * returns null without trying the later folders.
 */
#include "platform/program_module.h"

#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "platform/program_folder.h"

namespace vitralis {

void* OpenProgramModule(std::initializer_list<const char*> folders, const char* fileName)
{
    const std::string programFolder = ProgramFolder();
    if (programFolder.empty()) {
        return nullptr;
    }
    for (const char* folder : folders) {
        const std::string path = programFolder + folder + "/" + fileName;
        if (access(path.c_str(), F_OK) == 0) {
            return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
    }
    return nullptr;
}

}  // namespace vitralis
