// Roster mode of login_check_params and login_check_verify, as staff use
// them between a private roster and a delivery they hand out.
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
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Fixture for the tests that run the command-line tools as child processes. Each test works in a
// scratch folder of its own: path gives a name inside it, and write makes a file there and returns
// its path, ready to be put on a command line.
class StaffTest : public test::ScratchDirTest {
 protected:
  // Runs the set tool and waits for it. The input becomes its standard input; the roster tests
  // leave it empty, and BadFiles passes a candidate password because --check reads one from there.
  test::RunResult params(const std::vector<std::string>& args, const std::string& input = "") {
    test::RunOptions options;
    options.args = args;
    return test::run(test::tool("login_check_params"), input, options);
  }
  // Runs the verifier with nothing on standard input. Tests that also need an environment, a file
  // size limit or another standard output fill in RunOptions themselves and call test::run.
  test::RunResult verify(const std::vector<std::string>& args) {
    test::RunOptions options;
    options.args = args;
    return test::run(test::tool("login_check_verify"), "", options);
  }
};

// Goes over the result twice: once over the files in the folder, to find passwords and strays, and
// once over the students, to check what each set holds.
TEST_F(StaffTest, RosterGivesOneWholeSetPerStudent) {
  std::string roster = write("roster.tsv", test::read_file(test::fixture("roster.tsv")));
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The whole of standard error is compared, so an unexpected warning fails the test just as a
  // wrong count does.
  EXPECT_EQ(result.err, "login_check_params: wrote 4 sets to " + path("sets") + "\n");
  EXPECT_EQ(result.out, "");
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(path("sets"))) {
    ++files;
    std::string text = test::read_file(entry.path());
    // Each file is searched for the passwords of all students, not only its own student's, so a
    // set that carried a classmate's password would be found too.
    for (const auto& [name, password] : test::sample_roster_passwords()) {
      EXPECT_EQ(text.find(password), std::string::npos) << "a password in " << entry.path();
    }
  }
  // Four files for four students: a temporary left in the folder would make it five. The size
  // check after it keeps the loops over the passwords from passing on an empty list.
  EXPECT_EQ(files, 4u);
  ASSERT_EQ(test::sample_roster_passwords().size(), 4u);
  for (const auto& [name, password] : test::sample_roster_passwords()) {
    SCOPED_TRACE(name);
    login_check::ParamSet set = login_check::read_params_file(path("sets/" + name + ".params"));
    // A set keeps the SHA-1 digest of the password and not the password, so the test recomputes it
    // from the known one.
    EXPECT_EQ(set.digest, login_check::sha1_of(password));
    // brian's two lengths are expected exactly, and for linus only the offset. The others have to
    // fall in the inclusive ranges 21 to 65 and 63 to 126; linus's 21 is the lowest value allowed,
    // so he goes through the range checks as well.
    if (name == "brian") {
      EXPECT_EQ(set.digest_offset, 40u);
      EXPECT_EQ(set.trailing_length, 90u);
    } else {
      if (name == "linus") {
        EXPECT_EQ(set.digest_offset, 21u);
      }
      EXPECT_GE(set.digest_offset, 21u);
      EXPECT_LE(set.digest_offset, 65u);
      EXPECT_GE(set.trailing_length, 63u);
      EXPECT_LE(set.trailing_length, 126u);
    }
  }
  // The identifier is compared as text: read as a number, 01000001 would lose its leading zero.
  EXPECT_EQ(login_check::read_params_file(path("sets/ada.params")).student_id, "01000001");
}

// The open mode draws a warning only: the sets are written and the exit status stays 0. The same
// roster line in a file of mode 600 then has to pass without one.
TEST_F(StaffTest, RosterOthersCanReadDrawsAWarning) {
  std::string roster = write("roster.tsv", "ada\t01000001\tAnyone-Can-Read1\n", 0644);
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find("warning: " + roster + " is open to others (mode 644)"),
            std::string::npos)
      << result.err;
  // This run writes to the folder the first one filled. It does not clash, because ada's line is
  // the same and her set is kept.
  std::string kept_private = write("private.tsv", "ada\t01000001\tAnyone-Can-Read1\n", 0600);
  EXPECT_EQ(params({"--roster", kept_private, "--out-dir", path("sets")}).err.find("warning"),
            std::string::npos);
}

// One roster the set tool must refuse, with the complaints it must give. The errors are in line
// order and leave out the good lines.
struct BadRoster {
  const char* what;
  std::string text;
  std::vector<std::string> errors;  // each line's message, after "roster.tsv:"
  bool password_left_out = false;   // the refusal then says how to draw one
};
// googletest finds this by the argument's type and uses it to print a parameter. Without it, a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadRoster& c, std::ostream* os) { *os << c.what; }
// StaffTest is also used by plain tests, so the parameter comes from WithParamInterface here
// instead of from the fixture itself.
class RosterErrors : public StaffTest, public testing::WithParamInterface<BadRoster> {};

