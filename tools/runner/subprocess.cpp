#include "runner/subprocess.h"

#include <fcntl.h>
#include <poll.h>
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

std::string find_wine() {
  if (const char* wine = std::getenv("LOGIN_CHECK_WINE"); wine && *wine) return wine;
  for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

bool wine_did_not_start(const RunResult& result) {
  return result.exit_code == 1 && result.out.empty();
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

struct Pipe {
  Fd read, write;
};

Pipe make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe");
  return {Fd(fds[0]), Fd(fds[1])};
}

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

RunResult run(const std::string& program, std::string_view input, const RunOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe in_pipe, out_pipe, err_pipe;
  if (options.in == Stdin::kPipe && !options.quiet) in_pipe = make_pipe();
  bool out_piped =
      (options.out == Stdout::kPipe || options.out == Stdout::kReaderGone) && !options.quiet;
  if (out_piped) out_pipe = make_pipe();
  if (!options.quiet) err_pipe = make_pipe();
  Pipe control = make_pipe();
  Pipe status_pipe = make_pipe();
  // Made before fork: the child of a process with other threads should not
  // allocate.
  std::vector<char*> argv = make_argv(program, options.args);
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
  // Every limit in one list; the two kept apart in RunOptions are the ones
  // tests set most.
  std::vector<std::pair<int, std::size_t>> limits = options.limits;
  if (options.address_space_limit != 0) limits.emplace_back(RLIMIT_AS, options.address_space_limit);
  if (options.file_size_limit != 0) limits.emplace_back(RLIMIT_FSIZE, options.file_size_limit);

  pid_t keeper;
  {
    std::shared_lock lock(fork_lock());
    keeper = fork();
  }
  if (keeper < 0) throw_errno("fork");
  if (keeper == 0) {
    // Out of the caller's process group, so that the terminal's Ctrl-C is
    // answered by the caller, which then ends the run through the keeper.
    setpgid(0, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    pid_t pid = fork();
    if (pid < 0) _exit(126);
    if (pid == 0) {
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
        // Past the file size limit a write fails with EFBIG, as on a full
        // disk: the signal is ignored, not handled, so that it stays
        // ignored across exec.
        if (resource == RLIMIT_FSIZE) std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{value, value};
        if (setrlimit(resource, &limit) != 0) _exit(126);
      }
      if (options.quiet) {
        open_as("/dev/null", O_RDONLY, 0);
        open_as("/dev/null", O_WRONLY, 1);
        open_as("/dev/null", O_WRONLY, 2);
      } else {
        switch (options.in) {
          case Stdin::kPipe:
            dup2(in_pipe.read.get(), 0);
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
            dup2(out_pipe.write.get(), 1);
            break;
          case Stdout::kClosed:
            close(1);
            break;
          case Stdout::kDevFull:
            open_as("/dev/full", O_WRONLY, 1);
            break;
        }
        dup2(err_pipe.write.get(), 2);
      }
      // Nothing else of the caller's passes on: a descriptor it inherited
      // open (a terminal, a file of the staff's) would reach the program.
      close_all_above_but(2, options.keep_fds);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    setpgid(pid, pid);
    // The keeper holds nothing of the program's streams: a pipe it kept open
    // would never reach its end.
    close_all_but(control.read.get(), status_pipe.write.get());
    keep(pid, control.read.get(), status_pipe.write.get(), options.leave_descendants);
  }

  RunResult result;
  control.read.reset();
  status_pipe.write.reset();
  Fd to_keeper = std::move(control.write);
  Fd from_keeper = std::move(status_pipe.read);
  Fd to_child = std::move(in_pipe.write);
  in_pipe.read.reset();
  if (to_child) fcntl(to_child.get(), F_SETFL, O_NONBLOCK);
  Fd from_out = std::move(out_pipe.read);
  out_pipe.write.reset();
  if (options.out == Stdout::kReaderGone) from_out.reset();
  Fd from_err = std::move(err_pipe.read);
  err_pipe.write.reset();

  auto deadline = Clock::now() + options.timeout;
  std::size_t written = 0;
  if (input.empty()) to_child.reset();
  // The run is over when the program has ended and its output has reached
  // its end: output held open by something it left behind counts as still
  // running.
  bool ended = false;
  int status = 0;
  std::size_t kept[2] = {0, 0};
  while (to_child || from_out || from_err || !ended) {
    // Looked at every time round, not only when nothing arrives: a program
    // that writes without end must not outlive its deadline.
    if (Clock::now() >= deadline) break;
    pollfd fds[5];
    nfds_t count = 0;
    if (to_child) fds[count++] = {to_child.get(), POLLOUT, 0};
    if (from_out) fds[count++] = {from_out.get(), POLLIN, 0};
    if (from_err) fds[count++] = {from_err.get(), POLLIN, 0};
    if (!ended) fds[count++] = {from_keeper.get(), POLLIN, 0};
    if (options.cancel_fd >= 0) fds[count++] = {options.cancel_fd, POLLIN, 0};
    int ready = poll(fds, count, milliseconds_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (options.cancel_fd >= 0 && fds[count - 1].revents != 0) {
      result.cancelled = true;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == from_keeper.get()) {
        ssize_t n = read(from_keeper.get(), &status, sizeof status);
        if (n == sizeof status) {
          ended = true;
        } else if (n == 0 || errno != EINTR) {
          throw std::runtime_error("the keeper of " + program + " ended first");
        }
      } else if (fds[i].fd == to_child.get()) {
        ssize_t n = write(to_child.get(), input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN) || written == input.size()) to_child.reset();
      } else {
        Fd& from = fds[i].fd == from_out.get() ? from_out : from_err;
        bool is_out = &from == &from_out;
        char buffer[65536];
        ssize_t n = read(from.get(), buffer, sizeof buffer);
        if (n > 0) {
          std::size_t got = static_cast<std::size_t>(n), keep = got;
          std::size_t& so_far = kept[is_out ? 0 : 1];
          if (options.output_cap != 0) {
            keep = std::min(got, options.output_cap - std::min(so_far, options.output_cap));
          }
          (is_out ? result.out : result.err).append(buffer, keep);
          so_far += keep;
          result.dropped += got - keep;
        } else if (n == 0 || errno != EAGAIN) {
          from.reset();
        }
      }
    }
  }
  result.timed_out = !result.cancelled && (!ended || from_out || from_err);
  to_child.reset();
  from_out.reset();
  from_err.reset();
  // Either way, everything the program started is ended now.
  to_keeper.reset();
  if (!ended) {
    ssize_t n;
    while ((n = read(from_keeper.get(), &status, sizeof status)) < 0 && errno == EINTR) {
    }
    ended = n == sizeof status;
  }
  int keeper_status = 0;
  while (waitpid(keeper, &keeper_status, 0) < 0 && errno == EINTR) {
  }
  if (ended) decode_status(status, result.exit_code, &result.term_signal);
  return result;
}

}  // namespace login_check
