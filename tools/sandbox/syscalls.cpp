#include "sandbox/syscalls.h"

#include <fcntl.h>
#include <seccomp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace login_check {

namespace {

// A group of calls given to a run, and why a run needs them.
struct SyscallGroup {
  const char* why;
  bool linux_file;  // given to a Linux file (and a script's shell)
  bool wine;        // given to wine and the Windows file it runs
  std::vector<const char*> calls;
};

// The lists come from the runs themselves: `strace -f -c` over the test
// builds, a script that runs one through /bin/sh, the copy of the wine
// prefix the sandbox makes, and wine running a console program with a
// server of its own. Each group also names the calls that glibc or the
// kernel may use in their place on another machine (clone3 for clone,
// statx for stat), so that a build does not fail on a newer system for a
// call it has always made.
const std::vector<SyscallGroup> kGroups = {
    {"a process's own memory, counted by its address-space limit",
     true,
     true,
     {"brk", "mmap", "munmap", "mprotect", "mremap", "madvise", "msync", "mincore"}},
    {"files: reading the system's libraries, writing in its own sized folders",
     true,
     true,
     {"read",       "write",     "readv",      "writev",          "pread64",    "pwrite64",
      "preadv",     "pwritev",   "preadv2",    "pwritev2",        "open",       "openat",
      "openat2",    "creat",     "close",      "close_range",     "lseek",      "stat",
      "fstat",      "lstat",     "newfstatat", "statx",           "statfs",     "fstatfs",
      "access",     "faccessat", "faccessat2", "readlink",        "readlinkat", "getdents",
      "getdents64", "getcwd",    "chdir",      "fchdir",          "dup",        "dup2",
      "dup3",       "ioctl",     "flock",      "fsync",           "fdatasync",  "ftruncate",
      "truncate",   "fallocate", "fadvise64",  "mkdir",           "mkdirat",    "rmdir",
      "unlink",     "unlinkat",  "rename",     "renameat",        "renameat2",  "link",
      "linkat",     "symlink",   "symlinkat",  "chmod",           "fchmod",     "fchmodat",
      "chown",      "fchown",    "lchown",     "fchownat",        "umask",      "utime",
      "utimes",     "utimensat", "futimesat",  "copy_file_range", "sendfile",   "getxattr",
      "lgetxattr",  "fgetxattr", "listxattr",  "llistxattr",      "flistxattr", "fcntl"}},
    // A pipe holds at most its default 16 pages: F_SETPIPE_SZ is refused
    // (see the rule below the table).
    {"pipes: a shell's, and wine's requests to its server", true, true, {"pipe", "pipe2"}},
    {"processes and threads, counted by the process limit",
     true,
     true,
     {"clone",
      "clone3",
      "fork",
      "vfork",
      "execve",
      "execveat",
      "exit",
      "exit_group",
      "wait4",
      "waitid",
      "kill",
      "tkill",
      "tgkill",
      "getpid",
      "getppid",
      "gettid",
      "getuid",
      "geteuid",
      "getgid",
      "getegid",
      "getresuid",
      "getresgid",
      "getgroups",
      "setpgid",
      "getpgid",
      "getpgrp",
      "setsid",
      "getsid",
      "prctl",
      "arch_prctl",
      "set_tid_address",
      "set_robust_list",
      "get_robust_list",
      "rseq",
      "prlimit64",
      "getrlimit",
      "setrlimit",
      "getrusage",
      "capget",
      "uname",
      "sysinfo",
      "getrandom",
      "personality",
      "sched_yield",
      "sched_getaffinity",
      "sched_setaffinity",
      "sched_getparam",
      "sched_getscheduler",
      "sched_get_priority_max",
      "sched_get_priority_min",
      "getpriority",
      "setpriority",
      "getcpu",
      "membarrier"}},
    {"signals and waiting", true, true, {"rt_sigaction",  "rt_sigprocmask", "rt_sigreturn",
                                         "rt_sigsuspend", "rt_sigpending",  "rt_sigtimedwait",
                                         "sigaltstack",   "pause",          "futex",
                                         "futex_waitv",   "nanosleep",      "clock_nanosleep",
                                         "clock_gettime", "clock_getres",   "gettimeofday",
                                         "time",          "times",          "alarm",
                                         "getitimer",     "setitimer",      "poll",
                                         "ppoll",         "select",         "pselect6"}},
    // Unix sockets only (socket() and socketpair() are held to AF_UNIX, and
    // their buffers to the machine's default size, below): wine's processes
    // reach their server through one and pass descriptors over others.
    // Nothing reaches a network: the sandbox has none of its own either.
    {"wine's server: Unix sockets, an event loop, and events it waits on",
     false,
     true,
     {"socket",     "socketpair", "connect",     "bind",         "listen",       "accept",
      "accept4",    "sendmsg",    "recvmsg",     "sendto",       "recvfrom",     "shutdown",
      "getsockopt", "setsockopt", "getsockname", "getpeername",  "epoll_create", "epoll_create1",
      "epoll_ctl",  "epoll_wait", "epoll_pwait", "epoll_pwait2", "eventfd",      "eventfd2"}},
};

void add_rule(scmp_filter_ctx ctx, int call, unsigned count, const scmp_arg_cmp* args,
              std::uint32_t action, const char* name) {
  int rc = seccomp_rule_add_array(ctx, action, call, count, args);
  if (rc < 0) {
    throw Error(std::string("cannot make the sandbox's filter: ") + name + ": " +
                std::strerror(-rc));
  }
}

// An argument's comparison; libseccomp's own macros are C compound
// literals, which C++ does not have.
scmp_arg_cmp compare(unsigned arg, scmp_compare op, scmp_datum_t value) {
  scmp_arg_cmp cmp{};
  cmp.arg = arg;
  cmp.op = op;
  cmp.datum_a = value;
  cmp.datum_b = 0;
  return cmp;
}

int resolved(const char* name) {
  int call = seccomp_syscall_resolve_name(name);
  if (call == __NR_SCMP_ERROR)
    throw Error(std::string("cannot make the sandbox's filter: no call named ") + name);
  return call;
}

std::size_t sysctl_number(const char* path, std::size_t fallback) {
  std::ifstream in(path);
  std::size_t value = 0;
  return in >> value ? value : fallback;
}

}  // namespace

