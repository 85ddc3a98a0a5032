// What a front end installs so that a save it was making leaves nothing behind when the user
// or the system ends the process.
#pragma once

namespace vitralis {

// On SIGINT, SIGTERM, SIGHUP and SIGQUIT, removes the named temporary files of the saves in
// progress, then ends the process by that signal as it would have ended without a handler.
// A signal ignored when the process started (nohup's SIGHUP, say) stays ignored.
// SIGXFSZ is ignored: past a file-size limit the write fails and the save reports it, instead
// of the process being killed mid-save.
void RemoveTemporaryFilesOnSignals();

}  // namespace vitralis
