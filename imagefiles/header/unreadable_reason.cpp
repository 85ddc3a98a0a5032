/*
 * An unknown format is NotAPicture, a Truncated one is CutShort, and any other known format counts
 * as Damaged.
 */
#include "imagefiles/header/unreadable_reason.h"

namespace vitralis {

UnreadableReason ReasonFromHeader(const ImageHeader& header)
{
    if (header.format == ImageHeader::Format::Unknown) {
        return UnreadableReason::NotAPicture;
    }
    if (header.completeness == ImageHeader::Completeness::Truncated) {
        return UnreadableReason::CutShort;
    }
    return UnreadableReason::Damaged;
}

}  // namespace vitralis
