// What a handed-back file's run says, from what it wrote and how it ended.
#include "inspect/handback.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/sets.h"

namespace {

using test::kSets;

// What a run says, from what the file wrote and how it ended.
struct Ran {
  // Labels the row; the verdict alone would not tell rows apart, since two of them expect the same
  // SIGSEGV text.
  const char* what;
  std::string out;
  // The rows put -1 here when term_signal names a signal; a run that ended by itself has its
  // status here and 0 there.
  int exit_code;
  int term_signal;
  bool timed_out;
  bool windows;
  std::string verdict;
  // Defaulted so that rows can leave it out. The last two set it to false, which turns exit status
  // 1 from a failure of the file into "not run".
  bool started = true;
};
// GoogleTest finds this by argument-dependent lookup and prints the description instead of the
// row's bytes, which in some rows hold terminal escapes.
void PrintTo(const Ran& c, std::ostream* os) { *os << c.what; }
class RunVerdict : public testing::TestWithParam<Ran> {};

TEST_P(RunVerdict, ComesFromOutputAndEnd) {
  const Ran& c = GetParam();
  login_check::RunResult result;
  result.out = c.out;
  result.exit_code = c.exit_code;
  result.term_signal = c.term_signal;
  result.timed_out = c.timed_out;
  // Each run is judged against the identifier of kSets[0]: a greeting with that one means the file
  // logged in, while the one of kSets[2] or an unknown one is reported as another identifier.
  EXPECT_EQ(login_check::run_verdict(result, c.started, c.windows, kSets[0].set.student_id, kSets),
            c.verdict);
}

// These are 71 bytes, more than a hung verdict quotes: that row expects the last 60, from " #2 RE"
// on, behind three dots, with the newline written as \x0a.
const std::string kStart =
    "Application #2 RE (Tavrel Assignment 4, Task 4).\nPlease enter password:";

INSTANTIATE_TEST_SUITE_P(
    Runs, RunVerdict,
    testing::Values(
        Ran{"denies", kStart + "Access denined!\n", 0, 0, false, false, "denies"},
        Ran{"logs in",
            kStart + "Hi Student ID " + kSets[0].set.student_id +
                "!\nYou successfully logged in!!!\n",
            0, 0, false, false, "logs in with a wrong password"},
        Ran{"logs in as a classmate",
            kStart + "Hi Student ID " + kSets[2].set.student_id +
                "!\nYou successfully logged in!!!\n",
            0, 0, false, false,
            "greets another identifier (" + kSets[2].set.student_id + ", t_bytes)"},
        Ran{"logs in as nobody of the class",
            kStart + "Hi Student ID 07654321!\nYou successfully logged in!!!\n", 0, 0, false, false,
            "greets another identifier (07654321, no student of these sets)"},
        Ran{"a greeting with no identifier", kStart + "Hi Student ID \x1b[2J!\n", 0, 0, false,
            false, "writes something else"},
        Ran{"nothing", "", 0, 0, false, false, "writes something else"},
        Ran{"exits 3", kStart, 3, 0, false, false, "fails (exit status 3)"},
        Ran{"a segmentation fault", kStart, -1, 11, false, false,
            "fails (killed by SIGSEGV, Segmentation fault)"},
        Ran{"a segmentation fault, as the sandbox reports it", kStart, 139, 0, false, false,
            "fails (killed by SIGSEGV, Segmentation fault)"},
        Ran{"a Windows file exiting 139", kStart, 139, 0, false, true, "fails (exit status 139)"},
        // Its CPU time used up: SIGXCPU, the soft limit's signal, as the
        // sandbox reports it (128 + 24) or as a signal.
        Ran{"out of CPU time", kStart, 152, 0, false, false,
            "fails (out of CPU time: it ran on without ending)"},
        Ran{"out of CPU time, as a signal", kStart, -1, 24, false, false,
            "fails (out of CPU time: it ran on without ending)"},
        // Statuses that mean the file could not start, said in words.
        Ran{"a Windows file whose DLL is missing", "", 53, 0, false, true,
            "fails (exit status 53: a DLL it needs was not found)"},
        Ran{"a Linux file whose library is missing", "", 127, 0, false, false,
            "fails (exit status 127: a library it needs was not found)"},
        Ran{"hung after its prompt", kStart, -1, 9, true, false,
            "hung (having written \"... #2 RE (Tavrel Assignment 4, Task 4).\\x0aPlease enter "
            "password:\")"},
        Ran{"hung writing nothing", "", -1, 9, true, false, "hung (having written nothing)"},
        Ran{"hung writing escapes", "\x1b]0;owned\x07", -1, 9, true, false,
            "hung (having written \"\\x1b]0;owned\\x07\")"},
        // Exit status 1 before any output is what wine's own failure looks
        // like, and a file's to fake: only the kernel's word that the file
        // was never opened makes it wine's.
        Ran{"windows exits 1 writing nothing", "", 1, 0, false, true, "fails (exit status 1)"},
        Ran{"wine never opened it", "", 1, 0, false, true,
            "not run (wine gave up before it opened the file, twice; run again)", false},
        Ran{"the sandbox never started it", "", 1, 0, false, false,
            "not run (the sandbox could not be set up, twice; run again)", false}),
    test::name_of<testing::TestParamInfo<Ran>>);

}  // namespace
