// What the system or a library said of a failure, kept with it up to the detail line the user
// reads and the debug log.
#pragma once

#include <string>

namespace vitralis {

struct FailureCause {
    int error = 0;        // errno; 0 when the system said nothing
    std::string library;  // the library's own words, as it wrote them; empty when it said none

    bool empty() const { return error == 0 && library.empty(); }
};

}  // namespace vitralis
