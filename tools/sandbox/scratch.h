// The grader's scratch folder: archives are unpacked and files run there.
// A grader can be killed (SIGKILL, the OOM killer, a closed laptop) and
// leave it behind, with a wine prefix of hundreds of megabytes in it; the
// next grader finds such folders by a lock only a living grader holds, and
// removes them.
#pragma once

#include <string>
#include <vector>

#include "base/fd.h"

namespace login_check {

class Scratch {
 public:
  // Made under $TMPDIR (else /tmp); others may pass through it (the
  // sandbox's users must reach their own folders) but not list it.
  Scratch();
  // Removed without following a link: the wine prefix in it is wine's, and
  // holds links to / and to the user's home.
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Fd lock_;  // held while this grader lives
};

// Removes the scratch folders under $TMPDIR (else /tmp) of graders of this
// user that ended without removing them, never one of a grader still
// running; says, one line each, what it removed or could not.
std::vector<std::string> remove_dead_graders_scratch();

}  // namespace login_check
