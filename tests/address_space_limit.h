// A small fake memory budget for one scope: the soft address-space limit, which the run's
// memory checks read, set and then put back.
#pragma once

#include <cstdint>

#include <sys/resource.h>

namespace vitralis::testing {

class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::uint64_t bytes)
    {
        getrlimit(RLIMIT_AS, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
    bool set() const { return set_; }

private:
    rlimit saved_{};
    bool set_ = false;
};

}  // namespace vitralis::testing
