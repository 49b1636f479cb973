#include "roster.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "files.h"
#include "params.h"
#include "password_input.h"

namespace login_check {

Roster::~Roster() {
  for (RosterRow& row : rows) wipe(row.password);
}

bool is_build_name(std::string_view name) {
  return !name.empty() && name.size() <= 100 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

namespace {

// Warns on standard error, as `tool`, when others may read the roster at
// `path`: it holds passwords.
void warn_if_others_can_read(const std::string& path, const char* tool) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    std::fprintf(stderr,
                 "%s: warning: %s is open to others (mode %03o); it holds passwords, so keep it "
                 "private: chmod 600 %s\n",
                 tool, path.c_str(), static_cast<unsigned>(st.st_mode & 0777), path.c_str());
  }
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// The problem with one row on its own, or empty.
std::string row_problem(const std::vector<std::string_view>& fields, RosterRow& row) {
  if (fields.size() < 3 || fields.size() > 5) {
    return "expected 3 to 5 tab-separated fields (name, student_id, password, and optionally "
           "digest_offset and trailing_length), found " +
           std::to_string(fields.size());
  }
  if (!is_build_name(fields[0])) {
    return "name must be 1 to 100 letters, digits, '_' or '-'";
  }
  row.name = std::string(fields[0]);
  if (!is_student_id(fields[1])) return "student_id must be exactly eight digits";
  row.student_id = std::string(fields[1]);
  row.password = std::string(fields[2]);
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

Roster parse_roster(std::string_view text, const std::string& source) {
  Roster roster;
  // Passwords are compared by digest, so no extra copy of one is kept.
  std::map<std::string, std::size_t> names, ids, digests;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    std::string_view line = take_line(text);
    if (is_blank(line) || line.front() == '#') continue;

    auto error = [&](const std::string& what) {
      roster.errors.push_back(source + ":" + std::to_string(line_number) + ": " + what);
    };
    RosterRow row;
    row.line = line_number;
    if (std::string problem = row_problem(split_tabs(line), row); !problem.empty()) {
      wipe(row.password);
      error(problem);
      continue;
    }
    auto first = [](std::map<std::string, std::size_t>& seen, const std::string& key,
                    std::size_t line_no) {
      auto [at, fresh] = seen.emplace(key, line_no);
      return fresh ? std::size_t{0} : at->second;
    };
    if (std::size_t other = first(names, row.name, line_number)) {
      error("name " + row.name + " is also on line " + std::to_string(other));
    } else if (std::size_t other_id = first(ids, row.student_id, line_number)) {
      error("student_id " + row.student_id + " is also on line " + std::to_string(other_id));
    } else if (std::size_t other_pw = first(digests, to_hex(sha1_of(row.password)), line_number)) {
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

Roster read_roster_file(const std::string& path, const char* tool) {
  std::string text = read_file(path);
  warn_if_others_can_read(path, tool);
  Roster roster = parse_roster(text, path);
  wipe(text);
  for (const auto& error : roster.errors) std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
  return roster;
}

}  // namespace login_check
