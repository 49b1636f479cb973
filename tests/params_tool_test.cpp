// login_check_params and login_check_gen as staff and the build run them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/digest.h"
#include "sets/params.h"
#include "staff/sha1.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::tool;

// Runs the built command-line tools as child processes and judges them from outside, by exit code,
// standard output, standard error and the files left in a scratch folder. Most cases go through
// make_set, which hands over the whole input at once; a session is used where the input must stay
// open, a terminal is needed or a signal is sent. Sets that come out are parsed again with the
// library and their digest is compared with one computed here. For login_check_params, 0 means
// done or matched, 1 no match and 2 refused.
const std::string kPassword = "Tool-Test-Pw9";

std::string sha1_hex(const std::string& text) {
  return login_check::to_hex(login_check::sha1_of(text));
}

using ToolTest = test::ScratchDirTest;

// Without --out among the arguments the set comes back on standard output, which is how many tests
// here read it. The input is passed on exactly as given, so a caller that wants a line end must
// add it.
test::RunResult make_set(const std::vector<std::string>& args, const std::string& input) {
  test::RunOptions options;
  options.args = args;
  return test::run(tool("login_check_params"), input, options);
}

// Standard output must hold the set and nothing else, since it is parsed as it stands, and
// standard error must be empty when there is nothing to warn about.
TEST_F(ToolTest, WritesASetThatHoldsTheDigestAndFreshFiller) {
  test::RunResult result =
      make_set({"--id", "00123456", "--offset", "56", "--trailing", "63"}, kPassword + "\n");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  login_check::ParamSet set = login_check::parse_params(result.out, "stdout");
  EXPECT_EQ(set.student_id, "00123456");
  EXPECT_EQ(login_check::to_hex(set.digest), sha1_hex(kPassword));
  EXPECT_EQ(set.leading_filler.size(), 56u);
  EXPECT_EQ(set.trailing_filler.size(), 63u);
  EXPECT_EQ(result.out.find(kPassword), std::string::npos);

  test::RunResult again =
      make_set({"--id", "00123456", "--offset", "56", "--trailing", "63"}, kPassword + "\n");
  // The same arguments and password must give other filler. With 56 characters, two random fillers
  // that come out equal by chance are not a practical concern.
  EXPECT_NE(login_check::parse_params(again.out, "again").leading_filler, set.leading_filler);
}

// The input is what the tool is sent; the password is the part of it that must be digested.
struct PasswordInput {
  const char* what;
  std::string input;
  std::string password;
};
void PrintTo(const PasswordInput& c, std::ostream* os) { *os << c.what; }
class ToolPasswordInput : public testing::TestWithParam<PasswordInput> {};

// This also covers the --name=value form of the options, and lengths of zero, which leave both
// fillers empty.
TEST_P(ToolPasswordInput, DigestsTheFirstLineWithoutItsLineEnd) {
  const PasswordInput& c = GetParam();
  test::RunResult result = make_set({"--id=01234567", "--offset=0", "--trailing=0"}, c.input);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(login_check::to_hex(login_check::parse_params(result.out, "stdout").digest),
            sha1_hex(c.password));
}

// The last row gives its lengths, 7 with the line feed and 6 without, because the NUL after the
// first letter would otherwise end the string. A CR is dropped only together with the LF that
// follows it; the error table below has a lone CR, which is refused.
INSTANTIATE_TEST_SUITE_P(Lines, ToolPasswordInput,
                         testing::Values(PasswordInput{"LF", "abc\n", "abc"},
                                         PasswordInput{"CR LF", "abc\r\n", "abc"},
                                         PasswordInput{"no line end", "abc", "abc"},
                                         PasswordInput{"bytes of any value",
                                                       std::string("n\0\x1a\x7f\x80\xff\n", 7),
                                                       std::string("n\0\x1a\x7f\x80\xff", 6)}),
                         test::name_of<testing::TestParamInfo<PasswordInput>>);

