// The main window's side of the process-file command: real dialogs, control and message box.
#pragma once

#include "app/dispatch_pacer.h"
#include "command/command_services.h"

class TFileDialog;
class TForm1;

namespace vitralis {

class FormServices : public CommandServices {
public:
    explicit FormServices(TForm1& form) : form_(form) {}

    bool RunOpenDialog(std::string& fileName) override;
    bool RunSaveDialog(std::string& fileName) override;
    int ReadPatchCount() override;
    void SetProgress(int position) override;
    // The progress bar's busy indicator while the save runs; full again when it ends.
    void SaveStarted() override;
    void SaveEnded() override;
    // Centred on the screen, the application title as caption, no icon, one "OK" button
    // that Enter and Esc press.
    void ShowMessage(const std::string& text, const std::string& detail) override;
    void ResultSaved(const std::string& fileName) override;
    void DispatchEvents() override;
    // At most once a DispatchPacer period: what came meanwhile waits that long at most.
    void DispatchPatchEvents() override;

private:
    bool RunDialog(TFileDialog& dialog, std::string& fileName);

    TForm1& form_;
    DispatchPacer pacer_;
};

}  // namespace vitralis
