#include "runner/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <shared_mutex>
#include <stdexcept>

#include "base/fd.h"

namespace login_check {

using Clock = std::chrono::steady_clock;

void throw_errno(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

int milliseconds_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void reset_child_signals() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

[[noreturn]] void exec_child(const std::vector<char*>& argv) {
  execv(argv[0], argv.data());
  _exit(127);
}

namespace {

// A run's memory folders are mounted by a fresh image of this very
// program, started under this name (see the constructor below), between
// the fork and the program: a user namespace needs its maps written to
// /proc/self, which a process that cannot be dumped (the staff tools make
// themselves so, as they hold passwords) may not write, and a copy of the
// tools' memory is never made dumpable, even for a moment.
constexpr char kMountHelper[] = "login_check: memory folders";
constexpr char kHelperLimit[] = "--limit";

// Writes `text` to the file `path` whole, or fails.
bool write_whole(const char* path, const char* text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto size = static_cast<ssize_t>(std::strlen(text));
  const bool written = write(fd, text, static_cast<std::size_t>(size)) == size;
  close(fd);
  return written;
}

// A mount namespace of the program's own: run by root, its mounts made
// slaves, so that nothing mounted in it reaches the machine's; run by an
// ordinary user, inside a user namespace of its own (whose mounts the
// kernel already keeps from the machine's) that maps the user and group
// to themselves, so that the folders are theirs.
bool own_mount_namespace() {
  if (geteuid() == 0)
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  char uid_map[32], gid_map[32];
  std::snprintf(uid_map, sizeof uid_map, "%u %u 1", uid, uid);
  std::snprintf(gid_map, sizeof gid_map, "%u %u 1", gid, gid);
  return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_whole("/proc/self/setgroups", "deny") &&
         write_whole("/proc/self/uid_map", uid_map) && write_whole("/proc/self/gid_map", gid_map);
}

// Mounts a tmpfs with `options` over the folder descriptor `fd` stands
// for, then puts a descriptor of the mount at `fd`: the one given is the
// folder beneath it.
bool mount_memory_folder(int fd, const char* options) {
  char link[32], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  if (mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) return false;
  const int mounted = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (mounted < 0 || dup2(mounted, fd) < 0) return false;
  close(mounted);
  return true;
}

// The helper's whole life, before main: its words are "FD OPTIONS" for
// each folder, "--limit RESOURCE VALUE" for each limit, then "--" and the
// program. Limits come last, after the mounts: the program's address-space
// limit could not hold a fresh image of a tool built with a sanitizer.
[[gnu::constructor]] void run_as_mount_helper(int argc, char** argv, char** envp) {
  if (argc < 3 || std::strcmp(argv[0], kMountHelper) != 0) return;
  if (!own_mount_namespace()) _exit(126);
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    char* end = nullptr;
    if (std::strcmp(argv[i], kHelperLimit) == 0 && i + 2 < argc) {
      const int resource = static_cast<int>(std::strtol(argv[i + 1], &end, 10));
      const rlim_t value = std::strtoull(argv[i + 2], &end, 10);
      // As start_program() does: past the file size limit a write fails
      // with EFBIG; past the CPU time, SIGXCPU, then SIGKILL a second on.
      if (resource == RLIMIT_FSIZE) std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{value, resource == RLIMIT_CPU ? value + 1 : value};
      if (setrlimit(resource, &limit) != 0) _exit(126);
      i += 2;
      continue;
    }
    const long fd = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != ' ' || !mount_memory_folder(static_cast<int>(fd), end + 1))
      _exit(126);
  }
  if (i + 1 >= argc) _exit(126);
  execve(argv[i + 1], argv + i + 1, envp);
  _exit(127);
}

}  // namespace

namespace {

// In a child: opens `path` as descriptor `target`, or gives up before exec.
void open_as(const char* path, int flags, int target) {
  int fd = open(path, flags);
  if (fd < 0) _exit(126);
  dup2(fd, target);
  close(fd);
}

}  // namespace

void decode_status(int status, int& exit_code, int* term_signal) {
  if (WIFEXITED(status)) exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status) && term_signal) *term_signal = WTERMSIG(status);
}

