// The private answers file of a class, for grading: one student a record,
//   name <TAB> answer
// as a text editor or a spreadsheet writes it: tab-separated, or
// comma-separated when the file's name ends in ".csv"; a cell may be
// quoted as RFC 4180 has it ("pa""ss" is pa"ss, and a quoted cell may
// hold the separator or a line end); a byte order mark and CR LF line ends
// are read. Lines starting with '#', blank lines and records of empty
// cells are ignored; a first record of "name" and "answer" (or "set",
// "student"; "password") is a header row, said to be one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace login_check {

struct Answer {
  std::size_t line = 0;
  std::string name;
  std::string answer;  // the cell as the spreadsheet shows it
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
  // One "source:line: what" for what was read but is no answer (a header).
  std::vector<std::string> notes;
};

// `source` names the file in messages, and by its ending says the
// separator.
Answers parse_answers(std::string_view text, const std::string& source);

}  // namespace login_check
