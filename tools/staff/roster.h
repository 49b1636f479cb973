// The private roster staff keep: one student a line, tab-separated
//   name <TAB> student_id <TAB> password [<TAB> digest_offset [<TAB> trailing_length]]
//   [<TAB> platform]
// where a last field naming a platform (linux, windows) is the one platform
// the student is given builds for; a row without one gets every platform
// of the course. Only the course's verbs read it; the sets do not carry it.
// Lines starting with '#' and blank lines are ignored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"  // lower_case: the form in which two names are compared
#include "sets/build_name.h"

namespace login_check {

struct RosterRow {
  std::size_t line = 0;
  std::string name;
  std::string student_id;
  std::string password;
  std::optional<std::size_t> digest_offset;
  std::optional<std::size_t> trailing_length;
  std::string platform;  // empty: every platform of the course
  // No password was given: one is drawn (where drawing was not asked for,
  // the row is bad).
  bool to_draw = false;
};

// Holds passwords, so it wipes them when it goes and is never copied.
struct Roster {
  Roster() = default;
  Roster(Roster&&) = default;
  Roster& operator=(Roster&&) = default;
  Roster(const Roster&) = delete;
  Roster& operator=(const Roster&) = delete;
  ~Roster();

  std::vector<RosterRow> rows;
  // One "source:line: what" per bad line; a bad roster has no usable rows.
  std::vector<std::string> errors;
  // How many of the bad lines are bad only for leaving the password out.
  std::size_t without_password = 0;
};

// Checks every row (the single-set rules, plus distinct names, identifiers
// and passwords) and reports every bad line, never a password.
// With `may_draw`, a row may leave its password out (two fields, or an
// empty cell): it is marked to_draw.
Roster parse_roster(std::string_view text, const std::string& source, bool may_draw = false);

// Warns on standard error, as `tool`, when others may read the private file
// at `path` (a roster or an answers file).
void warn_if_others_can_read(const std::string& path, const char* tool);

// Reads and parses the roster at `path` (UTF-8, or a spreadsheet's UTF-16),
// its text wiped once parsed, saying nothing of its bad lines. Throws
// Error when the file cannot be read.
Roster load_roster(const std::string& path, bool may_draw = false);

// Reads the roster at `path` for `tool`: warns on standard error when others
// may read it (it holds passwords), and writes each bad line's error there,
// so callers only say what a bad roster means for them. Throws Error when the
// file cannot be read.
Roster read_roster_file(const std::string& path, const char* tool, bool may_draw = false);

}  // namespace login_check