namespace {

// Closes every descriptor but `keep_a` and `keep_b`.
void close_all_but(int keep_a, int keep_b) {
  int low = std::min(keep_a, keep_b), high = std::max(keep_a, keep_b);
  if (low > 0) close_range(0, static_cast<unsigned>(low) - 1, 0);
  if (high > low + 1)
    close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
  close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
}

// Closes every descriptor above `floor` except those of `keep`, which are
// left open across exec. Allocates nothing: it runs in a child of a process
// that may have other threads.
void close_all_above_but(int floor, const std::vector<int>& keep) {
  int from = floor + 1;
  for (;;) {
    int next = -1;  // the lowest kept descriptor at `from` or above
    for (int fd : keep) {
      if (fd >= from && (next < 0 || fd < next)) next = fd;
    }
    if (next < 0) break;
    if (next > from) close_range(static_cast<unsigned>(from), static_cast<unsigned>(next) - 1, 0);
    fcntl(next, F_SETFD, 0);
    from = next + 1;
  }
  close_range(static_cast<unsigned>(from), ~0U, 0);
}

// Kills every process this one has adopted or started, as the kernel lists
// them, with the process group each leads. Allocates nothing: it runs in a
// child of a process that may have other threads.
void kill_own_children() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(getpid()));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  pid_t pid = 0;
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
      } else if (pid != 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        pid = 0;
      }
    }
  }
  if (pid != 0) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  close(fd);
}

// The keeper: a process between the caller and the program. It adopts
// whatever the program leaves behind (it is a child subreaper), passes the
// program's wait status up through `status_fd` when it ends, and, once the
// caller closes `control_fd` (or dies), kills the program's process group
// and every process it adopted, even ones in a session of their own, and
// reaps them all. Never returns.
[[noreturn]] void keep(pid_t program, int control_fd, int status_fd, bool leave_descendants) {
#ifdef SYS_pidfd_open
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
#else
  int pidfd = -1;
#endif
  bool program_ended = false;
  auto report = [&](int status) {
    program_ended = true;
    ssize_t ignored = write(status_fd, &status, sizeof status);
    (void)ignored;
    close(status_fd);
  };
  for (;;) {
    int status = 0;
    if (!program_ended && waitpid(program, &status, WNOHANG) == program) {
      report(status);
      if (leave_descendants) _exit(0);
    }
    pollfd fds[2] = {{control_fd, POLLIN, 0}, {program_ended ? -1 : pidfd, POLLIN, 0}};
    int ready = poll(fds, 2, pidfd >= 0 || program_ended ? -1 : 10);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[0].revents != 0) break;  // the caller is done, or gone
  }
  if (!program_ended) kill(-program, SIGKILL);
  if (leave_descendants && program_ended) _exit(0);
  for (;;) {
    if (!leave_descendants) kill_own_children();
    int status = 0;
    pid_t done = waitpid(-1, &status, 0);
    if (done < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: nothing is left
    }
    if (done == program && !program_ended) report(status);
  }
  _exit(0);
}

}  // namespace

std::shared_mutex& fork_lock() {
  static std::shared_mutex lock;
  return lock;
}

std::shared_mutex& second_chance_lock() {
  static std::shared_mutex lock;
  return lock;
}

namespace {

// The program's three streams, as the options ask, and the two pipes the
// keeper is reached through.
struct Channels {
  Pipe in, out, err;
  Pipe control;  // the caller closes its end to end the run
  Pipe status;   // the keeper writes the program's wait status to it
};

Channels make_channels(const RunOptions& options) {
  Channels channels;
  if (options.in == Stdin::kPipe && !options.quiet) channels.in = make_pipe();
  bool out_piped =
      (options.out == Stdout::kPipe || options.out == Stdout::kReaderGone) && !options.quiet;
  if (out_piped) channels.out = make_pipe();
  if (!options.quiet) channels.err = make_pipe();
  channels.control = make_pipe();
  channels.status = make_pipe();
  return channels;
}

// The program's environment: `env`, then the caller's own entries that
// `env` does not replace, unless `clear_env`. Pointers into `options` and
// environ, made before fork: the child of a process with other threads
// should not allocate.
std::vector<char*> make_envp(const RunOptions& options) {
  std::vector<char*> envp;
  for (const std::string& entry : options.env) envp.push_back(const_cast<char*>(entry.c_str()));
  for (char** entry = environ; !options.clear_env && *entry; ++entry) {
    std::string_view name(*entry, std::strcspn(*entry, "="));
    bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const std::string& e) {
      return e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
             e[name.size()] == '=';
    });
    if (!replaced) envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  return envp;
}

using Limits = std::vector<std::pair<int, std::size_t>>;

// Every limit in one list; the two kept apart in RunOptions are the ones
// tests set most.
Limits all_limits(const RunOptions& options) {
  Limits limits = options.limits;
  if (options.address_space_limit != 0) limits.emplace_back(RLIMIT_AS, options.address_space_limit);
  if (options.file_size_limit != 0) limits.emplace_back(RLIMIT_FSIZE, options.file_size_limit);
  return limits;
}

