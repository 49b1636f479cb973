// Checking a built delivery before it is handed out: every executable holds
// its own set, and, given the private roster, accepts its student's password
// and no other. Each build costs two runs however large the class.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace login_check {

struct VerifyRequest {
  std::string sets_dir;
  std::string exe_dir;
  std::string roster;  // the private roster (or passwords file); empty for none
  // The sets are some of the roster's students' (a platform's): the
  // others are not missing.
  bool part_of_roster = false;
  // How long one run may take: 5 s, and 30 s under wine unless given.
  std::chrono::seconds timeout{5};
  bool timeout_given = false;
  unsigned jobs = 1;
  // Built with their symbols on purpose: not held to the release form.
  bool with_symbols = false;
};

// What was found of one build: a kind, which decides, and its facts, from
// which the words are made where they are written out.
struct BuildFinding {
  enum Kind {
    kOk,
    kNotExecutable,  // path
    kFailed,         // text: what went wrong, as it is said
    kBlockCount,     // count
    kGreetingCount,  // student_id, count
    kNotInRoster,
    kIdDiffers,        // student_id, other (the roster's)
    kDigestOfAnother,  // other: the student whose password it is
    kDigestNotRosters,
    kNoWine,
    kWineProblem,         // text
    kWineDidNotStart,     // whose
    kHung,                // seconds (the first deadline), whose, text: CPU seconds run alone
    kExits,               // text: "signal N" or "status N", whose
    kRejectsOwnPassword,  // its own student's password is denied
    kAcceptsWrongPassword,
    kCannotRun,    // text
    kNotReleased,  // text: what it carries that a release does not
  } kind = kOk;
  std::string path, text, student_id, other, whose;
  // The build as found (NAME, or NAME.exe for a Windows one), with its
  // platform; empty where neither is there.
  std::string file, platform;
  std::size_t count = 0;
  long long seconds = 0;
};

// "ok", or what is wrong, as the report says it.
std::string describe(const BuildFinding& finding);

struct VerifyResult {
  std::size_t ok = 0, builds = 0;
  std::vector<std::string> missing;  // roster students without a set
  std::vector<std::string> strays;   // executables without a set
  bool all_ok() const { return ok == builds && missing.empty() && strays.empty(); }
  std::string summary() const;
};

// Verifies the delivery; `report` is told each build's name and finding in
// name order, as soon as it and all before it are known, and returns false
// to stop (standard output gone). Throws Error for bad input (a folder, the
// roster).
VerifyResult verify_delivery(
    const VerifyRequest& request,
    const std::function<bool(const std::string& name, const BuildFinding& finding)>& report);

}  // namespace login_check
