// The course file: what init writes reads back as the defaults it names,
// and a wrong or missing key is refused with its file, line and key.
#include "course/course_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/error.h"
#include "course/class_list.h"
#include "course/verbs.h"
#include "handout/handout_zip.h"
#include "staff/roster.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

class CourseFile : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    top_ = dir_;
    folder_ = top_ / "course";
    fs::create_directory(folder_);
  }
  fs::path write(const std::string& text) {
    fs::path file = folder_ / login_check::kCourseFileName;
    std::ofstream(file) << text;
    return file;
  }
  // The error reading `text` gives, or "" when it is taken.
  std::string refusal(const std::string& text) {
    try {
      login_check::read_course_file(write(text));
    } catch (const login_check::Error& e) {
      return e.what();
    }
    return "";
  }
  fs::path top_, folder_;  // the scratch folder, and the course folder in it
};

TEST_F(CourseFile, WhatInitWritesReadsBackAsItsDefaults) {
  const std::string roster = (top_ / "private" / "roster.tsv").string();
  login_check::CourseFile course =
      login_check::read_course_file(write(login_check::course_file_text(roster, "", "", {})));
  EXPECT_EQ(course.folder, folder_);
  EXPECT_EQ(course.roster, roster);
  EXPECT_TRUE(course.passwords.empty());
  EXPECT_TRUE(course.draw.empty());
  EXPECT_EQ(course.platforms, std::vector<std::string>{"linux"});
  EXPECT_EQ(course.sets, folder_ / "sets");
  EXPECT_EQ(course.build_folder("linux"), folder_ / "builds" / "linux");
  EXPECT_EQ(course.delivery, folder_ / "delivery");
  EXPECT_EQ(course.submissions, folder_ / "submissions");
  EXPECT_EQ(course.answers, folder_ / "answers.tsv");
  EXPECT_EQ(course.grades, folder_ / "grades");
  EXPECT_EQ(course.passwords_source(), roster);

  // Both platforms, a draw, and a path with characters TOML escapes.
  const std::string passwords = (top_ / "odd \"name\"\\pw.tsv").string();
  course = login_check::read_course_file(
      write(login_check::course_file_text(roster, passwords, "two-words", {"linux", "windows"})));
  EXPECT_EQ(course.platforms, (std::vector<std::string>{"linux", "windows"}));
  EXPECT_EQ(course.draw, "two-words");
  EXPECT_EQ(course.passwords, passwords);
  EXPECT_EQ(course.passwords_source(), passwords);
}

TEST_F(CourseFile, PathsAreTheFoldersOrAbsolute) {
  login_check::CourseFile course =
      login_check::read_course_file(write("sets = \"../term-sets\"\ngrades = \"/srv/grades\"\n"));
  EXPECT_EQ(course.sets, top_ / "term-sets");
  EXPECT_EQ(course.grades, "/srv/grades");
}

struct BadFile {
  const char* what;
  std::string text;
  std::string error;  // what follows the file's path
};
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.what; }
class CourseFileRefused : public CourseFile, public testing::WithParamInterface<BadFile> {};