// Usable on Linux, but the Windows runtime ends piped input at Ctrl-Z.
TEST_F(ToolTest, CtrlZInThePasswordIsAllowedWithAWarning) {
  test::RunResult result =
      make_set({"--id", "01234567", "--offset", "1", "--trailing", "1"}, "pass\x1aword\n");
  ASSERT_EQ(result.exit_code, 0);
  // The whole of standard error is compared, so a second warning or an echo of the password would
  // fail too. The byte stays in the password: the digest below is taken with it included.
  EXPECT_EQ(result.err,
            "login_check_params: warning: the password holds a Ctrl-Z byte (0x1A), which ends "
            "piped or redirected input on Windows: a Windows build could not be given it that "
            "way\n");
  EXPECT_EQ(login_check::to_hex(login_check::parse_params(result.out, "stdout").digest),
            sha1_hex("pass\x1aword"));
}

// A line end alone is an empty password, and the set then holds the SHA-1 of no bytes.
TEST_F(ToolTest, EmptyPasswordIsAllowedWithAWarning) {
  test::RunResult result = make_set({"--id", "01234567", "--offset", "1", "--trailing", "1"}, "\n");
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find("warning: the password is empty"), std::string::npos) << result.err;
  EXPECT_EQ(login_check::to_hex(login_check::parse_params(result.out, "stdout").digest),
            sha1_hex(""));
}

// A complete set of options without --out. The tables below change or add one thing at a time, so
// each row has one reason to be refused.
const std::vector<std::string> kGood = {"--id", "01234567", "--offset", "3", "--trailing", "4"};
// Works on a copy, so kGood stays as it is. A name that is present gets its value replaced, which
// needs a word after it; a name that is absent is appended with its value. with(kGood, "--out=x",
// "pass word") therefore adds words 7 and 8, which is why the error table expects "unexpected
// argument 8".
std::vector<std::string> with(std::vector<std::string> args, const std::string& name,
                              const std::string& value) {
  auto at = std::find(args.begin(), args.end(), name);
  if (at == args.end()) {
    args.insert(args.end(), {name, value});
  } else {
    *(at + 1) = value;
  }
  return args;
}

// A set may have been built and handed out: it is made anew only on request.
TEST_F(ToolTest, OutFileIsKeptUnlessReplaceIsGiven) {
  // The offset is written with leading zeros and must be read as decimal 5, as checked after the
  // replacement.
  std::string out = path("s.params");
  test::write_file(out, "old content\n");
  std::vector<std::string> args = {"--id",       "01234567", "--offset", "00000005",
                                   "--trailing", "6",        "--out",    out};
  test::RunResult kept = make_set(args, kPassword);
  EXPECT_EQ(kept.exit_code, 2);
  EXPECT_EQ(kept.err, "login_check_params: " + out +
                          ": already exists; give --replace to make the set anew (a build made "
                          "from the old set no longer matches the new one)\n");
  EXPECT_EQ(test::read_file(out), "old content\n");

  args.push_back("--replace");
  test::RunResult replaced = make_set(args, kPassword);
  ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
  // With --out the report goes to standard error and standard output stays empty, so a script
  // never finds the report mixed with a set.
  EXPECT_EQ(replaced.err, "login_check_params: wrote " + out + " (student_id 01234567)\n");
  EXPECT_EQ(replaced.out, "");
  EXPECT_EQ(login_check::read_params_file(out).digest_offset, 5u);
  EXPECT_EQ(login_check::read_params_file(out).trailing_length, 6u);
  // The replaced file is the only entry, so no temporary file stays beside it.
  EXPECT_EQ(entries(), std::vector<std::string>{"s.params"});
}

