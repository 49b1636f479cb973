// login_check_verify against test builds and stand-ins that misbehave.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "base/digest.h"
#include "sets/params.h"
#include "staff/roster.h"
#include "staff/sha1.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/staff.h"

namespace {

namespace fs = std::filesystem;
using test::StaffTest;

// The CPU a hung build had depends on the machine and its load (a shell
// starting on a busy machine can take a tenth of a second): any figure
// stands for @CPU@.
std::string any_cpu(const std::string& said) {
  return std::regex_replace(said, std::regex("with [0-9]+\\.[0-9] s of CPU"),
                            "with @CPU@ s of CPU");
}

// The verifier runs against the test builds, with a roster written here from
// their test passwords.
class VerifyTest : public StaffTest {
 protected:
  void SetUp() override {
    StaffTest::SetUp();
    fs::create_directory(path("sets"));
    fs::create_directory(path("builds"));
    for (const char* name : {"t_plain", "t_highbytes", "t_utf8", "t_bytes"}) {
      fs::copy_file(test::fixture("builds/") + name + ".params", path("sets/") + name + ".params");
      fs::copy_file(std::string(LOGIN_CHECK_TEST_BUILDS_DIR) + "/" + name, path("builds/") + name);
      std::string id = login_check::read_params_file(path("sets/") + name + ".params").student_id;
      roster_ += std::string(name) + "\t" + id + "\t" + test::test_password(name) + "\n";
    }
  }
  // The four test builds, as a delivery folder holds them.
  std::string builds() const { return path("builds"); }
  std::string roster_;
};

TEST_F(VerifyTest, PassesABuiltDeliveryWithItsRoster) {
  std::string roster = write("roster.tsv", roster_);
  test::RunResult result =
      verify({"--sets", path("sets"), "--executables", builds(), "--roster", roster});
  EXPECT_EQ(
      result.out,
      "t_bytes (linux): ok\nt_highbytes (linux): ok\nt_plain (linux): ok\nt_utf8 (linux): ok\n");
  EXPECT_EQ(result.err, "login_check_verify: 4 of 4 builds ok\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  result = verify({"--sets", path("sets"), "--executables", builds(), "--jobs", "1"});
  EXPECT_EQ(
      result.out,
      "t_bytes (linux): ok\nt_highbytes (linux): ok\nt_plain (linux): ok\nt_utf8 (linux): ok\n");
}

TEST_F(VerifyTest, NamesTheBuildAndWhatIsWrong) {
  // t_utf8's executable was built from another set; t_plain's roster line
  // holds t_bytes's password; a student of the roster has no set.
  fs::copy_file(test::fixture("builds/t_nul.params"), path("sets/t_utf8.params"),
                fs::copy_options::overwrite_existing);
  std::string broken = roster_;
  broken.replace(broken.find(test::test_password("t_plain")), test::test_password("t_plain").size(),
                 "Other-Password1");
  broken += "nobody\t99999999\tNo-Set-Here1\n";
  std::string roster = write("roster.tsv", broken);
  fs::remove(path("sets/t_highbytes.params"));
  fs::copy_file(test::fixture("builds/t_highbytes.params"), path("sets/t_missing.params"));
  test::RunResult result =
      verify({"--sets", path("sets"), "--executables", builds(), "--roster", roster});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(
      result.out,
      "t_bytes (linux): ok\n"
      "t_missing: no build t_missing or t_missing.exe in " +
          builds() +
          "\n"
          "t_plain (linux): the set's digest is not that of the roster's password\n"
          "t_utf8 (linux): the executable holds the set's credential block 0 times, expected once\n"
          "t_highbytes: in the roster, but there is no t_highbytes.params\n"
          "nobody: in the roster, but there is no nobody.params\n"
          "t_highbytes: an executable with no set in " +
          path("sets") + "\n");
  EXPECT_EQ(result.err,
            "login_check_verify: 1 of 4 builds ok; 2 student(s) of the roster have no set; 1 "
            "executable(s) have no set\n");
  EXPECT_EQ(result.out.find("Other-Password1"), std::string::npos);
}

// A build interrupted between its link and its strip logs in as it
// should, but names its functions: it is never called ok.
TEST_F(VerifyTest, ABuildNotInReleaseFormIsNotOk) {
  std::string roster = write("roster.tsv", roster_);
  test::write_file(builds() + "/t_plain",
                   test::with_a_debug_section(test::read_file(builds() + "/t_plain")));
  test::RunResult result =
      verify({"--sets", path("sets"), "--executables", builds(), "--roster", roster});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            "t_bytes (linux): ok\nt_highbytes (linux): ok\nt_plain (linux): not in release form: "
            "it holds debugging sections (.debug_ab), which name its functions; build it again "
            "(login_check build)\nt_utf8 (linux): ok\n");
  // Built with their symbols on purpose (an easier exercise), it is ok.
  result = verify(
      {"--sets", path("sets"), "--executables", builds(), "--roster", roster, "--with-symbols"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(
      result.out,
      "t_bytes (linux): ok\nt_highbytes (linux): ok\nt_plain (linux): ok\nt_utf8 (linux): ok\n");
}

// Stand-ins for a build that holds the right block and greeting but does not
// behave like a build of its set, as a patched executable would. The script
// stops at `exit`, so the block and greeting appended after it are never run.
struct Impostor {
  const char* what;
  const char* script;   // what the stand-in does with any input
  const char* verdict;  // the verifier's line for it, after "t_plain (linux): "
};
void PrintTo(const Impostor& c, std::ostream* os) { *os << c.what; }
class VerifyImpostor : public VerifyTest, public testing::WithParamInterface<Impostor> {};

TEST_P(VerifyImpostor, IsCaughtByRunningIt) {
  login_check::ParamSet set = login_check::read_params_file(path("sets/t_plain.params"));
  fs::create_directory(path("exe"));
  std::string script = GetParam().script;
  for (std::size_t at; (at = script.find("@OWN@")) != std::string::npos;) {
    script.replace(at, 5, test::test_password("t_plain"));
  }
  std::string stand_in = std::string("#!/bin/sh\n") + script + "\nexit 0\n" +
                         login_check::credential_block_bytes(set) + "Hi Student ID " +
                         set.student_id + "!" + '\0';
  write("exe/t_plain", stand_in, 0700);
  for (const char* other : {"t_highbytes", "t_utf8", "t_bytes"}) {
    fs::remove(path("sets/") + other + ".params");
  }
  // t_plain's student and one other, whose password it must deny.
  std::istringstream lines(roster_);
  std::string own, other;
  std::getline(lines, own);
  std::getline(lines, other);
  std::string roster = write("roster.tsv", own + "\n" + other + "\n");
  auto start = std::chrono::steady_clock::now();
  test::RunResult result = verify(
      {"--sets", path("sets"), "--executables", path("exe"), "--roster", roster, "--timeout=1"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(result.exit_code, 1) << result.err;
  std::string expected = std::string("t_plain (linux): ") + GetParam().verdict +
                         "\nt_highbytes: in the roster, but there is no t_highbytes.params\n";
  EXPECT_EQ(any_cpu(result.out), expected) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Builds, VerifyImpostor,
    testing::Values(
        Impostor{"accepts anything",
                 "printf 'Application #2 RE (Tavrel Assignment 4, Task 4).\\nPlease enter "
                 "password:Hi Student ID 01234567!\\nYou successfully logged in!!!\\n'",
                 "accepts a wrong password"},
        Impostor{"denies anything",
                 "printf 'Application #2 RE (Tavrel Assignment 4, Task 4).\\nPlease enter "
                 "password:Access denined!\\n'",
                 "does not accept its own student's password"},
        Impostor{"exits non-zero", "exit 3", "exits with status 3 on the password of t_plain"},
        Impostor{"crashes", "kill -SEGV $$", "exits with signal 11 on the password of t_plain"},
        Impostor{"closes its output and sleeps", "exec >&- 2>&-; sleep 30",
                 "hung: did not finish within 1 s on the password of t_plain, nor within 4 s "
                 "when run again alone (with @CPU@ s of CPU), so it was ended; on a busy "
                 "machine, --timeout SECONDS gives each run longer"},
        Impostor{"spins", "while :; do :; done",
                 "hung: did not finish within 1 s on the password of t_plain, nor within 4 s "
                 "when run again alone (with @CPU@ s of CPU), so it was ended; on a busy "
                 "machine, --timeout SECONDS gives each run longer"},
        // Slower than the deadline, as a good build is on a busy machine:
        // run again alone with longer, it is judged by what it does.
        Impostor{"slow, and accepts anything",
                 "sleep 1.5; printf 'Application #2 RE (Tavrel Assignment 4, Task 4).\\nPlease "
                 "enter password:Hi Student ID 01234567!\\nYou successfully logged in!!!\\n'",
                 "accepts a wrong password"},
        Impostor{"hangs on a wrong password",
                 "read word; [ \"$word\" = '@OWN@' ] || sleep 30; printf 'Application #2 RE "
                 "(Tavrel Assignment 4, Task 4).\\nPlease enter password:Hi Student ID "
                 "01234567!\\nYou successfully logged in!!!\\n'",
                 "hung: did not finish within 1 s on a wrong password, nor within 4 s when run "
                 "again alone (with @CPU@ s of CPU), so it was ended; on a busy machine, "
                 "--timeout SECONDS gives each run longer"},
        // A wrong word made from the password is one a build can expect.
        Impostor{"denies only a word made from its password",
                 "read word; case $word in *@OWN@?*|?*@OWN@*) printf 'Application #2 RE (Tavrel "
                 "Assignment 4, Task 4).\\nPlease enter password:Access denined!\\n';; *) "
                 "printf 'Application #2 RE (Tavrel Assignment 4, Task 4).\\nPlease enter "
                 "password:Hi Student ID 01234567!\\nYou successfully logged in!!!\\n';; esac",
                 "accepts a wrong password"}));

// wine failing before a Windows build starts (status 1, no output) is tried
// once more; only a second failure is reported, as not the build's fault. A
// stand-in for wine fails its first `fails` starts, then runs the Linux build
// named NAME.exe with its lines ended as on Windows.
struct WineStart {
  const char* what;
  int fails;
  int exit_code;
  const char* verdict;  // the verifier's line for it, after "t_plain.exe (windows): "
};
void PrintTo(const WineStart& c, std::ostream* os) { *os << c.what; }
class VerifyWineStart : public VerifyTest, public testing::WithParamInterface<WineStart> {};

TEST_P(VerifyWineStart, IsTriedOnceMore) {
  const WineStart& c = GetParam();
  fs::create_directory(path("exe"));
  fs::copy_file(path("builds/t_plain"), path("exe/t_plain.exe"));
  for (const char* other : {"t_highbytes", "t_utf8", "t_bytes"}) {
    fs::remove(path("sets/") + other + ".params");
  }
  std::string wine = write("wine",
                           "#!/bin/sh\n"
                           "[ \"$1\" = wineboot ] && exit 0\n"
                           "echo start >> \"$(dirname \"$0\")/starts\"\n"
                           "[ $(wc -l < \"$(dirname \"$0\")/starts\") -le " +
                               std::to_string(c.fails) +
                               " ] && exit 1\n"
                               "\"$1\" | sed 's/$/\\r/'\n",
                           0755);
  std::string roster = write("roster.tsv", roster_.substr(0, roster_.find('\n') + 1));
  test::RunOptions options;
  options.args = {"--sets", path("sets"), "--executables", path("exe"), "--roster", roster};
  options.env = {"LOGIN_CHECK_WINE=" + wine, "LOGIN_CHECK_CACHE=" + path("cache")};
  test::RunResult result = test::run(test::tool("login_check_verify"), "", options);
  EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
  EXPECT_EQ(result.out, std::string("t_plain.exe (windows): ") + c.verdict + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, VerifyWineStart,
    testing::Values(WineStart{"started on the second try", 1, 0, "ok"},
                    WineStart{"failed twice", 2, 1,
                              "wine could not start it (exit status 1 before any output) on the "
                              "password of t_plain; not a fault of the build: run the verifier "
                              "again"}),
    test::name_of<testing::TestParamInfo<WineStart>>);

// The verifier makes its wine prefix with a full update once; after that
// each verification only starts wine's session, before any build runs
// (wine updates a prefix it made itself, where wine has changed).
TEST_F(VerifyTest, MakesItsWinePrefixOnceAndStartsWineFirst) {
  fs::create_directory(path("exe"));
  fs::copy_file(path("builds/t_plain"), path("exe/t_plain.exe"));
  for (const char* other : {"t_highbytes", "t_utf8", "t_bytes"}) {
    fs::remove(path("sets/") + other + ".params");
  }
  std::string wine = write("wine",
                           "#!/bin/sh\n"
                           "log=\"$(dirname \"$0\")/starts\"\n"
                           "if [ \"$1\" = wineboot ]; then\n"
                           "  echo \"$*\" >> \"$log\"\n"
                           "  mkdir -p \"$WINEPREFIX\" && touch \"$WINEPREFIX/system.reg\"\n"
                           "  exit 0\n"
                           "fi\n"
                           "echo build >> \"$log\"\n"
                           "\"$1\" | sed 's/$/\\r/'\n",
                           0755);
  std::string roster = write("roster.tsv", roster_.substr(0, roster_.find('\n') + 1));
  test::RunOptions options;
  options.args = {"--sets", path("sets"), "--executables", path("exe"), "--roster", roster};
  options.env = {"LOGIN_CHECK_WINE=" + wine, "LOGIN_CHECK_CACHE=" + path("cache")};
  for (int verification = 0; verification < 2; ++verification) {
    test::RunResult result = test::run(test::tool("login_check_verify"), "", options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "t_plain.exe (windows): ok\n");
  }
  EXPECT_EQ(test::read_file(path("starts")),
            "wineboot -u\nwineboot\nbuild\nbuild\nwineboot\nbuild\nbuild\n");
}

// A build that leaves something running behind it: the run counts as hung
// while its output is held open, and nothing it started outlives the
// verifier, not even a process in a session of its own or one left when
// the verifier is interrupted. The verifier runs here without a keeper of
// the test's own, which would end the leftovers itself.
struct LeftBehind {
  const char* what;
  const char* script;  // "@" is the file the left process writes its pid to
  int interrupt;       // a signal sent to the verifier once that file is there, or 0
  const char* timeout;
};
void PrintTo(const LeftBehind& c, std::ostream* os) { *os << c.what; }
class VerifyLeftBehind : public VerifyTest, public testing::WithParamInterface<LeftBehind> {};

TEST_P(VerifyLeftBehind, NothingOutlivesTheVerifier) {
  const LeftBehind& c = GetParam();
  login_check::ParamSet set = login_check::read_params_file(path("sets/t_plain.params"));
  for (const char* other : {"t_highbytes", "t_utf8", "t_bytes"}) {
    fs::remove(path("sets/") + other + ".params");
  }
  std::string script = c.script;
  script.replace(script.find('@'), 1, path("left.pid"));
  fs::create_directory(path("exe"));
  write("exe/t_plain",
        "#!/bin/sh\n" + script + "\nexit 0\n" + login_check::credential_block_bytes(set) +
            "Hi Student ID " + set.student_id + "!" + '\0',
        0700);
  std::string roster = write("roster.tsv", roster_.substr(0, roster_.find('\n') + 1));
  test::Session verifier(test::tool("login_check_verify"), test::Session::Kind::kPipes,
                         {"--sets", path("sets"), "--executables", path("exe"), "--roster", roster,
                          "--timeout", c.timeout});
  verifier.close_input();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(path("left.pid")) || test::read_file(path("left.pid")).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stand-in never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (c.interrupt) kill(verifier.pid(), c.interrupt);
  ASSERT_TRUE(verifier.wait_exit(std::chrono::seconds(15)));
  if (c.interrupt) {
    EXPECT_EQ(verifier.term_signal(), c.interrupt);
  } else {
    EXPECT_EQ(verifier.exit_code(), 1);
    EXPECT_EQ(any_cpu(verifier.output()),
              "t_plain (linux): hung: did not finish within 1 s on the password of t_plain, nor "
              "within 4 s "
              "when run again alone (with @CPU@ s of CPU), so it was ended; on a busy machine, "
              "--timeout SECONDS gives each run longer\n")
        << verifier.output();
  }
  pid_t left = std::stoi(test::read_file(path("left.pid")));
  EXPECT_FALSE(test::still_there_after(left, std::chrono::seconds(5)))
      << "process " << left << " outlived the verifier";
  kill(left, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, VerifyLeftBehind,
    testing::Values(
        LeftBehind{"a child holds its output",
                   "sh -c 'echo $$ > @; exec sleep 30' & printf 'Application #2 RE (Tavrel "
                   "Assignment 4, Task 4).\\nPlease enter password:Hi Student ID 01234567!\\nYou "
                   "successfully logged in!!!\\n'",
                   0, "1"},
        LeftBehind{"a child in a session of its own holds its output",
                   "setsid sh -c 'echo $$ > @; exec sleep 30' & sleep 0.2", 0, "1"},
        LeftBehind{"Ctrl-C while a build hangs", "echo $$ > @; exec sleep 30", SIGINT, "60"},
        LeftBehind{"SIGTERM while a build hangs", "echo $$ > @; exec sleep 30", SIGTERM, "60"}),
    test::name_of<testing::TestParamInfo<LeftBehind>>);

// What the verifier finds in the folder before it runs anything.
TEST_F(VerifyTest, ChecksTheFolderItselfAndRunsNothingWithoutARoster) {
  fs::create_directory(path("home"));
  fs::copy(builds(), path("exe"));
  fs::permissions(path("exe/t_plain"),
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  fs::copy_file(std::string(LOGIN_CHECK_TEST_BUILDS_DIR) + "/t_nul", path("exe/t_nul"));
  // A Windows build without a roster: it is not run, so no wine prefix is
  // made, and never in the user's own ~/.wine.
  fs::rename(path("exe/t_bytes"), path("exe/t_bytes.exe"));
  test::RunOptions options;
  options.args = {"--sets", path("sets"), "--executables", path("exe")};
  options.env = {"HOME=" + path("home"), "XDG_CACHE_HOME=", "LOGIN_CHECK_CACHE=", "WINEPREFIX="};
  test::RunResult result = test::run(test::tool("login_check_verify"), "", options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            "t_bytes.exe (windows): ok\n"
            "t_highbytes (linux): ok\n"
            "t_plain (linux): " +
                path("exe/t_plain") +
                ": not executable (no permission to run it)\n"
                "t_utf8 (linux): ok\n"
                "t_nul: an executable with no set in " +
                path("sets") + "\n");
  EXPECT_EQ(result.err, "login_check_verify: 3 of 4 builds ok; 1 executable(s) have no set\n");
  EXPECT_TRUE(fs::is_empty(path("home")));
}

// A report that cannot be written is an error, not a pass.
TEST_F(VerifyTest, AFullStandardOutputIsAnError) {
  std::string roster = write("roster.tsv", roster_);
  test::RunOptions options;
  options.args = {"--sets", path("sets"), "--executables", builds(), "--roster", roster};
  options.out = test::Stdout::kDevFull;
  test::RunResult result = test::run(test::tool("login_check_verify"), "", options);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_verify: standard output: cannot write the report\n");

  options.args = {"--check", path("sets/t_plain.params")};
  result =
      test::run(test::tool("login_check_params"), test::test_password("t_plain") + "\n", options);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_params: standard output: cannot write the verdict\n");
}

TEST_F(VerifyTest, UsageErrors) {
  test::RunResult result = verify({"--sets", path("sets")});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_verify: missing option --executables (see --help)\n");
  result = verify({"--sets", path("nowhere"), "--executables", builds()});
  EXPECT_EQ(result.err,
            "login_check_verify: option --sets: " + path("nowhere") + " is not a folder\n");
  result = verify({"--sets=", "--executables", builds()});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_verify: option --sets: expected a value, got an empty one\n");
  result = verify({"--sets", path("sets"), "--executables", builds(), "--timeout", "0"});
  EXPECT_EQ(result.err,
            "login_check_verify: option --timeout: expected a whole number from 1 to 3600, got "
            "'0'\n");
  std::string roster = write("roster.tsv", "a\t1\tpw\n");
  result = verify({"--sets", path("sets"), "--executables", builds(), "--roster", roster});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_verify: " + roster +
                            ":1: student_id must be exactly eight digits\nlogin_check_verify: " +
                            roster + ": the roster has bad lines, so nothing was verified\n");
  // The roster a course started from, after --draw: the refusal names the
  // file that holds the drawn passwords.
  roster = write("started.tsv", "ada\t01000001\nbrian\t01000002\tGiven-Pw1\n");
  result = verify({"--sets", path("sets"), "--executables", builds(), "--roster", roster});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("option --roster: " + roster +
                            " has 1 line(s) without a password, so nothing was verified; for "
                            "passwords drawn with --draw, give the file that login_check_params "
                            "--passwords wrote\n"),
            std::string::npos)
      << result.err;
}

}  // namespace
