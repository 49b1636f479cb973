#include "staff/answers.h"

#include <map>

#include "sets/params.h"
#include "staff/roster.h"
#include "staff/wipe.h"

namespace login_check {

namespace {

// One record of the file: its cells unquoted, the line it starts on, and
// what is wrong with it, if anything. Cells may hold answers: wiped.
struct Record {
  std::size_t line = 0;
  std::vector<std::string> cells;
  std::string problem;
  Record() = default;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() {
    for (std::string& cell : cells) wipe(cell);
  }
};

bool ends_with_csv(const std::string& source) {
  return source.size() >= 4 && lower_case(source.substr(source.size() - 4)) == ".csv";
}

// Reads records from `text` as a spreadsheet writes them, one at a time;
// false at the end.
class Reader {
 public:
  Reader(std::string_view text, char separator) : text_(text), separator_(separator) {}

  bool next(Record& record) {
    for (;;) {
      if (at_ >= text_.size()) return false;
      // A comment or a blank line, whole.
      std::size_t end = text_.find('\n', at_);
      std::string_view line = text_.substr(at_, end == std::string_view::npos ? end : end - at_);
      if (is_blank(line) || line.front() == '#') {
        ++line_;
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
        continue;
      }
      break;
    }
    record.line = line_;
    record.cells.emplace_back();
    for (;;) {
      std::string& cell = record.cells.back();
      if (at_ < text_.size() && text_[at_] == '"') {
        if (!quoted(cell)) {
          record.problem = "a quoted cell that is never closed";
          at_ = text_.size();
          return true;
        }
        if (at_ < text_.size() && text_[at_] != separator_ && text_[at_] != '\r' &&
            text_[at_] != '\n') {
          record.problem = "text after a quoted cell's closing quote";
          skip_line();
          return true;
        }
      } else {
        // Taken in one piece, so that no copy of an answer is left behind
        // by a string growing.
        std::size_t end = at_;
        while (end < text_.size() && text_[end] != separator_ && text_[end] != '\n') ++end;
        std::size_t length = end - at_;
        if (length && text_[end - 1] == '\r' && (end >= text_.size() || text_[end] == '\n'))
          --length;
        cell.assign(text_.substr(at_, length));
        at_ = end;
      }
      if (at_ < text_.size() && text_[at_] == separator_) {
        ++at_;
        record.cells.emplace_back();
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '\r') ++at_;
      skip_line();
      return true;
    }
  }

 private:
  // A quoted cell from its opening quote: true with at_ past its closing
  // one, a doubled quote read as one.
  bool quoted(std::string& cell) {
    ++at_;
    // Its length first, so that the cell is made in one piece.
    std::size_t length = 0;
    for (std::size_t i = at_; i < text_.size(); ++i, ++length) {
      if (text_[i] != '"') continue;
      if (i + 1 >= text_.size() || text_[i + 1] != '"') break;
      ++i;
    }
    cell.reserve(length);
    for (; at_ < text_.size(); ++at_) {
      char c = text_[at_];
      if (c == '"') {
        if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
          cell += '"';
          ++at_;
          continue;
        }
        ++at_;
        return true;
      }
      if (c == '\n') ++line_;
      cell += c;
    }
    return false;
  }

  void skip_line() {
    while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    if (at_ < text_.size()) ++at_;
    ++line_;
  }

  std::string_view text_;
  char separator_;
  std::size_t at_ = 0, line_ = 1;
};

bool all_empty(const Record& record) {
  for (const std::string& cell : record.cells)
    if (!cell.empty()) return false;
  return true;
}

// The header row a spreadsheet gives its columns; only these known words
// make one, so that no student's line is ever taken for it.
bool is_header(const Record& record) {
  if (record.cells.size() != 2) return false;
  std::string name = lower_case(record.cells[0]), answer = lower_case(record.cells[1]);
  return (name == "name" || name == "set" || name == "student" || name == "set name") &&
         (answer == "answer" || answer == "password" || answer == "typed answer");
}

}  // namespace

Answers::~Answers() {
  for (Answer& row : rows) wipe(row.answer);
}

Answers parse_answers(std::string_view text, const std::string& source) {
  Answers answers;
  const bool csv = ends_with_csv(source);
  const std::string separated = csv ? "comma-separated" : "tab-separated";
  std::map<std::string, std::size_t, std::less<>> seen;
  skip_byte_order_mark(text);
  Reader reader(text, csv ? ',' : '\t');
  bool first = true;
  for (;;) {
    Record record;
    if (!reader.next(record)) break;
    auto error = [&](const std::string& what) {
      answers.errors.push_back(source + ":" + std::to_string(record.line) + ": " + what);
    };
    // A line is never shown whole: it may hold an answer.
    if (!record.problem.empty()) {
      error(record.problem + "; the line is not shown, as it may hold an answer");
      continue;
    }
    if (all_empty(record)) continue;
    if (first && is_header(record)) {
      first = false;
      answers.notes.push_back(source + ":" + std::to_string(record.line) + ": a header row (" +
                              record.cells[0] + ", " + record.cells[1] + "), not a student");
      continue;
    }
    first = false;
    if (record.cells.size() != 2) {
      error("expected 2 " + separated + " fields (name, answer), found " +
            std::to_string(record.cells.size()));
      continue;
    }
    // Only a name a set can have reaches the table or a message: with the
    // columns swapped, the "name" would be an answer.
    if (!is_build_name(record.cells[0])) {
      error(
          "the first field is not the name of a set (letters, digits, '_' or '-'); the line "
          "is not shown, as it may hold an answer");
      continue;
    }
    auto [at, fresh] = seen.emplace(record.cells[0], record.line);
    if (!fresh) {
      error("name " + record.cells[0] + " is also on line " + std::to_string(at->second));
      continue;
    }
    answers.rows.push_back({record.line, record.cells[0], record.cells[1]});
  }
  if (!answers.errors.empty()) {
    for (Answer& row : answers.rows) wipe(row.answer);
    answers.rows.clear();
  }
  return answers;
}

}  // namespace login_check
