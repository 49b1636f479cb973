// A learning platform's grading sheet, filled in: the offline grading
// worksheet an assignment page gives to download, fill and upload again,
// a grade centre's download of the assignment's one column, or a Canvas
// gradebook export (CSV, one row per person). Only the grade and feedback cells of the rows the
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
// A team assignment's worksheet has each member's group in this column.
inline constexpr char kSheetTeam[] = "Group";
// A grade centre's: the person by their username (and the institution's
// student ID), the grade column by the column ID that ends its name
// ("Lab 1 [Total Pts: 10 Score] |1234567"), which the upload matches.
inline constexpr char kCentreUsername[] = "Username";
inline constexpr char kCentreStudentId[] = "Student ID";
inline constexpr char kCentreFeedback[] = "Feedback to Learner";
inline constexpr char kCentreFeedbackFormat[] = "Feedback Format";
// What the worksheet says of each row's grade: whether the platform will
// take one ("Yes" or "No"), and the largest it takes; "Scale" in place of
// the largest where the assignment is graded on a scale.
inline constexpr char kSheetCanChange[] = "Grade can be changed";
inline constexpr char kSheetMaximum[] = "Maximum grade";
inline constexpr char kSheetScale[] = "Scale";
// A Canvas gradebook: Student, ID, SIS User ID, SIS Login ID, Section,
// then each assignment as "Title (id)", under it a "Points Possible" row.
inline constexpr char kCanvasStudent[] = "Student";
inline constexpr char kCanvasId[] = "ID";
inline constexpr char kCanvasSisUser[] = "SIS User ID";
inline constexpr char kCanvasSisLogin[] = "SIS Login ID";
inline constexpr char kCanvasSection[] = "Section";
inline constexpr char kCanvasPointsPossible[] = "Points Possible";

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

enum class SheetKind { kWorksheet, kGradeCentre, kCanvas };

// Where the columns the grader uses are, from the header (the first
// record), and the largest grade each row takes. Throws Error naming
// `name`, the columns expected and those found when it is no kind's
// header, a grade centre's with other than one graded column, or a
// Canvas gradebook whose assignment column `column` (its title or id)
// does not choose where it has several, or whose column Canvas would not
// import (read only).
struct SheetColumns {
  SheetKind kind = SheetKind::kWorksheet;
  // Identifier, Username, or ID; Grade, the one column with a column ID,
  // or the assignment's.
  std::size_t identifier = 0, grade = 0;
  // Full name, Student ID, or Student; the feedback column; Feedback
  // Format.
  std::optional<std::size_t> second_name, feedback, feedback_format;
  // A Canvas gradebook's SIS User ID and SIS Login ID.
  std::optional<std::size_t> sis_user, sis_login;
  // A worksheet's Grade can be changed, and Maximum grade.
  std::optional<std::size_t> can_change, maximum;
  // Graded on a scale: no grade in points is taken.
  bool scale = false;
  // The largest grade for every row, where the sheet gives one for all:
  // a grade centre's column's total, Canvas's Points Possible.
  std::optional<double> total;
  // The record that gives it, which is no person's (Canvas's Points
  // Possible row).
  std::optional<std::size_t> total_record;
};
SheetColumns sheet_columns(const std::vector<SheetRecord>& records, const std::string& name,
                           std::string_view column = {});

// The platform's number for the person a worksheet's row is for: the
// digits that end its Identifier cell ("Participant 1234567", in the
// sheet's language); empty for none.
std::string_view number_in(std::string_view identifier);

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
  // in no row or in several, a grade left for a person, a row the
  // platform would not take a grade in, a teacher's comment kept, a sheet
  // with no feedback column.
  std::vector<std::string> notes;
  std::size_t filled = 0;  // rows given a grade or a comment
  std::size_t left = 0;    // placed students' rows kept as they were
};

// Who a row of the sheet is for, as the sheet says: a worksheet gives the
// platform's number for the person (the digits that end its Identifier
// cell) and their full name; a grade centre their username and student ID;
// a Canvas gradebook its user ID as the number, the sortable name
// ("Lovelace, Ada") as the full name, SIS Login ID as the username and
// SIS User ID as the student ID.
struct SheetPerson {
  std::string_view number, full_name;
  std::string_view username, student_id;
};

// `sheet` (read from `name`) with the grade and feedback cells of each row
// filled for the student `student_of` places it in; `entries` are by
// student. A row placed in no student's row, and every row of a student
// placed by more than one, is kept as it was; so is a worksheet's row
// whose grade cannot be changed, and the grade of every row of a scale.
// The comment is HTML where the platform reads HTML (a worksheet; a grade
// centre, with Feedback Format "HTML"), escaped, and goes after a
// comment already in the cell, which is kept. A grade centre's new cells
// are quoted, as its comma-delimited files are. A Canvas gradebook takes
// grades only. Throws Error naming the columns expected when `sheet` is
// of no kind, and the row, the points and the largest grade the row
// takes when a grade is larger (nothing is filled then); `column` as for
// sheet_columns().
FilledSheet fill_sheet(
    std::string_view sheet, const std::string& name, const std::vector<SheetEntry>& entries,
    const std::function<std::optional<std::size_t>(const SheetPerson&)>& student_of,
    std::string_view column = {});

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
