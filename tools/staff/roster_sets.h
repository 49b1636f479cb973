// Making the sets of a class from its private roster: every line checked
// first, passwords drawn where the roster leaves them out, sets already in
// the folder kept when they still stand for their line, and everything put
// in place at once or not at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace login_check {

struct RosterSetsRequest {
  std::string roster;   // the private roster
  std::string out_dir;  // where the sets go, made if missing
  // With a level, the passwords left out are drawn at it, and every
  // student's password is written to `passwords`, a new private file; a
  // passwords file of an earlier draw gives its students theirs, and the
  // new students' are added to it (its lines kept byte for byte, the
  // file put in place whole before the sets).
  std::string draw;
  std::string passwords;
};

struct RosterSetsResult {
  std::size_t written = 0, kept = 0, drawn = 0;
  // Of those drawn, the ones added to a passwords file of an earlier draw.
  std::size_t added = 0;
  std::string level, description, strength;  // of the draw, if any
};

// "1 set", "2 sets".
std::string sets_count(std::size_t n);

// Makes the sets; `note` is told each warning and each set in the way, one
// line each, as they are found. Throws Error (with nothing written) for a
// bad roster, a set that no longer stands for its line, a passwords file
// that is not one or that names a student with another identifier, and
// Interrupted when SIGINT, SIGTERM or SIGHUP comes while
// files are put in place, with what was written taken back.
RosterSetsResult make_roster_sets(const RosterSetsRequest& request,
                                  const std::function<void(const std::string&)>& note);

}  // namespace login_check
