#include "imagefiles/decode/syscall_filter.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace vitralis {

namespace {

enum class Verdict {
    Allow,
    AllowReading,     // an open whose flags (argument `argument`) neither write nor create
    AllowThreads,     // a clone that makes a thread of this process, not a new process
    AllowOwnProcess,  // when argument `argument` is this process (or 0, which means it)
    AllowOwnSocket,   // when argument 0 is the socket to the program
    Unavailable,      // fails with ENOSYS, so that the C library falls back on what is checked
    Kill,
};

struct SyscallRule {
    const char* name;  // resolved for this machine; names it does not have are left out
    Verdict verdict;
    unsigned argument = 0;
};

// Everything the child may do once the filter is in. A decoder that starts threads of its
// own needs only what the threads' rows already give.
constexpr SyscallRule kRules[] = {
    // Memory.
    {"brk", Verdict::Allow},
    {"mmap", Verdict::Allow},
    {"munmap", Verdict::Allow},
    {"mremap", Verdict::Allow},
    {"mprotect", Verdict::Allow},
    {"madvise", Verdict::Allow},
    {"mincore", Verdict::Allow},
    {"membarrier", Verdict::Allow},
    // Threads, and waiting.
    {"clone", Verdict::AllowThreads},
    {"clone3", Verdict::Unavailable},  // its flags sit behind a pointer the filter cannot read
    {"futex", Verdict::Allow},
    {"futex_waitv", Verdict::Allow},
    {"set_robust_list", Verdict::Allow},
    {"get_robust_list", Verdict::Allow},
    {"set_tid_address", Verdict::Allow},
    {"rseq", Verdict::Allow},
    {"sched_yield", Verdict::Allow},
    {"sched_getaffinity", Verdict::Allow},
    {"sched_getparam", Verdict::Allow},
    {"sched_getscheduler", Verdict::Allow},
    {"nanosleep", Verdict::Allow},
    {"clock_nanosleep", Verdict::Allow},
    {"clock_gettime", Verdict::Allow},
    {"clock_getres", Verdict::Allow},
    {"gettimeofday", Verdict::Allow},
    {"getpid", Verdict::Allow},
    {"gettid", Verdict::Allow},
    {"getppid", Verdict::Allow},
    {"getuid", Verdict::Allow},
    {"geteuid", Verdict::Allow},
    {"getgid", Verdict::Allow},
    {"getegid", Verdict::Allow},
    {"uname", Verdict::Allow},
    {"sysinfo", Verdict::Allow},
    {"getrandom", Verdict::Allow},
    // Signals to itself only: abort() and raise() go through tgkill.
    {"rt_sigaction", Verdict::Allow},
    {"rt_sigprocmask", Verdict::Allow},
    {"rt_sigreturn", Verdict::Allow},
    {"sigaltstack", Verdict::Allow},
    {"restart_syscall", Verdict::Allow},
    {"tgkill", Verdict::AllowOwnProcess, 0},
    // Reading the picture, and the libraries of a decoder loaded for it.
    {"openat", Verdict::AllowReading, 2},
    {"open", Verdict::AllowReading, 1},
    {"read", Verdict::Allow},
    {"readv", Verdict::Allow},
    {"pread64", Verdict::Allow},
    {"preadv", Verdict::Allow},
    {"lseek", Verdict::Allow},
    {"fstat", Verdict::Allow},
    {"newfstatat", Verdict::Allow},
    {"statx", Verdict::Allow},
    {"fstatfs", Verdict::Allow},
    {"access", Verdict::Allow},
    {"faccessat", Verdict::Allow},
    {"faccessat2", Verdict::Allow},
    {"readlink", Verdict::Allow},
    {"readlinkat", Verdict::Allow},
    {"getcwd", Verdict::Allow},
    {"getdents64", Verdict::Allow},
    {"close", Verdict::Allow},
    {"fcntl", Verdict::Allow},
    {"dup", Verdict::Allow},
    // Writing what is already open (the socket, the shared memory, /dev/null), and making the
    // shared memory the picture goes back in.
    {"write", Verdict::Allow},
    {"writev", Verdict::Allow},
    {"memfd_create", Verdict::Allow},
    {"ftruncate", Verdict::Allow},
    {"sendmsg", Verdict::AllowOwnSocket},
    {"recvmsg", Verdict::AllowOwnSocket},  // the request, which comes once the filter is in
    // The child's own limits, and narrowing its own sandbox further.
    {"getrlimit", Verdict::Allow},
    {"setrlimit", Verdict::Allow},
    {"prlimit64", Verdict::AllowOwnProcess, 0},
    {"getrusage", Verdict::Allow},
    {"landlock_create_ruleset", Verdict::Allow},
    {"landlock_add_rule", Verdict::Allow},
    {"landlock_restrict_self", Verdict::Allow},
    // Ending.
    {"exit", Verdict::Allow},
    {"exit_group", Verdict::Allow},
    // What a decoder exploited would want first: each ends the child at once.
    {"socket", Verdict::Kill},
    {"socketpair", Verdict::Kill},
    {"connect", Verdict::Kill},
    {"bind", Verdict::Kill},
    {"listen", Verdict::Kill},
    {"accept", Verdict::Kill},
    {"accept4", Verdict::Kill},
    {"sendto", Verdict::Kill},
    {"execve", Verdict::Kill},
    {"execveat", Verdict::Kill},
    {"ptrace", Verdict::Kill},
    {"process_vm_readv", Verdict::Kill},
    {"process_vm_writev", Verdict::Kill},
};

// What the sanitizers' runtime adds in their builds: it tells readable memory from unreadable
// by writing it into a pipe of its own.
constexpr SyscallRule kSanitizerRules[] = {
    {"pipe", Verdict::Allow},
    {"pipe2", Verdict::Allow},
};

#if defined(VITRALIS_SANITIZER_RUNTIME)
constexpr bool kSanitizerRuntime = true;
#else
constexpr bool kSanitizerRuntime = false;
#endif

// Flags that make an open write, truncate or create (O_TMPFILE without its O_DIRECTORY part).
constexpr scmp_datum_t kWritingOpenFlags = O_ACCMODE | O_CREAT | O_TRUNC | (O_TMPFILE & ~O_DIRECTORY);

bool AddRule(scmp_filter_ctx filter, int number, const SyscallRule& rule, int socketFd)
{
    const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
    switch (rule.verdict) {
    case Verdict::Allow:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0) == 0;
    case Verdict::AllowReading:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 1,
                                SCMP_CMP(rule.argument, SCMP_CMP_MASKED_EQ, kWritingOpenFlags, 0)) == 0;
    case Verdict::AllowThreads:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 1,
                                SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0;
    case Verdict::AllowOwnProcess:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 1,
                                SCMP_CMP(rule.argument, SCMP_CMP_EQ, self)) == 0 &&
               seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 1, SCMP_CMP(rule.argument, SCMP_CMP_EQ, 0)) ==
                   0;
    case Verdict::AllowOwnSocket:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 1,
                                SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(socketFd))) == 0;
    case Verdict::Unavailable:
        return seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), number, 0) == 0;
    case Verdict::Kill:
        return seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, number, 0) == 0;
    }
    return false;
}

}  // namespace

bool InstallSyscallFilter(int socketFd)
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return false;
    }
    // Calls of another architecture's numbering (int 0x80 on x86-64) end the process.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (filter == nullptr) {
        return false;
    }
    bool made = true;
    const auto add = [&](const SyscallRule& rule) {
        const int number = seccomp_syscall_resolve_name(rule.name);
        if (number != __NR_SCMP_ERROR && !AddRule(filter, number, rule, socketFd)) {
            made = false;
        }
    };
    for (const SyscallRule& rule : kRules) {
        add(rule);
    }
    if (kSanitizerRuntime) {
        for (const SyscallRule& rule : kSanitizerRules) {
            add(rule);
        }
    }
    const bool loaded = made && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return loaded;
}

}  // namespace vitralis
