#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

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

// A descriptor that closes itself, so that no early return or exception
// leaks one.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Pipe make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe");
  return {Fd(fds[0]), Fd(fds[1])};
}

// Waits for `pid` until `deadline`; false if it is still running then.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
  // A pidfd becomes readable when the process ends, so the wait neither
  // spins nor oversleeps; where the kernel has none, short sleeps do.
#ifdef SYS_pidfd_open
  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  Fd pidfd;
#endif
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) throw_errno("waitpid");
    if (Clock::now() >= deadline) return false;
    if (pidfd) {
      pollfd fd{pidfd.get(), POLLIN, 0};
      poll(&fd, 1, milliseconds_left(deadline));
    } else {
      usleep(1000);
    }
  }
}

}  // namespace

RunResult run(const std::string& program, std::string_view input, const RunOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe in_pipe, out_pipe, err_pipe;
  if (options.in == Stdin::kPipe && !options.quiet) in_pipe = make_pipe();
  bool out_piped =
      (options.out == Stdout::kPipe || options.out == Stdout::kReaderGone) && !options.quiet;
  if (out_piped) out_pipe = make_pipe();
  if (!options.quiet) err_pipe = make_pipe();
  // Made before fork: the child of a process with other threads should not
  // allocate.
  std::vector<char*> argv = make_argv(program, options.args);

  pid_t pid = fork();
  if (pid < 0) throw_errno("fork");
  if (pid == 0) {
    // Its own process group, so that a timeout ends whatever it started too.
    setpgid(0, 0);
    reset_child_signals();
    if (options.address_space_limit != 0) {
      rlimit limit{options.address_space_limit, options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (options.file_size_limit != 0) {
      rlimit limit{options.file_size_limit, options.file_size_limit};
      // Ignored, not handled, so that it stays ignored across exec.
      std::signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.quiet) {
      open_as("/dev/null", O_RDONLY, 0);
      open_as("/dev/null", O_WRONLY, 1);
      open_as("/dev/null", O_WRONLY, 2);
      exec_child(argv);
    }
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
    exec_child(argv);
  }
  // Also from here, so that the group exists before anything is sent to it.
  setpgid(pid, pid);

  RunResult result;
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
  while (to_child || from_out || from_err) {
    pollfd fds[3];
    nfds_t count = 0;
    if (to_child) fds[count++] = {to_child.get(), POLLOUT, 0};
    if (from_out) fds[count++] = {from_out.get(), POLLIN, 0};
    if (from_err) fds[count++] = {from_err.get(), POLLIN, 0};
    int ready = poll(fds, count, milliseconds_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == to_child.get()) {
        ssize_t n = write(to_child.get(), input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN) || written == input.size()) to_child.reset();
      } else {
        Fd& from = fds[i].fd == from_out.get() ? from_out : from_err;
        char buffer[65536];
        ssize_t n = read(from.get(), buffer, sizeof buffer);
        if (n > 0) {
          (&from == &from_out ? result.out : result.err)
              .append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
          from.reset();
        }
      }
    }
  }
  to_child.reset();
  from_out.reset();
  from_err.reset();
  // The deadline holds on the process itself: one that closed its streams and
  // went on running is ended just the same.
  int status = 0;
  if (!wait_until(pid, deadline, status)) {
    result.timed_out = true;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  decode_status(status, result.exit_code, &result.term_signal);
  return result;
}

}  // namespace login_check
