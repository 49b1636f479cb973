// Checks a built delivery before it is handed out: every executable holds
// its own set, and, given the private roster, accepts exactly its student's
// password. Prints one line per build and never a password.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "login_texts.h"
#include "options.h"
#include "params.h"
#include "password_input.h"
#include "roster.h"
#include "subprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace login_check;

constexpr char kHelp[] = R"(usage:
  login_check_verify --sets DIR --executables DIR [--roster FILE]

For every NAME.params in --sets, checks the executable NAME in
--executables: it must hold exactly that set's credential block, once, and
its greeting. With --roster (the private roster the sets were made from, see
login_check_params --help) it also runs every build with its own student's
password, which must be accepted with the right greeting, and with every
other student's password, which must be denied.

Prints one line per build, 'NAME: ok' or what is wrong, and exits 0 when
every build is ok, 1 when one is not, 2 on a usage or roster error.
)";

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
  std::size_t found = 0;
  for (auto at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

std::string expected_output(const std::string& result_lines) {
  return std::string(login_texts::kTitle) + "\n" + std::string(login_texts::kPrompt) + result_lines;
}

// The first problem with one build, or empty.
std::string check_build(const std::string& set_path, const std::string& executable,
                        const Roster* roster, const std::string& name) {
  ParamSet set;
  try {
    set = read_params_file(set_path);
  } catch (const Error& e) {
    return e.what();
  }
  std::string binary;
  try {
    binary = read_file(executable);
  } catch (const Error& e) {
    return e.what();
  }
  if (std::size_t n = occurrences(binary, credential_block_bytes(set)); n != 1) {
    return "the executable holds the set's credential block " + std::to_string(n) +
           " times, expected once";
  }
  std::string greeting = std::string(login_texts::kGreetingStart) + set.student_id + "!";
  if (std::size_t n = occurrences(binary, greeting + '\0'); n != 1) {
    return "the executable holds the greeting for " + set.student_id + " " + std::to_string(n) +
           " times, expected once";
  }
  if (!roster) return {};

  auto own = std::find_if(roster->rows.begin(), roster->rows.end(),
                          [&](const RosterRow& row) { return row.name == name; });
  if (own == roster->rows.end()) return "not in the roster";
  if (own->student_id != set.student_id) {
    return "the set's student_id " + set.student_id + " differs from the roster's " +
           own->student_id;
  }
  if (sha1_of(own->password) != set.digest) {
    return "the set's digest is not that of the roster's password";
  }
  const std::string granted =
      expected_output(greeting + "\n" + std::string(login_texts::kSuccess) + "\n");
  const std::string denied = expected_output(std::string(login_texts::kDenial) + "\n");
  for (const RosterRow& row : roster->rows) {
    std::string input = row.password + "\n";
    RunResult result = run(executable, input);
    wipe(input);
    bool is_own = &row == &*own;
    if (result.timed_out) {
      return "did not finish within " + std::to_string(RunOptions{}.timeout.count()) +
             " s on the password of " + row.name;
    }
    if (result.exit_code != 0) {
      return "exits with " +
             (result.term_signal ? "signal " + std::to_string(result.term_signal)
                                 : "status " + std::to_string(result.exit_code)) +
             " on the password of " + row.name;
    }
    if (is_own && result.out != granted) return "does not accept its own student's password";
    if (!is_own && result.out != denied) {
      return result.out == granted ? "accepts the password of " + row.name
                                   : "writes unexpected output for the password of " + row.name;
    }
  }
  return {};
}

int verify(const Options& options) {
  for (const char* name : {"--sets", "--executables"}) {
    if (!options.values.count(name))
      throw Error(std::string("missing option ") + name + " (see --help)");
  }
  const std::string& sets_dir = options.values.at("--sets");
  const std::string& exe_dir = options.values.at("--executables");
  if (!fs::is_directory(sets_dir)) throw Error("option --sets: " + sets_dir + " is not a folder");
  if (!fs::is_directory(exe_dir))
    throw Error("option --executables: " + exe_dir + " is not a folder");

  std::optional<Roster> roster;
  if (auto path = options.values.find("--roster"); path != options.values.end()) {
    roster = read_roster_file(path->second, "login_check_verify");
    if (!roster->errors.empty()) {
      throw Error(path->second + ": the roster has bad lines, so nothing was verified");
    }
  }

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sets_dir)) {
    if (entry.path().extension() == ".params") names.push_back(entry.path().stem());
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) throw Error("option --sets: no *.params files in " + sets_dir);

  int failures = 0;
  for (const std::string& name : names) {
    std::string problem = check_build(sets_dir + "/" + name + ".params", exe_dir + "/" + name,
                                      roster ? &*roster : nullptr, name);
    std::printf("%s: %s\n", name.c_str(), problem.empty() ? "ok" : problem.c_str());
    if (!problem.empty()) ++failures;
  }
  if (roster) {
    for (const RosterRow& row : roster->rows) {
      if (!std::binary_search(names.begin(), names.end(), row.name)) {
        std::printf("%s: in the roster, but there is no %s.params\n", row.name.c_str(),
                    row.name.c_str());
        ++failures;
      }
    }
  }
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options =
        parse_options({argv + 1, argv + argc}, {"--sets", "--executables", "--roster"});
    if (options.help) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    return verify(options);
  } catch (const Error& e) {
    std::fprintf(stderr, "login_check_verify: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "login_check_verify: %s\n", e.what());
    return 2;
  }
}