// Two makers of the same set at once: the one that finishes second is
// refused, and the first one's set stays, however long its password took.
TEST_F(ToolTest, ASetMadeWhileThePasswordIsTypedIsKept) {
  // The slow run finds no file when it starts, so the first check passes. Only a second refusal at
  // the moment of writing can protect the set that the fast run puts there in the meantime.
  std::string out = path("a.params");
  test::Session slow(tool("login_check_params"), test::Session::Kind::kTerminal,
                     {"--id", "01234567", "--offset", "5", "--trailing", "6", "--out", out});
  // Past the check for an existing set: it asks for its password.
  ASSERT_TRUE(slow.read_until("Password: ", 60s)) << slow.output();
  // The other identifier makes the two sets differ, so the comparison at the end shows whose set
  // is in place.
  test::RunResult fast =
      make_set({"--id", "07654321", "--offset", "5", "--trailing", "6", "--out", out}, kPassword);
  ASSERT_EQ(fast.exit_code, 0) << fast.err;
  std::string made = test::read_file(out);
  slow.send(kPassword + "\n");
  ASSERT_TRUE(slow.wait_exit(60s));
  EXPECT_EQ(slow.exit_code(), 2);
  EXPECT_EQ(test::read_file(out), made);
  EXPECT_EQ(entries(), std::vector<std::string>{"a.params"});
}

// A core dump of a tool that holds a password would hold it too.
TEST_F(ToolTest, ToolsThatHoldPasswordsDumpNoCore) {
  std::string set = path("a.params");
  ASSERT_EQ(
      make_set({"--id", "01234567", "--offset", "5", "--trailing", "6", "--out", set}, kPassword)
          .exit_code,
      0);
  // These are the two ways the tool asks for a single password: to check a set and to make one.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--check", set},
        std::vector<std::string>{"--id", "01234567", "--offset", "5", "--trailing", "6"}}) {
    test::Session waiting(tool("login_check_params"), test::Session::Kind::kTerminal, args);
    // Both limits: the soft one alone could be raised again. Looked at once
    // the tool asks for the password it would hold.
    ASSERT_TRUE(waiting.read_until("Password: ", 60s)) << args[0] << ": " << waiting.output();
    // The process is still waiting at its prompt, so its entry in /proc exists. The wanted text
    // has the two zeros in the soft and hard limit columns, spaced as the kernel prints them.
    std::string limits = test::read_file("/proc/" + std::to_string(waiting.pid()) + "/limits");
    std::string wanted = "Max core file size        0                    0";
    EXPECT_NE(limits.find(wanted), std::string::npos) << args[0] << "\n" << limits;
  }
}

// Only a regular file is ever replaced: a rename over a FIFO, a symbolic link
// or a device would put a plain file in its place.
struct OddTarget {
  // `make` puts the odd thing at the path it is given, and `kind` is how the message must name it.
  const char* what;
  std::function<void(const std::string&)> make;
  std::string kind;
};
void PrintTo(const OddTarget& c, std::ostream* os) { *os << c.what; }
class ToolOutTarget : public ToolTest, public testing::WithParamInterface<OddTarget> {};