// The roster is read to its end before anything is decided: every bad line is reported in one run,
// and one bad line is enough to refuse the good ones with it.
TEST_P(RosterErrors, NameEveryBadLineAndWriteNothing) {
  const BadRoster& c = GetParam();
  std::string roster = write("roster.tsv", c.text);
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 2);
  // One line per bad line, each starting as given, then the verdict.
  std::vector<std::string> lines;
  // Standard error is split into lines, so that the count of messages can be checked as well as
  // their text.
  std::istringstream err(result.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  // Has to be an ASSERT: the loop below indexes lines by the expected errors and would run past
  // the end if the tool printed fewer. The extra one is the verdict.
  ASSERT_EQ(lines.size(), c.errors.size() + 1) << result.err;
  for (std::size_t i = 0; i < c.errors.size(); ++i) {
    // rfind with position 0 returns 0 only when the line starts with the text. That lets the table
    // give just the start of a message, as in "2: name test is kept".
    EXPECT_EQ(lines[i].rfind("login_check_params: " + roster + ":" + c.errors[i], 0), 0u)
        << lines[i];
  }
  // The verdict counts bad lines, not roster lines: the last row of the table has three lines of
  // which two are bad, so it expects "2 bad line(s)". The hint about --draw is expected only where
  // a bad line lacks its password.
  EXPECT_EQ(lines.back(), "login_check_params: " + roster + ": " + std::to_string(c.errors.size()) +
                              " bad line(s); the roster was refused and nothing was written" +
                              (c.password_left_out ? "; to draw the passwords left out, add "
                                                     "--draw LEVEL --passwords FILE"
                                                   : ""));
  // The output folder must not exist either: the refusal comes before it is made.
  EXPECT_FALSE(fs::exists(path("sets")));
  // Messages go to a terminal or a log, so they must not quote the password of the line they
  // complain of. A new row gets this check only if its password is one of these two words.
  for (const char* secret : {"Secret-One", "Secret-Two"}) {
    EXPECT_EQ(result.err.find(secret), std::string::npos) << "a password in the errors";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RosterErrors,
    testing::Values(
        BadRoster{"too few fields",
                  "ada\t01000001\n",
                  {"1: expected 3 to 5 tab-separated fields (name, student_id, password, and "
                   "optionally digest_offset and trailing_length), found 2"},
                  true},
        BadRoster{"spaces instead of tabs",
                  "ada 01000001 Secret-One\n",
                  {"1: expected 3 to 5 tab-separated fields (name, student_id, password, and "
                   "optionally digest_offset and trailing_length), found 1; fields are separated "
                   "by tabs, not spaces"}},
        BadRoster{"header without '#'",
                  "name\tstudent_id\tpassword\nada\t01000001\tSecret-One\n",
                  {"1: student_id must be exactly eight digits; a header line must start with "
                   "'#'"}},
        BadRoster{"names the build could not have",
                  "all\t01000001\tSecret-One\ntest\t01000002\tSecret-Two\n"
                  "login_check_gen\t01000003\tSecret-3\nada\t01000004\tSecret-4\n",
                  {"1: name all is kept (by CMake, by Windows for a device or by a target of "
                   "this project), in any case; choose another",
                   "2: name test is kept", "3: name login_check_gen is kept"}},
        // Each would fail somewhere: a Windows device, a developer preset's
        // own target, a name that differs from another only in case (one
        // file on Windows), and one a spreadsheet or a shell takes for
        // something else.
        BadRoster{"names that collide on another system or preset",
                  "CON\t01000001\tSecret-1\nnul\t01000002\tSecret-2\nCom1\t01000003\tSecret-3\n"
                  "tools_test\t01000004\tSecret-4\nALL\t01000005\tSecret-5\n"
                  "ada\t01000006\tSecret-6\nAda\t01000007\tSecret-7\n"
                  "-ada\t01000008\tSecret-8\n",
                  {"1: name CON is kept", "2: name nul is kept", "3: name Com1 is kept",
                   "4: name tools_test is kept", "5: name ALL is kept",
                   "7: name Ada is also on line 6 (names that differ only in case count as the "
                   "same)",
                   "8: name must be 1 to 100 letters, digits, '_' or '-', not starting with "
                   "'-'"}},
        BadRoster{"empty password cell",
                  "ada\t01000001\t\t30\n",
                  {"1: the password is empty (a blank cell?); its build would accept empty "
                   "input"},
                  true},
        BadRoster{"bad name",
                  "ada.b\t01000001\tSecret-One\n",
                  {"1: name must be 1 to 100 letters, digits, '_' or '-'"}},
        BadRoster{"bad identifier",
                  "ada\t1000001\tSecret-One\n",
                  {"1: student_id must be exactly eight digits"}},
        BadRoster{"space in the password",
                  "ada\t01000001\tSecret One\n",
                  {"1: the password holds a whitespace character and could never be typed as "
                   "one word"}},
        BadRoster{"bad offset",
                  "ada\t01000001\tSecret-One\t-5\n",
                  {"1: digest_offset must be a whole number from 0 to 1000000"}},
        BadRoster{"duplicate name",
                  "ada\t01000001\tSecret-One\nada\t01000002\tSecret-Two\n",
                  {"2: name ada is also on line 1"}},
        BadRoster{"duplicate identifier",
                  "# header\nada\t01000001\tSecret-One\r\nbob\t01000001\tSecret-Two\r\n",
                  {"3: student_id 01000001 is also on line 2"}},
        BadRoster{"duplicate password",
                  "ada\t01000001\tSecret-One\n\nbob\t01000002\tSecret-One\n",
                  {"3: the password is the same as on line 1 (the two students would share an "
                   "answer)"}},
        BadRoster{"every bad line is named",
                  "ada\t0100000x\tSecret-One\nbob\t01000002\tSecret-Two\ncy\t01000003\n",
                  {"1: student_id must be exactly eight digits", "3: expected 3 to 5"},
                  true}),
    test::name_of<testing::TestParamInfo<BadRoster>>);

// A comment and a blank line are both skipped, which leaves no rows. That is refused with exit
// status 2 instead of succeeding with nothing to write.
TEST_F(StaffTest, EmptyRosterIsRefused) {
  std::string roster = write("roster.tsv", "# nobody yet\n\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_params: " + roster + ": no students in the roster\n");
}

// Sets whose builds may already be in students' hands: running the roster
// again, say for a late student, must not draw them anew.
TEST_F(StaffTest, RosterRunAgainKeepsTheSetsAlreadyMade) {
  std::string roster =
      write("roster.tsv", "ada\t01000001\tSecret-One\nbob\t01000002\tSecret-Two\n");
  // Neither line gives an offset or a length, so the tool draws them. A set made again would
  // therefore be likely to differ, and comparing the bytes below shows that it was left alone.
  ASSERT_EQ(params({"--roster", roster, "--out-dir", path("sets")}).exit_code, 0);
  std::string ada = test::read_file(path("sets/ada.params"));
  std::string bob = test::read_file(path("sets/bob.params"));
  // bob's line gains a trailing tab, which makes an empty offset cell. It has to count as no
  // offset given, or his set, whose offset was drawn, would be taken for one that differs from the
  // roster.
  write("roster.tsv",
        "ada\t01000001\tSecret-One\nbob\t01000002\tSecret-Two\t\ncy\t01000003\tSecret-3\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 0);
  // The summary counts new and kept sets apart and uses the singular for one: "1 set" but "2
  // sets".
  EXPECT_EQ(result.err,
            "login_check_params: wrote 1 set to " + path("sets") + "; kept 2 sets already there\n");
  EXPECT_EQ(test::read_file(path("sets/ada.params")), ada);
  EXPECT_EQ(test::read_file(path("sets/bob.params")), bob);
  EXPECT_EQ(login_check::read_params_file(path("sets/cy.params")).student_id, "01000003");
}

// One way in which a set already in the folder can disagree with the roster that is run over it.
struct Clash {
  const char* what;
  // Empty for the row where the file is overwritten with text that is not a set; the roster line
  // is then an ordinary one for ada.
  std::string
      ada_line;  // the roster's line for ada, whose set was made from "ada 01000001 Secret-One 30"
  std::string problem;  // after "<sets>/ada.params"
};
void PrintTo(const Clash& c, std::ostream* os) { *os << c.what; }
class RosterClashes : public StaffTest, public testing::WithParamInterface<Clash> {};

// First makes ada's set at offset 30, then runs a roster that disagrees with it or finds the file
// spoiled. The tool must neither overwrite the set nor write the others around it.
TEST_P(RosterClashes, RefuseTheRosterAndTouchNothing) {
  std::string roster = write("roster.tsv", "ada\t01000001\tSecret-One\t30\n");
  ASSERT_EQ(params({"--roster", roster, "--out-dir", path("sets")}).exit_code, 0);
  std::string ada = path("sets/ada.params");
  // Done after the first run, so the tool meets a file under the right name that it cannot read as
  // a set.
  if (GetParam().ada_line.empty()) write("sets/ada.params", "notes, not a set\n");
  // Read after the possible overwrite, so that the last comparison is with what the refused run
  // found there.
  std::string before = test::read_file(ada);
  std::string line =
      GetParam().ada_line.empty() ? "ada\t01000001\tSecret-One" : GetParam().ada_line;
  write("roster.tsv", "bob\t01000002\tSecret-Two\n" + line + "\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 2);
  // Two messages: one names the file, what differs and the roster line, the other gives the count
  // and says that nothing was written. The row's problem is put right after the file name, so it
  // begins with its own colon.
  EXPECT_EQ(result.err, "login_check_params: " + ada + GetParam().problem +
                            " (roster line 2); remove it to make the set anew\n"
                            "login_check_params: " +
                            roster + ": 1 set in " + path("sets") +
                            " differs from the roster; nothing was written\n");
  EXPECT_EQ(test::read_file(ada), before);
  EXPECT_FALSE(fs::exists(path("sets/bob.params")));
}

// Each of the first three rows changes one thing from "ada 01000001 Secret-One 30". The first two
// also leave the offset out, which does not count as a difference from the stored 30. In the last
// row the trouble is found while reading the file, so the problem starts with that file's line
// number.
INSTANTIATE_TEST_SUITE_P(Table, RosterClashes,
                         testing::Values(Clash{"another identifier", "ada\t01000009\tSecret-One",
                                               ": holds student_id 01000001, not 01000009"},
                                         Clash{"another password", "ada\t01000001\tSecret-1",
                                               ": holds the digest of another password"},
                                         Clash{"another offset", "ada\t01000001\tSecret-One\t31",
                                               ": has digest_offset 30, not 31"},
                                         Clash{"not a set", "", ":1: expected 'key = value'"}),
                         test::name_of<testing::TestParamInfo<Clash>>);

TEST_F(StaffTest, RosterThatCannotBeWrittenWholeWritesNothing) {
  // Every set fits under the limit but bob's.
  std::string roster = write("roster.tsv",
                             "ada\t01000001\tSecret-One\nbob\t01000002\tSecret-Two\t100000\n"
                             "cy\t01000003\tSecret-3\n");
  test::RunOptions options;
  // Neither folder of this path exists yet, so the tool has to make two and, on failure, take both
  // away again.
  options.args = {"--roster", roster, "--out-dir", path("course/sets")};
  // bob's offset of 100000 makes his set far larger than these 4096 bytes, so writing it fails
  // with the system's "File too large". His line is the middle one: a good set comes before it and
  // another after.
  options.file_size_limit = 4096;
  test::RunResult result = test::run(test::tool("login_check_params"), "", options);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_params: " + path("course/sets/bob.params") +
                            ": cannot write: File too large\n");
  // Looking for the upper folder is enough: if it is gone, then so are the folder inside it and
  // any set written before the failure.
  EXPECT_FALSE(fs::exists(path("course")));
}

TEST_F(StaffTest, RosterOutDirIsMadeWithItsParents) {
  std::string roster = write("roster.tsv", "ada\t01000001\tSecret-One\n");
  // Three levels are missing, and the path ends in a slash, as a shell's completion leaves it.
  test::RunResult result = params({"--roster", roster, "--out-dir", path("course/2027/sets/")});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::is_regular_file(path("course/2027/sets/ada.params")));
  // A plain file stands where a folder is needed. The message has to name that file as well as the
  // whole path, because it is the part that is in the way.
  std::string file = write("notes", "not a folder\n");
  result = params({"--roster", roster, "--out-dir", file + "/sets"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_params: option --out-dir: cannot use " + file +
                            "/sets: " + file + " is not a directory\n");
  // Empty, it would name the current folder, or with a slash the root.
  result = params({"--roster", roster, "--out-dir="});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err,
            "login_check_params: option --out-dir: expected a value, got an empty one\n");
}

// Such a password is good on Linux, so it draws a warning with its line number and the set is
// still written.
TEST_F(StaffTest, RosterPasswordWithCtrlZIsWrittenWithAWarning) {
  // A hex escape takes every hex digit that follows it. Here the Z ends it, so \x1a is one byte; a
  // letter from a to f in its place would become part of the escape and change the byte.
  std::string roster =
      write("roster.tsv", "ada\t01000001\tSecret-One\nbob\t01000002\tCtrl\x1aZ-2\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The comparison covers all of standard error, which also shows that the warning does not repeat
  // the password it is about.
  EXPECT_EQ(result.err, "login_check_params: warning: " + roster +
                            ":2: the password holds a Ctrl-Z byte (0x1A), which ends piped or "
                            "redirected input on Windows: a Windows build could not be given it "
                            "that way\nlogin_check_params: wrote 2 sets to " +
                            path("sets") + "\n");
}

// Spreadsheets and some editors start a file with a byte-order mark.
TEST_F(StaffTest, RosterWithAByteOrderMarkIsRead) {
  // If the mark were not skipped, the first line would not begin with '#': the header would be
  // read as a student and the roster refused.
  std::string roster =
      write("roster.tsv", "\xEF\xBB\xBF# name\tstudent_id\tpassword\nada\t01000001\tSecret-One\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::is_regular_file(path("sets/ada.params")));
}

// Students without a password in the roster get one drawn at the level the
// staff choose; every password goes to a private file that serves as the
// verifier's roster.
struct Draw {
  const char* what;
  // Given to --draw as it is, and looked for again in the tool's report.
  std::string level;
  std::function<bool(const std::string&)> fits;  // a drawn password of the level
};
void PrintTo(const Draw& c, std::ostream* os) { *os << c.what; }
// Runs the same roster at each level, so the rows differ only in the shape the drawn passwords
// must have.
class DrawLevels : public StaffTest, public testing::WithParamInterface<Draw> {};

// Follows a drawn password through all the places it reaches: the private file must hold it, the
// set must hold its digest, and standard error must not show it.
TEST_P(DrawLevels, DrawForTheMissingAndWriteThemPrivately) {
  const Draw& c = GetParam();
  // The ways a roster can treat the password: ada's line ends before it, brian's gives it, and
  // grace's leaves the cell empty because an offset of 30 follows. Two are therefore drawn.
  std::string roster = write("roster.tsv",
                             "# name\tstudent_id\tpassword\nada\t01000001\nbrian\t01000002\tGiven-"
                             "Pw1\ngrace\t01000003\t\t30\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets"), "--draw", c.level,
                                   "--passwords", path("pw.tsv")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("drew 2 password(s) at level " + c.level), std::string::npos)
      << result.err;
  // The report also tells staff how many candidates the level has and how long trying them all
  // would take. The figures are left out of the test, which looks only for the wording.
  EXPECT_NE(result.err.find(" candidates: all tried in "), std::string::npos) << result.err;
  struct stat st {};
  ASSERT_EQ(stat(path("pw.tsv").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode holds beside the permissions. Only the owner
  // may read or write the file, as it holds every password in the clear.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The file is read with the parser used for rosters, because it has to serve as one: the
  // verifier takes it with --roster.
  login_check::Roster drawn =
      login_check::parse_roster(test::read_file(path("pw.tsv")), path("pw.tsv"));
  // front is reached only if the assertion fails, since googletest evaluates the streamed part on
  // failure alone. That matters, as calling it on an empty vector is undefined.
  ASSERT_TRUE(drawn.errors.empty()) << drawn.errors.front();
  // Has to stop the test when it fails, because the next lines take rows 1 and 2 by index. The
  // rows are in roster order.
  ASSERT_EQ(drawn.rows.size(), 3u);
  EXPECT_EQ(drawn.rows[1].password, "Given-Pw1");
  // The offset given for grace has to be carried over, or a later run with this file as the roster
  // would have lost it.
  EXPECT_EQ(drawn.rows[2].digest_offset, std::optional<std::size_t>(30));
  for (const login_check::RosterRow& row : drawn.rows) {
    // The set and the passwords file are written by the same run but separately. Comparing the
    // digests shows that each student's two records belong together.
    EXPECT_EQ(login_check::read_params_file(path("sets/" + row.name + ".params")).digest,
              login_check::sha1_of(row.password))
        << row.name;
    // brian's password was given, so it need not have the shape of the level; the other two were
    // drawn.
    if (row.name != "brian") {
      EXPECT_TRUE(c.fits(row.password)) << row.password;
      EXPECT_EQ(result.err.find(row.password), std::string::npos);
    }
  }
  EXPECT_EQ(result.out, "");
}

// True if the password has exactly this length and no character outside the alphabet. For example,
// "abc1" with length 4 and the lower-case letters fails, because find_first_not_of stops at the
// '1'.
bool made_of(const std::string& password, std::string_view alphabet, std::size_t length) {
  return password.size() == length && password.find_first_not_of(alphabet) == std::string::npos;
}

// The number in letters-10 and filler-16 is the length of the password, so those rows check it
// exactly. For two words only the hyphen that joins them is looked for.
INSTANTIATE_TEST_SUITE_P(
    Levels, DrawLevels,
    testing::Values(
        Draw{"one word", "word",
             [](const std::string& p) {
               // Both ends count: a word of six letters and one of eight fit, one of five or nine
               // does not.
               return p.size() >= 6 && p.size() <= 8 &&
                      p.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
             }},
        Draw{"two words", "two-words",
             [](const std::string& p) { return p.find('-') != std::string::npos; }},
        Draw{"letters", "letters-10",
             [](const std::string& p) { return made_of(p, "abcdefghijklmnopqrstuvwxyz", 10); }},
        Draw{"filler characters", "filler-16",
             [](const std::string& p) { return made_of(p, login_check::kFillerAlphabet, 16); }}),
    test::name_of<testing::TestParamInfo<Draw>>);

// Runs the tool four times on a roster without a password, each time with something that must stop
// it, and checks at the end that none of the runs made the output folder.
TEST_F(StaffTest, DrawingIsAskedForAndNeverReplacesAPasswordsFile) {
  std::string roster = write("roster.tsv", "ada\t01000001\n");
  // Without a level, a missing password is refused as ever.
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find(":1: expected 3 to 5 tab-separated fields"), std::string::npos);
  // The sets hold only digests, so without a file to put them in the drawn passwords would be lost
  // as soon as the tool ended.
  result = params({"--roster", roster, "--out-dir", path("sets"), "--draw", "word"});
  EXPECT_EQ(result.err,
            "login_check_params: option --draw: give --passwords FILE for the drawn "
            "passwords\n");
  // letters-3 has the form of a level but is not accepted as one; the refusal lists the forms that
  // --draw takes.
  result = params({"--roster", roster, "--out-dir", path("sets"), "--draw", "letters-3",
                   "--passwords", path("pw.tsv")});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("option --draw: expected word, two-words, letters-N or filler-N"),
            std::string::npos);
  std::string old = write("pw.tsv", "old passwords\n");
  result = params(
      {"--roster", roster, "--out-dir", path("sets"), "--draw", "letters-10", "--passwords", old});
  EXPECT_EQ(result.exit_code, 2);
  // The text must begin right after the tool's name, which with its colon and space takes 20
  // characters. Comparing the position and not just its presence also rules out any message
  // printed before it.
  EXPECT_EQ(result.err.find("option --passwords: " + old + " already exists"),
            std::string("login_check_params: ").size());
  // The older file may be the only copy of passwords already handed out, so it is neither replaced
  // nor added to.
  EXPECT_EQ(test::read_file(old), "old passwords\n");
  EXPECT_FALSE(fs::exists(path("sets")));
}

// A late student after a draw: the roster without passwords would draw the
// others anew, so it is refused; the passwords file the draw wrote is the
// roster to add them to.
TEST_F(StaffTest, LateStudentAfterADrawIsAddedToThePasswordsFile) {
  std::string roster = write("roster.tsv", "ada\t01000001\n");
  ASSERT_EQ(params({"--roster", roster, "--out-dir", path("sets"), "--draw", "letters-8",
                    "--passwords", path("pw.tsv")})
                .exit_code,
            0);
  // Kept to show, after the second draw, that ada's set has the same bytes.
  std::string ada_set = test::read_file(path("sets/ada.params"));
  // ada's line still has no password although her set exists. A new one drawn for her would not
  // match the digest in that set.
  roster = write("roster.tsv", "ada\t01000001\nbrian\t01000002\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets"), "--draw",
                                   "letters-8", "--passwords", path("pw2.tsv")});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_params: " + roster + ":1: ada has a set in " + path("sets") +
                            " but no password in the roster; give it (the passwords file the "
                            "draw wrote holds it), or remove the set to draw one\n");
  // The refusal holds for the whole roster: brian, who could have been drawn for, gets neither a
  // set nor a password.
  EXPECT_FALSE(fs::exists(path("pw2.tsv")));
  EXPECT_FALSE(fs::exists(path("sets/brian.params")));

  // Drawn at another level: the file says which password came from where.
  std::string with_passwords = test::read_file(path("pw.tsv")) + "brian\t01000002\n";
  // The text added for brian relies on the passwords file ending in a newline; otherwise his line
  // would be joined to ada's.
  roster = write("roster2.tsv", with_passwords);
  // The new passwords go to another file, as one that exists is refused. It will hold both
  // students and so can take the place of the first.
  result = params({"--roster", roster, "--out-dir", path("sets"), "--draw", "letters-12",
                   "--passwords", path("pw2.tsv")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // ada's password is now in the roster and matches her set, so the set is kept and only brian's
  // is made.
  EXPECT_EQ(test::read_file(path("sets/ada.params")), ada_set);
  std::string text = test::read_file(path("pw2.tsv"));
  login_check::Roster all = login_check::parse_roster(text, path("pw2.tsv"));
  ASSERT_EQ(all.rows.size(), 2u);
  // Row 1 is brian, because the passwords file keeps the order of the roster.
  EXPECT_EQ(login_check::read_params_file(path("sets/brian.params")).digest,
            login_check::sha1_of(all.rows[1].password));
  // ada's password was drawn in the first run, but to this run it came with the roster, so it is
  // listed as given.
  EXPECT_NE(text.find("# given in the roster:\nada\t"), std::string::npos) << "(ada's line)";
  EXPECT_NE(text.find("# drawn at level letters-12:\nbrian\t"), std::string::npos)
      << "(brian's line)";
  // The notes of the earlier passwords file are not copied into the new one: a heading that named
  // letters-8 would no longer belong to any line below it.
  EXPECT_EQ(text.find("letters-8"), std::string::npos);
}

// One archive per student, the same bytes from any folder, umask and time
// zone: fixed times and modes, entries in name order, no owner.
TEST_F(StaffTest, PackMakesTheSameArchivesAnywhere) {
  // The delivery has a Linux build, a Windows build and a DLL. The DLL gets mode 600, so that a
  // mode copied from the disk would show in the archive.
  fs::create_directory(path("delivery"));
  fs::copy_file(test::test_build("t_plain"), path("delivery/ada"));
  fs::copy_file(test::test_build("t_bytes"), path("delivery/brian.exe"));
  write("delivery/libcrypto-3-x64.dll", "a stand-in for the DLL\n", 0600);
  auto pack = [&](const std::string& out, const std::string& tz, mode_t mask) {
    test::RunOptions options;
    options.args = {"--delivery", path("delivery"), "--out", out};
    options.env = {"TZ=" + tz};
    // A child process inherits the umask, so it is set in the test process around the run and put
    // back straight after, before the test makes any more files.
    mode_t old = umask(mask);
    test::RunResult result = test::run(test::tool("login_check_pack"), "", options);
    umask(old);
    return result;
  };
  // Not builds: each named and left out, none stopping the others.
  write("delivery/carol", "a build that lost its run bit", 0644);
  fs::create_directory(path("delivery/notes"));
  // These all have the run bit, so it can only be their names that keep them out.
  for (const char* odd : {"-dash", ".hidden", "README.txt", "x.zip"}) {
    write(std::string("delivery/") + odd, "not a build", 0755);
  }
  // The link leads to a real build in the same folder and is still left out, because links are not
  // followed.
  fs::create_symlink("ada", path("delivery/link"));
  test::RunResult first = pack(path("a"), "UTC", 022);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // The names given here are joined to the path of the delivery folder, as the tool prints them.
  // The run still exits with 0: what is left out is reported but is not an error.
  for (const char* line :
       {"carol: left out: no run bit, so not a build", "notes: left out: not a file",
        "-dash: left out: not the name of a build", ".hidden: left out: not the name of a build",
        "README.txt: left out: not the name of a build", "x.zip: left out: not the name of a build",
        "link: left out: a symbolic link"}) {
    EXPECT_NE(first.err.find(path("delivery/") + line), std::string::npos) << first.err;
  }
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(path("a")))
    made.push_back(entry.path().filename());
  // A directory iterator gives entries in no particular order, so the names are sorted before they
  // are compared. brian.exe becomes brian.zip, without its suffix.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"ada.zip", "brian.zip"}));
  // Everything that could leak into an archive is changed at once: the output folder and its
  // depth, a time zone 14 hours from UTC, and a umask that takes away all rights of group and
  // others.
  ASSERT_EQ(pack(path("b/deeper"), "Pacific/Kiritimati", 077).exit_code, 0);
  for (const char* name : {"ada.zip", "brian.zip"}) {
    EXPECT_EQ(test::read_file(path("a/") + name), test::read_file(path("b/deeper/") + name))
        << name;
  }

  // The comparison above shows only that two runs agree. Here libarchive reads one archive, to
  // check the order, modes and times themselves.
  struct archive* in = archive_read_new();
  archive_read_support_format_zip(in);
  ASSERT_EQ(archive_read_open_filename(in, path("a/brian.zip").c_str(), 10240), ARCHIVE_OK);
  std::vector<std::string> seen;
  struct archive_entry* entry;
  // The loop ends on an error just as it does at the end of the archive; entries lost that way
  // would show in the comparison of the list.
  while (archive_read_next_header(in, &entry) == ARCHIVE_OK) {
    // to_string writes the permissions in decimal: 493 is octal 755 and 420 is octal 644.
    seen.push_back(std::string(archive_entry_pathname(entry)) + " " +
                   std::to_string(archive_entry_perm(entry)) + " " +
                   std::to_string(archive_entry_mtime(entry)));
  }
  archive_read_free(in);
  // The DLL had mode 600 on disk and has 644 here, so the mode comes from the packer. Both entries
  // carry the same time, whatever times their files have.
  EXPECT_EQ(seen, (std::vector<std::string>{"brian.exe 493 315619200",
                                            "libcrypto-3-x64.dll 420 315619200"}));

  // Made again into the same folder: the archives there are kept.
  std::string before = test::read_file(path("a/ada.zip"));
  // A second run into the same folder has to fail rather than replace archives that may already
  // have been handed out.
  test::RunResult again = pack(path("a"), "UTC", 022);
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(test::read_file(path("a/ada.zip")), before);
}

