// The Windows builds in the Windows runtime, under wine: the login table of
// the Linux tests with that runtime's text mode where it differs. Its
// standard streams turn a written LF into CR LF, take CR LF as LF on input,
// and end input from a pipe or a file at a Ctrl-Z byte (0x1A). Nothing in
// the program emulates this; it is the runtime's own behaviour.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/digest.h"
#include "inspect/changes.h"
#include "runner/wine.h"
#include "sandbox/sandbox.h"
#include "sandbox/syscalls.h"
#include "sets/params.h"
#include "staff/sha1.h"
#include "support/branch.h"
#include "support/fixtures.h"
#include "support/kernel_memory.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using test::test_password;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

std::string exe(const std::string& name) {
  return env("LOGIN_CHECK_WINDOWS_BUILDS") + "/" + name + ".exe";
}

// Runs a Windows executable under wine with `input` on standard input.
test::RunResult run_windows(const std::string& program, const std::string& input,
                            test::RunOptions options = {}) {
  options.args.insert(options.args.begin(), program);
  options.timeout = std::chrono::seconds(60);
  test::RunResult result = test::run(env("LOGIN_CHECK_WINE"), input, options);
  // Wine's own failure to start it is not the build's: tried once more,
  // and named as such if it happens again.
  if (login_check::wine_did_not_start(result)) {
    result = test::run(env("LOGIN_CHECK_WINE"), input, options);
    if (login_check::wine_did_not_start(result)) {
      ADD_FAILURE() << "wine could not start " << program
                    << " twice (exit status 1 before any output): a failure to start the build, "
                       "not a fault of it";
    }
  }
  return result;
}

const std::string kTitle = "Application #2 RE (Tavrel Assignment 4, Task 4).\r\n";
const std::string kPrompt = "Please enter password:";
const std::string kDenied = "Access denined!\r\n";
std::string granted(const std::string& id) {
  return "Hi Student ID " + id + "!\r\nYou successfully logged in!!!\r\n";
}

struct WinCase {
  const char* what;
  std::string build;
  std::string input;  // "@" stands for the build's test password
  std::string verdict;
};
void PrintTo(const WinCase& c, std::ostream* os) { *os << c.what; }

std::string with_password(const WinCase& c) {
  std::string input = c.input;
  if (auto at = input.find('@'); at != std::string::npos) {
    input.replace(at, 1, test_password(c.build));
  }
  return input;
}

class WindowsLogin : public testing::TestWithParam<WinCase> {};