TEST_P(CourseFileRefused, NamingTheLineAndTheKey) {
  const std::string file = (folder_ / login_check::kCourseFileName).string();
  EXPECT_EQ(refusal(GetParam().text), file + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CourseFileRefused,
    testing::Values(
        BadFile{"an unknown key", "# a course\ncolour = \"red\"\n",
                ":2: unknown key 'colour' (expected one of roster, draw, passwords, platforms, "
                "platform, student_platforms, sets, builds, delivery, archives, submissions, "
                "answers, names, "
                "points, decisions, "
                "grades, "
                "source)"},
        BadFile{"platforms as a string", "\nplatforms = \"linux\"\n",
                ":2: key 'platforms': expected [\"linux\"], [\"windows\"] or [\"linux\", "
                "\"windows\"]"},
        BadFile{"a platform there is none of", "platforms = [\"linux\", \"macos\"]\n",
                ":1: key 'platforms': expected \"linux\" or \"windows\" in the list"},
        BadFile{"a platform twice", "platforms = [\"linux\", \"linux\"]\n",
                ":1: key 'platforms': linux is named twice"},
        BadFile{"a default platform there is none of", "platform = \"macos\"\n",
                ":1: key 'platform': expected \"linux\", \"windows\" or \"\" (both)"},
        BadFile{"a default platform not the course's", "platform = \"windows\"\n",
                ":1: key 'platform': windows is not among the course's platforms (key "
                "'platforms')"},
        BadFile{"a path as a number", "sets = 3\n", ":1: key 'sets': expected a string in quotes"},
        BadFile{"an empty path", "\n\nsets = \"\"\n",
                ":3: key 'sets': expected a path, got an empty one"},
        BadFile{"a level there is none of", "draw = \"words\"\npasswords = \"/p/pw.tsv\"\n",
                ":1: key 'draw': expected word, two-words, letters-N or filler-N (N from 4 to "
                "64), got 'words'"},
        BadFile{"a draw with nowhere for the passwords", "draw = \"word\"\n",
                ": key 'passwords': not set; with draw, name the private file the drawn "
                "passwords go to"},
        BadFile{"no TOML", "sets = = \"x\"\n",
                ":1:8: not TOML: error while parsing value: could not determine value "
                "type"}),
    test::name_of<testing::TestParamInfo<BadFile>>);

TEST_F(CourseFile, RefusesAPrivateFileInsideTheCourseFolder) {
  EXPECT_EQ(refusal("\nroster = \"private/roster.tsv\"\n"),
            (folder_ / login_check::kCourseFileName).string() +
                ":2: key 'roster': " + (folder_ / "private" / "roster.tsv").string() +
                " is inside the course folder; keep the private files outside it");
}

// What status says is next, as the course's files come to be.
TEST_F(CourseFile, StatusNamesTheNextStepAsTheCourseGoes) {
  login_check::CourseFile course = login_check::read_course_file(write(""));
  auto next = [&] {
    std::string text = login_check::course_status(course);
    std::size_t at = text.find("\nnext: ");
    return at == std::string::npos ? text : text.substr(at + 7, text.size() - at - 8);
  };
  auto touch = [](const fs::path& file, int minutes_ago) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "";
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
  };
  EXPECT_EQ(next(), "login_check sets");
  touch(folder_ / "sets" / "ada.params", 50);
  EXPECT_EQ(next(), "login_check build");
  touch(folder_ / "builds" / "linux" / "delivery" / "ada", 40);
  touch(folder_ / "delivery" / "bin" / "ada", 40);
  EXPECT_EQ(next(), "login_check verify");
  touch(folder_ / "builds" / "linux" / "verified", 30);
  EXPECT_EQ(next(), "login_check pack");
  touch(folder_ / "archives" / "linux" / "ada.zip", 20);
  EXPECT_EQ(next(),
            "hand the archives out; put what comes back in submissions and the typed answers in "
            "answers.tsv");
  touch(folder_ / "submissions" / "ada" / "crackme", 10);
  EXPECT_EQ(next(), "login_check grade");
  fs::create_directories(folder_ / "grades" / "2026-12-16T070000Z");
  EXPECT_EQ(next(), "nothing; the course is graded");
  // A set changed since: its build is stale, and so is all after it.
  touch(folder_ / "sets" / "ada.params", 0);
  EXPECT_EQ(next(), "login_check build");
  EXPECT_NE(login_check::course_status(course).find("1 older than their set"), std::string::npos);
  // A build cut short between its link and its strip is not installed,
  // however new: the next step is the build again.
  touch(folder_ / "sets" / "ada.params", 50);
  test::write_file((folder_ / "delivery" / "bin" / "ada").string(),
                   test::with_a_debug_section(test::read_file(test::test_build("t_plain"))));
  EXPECT_EQ(next(), "login_check build");
  EXPECT_NE(
      login_check::course_status(course).find(
          "0 of 1 installed in delivery/bin; 1 there not in release form (a build cut short)"),
      std::string::npos)
      << login_check::course_status(course);
}

// init checks its options as options, before it makes anything.
TEST_F(CourseFile, InitRefusesBadOptionsByNameAndMakesNothing) {
  const std::string course = (top_ / "new").string();
  const std::string outside = (top_ / "roster.tsv").string();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{course, "--draw", "words", "--passwords", outside},
            "option --draw: expected word, two-words, letters-N or filler-N (N from 4 to 64), got "
            "'words'"},
           {{course, "--draw", "word"},
            "option --draw: expected --passwords FILE too, the private file the drawn passwords "
            "go to"},
           {{course, "--roster", course + "/roster.tsv"},
            "option --roster: " + course + "/roster.tsv is inside " + course +
                "; keep the private files outside the course folder"},
           {{course, "--platforms", "linux,macos"},
            "option --platforms: expected linux, windows or linux,windows, not linux,macos"},
           {{folder_.string()},
            folder_.string() + ": already exists and is not an empty folder; it was kept"},
       }) {
    if (c.args.front() == folder_.string()) write("");
    std::string error;
    try {
      login_check::run_verb(login_check::kVerbs[0], c.args);
    } catch (const login_check::Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(fs::exists(course));
  }
}