// What the packer cannot do leaves nothing: not the folder it made, not a
// temporary, not the archives it had already put in place.
struct PackFailure {
  const char* what;
  // Puts in place what will make the packer fail, either in the delivery or where the archives are
  // to go.
  std::function<void(const std::string& delivery, const std::string& out)> make;
  std::string error;  // what standard error holds, after "login_check_pack: "
};
void PrintTo(const PackFailure& c, std::ostream* os) { *os << c.what; }
class PackFailures : public StaffTest, public testing::WithParamInterface<PackFailure> {};

// Lists every path in the scratch folder before and after the failing run. The two lists have to
// be equal, so neither a leftover nor a missing file goes unseen.
TEST_P(PackFailures, LeaveNothingBehind) {
  fs::create_directory(path("delivery"));
  fs::copy_file(test::test_build("t_plain"), path("delivery/ann"));
  fs::copy_file(test::test_build("t_bytes"), path("delivery/ben"));
  // Two levels that do not exist unless the row makes them, so a failed run may have folders of
  // its own to take away.
  std::string out = path("out/archives");
  // Runs before the first listing, so whatever the row makes counts as having been there and has
  // to survive.
  GetParam().make(path("delivery"), out);
  std::vector<std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) before.push_back(entry.path());
  test::RunOptions options;
  options.args = {"--delivery", path("delivery"), "--out", out};
  test::RunResult result = test::run(test::tool("login_check_pack"), "", options);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find(GetParam().error), std::string::npos) << result.err;
  std::vector<std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) after.push_back(entry.path());
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackFailures,
    testing::Values(PackFailure{"a build and a Windows build of one name",
                                [](const std::string& delivery, const std::string&) {
                                  // Each archive is named after the build without .exe, so this
                                  // file and the Linux build ann would both need ann.zip.
                                  fs::copy_file(test::test_build("t_utf8"), delivery + "/ann.exe");
                                  test::write_file(delivery + "/libcrypto-3-x64.dll",
                                                   "a stand-in\n");
                                },
                                "ann and ann.exe would both be ann.zip; keep one of them"},
                    PackFailure{
                        "an archive already there",
                        [](const std::string&, const std::string& out) {
                          // Archives are put in place in name order, so ann.zip is already there
                          // when ben.zip is found to exist. That is the "1 file(s)" removed again,
                          // while the older ben.zip stays.
                          fs::create_directories(out);
                          test::write_file(out + "/ben.zip", "last term's\n");
                        },
                        "/ben.zip: already exists; it was kept; the 1 file(s) already in place "
                        "were removed again"},
                    PackFailure{"a link to nothing as the folder",
                                [](const std::string&, const std::string& out) {
                                  // Only the parent is made, which leaves the last name free for
                                  // the link. Its target does not exist, so a plain check for
                                  // existence, which follows links, would say that nothing is
                                  // there.
                                  fs::create_directories(fs::path(out).parent_path());
                                  fs::create_symlink("nowhere", out);
                                },
                                "archives is a symbolic link to something that is not there"}),
    test::name_of<testing::TestParamInfo<PackFailure>>);

