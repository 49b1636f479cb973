// The default number of jobs of the verifier and the grader: the cores the
// process may run on, not the machine's, under a batch system's job or
// `taskset`.
#include "base/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace {

TEST(UsableCores, AreTheCoresTheProcessMayRunOn) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(login_check::usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
  // A thread held to the first one or two of them (the affinity is a
  // thread's own) counts only those.
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  for (std::size_t count = 1; count <= cpus.size(); ++count) {
    unsigned seen = 0;
    std::thread held([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &some);
      if (sched_setaffinity(0, sizeof some, &some) == 0) seen = login_check::usable_cores();
    });
    held.join();
    EXPECT_EQ(seen, count);
  }
}

}  // namespace
