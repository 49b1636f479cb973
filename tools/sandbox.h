// Running a file nobody vouches for: a student's handed-back executable,
// inside bubblewrap. It sees the system's libraries read-only and a scratch
// folder of its own, nothing else of the machine, has no network, runs as
// an unprivileged user with limits on processes, memory, CPU time and file
// size, and is ended, with everything it started, at a wall deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "subprocess.h"

namespace login_check {

struct SandboxLimits {
  std::chrono::milliseconds wall{10'000};
  std::size_t cpu_seconds = 10;
  std::size_t memory = std::size_t{256} << 20;    // data segment and heap, per process
  std::size_t file_size = std::size_t{64} << 20;  // any one file written
  // In the sandbox, counted apart from any other sandbox and from the
  // user's own processes.
  std::size_t processes = 256;
};

class Sandbox {
 public:
  // What is missing for a sandbox here (bubblewrap, setpriv when run as
  // root, user namespaces, a `work_dir` the sandbox's user can reach), or
  // empty when one can be set up. Tries one in `work_dir`, or without it
  // in a folder of its own under /tmp.
  static std::string problem(const std::string& work_dir = {});

  // `slot` tells apart sandboxes running at once: run as root, each runs as
  // a user of its own, so that one's processes do not count against
  // another's limit. `wine` is wine64, for Windows files; `wine_template` a
  // wine prefix each Windows run gets a fresh copy of.
  Sandbox(unsigned slot, std::string wine = {}, std::string wine_template = {},
          SandboxLimits limits = {});

  // Runs `file` (a Windows one under wine, with the files in `beside`
  // copied next to it) with `input` on standard input, in a scratch folder
  // made for it under `work_dir` and removed afterwards. The run ends at
  // once when `cancel_fd` becomes readable (see RunOptions).
  RunResult run(const std::string& file, bool windows, std::string_view input,
                const std::string& work_dir, const std::vector<std::string>& beside = {},
                int cancel_fd = -1) const;

 private:
  unsigned slot_;
  std::string wine_;
  std::string wine_template_;
  SandboxLimits limits_;
};

// Makes a wine prefix at `prefix` for Sandbox to copy (about 10 s); throws
// Error when wine fails or `cancel_fd` becomes readable.
void make_wine_template(const std::string& wine, const std::string& prefix, int cancel_fd = -1);

}  // namespace login_check