// --replace is given so that the refusal cannot come from the rule about existing files. lstat
// looks at the link itself, where stat would report on /dev/null behind it. The same inode and
// mode afterwards show that the thing was neither swapped for another nor changed.
TEST_P(ToolOutTarget, ThatIsNotAFileIsRefusedAndLeftAlone) {
  std::string out = path("s.params");
  GetParam().make(out);
  struct stat before {};
  ASSERT_EQ(lstat(out.c_str(), &before), 0);
  std::vector<std::string> args = with(kGood, "--out", out);
  args.push_back("--replace");
  test::RunResult result = make_set(args, "pw\n");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_params: " + out + ": is " + GetParam().kind +
                            ", not a file; nothing was replaced\n");
  struct stat after {};
  ASSERT_EQ(lstat(out.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolOutTarget,
    testing::Values(
        OddTarget{"FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "a FIFO"},
        OddTarget{"symbolic link", [](const std::string& p) { symlink("/dev/null", p.c_str()); },
                  "a symbolic link"},
        OddTarget{"directory", [](const std::string& p) { mkdir(p.c_str(), 0700); },
                  "a directory"}),
    test::name_of<testing::TestParamInfo<OddTarget>>);

// A set holds an unsalted SHA-1 of a password: it gets the mode any new file
// gets, so a umask of 077 keeps it private.
TEST_F(ToolTest, NewSetsHonourTheUmask) {
  // The file name uses the mask in decimal, s63.params for 077 and s18.params for 022, so the
  // second run does not meet the first one's file.
  for (mode_t mask : {mode_t{077}, mode_t{022}}) {
    std::string out = path("s" + std::to_string(mask) + ".params");
    // The child inherits the mask from this process. It is put back before any check that could
    // leave the test early, or later tests would create their files under it.
    mode_t saved = umask(mask);
    test::RunResult result = make_set(with(kGood, "--out", out), "pw\n");
    umask(saved);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // For 077 this is 0600 and for 022 it is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "umask " << mask;
  }
}

// The expected error is what follows "login_check_params: ", and it may be just the beginning of
// the message.
struct BadRun {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  std::string error;  // stderr must start with this
};
void PrintTo(const BadRun& c, std::ostream* os) { *os << c.what; }
class ToolErrors : public ToolTest, public testing::WithParamInterface<BadRun> {};

// --out is added so that a run that goes wrong has somewhere to write: the empty scratch folder
// then proves that it did not. The words "pass word" occur both as input and as a stray argument
// in the table, and neither may turn up in the message.
TEST_P(ToolErrors, OneLineNonZeroExitNothingWritten) {
  const BadRun& c = GetParam();
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--out", path("s.params")});
  test::RunResult result = make_set(args, c.input);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err.rfind("login_check_params: " + c.error, 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(result.err.find("pass word"), std::string::npos) << "echoed the password";
}

// The first fault in the command line is the one reported. Rows such as "--replace=yes" bring an
// empty extra word with them, but it comes later and is never named. In the row with --id alone,
// the added --out follows it directly, so a word that starts with '--' is not taken as a value,
// while "-1" is. The non-ASCII row splits its literal because a \x escape would go on to take in
// the digits after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolErrors,
    testing::Values(
        BadRun{"seven digits", with(kGood, "--id", "1234567"), "pw\n",
               "option --id: expected exactly eight digits"},
        BadRun{"nine digits", with(kGood, "--id", "123456789"), "pw\n", "option --id"},
        BadRun{"non-ASCII digits",
               with(kGood, "--id",
                    "\xd9\xa1"
                    "1234567"),
               "pw\n", "option --id"},
        BadRun{"negative offset", with(kGood, "--offset", "-1"), "pw\n",
               "option --offset: expected a whole number from 0 to 1000000"},
        BadRun{"offset too large", with(kGood, "--offset", "1000001"), "pw\n", "option --offset"},
        BadRun{"empty trailing", with(kGood, "--trailing", ""), "pw\n", "option --trailing"},
        BadRun{"trailing with a unit", with(kGood, "--trailing", "12b"), "pw\n",
               "option --trailing"},
        BadRun{"space in the password", kGood, "pass word\n",
               "standard input: the password holds a whitespace character"},
        BadRun{"tab in the password", kGood, "pass\tword\n", "standard input: the password"},
        BadRun{"CR inside the password", kGood, "pass\rword\n", "standard input: the password"},
        BadRun{"lone CR at the end", kGood, "password\r", "standard input: the password"},
        BadRun{"a second line", kGood, "password\nmore\n",
               "standard input: expected the password alone on one line"},
        BadRun{"a blank second line", kGood, "password\n\n", "standard input: expected"},
        BadRun{"no option takes a password", with(kGood, "--password", "x"), "",
               "unknown option '--password'"},
        BadRun{"a stray word is not echoed", with(kGood, "--out=x", "pass word"), "",
               "unexpected argument 8 (options start with '--'; a password is read from "
               "standard input)"},
        BadRun{"missing option",
               {"--id", "01234567", "--offset", "3"},
               "pw\n",
               "missing option --trailing"},
        BadRun{"option without value", {"--id"}, "pw\n", "option --id needs a value"},
        BadRun{"option given twice", with(kGood, "--id=01234567", ""), "pw\n",
               "option --id is given twice"},
        BadRun{"empty value", with(kGood, "--out=", ""), "pw\n",
               "option --out: expected a value, got an empty one"},
        BadRun{"flag with a value", with(kGood, "--replace=yes", ""), "pw\n",
               "option --replace takes no value"}),
    test::name_of<testing::TestParamInfo<BadRun>>);

// A writer that never stops (`yes | login_check_params ...`) must get its
// refusal as soon as a second line starts, not when memory runs out.
TEST_F(ToolTest, SecondLineIsRefusedWithoutWaitingForTheEndOfInput) {
  // The session does not close the input, so a tool that read to the end before it judged would
  // still be waiting when the ten seconds are over.
  std::vector<std::string> args = with(kGood, "--out", path("s.params"));
  test::Session session(tool("login_check_params"), test::Session::Kind::kPipes, args);
  // The input stays open. The message is the one the table above checks.
  session.send("pw\ny\ny\n");
  ASSERT_TRUE(session.wait_exit(10s)) << "still reading after the second line";
  EXPECT_EQ(session.exit_code(), 2);
  EXPECT_TRUE(entries().empty());
}

// Input that never ends and never starts a second line fills memory; the
// tool must refuse it like any other bad input, naming it, not abort.
struct EndlessInput {
  // The arguments name either no input file, so that standard input is used, or /dev/zero in the
  // place of one.
  const char* what;
  std::vector<std::string> args;
  std::string error;
};
void PrintTo(const EndlessInput& c, std::ostream* os) { *os << c.what; }
class ToolEndlessInput : public testing::TestWithParam<EndlessInput> {};

TEST_P(ToolEndlessInput, RunningOutOfMemoryIsAOneLineError) {
#ifdef UNDER_ADDRESS_SANITIZER
  // AddressSanitizer reserves far more address space than the limit set below, so the tool could
  // not even start.
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  const EndlessInput& c = GetParam();
  test::RunOptions options;
  options.args = c.args;
  options.in = test::Stdin::kFile;
  // Zero bytes contain no line end and no whitespace, so neither the second-line rule nor the
  // whitespace rule stops the reading. Only memory can run out.
  options.stdin_file = "/dev/zero";
  // 256 shifted left by 20 is 268,435,456 bytes, or 256 MiB. The limit makes the failure come soon
  // and keeps the machine's own memory out of it.
  options.address_space_limit = std::size_t{256} << 20;
  test::RunResult result = test::run(tool("login_check_params"), "", options);
  // An allocation failure that nobody catches would end the process by SIGABRT. No signal together
  // with exit code 2 shows that it was handled.
  EXPECT_EQ(result.term_signal, 0) << strsignal(result.term_signal);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_params: " + c.error + "\n");
  EXPECT_EQ(result.out, "");
}

// Only the first row reaches the memory limit. The other two are refused for what the path is,
// before its content matters.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolEndlessInput,
    testing::Values(EndlessInput{"a password without a line end",
                                 {"--id", "01234567", "--offset", "3", "--trailing", "4"},
                                 "standard input: the password does not fit in memory"},
                    EndlessInput{"a set that never ends",
                                 {"--check", "/dev/zero"},
                                 "/dev/zero: expected a file, found a device"},
                    EndlessInput{"a roster that never ends",
                                 {"--roster", "/dev/zero", "--out-dir", "sets"},
                                 "/dev/zero: expected a file, found a device"}),
    test::name_of<testing::TestParamInfo<EndlessInput>>);

TEST_F(ToolTest, UnwritableOutFileLeavesNothing) {
  std::vector<std::string> args = kGood;
  // The parent folder does not exist. --out does not create it, unlike --out-dir, which makes the
  // folders it needs.
  args.insert(args.end(), {"--out", path("missing/s.params")});
  test::RunResult result = make_set(args, "pw\n");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err.rfind("login_check_params: " + path("missing/s.params") + ": ", 0), 0u)
      << result.err;
  EXPECT_TRUE(entries().empty());
}

