#include "outputs/table.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/error.h"
#include "base/files.h"

namespace login_check {

namespace {

std::vector<const std::vector<std::string>*> all_rows(const Table& table) {
  std::vector<const std::vector<std::string>*> rows = {&table.header};
  for (const auto& row : table.rows) rows.push_back(&row);
  return rows;
}

// The longest text a spreadsheet cell holds.
constexpr std::size_t kCellMax = 32767;

bool formula_like(const std::string& cell) {
  return !cell.empty() && std::strchr("=+-@\t\r", cell.front()) != nullptr;
}

}  // namespace

std::string to_tsv(const Table& table) {
  std::string text;
  for (const auto* row : all_rows(table)) {
    for (std::size_t i = 0; i < row->size(); ++i) {
      std::string cell = (*row)[i];
      std::replace_if(
          cell.begin(), cell.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; },
          ' ');
      // People open the table in a spreadsheet too, whose tab-separated
      // import evaluates a formula as readily as its CSV import does.
      if (formula_like(cell)) cell.insert(0, 1, '\'');
      text += (i ? "\t" : "") + cell;
    }
    text += '\n';
  }
  return text;
}

std::string to_csv(const Table& table) {
  std::string text;
  for (const auto* row : all_rows(table)) {
    for (std::size_t i = 0; i < row->size(); ++i) {
      std::string cell = (*row)[i];
      if (formula_like(cell)) cell.insert(0, 1, '\'');
      if (cell.find_first_of(",\"\r\n") != std::string::npos) {
        std::string quoted = "\"";
        for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        cell = quoted + "\"";
      }
      text += (i ? "," : "") + cell;
    }
    text += "\r\n";
  }
  return text;
}

std::string xlsx_of(const Table& table, const std::string& path) {
  // Made in a private scratch file, then put in place without replacing
  // anything: libxlsxwriter itself would overwrite whatever is at a path.
  std::filesystem::path target(path);
  std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  std::string scratch = make_unique_file(workbook_scratch_pattern(folder));
  if (scratch.empty()) throw Error(path + ": cannot write the workbook: " + std::strerror(errno));
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{scratch};

  // Row by row: each row goes to libxlsxwriter's own temporary file (one
  // with no name, gone with the process however it ends) as the next
  // starts, so that a course of any size is written in the memory of one
  // row, its strings inline rather than in a table of them all.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(scratch.c_str(), &options);
  if (!book) throw Error(path + ": cannot write the workbook");
  lxw_worksheet* sheet = workbook_add_worksheet(book, "grades");
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);
  lxw_format* text = workbook_add_format(book);
  format_set_num_format(text, "@");  // text, so that a typed-over cell stays text too
  lxw_error status = LXW_NO_ERROR;
  auto rows = all_rows(table);
  std::vector<std::size_t> widths(table.header.size(), 8);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r]->size() && c < widths.size(); ++c) {
      const std::string& cell = (*rows[r])[c];
      // Cells are text, never formulas: write_string stores them as given.
      std::string shown = cell.substr(0, kCellMax);
      lxw_error wrote =
          worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                 shown.c_str(), r == 0 ? bold : text);
      if (wrote != LXW_NO_ERROR && status == LXW_NO_ERROR) status = wrote;
      widths[c] = std::max(widths[c], std::min<std::size_t>(shown.size(), 60));
    }
  }
  for (std::size_t c = 0; c < widths.size(); ++c) {
    worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                         static_cast<double>(widths[c]) + 2, text);
  }
  worksheet_freeze_panes(sheet, 1, 0);
  if (!widths.empty()) {
    worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows.size() - 1),
                         static_cast<lxw_col_t>(widths.size() - 1));
  }
  lxw_error closed = workbook_close(book);
  if (status == LXW_NO_ERROR) status = closed;
  if (status != LXW_NO_ERROR) {
    throw Error(path + ": cannot write the workbook: " + lxw_strerror(status));
  }
  return read_file(scratch);
}

void write_xlsx(const Table& table, const std::string& path) {
  write_file_atomically(path, xlsx_of(table, path), 0600, Existing::kKeep);
}

Table table_of(const Course& course) {
  Table table;
  table.header = table_header();
  table.rows.reserve(course.rows.size());
  for (const CourseRow& row : course.rows) table.rows.push_back(cells_of(row.row));
  // A column of the course's own, after the named one, where it was given.
  auto insert = [&](const char* before, const char* name, std::string CourseRow::*cell) {
    const auto after = static_cast<std::ptrdiff_t>(
        std::find(table.header.begin(), table.header.end(), before) - table.header.begin() + 1);
    table.header.insert(table.header.begin() + after, name);
    for (std::size_t r = 0; r < table.rows.size(); ++r)
      table.rows[r].insert(table.rows[r].begin() + after, course.rows[r].*cell);
  };
  if (course.platforms_given) insert("student_id", "platform", &CourseRow::platforms);
  if (course.points_given) insert("outcome", "points", &CourseRow::points);
  return table;
}

}  // namespace login_check
