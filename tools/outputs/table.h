// The grading table, written as TSV for the terminal and scripts, as RFC
// 4180 CSV for a learning platform's grade import, or as a workbook.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "grading/course.h"

namespace login_check {

struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

// One line a row, cells separated by tabs; a tab or line end in a cell
// (none of the grader's has one) is written as a space, and a cell a
// spreadsheet would take for a formula gets a leading apostrophe, as in
// to_csv().
std::string to_tsv(const Table& table);

// RFC 4180: CRLF line ends, a cell quoted when it holds a comma, a quote or
// a line end, quotes doubled. A cell a spreadsheet would take for a formula
// (starting with =, +, -, @, a tab or a carriage return) gets a leading
// apostrophe, so it is shown as text and never evaluated.
std::string to_csv(const Table& table);

// A workbook of one sheet: every cell a text cell (identifiers keep their
// leading zeros), the header frozen and filtered so a column such as the
// outcome can be picked from a list. Never replaces an existing file;
// throws Error naming `path`, with nothing left behind, on failure.
void write_xlsx(const Table& table, const std::string& path);
// The workbook's bytes, made in a scratch file beside `path` that is
// removed again, for a caller that puts several files in place at once.
std::string xlsx_of(const Table& table, const std::string& path);

// The course's table: the rows' cells, with a points column after the
// outcome where the course has points.
Table table_of(const Course& course);

}  // namespace login_check