// Ctrl-C while a large roster is being written takes back every set and
// temporary file, and the folder the run made.
TEST_F(ToolTest, InterruptedRosterLeavesNothing) {
  // Each row is a name, an identifier, a password and two lengths, separated by tabs: row 7 is s7,
  // 10000007, pw-7, 0, 0. Identifiers and passwords are all different, so no row is refused as a
  // duplicate, and 5000 of them keep the tool writing long enough for the signal to arrive in the
  // middle.
  std::string roster;
  for (int i = 0; i < 5000; ++i) {
    roster += "s" + std::to_string(i) + "\t" + std::to_string(10000000 + i) + "\tpw-" +
              std::to_string(i) + "\t0\t0\n";
  }
  write("roster.tsv", roster);
  std::string out_dir = path("new/sets");
  test::Session run(tool("login_check_params"), test::Session::Kind::kPipes,
                    {"--roster", path("roster.tsv"), "--out-dir", out_dir});
  auto deadline = std::chrono::steady_clock::now() + 30s;
  std::error_code ec;
  // The signal must come after the first file has appeared, or there would be nothing to take
  // back. The calls with an error code do not throw while the folder is still being made.
  while (!fs::exists(out_dir, ec) || fs::is_empty(out_dir, ec)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(1ms);
  }
  kill(run.pid(), SIGINT);
  ASSERT_TRUE(run.wait_exit(30s));
  // The tool cleans up and then still ends by the signal, so a calling shell can tell an interrupt
  // from an ordinary failure.
  EXPECT_EQ(run.term_signal(), SIGINT);
  // Both levels were made by the run, so "new" must go as well as "new/sets" inside it.
  EXPECT_FALSE(fs::exists(path("new")));
  EXPECT_EQ(entries(), std::vector<std::string>{"roster.tsv"});
}

