// Filling a platform's grading sheet, and what a student's feedback may
// say.
#include "outputs/sheet.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "outputs/feedback.h"
#include "outputs/report.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

using login_check::FilledSheet;
using login_check::SheetEntry;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// The sheet's rows: t_plain's by its number, t_nul's by its full name,
// and a third person's that is no student's. t_bytes is graded but has
// no row; t_nul's outcome has no points.
FilledSheet fill(const std::string& sheet) {
  std::vector<SheetEntry> entries = {
      {"t_plain", "10", "solved by a patch: your build, as you changed it, logs in."},
      {"t_nul", "", "needs a look: what you handed in is being looked at by a person."},
      {"t_bytes", "4", "changed, does not log in."},
  };
  return login_check::fill_sheet(
      sheet, "sheet.csv", entries,
      [](const login_check::SheetPerson& person) -> std::optional<std::size_t> {
        if (person.number == "1421736" || person.username == "t_plain") return 0;
        if (person.full_name == "T_Nul Person" || person.student_id == "20240002") return 1;
        return std::nullopt;
      });
}

struct SheetForm {
  const char* what;
  std::string (*as_downloaded)(const std::string&);
};
class FillSheet : public testing::TestWithParam<SheetForm> {};

// Only the grade and feedback cells of placed rows change; every other
// byte stays as the platform wrote it, whatever its line ends and
// byte order mark.
TEST_P(FillSheet, WritesOnlyThePlacedRowsGradeAndFeedback) {
  const std::string original = GetParam().as_downloaded(
      test::read_file(test::fixture("sheets/offline_grading_worksheet.csv")));
  FilledSheet filled = fill(original);
  std::string expected =
      replaced(original, "9:02 AM\",-,",
               "9:02 AM\",-,\"solved by a patch: your build, as you changed it, logs in.\"");
  expected =
      replaced(expected, "\"Submitted for grading\",,10.00,Yes,\"Monday, 14 December 2026, 9:02",
               "\"Submitted for grading\",10,10.00,Yes,\"Monday, 14 December 2026, 9:02");
  expected =
      replaced(expected, "9:05 AM\",-,",
               "9:05 AM\",-,\"needs a look: what you handed in is being looked at by a person.\"");
  EXPECT_EQ(filled.text, expected);
  EXPECT_EQ(filled.filled, 2u);
  // Cell by cell, as the platform reads the upload: the filled cells hold
  // what was given, every other cell what it held.
  auto before = login_check::read_sheet_records(original, "sheet.csv");
  auto after = login_check::read_sheet_records(filled.text, "filled");
  ASSERT_EQ(after.size(), 4u);
  ASSERT_EQ(before.size(), after.size());
  const std::map<std::pair<std::size_t, std::size_t>, std::string> kFilled = {
      {{1, 4}, "10"},
      {{1, 9}, "solved by a patch: your build, as you changed it, logs in."},
      {{2, 9}, "needs a look: what you handed in is being looked at by a person."},
  };
  for (std::size_t r = 0; r < after.size(); ++r) {
    ASSERT_EQ(after[r].cells.size(), before[r].cells.size());
    for (std::size_t c = 0; c < after[r].cells.size(); ++c) {
      auto given = kFilled.find({r, c});
      EXPECT_EQ(after[r].cells[c].value,
                given != kFilled.end() ? given->second : before[r].cells[c].value)
          << "record " << r << ", cell " << c;
    }
  }
  const std::vector<std::string> notes = {
      "sheet.csv: line 4: Participant 1421738 (Someone, Else): placed in no student's row; kept "
      "as it was",
      "t_bytes: graded, but in no row of sheet.csv",
      "sheet.csv: line 3: t_nul: an outcome with no points, so the grade is left for a person",
  };
  EXPECT_EQ(filled.notes, notes);
}

