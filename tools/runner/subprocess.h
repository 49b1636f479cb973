// Running a program with given input and collecting what it writes, with
// control over how its standard streams are set up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cpu_time.h"

namespace login_check {

enum class Stdin { kPipe, kClosed, kFile };
enum class Stdout { kPipe, kClosed, kDevFull, kReaderGone };

struct RunOptions {
  std::vector<std::string> args;
  // Entries NAME=VALUE added to the environment, each replacing any of the
  // same name.
  std::vector<std::string> env;
  // Start from an empty environment: the program gets `env` alone.
  bool clear_env = false;
  // Descriptors of the caller the program inherits, at the same numbers.
  // Every other one but the three standard streams is closed before it
  // starts, whether or not the caller marked it close-on-exec.
  std::vector<int> keep_fds;
  // Bytes of each of standard output and standard error kept, 0 for all.
  // Past it, what the program writes is still read, so that it never
  // blocks on a full pipe, but only counted (RunResult::dropped).
  std::size_t output_cap = 0;
  // Folders in memory of the program's own: each a tmpfs with the mount
  // options `options` (its size in bytes and in names, its owner) mounted
  // over the folder descriptor `fd` (one of keep_fds) stands for, in a
  // mount namespace of the program's, so that no other process sees it;
  // `fd` then stands for the mount, for the program to bind where it
  // wants it. Run by an ordinary user, the namespace is in a user
  // namespace of the program's that maps the user and group to
  // themselves. When any step fails the program does not start (exit
  // status 126).
  struct MemoryFolder {
    std::string options;
    int fd = -1;
  };
  std::vector<MemoryFolder> memory_folders;
  // A cgroup's process list (cgroup.procs) the program is moved into
  // before it starts, with everything it starts; empty for none. When the
  // move fails the program does not start (exit status 126).
  std::string cgroup_procs;
  Stdin in = Stdin::kPipe;
  std::string stdin_file;  // for Stdin::kFile
  Stdout out = Stdout::kPipe;
  std::size_t address_space_limit = 0;  // bytes, 0 for none
  // Bytes, 0 for none. Writes past it fail with EFBIG, as on a full disk.
  std::size_t file_size_limit = 0;
  // Further resource limits {RLIMIT_..., value}, soft and hard alike but
  // RLIMIT_CPU's, whose hard limit is a second past its soft one.
  std::vector<std::pair<int, std::size_t>> limits;
  // All three standard streams on /dev/null, for a program that may leave
  // something running that would hold a pipe open (`in` and `out` unused).
  bool quiet = false;
  // Leave running what the program started and left behind once it ends (a
  // server it starts on purpose). By default all of it is ended with the
  // run, even in a session of its own.
  bool leave_descendants = false;
  // A descriptor that becomes readable when the caller gives up on the run
  // (on Ctrl-C, say): the run then ends at once, as at its deadline, and the
  // result says cancelled. -1 for none.
  int cancel_fd = -1;
  // For the whole run, the process itself included: past it, the program and
  // anything it started are killed and the result says timed_out. Output
  // held open past it by something the program left behind counts as hung.
  std::chrono::milliseconds timeout{60'000};
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 unless the program exited normally
  int term_signal = 0;
  bool timed_out = false;
  bool cancelled = false;
  // Bytes read past RunOptions::output_cap, standard output and error
  // together: counted, not kept.
  std::size_t dropped = 0;
};

// Runs `program` (a path, not searched for), feeds it `input` and collects
// everything it writes. The run ends when the program has ended and its
// output has reached its end, or at the deadline (timed_out); then whatever
// it started is ended too. If the caller dies, so does all of it.
RunResult run(const std::string& program, std::string_view input, const RunOptions& options = {});

// A run that passes its deadline may only have waited for a core on a busy
// machine. run_with_second_chance(attempt) calls attempt(1) and, when that
// passed its deadline (and was not cancelled), attempt(kSecondChance) once
// more, with the deadline that many times as long and alone among the
// runs made through this function in this process (each first attempt
// holds one lock shared, a second holds it alone), so that it has the
// cores to itself as far as this process goes; `cpu` is then what the
// second attempt's processes used, which only it is running, else 0.
// Only then is a run too long called hung.
inline constexpr int kSecondChance = 4;
std::shared_mutex& second_chance_lock();
template <class Attempt>
auto run_with_second_chance(const Attempt& attempt, double& cpu) -> decltype(attempt(1)) {
  decltype(attempt(1)) result;
  cpu = 0;
  {
    std::shared_lock shared(second_chance_lock());
    result = attempt(1);
  }
  if (!result.timed_out || result.cancelled) return result;
  std::unique_lock alone(second_chance_lock());
  const double before = children_cpu_seconds();
  result = attempt(kSecondChance);
  cpu = children_cpu_seconds() - before;
  return result;
}

// Held shared by run() while it forks. A thread that writes a file it is
// about to run holds it exclusively while the file is open for writing:
// a child forked meanwhile would inherit that descriptor, and until the
// child's own exec closes it, running the file fails ("text file busy").
std::shared_mutex& fork_lock();

// Pieces for callers that start programs their own way (on a terminal, say).
// In a child between fork and exec: restore the default signal handling the
// caller may have changed; ignoring SIGPIPE is the started program's own job.
void reset_child_signals();
// argv for exec_child(): `program`, then `args`, then a null pointer; the
// strings must outlive it.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args);
[[noreturn]] void exec_child(const std::vector<char*>& argv);
// Fills exit_code for a normal exit and *term_signal for a signal.
void decode_status(int status, int& exit_code, int* term_signal);
// Time left until `deadline`, for poll(); 0 once it has passed.
int milliseconds_left(std::chrono::steady_clock::time_point deadline);
// Throws std::runtime_error with `what` and the text of errno.
[[noreturn]] void throw_errno(const char* what);

}  // namespace login_check