// Ctrl-C or SIGTERM half way through a large delivery takes back every
// archive, every temporary and the folder made for them. The folder is made
// once nothing can refuse the run, just before the archives are made and
// written one by one (each with its own fsync, which takes far longer than
// the test takes to hear of the folder): the signal is sent as soon as it is
// there.
TEST_F(StaffTest, InterruptedPackLeavesNothing) {
  fs::create_directory(path("delivery"));
  std::string build = test::read_file(test::test_build("t_plain"));
  // So many builds keep the packer busy long enough for the signal to reach it in the middle of
  // its work.
  for (int i = 0; i < 400; ++i) write("delivery/s" + std::to_string(i), build, 0755);
  // Both signals use the same output path. The second round depends on the first having left
  // nothing, which the last check of the round confirms.
  for (int number : {SIGINT, SIGTERM}) {
    std::string out = path("new/archives");
    // Told by the kernel when the packer makes its folder: watched before
    // it starts, so that the folder cannot come first.
    int watch = inotify_init1(IN_CLOEXEC);
    // Also covers a failed inotify_init1: that gives -1, and adding a watch to it fails too.
    // IN_ONLYDIR makes the call fail if the path is not a directory.
    ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE | IN_ONLYDIR), 0);
    // Its standard error with its output, where the session reads.
    test::Session run("/bin/sh", test::Session::Kind::kPipes,
                      {"-c", "exec \"$0\" \"$@\" 2>&1", test::tool("login_check_pack"),
                       "--delivery", path("delivery"), "--out", out});
    // Waits for the event instead of sleeping for a fixed time, so the signal is neither too early
    // on a slow machine nor too late on a fast one.
    for (bool made = false; !made;) {
      pollfd ready{watch, POLLIN, 0};
      // The timeout is only for a packer that ends without making it.
      if (poll(&ready, 1, 1000) == 0) {
        // After a second without an event, asks without waiting whether the packer has ended. If
        // it has, the event will not come, and the test fails with the packer's output instead of
        // waiting for ever.
        ASSERT_FALSE(run.wait_exit(std::chrono::milliseconds(0)))
            << "it ended before it made its folder: " << run.output();
        continue;
      }
      // Aligned for inotify_event because the bytes are read through a pointer to that type below.
      alignas(inotify_event) char events[4096];
      ssize_t n = read(watch, events, sizeof events);
      // One read can return several events of different sizes. Each is a fixed header followed by
      // len bytes of padded name, so the next one starts that far on.
      for (char* at = events; at < events + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        // An event without a name has len 0, and then there is no text to read. Only "new", the
        // upper folder of new/archives, is made directly in the watched folder.
        if (event->len > 0 && std::string(event->name) == "new") made = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    close(watch);
    // The shell replaced itself with the packer through exec, so this process id is the packer's
    // own. Without exec the signal would go to the shell.
    kill(run.pid(), number);
    // The message is awaited before the exit, so the test also knows that the user is told. The
    // long limits are there for slow disks and are not expected to be reached.
    EXPECT_TRUE(run.read_until("nothing was written", std::chrono::minutes(10))) << run.output();
    ASSERT_TRUE(run.wait_exit(std::chrono::minutes(10)));
    // The packer cleans up and then ends by the same signal, so a shell or script that started it
    // can tell that it was interrupted.
    EXPECT_EQ(run.term_signal(), number);
    EXPECT_FALSE(fs::exists(path("new")));
  }
}