Fd syscall_filter_pipe(bool windows) {
  // Every call not in the table fails with ENOSYS. A call of any other
  // architecture (32-bit, x32) than this process's fails too: libseccomp
  // checks the architecture first, and x32's numbers on x86-64.
  std::unique_ptr<void, void (*)(scmp_filter_ctx)> ctx(seccomp_init(SCMP_ACT_ERRNO(ENOSYS)),
                                                       seccomp_release);
  if (!ctx) throw Error("cannot make the sandbox's filter");
  seccomp_attr_set(ctx.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(ENOSYS));
  // A call refused for its arguments fails with EPERM, as the kernel
  // answers an unprivileged caller, rather than ENOSYS: the call exists.
  const std::uint32_t allow = SCMP_ACT_ALLOW, refuse = SCMP_ACT_ERRNO(EPERM);
  for (const SyscallGroup& group : kGroups) {
    if (!(windows ? group.wine : group.linux_file)) continue;
    for (const char* name : group.calls) {
      int call = resolved(name);
      // A call with conditions has only conditional rules: one without
      // would allow it whatever the others say.
      if (std::strcmp(name, "fcntl") == 0 && !windows) {
        // A Linux file gets the commands of descriptors and their flags
        // alone. A record lock is kernel memory of its own, as many as
        // the ranges locked apart, which nothing counts; a pipe grown
        // past its default would hold up to pipe-max-size. Those are
        // refused; any other command is not there.
        for (int command : {F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_GETLK,
                            F_OFD_GETLK, F_GETOWN, F_GETSIG, F_GETLEASE, F_GETPIPE_SZ}) {
          scmp_arg_cmp given = compare(1, SCMP_CMP_EQ, static_cast<scmp_datum_t>(command));
          add_rule(ctx.get(), call, 1, &given, allow, name);
        }
        for (int command : {F_SETLK, F_SETLKW, F_OFD_SETLK, F_OFD_SETLKW, F_SETPIPE_SZ}) {
          scmp_arg_cmp refused = compare(1, SCMP_CMP_EQ, static_cast<scmp_datum_t>(command));
          add_rule(ctx.get(), call, 1, &refused, refuse, name);
        }
      } else if (std::strcmp(name, "fcntl") == 0) {
        // Wine's server takes record locks (for its own lock file, and for
        // a Windows program's LockFile), so they stay; a pipe grown past
        // its default would hold up to pipe-max-size.
        scmp_arg_cmp grow = compare(1, SCMP_CMP_NE, F_SETPIPE_SZ);
        add_rule(ctx.get(), call, 1, &grow, allow, name);
        scmp_arg_cmp grow_refused = compare(1, SCMP_CMP_EQ, F_SETPIPE_SZ);
        add_rule(ctx.get(), call, 1, &grow_refused, refuse, name);
      } else if (std::strcmp(name, "listen") == 0) {
        // A connection waiting to be accepted holds no descriptor of the
        // run's: what a listener may keep waiting is its backlog, held
        // to wine's own (its server listens with 5).
        scmp_arg_cmp short_queue = compare(1, SCMP_CMP_LE, kMostBacklog);
        add_rule(ctx.get(), call, 1, &short_queue, allow, name);
        scmp_arg_cmp long_queue = compare(1, SCMP_CMP_GT, kMostBacklog);
        add_rule(ctx.get(), call, 1, &long_queue, refuse, name);
      } else if (std::strcmp(name, "socket") == 0 || std::strcmp(name, "socketpair") == 0) {
        scmp_arg_cmp unix_only = compare(0, SCMP_CMP_EQ, AF_UNIX);
        add_rule(ctx.get(), call, 1, &unix_only, allow, name);
      } else if (std::strcmp(name, "setsockopt") == 0) {
        // Buffers stay at the machine's default size, which the bound
        // counts: of the socket-level options, only those that size
        // nothing are given (wine sets SO_PASSCRED). Each is a rule of its
        // own, since libseccomp lets a rule without conditions win over
        // every conditional one of the same call.
        scmp_arg_cmp other_level = compare(1, SCMP_CMP_NE, SOL_SOCKET);
        add_rule(ctx.get(), call, 1, &other_level, allow, name);
        for (int option : {SO_PASSCRED, SO_PASSSEC, SO_REUSEADDR, SO_KEEPALIVE, SO_LINGER,
                           SO_RCVTIMEO, SO_SNDTIMEO}) {
          scmp_arg_cmp sizes_nothing[] = {
              compare(1, SCMP_CMP_EQ, SOL_SOCKET),
              compare(2, SCMP_CMP_EQ, static_cast<scmp_datum_t>(option))};
          add_rule(ctx.get(), call, 2, sizes_nothing, allow, name);
        }
      } else {
        add_rule(ctx.get(), call, 0, nullptr, allow, name);
      }
    }
  }
  Pipe pipe = make_pipe();
  // A filter of a few hundred instructions fits in the pipe's buffer, so it
  // is written whole before bubblewrap starts to read it.
  int rc = seccomp_export_bpf(ctx.get(), pipe.write.get());
  if (rc < 0) {
    throw Error(std::string("cannot write the sandbox's filter: ") + std::strerror(-rc));
  }
  return std::move(pipe.read);
}

