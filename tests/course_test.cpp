// The course table: typed answers and handed-back files joined into one row
// per student with an outcome, written as TSV, CSV and a workbook.
#include "grading/course.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include "base/bytes.h"
#include "outputs/sheet.h"
#include "outputs/table.h"
#include "sandbox/sandbox.h"
#include "sets/params.h"
#include "staff/sha1.h"
#include "support/branch.h"
#include "support/fixtures.h"
#include "support/grading.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using login_check::AnswerResult;
using login_check::FileKind;
using login_check::RunResultKind;

struct Decided {
  const char* what;
  AnswerResult answer;
  FileKind file;
  RunResultKind run;
  std::string outcome;
};
void PrintTo(const Decided& c, std::ostream* os) { *os << c.what; }
class Outcome : public testing::TestWithParam<Decided> {};

TEST_P(Outcome, IsTheFirstThatApplies) {
  const Decided& c = GetParam();
  EXPECT_EQ(login_check::name_of(login_check::outcome_of(c.answer, c.file, c.run)), c.outcome);
}

using A = AnswerResult;
using F = FileKind;
using R = RunResultKind;
INSTANTIATE_TEST_SUITE_P(
    Table, Outcome,
    testing::Values(
        Decided{"the password, whatever the file", A::kLogsIn, F::kClassmate, R::kGreetsAnother,
                "solved by the password"},
        Decided{"a patch that logs in", A::kWrong, F::kChanged, R::kLogsIn, "solved by a patch"},
        Decided{"a patch and no answers file", A::kNotAsked, F::kChanged, R::kLogsIn,
                "solved by a patch"},
        Decided{"a classmate's password", A::kOpensAnother, F::kNothing, R::kNotRun,
                "a classmate's build or password"},
        Decided{"a classmate's build", A::kNoAnswer, F::kClassmate, R::kLogsIn,
                "a classmate's build or password"},
        Decided{"its greeting changed to a classmate's", A::kNotAsked, F::kChanged,
                R::kGreetsAnother, "a classmate's build or password"},
        Decided{"changed, denies", A::kWrong, F::kChanged, R::kNoLogin, "changed, does not log in"},
        Decided{"a wrapper that prints the greeting", A::kNotAsked, F::kNotABuild, R::kLogsIn,
                "needs a look"},
        Decided{"a program of its own that greets a classmate", A::kNotAsked, F::kNotABuild,
                R::kGreetsAnother, "needs a look"},
        Decided{"no build, and it does not log in", A::kWrong, F::kNotABuild, R::kNoLogin,
                "not a build of this course"},
        Decided{"the build as handed out, logging in", A::kNoAnswer, F::kUnchanged, R::kLogsIn,
                "needs a look"},
        Decided{"changed but not run", A::kNotAsked, F::kChanged, R::kNotRun, "needs a look"},
        Decided{"two builds in one file", A::kNoAnswer, F::kUnclear, R::kNoLogin, "needs a look"},
        Decided{"a wrong answer", A::kWrong, F::kNotAsked, R::kNotRun, "not solved"},
        Decided{"the build handed back as it was", A::kNoAnswer, F::kUnchanged, R::kNoLogin,
                "not solved"},
        Decided{"nothing at all", A::kNoAnswer, F::kNothing, R::kNotRun, "nothing handed in"}),
    test::name_of<testing::TestParamInfo<Decided>>);

// What the file column says and what the outcome says never disagree, for
// any answer, file and run the grader can meet.
TEST(Outcome, NeverContradictsTheFileColumn) {
  const std::string solved_by_patch = "solved by a patch", not_solved = "not solved",
                    changed_no_login = "changed, does not log in", nothing = "nothing handed in",
                    not_a_build = "not a build of this course";
  for (A answer : {A::kNotAsked, A::kNoAnswer, A::kLogsIn, A::kOpensAnother, A::kWrong}) {
    for (F file : {F::kNotAsked, F::kNothing, F::kUnclear, F::kNotABuild, F::kClassmate,
                   F::kUnchanged, F::kChanged}) {
      for (R run : {R::kNotRun, R::kLogsIn, R::kGreetsAnother, R::kNoLogin}) {
        // Without a file there is no run.
        if ((file == F::kNotAsked || file == F::kNothing) && run != R::kNotRun) continue;
        std::string outcome = login_check::name_of(login_check::outcome_of(answer, file, run));
        SCOPED_TRACE(testing::Message()
                     << "answer " << static_cast<int>(answer) << ", file " << static_cast<int>(file)
                     << ", run " << static_cast<int>(run) << ": " << outcome);
        if (outcome == solved_by_patch) {
          EXPECT_EQ(file, F::kChanged);
          EXPECT_EQ(run, R::kLogsIn);
        }
        if (run == R::kLogsIn || run == R::kGreetsAnother) {
          EXPECT_NE(outcome, not_solved);
          EXPECT_NE(outcome, changed_no_login);
          EXPECT_NE(outcome, nothing);
          // A file that is no build but logs in is not waved off as none.
          if (file == F::kNotABuild) {
            EXPECT_NE(outcome, not_a_build);
          }
        }
        if (outcome == changed_no_login) {
          EXPECT_EQ(run, R::kNoLogin);
        }
        if (outcome == nothing) {
          EXPECT_TRUE(file == F::kNotAsked || file == F::kNothing);
        }
      }
    }
  }
}

// A course of six as a new user would grade it: an answers file and a
// platform's download (folders named after people and identifiers, one
// zip, one missing student, a README beside a build).
// A file in an archive.
struct Entry {
  std::string name, content;
  std::time_t when = 0;
};

class CourseTable : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    chmod(dir_.c_str(), 0711);
    test::lay_out_course(dir_, kNames);
    for (const std::string& name : kNames)
      id_[name] = login_check::read_params_file(path("sets/" + name + ".params")).student_id;
  }
  std::string build(const std::string& name) { return test::read_file(test::test_build(name)); }
  test::RunResult grade(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        "--sets",        path("sets"), "--answers",  path("answers.tsv"),
        "--submissions", path("subs"), "--delivery", path("delivery")};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run_grader(args);
  }
  // A grading with points for three outcomes that fills the sheet NAME,
  // written from `sheet`, into filled.csv: its result and table, and the
  // filled copy's records (none where it wrote none). NAME itself must be
  // left as it was.
  struct Filled {
    test::RunResult graded;
    std::map<std::string, std::vector<std::string>> table;
    std::vector<login_check::SheetRecord> records;
  };
  Filled fill(const std::string& name, const std::string& sheet) {
    write("points.tsv", "not solved\t1\nnothing handed in\t0\nneeds a look\n");
    write(name, sheet);
    Filled filled;
    filled.graded = grade({"--no-run", "--points", path("points.tsv"), "--fill", path(name),
                           "--filled", path("filled.csv")});
    filled.table = rows(filled.graded.out);
    EXPECT_EQ(test::read_file(path(name)), sheet);
    if (fs::exists(path("filled.csv")))
      filled.records =
          login_check::read_sheet_records(test::read_file(path("filled.csv")), "filled");
    return filled;
  }
  // A filled sheet as its platform's import reads it: by the names of
  // its header's columns, each row keyed by the one the import finds the
  // person by, with the grade and the comment (empty `comment` for a
  // sheet that takes none). As mod/assign/feedback/offline/
  // importgradeslib.php maps Identifier, Grade and Feedback comments;
  // Canvas's gradebook import, ID and the assignment's column; a grade
  // centre's upload, Username, the column with its ID and Feedback to
  // Learner.
  struct Imported {
    std::string grade, comment;
  };
  static std::map<std::string, Imported> imported(const std::string& filled, const std::string& key,
                                                  const std::string& grade,
                                                  const std::string& comment = {}) {
    const std::vector<login_check::SheetRecord> records =
        login_check::read_sheet_records(filled, "filled");
    std::map<std::string, std::size_t> column;
    for (std::size_t c = 0; c < records.front().cells.size(); ++c)
      column[records.front().cells[c].value] = c;
    EXPECT_TRUE(column.count(key) && column.count(grade) &&
                (comment.empty() || column.count(comment)))
        << key << ", " << grade << ", " << comment;
    std::map<std::string, Imported> rows;
    for (std::size_t r = 1; r < records.size(); ++r) {
      const auto& cells = records[r].cells;
      auto at = [&](const std::string& name) {
        return column.count(name) && column[name] < cells.size() ? cells[column[name]].value
                                                                 : std::string();
      };
      rows[at(key)] = {at(grade), comment.empty() ? std::string() : at(comment)};
    }
    return rows;
  }
  // name -> the row's cells after the name
  static std::map<std::string, std::vector<std::string>> rows(const std::string& tsv) {
    std::map<std::string, std::vector<std::string>> found;
    std::istringstream lines(tsv);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> cells;
      std::istringstream fields(line);
      for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
      cells.resize(6);
      found[cells[0]] = {cells.begin() + 1, cells.end()};
    }
    return found;
  }
  // An archive of the entries, each with its time where given, as a
  // student's archiver writes it.
  static std::string packed(const std::vector<Entry>& entries, const std::string& at,
                            int format = ARCHIVE_FORMAT_ZIP, bool gzip = false) {
    struct archive* out = archive_write_new();
    EXPECT_EQ(archive_write_set_format(out, format), ARCHIVE_OK);
    if (gzip) archive_write_add_filter_gzip(out);
    EXPECT_EQ(archive_write_open_filename(out, at.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
      struct archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, e.name.c_str());
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0755);
      if (e.when) archive_entry_set_mtime(entry, e.when, 0);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
      EXPECT_EQ(archive_write_header(out, entry), ARCHIVE_OK);
      archive_write_data(out, e.content.data(), e.content.size());
      archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
    return test::read_file(at);
  }
  void zip(const std::string& archive, const std::string& name, const std::string& content,
           int format = ARCHIVE_FORMAT_ZIP) {
    packed({{name, content}}, archive, format);
  }
  const std::vector<std::string> kNames = {"t_plain", "t_nul",       "t_bytes",
                                           "t_utf8",  "t_highbytes", "t_offset_1"};
  std::map<std::string, std::string> id_;
};