// In the program's process, between fork and exec: gives it the streams the
// options ask for. Allocates nothing.
void set_up_streams(const RunOptions& options, const Channels& channels) {
  if (options.quiet) {
    open_as("/dev/null", O_RDONLY, 0);
    open_as("/dev/null", O_WRONLY, 1);
    open_as("/dev/null", O_WRONLY, 2);
    return;
  }
  switch (options.in) {
    case Stdin::kPipe:
      dup2(channels.in.read.get(), 0);
      break;
    case Stdin::kClosed:
      close(0);
      break;
    case Stdin::kFile:
      open_as(options.stdin_file.c_str(), O_RDONLY, 0);
      break;
  }
  switch (options.out) {
    case Stdout::kPipe:
    case Stdout::kReaderGone:
      dup2(channels.out.write.get(), 1);
      break;
    case Stdout::kClosed:
      close(1);
      break;
    case Stdout::kDevFull:
      open_as("/dev/full", O_WRONLY, 1);
      break;
  }
  dup2(channels.err.write.get(), 2);
}

// The program's process, from fork to exec. Allocates nothing.
[[noreturn]] void start_program(const RunOptions& options, const Channels& channels,
                                const Limits& limits, char* const* argv, char* const* envp) {
  // Its own process group, so that a timeout ends whatever it started too.
  setpgid(0, 0);
  reset_child_signals();
  if (!options.cgroup_procs.empty()) {
    // "0" moves the process that writes it.
    int fd = open(options.cgroup_procs.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, "0", 1) != 1) _exit(126);
    close(fd);
  }
  for (const auto& [resource, value] : limits) {
    // With memory folders, the helper sets the limits once they are mounted.
    if (!options.memory_folders.empty()) break;
    // Past the file size limit a write fails with EFBIG, as on a full
    // disk: the signal is ignored, not handled, so that it stays ignored
    // across exec.
    if (resource == RLIMIT_FSIZE) std::signal(SIGXFSZ, SIG_IGN);
    // Past its CPU time a program gets SIGXCPU, which ends it unless it
    // catches it, and SIGKILL a second later: dead of SIGXCPU, it is known
    // to have used its time up rather than to have crashed.
    rlimit limit{value, resource == RLIMIT_CPU ? value + 1 : value};
    if (setrlimit(resource, &limit) != 0) _exit(126);
  }
  set_up_streams(options, channels);
  // Nothing else of the caller's passes on: a descriptor it inherited open
  // (a terminal, a file of the staff's) would reach the program.
  close_all_above_but(2, options.keep_fds);
  execve(options.memory_folders.empty() ? argv[0] : "/proc/self/exe", argv, envp);
  _exit(127);
}

