// login_check_grade over a folder of handed-back files, as staff run it:
// rows, runs in the sandbox, interrupts, and what a killed grader left.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "grading/course.h"
#include "grading/parts.h"
#include "sandbox/sandbox.h"
#include "support/fixtures.h"
#include "support/grading.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/sets.h"

namespace {

namespace fs = std::filesystem;
using login_check::NamedSet;
using test::block_of;
using test::kSets;
using test::replace_once;

// The grader over a folder of handed-back files, as staff run it.
class GradeHandedBack : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    chmod(dir_.c_str(), 0711);
    test::lay_out_course(dir_, test::kSetNames);
  }
  // The grader over this fixture's folders, then `extra`; with `tmp`, its
  // scratch folders go there (env TMPDIR=tmp login_check_grade ...).
  std::vector<std::string> grader(const std::string& tmp = {},
                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> command = {test::tool("login_check_grade"),
                                        "--sets",
                                        path("sets"),
                                        "--submissions",
                                        path("subs"),
                                        "--delivery",
                                        path("delivery")};
    if (!tmp.empty()) command.insert(command.begin(), {"/usr/bin/env", "TMPDIR=" + tmp});
    command.insert(command.end(), extra.begin(), extra.end());
    return command;
  }
  static test::RunResult run_command(const std::vector<std::string>& command,
                                     test::RunOptions options = {}) {
    options.args.assign(command.begin() + 1, command.end());
    options.timeout = std::chrono::seconds(120);
    return test::run(command.front(), "", options);
  }
  test::RunResult grade(const std::vector<std::string>& extra = {}) {
    return run_command(grader({}, extra));
  }
  // Grades as staff usually do, as an ordinary user: run as root, as a user
  // of this test's own, user(); either way with a scratch folder tmp/.
  static uid_t user() { return 1'800'000'000u + static_cast<uid_t>(getpid()) % 100000u; }
  // With `cgroup`, the grader starts in that cgroup (root moves it there).
  test::RunResult grade_as_user(const std::vector<std::string>& extra,
                                test::RunOptions options = {}, const std::string& cgroup = {}) {
    fs::create_directory(path("tmp"));
    std::vector<std::string> command = grader(path("tmp"), extra);
    if (geteuid() == 0) {
      std::string id = std::to_string(user());
      if (chown(path("tmp").c_str(), user(), user()) != 0) ADD_FAILURE() << "cannot chown tmp";
      command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                       "--clear-groups", "--"});
    }
    if (!cgroup.empty()) {
      command.insert(command.begin(),
                     {"/bin/sh", "-c", "echo $$ > \"$0\"/cgroup.procs && exec \"$@\"", cgroup});
    }
    return run_command(command, options);
  }
  // The cells of `name`'s row, without the name.
  static std::vector<std::string> cells(const std::string& table, const std::string& name) {
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(name + "\t", 0) != 0) continue;
      std::vector<std::string> found;
      std::istringstream fields(line.substr(name.size() + 1));
      for (std::string cell; std::getline(fields, cell, '\t');) found.push_back(cell);
      found.resize(5);
      return found;
    }
    return {};
  }
  // student_id, the file's verdict (of its run, for a script that is not a
  // build) and the details after how the file was found ("handed in as ...").
  static std::string row(const std::string& table, const std::string& name) {
    std::vector<std::string> found = cells(table, name);
    if (found.empty()) return "(no row)";
    std::string details = found[4];
    if (details.rfind("handed in as ", 0) == 0 && details.find("; ") != std::string::npos)
      details = details.substr(details.find("; ") + 2);
    // What a stand-in script did: the sandbox tests' files are scripts.
    std::string verdict = found[2];
    const std::string script = "not a build (run: ";
    if (verdict.rfind(script, 0) == 0)
      verdict = verdict.substr(script.size(), verdict.size() - script.size() - 1);
    return found[0] + "\t" + verdict + "\t" + details;
  }
  static std::string outcome(const std::string& table, const std::string& name) {
    std::vector<std::string> found = cells(table, name);
    return found.empty() ? "(no row)" : found[3];
  }
};