// Grading a class from its sets and a private answers file, without a build.
class GradeTest : public StaffTest {
 protected:
  // The base must be set up first, since it provides the scratch folder used here. An ASSERT that
  // fails in SetUp keeps the test body from running on missing sets.
  void SetUp() override {
    StaffTest::SetUp();
    std::string roster = write("roster.tsv", test::read_file(test::fixture("roster.tsv")));
    ASSERT_EQ(params({"--roster", roster, "--out-dir", path("sets")}).exit_code, 0);
  }
  // Grades by answers only: without submissions the tool has no builds to look at, and the file
  // column of its table stays empty.
  test::RunResult grade(const std::string& answers) {
    test::RunOptions options;
    options.args = {"--sets", path("sets"), "--answers", answers};
    return test::run(test::tool("login_check_grade"), "", options);
  }
};

TEST_F(GradeTest, GradesEveryStudentAndNamesAnAnswerPassedOn) {
  // ada right, with spaces around it; brian wrong case; grace gave linus's
  // password; linus nothing; zoe has no set.
  std::string answers = write("answers.tsv", test::read_file(test::fixture("answers.tsv")));
  test::RunResult result = grade(answers);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The table has one row per set, in name order, also for a student who handed in nothing. An
  // answer that logs in nowhere and one that opens a classmate's build are told apart.
  EXPECT_EQ(result.out,
            "name\tstudent_id\tanswer\tfile\toutcome\tdetails\n"
            "ada\t01000001\tlogs in\t\tsolved by the password\t\n"
            "brian\t01000002\tdoes not log in\t\tnot solved\t\n"
            "grace\t01000003\topens the build of linus\t\ta classmate's build or password\t\n"
            "linus\t01000004\tno answer\t\tnothing handed in\t\n");
  // The line without a set is named by number only. The summary adds up to the four sets, 1 + 1 +
  // 1 + 1, so that line is not counted as a student.
  EXPECT_EQ(result.err, "login_check_grade: " + answers + ":7: names no set in " + path("sets") +
                            " (the line is not shown: it may hold an answer)\n"
                            "login_check_grade: 4 student(s); 1 solved by the password; 1 a "
                            "classmate's build or password; 1 not solved; 1 nothing handed in\n");
  // The table is something staff may pass on, so it says what an answer did and never what it was.
  for (const auto& [name, password] : test::sample_roster_passwords()) {
    EXPECT_EQ(result.out.find(password), std::string::npos);
  }
}

