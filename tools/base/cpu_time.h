// CPU time as the kernel counts it, in seconds.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>

namespace login_check {

inline double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// User and system time of `usage`.
inline double cpu_seconds(const rusage& usage) {
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// The CPU time of this process's children that have ended and been waited
// for, and of theirs: the difference over a span is what the processes
// ended in it used.
inline double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return cpu_seconds(usage);
}

}  // namespace login_check
