#include "delivery/verify.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/digest.h"
#include "base/error.h"
#include "base/files.h"
#include "base/in_order.h"
#include "base/release_form.h"
#include "login_texts.h"
#include "runner/subprocess.h"
#include "runner/wine.h"
#include "sets/params.h"
#include "staff/draw.h"
#include "staff/roster.h"
#include "staff/sha1.h"
#include "staff/wipe.h"

namespace login_check {

namespace {

namespace fs = std::filesystem;

// What a build writes: `lines` after the title and the prompt, each line
// ending in `eol` (CR LF for a Windows build, whose runtime writes it so).
std::string expected_output(const std::vector<std::string>& lines, const std::string& eol) {
  std::string out = std::string(login_texts::kTitle) + eol + std::string(login_texts::kPrompt);
  for (const std::string& line : lines) out += line + eol;
  return out;
}

// The folder for wine's prefix: this project's cache, never the user's own
// ~/.wine, which a course's runs should not change.
std::string wine_prefix() {
  const std::string cache = cache_folder();
  if (cache.empty())
    throw Error("cannot tell where wine's prefix goes: neither LOGIN_CHECK_CACHE nor HOME is set");
  return cache + "/wine-prefix";
}

// Gets wine's prefix, server and session ready before any build runs under
// it. The first wine program a server runs starts wine's session (its
// services and desktop); started by a build's run, whose output is a pipe,
// those would keep the pipe open for some 25 s after the build ended, and
// the run would look hung. So a prefix not made yet is made first, a
// server started here, and the session started by a wineboot with its
// streams on /dev/null, left running with the server until a while after
// the last build.
void prepare_wine(const std::string& wine, const std::string& prefix) {
  std::error_code ec;
  fs::create_directories(prefix, ec);
  if (ec) {
    throw Error(prefix + ": cannot make wine's prefix: " + ec.message() +
                " (LOGIN_CHECK_CACHE names another folder for it)");
  }
  // What went wrong is not told here: each build's own run says it, and a
  // start that wine itself fails is tried once more there. A prefix made
  // before is not booted with a full update again (7 s idle, half a minute
  // busy): wine brings it up to date itself at its first start after wine
  // changed.
  if (!fs::exists(fs::path(prefix) / "system.reg")) boot_wine_prefix(wine, prefix);
  RunOptions quiet;
  quiet.quiet = true;
  quiet.leave_descendants = true;
  fs::path server = fs::path(wine).parent_path() / "wineserver";
  if (::access(server.c_str(), X_OK) == 0) {
    quiet.args = {"--persistent=15"};
    run(server, "", quiet);
  }
  quiet.args = {"wineboot"};
  run(wine, "", quiet);
}

struct Verifier {
  std::string sets_dir;
  std::string exe_dir;
  const Roster* roster = nullptr;
  // Digest of every roster password, to the name of its student.
  std::map<Digest, std::string> roster_digests;
  // Where each build's wrong word comes from: 16 random letters, as the
  // grader gives a handed-back file.
  DrawLevel wrong_words = draw_level("letters-16", {});
  std::chrono::seconds timeout{5};
  bool with_symbols = false;  // VerifyRequest::with_symbols
  // For NAME.exe builds: they run under wine, which takes longer to start.
  std::string wine;
  std::chrono::seconds wine_timeout{30};
  // Made ready by the first Windows build that is run, not before.
  std::string wine_prefix_dir;
  mutable std::once_flag wine_ready;
  mutable std::string wine_problem;

