// Handing out a delivery: one NAME.zip per student, holding their
// executable and, for a Windows build, the DLL beside it. The archives are
// the same bytes wherever, whenever and by whomever they are made.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace login_check {

struct PackResult {
  std::size_t archives = 0;
  // Of them, those already there as made now (kept as they were), and
  // those replaced: an archive of the same files, of an earlier build.
  std::size_t unchanged = 0;
  std::vector<std::string> replaced;
  // What of the delivery folder was left out and why, one line each.
  std::vector<std::string> left_out;
};

// Writes OUT_DIR/NAME.zip for every build of DELIVERY, all put in place at
// the end or none. An archive already there is kept when it holds the same
// bytes, and replaced when it is an archive of the same files: the build
// was made again; anything else there refuses the run. Everything that refuses the run (a clash of
// names, a missing DLL, no builds) is found before anything is written; an interrupt or a failure
// takes back what was written, and the folder made for it. Throws Error, or Interrupted.
// `with_symbols`: the builds keep their symbol tables on purpose (an
// easier exercise); else a build that has one refuses the run.
PackResult pack_delivery(const std::string& delivery, const std::string& out_dir,
                         bool with_symbols = false);

}  // namespace login_check