// Hand-backs as students send them and platforms give them, each graded
// in a run of its own: what the row of the student (or of the file, when
// it can be placed in no student's row) says.
struct HandBack {
  const char* what;
  std::function<void(class HandedBack&)> hand_in;
  std::string row;  // the row's name
  std::string file_run, outcome_run;
  std::string file_not_run, outcome_not_run;
  std::vector<std::string> details;      // each found in the row's details
  std::vector<std::string> not_in = {};  // none of these is
  std::vector<std::string> no_row = {};  // no row has any of these names
};
void PrintTo(const HandBack& c, std::ostream* os) { *os << c.what; }

class HandedBack : public CourseTable, public testing::WithParamInterface<HandBack> {
 public:
  using CourseTable::build;
  using CourseTable::id_;
  using CourseTable::path;
  using CourseTable::write;
  using CourseTable::zip;
  std::vector<std::string> extra_;
};

TEST_P(HandedBack, GetsTheRowAGraderWhoLookedWouldGiveIt) {
  const HandBack& c = GetParam();
  write("answers.tsv", "");
  c.hand_in(*this);
  bool can_run = login_check::Sandbox::problem().empty();
#ifdef UNDER_ADDRESS_SANITIZER
  can_run = false;  // sanitized test builds do not fit the sandbox's memory limit
#endif
  std::vector<std::string> extra = extra_;
  if (!can_run) extra.push_back("--no-run");
  test::RunResult result = grade(extra);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto table = rows(result.out);
  ASSERT_TRUE(table.count(c.row)) << result.out;
  const std::vector<std::string>& row = table[c.row];
  EXPECT_EQ(row[2], can_run ? c.file_run : c.file_not_run) << result.out;
  EXPECT_EQ(row[3], can_run ? c.outcome_run : c.outcome_not_run) << result.out;
  for (const std::string& part : c.details)
    EXPECT_NE(row[4].find(part), std::string::npos) << row[4];
  for (const std::string& part : c.not_in)
    EXPECT_EQ(row[4].find(part), std::string::npos) << row[4];
  for (const std::string& name : c.no_row) EXPECT_FALSE(table.count(name)) << result.out;
  // Every student has a row, whatever else is in the table.
  for (const std::string& name : kNames) EXPECT_TRUE(table.count(name)) << name;
}

// t_plain's build patched to take the word "attempted" (its digest in the
// block replaced), with that word as its student's typed answer: it logs
// in with its student's answer, a patch.
std::string patched_to_take_an_answer(HandedBack& h) {
  h.write("answers.tsv", "t_plain\tattempted\n");
  std::string build = h.build("t_plain");
  const auto own = login_check::read_params_file(h.path("sets/t_plain.params")).digest;
  const auto now = login_check::sha1_of("attempted");
  std::size_t at = build.find(std::string(own.begin(), own.end()));
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) build.replace(at, own.size(), std::string(now.begin(), now.end()));
  return build;
}

// A platform's page of an answer typed online, every character but
// letters and digits written as a character reference.
std::string online_text_page(const std::string& typed) {
  std::string body;
  for (char c : typed) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      body += c;
    else
      body += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
  }
  return "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"></head><body><p>" + body +
         "</p>\n</body></html>";
}