TEST_P(WindowsLogin, ThroughAPipe) {
  test::RunResult result = run_windows(exe(GetParam().build), with_password(GetParam()));
  EXPECT_EQ(result.out, kTitle + kPrompt + GetParam().verdict);
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

class WindowsLoginFromFile : public test::ScratchDirTest,
                             public testing::WithParamInterface<WinCase> {};

TEST_P(WindowsLoginFromFile, ThroughAFile) {
  test::RunOptions options;
  options.in = test::Stdin::kFile;
  options.stdin_file = write("input", with_password(GetParam()));
  test::RunResult result = run_windows(exe(GetParam().build), "", options);
  EXPECT_EQ(result.out, kTitle + kPrompt + GetParam().verdict);
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

const std::string kPlainOk = granted("01234567");

const auto kTable = testing::Values(
    WinCase{"password and LF", "t_plain", "@\n", kPlainOk},
    WinCase{"password and CR LF", "t_plain", "@\r\n", kPlainOk},
    WinCase{"password at end of input", "t_plain", "@", kPlainOk},
    WinCase{"leading blanks and blank lines", "t_plain", " \t\r\n\r\n @\r\n", kPlainOk},
    WinCase{"only the first word counts", "t_plain", "@ and more\r\n", kPlainOk},
    WinCase{"second word is not tried", "t_plain", "wrong @\r\n", kDenied},
    WinCase{"extra character attached", "t_plain", "@!\r\n", kDenied},
    WinCase{"Ctrl-Z ends the input after the word", "t_plain", "@\x1aignored\r\n", kPlainOk},
    WinCase{"Ctrl-Z first: empty input", "t_plain", "\x1a@\r\n", kDenied},
    WinCase{"empty input", "t_plain", "", kDenied},
    WinCase{"empty password build, empty input", "t_empty", "", granted("20240001")},
    WinCase{"empty password build, input starting with Ctrl-Z", "t_empty",
            "\x1a"
            "anything\r\n",
            granted("20240001")},
    WinCase{"a password holding 0x1A cannot be typed", "t_bytes", "@\r\n", kDenied},
    WinCase{"digest with 0x00, 0x80 and 0xFF", "t_highbytes", "@\r\n", granted("20240002")},
    WinCase{"NUL inside the word is digested", "t_nul", "@\r\n", granted("20240003")},
    WinCase{"UTF-8 bytes, not transcoded", "t_utf8", "@\r\n", granted("20240005")},
    WinCase{"same password, own identifier", "t_plain_twin", "@\r\n", granted("76543210")},
    WinCase{"offset 1", "t_offset_1", "@\r\n", granted("20240012")},
    WinCase{"offset 300", "t_offset_300", "@\r\n", granted("20240014")});

INSTANTIATE_TEST_SUITE_P(Table, WindowsLogin, kTable,
                         test::name_of<testing::TestParamInfo<WinCase>>);
INSTANTIATE_TEST_SUITE_P(Table, WindowsLoginFromFile, kTable,
                         test::name_of<testing::TestParamInfo<WinCase>>);

TEST(WindowsLogin, LongWord) {
  test::RunResult result = run_windows(exe("t_long"), test_password("t_long") + "\r\n");
  EXPECT_EQ(result.out, kTitle + kPrompt + granted("20240006"));
  EXPECT_EQ(result.exit_code, 0);
}

// Standard streams that fail change nothing: same steps, exit 0.
class WindowsStreamFault : public testing::TestWithParam<test::StreamFault> {};

TEST_P(WindowsStreamFault, StillExitsZero) {
  test::RunOptions options;
  options.in = GetParam().in;
  options.out = GetParam().out;
  test::RunResult result = run_windows(exe("t_plain"), test_password("t_plain") + "\r\n", options);
  EXPECT_EQ(result.term_signal, 0);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  if (GetParam().out == test::Stdout::kPipe) {
    EXPECT_EQ(result.out, kTitle + kPrompt + kDenied);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowsStreamFault, testing::ValuesIn(test::kStreamFaults),
                         test::name_of<testing::TestParamInfo<test::StreamFault>>);

// Another password's digest written into the block of a Windows executable
// is the password it then accepts.
class WindowsBlockPatch : public test::ScratchDirTest,
                          public testing::WithParamInterface<const char*> {};

TEST_P(WindowsBlockPatch, AnotherDigestInTheBlockMovesTheAcceptedPassword) {
  std::string name = GetParam();
  login_check::ParamSet set =
      login_check::read_params_file(test::fixture("builds/" + name + ".params"));
  std::string binary = test::read_file(exe(name));
  std::string block = login_check::credential_block_bytes(set);
  ASSERT_EQ(login_check::count_occurrences(binary, block), 1u);
  std::size_t at = binary.find(block) + set.digest_offset;
  const std::string other = "Patched-In-Password9";
  login_check::Digest patched = login_check::sha1_of(other);
  std::copy(patched.begin(), patched.end(), binary.begin() + static_cast<std::ptrdiff_t>(at));
  std::string copy = write(name + ".exe", binary, 0700);
  fs::copy_file(fs::path(exe(name)).parent_path() / "libcrypto-3-x64.dll",
                path("libcrypto-3-x64.dll"));

  EXPECT_EQ(run_windows(copy, other + "\r\n").out, kTitle + kPrompt + granted(set.student_id));
  EXPECT_EQ(run_windows(copy, test_password(name) + "\r\n").out, kTitle + kPrompt + kDenied);
}

INSTANTIATE_TEST_SUITE_P(Offsets, WindowsBlockPatch,
                         testing::Values("t_highbytes", "t_offset_1", "t_plain", "t_offset_300"));

}  // namespace

namespace {

// The verifier checks a Windows delivery as it checks a Linux one, running
// each NAME.exe under wine.
class WindowsVerify : public test::ScratchDirTest {};

TEST_F(WindowsVerify, PassesTheTestBuildsWithTheirRoster) {
  fs::create_directory(path("sets"));
  fs::create_directory(path("exe"));
  fs::copy_file(env("LOGIN_CHECK_WINDOWS_BUILDS") + "/libcrypto-3-x64.dll",
                path("exe/libcrypto-3-x64.dll"));
  std::string roster;
  for (const char* name : {"t_plain", "t_highbytes", "t_utf8"}) {
    fs::copy_file(test::fixture("builds/") + name + ".params", path("sets/") + name + ".params");
    fs::copy_file(exe(name), path("exe/") + name + ".exe");
    std::string id = login_check::read_params_file(path("sets/") + name + ".params").student_id;
    roster += std::string(name) + "\t" + id + "\t" + test_password(name) + "\n";
  }
  test::RunOptions options;
  options.args = {"--sets",    path("sets"), "--executables",
                  path("exe"), "--roster",   write("roster.tsv", roster)};
  options.timeout = std::chrono::seconds(120);
  test::RunResult result =
      test::run(env("LOGIN_CHECK_HOST_TOOLS") + "/login_check_verify", "", options);
  EXPECT_EQ(result.out,
            "t_highbytes.exe (windows): ok\nt_plain.exe (windows): ok\nt_utf8.exe (windows): ok\n");
  EXPECT_EQ(result.err, "login_check_verify: 3 of 3 builds ok\n");
  EXPECT_EQ(result.exit_code, 0);
}

}  // namespace

namespace {

// Every executable of the Windows delivery, as a student first meets it.
TEST(WindowsDelivery, EachDeniesAWrongPasswordWithCrLfAndExitsZero) {
  std::size_t builds = 0;
  for (const auto& entry : fs::directory_iterator(env("LOGIN_CHECK_WINDOWS_DELIVERY"))) {
    if (entry.path().extension() != ".exe") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++builds;
    test::RunResult result = run_windows(entry.path(), "not-the-password\r\n");
    EXPECT_EQ(result.out, kTitle + kPrompt + kDenied);
    EXPECT_EQ(result.exit_code, 0);
    // Stripped: no symbol names for a disassembler, no debug sections.
    std::string binary = test::read_file(entry.path());
    for (const char* telltale :
         {"credential_block", "digest_matches", "login_flow", ".debug_info"}) {
      EXPECT_EQ(binary.find(telltale), std::string::npos) << "holds " << telltale;
    }
  }
  EXPECT_GT(builds, 0u);
}

}  // namespace

namespace {

// A Windows build's changed code is disassembled as a Linux one's: the
// deciding branch of t_plain.exe turned the other way, named by its
// function, with the same target.
TEST(WindowsDisassembly, ShowsTheTurnedBranch) {
  fs::path builds = env("LOGIN_CHECK_WINDOWS_BUILDS");
  test::PlainBuild build = test::PlainBuild::load(
      exe("t_plain"), builds.parent_path() / "symbols" / builds.filename() / "t_plain.symbols");
  ASSERT_NE(build.branch, 0u) << "no deciding branch found in t_plain.exe";
  auto changes =
      login_check::describe_changes(build.bytes, build.flipped(), 0, test::kSets, build.functions);
  ASSERT_EQ(changes.code.size(), 1u) << changes.text;
  const auto& change = changes.code[0];
  EXPECT_EQ(change.where.rfind("login_flow+0x", 0), 0u) << change.where;
  ASSERT_EQ(change.before.size(), 1u);
  ASSERT_EQ(change.after.size(), 1u);
  const std::string& before = change.before[0].text;
  std::string target = before.substr(before.find(' '));
  EXPECT_EQ(change.after[0].text, (before.rfind("je ", 0) == 0 ? "jne" : "je") + target);
}

// Handed-back Windows files, graded as staff grade them: identified by
// their blocks and run under wine inside the sandbox.
class WindowsGrade : public test::ScratchDirTest {};

TEST_F(WindowsGrade, GradesHandedBackWindowsFiles) {
  for (const char* dir : {"sets", "delivery", "subs"}) fs::create_directory(path(dir));
  chmod(dir_.c_str(), 0711);
  fs::copy_file(env("LOGIN_CHECK_WINDOWS_BUILDS") + "/libcrypto-3-x64.dll",
                path("delivery/libcrypto-3-x64.dll"));
  for (const char* name : {"t_plain", "t_utf8", "t_bytes"}) {
    fs::copy_file(test::fixture("builds/") + name + ".params", path("sets/") + name + ".params");
    fs::copy_file(exe(name), path("delivery/") + name + ".exe");
  }
  // t_plain hands back its own build; t_utf8 hands in t_plain's; t_bytes
  // its own build, unpacked with a broken DLL, which it is run with.
  fs::copy_file(exe("t_plain"), path("subs/t_plain.exe"));
  fs::copy_file(exe("t_plain"), path("subs/t_utf8.exe"));
  fs::create_directory(path("subs/t_bytes"));
  fs::copy_file(exe("t_bytes"), path("subs/t_bytes/t_bytes.exe"));
  {
    std::ofstream broken(path("subs/t_bytes/libcrypto-3-x64.dll"), std::ios::binary);
    broken << test::read_file(path("delivery/libcrypto-3-x64.dll")).substr(0, 4096);
  }
  test::RunOptions options;
  options.args = {"--sets",     path("sets"), "--submissions",
                  path("subs"), "--delivery", path("delivery")};
  options.timeout = std::chrono::seconds(300);
  test::RunResult result =
      test::run(env("LOGIN_CHECK_HOST_TOOLS") + "/login_check_grade", "", options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::string plain_id = login_check::read_params_file(path("sets/t_plain.params")).student_id;
  std::string utf8_id = login_check::read_params_file(path("sets/t_utf8.params")).student_id;
  std::string bytes_id = login_check::read_params_file(path("sets/t_bytes.params")).student_id;
  // Which status wine ends with for a DLL it cannot load is wine's own.
  std::string table = result.out;
  std::size_t at = table.find("t_bytes\t" + bytes_id + "\t\tfails (");
  ASSERT_NE(at, std::string::npos) << table;
  std::size_t end = table.find('\n', at);
  EXPECT_TRUE(table.substr(at, end - at)
                  .ends_with(")\tchanged, does not log in\thanded in as t_bytes/t_bytes.exe; own "
                             "build; against the build handed out to t_bytes: unchanged; its "
                             "libcrypto-3-x64.dll: a different size"))
      << table;
  table.erase(at, end + 1 - at);
  EXPECT_EQ(table,
            "name\tstudent_id\tanswer\tfile\toutcome\tdetails\n"
            "t_plain\t" +
                plain_id +
                "\t\tdenies\tnot solved\thanded in as t_plain.exe; own build; against the build "
                "handed out to t_plain: unchanged\n"
                "t_utf8\t" +
                utf8_id +
                "\t\tdenies\ta classmate's build or password\thanded in as t_utf8.exe; the build "
                "of t_plain (copied); against the build handed out to t_plain: unchanged\n");
}

// Wine's prefix is made once per machine and wine, in the cache, and only
// read after that: a second grading makes none, and a prefix a killed
// grader left half made is taken away by the next that makes one.
TEST_F(WindowsGrade, MakesWinesPrefixOnceInTheCache) {
  for (const char* dir : {"sets", "delivery", "subs", "cache"}) fs::create_directory(path(dir));
  chmod(dir_.c_str(), 0711);
  chmod(path("cache").c_str(), 0711);
  fs::copy_file(env("LOGIN_CHECK_WINDOWS_BUILDS") + "/libcrypto-3-x64.dll",
                path("delivery/libcrypto-3-x64.dll"));
  fs::copy_file(test::fixture("builds/t_plain.params"), path("sets/t_plain.params"));
  fs::copy_file(exe("t_plain"), path("delivery/t_plain.exe"));
  fs::copy_file(exe("t_plain"), path("subs/t_plain.exe"));
  auto grade = [&] {
    test::RunOptions options;
    options.args = {"--sets",     path("sets"), "--submissions",
                    path("subs"), "--delivery", path("delivery")};
    options.env = {"LOGIN_CHECK_CACHE=" + path("cache")};
    options.timeout = std::chrono::seconds(300);
    test::RunResult result =
        test::run(env("LOGIN_CHECK_HOST_TOOLS") + "/login_check_grade", "", options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("\tdenies\tnot solved\t"), std::string::npos) << result.out;
  };
  // What the cache holds: the prefixes (each with the time it was
  // completed) and anything else by name.
  auto cached = [&] {
    std::map<std::string, fs::file_time_type> held;
    for (const auto& entry : fs::directory_iterator(path("cache"))) {
      fs::path made = entry.path() / ".login_check-made";
      held[entry.path().filename().string()] =
          fs::exists(made) ? fs::last_write_time(made) : fs::file_time_type{};
    }
    return held;
  };
  fs::create_directory(path("cache/grading-wine-prefix-making.left"));
  grade();
  auto first = cached();
  EXPECT_EQ(first.count("grading-wine-prefix-making.left"), 0u);
  std::size_t prefixes = 0;
  for (const auto& [name, when] : first)
    prefixes += name.starts_with("grading-wine-prefix-") && when != fs::file_time_type{};
  EXPECT_EQ(prefixes, 1u);
  grade();
  EXPECT_EQ(cached(), first);
}

// A Windows build handed back as students send it: zipped with the DLL it
// loads, and with a DLL of the student's own in place of the course's.
TEST_F(WindowsGrade, RunsABuildWithTheDllBesideItAndCreditsAChangedDll) {
  for (const char* dir : {"sets", "delivery", "subs", "subs/t_bytes"})
    fs::create_directory(path(dir));
  chmod(dir_.c_str(), 0711);
  std::string dll = env("LOGIN_CHECK_WINDOWS_BUILDS") + "/libcrypto-3-x64.dll";
  fs::copy_file(dll, path("delivery/libcrypto-3-x64.dll"));
  for (const char* name : {"t_plain", "t_bytes"}) {
    fs::copy_file(test::fixture("builds/") + name + ".params", path("sets/") + name + ".params");
    fs::copy_file(exe(name), path("delivery/") + name + ".exe");
  }
  // t_plain: the course's own archive, as it was handed out.
  struct archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  ASSERT_EQ(archive_write_open_filename(zip, path("subs/t_plain.zip").c_str()), ARCHIVE_OK);
  for (const auto& [name, from] :
       {std::pair<std::string, std::string>{"t_plain.exe", exe("t_plain")},
        {"libcrypto-3-x64.dll", dll}}) {
    std::string content = test::read_file(from);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    ASSERT_EQ(archive_write_header(zip, entry), ARCHIVE_OK);
    archive_write_data(zip, content.data(), content.size());
    archive_entry_free(entry);
  }
  archive_write_close(zip);
  archive_write_free(zip);
  // t_bytes: the build untouched, beside a DLL whose SHA1 writes its digest.
  fs::copy_file(exe("t_bytes"), path("subs/t_bytes/t_bytes.exe"));
  fs::copy_file(env("LOGIN_CHECK_FAKE_CRYPTO"), path("subs/t_bytes/libcrypto-3-x64.dll"));
  // Its scratch folder, and wine's server folder with it, in a folder of
  // the test's own: nothing of the grading is left there afterwards.
  fs::create_directory(path("tmp"));
  chmod(path("tmp").c_str(), 0711);
  test::RunOptions options;
  options.args = {"TMPDIR=" + path("tmp"),
                  env("LOGIN_CHECK_HOST_TOOLS") + "/login_check_grade",
                  "--sets",
                  path("sets"),
                  "--submissions",
                  path("subs"),
                  "--delivery",
                  path("delivery")};
  options.timeout = std::chrono::seconds(300);
  test::RunResult result = test::run("/usr/bin/env", "", options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::is_empty(path("tmp")));
  std::string plain_id = login_check::read_params_file(path("sets/t_plain.params")).student_id;
  std::string bytes_id = login_check::read_params_file(path("sets/t_bytes.params")).student_id;
  EXPECT_NE(
      result.out.find("t_plain\t" + plain_id +
                      "\t\tdenies\tnot solved\thanded in as t_plain.zip:t_plain.exe; own build; "
                      "against the build handed out to t_plain: unchanged; its "
                      "libcrypto-3-x64.dll: unchanged\n"),
      std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("t_bytes\t" + bytes_id +
                            "\t\tlogs in with a wrong password with its own libcrypto-3-x64.dll\t"
                            "solved by a patch\thanded in as t_bytes/t_bytes.exe; own build; "
                            "against the build handed out to t_bytes: unchanged; its "
                            "libcrypto-3-x64.dll: a different size; the change that logs in is "
                            "the libcrypto-3-x64.dll handed back: with the course's the build "
                            "denies\n"),
            std::string::npos)
      << result.out;
}

// The grader's sandbox under wine, with one prefix for every run, as a
// grading makes one for all its files; removed when the tests end.
class WindowsSandbox : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (std::string problem = login_check::Sandbox::problem(); !problem.empty())
      GTEST_SKIP() << "no sandbox here: " << problem;
    fs::create_directory(path("work"));
    chmod(dir_.c_str(), 0711);
    chmod(path("work").c_str(), 0711);
  }
  // The wine prefix of every run, as a grading makes one for all its files.
  static const std::string& prefix() {
    static const struct Prefix {
      std::string folder, path;
      Prefix() {
        char name[] = "/tmp/login_check_wine_XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("cannot make a folder in /tmp");
        folder = name;
        chmod(name, 0711);  // the sandbox's user reads the prefix through it
        path = login_check::cached_wine_prefix(env("LOGIN_CHECK_WINE"), folder + "/template");
      }
      ~Prefix() { fs::remove_all(folder); }
    } made;
    return made.path;
  }
  static login_check::SandboxRun run(
      const std::string& file, const std::string& input, const std::string& work,
      const std::vector<std::pair<std::string, std::string>>& beside = {}) {
    login_check::SandboxLimits limits;
    limits.wall = std::chrono::seconds(120);
    login_check::Sandbox sandbox(0, env("LOGIN_CHECK_WINE"), prefix(), limits);
    return sandbox.run(file, true, input, work, beside);
  }
};

// What a Windows build writes is all a run shows: wine's own complaints
// (fontconfig's, finding no configuration in the sandbox) are not there.
TEST_F(WindowsSandbox, ShowsOnlyWhatTheBuildWrote) {
  login_check::SandboxRun result =
      run(exe("t_plain"), "wrong\r\n", path("work"),
          {{env("LOGIN_CHECK_WINDOWS_BUILDS") + "/libcrypto-3-x64.dll", "libcrypto-3-x64.dll"}});
  EXPECT_EQ(result.out, kTitle + kPrompt + kDenied);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_empty(path("work")));
}

// A Windows file that tries to keep memory in the kernel by raw Linux
// system calls, graded as root and as an ordinary user: the calls wine
// does not need are not there, names in its memory folders are held by
// how many each may hold, and what the others keep is held by the memory
// cgroup of the run, where there is one (as an ordinary user there is
// none here: no bound is stated for them).
class WindowsKernelMemory : public WindowsSandbox,
                            public testing::WithParamInterface<test::KernelCase> {};

TEST_P(WindowsKernelMemory, IsRefusedOrHeldByTheRunsCgroup) {
  const test::KernelRoute& route = GetParam().route;
  const bool as_user = GetParam().as_user;
  if (as_user && geteuid() != 0) GTEST_SKIP() << "the tests run as an ordinary user already";
  const bool cgroup = !as_user && login_check::Sandbox::memory_cap().starts_with("a memory cgroup");
  if (!route.refused_wine && !route.names && !cgroup)
    GTEST_SKIP() << "no memory cgroup here, and wine needs the calls of " << route.route
                 << ": what they keep is bounded only by the per-process limits";
  const std::string input = std::string(route.route) + "\r\n";
  login_check::SandboxRun result;
  if (as_user) {
    // A user of this test's own, given the scratch folder, grading
    // through the grader's sandbox as staff do.
    const auto id = static_cast<uid_t>(1'820'000'000u + static_cast<unsigned>(getpid()) % 100000u);
    ASSERT_EQ(chown(path("work").c_str(), id, id), 0);
    test::RunOptions options;
    options.args = {"--reuid=" + std::to_string(id),
                    "--regid=" + std::to_string(id),
                    "--clear-groups",
                    "--",
                    LOGIN_CHECK_SANDBOX_RUN,
                    path("work"),
                    env("LOGIN_CHECK_KERNEL_MEMORY"),
                    env("LOGIN_CHECK_WINE"),
                    prefix()};
    options.timeout = std::chrono::seconds(300);
    test::RunResult ran = test::run("/usr/bin/setpriv", input, options);
    result.out = ran.out;
    result.err = ran.err;
  } else {
    result = run(env("LOGIN_CHECK_KERNEL_MEMORY"), input, path("work"));
  }
  test::KernelHeld said = test::kernel_held(result.out);
  if (route.refused_wine) {
    EXPECT_EQ(said.held, 0) << result.out << result.err;
    EXPECT_EQ(said.error, ENOSYS) << result.out << result.err;
  } else if (route.names) {
    EXPECT_EQ(said.error, ENOSPC) << result.out << result.err;
    EXPECT_LE(static_cast<std::size_t>(said.held),
              login_check::kernel_memory_bound(login_check::kernel_limits({}, true), true));
  } else if (said.held >= 0) {
    // Else the cgroup ended it before it could say.
    EXPECT_LE(static_cast<std::size_t>(said.held), login_check::SandboxLimits{}.wine_total_memory)
        << result.out;
  }
  EXPECT_TRUE(fs::is_empty(path("work")));
}

INSTANTIATE_TEST_SUITE_P(Routes, WindowsKernelMemory, testing::ValuesIn(test::kernel_cases()),
                         test::kernel_case_name<testing::TestParamInfo<test::KernelCase>>);

}  // namespace
