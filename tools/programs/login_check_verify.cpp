// Checks a built delivery before it is handed out: every executable holds
// its own set, and, given the private roster, accepts its student's password
// and no other. Prints one line per build and never a password. Each build
// costs two runs however large the class, and builds are checked in parallel.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "base/files.h"
#include "login_texts.h"
#include "runner/subprocess.h"
#include "sets/params.h"
#include "staff/draw.h"
#include "staff/options.h"
#include "staff/roster.h"
#include "staff/sha1.h"
#include "staff/wipe.h"

namespace {

namespace fs = std::filesystem;
using namespace login_check;

constexpr char kHelp[] = R"(usage:
  login_check_verify --sets DIR --executables DIR [--roster FILE]
                     [--timeout SECONDS] [--jobs N]

For every NAME.params in --sets, checks the executable NAME (or NAME.exe,
a Windows build, run under wine) in --executables: it must be there, be a
file you may run, and hold exactly that set's credential block, once, and
its greeting. An executable in --executables with no set is named too.

With --roster (the private roster the sets were made from, see
login_check_params --help) it also:
  - checks that the set holds the digest of its student's password, and,
    from the roster's digests, that no other student's password has that
    digest: so the build, as the set made it, opens with no other student's
    password (a build changed after it was made is not proven by this);
  - runs the build twice: with its own student's password, which must be
    accepted with the exact greeting and output, and with a wrong word
    drawn at random for each run (16 letters), which must be denied.
Without --roster nothing is run. Windows builds run under wine in a prefix
of this tool's own under ~/.cache/login_check (or $LOGIN_CHECK_CACHE), made
the first time one runs.

options:
  --timeout SECONDS  how long one run of a build may take before it counts
                     as hung and is ended (default 5; 30 for Windows builds,
                     which run under wine)
  --jobs N           builds checked at once (default: one per core)

Prints one line per build, 'NAME: ok' or what is wrong, in name order, then
a summary on standard error. Exits 0 when every build is ok, 1 when one is
not, 2 on a usage or roster error.
)";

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
  std::string cache;
  if (const char* set = std::getenv("LOGIN_CHECK_CACHE"); set && *set) {
    cache = set;
  } else if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
    cache = std::string(xdg) + "/login_check";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    cache = std::string(home) + "/.cache/login_check";
  } else {
    throw Error("cannot tell where wine's prefix goes: neither LOGIN_CHECK_CACHE nor HOME is set");
  }
  return cache + "/wine-prefix";
}

// Gets wine's prefix and server ready before any build runs under it. The
// first run in a new prefix sets it up and starts a server; started by a run
// whose output is a pipe, the server would keep that pipe open after the
// build ended, and the run would look hung. So the server is started here,
// with its streams on /dev/null, and kept for a while after the last build.
void prepare_wine(const std::string& wine, const std::string& prefix) {
  std::error_code ec;
  fs::create_directories(prefix, ec);
  if (ec) {
    throw Error(prefix + ": cannot make wine's prefix: " + ec.message() +
                " (LOGIN_CHECK_CACHE names another folder for it)");
  }
  RunOptions quiet;
  quiet.quiet = true;
  quiet.leave_descendants = true;
  fs::path server = fs::path(wine).parent_path() / "wineserver";
  if (::access(server.c_str(), X_OK) == 0) {
    quiet.args = {"--persistent=15"};
    run(server, "", quiet);
  }
  quiet.args = {"wineboot", "-u"};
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
  // For NAME.exe builds: they run under wine, which takes longer to start.
  std::string wine;
  std::chrono::seconds wine_timeout{30};
  // Made ready by the first Windows build that is run, not before.
  std::string wine_prefix_dir;
  mutable std::once_flag wine_ready;
  mutable std::string wine_problem;

  // The first problem with one build, or empty.
  std::string check(const std::string& name) const;
  std::string run_problem(const std::string& executable, bool windows, const std::string& password,
                          const std::string& expected, const std::string& whose) const;
};

// What is wrong with one run of a build, or empty.
std::string Verifier::run_problem(const std::string& executable, bool windows,
                                  const std::string& password, const std::string& expected,
                                  const std::string& whose) const {
  std::string input = password + (windows ? "\r\n" : "\n");
  RunOptions options;
  options.timeout = windows ? wine_timeout : timeout;
  RunResult result;
  if (windows) {
    options.args = {executable};
    result = run(wine, input, options);
    // On a busy machine wine itself now and then fails before the build
    // starts: once more, rather than have the staff verify everything again.
    if (wine_did_not_start(result)) result = run(wine, input, options);
  } else {
    result = run(executable, input, options);
  }
  wipe(input);
  if (windows && wine_did_not_start(result)) {
    return "wine could not start it (exit status 1 before any output) on " + whose +
           "; not a fault of the build: run the verifier again";
  }
  if (result.timed_out) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count();
    return "hung: did not finish within " + std::to_string(seconds) + " s on " + whose +
           ", so it was ended";
  }
  if (result.exit_code != 0) {
    return "exits with " +
           (result.term_signal ? "signal " + std::to_string(result.term_signal)
                               : "status " + std::to_string(result.exit_code)) +
           " on " + whose;
  }
  if (result.out != expected) return "writes unexpected output on " + whose;
  return {};
}