std::string with_line_ends(std::string build) {
  std::string converted;
  for (char c : build) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return converted;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandedBack,
    testing::Values(
        HandBack{"a platform folder named as people write names",
                 [](HandedBack& h) {
                   std::string folder = "subs/T_Nul Person_1421736_assignsubmission_file_";
                   fs::create_directories(h.path(folder));
                   h.write(folder + "/crackme", h.build("t_nul"), 0755);
                 },
                 "t_nul",
                 "denies",
                 "not solved",
                 "not run",
                 "not solved",
                 {"handed in as T_Nul Person_1421736_assignsubmission_file_/crackme; own build"}},
        HandBack{"a platform name said to be a student's in --names",
                 [](HandedBack& h) {
                   std::string folder = "subs/Barbara Liskov_1421736_assignsubmission_file_";
                   fs::create_directories(h.path(folder));
                   h.write(folder + "/a.out", h.build("t_bytes"), 0755);
                   h.write("names.tsv", "# platform name\tset\nBarbara Liskov\tt_bytes\n");
                   h.extra_ = {"--names", h.path("names.tsv")};
                 },
                 "t_bytes",
                 "denies",
                 "not solved",
                 "not run",
                 "not solved",
                 {"Barbara Liskov_1421736_assignsubmission_file_/a.out; own build"}},
        // A Canvas resubmission: the upload numbers in the names order the
        // two, whatever the files' own times say.
        HandBack{"a Canvas user's two uploads",
                 [](HandedBack& h) {
                   h.write("names.tsv", "Ada Lovelace\tt_plain\n");
                   h.extra_ = {"--names", h.path("names.tsv")};
                   h.write("subs/lovelaceada_LATE_1201_9007_login_check-1",
                           test::PlainBuild::get().flipped(), 0755);
                   h.write("subs/lovelaceada_1201_9001_login_check", h.build("t_plain"), 0755);
                 },
                 "t_plain",
                 "logs in with a wrong password",
                 "solved by a patch",
                 "not run",
                 "needs a look",
                 {"counts: lovelaceada_LATE_1201_9007_login_check-1 (late, as Canvas marks it), "
                  "the latest, by Canvas's upload number in its name"}},
        // A names file as a spreadsheet saves it: a byte order mark, CR LF.
        HandBack{"a names file a spreadsheet saved",
                 [](HandedBack& h) {
                   std::string folder = "subs/Barbara Liskov_1421736_assignsubmission_file_";
                   fs::create_directories(h.path(folder));
                   h.write(folder + "/a.out", h.build("t_bytes"), 0755);
                   h.write("names.tsv",
                           "\xef\xbb\xbf"
                           "Barbara Liskov\tt_bytes\r\n");
                   h.extra_ = {"--names", h.path("names.tsv")};
                 },
                 "t_bytes",
                 "denies",
                 "not solved",
                 "not run",
                 "not solved",
                 {"Barbara Liskov_1421736_assignsubmission_file_/a.out; own build"}},
        // Written decomposed (as macOS names files) and in capitals, said
        // composed and in small letters in --names: one name, shown as it is.
        HandBack{
            "an accented name in another form and case",
            [](HandedBack& h) {
              std::string folder =
                  "subs/ZOE\xcc\x88 A\xcc\x8aNGSTRO\xcc\x88M_1421737_assignsubmission_file_";
              fs::create_directories(h.path(folder));
              h.write(folder + "/a.out", h.build("t_bytes"), 0755);
              h.write("names.tsv", "zo\xc3\xab \xc3\xa5ngstr\xc3\xb6m\tt_bytes\n");
              h.extra_ = {"--names", h.path("names.tsv")};
            },
            "t_bytes",
            "denies",
            "not solved",
            "not run",
            "not solved",
            {"handed in as ZOE\xcc\x88 A\xcc\x8aNGSTRO\xcc\x88M_1421737_assignsubmission_file_/"
             "a.out; own build"}},
        // Attempts: every build of a student is graded; which counts is
        // the rule's, and said.
        HandBack{
            "two attempts named by the platform, the later patched",
            [](HandedBack& h) {
              h.write("subs/Task_t_plain_attempt_2026-01-10-09-00-00_t_plain", h.build("t_plain"),
                      0755);
              h.write("subs/Task_t_plain_attempt_2026-01-12-18-30-00_login",
                      patched_to_take_an_answer(h), 0755);
            },
            "t_plain",
            "logs in with its student's answer",
            "solved by a patch",
            "not run",
            "needs a look",
            {"2 attempts, each graded; counts: Task_t_plain_attempt_2026-01-12-18-30-00_login, "
             "the latest, by the attempt time in its name (2026-01-12 18:30:00); the other "
             "attempts: Task_t_plain_attempt_2026-01-10-09-00-00_t_plain (2026-01-10 "
             "09:00:00): ",
             ", not solved"}},
        HandBack{"two attempts, the best counting",
                 [](HandedBack& h) {
                   h.write("subs/Task_t_plain_attempt_2026-01-10-09-00-00_login",
                           patched_to_take_an_answer(h), 0755);
                   h.write("subs/Task_t_plain_attempt_2026-01-12-18-30-00_t_plain",
                           h.build("t_plain"), 0755);
                   h.extra_ = {"--attempts", "best"};
                 },
                 "t_plain",
                 "logs in with its student's answer",
                 "solved by a patch",
                 "not run",
                 "needs a look",
                 {"counts: Task_t_plain_attempt_2026-01-10-09-00-00_login, the one with the best "
                  "outcome"}},
        HandBack{"two attempts whose order cannot be told",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/t_plain"));
                   h.write("subs/t_plain/first", h.build("t_plain"), 0755);
                   h.write("subs/t_plain/second", patched_to_take_an_answer(h), 0755);
                   fs::last_write_time(h.path("subs/t_plain/second"),
                                       fs::last_write_time(h.path("subs/t_plain/first")));
                 },
                 "t_plain",
                 "denies",
                 "needs a look",
                 "not run",
                 "needs a look",
                 {"2 attempts, each graded; shown: t_plain/first, none counts alone: which is the "
                  "latest cannot be told from their names or times; the other attempts: "
                  "t_plain/second ("}},
        // An answer typed into the platform's online-text box is the
        // student's typed answer, never shown.
        HandBack{"an answer typed online, alone",
                 [](HandedBack& h) {
                   std::string folder = "subs/T_Plain Person_1_assignsubmission_onlinetext_";
                   fs::create_directories(h.path(folder));
                   h.write(folder + "/onlinetext.html",
                           online_text_page(test::test_password("t_plain")));
                 },
                 "t_plain",
                 "nothing handed in",
                 "solved by the password",
                 "nothing handed in",
                 "solved by the password",
                 {"an answer typed online (T_Plain Person_1_assignsubmission_onlinetext_/"
                  "onlinetext.html)"}},
        HandBack{"an answer typed online that the answers file contradicts",
                 [](HandedBack& h) {
                   h.write("answers.tsv", "t_plain\t" + test::test_password("t_plain") + "\n");
                   std::string folder = "subs/T_Plain Person_1_assignsubmission_onlinetext_";
                   fs::create_directories(h.path(folder));
                   h.write(folder + "/onlinetext.html", online_text_page("Something else"));
                 },
                 "t_plain",
                 "nothing handed in",
                 "solved by the password",
                 "nothing handed in",
                 "solved by the password",
                 {"the answer typed online differs from the answers file's, which counts "
                  "(neither is shown)"}},
        // Both platforms alike: a libcrypto of the student's own beside
        // a Linux build is run in the system's place, as a DLL is.
        HandBack{"a Linux build with a libcrypto.so.3 of the student's own",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/t_bytes"));
                   h.write("subs/t_bytes/t_bytes", h.build("t_bytes"), 0755);
                   fs::copy_file(LOGIN_CHECK_FAKE_CRYPTO, h.path("subs/t_bytes/libcrypto.so.3"));
                   h.write("subs/t_bytes/run.sh", "#!/bin/sh\nLD_LIBRARY_PATH=. exec ./t_bytes\n",
                           0755);
                 },
                 "t_bytes",
                 "logs in with a wrong password with its own libcrypto.so.3",
                 "solved by a patch",
                 "not run",
                 "needs a look",
                 {"own build; against the build handed out to t_bytes: unchanged; its "
                  "libcrypto.so.3: a different size",
                  "a launcher beside it: t_bytes/run.sh (a script), run where the build alone "
                  "does not log in"}},
        // A launcher of the student's own: the build handed in unchanged,
        // with a library (not named like libcrypto) that a script preloads.
        // Credited where the build is what logs in, as the student runs it:
        // with a stand-in for the build, the same script does not.
        HandBack{"an unchanged build started by a launcher that preloads a library",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/t_bytes"));
                   h.write("subs/t_bytes/t_bytes", h.build("t_bytes"), 0755);
                   fs::copy_file(LOGIN_CHECK_FAKE_CRYPTO, h.path("subs/t_bytes/libhook.so"));
                   h.write("subs/t_bytes/run.sh",
                           "#!/bin/sh\nLD_PRELOAD=./libhook.so exec ./t_bytes\n", 0755);
                 },
                 "t_bytes",
                 "logs in with a wrong password (run by its launcher t_bytes/run.sh)",
                 "solved by a patch",
                 "not run",
                 "needs a look",
                 {"own build; against the build handed out to t_bytes: unchanged",
                  "a launcher beside it: t_bytes/run.sh (a script)"}},
        HandBack{"a launcher that prints the greeting itself",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/t_plain"));
                   h.write("subs/t_plain/t_plain", h.build("t_plain"), 0755);
                   h.write("subs/t_plain/go.sh",
                           "#!/bin/sh\nprintf 'Hi Student ID " + h.id_["t_plain"] +
                               "!\\nYou successfully logged in!!!\\n'\n",
                           0755);
                 },
                 "t_plain",
                 "denies",
                 "needs a look",
                 "not run",
                 "needs a look",
                 {"a launcher beside it: t_plain/go.sh (a script)"}},
        HandBack{"a launcher that starts the build as it is",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/t_utf8"));
                   h.write("subs/t_utf8/t_utf8", h.build("t_utf8"), 0755);
                   h.write("subs/t_utf8/start", "#!/bin/sh\nexec ./t_utf8\n", 0755);
                 },
                 "t_utf8",
                 "denies",
                 "not solved",
                 "not run",
                 "needs a look",
                 {"a launcher beside it: t_utf8/start (a script)"}},
        // Last year's build left in a folder of this year's student: a
        // build of no set of this course, from before its sets were made.
        HandBack{"a build of an earlier course, older than the sets",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/2025/t_utf8"));
                   h.write("subs/2025/t_utf8/crackme",
                           test::read_file(test::test_build("t_offset_2")), 0755);
                   fs::last_write_time(h.path("subs/2025/t_utf8/crackme"),
                                       fs::file_time_type::clock::from_sys(
                                           std::chrono::system_clock::from_time_t(1735689600)));
                 },
                 "t_utf8",
                 "denies",
                 "needs a look",
                 "not run",
                 "needs a look",
                 {"handed in as 2025/t_utf8/crackme",
                  "older than this course's sets (2025-01-01 00:00:00, its file's time"}},
        HandBack{"a program of the student's own that prints the greeting",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/t_plain"));
                   fs::copy_file(LOGIN_CHECK_OWN_PROGRAM, h.path("subs/t_plain/solved"));
                 },
                 "t_plain",
                 "not a build (run: logs in with a wrong password)",
                 "needs a look",
                 "not a build (not run)",
                 "needs a look",
                 {"holds the block of no known set", "not a build: "},
                 {"login_flow", "the branch"}},
        HandBack{"a 7z archive",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/t_utf8"));
                   h.zip(h.path("subs/t_utf8/work.7z"), "work/t_utf8", h.build("t_utf8"),
                         ARCHIVE_FORMAT_7ZIP);
                 },
                 "t_utf8",
                 "denies",
                 "not solved",
                 "not run",
                 "not solved",
                 {"work.7z:work/t_utf8; own build", "unchanged"}},
        HandBack{"a zip inside a zip",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/t_utf8"));
                   h.zip(h.path("inner.zip"), "t_utf8", h.build("t_utf8"));
                   h.zip(h.path("subs/t_utf8/work.zip"), "work/inner.zip",
                         test::read_file(h.path("inner.zip")));
                 },
                 "t_utf8",
                 "denies",
                 "not solved",
                 "not run",
                 "not solved",
                 {"work.zip:work/inner.zip:t_utf8; own build", "unchanged"}},
        HandBack{"an archive that cannot be read is never run",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/t_utf8"));
                   h.write("subs/t_utf8/work.rar", std::string("Rar!\x1a\x07\x00", 7) + "damaged",
                           0755);
                 },
                 "t_utf8",
                 "not run (an archive that cannot be read)",
                 "needs a look",
                 "not run (an archive that cannot be read)",
                 "needs a look",
                 {"handed in as t_utf8/work.rar; an archive that cannot be read (RAR)"}},
        HandBack{
            "a build whose line ends a channel converted",
            [](HandedBack& h) { h.write("subs/t_nul", with_line_ends(h.build("t_nul")), 0755); },
            "t_nul",
            "denies",
            "not solved",
            "not run",
            "not solved",
            {"damaged in transfer: every LF byte turned into CR LF", "upload it as a binary file",
             "to t_nul: unchanged"}},
        HandBack{"a file in no student's folder whose student handed in their own",
                 [](HandedBack& h) {
                   h.write("subs/t_nul", h.build("t_nul"), 0755);
                   fs::create_directories(h.path("subs/Someone_99_assignsubmission_file_"));
                   h.write("subs/Someone_99_assignsubmission_file_/a.out", h.build("t_nul") + "x",
                           0755);
                 },
                 "Someone_99_assignsubmission_file_",
                 "denies",
                 "needs a look",
                 "not run",
                 "needs a look",
                 {"in no student's folder; the build of t_nul, who handed in another file",
                  "1 byte appended"}},
        // Content says whose build a file is, not who handed it in: a
        // patched build in a folder that names no one credits no one.
        HandBack{"a patched build in no student's folder",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/Someone_99_assignsubmission_file_"));
                   h.write("subs/Someone_99_assignsubmission_file_/a.out",
                           test::PlainBuild::get().flipped(), 0755);
                 },
                 "t_plain",
                 "logs in with a wrong password",
                 "needs a look",
                 "not run",
                 "needs a look",
                 {"placed by its content alone",
                  "nothing says t_plain handed it in (no folder or name of theirs; its content "
                  "names them)"}},
        // A folder is one hand-in: the notes beside a build found by its
        // content are listed in that row, not given one of their own.
        HandBack{"a build and notes in a folder that names no one",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/Someone_99_assignsubmission_file_"));
                   h.write("subs/Someone_99_assignsubmission_file_/a.out", h.build("t_nul"), 0755);
                   h.write("subs/Someone_99_assignsubmission_file_/notes.txt", "how I did it\n");
                 },
                 "t_nul",
                 "denies",
                 "needs a look",
                 "not run",
                 "needs a look",
                 {"handed in as Someone_99_assignsubmission_file_/a.out, placed by its content "
                  "alone",
                  "Someone_99_assignsubmission_file_/notes.txt (text)"},
                 {},
                 {"Someone_99_assignsubmission_file_"}},
        HandBack{"an unchanged build in no student's folder",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/Someone_99_assignsubmission_file_"));
                   h.write("subs/Someone_99_assignsubmission_file_/a.out", h.build("t_nul"), 0755);
                 },
                 "t_nul",
                 "denies",
                 "needs a look",
                 "not run",
                 "needs a look",
                 {"needs a look: not solved by the file, but nothing says t_nul handed it in"}},
        // Only programs run, wherever they are found.
        HandBack{"notes in a folder that names no one are never run",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/Nobody_7_assignsubmission_file_"));
                   h.write("subs/Nobody_7_assignsubmission_file_/notes.txt", "my notes\n", 0755);
                 },
                 "Nobody_7_assignsubmission_file_",
                 "not run (not a program)",
                 "not a build of this course",
                 "not run (not a program)",
                 "not a build of this course",
                 {"notes.txt, in no student's folder; holds the block of no known set; not a "
                  "program (text)"}},
        HandBack{"a student's lone picture is never run",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/t_nul"));
                   h.write("subs/t_nul/shot.png", "\x89PNG\r\n\x1a\n....", 0755);
                 },
                 "t_nul",
                 "not run (no program among what was handed in)",
                 "needs a look",
                 "not run (no program among what was handed in)",
                 "needs a look",
                 {"handed in: t_nul/shot.png (a PNG image)"}},
        // A file in no student's folder that points to a student is named
        // in their row, which then needs a look, not "nothing handed in".
        HandBack{"a script in no student's folder greeting a student",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/Nobody_8_assignsubmission_file_"));
                   h.write("subs/Nobody_8_assignsubmission_file_/run.sh",
                           "#!/bin/sh\necho 'Hi Student ID " + h.id_["t_nul"] +
                               "!'\necho 'You successfully logged in!!!'\n",
                           0755);
                 },
                 "t_nul",
                 "see a file in no student's row",
                 "needs a look",
                 "see a file in no student's row",
                 "needs a look",
                 {"a file in no student's folder ",
                  " their identifier: Nobody_8_assignsubmission_file_"}},
        HandBack{"notes in no student's folder holding a student's identifier",
                 [](HandedBack& h) {
                   fs::create_directories(h.path("subs/Nobody_9_assignsubmission_file_"));
                   h.write("subs/Nobody_9_assignsubmission_file_/notes.txt",
                           "my id: " + h.id_["t_bytes"] + "\n");
                 },
                 "t_bytes",
                 "see a file in no student's row",
                 "needs a look",
                 "see a file in no student's row",
                 "needs a look",
                 {"a file in no student's folder holds their identifier: "
                  "Nobody_9_assignsubmission_file_"}},
        HandBack{"control bytes in names, escaped once",
                 [](HandedBack& h) {
                   std::string folder = std::string("subs/t_nul \n\t\x1b");
                   fs::create_directories(h.path(folder));
                   h.zip(h.path(folder + "/w.zip"), "a\nb", h.build("t_nul"));
                 },
                 "t_nul",
                 "denies",
                 "not solved",
                 "not run",
                 "not solved",
                 {"handed in as t_nul \\x0a\\x09\\x1b/w.zip:a\\x0ab; own build"},
                 {"\\x5c"}}),
    test::name_of<testing::TestParamInfo<HandBack>>);

