// Where the tests find the programs under test and the test passwords.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "runner/subprocess.h"

namespace test {

// The executable of a test build made from tests/fixtures/builds/NAME.params.
std::string test_build(const std::string& name);
// The test password of a test build. Read from the source tree at run time,
// so that no test password is compiled into anything in the build tree.
std::string test_password(const std::string& name);
// Every test build that has a test password.
std::vector<std::string> test_build_names();
// name -> password of the made-up students of tests/fixtures/roster.tsv.
std::map<std::string, std::string> sample_roster_passwords();
std::string fixture(const std::string& relative_path);
std::string tool(const std::string& name);
// The entries of the zip archive at `path` (a workbook, a feedback zip),
// by name; none when it cannot be read.
std::map<std::string, std::string> zip_entries(const std::string& path);

// A stripped Linux build's bytes with its .shstrtab section renamed
// .debug_ab, as an interrupted build's debugging sections would name it:
// a build that runs as before but is not in release form.
std::string with_a_debug_section(std::string build);

inline const std::string kTitle = "Application #2 RE (Tavrel Assignment 4, Task 4).\n";
inline const std::string kPrompt = "Please enter password:";
inline const std::string kDenied = "Access denined!\n";
inline std::string granted(const std::string& student_id) {
  return "Hi Student ID " + student_id + "!\nYou successfully logged in!!!\n";
}

// Standard streams that fail: a build must take the same steps and exit 0.
struct StreamFault {
  const char* what;
  login_check::Stdin in;
  login_check::Stdout out;
};
inline void PrintTo(const StreamFault& c, std::ostream* os) { *os << c.what; }
inline const std::vector<StreamFault> kStreamFaults = {
    {"stdout closed", login_check::Stdin::kPipe, login_check::Stdout::kClosed},
    {"stdout full", login_check::Stdin::kPipe, login_check::Stdout::kDevFull},
    {"stdout reader gone", login_check::Stdin::kPipe, login_check::Stdout::kReaderGone},
    {"stdin closed", login_check::Stdin::kClosed, login_check::Stdout::kPipe}};

// A readable test name from a table row's `what`.
template <class ParamInfo>
std::string name_of(const ParamInfo& row) {
  std::string name;
  for (char c : std::string(row.param.what)) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word)
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  return name;
}

}  // namespace test