std::string Verifier::check(const std::string& name) const {
  std::string executable = exe_dir + "/" + name;
  // A Windows delivery: NAME.exe, run under wine.
  std::error_code ec;
  bool windows = !fs::exists(executable, ec) && fs::exists(executable + ".exe", ec);
  if (windows) executable += ".exe";
  // wine runs a .exe whatever its mode; a Linux build needs its run bit.
  if (!windows && fs::exists(executable, ec) && ::access(executable.c_str(), X_OK) != 0) {
    return executable + ": not executable (no permission to run it)";
  }
  ParamSet set;
  std::string binary;
  try {
    set = read_params_file(sets_dir + "/" + name + ".params");
    binary = read_file(executable);
  } catch (const Error& e) {
    return e.what();
  }
  if (std::size_t n = count_occurrences(binary, credential_block_bytes(set)); n != 1) {
    return "the executable holds the set's credential block " + std::to_string(n) +
           " times, expected once";
  }
  std::string greeting = std::string(login_texts::kGreetingStart) + set.student_id + "!";
  if (std::size_t n = count_occurrences(binary, greeting + '\0'); n != 1) {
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
  // The roster's passwords are distinct, so the digest that opens this build
  // is its own student's alone unless another's password has the same
  // digest; that needs no run of the build.
  if (auto other = roster_digests.find(set.digest);
      other != roster_digests.end() && other->second != name) {
    return "the set's digest is that of the password of " + other->second;
  }
  if (sha1_of(own->password) != set.digest) {
    return "the set's digest is not that of the roster's password";
  }
  if (windows && wine.empty()) return "is a Windows build, and wine64 is not installed to run it";
  if (windows) {
    std::call_once(wine_ready, [this] {
      try {
        prepare_wine(wine, wine_prefix_dir);
      } catch (const std::exception& e) {
        wine_problem = e.what();
      }
    });
    if (!wine_problem.empty()) return wine_problem;
  }
  const std::string eol = windows ? "\r\n" : "\n";
  const std::string granted = expected_output({greeting, std::string(login_texts::kSuccess)}, eol);
  const std::string denied = expected_output({std::string(login_texts::kDenial)}, eol);
  try {
    if (std::string problem =
            run_problem(executable, windows, own->password, granted, "the password of " + name);
        !problem.empty()) {
      return problem == "writes unexpected output on the password of " + name
                 ? "does not accept its own student's password"
                 : problem;
    }
    // A wrong word the build cannot know beforehand: one derived from the
    // password could be the one word a changed build denies.
    std::string wrong;
    do {
      wrong = wrong_words.draw(secure_random_bytes);
    } while (roster_digests.count(sha1_of(wrong)));
    if (std::string problem = run_problem(executable, windows, wrong, denied, "a wrong password");
        !problem.empty()) {
      wipe(wrong);
      return problem == "writes unexpected output on a wrong password" ? "accepts a wrong password"
                                                                       : problem;
    }
    wipe(wrong);
  } catch (const std::exception& e) {
    // The machine, not the build: out of processes or descriptors.
    return std::string("cannot run it: ") + e.what();
  }
  return {};
}

int verify(const Options& options) {
  require_given(options, {"--sets", "--executables"});
  Verifier verifier;
  verifier.sets_dir = options.values.at("--sets");
  verifier.exe_dir = options.values.at("--executables");
  if (!fs::is_directory(verifier.sets_dir))
    throw Error("option --sets: " + verifier.sets_dir + " is not a folder");
  if (!fs::is_directory(verifier.exe_dir))
    throw Error("option --executables: " + verifier.exe_dir + " is not a folder");
  verifier.timeout = std::chrono::seconds(count_option(options, "--timeout", 1, 3600, 5));
  if (options.values.count("--timeout")) verifier.wine_timeout = verifier.timeout;
  verifier.wine = find_wine();
  // wine's own diagnostics would otherwise mix into what a build writes.
  ::setenv("WINEDEBUG", "-all", 0);
  unsigned jobs =
      count_option(options, "--jobs", 1, 1024, std::max(1u, std::thread::hardware_concurrency()));

  std::optional<Roster> roster;
  if (auto path = options.values.find("--roster"); path != options.values.end()) {
    roster = read_roster_file(path->second, "login_check_verify");
    if (!roster->errors.empty()) {
      // The roster a course started from leaves out the passwords that
      // --draw made: those are in the file --passwords named.
      if (roster->without_password) {
        throw Error("option --roster: " + path->second + " has " +
                    std::to_string(roster->without_password) +
                    " line(s) without a password, so nothing was verified; for passwords drawn "
                    "with --draw, give the file that login_check_params --passwords wrote");
      }
      throw Error(path->second + ": the roster has bad lines, so nothing was verified");
    }
    verifier.roster = &*roster;
    for (const RosterRow& row : roster->rows) {
      verifier.roster_digests.emplace(sha1_of(row.password), row.name);
    }
  }

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(verifier.sets_dir)) {
    if (entry.path().extension() == ".params") names.push_back(entry.path().stem());
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) throw Error("option --sets: no *.params files in " + verifier.sets_dir);
  // Executables that no set stands for: a build of a set since removed, or
  // one put there by mistake. The DLL of a Windows delivery belongs there.
  std::vector<std::string> strays;
  for (const auto& entry : fs::directory_iterator(verifier.exe_dir)) {
    std::string file = entry.path().filename();
    std::error_code ec;
    if (!entry.is_regular_file(ec) || file.ends_with(".dll")) continue;
    std::string name = file.ends_with(".exe") ? file.substr(0, file.size() - 4) : file;
    bool runnable = file.ends_with(".exe") || ::access(entry.path().c_str(), X_OK) == 0;
    if (runnable && !std::binary_search(names.begin(), names.end(), name)) {
      strays.push_back(file);
    }
  }
  std::sort(strays.begin(), strays.end());
  // Set before any thread starts, as the environment is shared; the prefix
  // itself is made only when a Windows build first runs.
  if (roster && std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        std::error_code ec;
        return fs::exists(verifier.exe_dir + "/" + name + ".exe", ec);
      })) {
    verifier.wine_prefix_dir = wine_prefix();
    ::setenv("WINEPREFIX", verifier.wine_prefix_dir.c_str(), 1);
  }

  // Builds are checked by `jobs` threads; lines are printed in name order as
  // soon as each one and all before it are known.
  std::vector<std::optional<std::string>> problems(names.size());
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next++) < names.size();) {
      std::string problem;
      try {
        problem = verifier.check(names[i]);
      } catch (const std::exception& e) {
        problem = e.what();
      }
      std::lock_guard lock(mutex);
      problems[i] = std::move(problem);
      ready.notify_one();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned j = 0; j < std::min<std::size_t>(jobs, names.size()); ++j) {
    threads.emplace_back(worker);
  }
  std::size_t ok = 0;
  bool written = true;
  for (std::size_t i = 0; i < names.size() && written; ++i) {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return problems[i].has_value(); });
    const std::string& problem = *problems[i];
    std::printf("%s: %s\n", names[i].c_str(), problem.empty() ? "ok" : problem.c_str());
    written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (problem.empty()) ++ok;
  }
  if (!written) next = names.size();  // no build is started to no end
  for (std::thread& thread : threads) thread.join();
  if (!written) throw Error("standard output: cannot write the report");

  std::size_t missing = 0;
  if (roster) {
    for (const RosterRow& row : roster->rows) {
      if (!std::binary_search(names.begin(), names.end(), row.name)) {
        std::printf("%s: in the roster, but there is no %s.params\n", row.name.c_str(),
                    row.name.c_str());
        ++missing;
      }
    }
  }
  for (const std::string& stray : strays) {
    std::printf("%s: an executable with no set in %s\n", stray.c_str(), verifier.sets_dir.c_str());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw Error("standard output: cannot write the report");
  }
  std::string summary = std::to_string(ok) + " of " + std::to_string(names.size()) + " builds ok";
  if (missing > 0) {
    summary += "; " + std::to_string(missing) + " student(s) of the roster have no set";
  }
  if (!strays.empty()) {
    summary += "; " + std::to_string(strays.size()) + " executable(s) have no set";
  }
  std::fprintf(stderr, "login_check_verify: %s\n", summary.c_str());
  return ok == names.size() && missing == 0 && strays.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  keep_secrets_out_of_dumps();
  try {
    Options options = parse_options({argv + 1, argv + argc},
                                    {"--sets", "--executables", "--roster", "--timeout", "--jobs"});
    if (options.help) {
      print_help(kHelp);
      return 0;
    }
    return verify(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "login_check_verify: %s\n", e.what());
    return 2;
  }
}