  BuildFinding check(const std::string& name) const;
  // What the roster says against the set of `name` (`own` its row, or the
  // end): kOk when the build is its student's, with the digest of the
  // student's own password and of no other's.
  BuildFinding against_roster(const std::string& name, const ParamSet& set,
                              std::vector<RosterRow>::const_iterator own) const;
  // kOk when a build can be run: a Linux one, or a Windows one once wine is
  // ready (made ready by the first that asks).
  BuildFinding wine_for(bool windows) const;
  BuildFinding read_build(const std::string& executable, bool windows, ParamSet& set) const;
  BuildFinding run_both(const std::string& name, const std::string& executable, bool windows,
                        const RosterRow& own, const std::string& greeting) const;
  // What is wrong with one run of a build (kOk when it wrote `expected`;
  // kWritesOther when it ran and wrote something else).
  BuildFinding run_once(const std::string& executable, bool windows, const std::string& password,
                        const std::string& expected, const std::string& whose) const;
};

// Stands for "it ran, and wrote something else" between run_once() and its
// callers, who know what that means for the word they gave.
constexpr auto kWritesOther = BuildFinding::kFailed;

BuildFinding Verifier::run_once(const std::string& executable, bool windows,
                                const std::string& password, const std::string& expected,
                                const std::string& whose) const {
  std::string input = password + (windows ? "\r\n" : "\n");
  const std::chrono::milliseconds first_timeout = windows ? wine_timeout : timeout;
  // A build past its deadline is run once more, alone and with longer,
  // before it is called hung (run_with_second_chance).
  double cpu = 0;
  RunResult result = run_with_second_chance(
      [&](int times) {
        RunOptions options;
        options.timeout = times * first_timeout;
        if (!windows) return run(executable, input, options);
        options.args = {executable};
        RunResult once = run(wine, input, options);
        // On a busy machine wine itself now and then fails before the build
        // starts: once more, rather than have the staff verify everything
        // again.
        if (wine_did_not_start(once)) once = run(wine, input, options);
        return once;
      },
      cpu);
  wipe(input);
  BuildFinding finding;
  finding.whose = whose;
  if (windows && wine_did_not_start(result)) {
    finding.kind = BuildFinding::kWineDidNotStart;
  } else if (result.timed_out) {
    finding.kind = BuildFinding::kHung;
    finding.seconds = std::chrono::duration_cast<std::chrono::seconds>(first_timeout).count();
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", cpu);
    finding.text = text;
  } else if (result.exit_code != 0) {
    finding.kind = BuildFinding::kExits;
    finding.text = result.term_signal ? "signal " + std::to_string(result.term_signal)
                                      : "status " + std::to_string(result.exit_code);
  } else if (result.out != expected) {
    finding.kind = kWritesOther;
  }
  return finding;
}

// The executable as a file: there, runnable, holding its set's block and
// greeting once each.
BuildFinding Verifier::read_build(const std::string& executable, bool windows,
                                  ParamSet& set) const {
  BuildFinding finding;
  std::error_code ec;
  // wine runs a .exe whatever its mode; a Linux build needs its run bit.
  if (!windows && fs::exists(executable, ec) && ::access(executable.c_str(), X_OK) != 0) {
    finding.kind = BuildFinding::kNotExecutable;
    finding.path = executable;
    return finding;
  }
  std::string binary;
  try {
    binary = read_file(executable);
  } catch (const Error& e) {
    finding.kind = BuildFinding::kFailed;
    finding.text = e.what();
    return finding;
  }
  // A build interrupted between its link and its strip names its
  // functions: never to be handed out, whatever else it does.
  if (std::string part = with_symbols ? std::string() : unreleased_part(binary); !part.empty()) {
    finding.kind = BuildFinding::kNotReleased;
    finding.text = part;
    return finding;
  }
  if (std::size_t n = count_occurrences(binary, credential_block_bytes(set)); n != 1) {
    finding.kind = BuildFinding::kBlockCount;
    finding.count = n;
    return finding;
  }
  std::string greeting = std::string(login_texts::kGreetingStart) + set.student_id + "!";
  if (std::size_t n = count_occurrences(binary, greeting + '\0'); n != 1) {
    finding.kind = BuildFinding::kGreetingCount;
    finding.student_id = set.student_id;
    finding.count = n;
  }
  return finding;
}

BuildFinding Verifier::against_roster(const std::string& name, const ParamSet& set,
                                      std::vector<RosterRow>::const_iterator own) const {
  BuildFinding finding;
  if (own == roster->rows.end()) {
    finding.kind = BuildFinding::kNotInRoster;
    return finding;
  }
  if (own->student_id != set.student_id) {
    finding.kind = BuildFinding::kIdDiffers;
    finding.student_id = set.student_id;
    finding.other = own->student_id;
    return finding;
  }
  // The roster's passwords are distinct, so the digest that opens this build
  // is its own student's alone unless another's password has the same
  // digest; that needs no run of the build.
  if (auto other = roster_digests.find(set.digest);
      other != roster_digests.end() && other->second != name) {
    finding.kind = BuildFinding::kDigestOfAnother;
    finding.other = other->second;
    return finding;
  }
  if (sha1_of(own->password) != set.digest) finding.kind = BuildFinding::kDigestNotRosters;
  return finding;
}

BuildFinding Verifier::wine_for(bool windows) const {
  BuildFinding finding;
  if (windows && wine.empty()) {
    finding.kind = BuildFinding::kNoWine;
    return finding;
  }
  if (windows) {
    std::call_once(wine_ready, [this] {
      try {
        prepare_wine(wine, wine_prefix_dir);
      } catch (const std::exception& e) {
        wine_problem = e.what();
      }
    });
    if (!wine_problem.empty()) {
      finding.kind = BuildFinding::kWineProblem;
      finding.text = wine_problem;
    }
  }
  return finding;
}

BuildFinding Verifier::check(const std::string& name) const {
  std::string executable = exe_dir + "/" + name;
  // A Windows delivery: NAME.exe, run under wine.
  std::error_code ec;
  bool windows = !fs::exists(executable, ec) && fs::exists(executable + ".exe", ec);
  if (windows) executable += ".exe";
  BuildFinding finding;
  ParamSet set;
  if (!windows && fs::exists(executable, ec) && ::access(executable.c_str(), X_OK) != 0) {
    return read_build(executable, windows, set);
  }
  try {
    set = read_params_file(sets_dir + "/" + name + ".params");
  } catch (const Error& e) {
    finding.kind = BuildFinding::kFailed;
    finding.text = e.what();
    return finding;
  }
  // Neither platform's build is there: said with both names, for the
  // delivery may be either platform's.
  if (!windows && !fs::exists(fs::symlink_status(executable, ec))) {
    finding.kind = BuildFinding::kFailed;
    finding.text = "no build " + name + " or " + name + ".exe in " + exe_dir;
    return finding;
  }
  if (finding = read_build(executable, windows, set); finding.kind != BuildFinding::kOk)
    return finding;
  if (!roster) return finding;

  auto own = std::find_if(roster->rows.begin(), roster->rows.end(),
                          [&](const RosterRow& row) { return row.name == name; });
  if (finding = against_roster(name, set, own); finding.kind != BuildFinding::kOk) return finding;
  if (finding = wine_for(windows); finding.kind != BuildFinding::kOk) return finding;
  std::string greeting = std::string(login_texts::kGreetingStart) + set.student_id + "!";
  return run_both(name, executable, windows, *own, greeting);
}

// Runs the build with its own student's password, then with a wrong word.
BuildFinding Verifier::run_both(const std::string& name, const std::string& executable,
                                bool windows, const RosterRow& own,
                                const std::string& greeting) const {
  const std::string eol = windows ? "\r\n" : "\n";
  const std::string granted = expected_output({greeting, std::string(login_texts::kSuccess)}, eol);
  const std::string denied = expected_output({std::string(login_texts::kDenial)}, eol);
  BuildFinding finding;
  try {
    finding = run_once(executable, windows, own.password, granted, "the password of " + name);
    if (finding.kind == kWritesOther) finding.kind = BuildFinding::kRejectsOwnPassword;
    if (finding.kind != BuildFinding::kOk) return finding;
    // A wrong word the build cannot know beforehand: one derived from the
    // password could be the one word a changed build denies.
    std::string wrong;
    do {
      wrong = wrong_words.draw(secure_random_bytes);
    } while (roster_digests.count(sha1_of(wrong)));
    finding = run_once(executable, windows, wrong, denied, "a wrong password");
    wipe(wrong);
    if (finding.kind == kWritesOther) finding.kind = BuildFinding::kAcceptsWrongPassword;
  } catch (const std::exception& e) {
    // The machine, not the build: out of processes or descriptors.
    finding.kind = BuildFinding::kCannotRun;
    finding.text = e.what();
  }
  return finding;
}

}  // namespace

std::string describe(const BuildFinding& f) {
  switch (f.kind) {
    case BuildFinding::kOk:
      return "ok";
    case BuildFinding::kNotExecutable:
      return f.path + ": not executable (no permission to run it)";
    case BuildFinding::kFailed:
    case BuildFinding::kWineProblem:
      return f.text;
    case BuildFinding::kNotReleased:
      return "not in release form: it holds " + f.text +
             ", which name its functions; build it again (login_check build)";
    case BuildFinding::kBlockCount:
      return "the executable holds the set's credential block " + std::to_string(f.count) +
             " times, expected once";
    case BuildFinding::kGreetingCount:
      return "the executable holds the greeting for " + f.student_id + " " +
             std::to_string(f.count) + " times, expected once";
    case BuildFinding::kNotInRoster:
      return "not in the roster";
    case BuildFinding::kIdDiffers:
      return "the set's student_id " + f.student_id + " differs from the roster's " + f.other;
    case BuildFinding::kDigestOfAnother:
      return "the set's digest is that of the password of " + f.other;
    case BuildFinding::kDigestNotRosters:
      return "the set's digest is not that of the roster's password";
    case BuildFinding::kNoWine:
      return "is a Windows build, and wine64 is not installed to run it";
    case BuildFinding::kWineDidNotStart:
      return "wine could not start it (exit status 1 before any output) on " + f.whose +
             "; not a fault of the build: run the verifier again";
    case BuildFinding::kHung:
      return "hung: did not finish within " + std::to_string(f.seconds) + " s on " + f.whose +
             ", nor within " + std::to_string(kSecondChance * f.seconds) +
             " s when run again alone (with " + f.text +
             " s of CPU), so it was ended; on a busy machine, --timeout SECONDS gives each run "
             "longer";
    case BuildFinding::kExits:
      return "exits with " + f.text + " on " + f.whose;
    case BuildFinding::kRejectsOwnPassword:
      return "does not accept its own student's password";
    case BuildFinding::kAcceptsWrongPassword:
      return "accepts a wrong password";
    case BuildFinding::kCannotRun:
      return "cannot run it: " + f.text;
  }
  return "ok";
}

std::string VerifyResult::summary() const {
  std::string text = std::to_string(ok) + " of " + std::to_string(builds) + " builds ok";
  if (!missing.empty()) {
    text += "; " + std::to_string(missing.size()) + " student(s) of the roster have no set";
  }
  if (!strays.empty()) {
    text += "; " + std::to_string(strays.size()) + " executable(s) have no set";
  }
  return text;
}

namespace {

// The roster to verify against, refused whole for any bad line.
Roster read_roster_for_verify(const std::string& path) {
  Roster roster = read_roster_file(path, "login_check_verify");
  if (roster.errors.empty()) return roster;
  // The roster a course started from leaves out the passwords that --draw
  // made: those are in the file --passwords named.
  if (roster.without_password) {
    throw Error("option --roster: " + path + " has " + std::to_string(roster.without_password) +
                " line(s) without a password, so nothing was verified; for passwords drawn "
                "with --draw, give the file that login_check_params --passwords wrote");
  }
  throw Error(path + ": the roster has bad lines, so nothing was verified");
}

// The names of the sets in `sets_dir`, in order.
std::vector<std::string> set_names(const std::string& sets_dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sets_dir)) {
    if (entry.path().extension() == ".params") names.push_back(entry.path().stem());
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) throw Error("option --sets: no *.params files in " + sets_dir);
  return names;
}

