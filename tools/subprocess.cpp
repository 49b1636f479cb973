#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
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

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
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

RunResult run(const std::string& program, std::string_view input, const RunOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2];
  if (options.in == Stdin::kPipe && pipe2(in_pipe, O_CLOEXEC) != 0) throw_errno("pipe");
  bool out_piped = options.out == Stdout::kPipe || options.out == Stdout::kReaderGone;
  if (out_piped && pipe2(out_pipe, O_CLOEXEC) != 0) throw_errno("pipe");
  if (pipe2(err_pipe, O_CLOEXEC) != 0) throw_errno("pipe");

  pid_t pid = fork();
  if (pid < 0) throw_errno("fork");
  if (pid == 0) {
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
    switch (options.in) {
      case Stdin::kPipe:
        dup2(in_pipe[0], 0);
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
        dup2(out_pipe[1], 1);
        break;
      case Stdout::kClosed:
        close(1);
        break;
      case Stdout::kDevFull:
        open_as("/dev/full", O_WRONLY, 1);
        break;
    }
    dup2(err_pipe[1], 2);
    exec_child(program, options.args);
  }

  RunResult result;
  int to_child = -1;
  if (in_pipe[0] >= 0) {
    close(in_pipe[0]);
    to_child = in_pipe[1];
    fcntl(to_child, F_SETFL, O_NONBLOCK);
  }
  int from_out = -1;
  if (out_piped) {
    close(out_pipe[1]);
    from_out = out_pipe[0];
    if (options.out == Stdout::kReaderGone) {
      close(from_out);
      from_out = -1;
    }
  }
  close(err_pipe[1]);
  int from_err = err_pipe[0];

  auto deadline = Clock::now() + options.timeout;
  std::size_t written = 0;
  if (to_child >= 0 && input.empty()) {
    close(to_child);
    to_child = -1;
  }
  while (to_child >= 0 || from_out >= 0 || from_err >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    if (to_child >= 0) fds[count++] = {to_child, POLLOUT, 0};
    if (from_out >= 0) fds[count++] = {from_out, POLLIN, 0};
    if (from_err >= 0) fds[count++] = {from_err, POLLIN, 0};
    int ready = poll(fds, count, milliseconds_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == to_child) {
        ssize_t n = write(to_child, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN) || written == input.size()) {
          close(to_child);
          to_child = -1;
        }
      } else {
        char buffer[65536];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          (fds[i].fd == from_out ? result.out : result.err)
              .append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
          close(fds[i].fd);
          (fds[i].fd == from_out ? from_out : from_err) = -1;
        }
      }
    }
  }
  for (int fd : {to_child, from_out, from_err}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  decode_status(status, result.exit_code, &result.term_signal);
  return result;
}

}  // namespace login_check