TEST_F(CourseFile, IsFoundFromAFolderBelowIt) {
  fs::path file = write("");
  fs::create_directories(folder_ / "submissions" / "ada");
  EXPECT_EQ(login_check::find_course_file(folder_ / "submissions" / "ada"), file);
  EXPECT_THROW(login_check::find_course_file(top_), login_check::Error);
}

// A course file is read as a file: one that is a FIFO is refused at once,
// never waited on.
TEST_F(CourseFile, AFifoIsRefusedNotWaitedOn) {
  const fs::path file = folder_ / login_check::kCourseFileName;
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  EXPECT_THROW(login_check::read_course_file(file), login_check::Error);
}

// What a verb runs is what the course names: whoever else can write the
// course file, its folder, or the source, sets, builds or delivery it
// names decides what runs as the staff member, so such a course is
// refused, naming the path and the fix; private files are not at issue.
TEST_F(CourseFile, ACourseOthersCanWriteIsRefusedBeforeAnythingRuns) {
  const fs::path file = write("source = \"" + (top_ / "source").string() + "\"\n");
  for (const char* made : {"source", "course/sets", "course/builds", "course/delivery"})
    fs::create_directories(top_ / made);
  for (const char* own :
       {"", "course", "course/sets", "course/builds", "course/delivery", "source"})
    chmod((top_ / own).c_str(), 0755);
  chmod(file.c_str(), 0644);
  login_check::CourseFile course = login_check::read_course_file(file);
  EXPECT_NO_THROW(login_check::require_own_course(course));
  struct Case {
    fs::path path;
    mode_t mode;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{
           {file, 0666, file.string() + " (the course file): can be written by others (mode 0666)"},
           {folder_, 0775, folder_.string() + " (the course folder): can be written by others"},
           {top_ / "source", 0757,
            (top_ / "source").string() +
                " (the course file's key 'source'): can be written by "
                "others (mode 0757), and what it holds decides what runs "
                "as you; chmod go-w " +
                (top_ / "source").string()},
           {folder_ / "sets", 0770, "(the course file's key 'sets')"},
           {folder_ / "builds", 0777, "(the course file's key 'builds')"},
           {folder_ / "delivery", 0775, "(the course file's key 'delivery')"},
       }) {
    struct stat before {};
    ASSERT_EQ(stat(c.path.c_str(), &before), 0);
    chmod(c.path.c_str(), c.mode);
    try {
      login_check::require_own_course(course);
      ADD_FAILURE() << c.path << " taken at mode " << std::oct << c.mode;
    } catch (const login_check::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    chmod(c.path.c_str(), before.st_mode & 07777);
  }
  // A link is judged by what it leads to.
  fs::remove(folder_ / "delivery");
  fs::create_directory(top_ / "open");
  chmod((top_ / "open").c_str(), 0777);
  fs::create_directory_symlink(top_ / "open", folder_ / "delivery");
  EXPECT_THROW(login_check::require_own_course(course), login_check::Error);
}

// Handing out through the platform: every student's archive in one zip,
// each in the folder the platform's bulk download names for them (its
// feedback-files import places a file by the number between the first two
// "_" of its folder, and needs the plugin's name after it), from the
// assignment's grading worksheet; a row of no student and a student in no
// row are named, and nothing else goes in.
TEST_F(CourseFile, HandoutPutsEachArchiveInItsStudentsPlatformFolder) {
  write("");
  fs::create_directories(folder_ / "sets");
  fs::create_directories(folder_ / "archives" / "linux");
  for (const char* name : {"t_plain", "t_nul", "t_bytes"}) {
    fs::copy_file(test::fixture(std::string("builds/") + name + ".params"),
                  folder_ / "sets" / (std::string(name) + ".params"));
    test::write_file(
        (folder_ / "archives" / "linux" / (std::string(name) + ".zip")).string(),
        login_check::zip_archive({{name, std::string("build of ") + name, 0755}}, "archive"));
  }
  const std::string worksheet = (top_ / "worksheet.csv").string();
  test::write_file(worksheet,
                   test::read_file(test::fixture("sheets/offline_grading_worksheet.csv")));
  const fs::path before = fs::current_path();
  fs::current_path(folder_);
  const login_check::Verb* verb = nullptr;
  for (const login_check::Verb& v : login_check::kVerbs)
    if (v.name == "handout") verb = &v;
  ASSERT_NE(verb, nullptr);
  int status = login_check::run_verb(*verb, {worksheet});
  fs::current_path(before);
  ASSERT_EQ(status, 0);
  const std::string zip = (folder_ / "archives" / "platform-handout.zip").string();
  std::map<std::string, std::string> entries = test::zip_entries(zip);
  std::vector<std::string> names;
  for (const auto& [name, content] : entries) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"T Nul Person_1421737_assignsubmission_file/t_nul.zip",
                                      "T Plain Person_1421736_assignsubmission_file/t_plain.zip"}));
  EXPECT_EQ(entries["T Plain Person_1421736_assignsubmission_file/t_plain.zip"],
            test::read_file((folder_ / "archives" / "linux" / "t_plain.zip").string()));
  struct stat st {};
  ASSERT_EQ(stat(zip.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A class list from the platform makes the roster: a line a person, a set
// name from their name (a Canvas login where it can be one), an identifier
// drawn, the password left to the draw; and the platform's numbers for
// them, which place their hand-ins and rows, in the course's names file.
TEST_F(CourseFile, InitMakesTheRosterFromThePlatformsClassList) {
  const login_check::Verb* init = nullptr;
  for (const login_check::Verb& v : login_check::kVerbs)
    if (v.name == "init") init = &v;
  ASSERT_NE(init, nullptr);
  struct Case {
    const char* sheet;
    std::vector<std::string> names;  // the roster's, in order
    std::vector<std::string> numbers;
  };
  for (const Case& c : std::vector<Case>{
           {"sheets/offline_grading_worksheet.csv",
            {"t_plain_person", "t_nul_person", "someone_else"},
            {"1421736", "1421737", "1421738"}},
           {"sheets/canvas_gradebook.csv",
            {"alovelace", "ltorvalds", "ghopper"},
            {"1201", "1202", "1203"}},
       }) {
    SCOPED_TRACE(c.sheet);
    const fs::path dir = top_ / (std::string("from_") + fs::path(c.sheet).stem().string());
    const fs::path roster = top_ / (fs::path(c.sheet).stem().string() + ".roster.tsv");
    ASSERT_EQ(login_check::run_verb(
                  *init, {dir.string(), "--roster", roster.string(), "--draw", "letters-8",
                          "--passwords", (top_ / (roster.stem().string() + ".pw")).string(),
                          "--from-sheet", test::fixture(c.sheet)}),
              0);
    login_check::Roster made =
        login_check::parse_roster(test::read_file(roster.string()), roster.string(), true);
    EXPECT_TRUE(made.errors.empty());
    std::vector<std::string> names, ids;
    for (const login_check::RosterRow& row : made.rows) {
      names.push_back(row.name);
      ids.push_back(row.student_id);
      EXPECT_TRUE(row.to_draw) << row.name;
    }
    EXPECT_EQ(names, c.names);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "identifiers drawn apart";
    std::string expected = "# The platform's numbers for the students, a tab, the set's name.\n";
    for (std::size_t i = 0; i < c.names.size(); ++i)
      expected += c.numbers[i] + "\t" + c.names[i] + "\n";
    EXPECT_EQ(test::read_file((dir / "names.tsv").string()), expected);
    struct stat st {};
    ASSERT_EQ(stat(roster.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Nothing is made without the draw, a sheet holding no passwords.
  EXPECT_THROW(login_check::run_verb(
                   *init, {(top_ / "none").string(), "--roster", (top_ / "none.tsv").string(),
                           "--from-sheet", test::fixture("sheets/canvas_gradebook.csv")}),
               login_check::Error);
  EXPECT_FALSE(fs::exists(top_ / "none"));
  EXPECT_FALSE(fs::exists(top_ / "none.tsv"));
}

TEST(SetNameFrom, IsAPersonsNameAsABuildsName) {
  EXPECT_EQ(login_check::set_name_from("Ada Lovelace"), "ada_lovelace");
  EXPECT_EQ(login_check::set_name_from("Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m"), "zoe_angstrom");
  EXPECT_EQ(login_check::set_name_from("Lovelace, Ada"), "lovelace_ada");
  EXPECT_EQ(login_check::set_name_from("  O'Brien--Flann  "), "o_brien_flann");
  EXPECT_EQ(login_check::set_name_from("\xe6\x9d\x8e"), "student");
}

}  // namespace