// A grade centre's column: the grade in the column its ID names, the
// comment as HTML in Feedback to Learner with its format said, every new
// cell quoted as the platform's comma-delimited files are; the rest kept.
TEST_P(FillSheet, FillsAGradeCentreColumnByUsernameAndStudentId) {
  const std::string original =
      GetParam().as_downloaded(test::read_file(test::fixture("sheets/grade_centre_column.csv")));
  std::vector<SheetEntry> entries = {
      {"t_plain", "10", "solved by a patch: je -> jne & <nothing> else."},
      {"t_nul", "", "needs a look."},
  };
  FilledSheet filled = login_check::fill_sheet(
      original, "column.csv", entries,
      [](const login_check::SheetPerson& person) -> std::optional<std::size_t> {
        EXPECT_TRUE(person.number.empty() && person.full_name.empty());
        if (person.username == "t_plain") return 0;
        if (person.student_id == "20240002") return 1;
        return std::nullopt;
      });
  std::string expected = replaced(
      original, "\"t_plain\",\"\",\"2026-12-14 09:02:11\",\"Yes\",\"\",\"\",\"\",\"\",\"\"",
      "\"t_plain\",\"\",\"2026-12-14 09:02:11\",\"Yes\",\"10\",\"\",\"\",\"solved by a patch: je "
      "-&gt; jne &amp; &lt;nothing&gt; else.\",\"HTML\"");
  expected = replaced(
      expected, "\"20240002\",\"2026-12-14 09:05:40\",\"Yes\",\"\",\"\",\"\",\"\",\"\"",
      "\"20240002\",\"2026-12-14 09:05:40\",\"Yes\",\"\",\"\",\"\",\"needs a look.\",\"HTML\"");
  EXPECT_EQ(filled.text, expected);
  EXPECT_EQ(filled.filled, 2u);
  const std::vector<std::string> notes = {
      "column.csv: line 4: x_t_plain (): placed in no student's row; kept as it was",
      "column.csv: line 3: t_nul: an outcome with no points, so the grade is left for a person",
  };
  EXPECT_EQ(filled.notes, notes);
}

// A Canvas gradebook export, as Canvas's exporter writes it
// (lib/gradebook_exporter.rb: Student, ID, SIS User ID, SIS Login ID,
// Section, each assignment as "Title (id)", the totals; a "Points
// Possible" row; "N/A" where the assignment is not the student's): the
// grade goes in the chosen assignment's column of the rows its import
// finds by ID (lib/gradebook_importer.rb), and nothing else changes. It
// takes no comments.
TEST_P(FillSheet, FillsACanvasGradebooksAssignmentColumnById) {
  const std::string original =
      GetParam().as_downloaded(test::read_file(test::fixture("sheets/canvas_gradebook.csv")));
  std::vector<SheetEntry> entries = {
      {"t_plain", "5", "solved by a patch."},
      {"t_nul", "1", "not solved."},
      {"t_bytes", "2", "not solved."},
  };
  auto by_id = [](const login_check::SheetPerson& person) -> std::optional<std::size_t> {
    if (person.number == "1201") return 0;
    if (person.number == "1203") return 1;
    if (person.number == "1202") return 2;
    return std::nullopt;
  };
  for (const char* column : {"Login check", "5512"}) {
    FilledSheet filled = login_check::fill_sheet(original, "gradebook.csv", entries, by_id, column);
    std::string expected = replaced(original, "Section 1,,8.00", "Section 1,5,8.00");
    expected = replaced(expected, "ghopper,Section 1,,", "ghopper,Section 1,1,");
    EXPECT_EQ(filled.text, expected) << column;
    EXPECT_EQ(filled.filled, 2u);
    EXPECT_EQ(filled.left, 1u);
    const std::vector<std::string> notes = {
        "gradebook.csv: a Canvas gradebook takes no comments, so grades only (each student's "
        "comment is in the report and the feedback pages)",
        "gradebook.csv: line 6: 1299 (Student, Test): placed in no student's row; kept as it was",
        "gradebook.csv: line 4: t_bytes: not assigned in Canvas (N/A); kept as it was",
    };
    EXPECT_EQ(filled.notes, notes);
  }
  // Points past the assignment's Points Possible never reach the sheet.
  entries[0].grade = "10";
  try {
    login_check::fill_sheet(original, "gradebook.csv", entries, by_id, "5512");
    ADD_FAILURE() << "filled past Points Possible";
  } catch (const login_check::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "gradebook.csv: line 3: t_plain: 10 points, more than the 5 the platform takes for "
              "this row; nothing was filled (give points within that in --points)");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FillSheet,
    testing::Values(SheetForm{"as_written", [](const std::string& s) { return s; }},
                    SheetForm{"with_a_byte_order_mark_and_CR_LF",
                              [](const std::string& s) { return "\xef\xbb\xbf" + with_crlf(s); }}),
    test::name_of<testing::TestParamInfo<SheetForm>>);

