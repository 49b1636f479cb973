#include "staff/answers.h"

#include <map>

#include "sets/params.h"
#include "staff/roster.h"
#include "staff/wipe.h"

namespace login_check {

Answers::~Answers() {
  for (Answer& row : rows) wipe(row.answer);
}

Answers parse_answers(std::string_view text, const std::string& source) {
  Answers answers;
  std::map<std::string, std::size_t, std::less<>> seen;
  std::size_t line_number = 0;
  skip_byte_order_mark(text);
  while (!text.empty()) {
    ++line_number;
    std::string_view line = take_line(text);
    if (is_blank(line) || line.front() == '#') continue;
    auto error = [&](const std::string& what) {
      answers.errors.push_back(source + ":" + std::to_string(line_number) + ": " + what);
    };
    std::vector<std::string_view> fields = split_tabs(line);
    if (fields.size() != 2) {
      // An answer is never shown, so neither is the line.
      error("expected 2 tab-separated fields (name, answer), found " +
            std::to_string(fields.size()));
      continue;
    }
    // Only a name a set can have reaches the table or a message: with the
    // columns swapped, the "name" would be an answer.
    if (!is_build_name(fields[0])) {
      error(
          "the first field is not the name of a set (letters, digits, '_' or '-'); the line "
          "is not shown, as it may hold an answer");
      continue;
    }
    auto [at, fresh] = seen.emplace(std::string(fields[0]), line_number);
    if (!fresh) {
      error("name " + std::string(fields[0]) + " is also on line " + std::to_string(at->second));
      continue;
    }
    answers.rows.push_back({line_number, std::string(fields[0]), std::string(fields[1])});
  }
  if (!answers.errors.empty()) {
    for (Answer& row : answers.rows) wipe(row.answer);
    answers.rows.clear();
  }
  return answers;
}

}  // namespace login_check
