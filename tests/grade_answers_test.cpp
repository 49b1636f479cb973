// login_check_grade over the answers students typed, without a build.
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
#include <sstream>
#include <thread>

#include "base/digest.h"
#include "sets/params.h"
#include "staff/roster.h"
#include "staff/sha1.h"
#include "support/fixtures.h"
#include "support/grading.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/staff.h"

namespace {

namespace fs = std::filesystem;
using test::StaffTest;

// Grading a class from its sets and a private answers file, without a build.
class GradeTest : public StaffTest {
 protected:
  void SetUp() override {
    StaffTest::SetUp();
    std::string roster = write("roster.tsv", test::read_file(test::fixture("roster.tsv")));
    ASSERT_EQ(params({"--roster", roster, "--out-dir", path("sets")}).exit_code, 0);
  }
  test::RunResult grade(const std::string& answers) {
    return test::run_grader({"--sets", path("sets"), "--answers", answers});
  }
};

TEST_F(GradeTest, GradesEveryStudentAndNamesAnAnswerPassedOn) {
  // ada right, with spaces around it; brian wrong case; grace gave linus's
  // password; linus nothing; zoe has no set.
  std::string answers = write("answers.tsv", test::read_file(test::fixture("answers.tsv")));
  test::RunResult result = grade(answers);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The table is compared whole, which fixes the order of the rows and the empty cells. In ada's
  // row the two tabs after "logs in" enclose the empty file cell, and the last tab opens an empty
  // details cell.
  EXPECT_EQ(result.out,
            "name\tstudent_id\tanswer\tfile\toutcome\tdetails\n"
            "ada\t01000001\tlogs in\t\tsolved by the password\t\n"
            "brian\t01000002\tdoes not log in\t\tnot solved\t\n"
            "grace\t01000003\topens the build of linus\t\ta classmate's build or password\t\n"
            "linus\t01000004\tno answer\t\tnothing handed in\t\n");
  // A line that matches no set is reported by its number but does not stop the grading or change
  // the exit code. It is left out of the totals too: 1 + 1 + 1 + 1 makes the 4 students who have
  // sets.
  EXPECT_EQ(result.err, "login_check_grade: " + answers + ":7: names no set in " + path("sets") +
                            " (the line is not shown: it may hold an answer)\n"
                            "login_check_grade: 4 student(s); 1 solved by the password; 1 a "
                            "classmate's build or password; 1 not solved; 1 nothing handed in\n");
  // grace's row has to say whose password she gave without showing it, so the table is searched
  // for every password in the roster, not just the right answers.
  for (const auto& [name, password] : test::sample_roster_passwords()) {
    EXPECT_EQ(result.out.find(password), std::string::npos);
  }
}

// Points per outcome: a column after the outcome; an outcome the file
// gives no points (nothing handed in) or leaves to a person (not solved)
// keeps its cell empty, never 0, and the summary counts such rows.
TEST_F(GradeTest, GivesPointsPerOutcomeAndNeverAZeroUnasked) {
  std::string answers = write("answers.tsv", test::read_file(test::fixture("answers.tsv")));
  std::string points = write("points.tsv",
                             "\xef\xbb\xbf# outcome\tpoints\r\n"
                             "solved by the password\t10\r\n"
                             "a classmate's build or password\t0\r\n"
                             "\r\n"
                             "not solved\r\n");
  test::RunResult result =
      test::run_grader({"--sets", path("sets"), "--answers", answers, "--points", points});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "name\tstudent_id\tanswer\tfile\toutcome\tpoints\tdetails\n"
            "ada\t01000001\tlogs in\t\tsolved by the password\t10\t\n"
            "brian\t01000002\tdoes not log in\t\tnot solved\t\t\n"
            "grace\t01000003\topens the build of linus\t\ta classmate's build or password\t0\t\n"
            "linus\t01000004\tno answer\t\tnothing handed in\t\t\n");
  EXPECT_NE(result.err.find("; 2 row(s) without points\n"), std::string::npos) << result.err;
}

