#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test {

namespace {

using Clock = std::chrono::steady_clock;
using login_check::decode_status;
using login_check::exec_child;
using login_check::make_argv;
using login_check::milliseconds_left;
using login_check::reset_child_signals;
using login_check::throw_errno;

}  // namespace

Session::Session(const std::string& program, Kind kind, const std::vector<std::string>& args) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<char*> argv = make_argv(program, args);
  if (kind == Kind::kTerminal) {
    int master = -1;
    pid_ = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw_errno("forkpty");
    if (pid_ == 0) {
      reset_child_signals();
      exec_child(argv);
    }
    input_fd_ = output_fd_ = master;
    return;
  }
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw_errno("pipe");
  pid_ = fork();
  if (pid_ < 0) throw_errno("fork");
  if (pid_ == 0) {
    reset_child_signals();
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    exec_child(argv);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  input_fd_ = in_pipe[1];
  output_fd_ = out_pipe[0];
}

Session::~Session() {
  if (!exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (input_fd_ >= 0 && input_fd_ != output_fd_) close(input_fd_);
  if (output_fd_ >= 0) close(output_fd_);
}

void Session::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(input_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write to the program");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Session::close_input() {
  if (input_fd_ != output_fd_ && input_fd_ >= 0) {
    close(input_fd_);
    input_fd_ = -1;
  }
}

void Session::read_available(std::chrono::milliseconds timeout) {
  pollfd fd{output_fd_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return;
  char buffer[4096];
  ssize_t n = read(output_fd_, buffer, sizeof buffer);
  // A terminal reports EIO once the program has gone; a pipe reports 0.
  if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
  if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool Session::read_until(std::string_view needle, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (output_.find(needle) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    read_available(std::chrono::milliseconds(milliseconds_left(deadline)));
  }
  return true;
}

bool Session::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      decode_status(status, exit_code_, &term_signal_);
      // What it wrote before it ended is in the pipe or terminal already:
      // taken now, so that output() holds all of it. On a busy machine the
      // end is often seen before the last write has been read.
      for (;;) {
        pollfd fd{output_fd_, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0) break;
        char buffer[4096];
        ssize_t n = read(output_fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        output_.append(buffer, static_cast<std::size_t>(n));
      }
      return true;
    }
    if (Clock::now() >= deadline) return false;
    // Keep draining output so the program never blocks on a full terminal.
    read_available(std::chrono::milliseconds(20));
  }
}

bool still_there_after(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (kill(pid, 0) == 0 || errno != ESRCH) {
    if (Clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace test
