#include "staff/roster.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "base/bytes.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/platforms.h"
#include "sets/params.h"
#include "staff/password_input.h"
#include "staff/sha1.h"
#include "staff/wipe.h"

namespace login_check {

Roster::~Roster() {
  for (RosterRow& row : rows) wipe(row.password);
}

void warn_if_others_can_read(const std::string& path, const char* tool) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    std::fprintf(stderr,
                 "%s: warning: %s is open to others (mode %03o); it holds passwords, so keep it "
                 "private: chmod 600 %s\n",
                 tool, path.c_str(), static_cast<unsigned>(st.st_mode & 0777), path.c_str());
  }
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The problem with one row on its own, or empty. `first` is true for the
// first line that is not a comment, where a header without '#' would be.
std::string row_problem(std::string_view line, bool first, bool may_draw, RosterRow& row) {
  std::vector<std::string_view> fields = split_tabs(line);
  // The platform is told from the numbers before it by being a name, and
  // comes after the password, which may be anything.
  if (fields.size() > 3 && platform_named(fields.back())) {
    row.platform = std::string(fields.back());
    fields.pop_back();
  }
  if (fields.size() == 2) {
    fields.emplace_back();
    row.to_draw = true;
  }
  if ((row.to_draw && !may_draw) || fields.size() < 3 || fields.size() > 5) {
    std::string problem =
        "expected 3 to 5 tab-separated fields (name, student_id, password, and optionally "
        "digest_offset and trailing_length), then optionally a platform, found " +
        std::to_string(row.to_draw ? 2 : fields.size());
    if ((row.to_draw || fields.size() < 3) && line.find(' ') != std::string_view::npos) {
      problem += "; fields are separated by tabs, not spaces";
    }
    return problem;
  }
  if (!is_build_name(fields[0])) {
    return "name must be 1 to 100 letters, digits, '_' or '-', not starting with '-'";
  }
  row.name = std::string(fields[0]);
  if (is_reserved_build_name(row.name)) {
    return "name " + row.name +
           " is kept (by CMake, by Windows for a device or by a target of this project), in any "
           "case; choose another";
  }
  if (!is_student_id(fields[1])) {
    std::string problem = "student_id must be exactly eight digits";
    if (first && std::none_of(fields[1].begin(), fields[1].end(), is_digit)) {
      problem += "; a header line must start with '#'";
    }
    return problem;
  }
  row.student_id = std::string(fields[1]);
  row.password = std::string(fields[2]);
  row.to_draw = row.password.empty();
  if (row.to_draw && !may_draw) {
    return "the password is empty (a blank cell?); its build would accept empty input";
  }
  // Where passwords are drawn, a third field naming a platform is a
  // platform meant with its password cell left out: taken as a password,
  // it would be one anybody guesses.
  if (may_draw && fields.size() == 3 && platform_named(row.password)) {
    return "the password is " + row.password +
           ", a platform's name; for a drawn password and that platform, leave the password "
           "cell empty: name, student_id, an empty field, " +
           row.password;
  }
  if (std::string problem = password_problem(row.password); !problem.empty()) return problem;
  const char* names[] = {"digest_offset", "trailing_length"};
  std::optional<std::size_t>* lengths[] = {&row.digest_offset, &row.trailing_length};
  for (std::size_t i = 0; i < 2; ++i) {
    if (fields.size() <= 3 + i || fields[3 + i].empty()) continue;
    *lengths[i] = parse_length(fields[3 + i]);
    if (!*lengths[i]) return std::string(names[i]) + " must be a whole number from 0 to 1000000";
  }
  return {};
}

}  // namespace

Roster parse_roster(std::string_view text, const std::string& source, bool may_draw) {
  Roster roster;
  // Passwords are compared by digest, so no extra copy of one is kept.
  std::map<std::string, std::size_t> names, ids, digests;
  std::size_t line_number = 0;
  bool before_any_row = true;
  skip_byte_order_mark(text);
  while (!text.empty()) {
    ++line_number;
    std::string_view line = take_line(text);
    if (is_blank(line) || line.front() == '#') continue;
    bool is_first = before_any_row;
    before_any_row = false;

    auto error = [&](const std::string& what) {
      roster.errors.push_back(source + ":" + std::to_string(line_number) + ": " + what);
    };
    RosterRow row;
    row.line = line_number;
    if (std::string problem = row_problem(line, is_first, may_draw, row); !problem.empty()) {
      wipe(row.password);
      error(problem);
      if (row.to_draw && !may_draw) ++roster.without_password;
      continue;
    }
    auto first = [](std::map<std::string, std::size_t>& seen, const std::string& key,
                    std::size_t line_no) {
      auto [at, fresh] = seen.emplace(key, line_no);
      return fresh ? std::size_t{0} : at->second;
    };
    // ada and Ada would be one file on Windows and on case-insensitive disks.
    if (std::size_t other = first(names, lower_case(row.name), line_number)) {
      error("name " + row.name + " is also on line " + std::to_string(other) +
            " (names that differ only in case count as the same)");
    } else if (std::size_t other_id = first(ids, row.student_id, line_number)) {
      error("student_id " + row.student_id + " is also on line " + std::to_string(other_id));
    } else if (std::size_t other_pw =
                   row.to_draw ? 0 : first(digests, to_hex(sha1_of(row.password)), line_number)) {
      error("the password is the same as on line " + std::to_string(other_pw) +
            " (the two students would share an answer)");
    } else {
      roster.rows.push_back(std::move(row));
      continue;
    }
    wipe(row.password);
  }
  if (!roster.errors.empty()) {
    for (RosterRow& row : roster.rows) wipe(row.password);
    roster.rows.clear();
  }
  return roster;
}

Roster load_roster(const std::string& path, bool may_draw) {
  std::string text = read_file(path);
  // A spreadsheet's "Unicode text" is UTF-16: read as the text it is.
  if (std::optional<std::string> utf8 = utf8_of_utf16(text, path)) {
    wipe(text);
    text = std::move(*utf8);
  }
  Roster roster = parse_roster(text, path, may_draw);
  wipe(text);
  return roster;
}

Roster read_roster_file(const std::string& path, const char* tool, bool may_draw) {
  Roster roster = load_roster(path, may_draw);
  warn_if_others_can_read(path, tool);
  for (const auto& error : roster.errors) std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
  return roster;
}

}  // namespace login_check