// A points file the grader cannot read whole stops it before anything is
// graded, naming the line and what was expected.
TEST_F(GradeTest, RefusesABadPointsFileByItsLine) {
  std::string answers = write("answers.tsv", test::read_file(test::fixture("answers.tsv")));
  const std::pair<const char*, const char*> kBad[] = {
      {"solved, trust me\t10\n",
       ":1: 'solved, trust me' is not an outcome; expected one of "
       "'solved by the password', "},
      {"not solved\t1\nnot solved\t2\n", ":2: 'not solved' is given twice"},
      {"not solved\tten\n",
       ":1: points 'ten': expected a whole number, or one with at most "
       "two decimals (4.5)"},
      {"not solved\t1,5\n", ":1: points '1,5': expected"},
      {"not solved\t1.255\n", ":1: points '1.255': expected"},
      {"not solved\t1\tmore\n", ":1: expected an outcome, a tab and its points, no more"},
  };
  for (const auto& [text, says] : kBad) {
    std::string points = write("points.tsv", text);
    test::RunResult result =
        test::run_grader({"--sets", path("sets"), "--answers", answers, "--points", points});
    EXPECT_NE(result.exit_code, 0) << text;
    EXPECT_EQ(result.out, "") << text;
    EXPECT_NE(result.err.find(points + says), std::string::npos) << text << result.err;
  }
}

