// Collecting what students handed back, as a learning platform's bulk
// download gives it: a folder per student at any depth, named after the
// person and the platform's own ids, holding files of any name and zip or
// tar archives the student made. A folder (or a file at the top) belongs
// to the student whose set name or identifier its name holds as a whole
// token; the folders of today (NAME, NAME.exe, NAME/) are the simplest case.
// The executable is found by its content; nothing is run here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "grading/inspect.h"

namespace login_check {

struct Submission {
  std::string file;      // the executable to grade
  std::string dll;       // the Windows DLL handed back beside it, if any
  std::size_t own = 0;   // index of the student's set
  std::string found_as;  // how it was found and placed (escaped)
  std::string others;    // the other files handed in beside it, if any (escaped)
};

// What an archive may unpack to, each checked as it is read.
struct UnpackLimits {
  std::size_t entries = 1000;
  std::size_t total = std::size_t{256} << 20;  // bytes, all entries together
  std::size_t ratio = 100;                     // unpacked bytes per byte of the archive
};

// The students a name holds as a whole token (not next to a letter or a
// digit): a set name or an 8-digit identifier.
class StudentNames {
 public:
  explicit StudentNames(const std::vector<NamedSet>& sets);
  // Indexes of the sets named in `text`, in order, each once.
  std::vector<std::size_t> in(std::string_view text) const;

 private:
  std::unordered_map<std::string, std::vector<std::size_t>> by_token_;
};

// Every student's executable in `dir`, at most one each, in set order.
// Archives are unpacked into numbered files under `unpack_dir` (no path of
// theirs is used, no link made); links in `dir` are never followed. What
// cannot be placed or graded is named in `skipped`, one line each.
std::vector<Submission> collect_submissions(const std::string& dir,
                                            const std::vector<NamedSet>& sets,
                                            const BlockIndex& index, const std::string& unpack_dir,
                                            std::vector<std::string>& skipped,
                                            const UnpackLimits& limits = {});

}  // namespace login_check