TEST_F(GradeTest, ReadsEachAnswerAsTheBuildWould) {
  // operator[] adds an empty entry for a name it does not know, so the names used here have to be
  // those of the sample roster.
  auto passwords = test::sample_roster_passwords();
  // grace's cell is empty and linus's holds only spaces: neither answered.
  std::string answers = write("answers.tsv", "ada\t  " + passwords["ada"] + " and more\nbrian\t" +
                                                 passwords["brian"] + "\r\ngrace\t\nlinus\t  \n");
  // ada's answer starts with spaces and goes on after the password; only its first word counts, as
  // when the build reads it. brian's line ends in a carriage return, which must not become part of
  // his answer.
  test::RunResult result = grade(answers);
  EXPECT_EQ(result.out,
            "name\tstudent_id\tanswer\tfile\toutcome\tdetails\n"
            "ada\t01000001\tlogs in\t\tsolved by the password\t\n"
            "brian\t01000002\tlogs in\t\tsolved by the password\t\n"
            "grace\t01000003\tno answer\t\tnothing handed in\t\n"
            "linus\t01000004\tno answer\t\tnothing handed in\t\n");
  EXPECT_NE(result.err.find("2 nothing handed in"), std::string::npos) << result.err;
}

// An answers file with its columns swapped puts answers where names go:
// none may reach the table or a message, nor anything a spreadsheet would
// take for a formula.
TEST_F(GradeTest, AnswersInTheNameColumnAreNeverShown) {
  auto passwords = test::sample_roster_passwords();
  // Each line has the password first and the name second, so the tool looks for a set named after
  // the password.
  std::string swapped =
      write("swapped.tsv", passwords["ada"] + "\tada\n" + passwords["brian"] + "\tbrian\n");
  test::RunResult result = grade(swapped);
  // A password can have the form of a name, so these lines count as names without a set. They are
  // reported by line number and the grading goes on.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.find(passwords["ada"]), std::string::npos);
  EXPECT_EQ(result.err.find(passwords["ada"]), std::string::npos);
  EXPECT_NE(result.err.find(swapped + ":1: names no set"), std::string::npos) << result.err;

  // Texts that cannot be the name of a set: some begin with a character that starts a formula in a
  // spreadsheet, one holds an escape sequence for a terminal, and one has a space. Such a file is
  // refused whole, with exit status 2 and no table.
  for (std::string name : {"=HYPERLINK(\"x\")", "+1", "-1", "@SUM(A1)", "a\x1b[2Jb", "a b"}) {
    std::string bad = write("bad.tsv", name + "\tanswer\n");
    test::RunResult refused = grade(bad);
    EXPECT_EQ(refused.exit_code, 2) << name;
    EXPECT_EQ(refused.out, "") << name;
    // The message may give the line and the reason but not the text, which could be an answer or
    // could act on the terminal that shows it.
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
  // The warning about the mode comes first, then the bad lines in order, then the count. The exact
  // comparison also shows that no answer is quoted.
  EXPECT_EQ(
      result.err,
      "login_check_grade: warning: " + answers +
          " is open to others (mode 644); it holds passwords, so keep it private: chmod 600 " +
          answers + "\nlogin_check_grade: " + answers +
          ":2: expected 2 tab-separated fields (name, answer), found 1\nlogin_check_grade: " +
          answers + ":3: name ada is also on line 1\nlogin_check_grade: " + answers +
          ":4: expected 2 tab-separated fields (name, answer), found 3\nlogin_check_grade: " +
          answers + ": 3 bad line(s); nothing was graded\n");
  EXPECT_EQ(result.err.find("second-try"), std::string::npos);
}

// The verifier runs against the test builds, with a roster written here from
// their test passwords.
class VerifyTest : public StaffTest {
 protected:
  // Copies each test build and its set under the same name and adds the matching line to roster_.
  // The tests can then spoil their own copies without touching the shared builds.
  void SetUp() override {
    StaffTest::SetUp();
    fs::create_directory(path("sets"));
    fs::create_directory(path("builds"));
    for (const char* name : {"t_plain", "t_highbytes", "t_utf8", "t_bytes"}) {
      fs::copy_file(test::fixture("builds/") + name + ".params", path("sets/") + name + ".params");
      fs::copy_file(std::string(LOGIN_CHECK_TEST_BUILDS_DIR) + "/" + name, path("builds/") + name);
      // The identifier is taken from the set itself, so the roster agrees with it without the
      // value being repeated here.
      std::string id = login_check::read_params_file(path("sets/") + name + ".params").student_id;
      roster_ += std::string(name) + "\t" + id + "\t" + test::test_password(name) + "\n";
    }
  }
  // The four test builds, as a delivery folder holds them.
  std::string builds() const { return path("builds"); }
  // One line per build in the order SetUp lists them: t_plain first, then t_highbytes. Tests that
  // need only the first one or two students cut them from the front.
  std::string roster_;
};

TEST_F(VerifyTest, PassesABuiltDeliveryWithItsRoster) {
  std::string roster = write("roster.tsv", roster_);
  test::RunResult result =
      verify({"--sets", path("sets"), "--executables", builds(), "--roster", roster});
  // The report is in name order, although the roster starts with t_plain.
  EXPECT_EQ(result.out, "t_bytes: ok\nt_highbytes: ok\nt_plain: ok\nt_utf8: ok\n");
  EXPECT_EQ(result.err, "login_check_verify: 4 of 4 builds ok\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // One job instead of the default, and no roster this time: neither the order nor the wording of
  // the report may depend on them.
  result = verify({"--sets", path("sets"), "--executables", builds(), "--jobs", "1"});
  EXPECT_EQ(result.out, "t_bytes: ok\nt_highbytes: ok\nt_plain: ok\nt_utf8: ok\n");
}

TEST_F(VerifyTest, NamesTheBuildAndWhatIsWrong) {
  // t_utf8's executable was built from another set; t_plain's roster line
  // holds t_bytes's password; a student of the roster has no set.
  fs::copy_file(test::fixture("builds/t_nul.params"), path("sets/t_utf8.params"),
                fs::copy_options::overwrite_existing);
  // The faults are made in a copy of the roster; each of them is meant to give a line of its own
  // in the report.
  std::string broken = roster_;
  broken.replace(broken.find(test::test_password("t_plain")), test::test_password("t_plain").size(),
                 "Other-Password1");
  broken += "nobody\t99999999\tNo-Set-Here1\n";
  std::string roster = write("roster.tsv", broken);
  // Taking away this one set has two effects: a student of the roster without a set, and an
  // executable without one. Both are reported.
  fs::remove(path("sets/t_highbytes.params"));
  // The reverse case: a set for which the builds folder has no executable.
  fs::copy_file(test::fixture("builds/t_highbytes.params"), path("sets/t_missing.params"));
  test::RunResult result =
      verify({"--sets", path("sets"), "--executables", builds(), "--roster", roster});
  // Status 1 means that the verifier did its work and found something wrong; 2 is kept for runs
  // that could not be done.
  EXPECT_EQ(result.exit_code, 1);
  // First come the sets in name order, then the students without a set in roster order, then the
  // executables without one.
  EXPECT_EQ(result.out,
            "t_bytes: ok\n"
            "t_missing: " +
                builds() +
                "/t_missing: cannot open: No such file or directory\n"
                "t_plain: the set's digest is not that of the roster's password\n"
                "t_utf8: the executable holds the set's credential block 0 times, expected once\n"
                "t_highbytes: in the roster, but there is no t_highbytes.params\n"
                "nobody: in the roster, but there is no nobody.params\n"
                "t_highbytes: an executable with no set in " +
                path("sets") + "\n");
  // The four are the sets in the folder, t_bytes, t_missing, t_plain and t_utf8, of which only
  // t_bytes is good. Students and executables without a set are counted apart from them.
  EXPECT_EQ(result.err,
            "login_check_verify: 1 of 4 builds ok; 2 student(s) of the roster have no set; 1 "
            "executable(s) have no set\n");
  EXPECT_EQ(result.out.find("Other-Password1"), std::string::npos);
}

// Stand-ins for a build that holds the right block and greeting but does not
// behave like a build of its set, as a patched executable would. The script
// stops at `exit`, so the block and greeting appended after it are never run.
struct Impostor {
  const char* what;
  const char* script;   // what the stand-in does with any input
  const char* verdict;  // the verifier's line for it, after "t_plain: "
};
void PrintTo(const Impostor& c, std::ostream* os) { *os << c.what; }
class VerifyImpostor : public VerifyTest, public testing::WithParamInterface<Impostor> {};

TEST_P(VerifyImpostor, IsCaughtByRunningIt) {
  login_check::ParamSet set = login_check::read_params_file(path("sets/t_plain.params"));
  fs::create_directory(path("exe"));
  std::string script = GetParam().script;
  // Puts in the real password for each marker; 5 is the length of "@OWN@". The loop ends because
  // the password does not contain the marker itself.
  for (std::size_t at; (at = script.find("@OWN@")) != std::string::npos;) {
    script.replace(at, 5, test::test_password("t_plain"));
  }
  // The script must come first, for the kernel to see the "#!" line. The zero byte is added as a
  // char: inside a string literal it would end the text at that point.
  std::string stand_in = std::string("#!/bin/sh\n") + script + "\nexit 0\n" +
                         login_check::credential_block_bytes(set) + "Hi Student ID " +
                         set.student_id + "!" + '\0';
  write("exe/t_plain", stand_in, 0700);
  // Leaves t_plain as the only set, so the report has just one build to speak of.
  for (const char* other : {"t_highbytes", "t_utf8", "t_bytes"}) {
    fs::remove(path("sets/") + other + ".params");
  }
  // t_plain's student and one other, whose password it must deny.
  std::istringstream lines(roster_);
  std::string own, other;
  // The first two lines of roster_ are t_plain and t_highbytes. The second student has no set any
  // more, which explains the last line of the expected output.
  std::getline(lines, own);
  std::getline(lines, other);
  std::string roster = write("roster.tsv", own + "\n" + other + "\n");
  auto start = std::chrono::steady_clock::now();
  test::RunResult result = verify(
      {"--sets", path("sets"), "--executables", path("exe"), "--roster", roster, "--timeout=1"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.out, std::string("t_plain: ") + GetParam().verdict +
                            "\nt_highbytes: in the roster, but there is no t_highbytes.params\n");
}

// A build must accept its own password and deny others, and each row breaks one part of that.
// Closing the output does not count as finishing, so the row that closes it and sleeps is still
// reported as hung. The last row denies only words that contain its password with something added;
// it is caught only if the verifier also tries a word that has nothing to do with the password.
// Without a name function googletest numbers these tests.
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
                 "hung: did not finish within 1 s on the password of t_plain, so it was ended"},
        Impostor{"hangs on a wrong password",
                 "read word; [ \"$word\" = '@OWN@' ] || sleep 30; printf 'Application #2 RE "
                 "(Tavrel Assignment 4, Task 4).\\nPlease enter password:Hi Student ID "
                 "01234567!\\nYou successfully logged in!!!\\n'",
                 "hung: did not finish within 1 s on a wrong password, so it was ended"},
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
  // How many starts fail before one works: 1 is made good by the second try, 2 uses up both.
  int fails;
  int exit_code;
  const char* verdict;  // the verifier's line for it, after "t_plain: "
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
  // The call for wineboot succeeds without being counted. Every other call adds a line to a file
  // beside the script, and the number of lines tells which start this is. sed adds the carriage
  // returns that a Windows program would print.
  std::string wine = write("wine",
                           "#!/bin/sh\n"
                           "[ \"$1\" = wineboot ] && exit 0\n"
                           "echo start >> \"$(dirname \"$0\")/starts\"\n"
                           "[ $(wc -l < \"$(dirname \"$0\")/starts\") -le " +
                               std::to_string(c.fails) +
                               " ] && exit 1\n"
                               "\"$1\" | sed 's/$/\\r/'\n",
                           0755);
  // Keeps the first line with its newline, which is t_plain's.
  std::string roster = write("roster.tsv", roster_.substr(0, roster_.find('\n') + 1));
  test::RunOptions options;
  options.args = {"--sets", path("sets"), "--executables", path("exe"), "--roster", roster};
  options.env = {"LOGIN_CHECK_WINE=" + wine, "LOGIN_CHECK_CACHE=" + path("cache")};
  test::RunResult result = test::run(test::tool("login_check_verify"), "", options);
  EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
  EXPECT_EQ(result.out, std::string("t_plain: ") + c.verdict + "\n");
}

// With fails at 1, the first start finds one line in the count, and 1 is not above 1, so it fails;
// the second finds two and runs the build. With 2, both tries fail, the verifier gives up, and its
// message tells staff to run it again instead of blaming the build.
INSTANTIATE_TEST_SUITE_P(
    Starts, VerifyWineStart,
    testing::Values(WineStart{"started on the second try", 1, 0, "ok"},
                    WineStart{"failed twice", 2, 1,
                              "wine could not start it (exit status 1 before any output) on the "
                              "password of t_plain; not a fault of the build: run the verifier "
                              "again"}),
    test::name_of<testing::TestParamInfo<WineStart>>);

// A build that leaves something running behind it: the run counts as hung
// while its output is held open, and nothing it started outlives the
// verifier, not even a process in a session of its own or one left when
// the verifier is interrupted. The verifier runs here without a keeper of
// the test's own, which would end the leftovers itself.
struct LeftBehind {
  const char* what;
  const char* script;  // "@" is the file the left process writes its pid to
  int interrupt;       // a signal sent to the verifier once that file is there, or 0
  // In seconds, as given to --timeout. One second where the run is meant to be cut off; 60 where a
  // signal is, so that the limit cannot get there first.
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
  // Replaces only the first "@", so a script must hold exactly one. With none, find returns npos
  // and replace throws.
  script.replace(script.find('@'), 1, path("left.pid"));
  fs::create_directory(path("exe"));
  write("exe/t_plain",
        "#!/bin/sh\n" + script + "\nexit 0\n" + login_check::credential_block_bytes(set) +
            "Hi Student ID " + set.student_id + "!" + '\0',
        0700);
  std::string roster = write("roster.tsv", roster_.substr(0, roster_.find('\n') + 1));
  // A Session runs beside the test, unlike test::run, which returns when the tool has ended. The
  // test needs that to wait for the file and send a signal meanwhile.
  test::Session verifier(test::tool("login_check_verify"), test::Session::Kind::kPipes,
                         {"--sets", path("sets"), "--executables", path("exe"), "--roster", roster,
                          "--timeout", c.timeout});
  verifier.close_input();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The shell creates the file before echo writes to it, so an empty file means that the id is
  // still to come.
  while (!fs::exists(path("left.pid")) || test::read_file(path("left.pid")).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stand-in never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (c.interrupt) kill(verifier.pid(), c.interrupt);
  ASSERT_TRUE(verifier.wait_exit(std::chrono::seconds(15)));
  if (c.interrupt) {
    // The verifier has to end by the signal it was sent, after it has ended the build.
    EXPECT_EQ(verifier.term_signal(), c.interrupt);
  } else {
    // Without a signal the build counts as failed, even where it printed the right text and its
    // own process ended: something still held its output open.
    EXPECT_EQ(verifier.exit_code(), 1);
    EXPECT_EQ(verifier.output(),
              "t_plain: hung: did not finish within 1 s on the password of t_plain, so it was "
              "ended\n");
  }
  // stoi stops at the newline that echo wrote after the number.
  pid_t left = std::stoi(test::read_file(path("left.pid")));
  EXPECT_FALSE(test::still_there_after(left, std::chrono::seconds(5)))
      << "process " << left << " outlived the verifier";
  // If the check above failed, the process is still sleeping; this ends it, so that a failed test
  // does not leave it running.
  kill(left, SIGKILL);
}

// The inner quotes leave $$ to the shell that writes it, and exec keeps that id for sleep, so the
// file names the process that would stay. A process started with setsid is outside the build's
// session and process group, so a signal to the group would miss it.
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
  // Stands in for the user's home folder. It starts empty and has to be empty at the end.
  fs::create_directory(path("home"));
  fs::copy(builds(), path("exe"));
  // Takes the run bit from everyone, as happens when a build passes through a system or an archive
  // that does not keep it.
  fs::permissions(path("exe/t_plain"),
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  // A build that has no set here, so the report needs a line for it after those of the sets.
  fs::copy_file(std::string(LOGIN_CHECK_TEST_BUILDS_DIR) + "/t_nul", path("exe/t_nul"));
  // A Windows build without a roster: it is not run, so no wine prefix is
  // made, and never in the user's own ~/.wine.
  fs::rename(path("exe/t_bytes"), path("exe/t_bytes.exe"));
  test::RunOptions options;
  options.args = {"--sets", path("sets"), "--executables", path("exe")};
  // Blanks the variables that could point to a cache or a wine prefix elsewhere, so that anything
  // made by default would land in the empty home folder.
  options.env = {"HOME=" + path("home"), "XDG_CACHE_HOME=", "LOGIN_CHECK_CACHE=", "WINEPREFIX="};
  test::RunResult result = test::run(test::tool("login_check_verify"), "", options);
  EXPECT_EQ(result.exit_code, 1);
  // t_bytes is found under its own name although its file ends in .exe. It is passed on what the
  // file holds, since without a roster there is no password to run it with.
  EXPECT_EQ(result.out,
            "t_bytes: ok\n"
            "t_highbytes: ok\n"
            "t_plain: " +
                path("exe/t_plain") +
                ": not executable (no permission to run it)\n"
                "t_utf8: ok\n"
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
  // The device /dev/full fails every write as if the disk were full.
  options.out = test::Stdout::kDevFull;
  test::RunResult result = test::run(test::tool("login_check_verify"), "", options);
  // All four builds are good, so only the lost report can turn the result into an error.
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_verify: standard output: cannot write the report\n");

  // Only the arguments are replaced, so standard output still goes to the full device. Here it is
  // the verdict on a right password that cannot be written.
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
  // Zero lies just below the allowed range of 1 to 3600. It is refused, not taken to mean no
  // limit.
  result = verify({"--sets", path("sets"), "--executables", builds(), "--timeout", "0"});
  EXPECT_EQ(result.err,
            "login_check_verify: option --timeout: expected a whole number from 1 to 3600, got "
            "'0'\n");
  // The identifier has one digit instead of eight. The verifier gives the same message for it as
  // the set tool, with its own name in front, and stops before looking at a build.
  std::string roster = write("roster.tsv", "a\t1\tpw\n");
  result = verify({"--sets", path("sets"), "--executables", builds(), "--roster", roster});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_verify: " + roster +
                            ":1: student_id must be exactly eight digits\nlogin_check_verify: " +
                            roster + ": the roster has bad lines, so nothing was verified\n");
  // The roster a course started from, after --draw: the refusal names the
  // file that holds the drawn passwords.
  roster = write("started.tsv", "ada\t01000001\nbrian\t01000002\tGiven-Pw1\n");
  // Only ada's line lacks a password, so the count is 1. Going on with brian alone would leave her
  // build untested without saying so.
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

namespace {

// Files that staff point the tools at by mistake or that got damaged: one
// line naming the file (and line), exit 2, and nothing written.
struct BadFile {
  const char* what;
  const char* mode;     // --check or --roster
  std::string content;  // written to a file, unless `path` is given
  // The scratch folder is made for each test and is not known when the table is, hence the
  // placeholder.
  std::string path;     // use this path as it is; "@dir" is the scratch folder
  std::string error;    // stderr starts with this after "login_check_params: "; "@" is the file
};
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.what; }
class BadFiles : public StaffTest, public testing::WithParamInterface<BadFile> {};

TEST_P(BadFiles, AreRefusedWithTheFileNamed) {
  const BadFile& c = GetParam();
  // An empty path means that the row gives content instead, which is written to a file of its own.
  std::string file = c.path.empty() ? write("input", c.content) : c.path;
  if (file == "@dir") file = dir_;
  std::vector<std::string> args = {c.mode, file};
  // Only roster mode writes sets and needs a folder for them. In --check mode the last check of
  // the test then holds by itself.
  if (std::string(c.mode) == "--roster") args.insert(args.end(), {"--out-dir", path("sets")});
  // --check takes the candidate from standard input. It is given here so that the refusal can only
  // be about the file.
  test::RunResult result = params(args, "candidate\n");
  EXPECT_EQ(result.exit_code, 2);
  std::string expected = c.error;
  // The rows write "@" for the file because its path depends on the scratch folder. Only the first
  // one is replaced.
  if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, file);
  EXPECT_EQ(result.err.rfind("login_check_params: " + expected, 0), 0u) << result.err;
  // Keeps a message from quoting the line it complains of: in some rows that line is ten million
  // characters long.
  EXPECT_LT(result.err.size(), 1000u);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(path("sets")));
}

// Far longer than any real line, to show that such input is refused with an ordinary message.
const std::string kLongLine(10'000'000, 'k');

INSTANTIATE_TEST_SUITE_P(
    Table, BadFiles,
    testing::Values(
        BadFile{"set is a directory", "--check", "", "@dir",
                "@: expected a file, found a directory"},
        BadFile{"set is missing", "--check", "", "/nonexistent/x.params",
                "@: cannot open: No such file or directory"},
        BadFile{"set cannot be read", "--check", "", "/proc/self/mem", "@: cannot read: "},
        BadFile{"truncated set", "--check", "student_id = 01234567\ndigest = 00", "",
                "@: missing key 'digest_offset'"},
        BadFile{"set cut after two keys", "--check", "student_id = 01234567\ndigest_offset = 0\n",
                "", "@: missing key 'digest'"},
        BadFile{"set with a very long line", "--check", kLongLine + " = 1\n", "",
                "@:1: unknown key"},
        BadFile{
            "set with non-ASCII", "--check",
            "student_id = \xd9\xa0\xd9\xa1\ndigest = " + std::string(40, '0') +
                "\ndigest_offset = 0\ntrailing_length = 0\nleading_filler =\ntrailing_filler =\n",
            "", "@:1: student_id must be exactly eight digits"},
        BadFile{"roster is a directory", "--roster", "", "@dir",
                "@: expected a file, found a directory"},
        BadFile{"roster is missing", "--roster", "", "/nonexistent/roster.tsv", "@: cannot open"},
        BadFile{"roster cannot be read", "--roster", "", "/proc/self/mem", "@: cannot read: "},
        BadFile{"truncated roster line", "--roster", "ada\t01000001\tSecret-One\nbob\t0100", "",
                "@:2: expected 3 to 5 tab-separated fields"},
        BadFile{"roster with a very long line", "--roster", kLongLine + "\t01000001\tpw\n", "",
                "@:1: name must be 1 to 100 letters"},
        BadFile{"roster with a non-ASCII name", "--roster", "Jos\xc3\xa9\t01000001\tpw\n", "",
                "@:1: name must be"}),
    test::name_of<testing::TestParamInfo<BadFile>>);

// What every staff tool says of its command line, whatever mode it is in.
TEST(ToolUsage, HelpThatCannotBeWrittenAndStrayWordsAreErrors) {
  for (const char* name : {"login_check_params", "login_check_verify", "login_check_grade",
                           "login_check_pack", "login_check_gen"}) {
    test::RunOptions options;
    options.args = {"--help"};
    // Asking for help normally succeeds, so the exit status of 2 can only come from the failed
    // write.
    options.out = test::Stdout::kDevFull;
    test::RunResult full = test::run(test::tool(name), "", options);
    EXPECT_EQ(full.exit_code, 2) << name;
    EXPECT_NE(full.err.find("cannot write the help"), std::string::npos) << name << full.err;
    // The generator is tested for its help only, so the rest of the loop is left out for it.
    if (std::string(name) == "login_check_gen") continue;
    // Starts from fresh options, because standard output would otherwise still go to the full
    // device.
    options = {};
    options.args = {"-x"};
    test::RunResult stray = test::run(test::tool(name), "", options);
    EXPECT_EQ(stray.exit_code, 2) << name;
    // Only the set tool reads a password from its standard input.
    bool reads_passwords = std::string(name) == "login_check_params";
    // Compares two truth values: the set tool has to mention standard input, and the other tools
    // must not, since that advice would be wrong for them.
    EXPECT_EQ(stray.err.find("from standard input") != std::string::npos, reads_passwords)
        << name << ": " << stray.err;
  }
  test::RunOptions options;
  // The folder does not exist, but the message is about the missing mode: the tool checks what it
  // is asked to do before it looks at the sets.
  options.args = {"--sets", "/nonexistent"};
  test::RunResult no_mode = test::run(test::tool("login_check_grade"), "", options);
  EXPECT_EQ(no_mode.exit_code, 2);
  EXPECT_EQ(no_mode.err,
            "login_check_grade: expected what to grade: --answers FILE, --submissions DIR (or "
            "both) or --identify FILE (see --help)\n");
}

}  // namespace
