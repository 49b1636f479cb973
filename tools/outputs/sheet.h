// A learning platform's grading sheet, filled in: the offline grading
// worksheet an assignment page gives to download, fill and upload again,
// or a grade centre's download of the assignment's one column (CSV, one
// row per person). Only the grade and feedback cells of the rows the
// grader places are written; every other byte of the sheet is kept as the
// platform wrote it, so that the upload reads it as its own.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grading/course.h"

namespace login_check {

// The sheet's columns the grader reads and writes, as the platform names
// them.
inline constexpr char kSheetIdentifier[] = "Identifier";
inline constexpr char kSheetFullName[] = "Full name";
inline constexpr char kSheetGrade[] = "Grade";
inline constexpr char kSheetModified[] = "Last modified (grade)";
inline constexpr char kSheetFeedback[] = "Feedback comments";
// A grade centre's: the person by their username (and the institution's
// student ID), the grade column by the column ID that ends its name
// ("Lab 1 [Total Pts: 10 Score] |1234567"), which the upload matches.
inline constexpr char kCentreUsername[] = "Username";
inline constexpr char kCentreStudentId[] = "Student ID";
inline constexpr char kCentreFeedback[] = "Feedback to Learner";
inline constexpr char kCentreFeedbackFormat[] = "Feedback Format";

// One cell of a CSV file: its value unquoted, and the bytes [begin, end)
// it takes in the file, quotes included.
struct SheetCell {
  std::string value;
  std::size_t begin = 0, end = 0;
};
struct SheetRecord {
  std::size_t line = 0;  // where it starts, from 1
  std::vector<SheetCell> cells;
};

// The records of a CSV file as RFC 4180 has them (a quoted cell may hold
// commas, quotes doubled and line ends), after a byte order mark if there
// is one; CR LF or LF ends a record. Throws Error naming `name` and the
// line of a quoted cell that is never closed or has text after its
// closing quote.
std::vector<SheetRecord> read_sheet_records(std::string_view text, const std::string& name);

enum class SheetKind { kWorksheet, kGradeCentre };

// Where the columns the grader uses are, from the header (the first
// record). Throws Error naming `name`, the columns expected and those
// found when it is neither kind's header, or a grade centre's with other
// than one graded column.
struct SheetColumns {
  SheetKind kind = SheetKind::kWorksheet;
  // Identifier, or Username; Grade, or the one column with a column ID.
  std::size_t identifier = 0, grade = 0;
  // Full name, or Student ID; the feedback column; Feedback Format.
  std::optional<std::size_t> second_name, feedback, feedback_format;
};
SheetColumns sheet_columns(const std::vector<SheetRecord>& records, const std::string& name);

// A cell's value as the platform's CSV writer writes it: quoted where it
// holds a comma, a quote, a line end, a space or a tab, else as it is.
std::string sheet_cell(std::string_view value);

// What the grader gives one student: the grade (empty when their outcome
// has no points: left for a person) and the feedback comment.
struct SheetEntry {
  std::string name;  // the set's name, for the notes
  std::string grade, feedback;
};

struct FilledSheet {
  std::string text;
  // One line each, escaped: a row placed in no student's row, a student
  // in no row or in several, a grade left for a person, a sheet with no
  // feedback column.
  std::vector<std::string> notes;
  std::size_t filled = 0;  // rows given a grade or a comment
};

// Who a row of the sheet is for, as the sheet says: a worksheet gives the
// platform's number for the person (the digits that end its Identifier
// cell) and their full name; a grade centre their username and student ID.
struct SheetPerson {
  std::string_view number, full_name;
  std::string_view username, student_id;
};

// `sheet` (read from `name`) with the grade and feedback cells of each row
// filled for the student `student_of` places it in; `entries` are by
// student. A row placed in no student's row, and every row of a student
// placed by more than one, is kept as it was. A grade centre's new cells
// are quoted, as its comma-delimited files are, and its feedback is given
// as HTML with Feedback Format "HTML" where the sheet has that column.
// Throws Error naming the columns expected when `sheet` is of neither kind.
FilledSheet fill_sheet(
    std::string_view sheet, const std::string& name, const std::vector<SheetEntry>& entries,
    const std::function<std::optional<std::size_t>(const SheetPerson&)>& student_of);

// The student a row of the platform's grading sheet is for. A worksheet's
// row: by the platform's number for the person (platform_numbers, else a
// --names line giving the number), else by the full name the row gives,
// as a folder is placed by its name. A grade centre's: by the username
// as a whole (a set's name, or a --names line's), else by the student ID
// (a set's identifier), as a username a token of another's ("j_smith",
// "smith") is another person. None where that finds no student, or
// several.
std::optional<std::size_t> student_of_sheet_row(const Course& course, const SheetPerson& person);

}  // namespace login_check