// The keeper's process (see keep()), which starts the program.
[[noreturn]] void start_keeper(const RunOptions& options, const Channels& channels,
                               const Limits& limits, char* const* argv, char* const* envp) {
  // Out of the caller's process group, so that the terminal's Ctrl-C is
  // answered by the caller, which then ends the run through the keeper.
  setpgid(0, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  pid_t pid = fork();
  if (pid < 0) _exit(126);
  if (pid == 0) start_program(options, channels, limits, argv, envp);
  setpgid(pid, pid);
  // The keeper holds nothing of the program's streams: a pipe it kept open
  // would never reach its end.
  close_all_but(channels.control.read.get(), channels.status.write.get());
  keep(pid, channels.control.read.get(), channels.status.write.get(), options.leave_descendants);
}

// The caller's side of a run: feeds the input, keeps the output, and hears
// from the keeper when the program has ended, until all of that is done or
// the deadline or the cancel descriptor comes first.
class Exchange {
 public:
  Exchange(Channels& channels, std::string_view input, const RunOptions& options)
      : input_(input), options_(options) {
    channels.control.read.reset();
    channels.status.write.reset();
    to_keeper_ = std::move(channels.control.write);
    from_keeper_ = std::move(channels.status.read);
    to_child_ = std::move(channels.in.write);
    channels.in.read.reset();
    if (to_child_) fcntl(to_child_.get(), F_SETFL, O_NONBLOCK);
    from_out_ = std::move(channels.out.read);
    channels.out.write.reset();
    if (options.out == Stdout::kReaderGone) from_out_.reset();
    from_err_ = std::move(channels.err.read);
    channels.err.write.reset();
    if (input.empty()) to_child_.reset();
  }

  // The run is over when the program has ended and its output has reached
  // its end: output held open by something it left behind counts as still
  // running.
  void exchange(const std::string& program, RunResult& result) {
    auto deadline = Clock::now() + options_.timeout;
    while (to_child_ || from_out_ || from_err_ || !ended_) {
      // Looked at every time round, not only when nothing arrives: a
      // program that writes without end must not outlive its deadline.
      if (Clock::now() >= deadline) break;
      pollfd fds[5];
      nfds_t count = 0;
      if (to_child_) fds[count++] = {to_child_.get(), POLLOUT, 0};
      if (from_out_) fds[count++] = {from_out_.get(), POLLIN, 0};
      if (from_err_) fds[count++] = {from_err_.get(), POLLIN, 0};
      if (!ended_) fds[count++] = {from_keeper_.get(), POLLIN, 0};
      if (options_.cancel_fd >= 0) fds[count++] = {options_.cancel_fd, POLLIN, 0};
      int ready = poll(fds, count, milliseconds_left(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      if (options_.cancel_fd >= 0 && fds[count - 1].revents != 0) {
        result.cancelled = true;
        break;
      }
      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == from_keeper_.get()) {
          hear_keeper(program);
        } else if (fds[i].fd == to_child_.get()) {
          feed();
        } else {
          take_output(fds[i].fd == from_out_.get() ? from_out_ : from_err_, result);
        }
      }
    }
    result.timed_out = !result.cancelled && (!ended_ || from_out_ || from_err_);
  }

  // Ends whatever is still running, waits for the keeper, and fills in how
  // the program ended.
  void finish(pid_t keeper, RunResult& result) {
    to_child_.reset();
    from_out_.reset();
    from_err_.reset();
    // Either way, everything the program started is ended now.
    to_keeper_.reset();
    if (!ended_) {
      ssize_t n;
      while ((n = read(from_keeper_.get(), &status_, sizeof status_)) < 0 && errno == EINTR) {
      }
      ended_ = n == sizeof status_;
    }
    int keeper_status = 0;
    while (waitpid(keeper, &keeper_status, 0) < 0 && errno == EINTR) {
    }
    if (ended_) decode_status(status_, result.exit_code, &result.term_signal);
  }

 private:
  void hear_keeper(const std::string& program) {
    ssize_t n = read(from_keeper_.get(), &status_, sizeof status_);
    if (n == sizeof status_) {
      ended_ = true;
    } else if (n == 0 || errno != EINTR) {
      throw std::runtime_error("the keeper of " + program + " ended first");
    }
  }

  void feed() {
    ssize_t n = write(to_child_.get(), input_.data() + written_, input_.size() - written_);
    if (n > 0) written_ += static_cast<std::size_t>(n);
    if ((n < 0 && errno != EAGAIN) || written_ == input_.size()) to_child_.reset();
  }

  // Keeps what `from` has up to the output cap, and counts the rest.
  void take_output(Fd& from, RunResult& result) {
    bool is_out = &from == &from_out_;
    char buffer[65536];
    ssize_t n = read(from.get(), buffer, sizeof buffer);
    if (n > 0) {
      std::size_t got = static_cast<std::size_t>(n), keep = got;
      std::size_t& so_far = kept_[is_out ? 0 : 1];
      if (options_.output_cap != 0) {
        keep = std::min(got, options_.output_cap - std::min(so_far, options_.output_cap));
      }
      (is_out ? result.out : result.err).append(buffer, keep);
      so_far += keep;
      result.dropped += got - keep;
    } else if (n == 0 || errno != EAGAIN) {
      from.reset();
    }
  }

  std::string_view input_;
  const RunOptions& options_;
  Fd to_keeper_, from_keeper_, to_child_, from_out_, from_err_;
  std::size_t written_ = 0;
  std::size_t kept_[2] = {0, 0};
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace

RunResult run(const std::string& program, std::string_view input, const RunOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);
  Channels channels = make_channels(options);
  // Made before fork: the child of a process with other threads should not
  // allocate.
  std::vector<char*> argv = make_argv(program, options.args);
  std::vector<char*> envp = make_envp(options);
  Limits limits = all_limits(options);
  // With memory folders the program is started by the helper, a fresh
  // image of this program that mounts them and sets the limits first.
  std::vector<std::string> helper_words;
  if (!options.memory_folders.empty()) {
    helper_words = {kMountHelper};
    for (const RunOptions::MemoryFolder& folder : options.memory_folders)
      helper_words.push_back(std::to_string(folder.fd) + " " + folder.options);
    for (const auto& [resource, value] : limits)
      helper_words.insert(helper_words.end(),
                          {kHelperLimit, std::to_string(resource), std::to_string(value)});
    helper_words.emplace_back("--");
    std::vector<char*> helper;
    for (std::string& word : helper_words) helper.push_back(word.data());
    helper.insert(helper.end(), argv.begin(), argv.end());
    argv = std::move(helper);
  }
  pid_t keeper;
  {
    std::shared_lock lock(fork_lock());
    keeper = fork();
  }
  if (keeper < 0) throw_errno("fork");
  if (keeper == 0) start_keeper(options, channels, limits, argv.data(), envp.data());

  RunResult result;
  Exchange exchange(channels, input, options);
  exchange.exchange(program, result);
  exchange.finish(keeper, result);
  return result;
}

}  // namespace login_check
