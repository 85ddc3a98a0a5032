/*
 * Saves a patchwork page atomically: the constructor opens the temporary file at once and records
 * why it could not, and Commit writes, syncs and renames it, discarding it on any failure.
 */
#include "imagefiles/save/page_save.h"

#include <cerrno>

#include "imagefiles/save/save_check.h"
#include "imagefiles/writers/write_all.h"

namespace vitralis {

PageSave::PageSave(const std::string& fileName) : fileName_(fileName)
{
    temporary_.emplace(fileName);
    if (!temporary_->valid()) {
        cause_.error = temporary_->error();
        temporary_.reset();
        failure_ = DiagnoseDestination(fileName);
    }
}

bool PageSave::Commit(const PatchworkPieces& pieces, const std::string& title)
{
    if (!temporary_) {
        return false;
    }
    // Cleared so that a write or sync that fails without setting errno records 0, not an older
    // error.
    errno = 0;
    const std::string page = PatchworkPage(pieces, title);
    if (page.empty()) {
        failure_ = SaveFailure::EncoderFailed;
    } else if (!WriteAll(temporary_->fd(), page.data(), page.size()) || !temporary_->Sync()) {
        cause_.error = errno;
        failure_ = WriteFailure(temporary_->fd(), cause_.error);
    } else if (!temporary_->ReplaceTarget()) {
        cause_.error = errno;
        failure_ = DiagnoseDestination(fileName_);
    } else {
        temporary_.reset();
        return true;
    }
    // Every failure branch ends here, with temporary_ still set.
    temporary_->Discard();
    temporary_.reset();
    return false;
}

}  // namespace vitralis
