#include "grading/row.h"

namespace login_check {

std::optional<Outcome> outcome_named(std::string_view name) {
  for (const OutcomeLook& look : kOutcomes)
    if (name == look.name) return look.outcome;
  return std::nullopt;
}

const std::vector<std::string>& table_header() {
  static const std::vector<std::string> header = {"name", "student_id", "answer",
                                                  "file", "outcome",    "details"};
  return header;
}

std::vector<std::string> cells_of(const Row& row) {
  return {row.name, row.student_id, row.answer, row.file, name_of(row.outcome), row.details};
}

std::optional<Row> row_of(std::vector<std::string> cells) {
  if (cells.size() != table_header().size()) return std::nullopt;
  std::optional<Outcome> outcome = outcome_named(cells[4]);
  if (!outcome) return std::nullopt;
  return Row{
      std::move(cells[0]), std::move(cells[1]), std::move(cells[2]), std::move(cells[3]), *outcome,
      std::move(cells[5])};
}
}  // namespace login_check
