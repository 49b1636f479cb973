// What a student is told of their own row: the one place that decides
// what a grading may say to one student, for the feedback column of a
// platform's grading sheet.
#pragma once

#include <string>

#include "grading/course.h"
#include "grading/facts.h"
#include "grading/row.h"

namespace login_check {

// The feedback for the student of `row`: their outcome and what it means,
// and, where the file was their own build changed, the instructions they
// changed. Never their answer (which may be a password), the output of
// their runs, or the row's details: those may name another student (whose
// build they handed in, whom the file greets, whose password the digest
// now takes). One line of printable ASCII.
std::string feedback_for(const Row& row, const RowFacts& facts);

// Whether the student of `row` is told what they changed: only when the
// file was their own build, changed; the code of any other student's
// build is that student's.
bool tells_own_changes(const Row& row);

// The platform's feedback-files zip of `course`: for each student whose
// files came from a bulk download's folder (Course::platform_folders),
// their feedback_page() as feedback.html in a folder named as the download
// names theirs, in name order, with fixed times. `path` names the archive
// in an error.
std::string feedback_zip(const Course& course, const std::string& path);

}  // namespace login_check