TEST_F(ToolTest, FullDiskKeepsTheOldSetAndLeavesNoTemporaryFile) {
  std::string out = path("s.params");
  test::write_file(out, "the set handed out last term\n");
  test::RunOptions options;
  options.args = with(kGood, "--out", out);
  options.args.push_back("--replace");
  // A limit on file size stands in for the full disk, as it makes the write fail part way. The
  // identifier and digest lines alone, without any spaces, take 20 + 48 = 68 bytes, which is past
  // 64.
  options.file_size_limit = 64;  // a set of these lengths takes more
  test::RunResult result = test::run(tool("login_check_params"), "pw\n", options);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_params: " + out + ": cannot write: File too large\n");
  EXPECT_EQ(test::read_file(out), "the set handed out last term\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"s.params"});
}

TEST_F(ToolTest, AtATerminalPromptsWithEchoOff) {
  std::string out = path("s.params");
  test::Session session(tool("login_check_params"), test::Session::Kind::kTerminal,
                        {"--id", "01234567", "--offset", "2", "--trailing", "2", "--out", out});
  // Nothing is sent before the prompt is seen. A password typed earlier could be echoed by the
  // terminal before the tool has turned the echo off.
  ASSERT_TRUE(session.read_until("Password: ", 10s));
  session.send(kPassword + "\n");
  ASSERT_TRUE(session.wait_exit(10s));
  EXPECT_EQ(session.exit_code(), 0);
  EXPECT_EQ(session.output().find(kPassword), std::string::npos) << "the password was echoed";
  EXPECT_EQ(login_check::to_hex(login_check::read_params_file(out).digest), sha1_hex(kPassword));
}

TEST(ToolHelp, EveryToolTakesDashH) {
  for (const char* name : {"login_check_params", "login_check_verify", "login_check_gen"}) {
    test::RunOptions options;
    // No other option is given, so help must come before the check for missing ones. It goes to
    // standard output with exit code 0, since it was asked for and is not an error.
    options.args = {"-h"};
    test::RunResult result = test::run(tool(name), "", options);
    EXPECT_EQ(result.exit_code, 0) << name << ": " << result.err;
    EXPECT_NE(result.out.find("usage"), std::string::npos) << name;
  }
}

TEST(ToolHelp, ExplainsOptionsInputAndOutput) {
  test::RunResult result = make_set({"--help"}, "");
  EXPECT_EQ(result.exit_code, 0);
  for (const char* word :
       {"--id", "--offset", "--trailing", "--out", "--check", "standard input"}) {
    EXPECT_NE(result.out.find(word), std::string::npos) << word;
  }
}

// Three outcomes have three exit codes: 0 for a match, 1 for no match and 2 for a set that cannot
// be read. A script can then not mistake a broken set for a wrong password.
TEST(ToolCheck, TellsARightPasswordFromAWrongOne) {
  std::string set = test::fixture("builds/t_plain.params");
  test::RunOptions options;
  options.args = {"--check", set};
  test::RunResult right =
      test::run(tool("login_check_params"), test::test_password("t_plain") + "\n", options);
  EXPECT_EQ(right.out, "match\n");
  EXPECT_EQ(right.exit_code, 0);
  test::RunResult wrong = test::run(tool("login_check_params"), "correct-horse7\n", options);
  EXPECT_EQ(wrong.out, "no match\n");
  EXPECT_EQ(wrong.exit_code, 1);
  options.args = {"--check", test::fixture("builds")};
  test::RunResult broken = test::run(tool("login_check_params"), "x\n", options);
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_NE(broken.err.find("expected a file, found a directory"), std::string::npos);
}

// A grader's verdict must be the build's: --check reads its candidate as the
// login reads its password. Each input goes through both.
struct Answer {
  // The input goes to both programs byte for byte once the first "@" is replaced.
  const char* what;
  std::string input;  // "@" stands for t_plain's password
};
void PrintTo(const Answer& c, std::ostream* os) { *os << c.what; }
class CheckAgreesWithTheBuild : public testing::TestWithParam<Answer> {};

// No row states a verdict: what the build answers is what the check must answer. A change in how
// either one reads its input shows up here as a disagreement.
TEST_P(CheckAgreesWithTheBuild, OnTheSameInput) {
  std::string input = GetParam().input;
  if (auto at = input.find('@'); at != std::string::npos) {
    input.replace(at, 1, test::test_password("t_plain"));
  }
  test::RunResult build = test::run(test::test_build("t_plain"), input);
  bool granted = build.out.find("You successfully logged in!!!") != std::string::npos;
  // The build must say one thing or the other. Otherwise a build that crashed without output would
  // count as a refusal and agree with "no match".
  ASSERT_TRUE(granted || build.out.find("Access denined!") != std::string::npos) << build.out;

  test::RunOptions options;
  options.args = {"--check", test::fixture("builds/t_plain.params")};
  test::RunResult check = test::run(tool("login_check_params"), input, options);
  EXPECT_EQ(check.out, granted ? "match\n" : "no match\n");
  EXPECT_EQ(check.exit_code, granted ? 0 : 1) << check.err;
}

// The rows vary what surrounds the password: spaces, tabs, blank lines and further words or lines.
// Making a set is stricter, and refuses a second line or a space that is only put to the
// comparison here.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckAgreesWithTheBuild,
    testing::Values(Answer{"alone on its line", "@\n"}, Answer{"no line end", "@"},
                    Answer{"trailing space", "@ \n"}, Answer{"leading spaces", "  @\n"},
                    Answer{"CR LF", "@\r\n"}, Answer{"more words", "@ more words\n"},
                    Answer{"blank lines first", "\n \t\n@\n"}, Answer{"a tab after", "@\tx"},
                    Answer{"second line ignored", "@\nsomething else\n"},
                    Answer{"attached character", "@!\n"}, Answer{"wrong word", "Wrong-Horse7\n"},
                    Answer{"second word", "wrong @\n"}, Answer{"empty", ""},
                    Answer{"whitespace only", " \n\n"}),
    test::name_of<testing::TestParamInfo<Answer>>);

