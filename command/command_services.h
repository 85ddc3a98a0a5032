// What the process-file command needs from the window around it. The main window provides
// these with real dialogs; the command-line front end and the tests provide their own.
#pragma once

#include <string>

namespace vitralis {

class CommandServices {
public:
    virtual ~CommandServices() = default;

    // Each returns false when the user cancels; on true, `fileName` holds the chosen name.
    virtual bool RunOpenDialog(std::string& fileName) = 0;
    virtual bool RunSaveDialog(std::string& fileName) = 0;

    // The count as the control reads it; it may lie outside 1..1000.
    virtual int ReadPatchCount() = 0;

    virtual void SetProgress(int position) = 0;  // 0..100

    // Around a save in one piece, after the last patch: no encoder of those tells how far it
    // has come, so a window shows that it is busy instead. Nothing to show by default.
    virtual void SaveStarted() {}
    virtual void SaveEnded() {}

    // Before the first patch, something to know that stops nothing: the print size a
    // resolution gives (`warning` false), or that the format cannot hold what was asked for
    // and the result is saved without it (`warning` true). Nothing to show by default.
    virtual void ShowNote(const std::string& /*text*/, bool /*warning*/) {}

    // Modal; returns when the user has acknowledged the message. `detail`, when not empty,
    // says which file and why, below the message.
    virtual void ShowMessage(const std::string& text, const std::string& detail) = 0;

    // The result is in its file, under this name, as the save dialog gave it.
    virtual void ResultSaved(const std::string& /*fileName*/) {}

    // Called every few milliseconds while the command waits: on the decode child, on a
    // result saved in one piece.
    virtual void DispatchEvents() = 0;
    // Called after every patch, a million times at N = 1000: a front end may let the calls
    // pass that come a moment after its last dispatch. Every one dispatches by default.
    virtual void DispatchPatchEvents() { DispatchEvents(); }
};

}  // namespace vitralis