// Executables that no set stands for, in order: a build of a set since
// removed, or one put there by mistake. The DLL of a Windows delivery
// belongs there.
std::vector<std::string> stray_executables(const std::string& exe_dir,
                                           const std::vector<std::string>& names) {
  std::vector<std::string> strays;
  for (const auto& entry : fs::directory_iterator(exe_dir)) {
    std::string file = entry.path().filename();
    std::error_code ec;
    if (!entry.is_regular_file(ec) || file.ends_with(".dll")) continue;
    std::string name = file.ends_with(".exe") ? file.substr(0, file.size() - 4) : file;
    bool runnable = file.ends_with(".exe") || ::access(entry.path().c_str(), X_OK) == 0;
    if (runnable && !std::binary_search(names.begin(), names.end(), name)) strays.push_back(file);
  }
  std::sort(strays.begin(), strays.end());
  return strays;
}

}  // namespace

VerifyResult verify_delivery(
    const VerifyRequest& request,
    const std::function<bool(const std::string& name, const BuildFinding& finding)>& report) {
  Verifier verifier;
  verifier.sets_dir = request.sets_dir;
  verifier.exe_dir = request.exe_dir;
  if (!fs::is_directory(verifier.sets_dir))
    throw Error("option --sets: " + verifier.sets_dir + " is not a folder");
  if (!fs::is_directory(verifier.exe_dir))
    throw Error("option --executables: " + verifier.exe_dir + " is not a folder");
  verifier.timeout = request.timeout;
  verifier.with_symbols = request.with_symbols;
  if (request.timeout_given) verifier.wine_timeout = request.timeout;
  verifier.wine = find_wine();
  // wine's own diagnostics would otherwise mix into what a build writes.
  ::setenv("WINEDEBUG", "-all", 0);
  std::optional<Roster> roster;
  if (!request.roster.empty()) {
    roster = read_roster_for_verify(request.roster);
    verifier.roster = &*roster;
    for (const RosterRow& row : roster->rows) {
      verifier.roster_digests.emplace(sha1_of(row.password), row.name);
    }
  }
  std::vector<std::string> names = set_names(verifier.sets_dir);
  VerifyResult result;
  result.builds = names.size();
  result.strays = stray_executables(verifier.exe_dir, names);
  // Set before any thread starts, as the environment is shared; the prefix
  // itself is made only when a Windows build first runs.
  if (roster && std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        std::error_code ec;
        return fs::exists(verifier.exe_dir + "/" + name + ".exe", ec);
      })) {
    verifier.wine_prefix_dir = wine_prefix();
    ::setenv("WINEPREFIX", verifier.wine_prefix_dir.c_str(), 1);
  }

  bool reported = run_in_order<BuildFinding>(
      names.size(), request.jobs,
      [&](std::size_t i, unsigned) {
        BuildFinding finding;
        try {
          finding = verifier.check(names[i]);
        } catch (const std::exception& e) {
          finding.kind = BuildFinding::kFailed;
          finding.text = e.what();
        }
        // The platform is the file's: NAME.exe alone is a Windows build.
        std::error_code ec;
        const std::string at = verifier.exe_dir + "/" + names[i];
        if (fs::exists(fs::symlink_status(at, ec))) {
          finding.file = names[i];
          finding.platform = "linux";
        } else if (fs::exists(fs::symlink_status(at + ".exe", ec))) {
          finding.file = names[i] + ".exe";
          finding.platform = "windows";
        }
        return finding;
      },
      [&](std::size_t i, BuildFinding& finding) {
        if (finding.kind == BuildFinding::kOk) ++result.ok;
        return report(names[i], finding);
      });
  if (!reported) throw Error("standard output: cannot write the report");
  if (roster && !request.part_of_roster) {
    for (const RosterRow& row : roster->rows) {
      if (!std::binary_search(names.begin(), names.end(), row.name))
        result.missing.push_back(row.name);
    }
  }
  return result;
}

}  // namespace login_check