// A FIFO (or a device) where a file belongs is refused at once, naming it:
// opening it to read would wait for a writer for ever.
struct FifoCase {
  // The words "@" and "%" are filled in when the test runs, since the scratch folder is not known
  // when the table is built.
  const char* what;
  const char* tool;
  std::vector<std::string> args;  // "@" is the FIFO, "%" the scratch folder
  int exit_code = 2;              // the verifier reports a bad set as a bad build
};
void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.what; }
class FifoInput : public ToolTest, public testing::WithParamInterface<FifoCase> {};

TEST_P(FifoInput, IsRefusedAtOnce) {
  std::string fifo = path("in.params");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The row is named "in", so its set would be in.params, which is the FIFO. The case where the
  // roster is written into this same folder depends on that.
  write("roster.tsv", "in\t01000001\tSecret-One\n");
  test::RunOptions options;
  for (std::string arg : GetParam().args) {
    if (arg == "@") arg = fifo;
    // "@" must be the whole word, but "%" may be the start of a longer path: "%/s" becomes the
    // folder "s" inside the scratch folder.
    if (auto at = arg.find('%'); at != std::string::npos) arg.replace(at, 1, dir_);
    options.args.push_back(arg);
  }
  // A tool that opened the FIFO would wait without end, so the timeout turns that into a failure
  // instead of a test that hangs.
  options.timeout = std::chrono::seconds(10);
  test::RunResult result = test::run(tool(GetParam().tool), "pw\n", options);
  ASSERT_FALSE(result.timed_out) << "waited on the FIFO";
  EXPECT_EQ(result.exit_code, GetParam().exit_code);
  // The two streams are searched together because the tools in the table need not report on the
  // same one.
  EXPECT_NE((result.out + result.err).find(fifo + ": expected a file, found a FIFO"),
            std::string::npos)
      << result.out << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FifoInput,
    testing::Values(
        FifoCase{"set to check", "login_check_params", {"--check", "@"}},
        FifoCase{"roster", "login_check_params", {"--roster", "@", "--out-dir", "%/s"}},
        FifoCase{"set already in the out dir",
                 "login_check_params",
                 {"--roster", "%/roster.tsv", "--out-dir", "%"}},
        FifoCase{"set of one build", "login_check_gen", {"--values", "@", "--out", "%/v.h"}},
        FifoCase{"set of a delivery", "login_check_gen", {"--delivery", "%/rows", "@"}},
        FifoCase{"set to verify", "login_check_verify", {"--sets", "%", "--executables", "%"}, 1}),
    test::name_of<testing::TestParamInfo<FifoCase>>);