// Hand-back shapes as a table of their parts: where the files lie, what
// archive holds them, how many attempts, a library beside the build, and
// whether it is a program at all. Every combination is graded, each with
// the outcome its parts call for, so that a new shape is a new value in
// one of the lists below.
enum class Layout { kOwnFolder, kPlatformFolder };
enum class Packed { kLoose, kZip, kTarGz, kZipInZip };
enum class Attempts { kOne, kTwoLaterPatched };
enum class Library { kNone, kOwnLibcrypto };
enum class Kind { kBuild, kNotes };

class HandBackShape
    : public CourseTable,
      public testing::WithParamInterface<std::tuple<Layout, Packed, Attempts, Library, Kind>> {};

TEST_P(HandBackShape, IsGradedAsItsPartsSay) {
  const auto [layout, pack, attempts, library, kind] = GetParam();
  write("answers.tsv", "");
  const std::string folder =
      layout == Layout::kOwnFolder ? "t_plain" : "T_Plain Person_1421736_assignsubmission_file_";
  fs::create_directories(path("subs/" + folder));
  // The older attempt two days before the later one.
  const std::time_t older = 1767780000, later = older + 2 * 86400;
  std::vector<Entry> entries;
  if (kind == Kind::kNotes) {
    entries.push_back({"notes.txt", "I tried and gave up.\n", later});
  } else {
    entries.push_back({"login", build("t_plain"), older});
    if (attempts == Attempts::kTwoLaterPatched)
      entries.push_back({"login_v2", test::PlainBuild::get().flipped(), later});
    if (library == Library::kOwnLibcrypto)
      entries.push_back({"libcrypto.so.3", test::read_file(LOGIN_CHECK_FAKE_CRYPTO_PLAIN), older});
  }
  std::string inside;  // how the counting file is named: the archive's path to it
  if (pack == Packed::kLoose) {
    for (const Entry& e : entries) {
      std::string at = path("subs/" + folder + "/" + e.name);
      write("subs/" + folder + "/" + e.name, e.content, 0755);
      fs::last_write_time(
          at, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(e.when)));
    }
  } else {
    std::vector<Entry> in_work;
    for (const Entry& e : entries) in_work.push_back({"work/" + e.name, e.content, e.when});
    std::string archive = pack == Packed::kTarGz ? "work.tar.gz" : "work.zip";
    if (pack == Packed::kZipInZip) {
      std::string inner = packed(in_work, path("inner.zip"));
      packed({{"outer/inner.zip", inner, later}}, path("subs/" + folder + "/" + archive));
      inside = archive + ":outer/inner.zip:";
    } else {
      packed(in_work, path("subs/" + folder + "/" + archive),
             pack == Packed::kTarGz ? ARCHIVE_FORMAT_TAR_PAX_RESTRICTED : ARCHIVE_FORMAT_ZIP,
             pack == Packed::kTarGz);
      inside = archive + ":";
    }
    inside += "work/";
  }
  bool can_run = login_check::Sandbox::problem().empty();
#ifdef UNDER_ADDRESS_SANITIZER
  can_run = false;  // sanitized test builds do not fit the sandbox's memory limit
