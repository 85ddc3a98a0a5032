// A one-line progress bar on standard error, drawn only when it is a terminal.
#pragma once

#include <cstdio>

namespace vitralis::cli {

class TerminalProgress {
public:
    TerminalProgress(std::FILE* stream, bool enabled);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void Set(int position);  // 0..100; redraws only when the value changes
    void Finish();           // ends the line so later messages start on their own

private:
    std::FILE* stream_;
    bool enabled_;
    int shown_ = -1;
};

}  // namespace vitralis::cli