// A sheet of another kind, or one the reader cannot read whole, is
// refused with what was expected; nothing is filled.
TEST(FillSheetRefuses, ASheetOfAnotherKind) {
  const std::pair<std::string, std::string> kBad[] = {
      {"Name,Score,Comment\n",
       "sheet.csv: line 1: expected an offline grading worksheet's header, with the columns "
       "Identifier, Grade and Last modified (grade)"},
      // A Canvas gradebook whose assignment's column cannot be told, or
      // that Canvas would not import.
      {"Student,ID,SIS User ID,SIS Login ID,Lab 1 (12345)\n",
       "sheet.csv: line 1: a Canvas gradebook's header without its Section column"},
      {"Student,ID,SIS User ID,SIS Login ID,Section,Current Score\n",
       "sheet.csv: line 1: a Canvas gradebook with no assignment's column"},
      {"Student,ID,SIS User ID,SIS Login ID,Section,Lab 1 (12345),Lab 2 (12346)\n",
       "sheet.csv: line 1: expected --column TITLE or ID to say which assignment's column to "
       "fill, of Lab 1 (12345), Lab 2 (12346)"},
      {"Student,ID,SIS User ID,SIS Login ID,Section,Lab 1 (12345)\n    Points Possible,,,,,"
       "\"10.00 (read only)\"\n",
       "sheet.csv: line 2: the column Lab 1 (12345) is read only in Canvas"},
      {"Student;ID;SIS User ID;SIS Login ID;Section;Lab 1 (12345)\n",
       "sheet.csv: line 1: a Canvas gradebook with its fields separated by semicolons"},
      {"", "found none"},
      {"Identifier\tGrade\tLast modified (grade)\n",
       "found Identifier\\x09Grade\\x09Last modified (grade)"},
      {"Identifier,Grade,Feedback comments\n", "found Identifier, Grade, Feedback comments"},
      // A team assignment's worksheet, its columns as the grading table
      // downloads them (mod/assign/gradingtable.php: "Group" where the
      // assignment takes submissions in groups).
      {"Identifier,\"Full name\",\"Email address\",Status,Group,Grade,\"Maximum Grade\","
       "\"Grade can be changed\",\"Last modified (submission)\",\"Last modified (grade)\","
       "\"Feedback comments\"\n",
       "sheet.csv: line 1: the worksheet of a team assignment (its Group column)"},
      // A grade centre's whole download, or a column without its ID.
      {"\"Username\",\"Lab 1 [Total Pts: 10 Score] |11\",\"Total [Total Pts: up to 10 Score] "
       "|12\"\n",
       "sheet.csv: line 1: expected a grade centre download of one column, the assignment's (a "
       "selected column); found 2 columns with a column ID: Lab 1 [Total Pts: 10 Score] |11, "
       "Total [Total Pts: up to 10 Score] |12"},
      {"\"Username\",\"Lab 1 [Total Pts: 10 Score]\"\n",
       "or a grade centre's download of one column"},
      {"\"Username\",\"Lab 1 |x1\"\n", "found Username, Lab 1 |x1"},
      {std::string("\xff\xfeU\0s\0e\0r\0", 10),
       "sheet.csv: line 1: a UTF-16 file, as a tab-delimited download is; expected the "
       "comma-delimited (CSV) download"},
      {"Identifier,Grade,Last modified (grade)\n\"Participant 1,10,-\n",
       "sheet.csv: line 2: a quoted cell that is never closed"},
      {"Identifier,Grade,Last modified (grade)\n\"Participant 1\"x,10,-\n",
       "sheet.csv: line 2: text after a quoted cell's closing quote"},
  };
  for (const auto& [sheet, says] : kBad) {
    try {
      fill(sheet);
      ADD_FAILURE() << "filled: " << sheet;
    } catch (const login_check::Error& e) {
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
    }
  }
}

