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
      {"Student,ID,SIS User ID,SIS Login ID,Section,Lab 1 (12345)\n",
       "sheet.csv: line 1: expected an offline grading worksheet's header, with the columns "
       "Identifier, Grade and Last modified (grade)"},
      {"", "found none"},
      {"Identifier\tGrade\tLast modified (grade)\n",
       "found Identifier\\x09Grade\\x09Last modified (grade)"},
      {"Identifier,Grade,Feedback comments\n", "found Identifier, Grade, Feedback comments"},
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
