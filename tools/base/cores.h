// How many cores this process may run on.
#pragma once

#include <sched.h>

#include <thread>

namespace login_check {

// The cores this process may run on, as `nproc` counts them: a batch
// system's job, a container or `taskset` gives a process fewer than the
// machine has, and a job per core of the whole machine would then queue
// behind one another on those few, each run nearer its deadline. The
// machine's count where the kernel does not say.
inline unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace login_check