// What each platform's import drops or keeps, read from the sheet before
// a cell is written: a worksheet's locked row, its maximum and a scale
// (mod/assign/feedback/offline/locallib.php skips a locked grade and one
// out of range, and maps a scale's grades by name); a grade centre's
// column total; a teacher's comment, kept with ours after it.
struct SheetRule {
  const char* what;
  std::string sheet;
  std::vector<SheetEntry> entries;
  std::string filled_or_error;  // the filled sheet, or the error's words
  std::vector<std::string> notes = {};
};
void PrintTo(const SheetRule& c, std::ostream* os) { *os << c.what; }
class SheetRules : public testing::TestWithParam<SheetRule> {};

TEST_P(SheetRules, AreThePlatformsOwn) {
  const SheetRule& c = GetParam();
  auto first = [](const login_check::SheetPerson&) -> std::optional<std::size_t> { return 0; };
  try {
    FilledSheet filled = login_check::fill_sheet(c.sheet, "sheet.csv", c.entries, first);
    EXPECT_EQ(filled.text, c.filled_or_error);
    EXPECT_EQ(filled.notes, c.notes);
  } catch (const login_check::Error& e) {
    EXPECT_NE(std::string(e.what()).find(c.filled_or_error), std::string::npos) << e.what();
  }
}

const std::string kWorksheetHead =
    "Identifier,Full name,Grade,Maximum grade,Grade can be changed,Last modified (grade),"
    "Feedback comments\n";
const std::string kScaleHead =
    "Identifier,Full name,Grade,Scale,Grade can be changed,Last modified (grade),"
    "Feedback comments\n";
const std::string kCentreHead =
    "\"Username\",\"Lab [Total Pts: 5 Score] |77\",\"Feedback to Learner\",\"Feedback "
    "Format\"\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SheetRules,
    testing::Values(
        SheetRule{"a worksheet's locked row",
                  kWorksheetHead + "Participant 1,Ada,,5.00,No,-,\n",
                  {{"t_plain", "5", "solved."}},
                  kWorksheetHead + "Participant 1,Ada,,5.00,No,-,\n",
                  {"sheet.csv: line 2: t_plain: its grade cannot be changed on the platform (Grade "
                   "can be changed: No); kept as it was"}},
        SheetRule{"points past a worksheet's maximum",
                  kWorksheetHead + "Participant 1,Ada,,\"5,00\",Yes,-,\n",
                  {{"t_plain", "10", "solved."}},
                  "sheet.csv: line 2: t_plain: 10 points, more than the 5 the platform takes"},
        SheetRule{"points at a worksheet's maximum",
                  kWorksheetHead + "Participant 1,Ada,,5.00,Yes,-,\n",
                  {{"t_plain", "5", "solved."}},
                  kWorksheetHead + "Participant 1,Ada,5,5.00,Yes,-,solved.\n"},
        SheetRule{"a scale",
                  kScaleHead + "Participant 1,Ada,,,Yes,-,\n",
                  {{"t_plain", "5", "solved."}},
                  kScaleHead + "Participant 1,Ada,,,Yes,-,solved.\n",
                  {"sheet.csv: the assignment is graded on a scale, which takes no points: every "
                   "grade is left for a person"}},
        SheetRule{"a worksheet's comment, stored as HTML",
                  kWorksheetHead + "Participant 1,Ada,,5.00,Yes,-,\n",
                  {{"t_plain", "1", "je -> jne & <x>, Ada's\nnext"}},
                  kWorksheetHead + "Participant 1,Ada,1,5.00,Yes,-,\"je -&gt; jne &amp; &lt;x&gt;, "
                                   "Ada&#39;s<br>next\"\n"},
        SheetRule{
            "a teacher's comment in a worksheet",
            kWorksheetHead + "Participant 1,Ada,,5.00,Yes,-,\"seen in the lab; <b>good</b>\"\n",
            {{"t_plain", "1", "not solved."}},
            kWorksheetHead + "Participant 1,Ada,1,5.00,Yes,-,\"seen in the lab; <b>good</b><br>not "
                             "solved.\"\n",
            {"sheet.csv: line 2: t_plain: a comment was there already; it is kept, and the "
             "grader's goes after it"}},
        SheetRule{"a worksheet filled before, filled again",
                  kWorksheetHead + "Participant 1,Ada,1,5.00,Yes,-,\"seen; <br>not solved.\"\n",
                  {{"t_plain", "1", "not solved."}},
                  kWorksheetHead + "Participant 1,Ada,1,5.00,Yes,-,\"seen; <br>not solved.\"\n"},
        SheetRule{"points past a grade centre column's total",
                  kCentreHead + "\"ada\",\"\",\"\",\"\"\n",
                  {{"t_plain", "10", "solved."}},
                  "sheet.csv: line 2: t_plain: 10 points, more than the 5 the platform takes"},
        SheetRule{
            "a teacher's comment in a grade centre, as smart text",
            kCentreHead + "\"ada\",\"\",\"seen <here>\nand there\",\"SMART_TEXT\"\n",
            {{"t_plain", "5", "solved."}},
            kCentreHead + "\"ada\",\"5\",\"seen &lt;here&gt;<br>and there<br>solved.\",\"HTML\"\n",
            {"sheet.csv: line 2: t_plain: a comment was there already; it is kept, and the "
             "grader's goes after it"}}),
    test::name_of<testing::TestParamInfo<SheetRule>>);

