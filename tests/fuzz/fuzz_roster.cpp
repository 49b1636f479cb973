// The roster reader on any bytes: either every bad line is reported and no
// row survives, or every row is usable and names, identifiers and passwords
// are distinct.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "base/digest.h"
#include "sets/params.h"
#include "staff/password_input.h"
#include "staff/roster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  login_check::Roster roster = login_check::parse_roster(text, "roster.tsv");
  if (!roster.errors.empty() && !roster.rows.empty()) std::abort();
  for (const std::string& error : roster.errors) {
    if (error.rfind("roster.tsv:", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
  }
  std::set<std::string> names, ids, passwords;
  for (const login_check::RosterRow& row : roster.rows) {
    if (!login_check::is_build_name(row.name) || !login_check::is_student_id(row.student_id) ||
        !login_check::password_problem(row.password).empty() || !names.insert(row.name).second ||
        !ids.insert(row.student_id).second || !passwords.insert(row.password).second) {
      std::abort();
    }
  }
  return 0;
}
