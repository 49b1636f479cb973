#include "outputs/sheet.h"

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

namespace {

// The platform's number for the person: the digits that end the
// Identifier cell ("Participant 1234567", in the sheet's language).
std::string_view number_in(std::string_view identifier) {
  std::size_t start = identifier.size();
  while (start > 0 && identifier[start - 1] >= '0' && identifier[start - 1] <= '9') --start;
  return identifier.substr(start);
}

// A grade centre's graded column: its name ends in " |" and the column ID.
bool has_column_id(std::string_view header) {
  std::size_t digits = header.size();
  while (digits > 0 && header[digits - 1] >= '0' && header[digits - 1] <= '9') --digits;
  return digits < header.size() && header.substr(0, digits).ends_with(" |");
}

}  // namespace

SheetColumns sheet_columns(const std::vector<SheetRecord>& records, const std::string& name) {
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
  SheetColumns columns;
  if (column.count(kSheetIdentifier) && column.count(kSheetGrade) && column.count(kSheetModified)) {
    columns.identifier = column.at(kSheetIdentifier);
    columns.grade = column.at(kSheetGrade);
    columns.second_name = optional(kSheetFullName);
    columns.feedback = optional(kSheetFeedback);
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
    return columns;
  }
  throw Error(name +
              ": line 1: expected an offline grading worksheet's header, with the columns "
              "Identifier, Grade and Last modified (grade) (and Feedback comments, for the "
              "comments), or a grade centre's download of one column, with Username and the "
              "graded column named with its column ID (\"Lab 1 [Total Pts: 10 Score] |1234567\"; "
              "and Feedback to Learner, for the comments), named in English as the platform "
              "writes them; found " +
              (found.empty() ? std::string("none") : found));
}

FilledSheet fill_sheet(
    std::string_view sheet, const std::string& name, const std::vector<SheetEntry>& entries,
    const std::function<std::optional<std::size_t>(const SheetPerson&)>& student_of) {
  const std::vector<SheetRecord> records = read_sheet_records(sheet, name);
  const SheetColumns columns = sheet_columns(records, name);
  const bool centre = columns.kind == SheetKind::kGradeCentre;
  const std::size_t id_column = columns.identifier, grade_column = columns.grade;
  // A grade centre's comma-delimited files quote every cell.
  auto cell_as_written = [centre](std::string_view value) {
    return centre ? quoted_cell(value) : sheet_cell(value);
  };

  FilledSheet filled;
  if (!columns.feedback)
    filled.notes.push_back(name + ": no " + (centre ? kCentreFeedback : kSheetFeedback) +
                           " column, so grades only");
  // Each record's student first, so that a student placed by two rows is
  // known before either is written.
  std::vector<std::optional<std::size_t>> student(records.size());
  std::vector<std::size_t> rows_of(entries.size(), 0);
  for (std::size_t r = 1; r < records.size(); ++r) {
    const SheetRecord& record = records[r];
    if (record.cells.size() == 1 && record.cells.front().value.empty()) continue;  // blank line
    const std::string_view identifier =
        id_column < record.cells.size() ? std::string_view(record.cells[id_column].value) : "";
    const std::string_view second =
        columns.second_name && *columns.second_name < record.cells.size()
            ? std::string_view(record.cells[*columns.second_name].value)
            : "";
    student[r] = student_of(centre ? SheetPerson{{}, {}, identifier, second}
                                   : SheetPerson{number_in(identifier), second, {}, {}});
    if (student[r] && *student[r] < entries.size()) {
      ++rows_of[*student[r]];
    } else {
      student[r].reset();
      filled.notes.push_back(name + ": line " + std::to_string(record.line) + ": " +
                             printable(identifier) + " (" + printable(second) +
                             "): placed in no student's row; kept as it was");
    }
  }
  for (std::size_t s = 0; s < entries.size(); ++s) {
    if (rows_of[s] == 0)
      filled.notes.push_back(printable(entries[s].name) + ": graded, but in no row of " + name);
    if (rows_of[s] > 1)
      filled.notes.push_back(printable(entries[s].name) + ": in " + std::to_string(rows_of[s]) +
                             " rows of " + name + "; each kept as it was");
  }

  // The new cells by where they lie, then the sheet copied around them.
  std::map<std::size_t, std::pair<std::size_t, std::string>> replaced;  // begin -> (end, cell)
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (!student[r] || rows_of[*student[r]] != 1) continue;
    const SheetRecord& record = records[r];
    const SheetEntry& entry = entries[*student[r]];
    bool any = false;
    if (grade_column < record.cells.size()) {
      if (entry.grade.empty()) {
        filled.notes.push_back(name + ": line " + std::to_string(record.line) + ": " +
                               printable(entry.name) +
                               ": an outcome with no points, so the grade is left for a person");
      } else {
        const SheetCell& cell = record.cells[grade_column];
        replaced[cell.begin] = {cell.end, cell_as_written(entry.grade)};
        any = true;
      }
    }
    if (columns.feedback && *columns.feedback < record.cells.size()) {
      const SheetCell& cell = record.cells[*columns.feedback];
      // The grade centre shows its comments as their format says; the
      // comment is escaped whatever it holds, so HTML shows it as written.
      const bool html =
          centre && columns.feedback_format && *columns.feedback_format < record.cells.size();
      replaced[cell.begin] = {
          cell.end, cell_as_written(html ? html_escaped(entry.feedback) : entry.feedback)};
      if (html) {
        const SheetCell& format = record.cells[*columns.feedback_format];
        replaced[format.begin] = {format.end, cell_as_written("HTML")};
      }
      any = true;
    }
    filled.filled += any;
  }
  std::size_t at = 0;
  for (const auto& [begin, cell] : replaced) {
    filled.text.append(sheet.substr(at, begin - at));
    filled.text += cell.second;
    at = cell.first;
  }
  filled.text.append(sheet.substr(at));
  return filled;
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