TEST_F(GradeHandedBack, GivesEachStudentTheirRow) {
  // t_plain: a build whose comparison always succeeds; t_nul: its own
  // build with the digest of t_bytes's password; t_bytes: a copy of
  // t_utf8's build; t_utf8: its build unchanged, in a folder of its own.
  fs::copy_file(LOGIN_CHECK_ALWAYS_IN_BUILD, path("subs/t_plain"));
  std::string changed = test::read_file(test::test_build("t_nul"));
  const auto& own = kSets[1].set.digest;
  const auto& other = kSets[2].set.digest;
  replace_once(changed, std::string(own.begin(), own.end()),
               std::string(other.begin(), other.end()));
  write("subs/t_nul", changed, 0755);
  fs::copy_file(test::test_build("t_utf8"), path("subs/t_bytes"));
  fs::create_directory(path("subs/t_utf8"));
  fs::copy_file(test::test_build("t_utf8"), path("subs/t_utf8/login_check"));
  // Not a student's file: named on standard error, escaped, and skipped.
  write("subs/\x1b[2Jnobody", "x", 0755);
  // A link is never followed, even alone in a student's folder.
  fs::create_directory(path("subs/t_empty"));
  fs::create_symlink(test::test_build("t_utf8"), path("subs/t_empty/login_check"));

  bool can_run = login_check::Sandbox::problem().empty();
#ifdef UNDER_ADDRESS_SANITIZER
  // The sanitizer's shadow memory does not fit under the sandbox's memory
  // limit, so sanitized test builds cannot run in it.
  can_run = false;
#endif
  test::RunResult result =
      grade(can_run ? std::vector<std::string>{} : std::vector<std::string>{"--no-run"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.rfind("name\tstudent_id\tanswer\tfile\toutcome\tdetails\n", 0), 0u);
  std::string id_plain = kSets[0].set.student_id;
  if (can_run) {
    EXPECT_EQ(row(result.out, "t_plain")
                  .rfind(id_plain + "\tlogs in with a wrong password\town build", 0),
              0u)
        << result.out;
    EXPECT_EQ(row(result.out, "t_nul")
                  .rfind(kSets[1].set.student_id +
                             "\tdenies\town build, with another digest in its block",
                         0),
              0u)
        << result.out;
    EXPECT_EQ(row(result.out, "t_utf8"),
              kSets[3].set.student_id +
                  "\tdenies\town build; against the build handed out to t_utf8: unchanged");
  }
  EXPECT_NE(row(result.out, "t_nul").find("now that of the password of t_bytes"), std::string::npos)
      << result.out;
  EXPECT_NE(
      row(result.out, "t_bytes")
          .find("the build of t_utf8 (copied); against the build handed out to t_utf8: unchanged"),
      std::string::npos)
      << result.out;
  // In no student's folder and no one's build: a row of its own, named
  // after it, escaped.
  EXPECT_EQ(outcome(result.out, "\\x1b[2Jnobody"), "not a build of this course") << result.out;
  EXPECT_NE(cells(result.out, "\\x1b[2Jnobody")[4].find("in no student's folder"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("t_empty/login_check: a symbolic link, not followed"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

TEST_F(GradeHandedBack, HostileAndUnknownFilesAreContainedAndReported) {
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  // Greets as another build would, with terminal control sequences; random
  // bytes; a script that hangs; one that crashes.
  write("subs/t_plain",
        "#!/bin/sh\nprintf '\\033[2J\\033]0;owned\\007Hi Student ID 12345678!\\nYou successfully "
        "logged in!!!\\n'\n",
        0755);
  std::string noise;
  for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919 + 13) & 0xff);
  write("subs/t_bytes", noise, 0755);
  write("subs/t_utf8", "#!/bin/sh\nsleep 1000\n", 0755);
  write("subs/t_nul", "#!/bin/sh\nkill -SEGV $$\n", 0755);
  test::RunResult result = grade({"--jobs", "2", "--timeout", "2"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(
      row(result.out, "t_plain")
          .rfind(kSets[0].set.student_id +
                     "\tgreets another identifier (12345678, no student of these sets)\tholds "
                     "the block of no known set",
                 0),
      0u)
      << result.out;
  // Random bytes are no program: said what they are, never run.
  EXPECT_EQ(row(result.out, "t_bytes")
                .rfind(kSets[2].set.student_id +
                           "\tnot run (no program among what was handed in)\thanded in: t_bytes "
                           "(data of no kind known here)",
                       0),
            0u)
      << result.out;
  EXPECT_EQ(row(result.out, "t_utf8").rfind(kSets[3].set.student_id + "\thung (", 0), 0u)
      << result.out;
  EXPECT_EQ(
      row(result.out, "t_nul")
          .rfind(kSets[1].set.student_id + "\tfails (killed by SIGSEGV, Segmentation fault)", 0),
      0u)
      << result.out;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

// A run past its deadline is run once more, alone and with four times as
// long, before it is called hung: a file only slow (a busy machine, here
// a sleep) is graded by what it does; one that never ends is reported
// with how long it ran, its CPU and the option that gives more time.
TEST_F(GradeHandedBack, ASlowFileIsRunOnceMoreBeforeItIsCalledHung) {
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  write("subs/t_plain",
        "#!/bin/sh\nsleep 3\nprintf 'Hi Student ID " + kSets[0].set.student_id +
            "!\\nYou successfully logged in!!!\\n'\n",
        0755);
  write("subs/t_utf8", "#!/bin/sh\nread word\nexec sleep 1000\n", 0755);
  test::RunResult result = grade({"--jobs", "2", "--timeout", "2"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(row(result.out, "t_plain")
                .rfind(kSets[0].set.student_id + "\tlogs in with a wrong password", 0),
            0u)
      << result.out;
  EXPECT_EQ(cells(result.out, "t_plain")[4].find("run again alone"), std::string::npos)
      << result.out;
  EXPECT_EQ(row(result.out, "t_utf8").rfind(kSets[3].set.student_id + "\thung (", 0), 0u)
      << result.out;
  EXPECT_TRUE(std::regex_search(cells(result.out, "t_utf8")[4],
                                std::regex("; ran past 2 s, and past 8 s when run again alone "
                                           "\\(with [0-9]+\\.[0-9] s of CPU\\); --timeout "
                                           "SECONDS gives each run longer")))
      << result.out;
}

// Nothing of the grader reaches a file, graded as root or as an ordinary
// user: not an environment variable (bubblewrap's first process, the
// sandbox's process 1, keeps what it was started with), not a descriptor it
// inherited. Either would show here as the identifier the file greets.
TEST_F(GradeHandedBack, NothingOfTheGraderReachesAFile) {
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  write("subs/t_plain",
        "#!/bin/sh\n"
        "env=$(tr '\\0' '\\n' < /proc/1/environ | sed -n 's/^LOGIN_CHECK_TEST_ID=//p')\n"
        "fd=$( (cat <&9) 2>/dev/null)\n"
        "printf 'Hi Student ID %s%s!\\n' \"$env\" \"$fd\"\n",
        0755);
  std::string inherited = write("inherited", "76543210", 0644);
  int fd = open(inherited.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 9), 9);
  close(fd);
  test::RunOptions options;
  options.env = {"LOGIN_CHECK_TEST_ID=87654321"};
  options.keep_fds = {9};
  for (bool as_user : {false, true}) {
    test::RunResult result = as_user ? grade_as_user({}, options) : run_command(grader(), options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(
        row(result.out, "t_plain").rfind(kSets[0].set.student_id + "\twrites something else\t", 0),
        0u)
        << (as_user ? "as a user: " : "as root: ") << result.out;
  }
  close(9);
}

// Staff usually grade as themselves, not as root: every file then runs as
// that one user. A file that forks without end is held to its own limit and
// starves neither the files graded beside it (one that was running when it
// started, one that starts while it holds its processes) nor the staff's
// own; and nothing outside a sandbox is read, written or left running.
TEST_F(GradeHandedBack, AsAnOrdinaryUserAForkBombStarvesNoOtherFile) {
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  std::string secret = write("roster.tsv", "ada\t01000001\tThe-Secret-1\n", 0644);
  std::string outside = "/tmp/login_check_written_" + std::to_string(getpid());
  auto greets = [](const NamedSet& set) {
    return "for i in 1 2 3 4 5; do /bin/true; done\nprintf 'Hi Student ID " + set.set.student_id +
           "!\\nYou successfully logged in!!!\\n'\n";
  };
  // Two jobs: t_bytes runs, t_nul ends at once, the bomb t_plain starts and
  // holds its processes until its deadline; then t_utf8 starts.
  write("subs/t_bytes", "#!/bin/sh\nsleep 1\n" + greets(kSets[2]), 0755);
  write("subs/t_nul", "#!/bin/sh\necho quick\n", 0755);
  // bash, unlike sh, keeps forking when a fork fails.
  write("subs/t_plain", "#!/bin/bash\nwhile :; do sleep 1000 & done 2>/dev/null\n", 0755);
  write("subs/t_utf8",
        "#!/bin/sh\ncat " + secret + "\necho x > " + path("written") + "; echo x > " + outside +
            "\n" + greets(kSets[3]),
        0755);
  // A run past --timeout is run once more, alone, with four times as long:
  // the bomb's shell, one process, cannot spend its 10 s of CPU in 8 s, so
  // its deadline ends it, not its CPU limit.
  test::RunResult result = grade_as_user({"--jobs", "2", "--timeout", "2"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Without a memory cgroup the bound the calls and the per-process
  // limits give is said, and the grader warns before it runs a file,
  // since under wine that bound is more than a machine has.
  if (result.err.find("memory capped: a memory cgroup per run") == std::string::npos) {
    EXPECT_NE(result.err.find("sized in bytes and in names, and the calls it is given keep at "
                              "most "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("warning: no memory cgroup can be made here, so what a Windows "
                              "file keeps in the kernel is not bounded"),
              std::string::npos)
        << result.err;
  }
  EXPECT_EQ(row(result.out, "t_plain").rfind(kSets[0].set.student_id + "\thung (", 0), 0u)
      << result.out;
  for (std::size_t i : {std::size_t{2}, std::size_t{3}}) {
    EXPECT_EQ(row(result.out, kSets[i].name)
                  .rfind(kSets[i].set.student_id + "\tlogs in with a wrong password", 0),
              0u)
        << result.out;
  }
  EXPECT_FALSE(fs::exists(path("written")));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::is_empty(path("tmp")));
  if (geteuid() == 0) {
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      struct stat st {};
      if (stat(entry.path().c_str(), &st) == 0 && st.st_uid == user()) ++left;
    }
    EXPECT_EQ(left, 0u) << "something of the files is still running";
  }
}

// Staff who cannot make a memory cgroup may be given one: an administrator
// makes a cgroup theirs (delegates it) and starts their shell in it. The
// grader then caps each run in a cgroup of its own under it, as it does as
// root, says so, and leaves the given cgroup as it found it.
TEST_F(GradeHandedBack, AsAnOrdinaryUserInADelegatedCgroupEachRunIsCapped) {
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  if (geteuid() != 0) GTEST_SKIP() << "only root can delegate a cgroup";
  std::ifstream self("/proc/self/cgroup");
  std::string own;
  for (std::string line; std::getline(self, line);) {
    // cgroup v1's memory hierarchy: "N:memory:/path" (or with others).
    std::size_t first = line.find(':'), second = line.find(':', first + 1);
    std::string controllers = line.substr(first + 1, second - first - 1);
    if (("," + controllers + ",").find(",memory,") != std::string::npos)
      own = "/sys/fs/cgroup/memory" + line.substr(second + 1);
  }
  if (own.empty() || access((own + "/memory.limit_in_bytes").c_str(), W_OK) != 0)
    GTEST_SKIP() << "no cgroup v1 memory hierarchy of this test's own to delegate from";
  std::string given = own + "/login_check_test_given." + std::to_string(getpid());
  ASSERT_EQ(mkdir(given.c_str(), 0755), 0) << given << ": " << std::strerror(errno);
  struct Remove {
    std::string dir;
    ~Remove() { rmdir(dir.c_str()); }
  } remove{given};
  for (const char* file : {"", "/cgroup.procs", "/tasks"}) {
    ASSERT_EQ(chown((given + file).c_str(), user(), user()), 0) << given << file;
  }
  // A script, not a test build: a sanitized build's shadow memory would
  // not fit the sandbox's address-space limit.
  write("subs/t_plain", "#!/bin/sh\necho ran\n", 0755);
  test::RunResult result = grade_as_user({}, {}, given);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("memory capped: a memory cgroup per run, of 512 MiB"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("warning: no memory cgroup"), std::string::npos) << result.err;
  EXPECT_EQ(
      row(result.out, "t_plain").rfind(kSets[0].set.student_id + "\twrites something else\t", 0),
      0u)
      << result.out;
  // Empty again: no run's cgroup is left in it, nor any process.
  EXPECT_EQ(rmdir(given.c_str()), 0) << given << ": " << std::strerror(errno);
}

// Files graded at once each run as they are: a run that starts while
// another file is being copied for its own run must not hold that copy open
// and keep it from running ("text file busy"). Large files, so that each
// copy takes a while; as staff grade, as an ordinary user.
TEST_F(GradeHandedBack, FilesGradedAtOnceEachRun) {
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  const std::string padding(std::size_t{16} << 20, '#');
  for (const NamedSet& set : kSets) {
    write("subs/" + set.name, "#!/bin/sh\necho " + set.name + "\nexit 0\n" + padding, 0755);
  }
  for (int round = 0; round < 10; ++round) {
    test::RunResult result = grade_as_user({"--jobs", "4"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const NamedSet& set : kSets) {
      EXPECT_EQ(
          row(result.out, set.name).rfind(set.set.student_id + "\twrites something else\t", 0), 0u)
          << result.out;
    }
  }
}

// Waits until a path whose name starts with `prefix` is somewhere under
// `dir`: the grader has reached the stage that makes it. What lies under
// `apart` does not count.
bool appears(const std::string& dir, const std::string& prefix, std::chrono::seconds within,
             const std::string& apart = {}) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (auto entry = fs::recursive_directory_iterator(dir, ec);
         !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
      if (entry->path() == apart) {
        entry.disable_recursion_pending();
        continue;
      }
      if (entry->path().filename().string().rfind(prefix, 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A zip that unpacks to about `mib` MiB of copies of t_plain's block,
// within the per-archive limits: it keeps the grader busy unpacking and
// looking.
void write_repeated_blocks_zip(const std::string& path, std::size_t mib = 200) {
  // Four random bytes after each copy, so that the zip compresses less than
  // the 100 times that would have it refused unread.
  std::mt19937 random(1);
  std::string copies;
  while (copies.size() < (std::size_t{4} << 20)) {
    copies += block_of(0);
    for (int i = 0; i < 4; ++i) copies += static_cast<char>(random());
  }
  struct archive* out = archive_write_new();
  archive_write_set_format_zip(out);
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "blocks");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0755);
  std::size_t times = mib / 4;
  archive_entry_set_size(entry, static_cast<la_int64_t>(copies.size() * times));
  ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK);
  for (std::size_t i = 0; i < times; ++i) archive_write_data(out, copies.data(), copies.size());
  archive_entry_free(entry);
  archive_write_close(out);
  archive_write_free(out);
}

// Copies of one block, zipped as a student can, are looked at in one pass
// whatever their number: the grading ends, and says what the file holds.
TEST_F(GradeHandedBack, AZipOfCopiesOfABlockIsGradedInOnePass) {
  write_repeated_blocks_zip(path("subs/t_plain.zip"), 32);
  test::RunResult result = grade({"--no-run"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(outcome(result.out, "t_plain"), "not a build of this course") << result.out;
  EXPECT_NE(cells(result.out, "t_plain")[4].find(
                "holds whole blocks of more than one build, or one more than once: t_plain ("),
            std::string::npos)
      << result.out;
  EXPECT_NE(cells(result.out, "t_plain")[4].find("times), and more not counted"), std::string::npos)
      << result.out;
}

// An interrupt in any stage: whatever the grader started is ended at once,
// not at its deadline, and the scratch folder (with any wine prefix) is
// taken back.
struct Interrupt {
  const char* what;
  int signal;
  bool running;  // in the sandbox's run; else while unpacking and looking
};
void PrintTo(const Interrupt& c, std::ostream* os) { *os << c.what; }
class GradeInterrupted : public GradeHandedBack, public testing::WithParamInterface<Interrupt> {};

TEST_P(GradeInterrupted, EndsEverythingAndLeavesNoScratchFolder) {
  const Interrupt& c = GetParam();
  if (c.running && !login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  if (c.running) {
    write("subs/t_plain", "#!/bin/sh\nsleep 1000\n", 0755);
  } else {
    write_repeated_blocks_zip(path("subs/t_plain.zip"));
  }
  fs::create_directory(path("tmp"));
  chmod(path("tmp").c_str(), 0711);
  std::vector<std::string> command = grader(
      path("tmp"), c.running ? std::vector<std::string>{} : std::vector<std::string>{"--no-run"});
  test::Session session(command.front(), test::Session::Kind::kPipes,
                        {command.begin() + 1, command.end()});
  session.close_input();
  // Running once the file's folder is there; unpacking once the first
  // numbered file is.
  ASSERT_TRUE(appears(path("tmp"), c.running ? "run." : "0", std::chrono::seconds(60)));
  kill(session.pid(), c.signal);
  ASSERT_TRUE(session.wait_exit(std::chrono::seconds(60)));
  EXPECT_EQ(session.term_signal(), c.signal);
  EXPECT_EQ(session.output(), "");
  EXPECT_TRUE(fs::is_empty(path("tmp")));
}

INSTANTIATE_TEST_SUITE_P(Stages, GradeInterrupted,
                         testing::Values(Interrupt{"Ctrl-C while a file hangs", SIGINT, true},
                                         Interrupt{"SIGTERM while a file hangs", SIGTERM, true},
                                         Interrupt{"SIGHUP while a file hangs", SIGHUP, true},
                                         Interrupt{"Ctrl-C while unpacking", SIGINT, false},
                                         Interrupt{"SIGTERM while unpacking", SIGTERM, false},
                                         Interrupt{"SIGHUP while unpacking", SIGHUP, false}),
                         test::name_of<testing::TestParamInfo<Interrupt>>);

// An interrupt while --merge writes its workbook and report: neither is
// left, complete or in part, and no temporary file either. A part of many
// rows keeps the grader writing long enough to be caught at it.
TEST_F(GradeHandedBack, AnInterruptedMergeLeavesNothing) {
  std::vector<login_check::NamedSet> sets = login_check::read_sets(path("sets"));
  login_check::Course course;
  course.students = sets.size();
  for (std::size_t r = 0; r < 100000; ++r) {
    course.rows.push_back({{"file_" + std::to_string(r), "", "", "not run (with --no-run)",
                            login_check::Outcome::kNeedsALook, "a file in no student's folder"},
                           sets.size() + r,
                           {},
                           {}});
  }
  fs::create_directory(path("out"));
  write("part", login_check::write_part(course, sets, {0, 1}, false, true));
  test::Session session(test::tool("login_check_grade"), test::Session::Kind::kPipes,
                        {"--merge", path("part"), "--xlsx", path("out/grades.xlsx"), "--html",
                         path("out/report.html")});
  session.close_input();
  ASSERT_TRUE(appears(path("out"), ".login_check_xlsx_", std::chrono::seconds(120)));
  kill(session.pid(), SIGTERM);
  ASSERT_TRUE(session.wait_exit(std::chrono::seconds(120)));
  EXPECT_EQ(session.term_signal(), SIGTERM);
  EXPECT_TRUE(fs::is_empty(path("out")));
}

// A merge killed outright (SIGKILL) while it writes each kind of file, the
// workbook in its scratch file and a page in its temporary beside where
// it goes, leaves what the next run removes: that run writes its outputs
// and nothing else is left in their folder.
TEST_F(GradeHandedBack, AMergeKilledWhileWritingIsCleanedUpAfterByTheNext) {
  std::vector<login_check::NamedSet> sets = login_check::read_sets(path("sets"));
  login_check::Course course;
  course.students = sets.size();
  for (std::size_t r = 0; r < 100000; ++r)
    course.rows.push_back({{"file_" + std::to_string(r), "", "", "not run (with --no-run)",
                            login_check::Outcome::kNeedsALook, "a file in no student's folder"},
                           sets.size() + r,
                           {},
                           {}});
  write("part", login_check::write_part(course, sets, {0, 1}, false, true));
  const std::vector<std::string> merge = {"--merge", path("part"),
                                          "--xlsx",  path("out/grades.xlsx"),
                                          "--html",  path("out/report.html")};
  for (const char* writing : {".login_check_xlsx_", "report.html.tmp-"}) {
    SCOPED_TRACE(writing);
    fs::remove_all(path("out"));
    fs::create_directory(path("out"));
    test::Session session(test::tool("login_check_grade"), test::Session::Kind::kPipes, merge);
    session.close_input();
    ASSERT_TRUE(appears(path("out"), writing, std::chrono::seconds(120)));
    kill(session.pid(), SIGKILL);
    ASSERT_TRUE(session.wait_exit(std::chrono::seconds(120)));
    EXPECT_FALSE(fs::is_empty(path("out")));  // what it left
    test::RunResult next = test::run_grader(merge);
    ASSERT_EQ(next.exit_code, 0) << next.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(path("out")))
      left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"grades.xlsx", "report.html"}));
  }
}

// A grader killed outright cannot clean up: the next one removes what it
// left, says so, and touches nothing of a grader still running.
TEST_F(GradeHandedBack, AGraderKilledMidRunIsCleanedUpAfterByTheNext) {
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  write("subs/t_plain", "#!/bin/sh\nsleep 1000\n", 0755);
  fs::create_directory(path("tmp"));
  chmod(path("tmp").c_str(), 0711);
  std::vector<std::string> command = grader(path("tmp"));
  test::Session killed(command.front(), test::Session::Kind::kPipes,
                       {command.begin() + 1, command.end()});
  killed.close_input();
  ASSERT_TRUE(appears(path("tmp"), "run.", std::chrono::seconds(60)));
  kill(killed.pid(), SIGKILL);
  ASSERT_TRUE(killed.wait_exit(std::chrono::seconds(60)));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(path("tmp"))) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  fs::remove(path("subs/t_plain"));
  fs::copy_file(test::test_build("t_plain"), path("subs/t_plain"));
  test::RunResult next = run_command(grader(path("tmp")));
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(next.err.find("removed " + left[0] +
                          ", the scratch folder of a grader that ended without removing it"),
            std::string::npos)
      << next.err;
  EXPECT_TRUE(fs::is_empty(path("tmp")));

  // A grader still running (on a file that hangs until its deadline) keeps
  // its folder while another grades.
  fs::create_directory(path("subs2"));
  fs::rename(path("subs/t_plain"), path("subs2/t_plain"));
  write("subs/t_nul", "#!/bin/sh\nsleep 1000\n", 0755);
  test::Session running(command.front(), test::Session::Kind::kPipes,
                        {command.begin() + 1, command.end()});
  running.close_input();
  ASSERT_TRUE(appears(path("tmp"), "run.", std::chrono::seconds(60)));
  std::vector<std::string> its;
  for (const auto& entry : fs::directory_iterator(path("tmp"))) its.push_back(entry.path());
  ASSERT_EQ(its.size(), 1u);
  std::vector<std::string> other = grader(path("tmp"), {"--no-run"});
  std::replace(other.begin(), other.end(), path("subs"), path("subs2"));
  test::RunResult beside = run_command(other);
  ASSERT_EQ(beside.exit_code, 0) << beside.err;
  EXPECT_EQ(beside.err.find("removed "), std::string::npos) << beside.err;
  EXPECT_TRUE(fs::exists(its[0]));
  kill(running.pid(), SIGINT);
  ASSERT_TRUE(running.wait_exit(std::chrono::seconds(60)));
  EXPECT_TRUE(fs::is_empty(path("tmp")));
}

// Run as root, the files run as users of no one: a scratch folder they
// cannot reach (TMPDIR under a private folder) refuses the grading at once,
// rather than every file being reported as failing.
TEST_F(GradeHandedBack, AScratchFolderTheSandboxCannotReachRunsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "an ordinary user's sandbox runs as that user";
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  fs::create_directories(path("private/tmp"));
  chmod(path("private").c_str(), 0700);
  fs::copy_file(path("delivery/t_plain"), path("subs/t_plain"));
  test::RunResult result = run_command(grader(path("private/tmp")));
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("cannot pass through " + path("private") + ", which holds"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::is_empty(path("private/tmp")));
}

// A Windows build handed back as its archive unpacks, the DLL beside it:
// graded, with that DLL compared too.
TEST_F(GradeHandedBack, AFolderMayHoldTheBuildAndItsDll) {
  write("delivery/libcrypto-3-x64.dll", "the DLL handed out", 0644);
  fs::create_directory(path("subs/t_utf8"));
  fs::copy_file(test::test_build("t_utf8"), path("subs/t_utf8/t_utf8.exe"));
  write("subs/t_utf8/libcrypto-3-x64.dll", "the DLL handed out", 0644);
  fs::create_directory(path("subs/t_bytes"));
  fs::copy_file(test::test_build("t_bytes"), path("subs/t_bytes/t_bytes.exe"));
  write("subs/t_bytes/libcrypto-3-x64.dll", "the DLL handed OUT", 0644);
  fs::create_directory(path("subs/t_nul"));
  fs::copy_file(test::test_build("t_nul"), path("subs/t_nul/t_nul.exe"));
  write("subs/t_nul/notes.txt", "not a DLL", 0644);
  test::RunResult result = grade({"--no-run"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(row(result.out, "t_utf8"),
            kSets[3].set.student_id +
                "\tnot run\town build; against the build handed out to t_utf8: unchanged; its "
                "libcrypto-3-x64.dll: unchanged");
  EXPECT_NE(row(result.out, "t_bytes").find("; its libcrypto-3-x64.dll: 3 bytes differ"),
            std::string::npos)
      << result.out;
  // Anything else beside the build is listed, never run.
  EXPECT_EQ(row(result.out, "t_nul"),
            kSets[1].set.student_id +
                "\tnot run\town build; against the build handed out to t_nul: unchanged; also "
                "handed in, not run: t_nul/notes.txt (text)");
}

// Whatever a student hands in, it is compared with the build they were
// given: a Windows file for a Linux build, a script for a Windows one.
TEST_F(GradeHandedBack, ComparesWithTheBuildHandedOutWhateverTheFileIs) {
  write("subs/t_utf8.exe", "MZ not a build", 0755);
  test::RunResult result = grade({"--no-run"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(row(result.out, "t_utf8")
                .find("holds the block of no known set; against the build handed out to "
                      "t_utf8: not a build: 0 bytes of the build's "),
            std::string::npos)
      << result.out;
  fs::remove(path("delivery/t_utf8"));
  result = grade({"--no-run"});
  EXPECT_NE(
      row(result.out, "t_utf8")
          .find("; no build t_utf8 or t_utf8.exe in " + path("delivery") + " to compare with"),
      std::string::npos)
      << result.out;
}

TEST_F(GradeHandedBack, IdentifiesOneFileFoundSomewhere) {
  test::RunResult result =
      test::run_grader({"--sets", path("sets"), "--identify", test::test_build("t_utf8"),
                        "--delivery", path("delivery")});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, test::test_build("t_utf8") + ": the build of t_utf8 (student_id " +
                            kSets[3].set.student_id +
                            "); against the build handed out to t_utf8: unchanged\n");
  // With another's digest: each identifier is said beside its own student.
  std::string changed = test::read_file(test::test_build("t_nul"));
  const auto& own = kSets[1].set.digest;
  const auto& other = kSets[2].set.digest;
  replace_once(changed, std::string(own.begin(), own.end()),
               std::string(other.begin(), other.end()));
  std::string file = write("found", changed, 0600);
  result = test::run_grader(
      {"--sets", path("sets"), "--identify", file, "--delivery", path("delivery")});
  EXPECT_NE(result.out.find("the build of t_nul (student_id " + kSets[1].set.student_id + ")"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("now that of the password of t_bytes (student_id " +
                            kSets[2].set.student_id + ")"),
            std::string::npos)
      << result.out;
  result = test::run_grader({"--sets", path("sets"), "--identify", test::fixture("roster.tsv")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, test::fixture("roster.tsv") + ": holds the block of no known set\n");
}

}  // namespace
