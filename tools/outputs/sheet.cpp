#include "outputs/sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/bytes.h"
#include "base/error.h"
#include "outputs/report.h"

namespace login_check {

std::vector<SheetRecord> read_sheet_records(std::string_view text, const std::string& name) {
  std::vector<SheetRecord> records;
  std::size_t at = text.starts_with("\xef\xbb\xbf") ? 3 : 0, line = 1;
  auto fail = [&](std::size_t where, const char* what) {
    return Error(name + ": line " + std::to_string(where) + ": " + what);
  };
  // A grade centre's tab-delimited download is UTF-16: the upload takes
  // the comma-delimited one as well, which is what is filled here.
  if (text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff"))
    throw fail(1,
               "a UTF-16 file, as a tab-delimited download is; expected the comma-delimited "
               "(CSV) download");
  while (at < text.size()) {
    SheetRecord record;
    record.line = line;
    for (;;) {
      SheetCell cell;
      cell.begin = at;
      if (at < text.size() && text[at] == '"') {
        const std::size_t opened = line;
        for (++at;; ++at) {
          if (at >= text.size()) throw fail(opened, "a quoted cell that is never closed");
          if (text[at] == '"') {
            if (at + 1 < text.size() && text[at + 1] == '"') {
              cell.value += '"';
              ++at;
              continue;
            }
            ++at;
            break;
          }
          if (text[at] == '\n') ++line;
          cell.value += text[at];
        }
        if (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '\n')
          throw fail(line, "text after a quoted cell's closing quote");
        if (at < text.size() && text[at] == '\r' && (at + 1 >= text.size() || text[at + 1] != '\n'))
          throw fail(line, "text after a quoted cell's closing quote");
      } else {
        std::size_t end = at;
        while (end < text.size() && text[end] != ',' && text[end] != '\n') ++end;
        std::size_t value_end = end;
        if (value_end > at && text[value_end - 1] == '\r' &&
            (end >= text.size() || text[end] == '\n'))
          --value_end;
        cell.value.assign(text.substr(at, value_end - at));
        at = value_end;
      }
      cell.end = at;
      record.cells.push_back(std::move(cell));
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      if (at < text.size() && text[at] == '\r') ++at;
      if (at < text.size() && text[at] == '\n') ++at;
      ++line;
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

namespace {

std::string quoted_cell(std::string_view value) {
  std::string cell = "\"";
  for (char c : value) {
    if (c == '"') cell += '"';
    cell += c;
  }
  return cell + "\"";
}

}  // namespace

std::string sheet_cell(std::string_view value) {
  bool quote = false;
  for (char c : value)
    quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n' || c == ' ' || c == '\t';
  return quote ? quoted_cell(value) : std::string(value);
}

std::string_view number_in(std::string_view identifier) {
  std::size_t start = identifier.size();
  while (start > 0 && identifier[start - 1] >= '0' && identifier[start - 1] <= '9') --start;
  return identifier.substr(start);
}

namespace {

// A grade centre's graded column: its name ends in " |" and the column ID.
bool has_column_id(std::string_view header) {
  std::size_t digits = header.size();
  while (digits > 0 && header[digits - 1] >= '0' && header[digits - 1] <= '9') --digits;
  return digits < header.size() && header.substr(0, digits).ends_with(" |");
}

}  // namespace

namespace {

// A number as a sheet writes one: digits, with a "." or a "," (as the
// platform writes it in some languages) before the decimals; none for
// any other text.
std::optional<double> number_of(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string plain;
  bool digits = false, point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
      plain += c;
    } else if ((c == '.' || c == ',') && !point) {
      point = true;
      plain += '.';
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  return std::strtod(plain.c_str(), nullptr);
}

// A grade centre's column's total from its name: "[Total Pts: 10 Score]"
// or "[Total Pts: up to 10 Score]".
std::optional<double> total_in(std::string_view header) {
  static constexpr std::string_view kTotal = "[Total Pts: ";
  const std::size_t at = header.find(kTotal);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = header.substr(at + kTotal.size());
  if (rest.starts_with("up to ")) rest.remove_prefix(6);
  return number_of(rest.substr(0, rest.find(' ')));
}

// A Canvas assignment's column: "Title (id)".
bool canvas_assignment(std::string_view header, std::string_view& title, std::string_view& id) {
  if (!header.ends_with(")")) return false;
  const std::size_t open = header.rfind(" (");
  if (open == std::string_view::npos) return false;
  id = header.substr(open + 2, header.size() - open - 3);
  title = header.substr(0, open);
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A Canvas gradebook's columns, as Canvas's own import reads them: the
// student's columns up to Section, then the assignments', one chosen.
SheetColumns canvas_columns(const std::vector<SheetRecord>& records, const std::string& name,
                            std::string_view choice) {
  const std::vector<SheetCell>& header = records.front().cells;
  SheetColumns columns;
  columns.kind = SheetKind::kCanvas;
  // "LastName", "FirstName" in place of "Student", as Canvas writes them
  // when asked to: then the ID alone tells the person.
  const bool split_name = header[0].value == "LastName";
  columns.identifier = split_name ? 2 : 1;
  if (!split_name) columns.second_name = 0;
  std::size_t section = header.size();
  for (std::size_t c = columns.identifier + 1; c < header.size(); ++c) {
    const std::string& cell = header[c].value;
    if (cell == kCanvasSisUser) columns.sis_user = c;
    if (cell == kCanvasSisLogin) columns.sis_login = c;
    if (cell == kCanvasSection) {
      section = c;
      break;
    }
  }
  if (section == header.size())
    throw Error(name + ": line 1: a Canvas gradebook's header without its Section column");
  std::vector<std::size_t> assignments, chosen;
  std::string named;
  for (std::size_t c = section + 1; c < header.size(); ++c) {
    std::string_view title, id;
    if (!canvas_assignment(header[c].value, title, id)) continue;
    assignments.push_back(c);
    named += (named.empty() ? "" : ", ") + printable(header[c].value);
    if (choice.empty() || choice == title || choice == id) chosen.push_back(c);
  }
  if (assignments.empty())
    throw Error(name + ": line 1: a Canvas gradebook with no assignment's column (\"Title (id)\")");
  if (chosen.size() != 1)
    throw Error(name + ": line 1: " +
                (choice.empty() ? "expected --column TITLE or ID to say which assignment's "
                                  "column to fill, of "
                                : "--column " + printable(choice) +
                                      (chosen.empty() ? " names none" : " names more than one") +
                                      " of the assignments' columns ") +
                named);
  columns.grade = chosen.front();
  for (std::size_t r = 1; r < records.size(); ++r) {
    const std::vector<SheetCell>& cells = records[r].cells;
    if (cells.empty() || cells[0].value.find(kCanvasPointsPossible) == std::string::npos) continue;
    columns.total_record = r;
    const std::string points = columns.grade < cells.size() ? cells[columns.grade].value : "";
    // Canvas leaves a read-only column out of its import.
    if (points.find("read only") != std::string::npos)
      throw Error(name + ": line " + std::to_string(records[r].line) + ": the column " +
                  printable(header[columns.grade].value) +
                  " is read only in Canvas, which imports no grade into it");
    columns.total = number_of(points);
    break;
  }
  return columns;
}

}  // namespace

SheetColumns sheet_columns(const std::vector<SheetRecord>& records, const std::string& name,
                           std::string_view choice) {
  // By the header's names: the platform writes them in the language of
  // the person who downloaded the sheet and reads them back by the same
  // names, so only these are known.
  std::map<std::string, std::size_t> column;
  std::vector<std::size_t> graded;  // a grade centre's columns with an ID
  std::string found;
  if (!records.empty()) {
    for (std::size_t c = 0; c < records.front().cells.size(); ++c) {
      const std::string& header = records.front().cells[c].value;
      column.emplace(header, c);
      if (has_column_id(header)) graded.push_back(c);
      found += (found.empty() ? "" : ", ") + printable(header);
    }
  }
  auto optional = [&](const char* header) -> std::optional<std::size_t> {
    if (auto at = column.find(header); at != column.end()) return at->second;
    return std::nullopt;
  };
  // Older versions wrote "Maximum Grade".
  auto optional_any_case = [&](std::string_view header) -> std::optional<std::size_t> {
    for (const auto& [cell, c] : column)
      if (lower_case(cell) == lower_case(header)) return c;
    return std::nullopt;
  };
  SheetColumns columns;
  if (column.count(kSheetIdentifier) && column.count(kSheetGrade) && column.count(kSheetModified)) {
    // A team assignment takes one hand-in a group, and each build is one
    // student's own: a group's file says nothing of its other members,
    // and is never credited to them by a member's name.
    if (column.count(kSheetTeam))
      throw Error(name + ": line 1: the worksheet of a team assignment (its " + kSheetTeam +
                  " column): each student's build is their own, so a group's one hand-in "
                  "cannot be graded for its members; set the assignment's \"Students submit "
                  "in groups\" to No and download the worksheet and the submissions again");
    columns.identifier = column.at(kSheetIdentifier);
    columns.grade = column.at(kSheetGrade);
    columns.second_name = optional(kSheetFullName);
    columns.feedback = optional(kSheetFeedback);
    columns.can_change = optional(kSheetCanChange);
    columns.maximum = optional_any_case(kSheetMaximum);
    columns.scale = !columns.maximum && optional(kSheetScale);
    return columns;
  }
  if (column.count(kCentreUsername) && !graded.empty()) {
    // A full grade centre has a column per item and its totals: which of
    // them is this assignment's is for a person to choose, by downloading
    // that column alone.
    if (graded.size() > 1) {
      std::string named;
      for (std::size_t c : graded)
        named += (named.empty() ? "" : ", ") + printable(records.front().cells[c].value);
      throw Error(name + ": line 1: expected a grade centre download of one column, the " +
                  "assignment's (a selected column); found " + std::to_string(graded.size()) +
                  " columns with a column ID: " + named);
    }
    columns.kind = SheetKind::kGradeCentre;
    columns.identifier = column.at(kCentreUsername);
    columns.grade = graded.front();
    columns.second_name = optional(kCentreStudentId);
    columns.feedback = optional(kCentreFeedback);
    columns.feedback_format = optional(kCentreFeedbackFormat);
    columns.total = total_in(records.front().cells[columns.grade].value);
    return columns;
  }
  // As Canvas's own import tells its header: "Student" then "ID".
  if (!records.empty() && records.front().cells.size() > 4) {
    const std::vector<SheetCell>& h = records.front().cells;
    if ((h[0].value.find(kCanvasStudent) != std::string::npos &&
         h[1].value.find(kCanvasId) != std::string::npos) ||
        (h[0].value == "LastName" && h[1].value == "FirstName" &&
         h[2].value.find(kCanvasId) != std::string::npos))
      return canvas_columns(records, name, choice);
  }
  if (!records.empty() && records.front().cells[0].value.starts_with("Student;"))
    throw Error(name +
                ": line 1: a Canvas gradebook with its fields separated by semicolons; export "
                "it with commas (Canvas's setting for separating fields)");
  throw Error(name +
              ": line 1: expected an offline grading worksheet's header, with the columns "
              "Identifier, Grade and Last modified (grade) (and Feedback comments, for the "
              "comments), or a grade centre's download of one column, with Username and the "
              "graded column named with its column ID (\"Lab 1 [Total Pts: 10 Score] |1234567\"; "
              "and Feedback to Learner, for the comments), or a Canvas gradebook export "
              "(Student, ID, ..., Section, then each assignment as \"Title (id)\"), named in "
              "English as the platform writes them; found " +
              (found.empty() ? std::string("none") : found));
}

namespace {

// A comment as the platform stores it: HTML, escaped, its line ends
// <br>; or as it is.
std::string comment_as(std::string_view text, bool html) {
  if (!html) return std::string(text);
  std::string escaped = html_escaped(text, true), out;
  for (char c : escaped) {
    if (c == '\n')
      out += "<br>";
    else
      out += c;
  }
  return out;
}

}  // namespace

namespace {

// One filling of a sheet, in its steps: each row placed, every grade
// checked against what its row takes, the new cells made, and the sheet
// copied around them.
class SheetFilling {
 public:
  SheetFilling(std::string_view sheet, const std::string& name,
               const std::vector<SheetEntry>& entries, std::string_view column)
      : sheet_(sheet),
        name_(name),
        entries_(entries),
        records_(read_sheet_records(sheet, name)),
        columns_(sheet_columns(records_, name, column)),
        centre_(columns_.kind == SheetKind::kGradeCentre),
        canvas_(columns_.kind == SheetKind::kCanvas) {}

  FilledSheet fill(
      const std::function<std::optional<std::size_t>(const SheetPerson&)>& student_of) {
    say_what_is_taken();
    place_rows(student_of);
    refuse_grades_past_the_largest();
    for (std::size_t r = 1; r < records_.size(); ++r)
      if (student_[r] && rows_of_[*student_[r]] == 1) fill_row(records_[r], entries_[*student_[r]]);
    filled_.text = spliced();
    return std::move(filled_);
  }

 private:
  std::string_view value_at(const SheetRecord& record, std::optional<std::size_t> c) const {
    return c && *c < record.cells.size() ? std::string_view(record.cells[*c].value)
                                         : std::string_view();
  }
  std::string where(const SheetRecord& record) const {
    return name_ + ": line " + std::to_string(record.line) + ": ";
  }
  // A grade centre's comma-delimited files quote every cell.
  std::string as_written(std::string_view value) const {
    return centre_ ? quoted_cell(value) : sheet_cell(value);
  }
  void replace(const SheetCell& cell, std::string_view value) {
    replaced_[cell.begin] = {cell.end, as_written(value)};
  }

  void say_what_is_taken() {
    if (canvas_)
      filled_.notes.push_back(name_ +
                              ": a Canvas gradebook takes no comments, so grades only (each "
                              "student's comment is in the report and the feedback pages)");
    else if (!columns_.feedback)
      filled_.notes.push_back(name_ + ": no " + (centre_ ? kCentreFeedback : kSheetFeedback) +
                              " column, so grades only");
    if (columns_.scale)
      filled_.notes.push_back(name_ +
                              ": the assignment is graded on a scale, which takes no points: "
                              "every grade is left for a person");
  }

  // Canvas's row of muted or manually posted assignments is no person's.
  static bool is_canvas_posting_row(const SheetRecord& record) {
    return std::all_of(record.cells.begin(), record.cells.end(), [](const SheetCell& c) {
      std::string_view v = c.value;
      while (v.starts_with(" ")) v.remove_prefix(1);
      return v.empty() || v.starts_with("Muted") || v.starts_with("Manual Posting");
    });
  }

  // Each record's student first, so that a student placed by two rows is
  // known before either is written.
  void place_rows(const std::function<std::optional<std::size_t>(const SheetPerson&)>& student_of) {
    student_.assign(records_.size(), std::nullopt);
    rows_of_.assign(entries_.size(), 0);
    for (std::size_t r = 1; r < records_.size(); ++r) {
      const SheetRecord& record = records_[r];
      if (record.cells.size() == 1 && record.cells.front().value.empty()) continue;  // blank line
      if (columns_.total_record == r) continue;
      if (canvas_ && is_canvas_posting_row(record)) continue;
      const std::string_view identifier = value_at(record, columns_.identifier);
      const std::string_view second = value_at(record, columns_.second_name);
      student_[r] = student_of(centre_   ? SheetPerson{{}, {}, identifier, second}
                               : canvas_ ? SheetPerson{identifier, second,
                                                       value_at(record, columns_.sis_login),
                                                       value_at(record, columns_.sis_user)}
                                         : SheetPerson{number_in(identifier), second, {}, {}});
      if (student_[r] && *student_[r] < entries_.size()) {
        ++rows_of_[*student_[r]];
      } else {
        student_[r].reset();
        filled_.notes.push_back(where(record) + printable(identifier) + " (" + printable(second) +
                                "): placed in no student's row; kept as it was");
      }
    }
    for (std::size_t s = 0; s < entries_.size(); ++s) {
      if (rows_of_[s] == 0)
        filled_.notes.push_back(printable(entries_[s].name) + ": graded, but in no row of " +
                                name_);
      if (rows_of_[s] > 1)
        filled_.notes.push_back(printable(entries_[s].name) + ": in " +
                                std::to_string(rows_of_[s]) + " rows of " + name_ +
                                "; each kept as it was");
    }
  }

  // Every grade against the largest its row takes before anything is
  // written: the platform drops one past it on upload, so the whole sheet
  // is refused rather than filled with a grade that never lands.
  void refuse_grades_past_the_largest() const {
    for (std::size_t r = 1; r < records_.size(); ++r) {
      if (!student_[r] || rows_of_[*student_[r]] != 1 || columns_.scale) continue;
      const SheetEntry& entry = entries_[*student_[r]];
      if (entry.grade.empty()) continue;
      std::optional<double> largest =
          columns_.maximum ? number_of(value_at(records_[r], columns_.maximum)) : columns_.total;
      std::optional<double> points = number_of(entry.grade);
      if (largest && points && *points > *largest + 1e-9) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", *largest);
        throw Error(where(records_[r]) + printable(entry.name) + ": " + printable(entry.grade) +
                    " points, more than the " + text +
                    " the platform takes for this row; nothing was filled (give points within "
                    "that in --points)");
      }
    }
  }

  // Why the platform would take nothing into this row, if it would not.
  std::optional<std::string> why_left(const SheetRecord& record) const {
    if (columns_.can_change && value_at(record, columns_.can_change) == "No")
      return "its grade cannot be changed on the platform (Grade can be changed: No)";
    // Canvas imports no grade where the assignment is not the student's
    // ("N/A"), and an excused one is a teacher's decision.
    const std::string_view now = value_at(record, columns_.grade);
    if (canvas_ && now == "EX") return "excused in Canvas";
    if (canvas_ && now == "N/A") return "not assigned in Canvas (N/A)";
    return std::nullopt;
  }

  void fill_row(const SheetRecord& record, const SheetEntry& entry) {
    if (std::optional<std::string> why = why_left(record)) {
      filled_.notes.push_back(where(record) + printable(entry.name) + ": " + *why +
                              "; kept as it was");
      ++filled_.left;
      return;
    }
    bool any = false;
    if (columns_.grade < record.cells.size() && !columns_.scale) {
      if (entry.grade.empty()) {
        filled_.notes.push_back(where(record) + printable(entry.name) +
                                ": an outcome with no points, so the grade is left for a person");
      } else {
        replace(record.cells[columns_.grade], entry.grade);
        any = true;
      }
    }
    if (!canvas_ && columns_.feedback && *columns_.feedback < record.cells.size()) {
      fill_comment(record, entry);
      any = true;
    }
    filled_.filled += any;
    filled_.left += !any;
  }

  void fill_comment(const SheetRecord& record, const SheetEntry& entry) {
    const SheetCell& cell = record.cells[*columns_.feedback];
    // A worksheet's comment is stored as HTML; a grade centre shows its
    // comments as their format says, HTML where the sheet has that
    // column. Either way escaped, so that it shows as written.
    const bool has_format =
        centre_ && columns_.feedback_format && *columns_.feedback_format < record.cells.size();
    const bool html = !centre_ || has_format;
    std::string comment = comment_as(entry.feedback, html);
    if (!cell.value.empty() && cell.value.find(comment) == std::string::npos) {
      // A teacher's comment is kept: ours goes after it. A grade centre's
      // in another format is made HTML as it would show.
      const bool was_html =
          !centre_ || (has_format && value_at(record, columns_.feedback_format) == "HTML");
      comment =
          (was_html ? cell.value : comment_as(cell.value, true)) + (html ? "<br>" : "\n") + comment;
      filled_.notes.push_back(where(record) + printable(entry.name) +
                              ": a comment was there already; it is kept, and the grader's "
                              "goes after it");
    } else if (!cell.value.empty()) {
      comment = cell.value;  // ours, from an earlier filling
    }
    replace(cell, comment);
    if (has_format) replace(record.cells[*columns_.feedback_format], "HTML");
  }

  // The sheet with the new cells in place of the old, every other byte
  // as it was.
  std::string spliced() const {
    std::string text;
    std::size_t at = 0;
    for (const auto& [begin, cell] : replaced_) {
      text.append(sheet_.substr(at, begin - at));
      text += cell.second;
      at = cell.first;
    }
    text.append(sheet_.substr(at));
    return text;
  }

  std::string_view sheet_;
  const std::string& name_;
  const std::vector<SheetEntry>& entries_;
  const std::vector<SheetRecord> records_;
  const SheetColumns columns_;
  const bool centre_, canvas_;
  std::vector<std::optional<std::size_t>> student_;                      // each record's student
  std::vector<std::size_t> rows_of_;                                     // each student's rows
  std::map<std::size_t, std::pair<std::size_t, std::string>> replaced_;  // begin -> (end, cell)
  FilledSheet filled_;
};

}  // namespace

FilledSheet fill_sheet(
    std::string_view sheet, const std::string& name, const std::vector<SheetEntry>& entries,
    const std::function<std::optional<std::size_t>(const SheetPerson&)>& student_of,
    std::string_view column) {
  return SheetFilling(sheet, name, entries, column).fill(student_of);
}

std::optional<std::size_t> student_of_sheet_row(const Course& course, const SheetPerson& person) {
  if (!person.number.empty()) {
    if (auto at = course.platform_numbers.find(std::string(person.number));
        at != course.platform_numbers.end())
      return at->second;
  }
  if (!course.names) return std::nullopt;
  for (std::string_view name : {person.number, person.full_name}) {
    if (name.empty()) continue;
    if (std::vector<std::size_t> named = course.names->in(name); named.size() == 1)
      return named.front();
  }
  for (std::string_view name : {person.username, person.student_id}) {
    if (name.empty()) continue;
    if (std::vector<std::size_t> named = course.names->exactly(name); named.size() == 1)
      return named.front();
  }
  return std::nullopt;
}

}  // namespace login_check
