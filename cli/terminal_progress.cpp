/*
 * Draws a 40-column bar of '#' and '.' with a percentage, rewriting one line through a carriage
 * return; Finish ends that line, and the destructor calls it.
 */
#include "cli/terminal_progress.h"

#include <string>

namespace vitralis::cli {

TerminalProgress::TerminalProgress(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled) {}

TerminalProgress::~TerminalProgress()
{
    Finish();
}

void TerminalProgress::Set(int position)
{
    if (!enabled_ || position == shown_) {
        return;
    }
    shown_ = position;
    constexpr int kWidth = 40;
    // For example, 37 fills 37 * 40 / 100 = 14 columns.
    const int filled = position * kWidth / 100;
    const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '.');
    std::fprintf(stream_, "\r[%s] %3d%%", bar.c_str(), position);
    std::fflush(stream_);
}

void TerminalProgress::Finish()
{
    if (enabled_ && shown_ >= 0) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
    // After a reset to -1, the next Set redraws even an unchanged value, and a second Finish
    // prints no extra newline.
    shown_ = -1;
}

}  // namespace vitralis::cli
