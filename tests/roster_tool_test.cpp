// login_check_params over a private roster, as staff make a class's sets:
// every line checked, sets kept or refused, passwords drawn.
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
#include "support/staff.h"

namespace {

namespace fs = std::filesystem;
using test::StaffTest;

TEST_F(StaffTest, RosterGivesOneWholeSetPerStudent) {
  std::string roster = write("roster.tsv", test::read_file(test::fixture("roster.tsv")));
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "login_check_params: wrote 4 sets to " + path("sets") + "\n");
  EXPECT_EQ(result.out, "");
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(path("sets"))) {
    ++files;
    std::string text = test::read_file(entry.path());
    for (const auto& [name, password] : test::sample_roster_passwords()) {
      EXPECT_EQ(text.find(password), std::string::npos) << "a password in " << entry.path();
    }
  }
  EXPECT_EQ(files, 4u);
  ASSERT_EQ(test::sample_roster_passwords().size(), 4u);
  for (const auto& [name, password] : test::sample_roster_passwords()) {
    SCOPED_TRACE(name);
    login_check::ParamSet set = login_check::read_params_file(path("sets/" + name + ".params"));
    EXPECT_EQ(set.digest, login_check::sha1_of(password));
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
  EXPECT_EQ(login_check::read_params_file(path("sets/ada.params")).student_id, "01000001");
}

TEST_F(StaffTest, RosterOthersCanReadDrawsAWarning) {
  std::string roster = write("roster.tsv", "ada\t01000001\tAnyone-Can-Read1\n", 0644);
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find("warning: " + roster + " is open to others (mode 644)"),
            std::string::npos)
      << result.err;
  std::string kept_private = write("private.tsv", "ada\t01000001\tAnyone-Can-Read1\n", 0600);
  EXPECT_EQ(params({"--roster", kept_private, "--out-dir", path("sets")}).err.find("warning"),
            std::string::npos);
}

struct BadRoster {
  const char* what;
  std::string text;
  std::vector<std::string> errors;  // each line's message, after "roster.tsv:"
  bool password_left_out = false;   // the refusal then says how to draw one
};
void PrintTo(const BadRoster& c, std::ostream* os) { *os << c.what; }
class RosterErrors : public StaffTest, public testing::WithParamInterface<BadRoster> {};

