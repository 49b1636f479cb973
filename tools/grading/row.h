// A row of the course table: one student, or one file placed in no
// student's row, with the outcome a course marks from.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace login_check {

// The outcomes, in the order they are decided (the first that applies),
// which is also from best to worst for the student.
enum class Outcome {
  kSolvedByPassword,
  kSolvedByPatch,
  kClassmate,
  kChangedNoLogin,
  kNotABuild,
  kNeedsALook,
  kNotSolved,
  kNothingHandedIn,
};

// How each outcome is written and drawn, one line each in the enum's
// order: the table's words (which marking scripts match, so they stay as
// they are), the colour of its words on the page, and of its bar, and
// what it means said to the student it is about, in words that hold
// nothing of anyone else.
struct OutcomeLook {
  Outcome outcome;
  const char* name;
  const char* text_colour;
  const char* bar_colour;
  const char* to_the_student;
};
inline constexpr OutcomeLook kOutcomes[] = {
    {Outcome::kSolvedByPassword, "solved by the password", "#166534", "#15803d",
     "the password you typed opens your build"},
    {Outcome::kSolvedByPatch, "solved by a patch", "#166534", "#22c55e",
     "your build, as you changed it, logs in"},
    {Outcome::kClassmate, "a classmate's build or password", "#92400e", "#f59e0b",
     "what you handed in is, or opens, another student's build rather than yours"},
    {Outcome::kChangedNoLogin, "changed, does not log in", "#92400e", "#f97316",
     "your build was changed, but it does not log in"},
    {Outcome::kNotABuild, "not a build of this course", "#374151", "#94a3b8",
     "the file you handed in was not made from the build you were given, and it does not log "
     "in"},
    {Outcome::kNeedsALook, "needs a look", "#92400e", "#eab308",
     "what you handed in is being looked at by a person"},
    {Outcome::kNotSolved, "not solved", "#374151", "#64748b",
     "neither your answer nor your file logs in"},
    {Outcome::kNothingHandedIn, "nothing handed in", "#374151", "#cbd5e1", "nothing was handed in"},
};
inline constexpr std::size_t kOutcomeCount = std::size(kOutcomes);

constexpr std::size_t index_of(Outcome outcome) { return static_cast<std::size_t>(outcome); }

constexpr bool outcomes_listed_in_order() {
  for (std::size_t i = 0; i < kOutcomeCount; ++i)
    if (index_of(kOutcomes[i].outcome) != i) return false;
  return kOutcomeCount == index_of(Outcome::kNothingHandedIn) + 1;
}
static_assert(outcomes_listed_in_order(), "kOutcomes lists every outcome once, in enum order");

constexpr const char* name_of(Outcome outcome) { return kOutcomes[index_of(outcome)].name; }

// The outcome of that name, exactly as the table writes it; none for any
// other text.
std::optional<Outcome> outcome_named(std::string_view name);

struct Row {
  std::string name, student_id, answer, file;
  Outcome outcome = Outcome::kNothingHandedIn;
  std::string details;
};

// The table's columns, in the order of cells_of().
const std::vector<std::string>& table_header();
std::vector<std::string> cells_of(const Row& row);
// A row from its cells, as cells_of() wrote them; none when there are not
// as many as the header's, or the outcome is none of kOutcomes.
std::optional<Row> row_of(std::vector<std::string> cells);

}  // namespace login_check