// Each student's platforms: as the file names them, else the course's;
// a bad line or list stops the grader before anything is graded.
TEST_F(GradeTest, NamesEachStudentsPlatformsAfterTheIdentifier) {
  std::string answers = write("answers.tsv", test::read_file(test::fixture("answers.tsv")));
  std::string platforms = write("platforms.tsv", "# the roster's own\nada\twindows\n");
  test::RunResult result =
      test::run_grader({"--sets", path("sets"), "--answers", answers, "--platforms", platforms,
                        "--course-platforms", "linux,windows"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.substr(0, result.out.find("brian")),
            "name\tstudent_id\tplatform\tanswer\tfile\toutcome\tdetails\n"
            "ada\t01000001\twindows\tlogs in\t\tsolved by the password\t\n");
  EXPECT_NE(result.out.find("brian\t01000002\tlinux, windows\t"), std::string::npos) << result.out;
  const std::pair<std::vector<std::string>, std::string> kBad[] = {
      {{"--course-platforms", "macos"},
       "option --course-platforms: expected linux, windows or linux,windows, not macos"},
      {{"--course-platforms", "linux,linux"}, "option --course-platforms: expected"},
      {{"--platforms", write("bad.tsv", "ada\tlinux,mac\n")},
       "option --platforms: " + path("bad.tsv") +
           ":1: expected a student's name, a tab, and linux, windows or linux,windows"},
  };
  for (const auto& [options, says] : kBad) {
    std::vector<std::string> args = {"--sets", path("sets"), "--answers", answers};
    args.insert(args.end(), options.begin(), options.end());
    test::RunResult refused = test::run_grader(args);
    EXPECT_EQ(refused.exit_code, 2) << says;
    EXPECT_EQ(refused.out, "") << says;
    EXPECT_NE(refused.err.find(says), std::string::npos) << refused.err;
  }
}

// Blanks before the password, words after it and a CRLF line end must not turn a right answer into
// a wrong one.
TEST_F(GradeTest, ReadsEachAnswerAsTheBuildWould) {
  auto passwords = test::sample_roster_passwords();
  // grace's cell is empty and linus's holds only spaces: neither answered.
  std::string answers = write("answers.tsv", "ada\t  " + passwords["ada"] + " and more\nbrian\t" +
                                                 passwords["brian"] + "\r\ngrace\t\nlinus\t  \n");
  test::RunResult result = grade(answers);
  EXPECT_EQ(result.out,
            "name\tstudent_id\tanswer\tfile\toutcome\tdetails\n"
            "ada\t01000001\tlogs in\t\tsolved by the password\t\n"
            "brian\t01000002\tlogs in\t\tsolved by the password\t\n"
            "grace\t01000003\tno answer\t\tnothing handed in\t\n"
            "linus\t01000004\tno answer\t\tnothing handed in\t\n");
  // A name followed by a tab and nothing else is a valid line with an empty answer. Without the
  // tab it would have one field and the whole file would be refused, as the last test shows.
  EXPECT_NE(result.err.find("2 nothing handed in"), std::string::npos) << result.err;
}

// Saved from a spreadsheet, as tab- or comma-separated text: a right
// answer in a quoted cell logs in, and the header row is said to be one.
// ASCII text as a spreadsheet's "Unicode text" saves it: UTF-16 with its
// byte order mark, little- or big-endian.
std::string utf16(const std::string& ascii, bool little) {
  std::string bytes = little ? "\xff\xfe" : "\xfe\xff";
  for (char c : ascii) bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
  return bytes;
}

TEST_F(GradeTest, ReadsAnswersAsASpreadsheetSavedThem) {
  auto passwords = test::sample_roster_passwords();
  for (const char* name : {"answers.txt", "answers.csv", "unicode.txt", "unicode-be.txt"}) {
    SCOPED_TRACE(name);
    const std::string separator = std::string(name).ends_with(".csv") ? "," : "\t";
    const std::string text = "Name" + separator + "Answer\r\nada" + separator + "\"" +
                             passwords["ada"] + " \"\"I think\"\"\"\r\nbrian" + separator + "\"" +
                             passwords["brian"] + "\t,\"\r\n";
    const std::string form = name;
    std::string answers =
        write(name, form.starts_with("unicode") ? utf16(text, form == "unicode.txt")
                                                : "\xef\xbb\xbf" + text);
    test::RunResult result = grade(answers);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "name\tstudent_id\tanswer\tfile\toutcome\tdetails\n"
              "ada\t01000001\tlogs in\t\tsolved by the password\t\n"
              "brian\t01000002\tlogs in\t\tsolved by the password\t\n"
              "grace\t01000003\tno answer\t\tnothing handed in\t\n"
              "linus\t01000004\tno answer\t\tnothing handed in\t\n");
    EXPECT_NE(result.err.find(answers + ":1: a header row (Name, Answer), not a student"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("names no set"), std::string::npos) << result.err;
  }
}

// An answers file with its columns swapped puts answers where names go:
// none may reach the table or a message, nor anything a spreadsheet would
// take for a formula.
TEST_F(GradeTest, AnswersInTheNameColumnAreNeverShown) {
  auto passwords = test::sample_roster_passwords();
  std::string swapped =
      write("swapped.tsv", passwords["ada"] + "\tada\n" + passwords["brian"] + "\tbrian\n");
  // These passwords are acceptable as names and merely match no set, so the run still succeeds.
  // The line number has to be enough to find the line, since its text may be an answer.
  test::RunResult result = grade(swapped);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.find(passwords["ada"]), std::string::npos);
  EXPECT_EQ(result.err.find(passwords["ada"]), std::string::npos);
  EXPECT_NE(result.err.find(swapped + ":1: names no set"), std::string::npos) << result.err;

  // Unlike an unknown name, these make the grader refuse the file. The first four begin with a
  // character that can start a spreadsheet formula, the fifth carries a terminal escape sequence
  // and the last has a space inside. The loop variable is a std::string so that each literal can
  // be joined and searched for.
  for (std::string name : {"=HYPERLINK(\"x\")", "+1", "-1", "@SUM(A1)", "a\x1b[2Jb", "a b"}) {
    std::string bad = write("bad.tsv", name + "\tanswer\n");
    test::RunResult refused = grade(bad);
    EXPECT_EQ(refused.exit_code, 2) << name;
    EXPECT_EQ(refused.out, "") << name;
    EXPECT_EQ(refused.err.find(name), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(bad + ":1: the first field is not the name of a set"),
              std::string::npos)
        << refused.err;
  }
}

TEST_F(GradeTest, BadAnswersFileIsRefusedWholeWithEveryLineNamed) {
  std::string answers = write("answers.tsv",
                              "ada\tfirst-try\nbrian other-try\nada\tsecond-try\n"
                              "grace\tx\ty\n",
                              0644);
  test::RunResult result = grade(answers);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(
      result.err,
      "login_check_grade: warning: " + answers +
          " is open to others (mode 644); it holds passwords, so keep it private: chmod 600 " +
          answers + "\nlogin_check_grade: " + answers +
          ":2: expected 2 tab-separated fields (name, answer), found 1\nlogin_check_grade: " +
          answers + ":3: name ada is also on line 1\nlogin_check_grade: " + answers +
          ":4: expected 2 tab-separated fields (name, answer), found 3\nlogin_check_grade: " +
          answers + ": 3 bad line(s); nothing was graded\n");
  // EXPECT_EQ does not end the test, so if the wording above changes, this still tells whether the
  // repeated line's answer was shown.
  EXPECT_EQ(result.err.find("second-try"), std::string::npos);
}

}  // namespace
