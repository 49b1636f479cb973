// Measuring whole processes: wall time, CPU of the process and everything it
// started, and peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/cpu_time.h"

namespace bench {

using Clock = std::chrono::steady_clock;

struct Usage {
  double wall = 0;       // seconds
  double cpu = 0;        // user + system seconds of the child and its children
  long peak_rss_kb = 0;  // largest resident set of any one process
  int status = -1;
};

// Runs argv with standard input from `input` (a file, or /dev/null) and
// standard output to /dev/null, measuring wall time, CPU and peak memory.
inline Usage measure(const std::vector<std::string>& argv, const std::string& input = "/dev/null") {
  // Else the child would write out again what this process holds buffered.
  std::fflush(stdout);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(input.c_str(), "r", stdin) || !freopen("/dev/null", "w", stdout)) _exit(126);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  Usage usage;
  rusage ru{};
  wait4(pid, &usage.status, 0, &ru);
  usage.wall = std::chrono::duration<double>(Clock::now() - start).count();
  usage.cpu = login_check::cpu_seconds(ru);
  usage.peak_rss_kb = ru.ru_maxrss;
  return usage;
}

// Like measure(), for a command whose own children do the work (cmake): CPU
// is that of all descendants, from RUSAGE_CHILDREN before and after.
inline Usage measure_tree(const std::vector<std::string>& argv) {
  const double before = login_check::children_cpu_seconds();
  Usage usage = measure(argv);
  usage.cpu = login_check::children_cpu_seconds() - before;
  return usage;
}

// Ends the benchmark, naming the step, when a measured command failed.
inline void must(const Usage& usage, const char* what) {
  if (usage.status != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", what, usage.status);
    std::exit(1);
  }
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace bench