TEST_P(RosterErrors, NameEveryBadLineAndWriteNothing) {
  const BadRoster& c = GetParam();
  std::string roster = write("roster.tsv", c.text);
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 2);
  // One line per bad line, each starting as given, then the verdict.
  std::vector<std::string> lines;
  std::istringstream err(result.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), c.errors.size() + 1) << result.err;
  for (std::size_t i = 0; i < c.errors.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("login_check_params: " + roster + ":" + c.errors[i], 0), 0u)
        << lines[i];
  }
  EXPECT_EQ(lines.back(), "login_check_params: " + roster + ": " + std::to_string(c.errors.size()) +
                              " bad line(s); the roster was refused and nothing was written" +
                              (c.password_left_out ? "; to draw the passwords left out, add "
                                                     "--draw LEVEL --passwords FILE"
                                                   : ""));
  EXPECT_FALSE(fs::exists(path("sets")));
  for (const char* secret : {"Secret-One", "Secret-Two"}) {
    EXPECT_EQ(result.err.find(secret), std::string::npos) << "a password in the errors";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RosterErrors,
    testing::Values(
        BadRoster{
            "too few fields",
            "ada\t01000001\n",
            {"1: expected 3 to 5 tab-separated fields (name, student_id, password, and "
             "optionally digest_offset and trailing_length), then optionally a platform, found 2"},
            true},
        BadRoster{"spaces instead of tabs",
                  "ada 01000001 Secret-One\n",
                  {"1: expected 3 to 5 tab-separated fields (name, student_id, password, and "
                   "optionally digest_offset and trailing_length), then optionally a platform, "
                   "found 1; fields "
                   "are separated by tabs, not spaces"}},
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

// A student's platform is a last field that names one; the numbers
// before it and a password left out to be drawn keep their places.
struct PlatformLine {
  std::string what, line;
  bool may_draw;
  std::string platform, password, error;  // error: the start of the line's one error
  std::optional<std::size_t> offset = std::nullopt;
};

class RosterPlatforms : public testing::TestWithParam<PlatformLine> {};

TEST_P(RosterPlatforms, ALastFieldNamingAPlatformIsTheStudentsOne) {
  const PlatformLine& c = GetParam();
  login_check::Roster roster = login_check::parse_roster(c.line, "r.tsv", c.may_draw);
  if (!c.error.empty()) {
    ASSERT_EQ(roster.errors.size(), 1u);
    EXPECT_EQ(roster.errors[0].rfind("r.tsv:1: " + c.error, 0), 0u) << roster.errors[0];
    return;
  }
  ASSERT_TRUE(roster.errors.empty()) << roster.errors[0];
  ASSERT_EQ(roster.rows.size(), 1u);
  EXPECT_EQ(roster.rows[0].platform, c.platform);
  EXPECT_EQ(roster.rows[0].password, c.password);
  EXPECT_EQ(roster.rows[0].to_draw, c.password.empty());
  EXPECT_EQ(roster.rows[0].digest_offset, c.offset);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RosterPlatforms,
    testing::Values(
        PlatformLine{"none", "ada\t01000001\tSecret-1\n", false, "", "Secret-1", ""},
        PlatformLine{"after_the_password", "ada\t01000001\tSecret-1\twindows\n", false, "windows",
                     "Secret-1", ""},
        PlatformLine{"after_the_numbers", "ada\t01000001\tSecret-1\t40\t90\tlinux\n", false,
                     "linux", "Secret-1", "", 40},
        PlatformLine{"with_a_drawn_password", "ada\t01000001\t\twindows\n", true, "windows", "",
                     ""},
        // Left to be drawn with its cell forgotten, the platform would be
        // a password anybody guesses.
        PlatformLine{"in_the_password_cell_when_drawing", "ada\t01000001\twindows\n", true, "", "",
                     "the password is windows, a platform's name; for a drawn password"},
        PlatformLine{"of_no_known_kind", "ada\t01000001\tSecret-1\tmacos\n", false, "", "",
                     "digest_offset must be a whole number"},
        PlatformLine{"after_too_many_fields", "ada\t01000001\tSecret-1\t1\t2\t3\tlinux\n", false,
                     "", "", "expected 3 to 5 tab-separated fields"}),
    test::name_of<testing::TestParamInfo<PlatformLine>>);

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
  ASSERT_EQ(params({"--roster", roster, "--out-dir", path("sets")}).exit_code, 0);
  std::string ada = test::read_file(path("sets/ada.params"));
  std::string bob = test::read_file(path("sets/bob.params"));
  write("roster.tsv",
        "ada\t01000001\tSecret-One\nbob\t01000002\tSecret-Two\t\ncy\t01000003\tSecret-3\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err,
            "login_check_params: wrote 1 set to " + path("sets") + "; kept 2 sets already there\n");
  EXPECT_EQ(test::read_file(path("sets/ada.params")), ada);
  EXPECT_EQ(test::read_file(path("sets/bob.params")), bob);
  EXPECT_EQ(login_check::read_params_file(path("sets/cy.params")).student_id, "01000003");
}

struct Clash {
  const char* what;
  std::string
      ada_line;  // the roster's line for ada, whose set was made from "ada 01000001 Secret-One 30"
  std::string problem;  // after "<sets>/ada.params"
};
void PrintTo(const Clash& c, std::ostream* os) { *os << c.what; }
class RosterClashes : public StaffTest, public testing::WithParamInterface<Clash> {};

TEST_P(RosterClashes, RefuseTheRosterAndTouchNothing) {
  std::string roster = write("roster.tsv", "ada\t01000001\tSecret-One\t30\n");
  ASSERT_EQ(params({"--roster", roster, "--out-dir", path("sets")}).exit_code, 0);
  std::string ada = path("sets/ada.params");
  if (GetParam().ada_line.empty()) write("sets/ada.params", "notes, not a set\n");
  std::string before = test::read_file(ada);
  std::string line =
      GetParam().ada_line.empty() ? "ada\t01000001\tSecret-One" : GetParam().ada_line;
  write("roster.tsv", "bob\t01000002\tSecret-Two\n" + line + "\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_params: " + ada + GetParam().problem +
                            " (roster line 2); remove it to make the set anew\n"
                            "login_check_params: " +
                            roster + ": 1 set in " + path("sets") +
                            " differs from the roster; nothing was written\n");
  EXPECT_EQ(test::read_file(ada), before);
  EXPECT_FALSE(fs::exists(path("sets/bob.params")));
}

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
  options.args = {"--roster", roster, "--out-dir", path("course/sets")};
  options.file_size_limit = 4096;
  test::RunResult result = test::run(test::tool("login_check_params"), "", options);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_params: " + path("course/sets/bob.params") +
                            ": cannot write: File too large\n");
  EXPECT_FALSE(fs::exists(path("course")));
}

