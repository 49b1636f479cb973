// Which system calls a file run in the sandbox may make: those a run of a
// build needs (a Linux console program, the shell of a script, and for a
// Windows file wine with its own server), and nothing else. Every other
// call fails with ENOSYS, as on a kernel that lacks it, so that a program
// that can do without (glibc's clone3, wine's network probes) does.
//
// The point is memory: what the kernel keeps for a process outside its
// address space and outside every sized folder (System V IPC, message
// queues, io_uring rings, keys, socket buffers, pipe buffers grown past
// their default) is counted by no per-process limit. Without a memory
// cgroup (as an ordinary user, usually), only the calls a run is given,
// and the descriptors and processes it may have, bound it: see
// kernel_memory_bound().
#pragma once

#include <cstddef>

#include "base/fd.h"

namespace login_check {

// The filter for a Linux file or for wine, as a seccomp BPF program on the
// read end of a pipe, for bubblewrap's --seccomp. Throws Error when
// libseccomp cannot make it (a name it does not know is a bug here).
Fd syscall_filter_pipe(bool windows);

// What the sandbox holds a run to, besides the calls: its processes and
// threads, its descriptors per process, and its address space per process.
// The longest queue of connections a listening socket may be given.
inline constexpr unsigned kMostBacklog = 5;

struct KernelLimits {
  std::size_t tasks;
  std::size_t descriptors;
  std::size_t address_space;
  std::size_t queued_signals;
  // Names its memory folders may hold, all of them together.
  std::size_t names;
};

// The most kernel memory one run can hold outside every address space,
// computed from `limits`, what the filter gives (sockets only to wine;
// pipes never grown), and this machine's socket buffer size
// (net.core.wmem_default): its descriptors each at their fullest, the
// descriptors a Unix socket may hold in flight, the connections each
// listening socket may keep waiting (kMostBacklog), the names in its
// memory folders, each task's kernel stack and each process's page
// tables. Under wine that is no bound: the record locks wine's server
// takes (which a Linux file is refused) are counted by no limit, and not
// here.
std::size_t kernel_memory_bound(const KernelLimits& limits, bool windows);

}  // namespace login_check