// The build-time generator: a broken set or a shared identifier or digest
// stops the build with a message that names the files.
class GeneratorTest : public ToolTest {
 protected:
  test::RunResult gen(const std::vector<std::string>& args) {
    test::RunOptions options;
    options.args = args;
    return test::run(tool("login_check_gen"), "", options);
  }
  // Copies a fixture into the scratch folder with at most one change, the first match of `from`.
  // That text must be in the fixture: replacing at a position that was not found throws.
  std::string copy_set(const std::string& fixture_name, const std::string& name,
                       const std::string& from = "", const std::string& to = "") {
    std::string text = test::read_file(test::fixture("builds/" + fixture_name + ".params"));
    if (!from.empty()) text.replace(text.find(from), from.size(), to);
    return write(name, text, 0644);
  }
};

// The identifier is cut to four digits. The folder must then hold only the copied set, so neither
// a header nor a temporary file was left.
TEST_F(GeneratorTest, BrokenSetStopsTheBuildAndWritesNoHeader) {
  std::string set = copy_set("t_plain", "a.params", "student_id = 01234567", "student_id = 1234");
  test::RunResult result = gen({"--values", set, "--out", path("build_values.h")});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.err,
            "login_check_gen: " + set + ":2: student_id must be exactly eight digits\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"a.params"});
}

TEST_F(GeneratorTest, SharedIdentifierOrDigestStopsTheDelivery) {
  std::string a = copy_set("t_plain", "a.params");
  // Only the identifier is made equal. The digests still differ, so the message can only be about
  // the identifier.
  std::string b = copy_set("t_utf8", "b.params", "student_id = 20240005", "student_id = 01234567");
  test::RunResult result = gen({"--delivery", path("stamp"), a, b});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.err,
            "login_check_gen: " + b + ": student_id 01234567 is also used by " + a + "\n");

  // The twin is the reverse case, with its own identifier and the same digest as the first set.
  std::string twin = copy_set("t_plain_twin", "c.params");
  result = gen({"--delivery", path("stamp"), a, twin});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.err, "login_check_gen: " + twin + ": digest is also used by " + a +
                            " (the two students share a password)\n");
  EXPECT_FALSE(fs::exists(path("stamp")));

  // Two sets that share nothing are accepted with the same command line, which shows that the
  // refusals above came from the sharing.
  result = gen({"--delivery", path("stamp"), a, copy_set("t_utf8", "d.params")});
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

}  // namespace
