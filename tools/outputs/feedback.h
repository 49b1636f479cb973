// What a student is told of their own row: the one place that decides
// what a grading may say to one student, for the feedback column of a
// platform's grading sheet.
#pragma once

#include <string>
#include <string_view>

#include "grading/facts.h"
#include "grading/row.h"

namespace login_check {

// The feedback for the student of `row`: their outcome and what it means,
// and, where the file was their own build changed, the instructions they
// changed. Never their answer (which may be a password), the output of
// their runs, or the row's details: those may name another student (whose
// build they handed in, whom the file greets, whose password the digest
// now takes). With `platforms` (the student's, as --platforms gives them),
// it says which build they were given. One line of printable ASCII.
std::string feedback_for(const Row& row, const RowFacts& facts, std::string_view platforms = {});

// Whether the student of `row` is told what they changed: only when the
// file was their own build, changed; the code of any other student's
// build is that student's.
bool tells_own_changes(const Row& row);

}  // namespace login_check
