#include "outputs/feedback.h"

#include "base/bytes.h"
#include "inspect/disassembly.h"

namespace login_check {

std::string feedback_for(const Row& row, const RowFacts& facts, std::string_view platforms) {
  std::string text = std::string(name_of(row.outcome)) + ": " +
                     kOutcomes[index_of(row.outcome)].to_the_student + ".";
  if (tells_own_changes(row) && !facts.code.empty())
    text += " Changed code: " + short_form(facts.code) + ".";
  if (!platforms.empty()) text += " Your build: " + std::string(platforms) + ".";
  return printable(text);
}

bool tells_own_changes(const Row& row) {
  return row.outcome == Outcome::kSolvedByPatch || row.outcome == Outcome::kChangedNoLogin;
}

}  // namespace login_check