// Two rows that place one student are both kept as they were: which of
// them the platform means is for a person to say.
TEST(FillSheetRefuses, OneStudentInTwoRows) {
  const std::string sheet =
      "Identifier,Full name,Grade,Last modified (grade),Feedback comments\n"
      "Participant 1421736,T_Plain Person,,-,\n"
      "Participant 9,T_Plain Person,,-,\n";
  FilledSheet filled = login_check::fill_sheet(
      sheet, "sheet.csv", {{"t_plain", "10", "solved"}},
      [](const login_check::SheetPerson& person) -> std::optional<std::size_t> {
        if (person.full_name == "T_Plain Person") return 0;
        return std::nullopt;
      });
  EXPECT_EQ(filled.text, sheet);
  EXPECT_EQ(filled.filled, 0u);
  ASSERT_EQ(filled.notes.size(), 1u);
  EXPECT_EQ(filled.notes[0], "t_plain: in 2 rows of sheet.csv; each kept as it was");
}

// Whatever the outcome, a student's feedback holds nothing of another
// student (their name, identifier, what their build wrote) and never the
// answer typed; the code changed is told only of the student's own build.
TEST(FeedbackFor, SaysNothingOfAnyoneElseWhateverTheOutcome) {
  const std::string other_name = "t_bytes", other_id = "20240011", typed = "hunter2";
  for (const login_check::OutcomeLook& look : login_check::kOutcomes) {
    login_check::Row row{"t_plain",
                         "20240001",
                         "opens the build of " + other_name,
                         "greets another identifier (" + other_id + ", " + other_name + ")",
                         look.outcome,
                         "the build handed out to " + other_name + " (student_id " + other_id +
                             "); the digest now that of the password of " + other_name};
    login_check::RowFacts facts;
    facts.runs.push_back({"with the student's answer", typed,
                          "Hi Student ID " + other_id + "! (" + other_name + ")\n", ""});
    facts.code.push_back(
        {"login_flow+0x2f", 0x10, {{0x1010, "je 0x1040", 2}}, {{0x1010, "jne 0x1040", 2}}});
    const std::string says = login_check::feedback_for(row, facts);
    SCOPED_TRACE(look.name);
    EXPECT_EQ(says.rfind(std::string(look.name) + ": ", 0), 0u) << says;
    for (const std::string& never : {other_name, other_id, typed, std::string("Hi Student ID")})
      EXPECT_EQ(says.find(never), std::string::npos) << says;
    const bool own_build_changed = look.outcome == login_check::Outcome::kSolvedByPatch ||
                                   look.outcome == login_check::Outcome::kChangedNoLogin;
    EXPECT_EQ(says.find("login_flow+0x2f: je 0x1040 -> jne 0x1040") != std::string::npos,
              own_build_changed)
        << says;
    // The student's page: the same words, the changed code side by side
    // only where the comment names it, and nothing else of the row.
    const std::string page = login_check::feedback_page(row, facts);
    EXPECT_NE(page.find(login_check::html_escaped(says)), std::string::npos) << page;
    for (const std::string& never :
         {other_name, other_id, typed, std::string("Hi Student ID"), std::string("<script")})
      EXPECT_EQ(page.find(never), std::string::npos) << page;
    EXPECT_EQ(page.find("<td class=\"new\">jne 0x1040</td>") != std::string::npos,
              own_build_changed)
        << page;
  }
}

}  // namespace
