// Points for each outcome, so that the table a course marks from carries
// the mark itself. Read from a small file staff keep with the course:
//   # outcome <TAB> points
//   solved by the password	10
//   solved by a patch	10
//   changed, does not log in	4
//   needs a look
// one outcome a line, in the table's words, then a tab and its points (a
// whole number, or one with at most two decimals), or nothing after the
// outcome: left for a person. '#' lines and blank lines are ignored. An
// outcome the file does not give points is never given zero: its cell
// stays empty, and the summary counts such rows.
#pragma once

#include <optional>
#include <string>

#include "grading/course.h"

namespace login_check {

struct Points {
  std::optional<std::string> of[kOutcomeCount];  // as written, by index_of()
};

// Throws Error naming the file and line at fault and what was expected:
// an outcome that is none of the table's, one given twice, points that are
// not a number of that form.
Points read_points(const std::string& path);

// Each row's points (empty where its outcome has none) into the course's
// table, and the rows without points counted in its summary.
void apply_points(Course& course, const Points& points);

}  // namespace login_check