std::size_t kernel_memory_bound(const KernelLimits& limits, bool windows) {
  constexpr std::size_t kKiB = 1024;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Each descriptor's own file, dentry and inode.
  const std::size_t per_file = 2 * kKiB;
  // A pipe's 16 pages, which it cannot grow.
  const std::size_t pipe = 16 * page + per_file;
  // A Unix socket holds what it sent until its peer reads it, charged to
  // it up to its send buffer plus the one message that passes it (at most
  // half the buffer); a socket that connects makes a second on the other
  // side, as a pair does.
  const std::size_t send_buffer = sysctl_number("/proc/sys/net/core/wmem_default", 212992);
  const std::size_t socket = send_buffer + send_buffer / 2 + 2 * (per_file + 2 * kKiB);
  const std::size_t per_descriptor = windows ? std::max(pipe, socket) : pipe;
  std::size_t descriptors = limits.tasks * limits.descriptors;
  // Descriptors sent over a Unix socket and not yet received belong to no
  // process: the kernel allows a user as many in flight as the sender's
  // descriptor limit, plus one message's worth (253).
  if (windows) descriptors += limits.descriptors + 253;
  // Each task's kernel stack and task structure; each process's tables
  // (memory, signals, descriptors: an epoll watch for each pair of
  // descriptors at most); and the memory map: page tables for the whole
  // address space, and every one of vm.max_map_count regions.
  const std::size_t per_task = 32 * kKiB;
  const std::size_t maps = sysctl_number("/proc/sys/vm/max_map_count", 65530);
  const std::size_t page_tables = limits.address_space / page * 8 * 513 / 512;
  std::size_t per_process = 8 * kKiB + limits.descriptors * 16 + page_tables + maps * 512;
  if (windows) per_process += limits.descriptors * limits.descriptors / 4 * 256;
  // Queued signals, each a small record.
  const std::size_t signals = limits.queued_signals * 128;
  // A name in a memory folder: its inode, its entry and the name itself
  // (up to 255 bytes), and a short link's target; at most 1.4 KiB
  // measured (bench/name_slab_bench.sh: a folder of a 255-byte name 1,048
  // to 1,436 bytes of slab, a hard link 734 to 737).
  const std::size_t names = limits.names * 2 * kKiB;
  // A connection waiting to be accepted is a socket of its own, which
  // keeps what its peer sent before closing, and holds no descriptor:
  // each listening socket may keep one past its backlog waiting.
  const std::size_t waiting =
      windows ? limits.tasks * limits.descriptors * (kMostBacklog + 1) * socket : 0;
  return descriptors * per_descriptor + waiting + names + limits.tasks * (per_task + per_process) +
         signals;
}

}  // namespace login_check
