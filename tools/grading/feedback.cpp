#include "grading/feedback.h"

#include "base/bytes.h"
#include "grading/disassembly.h"

namespace login_check {

std::string feedback_for(const Row& row, const RowFacts& facts) {
  std::string text = std::string(name_of(row.outcome)) + ": " +
                     kOutcomes[index_of(row.outcome)].to_the_student + ".";
  // Only a file that is the student's own build has changes that are
  // theirs to be told: the code of any other student's build is that
  // student's.
  const bool own_build_changed =
      row.outcome == Outcome::kSolvedByPatch || row.outcome == Outcome::kChangedNoLogin;
  if (own_build_changed && !facts.code.empty())
    text += " Changed code: " + short_form(facts.code) + ".";
  return printable(text);
}

}  // namespace login_check