TEST_F(StaffTest, RosterOutDirIsMadeWithItsParents) {
  std::string roster = write("roster.tsv", "ada\t01000001\tSecret-One\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("course/2027/sets/")});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::is_regular_file(path("course/2027/sets/ada.params")));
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

TEST_F(StaffTest, RosterPasswordWithCtrlZIsWrittenWithAWarning) {
  std::string roster =
      write("roster.tsv", "ada\t01000001\tSecret-One\nbob\t01000002\tCtrl\x1aZ-2\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "login_check_params: warning: " + roster +
                            ":2: the password holds a Ctrl-Z byte (0x1A), which ends piped or "
                            "redirected input on Windows: a Windows build could not be given it "
                            "that way\nlogin_check_params: wrote 2 sets to " +
                            path("sets") + "\n");
}

// A password with letters beyond ASCII is taken, as the bytes written,
// with a word on what a console must send for them; the password is never
// shown.
TEST_F(StaffTest, RosterPasswordBeyondAsciiIsWrittenWithAWarning) {
  std::string roster = write("roster.tsv", "zoe\t01000009\tP\xc3\xa4sswort-1\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "login_check_params: warning: " + roster +
                            ":1: the password holds letters beyond ASCII; the build accepts "
                            "exactly its bytes as written here, which only a console that sends "
                            "UTF-8 (most Linux terminals; not a Windows console in its own code "
                            "page) gives for them when typed\nlogin_check_params: wrote 1 set to " +
                            path("sets") + "\n");
  EXPECT_EQ(login_check::read_params_file(path("sets/zoe.params")).digest,
            login_check::sha1_of("P\xc3\xa4sswort-1"));
}

// A roster saved in a legacy code page gives bytes no console sends for
// the letters typed: taken, for a password may be any bytes, with a word
// that says so.
TEST_F(StaffTest, RosterPasswordNotInUtf8IsWrittenWithAWarning) {
  std::string roster = write("roster.tsv", "zoe\t01000009\tcaf\xe9-Lait-42\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find(roster + ":1: the password holds bytes that are not UTF-8"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("caf"), std::string::npos) << result.err;
  EXPECT_EQ(login_check::read_params_file(path("sets/zoe.params")).digest,
            login_check::sha1_of("caf\xe9-Lait-42"));
}

// Spreadsheets and some editors start a file with a byte-order mark.
TEST_F(StaffTest, RosterWithAByteOrderMarkIsRead) {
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
  std::string level;
  std::function<bool(const std::string&)> fits;  // a drawn password of the level
};
void PrintTo(const Draw& c, std::ostream* os) { *os << c.what; }
class DrawLevels : public StaffTest, public testing::WithParamInterface<Draw> {};

TEST_P(DrawLevels, DrawForTheMissingAndWriteThemPrivately) {
  const Draw& c = GetParam();
  std::string roster = write("roster.tsv",
                             "# name\tstudent_id\tpassword\nada\t01000001\nbrian\t01000002\tGiven-"
                             "Pw1\ngrace\t01000003\t\t30\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets"), "--draw", c.level,
                                   "--passwords", path("pw.tsv")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("drew 2 password(s) at level " + c.level), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(" candidates: all tried in "), std::string::npos) << result.err;
  struct stat st {};
  ASSERT_EQ(stat(path("pw.tsv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  login_check::Roster drawn =
      login_check::parse_roster(test::read_file(path("pw.tsv")), path("pw.tsv"));
  ASSERT_TRUE(drawn.errors.empty()) << drawn.errors.front();
  ASSERT_EQ(drawn.rows.size(), 3u);
  EXPECT_EQ(drawn.rows[1].password, "Given-Pw1");
  EXPECT_EQ(drawn.rows[2].digest_offset, std::optional<std::size_t>(30));
  for (const login_check::RosterRow& row : drawn.rows) {
    EXPECT_EQ(login_check::read_params_file(path("sets/" + row.name + ".params")).digest,
              login_check::sha1_of(row.password))
        << row.name;
    if (row.name != "brian") {
      EXPECT_TRUE(c.fits(row.password)) << row.password;
      EXPECT_EQ(result.err.find(row.password), std::string::npos);
    }
  }
  EXPECT_EQ(result.out, "");
}

bool made_of(const std::string& password, std::string_view alphabet, std::size_t length) {
  return password.size() == length && password.find_first_not_of(alphabet) == std::string::npos;
}

INSTANTIATE_TEST_SUITE_P(
    Levels, DrawLevels,
    testing::Values(
        Draw{"one word", "word",
             [](const std::string& p) {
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

TEST_F(StaffTest, DrawingIsAskedForAndNeverReplacesAPasswordsFile) {
  std::string roster = write("roster.tsv", "ada\t01000001\n");
  // Without a level, a missing password is refused as ever.
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets")});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find(":1: expected 3 to 5 tab-separated fields"), std::string::npos);
  result = params({"--roster", roster, "--out-dir", path("sets"), "--draw", "word"});
  EXPECT_EQ(result.err,
            "login_check_params: option --draw: give --passwords FILE for the drawn "
            "passwords\n");
  result = params({"--roster", roster, "--out-dir", path("sets"), "--draw", "letters-3",
                   "--passwords", path("pw.tsv")});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("option --draw: expected word, two-words, letters-N or filler-N"),
            std::string::npos);
  std::string old = write("pw.tsv", "old passwords\n");
  result = params(
      {"--roster", roster, "--out-dir", path("sets"), "--draw", "letters-10", "--passwords", old});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err.find("option --passwords: " + old + " already exists"),
            std::string("login_check_params: ").size());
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
  std::string ada_set = test::read_file(path("sets/ada.params"));
  roster = write("roster.tsv", "ada\t01000001\nbrian\t01000002\n");
  test::RunResult result = params({"--roster", roster, "--out-dir", path("sets"), "--draw",
                                   "letters-8", "--passwords", path("pw2.tsv")});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "login_check_params: " + roster + ":1: ada has a set in " + path("sets") +
                            " but no password in the roster; give it (the passwords file the "
                            "draw wrote holds it), or remove the set to draw one\n");
  EXPECT_FALSE(fs::exists(path("pw2.tsv")));
  EXPECT_FALSE(fs::exists(path("sets/brian.params")));

  // Drawn at another level: the file says which password came from where.
  std::string with_passwords = test::read_file(path("pw.tsv")) + "brian\t01000002\n";
  roster = write("roster2.tsv", with_passwords);
  result = params({"--roster", roster, "--out-dir", path("sets"), "--draw", "letters-12",
                   "--passwords", path("pw2.tsv")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test::read_file(path("sets/ada.params")), ada_set);
  std::string text = test::read_file(path("pw2.tsv"));
  login_check::Roster all = login_check::parse_roster(text, path("pw2.tsv"));
  ASSERT_EQ(all.rows.size(), 2u);
  EXPECT_EQ(login_check::read_params_file(path("sets/brian.params")).digest,
            login_check::sha1_of(all.rows[1].password));
  EXPECT_NE(text.find("# given in the roster:\nada\t"), std::string::npos) << "(ada's line)";
  EXPECT_NE(text.find("# drawn at level letters-12:\nbrian\t"), std::string::npos)
      << "(brian's line)";
  EXPECT_EQ(text.find("letters-8"), std::string::npos);
}

// A late student in one command: the roster as it was, one line more, and
// the passwords file the draw wrote. Its students keep their passwords
// and sets; the new one's is drawn and added to the file, whose lines are
// kept byte for byte.
TEST_F(StaffTest, LateStudentAfterADrawTakesOneCommand) {
  std::string roster = write("roster.tsv", "ada\t01000001\n");
  const std::vector<std::string> draw = {"--roster", roster,      "--out-dir",   path("sets"),
                                         "--draw",   "letters-8", "--passwords", path("pw.tsv")};
  ASSERT_EQ(params(draw).exit_code, 0);
  const std::string ada_set = test::read_file(path("sets/ada.params"));
  const std::string before = test::read_file(path("pw.tsv"));
  write("roster.tsv", "ada\t01000001\nbrian\t01000002\n");
  test::RunResult result = params(draw);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test::read_file(path("sets/ada.params")), ada_set);
  const std::string after = test::read_file(path("pw.tsv"));
  EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the earlier lines, byte for byte";
  login_check::Roster all = login_check::parse_roster(after, path("pw.tsv"));
  ASSERT_EQ(all.rows.size(), 2u);
  EXPECT_EQ(all.rows[1].name, "brian");
  EXPECT_EQ(login_check::read_params_file(path("sets/brian.params")).digest,
            login_check::sha1_of(all.rows[1].password));
  struct stat st {};
  ASSERT_EQ(stat(path("pw.tsv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Run again: nothing new to draw, nothing written.
  result = params(draw);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test::read_file(path("pw.tsv")), after);
  // A student whose identifier differs from the file's is refused whole.
  write("roster.tsv", "ada\t01000009\nbrian\t01000002\ncarol\t01000003\n");
  result = params(draw);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("ada's student_id 01000009 differs from 01000001 in " + path("pw.tsv")),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(path("sets/carol.params")));
  EXPECT_EQ(test::read_file(path("pw.tsv")), after);
}

}  // namespace
