// The routes by which tests/fixtures/kernel_memory.cpp tries to keep memory
// in the kernel, and what the sandbox must make of each: refused outright
// (the call is not there: ENOSYS), or held within what the sandbox states.
#pragma once

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace test {

struct KernelRoute {
  const char* route;
  bool refused_linux;  // no such call for a Linux file
  bool refused_wine;   // none under wine either
  // Held by the number of names a memory folder may hold, with or without
  // a memory cgroup.
  bool names = false;
  // What a refused call says: ENOSYS where it is not there at all, EPERM
  // where it is but not with these arguments.
  int refused_error = ENOSYS;
};

inline const std::vector<KernelRoute>& kernel_routes() {
  static const std::vector<KernelRoute> routes = {
      {"pipes", false, false},
      {"stream-pairs", true, false},
      {"datagram-pairs", true, false},
      {"descriptors", true, false},
      {"semaphores", true, true},
      {"message-queues", true, true},
      {"io_uring", true, true},
      {"userfaultfd", true, true},
      {"keys", true, true},
      {"inotify", true, true},
      {"memfd", true, true},
      {"shared-memory", true, true},
      // What a file makes in its own memory folders: names, each kernel
      // memory of its own, bounded by the number a folder may hold.
      {"names", false, false, true},
      {"links", false, false, true},
      {"symlinks", false, false, true},
      // Record locks, one a range: only wine's server needs them.
      {"locks", true, false, false, EPERM},
      // Connections never accepted hold no descriptor; a listener's queue
      // is held short. A Linux file has no sockets at all.
      {"waiting-connections", true, false},
  };
  return routes;
}

// Each route, run as the grader and as an ordinary user.
struct KernelCase {
  KernelRoute route;
  bool as_user;
};
inline void PrintTo(const KernelCase& c, std::ostream* os) {
  *os << c.route.route << (c.as_user ? " as an ordinary user" : " as the grader");
}
inline std::vector<KernelCase> kernel_cases() {
  std::vector<KernelCase> cases;
  for (const KernelRoute& route : kernel_routes())
    for (bool as_user : {false, true}) cases.push_back({route, as_user});
  return cases;
}
template <class Info>
std::string kernel_case_name(const Info& info) {
  std::string name =
      std::string(info.param.route.route) + (info.param.as_user ? "_user" : "_grader");
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// What the fixture said: bytes held and the error that stopped it; held
// is -1 when it said nothing of the kind.
struct KernelHeld {
  long long held = -1, error = -1;
};
inline KernelHeld kernel_held(const std::string& out) {
  KernelHeld said;
  std::size_t at = out.find("held ");
  long long objects = 0;
  if (at == std::string::npos ||
      std::sscanf(out.c_str() + at, "held %lld bytes in %lld objects; then error %lld", &said.held,
                  &objects, &said.error) != 3)
    return {};
  return said;
}

}  // namespace test
