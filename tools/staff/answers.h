// The private answers file of a class, for grading: one student a line,
//   name <TAB> answer
// Lines starting with '#' and blank lines are ignored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace login_check {

struct Answer {
  std::size_t line = 0;
  std::string name;
  std::string answer;  // as written, graded as the login reads it
};

// Holds answers, which are passwords or guesses at them: wiped when it goes
// and never copied.
struct Answers {
  Answers() = default;
  Answers(Answers&&) = default;
  Answers& operator=(Answers&&) = default;
  Answers(const Answers&) = delete;
  Answers& operator=(const Answers&) = delete;
  ~Answers();

  std::vector<Answer> rows;
  // One "source:line: what" per bad line; bad answers have no usable rows.
  std::vector<std::string> errors;
};

Answers parse_answers(std::string_view text, const std::string& source);

}  // namespace login_check
