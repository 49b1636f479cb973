// Running a file nobody vouches for: a student's handed-back executable,
// inside bubblewrap. It sees the system's libraries read-only and a folder
// of its own in memory, nothing else of the machine (no environment, no
// descriptor but its three streams, no network), cannot write anywhere
// else, runs as an unprivileged user with limits on processes, memory,
// CPU time and file size, and is ended, with everything it started, at a
// wall deadline whatever it writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/subprocess.h"
#include "sandbox/syscalls.h"

namespace login_check {

struct SandboxLimits {
  std::chrono::milliseconds wall{10'000};
  std::size_t cpu_seconds = 10;
  std::size_t memory = std::size_t{256} << 20;    // data segment and heap, per process
  std::size_t file_size = std::size_t{64} << 20;  // any one file written
  // Processes and threads in the sandbox, counted apart from any other
  // sandbox and from the user's own processes, and descriptors per
  // process: a build (or a script's shell and the build it starts) needs a
  // handful; wine, in the grading prefix that starts none of the services
  // a console program never uses (runner/wine.h), peaks at 17 threads in 6
  // processes and its server at about 110 descriptors, and grades every
  // test build with half these limits. They, with the address space and
  // the calls the sandbox gives (syscalls.h), bound the memory the kernel
  // keeps for a run.
  std::size_t processes = 16;
  std::size_t wine_processes = 48;
  std::size_t descriptors = 64;
  std::size_t wine_descriptors = 256;
  std::size_t queued_signals = 256;
  // All the sandbox's processes together, the memory file systems they
  // write included, where the machine gives a cgroup for it (see
  // Sandbox::memory_cap()); a run of a build under wine peaks at about
  // 55 MB. Each process is held to its address space too, which counts
  // shared and mapped memory the data limit does not: wine reserves about
  // 1.75 GiB at start and fails below that, so its limit is over twice it.
  std::size_t total_memory = std::size_t{512} << 20;
  std::size_t wine_total_memory = std::size_t{768} << 20;
  std::size_t address_space = std::size_t{1} << 30;
  std::size_t wine_address_space = std::size_t{4} << 30;
  // What is kept of each of standard output and error; the rest is counted.
  std::size_t output = std::size_t{64} << 10;
};

// What `limits` hold a run to in the kernel, for a Windows file or not.
KernelLimits kernel_limits(const SandboxLimits& limits, bool windows);

// One run in the sandbox. `started` is false when the program itself never
// began (bubblewrap could not set up, or wine gave up before it opened the
// file, even after the one retry); that comes from the kernel, which saw the
// file opened or not, never from what the run wrote.
struct SandboxRun : RunResult {
  bool started = true;
  unsigned starts = 1;  // 2 when the first start was tried once more
};

class Sandbox {
 public:
  // What is missing for a sandbox here (bubblewrap, setpriv when run as
  // root, user namespaces, a `work_dir` the sandbox's user can reach), or
  // empty when one can be set up. Tries one in `work_dir`, or without it
  // in a folder of its own under /tmp.
  static std::string problem(const std::string& work_dir = {});

  // How the sandbox's memory is capped here, in words: a memory cgroup
  // per run when this process may make memory cgroups, else the
  // per-process limits, saying that they state no bound on what the
  // kernel keeps for a run.
  static std::string memory_cap();
  // Where no memory cgroup can be made, the warning given before files
  // run: what is not bounded, and how staff get a cgroup; else empty.
  static std::string unbounded_warning();

  // Removes the memory cgroups that graders which are no longer running
  // left beside this one's (a grader killed before it could); says what it
  // removed, in one line, or nothing.
  static std::vector<std::string> remove_dead_graders_cgroups();

  // `slot` tells apart sandboxes running at once: run as root, each runs as
  // a user of its own, also apart from another grader's. `wine` is wine64,
  // for Windows files; `wine_template` a wine prefix (make_wine_prefix())
  // that each Windows run sees read-only, through links in a prefix of its own.
  Sandbox(unsigned slot, std::string wine = {}, std::string wine_template = {},
          SandboxLimits limits = {});

  // Runs `file` (a Windows one under wine, with the files in `beside`
  // next to it, each a path and the name it has there) with `input` on
  // standard input, in a folder of its own in
  // memory; what it is given is copied to a folder made under `work_dir`
  // and removed afterwards. The run ends at once when `cancel_fd` becomes
  // readable (see RunOptions).
  SandboxRun run(const std::string& file, bool windows, std::string_view input,
                 const std::string& work_dir,
                 const std::vector<std::pair<std::string, std::string>>& beside = {},
                 int cancel_fd = -1) const;

  // The user the sandbox runs as: run as root, one of no one's.
  uid_t user() const;

 private:
  SandboxRun run_once(const std::string& folder, bool windows, std::string_view input,
                      const std::vector<std::string>& names, int cancel_fd) const;

  unsigned slot_;
  std::string wine_;
  std::string wine_template_;
  SandboxLimits limits_;
};

}  // namespace login_check
