// Running the programs under test as real processes, through pipes or a
// pseudo-terminal, the way students and staff run them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "runner/subprocess.h"

// The programs under test are built like the tests, so under AddressSanitizer
// they cannot run under an address-space limit: it reserves far more.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#endif

namespace test {

using login_check::run;
using login_check::RunOptions;
using login_check::RunResult;
using login_check::Stdin;
using login_check::Stdout;

// A program started on a pseudo-terminal or on pipes, driven step by step.
class Session {
 public:
  enum class Kind { kTerminal, kPipes };
  Session(const std::string& program, Kind kind, const std::vector<std::string>& args = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void send(std::string_view bytes);
  void close_input();
  // Reads until the output so far contains `needle`; false on timeout or end.
  bool read_until(std::string_view needle, std::chrono::milliseconds timeout);
  // Waits for the program to end; false if it is still running after `timeout`.
  bool wait_exit(std::chrono::milliseconds timeout);
  int exit_code() const { return exit_code_; }
  int term_signal() const { return term_signal_; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  void read_available(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;  // the same descriptor as input_fd_ on a terminal
  std::string output_;
  int exit_code_ = -1;
  int term_signal_ = 0;
  bool exited_ = false;
};

// Whether process `pid` still exists (a zombie counts), waiting up to
// `timeout` for it to go.
bool still_there_after(pid_t pid, std::chrono::milliseconds timeout);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace test