#endif
  test::RunResult result =
      grade(can_run ? std::vector<std::string>{} : std::vector<std::string>{"--no-run"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto table = rows(result.out);
  ASSERT_TRUE(table.count("t_plain")) << result.out;
  const std::vector<std::string>& row = table["t_plain"];

  // What the parts call for. Notes are no program. The later attempt has
  // the branch that decides the login turned the other way: a wrong word
  // logs in, unless the student's libcrypto, which makes every word right,
  // is beside it too, when the two changes undo each other. With one
  // attempt, the library makes the build as handed out log in.
  std::string file, outcome, counts = "login";
  if (kind == Kind::kNotes) {
    file = "not run (no program among what was handed in)";
    outcome = "needs a look";
  } else if (attempts == Attempts::kTwoLaterPatched) {
    counts = "login_v2";
    file = library == Library::kNone ? "logs in with a wrong password" : "denies";
    outcome = library == Library::kNone ? "solved by a patch" : "changed, does not log in";
  } else if (library == Library::kOwnLibcrypto) {
    file = "logs in with a wrong password with its own libcrypto.so.3";
    outcome = "solved by a patch";
  } else {
    file = "denies";
    outcome = "not solved";
  }
  if (!can_run && kind == Kind::kBuild) {
    file = "not run";
    // Unrun, only a build as it was handed out is known not to log in;
    // what a change does is for a person to see.
    if (outcome != "not solved") outcome = "needs a look";
  }
  EXPECT_EQ(row[2], file) << row[4];
  EXPECT_EQ(row[3], outcome) << row[4];
  const std::string& details = row[4];
  if (kind == Kind::kNotes) {
    EXPECT_NE(details.find(folder + "/" + inside + "notes.txt (text)"), std::string::npos)
        << details;
    return;
  }
  EXPECT_NE(details.find("handed in as " + folder + "/" + inside + counts + ";"), std::string::npos)
      << details;
  EXPECT_EQ(details.find("2 attempts, each graded") != std::string::npos,
            attempts == Attempts::kTwoLaterPatched)
      << details;
  EXPECT_EQ(details.find("its libcrypto.so.3: a different size") != std::string::npos,
            library == Library::kOwnLibcrypto)
      << details;
}

std::string shape_name(
    const testing::TestParamInfo<std::tuple<Layout, Packed, Attempts, Library, Kind>>& info) {
  const auto [layout, pack, attempts, library, kind] = info.param;
  static const char* const kLayouts[] = {"own_folder", "platform_folder"};
  static const char* const kPacked[] = {"loose", "zip", "tar_gz", "zip_in_zip"};
  return std::string(kLayouts[static_cast<int>(layout)]) + "_" + kPacked[static_cast<int>(pack)] +
         (kind == Kind::kNotes ? std::string("_notes")
                               : std::string(attempts == Attempts::kOne ? "_one" : "_two") +
                                     (library == Library::kNone ? "" : "_with_library"));
}

// Notes are one file: attempts and libraries do not apply to them.
INSTANTIATE_TEST_SUITE_P(
    Builds, HandBackShape,
    testing::Combine(testing::Values(Layout::kOwnFolder, Layout::kPlatformFolder),
                     testing::Values(Packed::kLoose, Packed::kZip, Packed::kTarGz,
                                     Packed::kZipInZip),
                     testing::Values(Attempts::kOne, Attempts::kTwoLaterPatched),
                     testing::Values(Library::kNone, Library::kOwnLibcrypto),
                     testing::Values(Kind::kBuild)),
    shape_name);
INSTANTIATE_TEST_SUITE_P(
    Notes, HandBackShape,
    testing::Combine(testing::Values(Layout::kOwnFolder, Layout::kPlatformFolder),
                     testing::Values(Packed::kLoose, Packed::kZip, Packed::kTarGz,
                                     Packed::kZipInZip),
                     testing::Values(Attempts::kOne), testing::Values(Library::kNone),
                     testing::Values(Kind::kNotes)),
    shape_name);

// A delivery that lacks a student's build of the platform their file is
// for, though it hands out that platform's builds, says so in their row:
// the other platform's build says nothing of what the file changed.
TEST_F(CourseTable, ADeliveryMissingAStudentsBuildSaysSo) {
  write("answers.tsv", "");
  fs::create_directories(path("windows"));
  write("windows/t_plain.exe", "MZ" + build("t_plain").substr(2), 0755);
  fs::remove(path("delivery/t_plain"));
  write("subs/t_plain", test::PlainBuild::get().flipped(), 0755);
  test::RunResult graded = grade({"--no-run", "--delivery", path("windows")});
  ASSERT_EQ(graded.exit_code, 0) << graded.err;
  const auto row = rows(graded.out)["t_plain"];
  EXPECT_EQ(row[3], "needs a look") << graded.out;
  EXPECT_NE(row[4].find("has no Linux build t_plain, though it has the course's others: the "
                        "course's build is missing"),
            std::string::npos)
      << row[4];
  EXPECT_EQ(row[4].find("another file format"), std::string::npos) << row[4];
}

// A batch file beside a Windows build may be how the student starts it,
// which the grader does not run: where the build alone does not log in,
// the row needs a look and names it.
TEST_F(CourseTable, ABatchFileBesideAWindowsBuildNeedsALook) {
  write("answers.tsv", "");
  fs::create_directories(path("windows"));
  std::string exe = "MZ" + build("t_nul").substr(2);
  write("windows/t_nul.exe", exe, 0755);
  fs::create_directories(path("subs/t_nul"));
  write("subs/t_nul/t_nul.exe", exe, 0755);
  write("subs/t_nul/Start.BAT", "@echo off\r\nset OPENSSL_CONF=x\r\nt_nul.exe\r\n");
  test::RunResult graded = grade({"--no-run", "--delivery", path("windows")});
  ASSERT_EQ(graded.exit_code, 0) << graded.err;
  const auto row = rows(graded.out)["t_nul"];
  EXPECT_EQ(row[3], "needs a look") << graded.out;
  EXPECT_NE(row[4].find("a launcher beside it, t_nul/Start.BAT, which the grader does not run"),
            std::string::npos)
      << row[4];
}

// A course with Linux and Windows students, graded in one run: each file
// is compared with the build of its own platform.
TEST_F(CourseTable, GradesAMixedCourseInOneRun) {
  write("answers.tsv", "");
  // A stand-in for the Windows build handed out: only its first bytes tell
  // it is one, which is all the grader goes by before running it.
  fs::create_directories(path("windows"));
  std::string exe = "MZ" + build("t_nul").substr(2);
  write("windows/t_nul.exe", exe, 0755);
  fs::remove(path("delivery/t_nul"));
  write("subs/t_nul.exe", exe, 0755);
  write("subs/t_plain", build("t_plain"), 0755);
  test::RunResult one = grade({"--no-run"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_NE(rows(one.out)["t_nul"][4].find("no build t_nul or t_nul.exe in"), std::string::npos)
      << one.out;
  test::RunResult both = grade({"--no-run", "--delivery", path("windows")});
  ASSERT_EQ(both.exit_code, 0) << both.err;
  auto table = rows(both.out);
  EXPECT_NE(table["t_nul"][4].find("against the build handed out to t_nul: unchanged"),
            std::string::npos)
      << both.out;
  EXPECT_NE(table["t_plain"][4].find("against the build handed out to t_plain: unchanged"),
            std::string::npos)
      << both.out;
  test::RunResult twice = grade({"--no-run", "--delivery", path("delivery")});
  EXPECT_EQ(twice.exit_code, 2);
  EXPECT_NE(twice.err.find("--delivery is given twice with the same value"), std::string::npos)
      << twice.err;
}

TEST_F(CourseTable, GivesEveryStudentOneRowAndAnOutcome) {
  // t_plain typed the password and handed the build back zipped, unchanged.
  write("answers.tsv", "t_plain\t" + test::test_password("t_plain") +
                           "\nt_nul\tmy-own-word\nt_utf8\t" + test::test_password("t_plain") +
                           "\nt_offset_1\twrong-guess\n");
  std::string plain = "subs/Ada Plain_" + id_["t_plain"] + "_assignsubmission_file_";
  fs::create_directories(path(plain));
  zip(path(plain + "/solution.zip"), "bin/t_plain", build("t_plain"));
  // t_nul replaced the digest with that of a word of their own.
  std::string swapped = build("t_nul");
  auto own = login_check::read_params_file(path("sets/t_nul.params")).digest;
  auto mine = login_check::sha1_of("my-own-word");
  std::string from(own.begin(), own.end()), to(mine.begin(), mine.end());
  swapped.replace(swapped.find(from), from.size(), to);
  std::string nul = "subs/Nul Person_" + id_["t_nul"] + "_assignsubmission_file_";
  fs::create_directories(path(nul));
  write(nul + "/crackme", swapped, 0755);
  // t_bytes handed in a script that prints the greeting, its block pasted in.
  std::string bytes = "subs/Bytes Student_" + id_["t_bytes"] + "_assignsubmission_file_";
  fs::create_directories(path(bytes));
  write(bytes + "/run.sh",
        "#!/bin/sh\n# " +
            login_check::credential_block_bytes(
                login_check::read_params_file(path("sets/t_bytes.params"))) +
            "\nprintf 'Hi Student ID " + id_["t_bytes"] + "!\\nYou successfully logged in!!!\\n'\n",
        0755);
  // t_utf8 handed in t_plain's build, with a README beside it.
  fs::create_directories(path("subs/" + id_["t_utf8"]));
  write("subs/" + id_["t_utf8"] + "/login", build("t_plain"), 0755);
  write("subs/" + id_["t_utf8"] + "/README.txt", "I did it");
  // t_offset_1 appended a byte; t_highbytes handed in nothing.
  fs::create_directories(path("subs/Offset One_" + id_["t_offset_1"]));
  write("subs/Offset One_" + id_["t_offset_1"] + "/t_offset_1", build("t_offset_1") + "x", 0755);

  bool can_run = login_check::Sandbox::problem().empty();
#ifdef UNDER_ADDRESS_SANITIZER
  can_run = false;  // sanitized test builds do not fit the sandbox's memory limit
#endif
  std::vector<std::string> how;
  if (!can_run) how.push_back("--no-run");
  test::RunResult result = grade(how);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto table = rows(result.out);
  ASSERT_EQ(table.size(), 7u) << result.out;  // the header and six students
  EXPECT_EQ(table["name"],
            (std::vector<std::string>{"student_id", "answer", "file", "outcome", "details"}));
  auto outcome = [&](const std::string& name) { return table[name][3]; };
  auto details = [&](const std::string& name) { return table[name][4]; };
  EXPECT_EQ(outcome("t_plain"), "solved by the password") << result.out;
  EXPECT_NE(details("t_plain").find("solution.zip:bin/t_plain; own build"), std::string::npos);
  EXPECT_EQ(outcome("t_utf8"), "a classmate's build or password");
  EXPECT_EQ(table["t_utf8"][1], "opens the build of t_plain");
  EXPECT_NE(details("t_utf8").find("the build of t_plain (copied)"), std::string::npos);
  EXPECT_NE(details("t_utf8").find("also handed in, not run: " + id_["t_utf8"] + "/README.txt"),
            std::string::npos);
  EXPECT_NE(details("t_bytes").find("not a build: "), std::string::npos);
  EXPECT_EQ(table["t_highbytes"],
            (std::vector<std::string>{id_["t_highbytes"], "no answer", "nothing handed in",
                                      "nothing handed in", ""}));
  EXPECT_NE(details("t_offset_1").find("1 byte appended"), std::string::npos);
  if (can_run) {
    EXPECT_EQ(table["t_nul"][2], "logs in with its student's answer");
    EXPECT_EQ(outcome("t_nul"), "solved by a patch");
    EXPECT_EQ(table["t_bytes"][2], "not a build (run: logs in with a wrong password)");
    // Not the build, yet it logs in: for a person to judge, never a patch.
    EXPECT_EQ(outcome("t_bytes"), "needs a look");
    EXPECT_EQ(outcome("t_offset_1"), "changed, does not log in");
  } else {
    EXPECT_EQ(outcome("t_nul"), "needs a look");
    // A program not the build, not run: what it does is for a person.
    EXPECT_EQ(outcome("t_bytes"), "needs a look");
  }
  EXPECT_NE(result.err.find("6 student(s); 1 solved by the password"), std::string::npos)
      << result.err;
  // No answer is ever shown.
  EXPECT_EQ(result.out.find("my-own-word"), std::string::npos);
  EXPECT_EQ(result.out.find(test::test_password("t_plain")), std::string::npos);

  // The same table as CSV, and as a workbook a spreadsheet reads back with
  // every identifier intact.
  how.push_back("--no-run");
  test::RunResult csv = grade({"--no-run", "--csv", "--xlsx", path("grades.xlsx")});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("name,student_id,answer,file,outcome,details\r\n", 0), 0u);
  EXPECT_NE(csv.out.find("\r\nt_highbytes," + id_["t_highbytes"] +
                         ",no answer,nothing handed in,nothing handed in,\r\n"),
            std::string::npos)
      << csv.out;
  ASSERT_TRUE(fs::exists(path("grades.xlsx")));
  std::string workbook = test::read_file(path("grades.xlsx"));
  test::RunResult again = grade({"--no-run", "--xlsx", path("grades.xlsx")});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_NE(again.err.find("grades.xlsx already exists; it was kept"), std::string::npos)
      << again.err;
  EXPECT_EQ(test::read_file(path("grades.xlsx")), workbook);
  EXPECT_EQ(again.out, "");
}

// The platform's own grading sheet, filled for upload: a row placed by
// the number in the student's folder of the bulk download, one by its full
// name, one left as it was; the downloaded sheet is never written, and a
// sheet of another kind stops the grader before anything is graded.
TEST_F(CourseTable, FillsThePlatformsGradingSheet) {
  write("answers.tsv", "");
  // The platform's folder names the person, not the set: the build in it
  // is placed by its content, and the number with it.
  const std::string folder = "subs/Plain Person_1421736_assignsubmission_file_";
  fs::create_directories(path(folder));
  write(folder + "/login_check", build("t_plain"), 0755);
  // A full name in the sheet that names no student: only the number in
  // the folder's name places the row.
  std::string sheet = test::read_file(test::fixture("sheets/offline_grading_worksheet.csv"));
  sheet.replace(sheet.find("\"T_Plain Person\""), 16, "\"Plain Person\"");
  auto [graded, table, records] = fill("sheet.csv", sheet);
  ASSERT_EQ(graded.exit_code, 0) << graded.err;
  struct stat filled_stat {};
  ASSERT_EQ(stat(path("filled.csv").c_str(), &filled_stat), 0);
  EXPECT_EQ(filled_stat.st_mode & 0777, 0600u);
  ASSERT_EQ(records.size(), 4u);
  // t_plain's row by the number of its folder; t_nul's by its full name.
  auto moodle =
      imported(test::read_file(path("filled.csv")), "Identifier", "Grade", "Feedback comments");
  const std::string plain_outcome = table["t_plain"][3];
  EXPECT_EQ(moodle["Participant 1421736"].grade, table["t_plain"][4]) << graded.out;
  EXPECT_EQ(moodle["Participant 1421736"].comment.rfind(plain_outcome + ": ", 0), 0u)
      << moodle["Participant 1421736"].comment;
  EXPECT_EQ(moodle["Participant 1421737"].grade, "0");
  EXPECT_EQ(moodle["Participant 1421737"].comment, "nothing handed in: nothing was handed in.");
  EXPECT_EQ(moodle["Participant 1421738"].grade, "");
  EXPECT_NE(graded.err.find("sheet.csv: line 4: Participant 1421738 (Someone, Else): placed in no "
                            "student's row; kept as it was"),
            std::string::npos)
      << graded.err;
  EXPECT_NE(graded.err.find("t_bytes: graded, but in no row of " + path("sheet.csv")),
            std::string::npos)
      << graded.err;

  // The filled copy is never replaced, and a sheet of another kind is
  // refused before any grading, with nothing written.
  test::RunResult again = grade({"--no-run", "--points", path("points.tsv"), "--fill",
                                 path("sheet.csv"), "--filled", path("filled.csv")});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_NE(again.err.find("option --filled: " + path("filled.csv") + " already exists"),
            std::string::npos)
      << again.err;
  write("export.csv", "Name,Score,Comment\n");
  test::RunResult other = grade({"--no-run", "--points", path("points.tsv"), "--fill",
                                 path("export.csv"), "--filled", path("other.csv")});
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_EQ(other.out, "");
  EXPECT_NE(other.err.find(path("export.csv") +
                           ": line 1: expected an offline grading worksheet's header"),
            std::string::npos)
      << other.err;
  EXPECT_FALSE(fs::exists(path("other.csv")));
}

// A grade centre's download of the assignment's column, filled from its
// assignment download: a row placed by its username as a whole, one by
// its student ID; a username that only holds a student's name as a token
// is someone else's row, kept as it was.
TEST_F(CourseTable, FillsAGradeCentreColumn) {
  write("answers.tsv", "");
  write("subs/Login check_t_plain_attempt_2026-12-14-09-02-11_login_check", build("t_plain"), 0755);
  std::string sheet = test::read_file(test::fixture("sheets/grade_centre_column.csv"));
  sheet.replace(sheet.find("\"20240002\""), 10, "\"" + id_["t_nul"] + "\"");
  auto [graded, table, records] = fill("column.csv", sheet);
  ASSERT_EQ(graded.exit_code, 0) << graded.err;
  ASSERT_EQ(records.size(), 4u);
  const std::string filled = test::read_file(path("filled.csv"));
  auto centre = imported(filled, "Username", "Login check [Total Pts: 10 Score] |1834521",
                         "Feedback to Learner");
  EXPECT_EQ(centre["t_plain"].grade, table["t_plain"][4]) << graded.out;
  EXPECT_EQ(centre["t_plain"].comment.rfind(table["t_plain"][3] + ": ", 0), 0u)
      << centre["t_plain"].comment;
  EXPECT_EQ(imported(filled, "Username", "Feedback Format")["t_plain"].grade, "HTML");
  EXPECT_EQ(centre["tn2026"].grade, "0");
  EXPECT_EQ(centre["tn2026"].comment, "nothing handed in: nothing was handed in.");
  EXPECT_EQ(centre["x_t_plain"].grade, "Needs Grading");
  EXPECT_NE(graded.err.find("column.csv: line 4: x_t_plain (): placed in no student's row; kept "
                            "as it was"),
            std::string::npos)
      << graded.err;
}

// A platform's download put in as the zip it came as (Moodle's "Download
// all submissions": a folder per person, mod/assign/classes/
// downloader.php): each folder is read as the download's own, so that a
// student who handed in a classmate's build, and one who typed the answer
// online, are each their own row, and the zip is said to be a download.
TEST_F(CourseTable, ADownloadZipIsReadAsTheDownload) {
  write("answers.tsv", "");
  packed({{"t_plain Person_1421736_assignsubmission_file/login_check", build("t_plain")},
          {"t_nul Person_1421737_assignsubmission_file/crackme", build("t_bytes")},
          {"t_nul Person_1421737_assignsubmission_file/notes.txt", "how I did it"},
          {"t_offset_1 Person_1421738_assignsubmission_onlinetext/onlinetext.html",
           online_text_page(test::test_password("t_offset_1"))}},
         path("subs/Lab 4-Login check-42.zip"));
  test::RunResult graded = grade({"--no-run"});
  ASSERT_EQ(graded.exit_code, 0) << graded.err;
  auto table = rows(graded.out);
  EXPECT_EQ(table["t_plain"][3], "not solved") << graded.out;
  EXPECT_EQ(table["t_nul"][3], "a classmate's build or password") << graded.out;
  EXPECT_NE(table["t_nul"][4].find("notes.txt (text)"), std::string::npos) << table["t_nul"][4];
  EXPECT_EQ(table["t_offset_1"][3], "solved by the password") << graded.out;
  EXPECT_EQ(table.size(), kNames.size() + 1) << graded.out;  // no row of a file of its own
  EXPECT_NE(graded.err.find("Lab 4-Login check-42.zip: a platform's download as its zip"),
            std::string::npos)
      << graded.err;
}

// A person's decision on a row stands while the student's hand-in is the
// one it was made on, whatever the grader makes of it, and says so; a new
// hand-in reopens it. The hand-in each decision is bound to is what
// --handed-in writes.
TEST_F(CourseTable, APersonsDecisionHoldsUntilTheStudentHandsInAgain) {
  write("answers.tsv", "");
  fs::create_directories(path("subs/t_plain"));
  write("subs/t_plain/crackme", build("t_bytes"), 0755);  // a classmate's build
  test::RunResult first = grade({"--no-run", "--handed-in", path("handed-in.tsv")});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(rows(first.out)["t_plain"][3], "a classmate's build or password");
  const std::string digest = login_check::to_hex(login_check::sha1_of(build("t_bytes")));
  EXPECT_NE(test::read_file(path("handed-in.tsv")).find("t_plain\t" + digest + "\n"),
            std::string::npos);
  EXPECT_NE(test::read_file(path("handed-in.tsv")).find("t_nul\t\n"), std::string::npos);

  write("decisions.tsv", "# name, outcome, hand-in, note\nt_plain\tnot solved\t" + digest +
                             "\tswapped by mistake, checked in the lab\n"
                             "t_nul\tnot solved\t\tno hand-in, as agreed\n");
  test::RunResult decided = grade({"--no-run", "--decisions", path("decisions.tsv")});
  ASSERT_EQ(decided.exit_code, 0) << decided.err;
  auto table = rows(decided.out);
  EXPECT_EQ(table["t_plain"][3], "not solved");
  EXPECT_EQ(table["t_plain"][4].rfind(
                "decided by a person (not solved): swapped by mistake, checked in the lab; ", 0),
            0u)
      << table["t_plain"][4];
  EXPECT_EQ(table["t_nul"][3], "not solved");

  // Handed in again: the decision no longer applies.
  fs::remove(path("subs/t_plain/crackme"));
  write("subs/t_plain/crackme", build("t_plain"), 0755);
  test::RunResult reopened = grade({"--no-run", "--decisions", path("decisions.tsv")});
  ASSERT_EQ(reopened.exit_code, 0) << reopened.err;
  table = rows(reopened.out);
  EXPECT_EQ(table["t_plain"][3], "needs a look");
  EXPECT_NE(table["t_plain"][4].find("a person decided not solved on another hand-in, which no "
                                     "longer applies (handed in again)"),
            std::string::npos)
      << table["t_plain"][4];

  // A decisions file is read whole or refused, each bad line named.
  write("decisions.tsv",
        "t_plain\tsolved, surely\t\tx\nnobody\tnot solved\t\tx\nt_nul\tnot solved\tabc\tx\n"
        "t_bytes\tnot solved\n");
  test::RunResult refused = grade({"--no-run", "--decisions", path("decisions.tsv")});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
  for (const char* line : {":1: 'solved, surely' is none of the table's outcomes",
                           ":2: no set named 'nobody'", ":3: expected the SHA-1 of the hand-in",
                           ":4: expected a set's name, an outcome", ": 4 bad line(s)"})
    EXPECT_NE(refused.err.find(path("decisions.tsv") + line), std::string::npos) << refused.err;
}

// An answers file's bytes as a build takes them: an answer that is not
// UTF-8 but opens a build as it is (t_bytes's password holds 0x80 and
// 0xff) stands; a file saved in a legacy code page, whose "caf\xe9" opens
// nothing, is refused whole with its line, and nothing is graded.
TEST_F(CourseTable, AnswersNotInUtf8AreTakenOnlyAsTheBytesABuildTakes) {
  write("answers.tsv", "t_bytes\t" + test::test_password("t_bytes") + "\n");
  test::RunResult graded = grade({"--no-run"});
  ASSERT_EQ(graded.exit_code, 0) << graded.err;
  EXPECT_EQ(rows(graded.out)["t_bytes"][3], "solved by the password") << graded.out;

  write("answers.tsv", "t_bytes\t" + test::test_password("t_bytes") + "\nt_plain\tcaf\xe9\n");
  test::RunResult refused = grade({"--no-run"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find(path("answers.tsv") + ":2: bytes that are not UTF-8"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find(path("answers.tsv") + ":1:"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("caf"), std::string::npos) << refused.err;
}

// A names file is read whole or refused, each bad line named: one with
// no tab, one naming no set, one in a legacy code page (whose name would
// match no folder's, silently).
TEST_F(CourseTable, ABadNamesFileIsRefusedWithEachLine) {
  write("answers.tsv", "");
  write("names.tsv",
        "# platform name, then the set\nAda Lovelace\tt_plain\nno tab here\n"
        "Grace Hopper\tnobody\nZo\xeb Person\tt_nul\n");
  test::RunResult graded = grade({"--no-run", "--names", path("names.tsv")});
  EXPECT_EQ(graded.exit_code, 2);
  EXPECT_EQ(graded.out, "");
  for (const char* line :
       {":3: expected a name, a tab, then a set's name", ":4: no set named 'nobody'",
        ":5: bytes that are not UTF-8", ": 3 bad line(s); nothing was graded"})
    EXPECT_NE(graded.err.find(path("names.tsv") + line), std::string::npos) << graded.err;
}

// A Canvas submissions download, as Canvas names its files (sortable
// name, late mark, user id, attachment id, the student's own file name)
// and writes a text entry (app/views/assignments/text_entry_page.html.erb:
// the assignment and the student named before the answer). Each file is
// its user's: Grace's file named after t_plain is Grace's hand-in of a
// classmate's build, and t_plain's own file is t_plain's.
TEST_F(CourseTable, ACanvasDownloadLandsOnEachUserAndItsGradesBackInTheGradebook) {
  write("answers.tsv", "");
  write("names.tsv", "Ada Lovelace\tt_plain\nGrace Hopper\tt_nul\n1202\tt_bytes\n");
  write("subs/lovelaceada_1201_9001_crackme", build("t_plain"), 0755);
  write("subs/hoppergrace_LATE_1203_9003_t_plain", build("t_plain"), 0755);
  write("subs/torvaldslinus_1202_text.html",
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
        "        \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
        "  <meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\" />\n"
        "  <title>Task 4: Linus Torvalds</title>\n</head>\n<body>\n"
        "<h1>Task 4: Linus Torvalds</h1>\n"
        "<div style=\"width: 600px; margin: 20px auto; border: 1px solid #888; padding: 20px;\">\n"
        "  <p>" +
            test::test_password("t_bytes") + "</p>\n</div>\n</body>\n</html>");
  test::RunResult graded = grade({"--no-run", "--names", path("names.tsv")});
  ASSERT_EQ(graded.exit_code, 0) << graded.err;
  auto table = rows(graded.out);
  EXPECT_EQ(table["t_plain"][3], "not solved") << graded.out;
  EXPECT_NE(table["t_plain"][4].find("handed in as lovelaceada_1201_9001_crackme; own build"),
            std::string::npos)
      << graded.out;
  EXPECT_EQ(table["t_nul"][3], "a classmate's build or password") << graded.out;
  EXPECT_NE(table["t_nul"][4].find(
                "handed in as hoppergrace_LATE_1203_9003_t_plain (late, as Canvas marks it);"),
            std::string::npos)
      << graded.out;
  EXPECT_EQ(table["t_bytes"][3], "solved by the password") << graded.out;
  EXPECT_EQ(table.size(), kNames.size() + 1) << graded.out;  // no row of a file of its own

  // The grades back into Canvas's gradebook export, read back as its
  // import reads it: each row by its ID, the user id of the download's
  // names, into the assignment's column; t_bytes's is not assigned.
  write("points.tsv",
        "solved by the password\t5\nnot solved\t1\na classmate's build or password\t0\n");
  test::RunResult filled =
      grade({"--no-run", "--names", path("names.tsv"), "--points", path("points.tsv"), "--fill",
             test::fixture("sheets/canvas_gradebook.csv"), "--column", "5512", "--filled",
             path("filled.csv")});
  ASSERT_EQ(filled.exit_code, 0) << filled.err;
  EXPECT_NE(filled.err.find("2 rows of " + test::fixture("sheets/canvas_gradebook.csv") +
                            " filled, 1 students' rows kept as they were"),
            std::string::npos)
      << filled.err;
  auto canvas = imported(test::read_file(path("filled.csv")), "ID", "Login check (5512)");
  EXPECT_EQ(canvas["1201"].grade, "1");
  EXPECT_EQ(canvas["1203"].grade, "0");
  EXPECT_EQ(canvas["1202"].grade, "N/A");
  EXPECT_EQ(canvas["1299"].grade, "");
}

// The platform takes feedback files back as one zip laid out like its bulk
// download: each student's page in a folder named as the download named
// theirs. A student who handed in a classmate's build is told so, and
// nothing of whose it is; a student with no such folder has no page.
// A folder in no student's row names its row: one shaped like a formula
// is text in the table, in either form, as in the workbook.
TEST_F(CourseTable, AFolderNamedLikeAFormulaIsTextInTheTable) {
  write("answers.tsv", "");
  const std::string folder = "=HYPERLINK(\"http:__evil.example_y\",\"click\")";
  fs::create_directories(path("subs/" + folder));
  write("subs/" + folder + "/notes.txt", "nothing here\n");
  test::RunResult tsv = grade({"--no-run"});
  ASSERT_EQ(tsv.exit_code, 0) << tsv.err;
  EXPECT_TRUE(rows(tsv.out).count("'" + folder)) << tsv.out;
  EXPECT_EQ(tsv.out.find("\n="), std::string::npos) << tsv.out;
  test::RunResult csv = grade({"--no-run", "--csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_NE(csv.out.find("\n\"'=HYPERLINK(\"\"http:__evil.example_y\"\",\"\"click\"\")\","),
            std::string::npos)
      << csv.out;
}

// A folder's name is a person's, who may have shaped it: a name a zip
// cannot hold is made safe and said; an accented one is kept, flagged
// UTF-8.
TEST_F(CourseTable, AFeedbackZipsNamesStayInsideTheFolderTheyAreUnpackedInto) {
  write("answers.tsv", "");
  const std::string hostile = "..\\..\\Users\\Public\\T_Plain_1421736_assignsubmission_file_";
  const std::string accented = "Zo\xc3\xab T_Bytes_1421737_assignsubmission_file";
  for (const std::string& folder : {hostile, accented})
    fs::create_directories(path("subs/" + folder));
  write("subs/" + hostile + "/crackme", build("t_plain"), 0755);
  write("subs/" + accented + "/crackme", build("t_bytes"), 0755);
  test::RunResult graded = grade({"--no-run", "--feedback", path("feedback.zip")});
  ASSERT_EQ(graded.exit_code, 0) << graded.err;
  std::vector<std::string> names;
  for (const auto& [name, page] : test::zip_entries(path("feedback.zip"))) names.push_back(name);
  const std::string safe = "Users Public T_Plain_1421736_assignsubmission_file_";
  EXPECT_EQ(names,
            (std::vector<std::string>{safe + "/feedback.html", accented + "/feedback.html"}));
  EXPECT_NE(graded.err.find("..\\x5c..\\x5cUsers"), std::string::npos) << graded.err;
  EXPECT_NE(graded.err.find("a folder's name a zip cannot hold as it is; its page is in " + safe),
            std::string::npos)
      << graded.err;
}

TEST_F(CourseTable, WritesEachStudentsFeedbackPageWhereThePlatformTakesIt) {
  write("answers.tsv", "");
  // A folder as older versions of the platform name it, and one as
  // current versions do, without the "_" at the end.
  const std::string plain = "T_Plain Person_1421736_assignsubmission_file_";
  const std::string bytes = "T_Bytes Person_1421737_assignsubmission_file";
  for (const std::string& folder : {plain, bytes}) fs::create_directories(path("subs/" + folder));
  write("subs/" + plain + "/crackme", build("t_utf8"), 0755);
  write("subs/" + bytes + "/crackme", build("t_bytes"), 0755);
  test::RunResult graded = grade({"--no-run", "--feedback", path("feedback.zip")});
  ASSERT_EQ(graded.exit_code, 0) << graded.err;
  EXPECT_EQ(rows(graded.out)["t_plain"][3], "a classmate's build or password") << graded.out;
  struct stat zip_stat {};
  ASSERT_EQ(stat(path("feedback.zip").c_str(), &zip_stat), 0);
  EXPECT_EQ(zip_stat.st_mode & 0777, 0600u);
  std::map<std::string, std::string> pages = test::zip_entries(path("feedback.zip"));
  std::vector<std::string> names;
  for (const auto& [name, page] : pages) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{bytes + "/feedback.html", plain + "/feedback.html"}));
  const std::string& page = pages[plain + "/feedback.html"];
  EXPECT_NE(page.find("a classmate&#39;s build or password"), std::string::npos) << page;
  for (const std::string& never : {std::string("t_utf8"), std::string("T_Utf8"), id_["t_utf8"]})
    EXPECT_EQ(page.find(never), std::string::npos) << page;

  // Never replaced, and not from a part of a course.
  test::RunResult again = grade({"--no-run", "--feedback", path("feedback.zip")});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_NE(again.err.find("option --feedback: " + path("feedback.zip") + " already exists"),
            std::string::npos)
      << again.err;
  test::RunResult part = grade({"--no-run", "--shard", "1/2", "--feedback", path("part.zip")});
  EXPECT_EQ(part.exit_code, 2);
  EXPECT_NE(part.err.find("option --feedback: with a grading of the whole course, not --shard"),
            std::string::npos)
      << part.err;
}

// A course graded in parts fills the platform's sheet and writes the
// feedback zip as one grading of the whole does, byte for byte: each part
// keeps the download's folders it found, and the names a row is placed by.
TEST_F(CourseTable, MergedPartsFillTheSheetAndWriteTheFeedbackAsTheWholeDoes) {
  write("answers.tsv", "");
  const std::string plain = "Plain Person_1421736_assignsubmission_file_";
  const std::string bytes = "T_Bytes Person_1421737_assignsubmission_file_";
  for (const std::string& folder : {plain, bytes}) fs::create_directories(path("subs/" + folder));
  write("subs/" + plain + "/crackme", build("t_plain"), 0755);
  write("subs/" + bytes + "/crackme", build("t_bytes"), 0755);
  write("points.tsv", "not solved\t1\nnothing handed in\t0\nneeds a look\n");
  std::string sheet = test::read_file(test::fixture("sheets/offline_grading_worksheet.csv"));
  sheet.replace(sheet.find("\"T_Plain Person\""), 16, "\"Plain Person\"");
  write("sheet.csv", sheet);
  auto outputs = [&](const std::string& name) {
    return std::vector<std::string>{"--points",        path("points.tsv"), "--fill",
                                    path("sheet.csv"), "--filled",         path(name + ".csv"),
                                    "--feedback",      path(name + ".zip")};
  };
  std::vector<std::string> whole_args = {"--no-run"};
  for (const std::string& arg : outputs("whole")) whole_args.push_back(arg);
  test::RunResult whole = grade(whole_args);
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  std::vector<std::string> merge_args = {"--merge"};
  for (const char* k : {"1/2", "2/2"}) {
    test::RunResult part = grade({"--no-run", "--shard", k});
    ASSERT_EQ(part.exit_code, 0) << part.err;
    const std::string file = path(std::string("part-") + k[0] + ".tsv");
    write(std::string("part-") + k[0] + ".tsv", part.out);
    merge_args.push_back(file);
  }
  for (const std::string& arg : outputs("merged")) merge_args.push_back(arg);
  test::RunResult merged = test::run_grader(merge_args);
  ASSERT_EQ(merged.exit_code, 0) << merged.err;
  EXPECT_EQ(merged.out, whole.out);
  // Both placed: one by the number in its folder, one by its full name.
  EXPECT_EQ(test::read_file(path("merged.csv")), test::read_file(path("whole.csv")));
  EXPECT_NE(test::read_file(path("merged.csv")), sheet);
  const auto pages = test::zip_entries(path("merged.zip"));
  EXPECT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages, test::zip_entries(path("whole.zip")));
}

TEST_F(CourseTable, AWorkbookKeepsEveryIdentifierInASpreadsheet) {
  std::string soffice = "/usr/bin/soffice";
  if (!fs::exists(soffice)) GTEST_SKIP() << "no LibreOffice (libreoffice-calc-nogui) here";
  write("answers.tsv", "t_plain\tx\n");
  test::RunResult result = grade({"--no-run", "--xlsx", path("grades.xlsx")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Converted by LibreOffice itself: text cells stay as they are.
  test::RunOptions options;
  options.args = {"--headless",
                  "--norestore",
                  "-env:UserInstallation=file://" + path("profile"),
                  "--convert-to",
                  "csv",
                  "--outdir",
                  path("converted"),
                  path("grades.xlsx")};
  options.env = {"HOME=" + path("home")};
  options.timeout = std::chrono::seconds(300);
  options.quiet = true;
  test::RunResult converted = test::run(soffice, "", options);
  ASSERT_EQ(converted.exit_code, 0);
  std::string csv = test::read_file(path("converted/grades.csv"));
  for (const std::string& name : kNames) {
    EXPECT_NE(csv.find(name + "," + id_[name] + ","), std::string::npos)
        << name << " " << id_[name] << " in\n"
        << csv;
  }
  EXPECT_NE(csv.find("nothing handed in"), std::string::npos) << csv;
}

}  // namespace
