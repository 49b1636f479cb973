// The grading table's writers: TSV, RFC 4180 CSV and the workbook.
#include "outputs/table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "base/error.h"
#include "outputs/feedback.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// A cell from outside (a folder's name, a run's output) may look like a
// formula; people open the TSV in a spreadsheet as well as the CSV.
TEST(Table, CsvIsRfc4180AndNeitherHoldsAFormula) {
  login_check::Table table{
      {"name", "details"},
      {{"ada", "a, b"}, {"=1+1", "say \"hi\""}, {"-2", "two\nlines"}, {"01000001", "@SUM(A1)"}}};
  EXPECT_EQ(login_check::to_csv(table),
            "name,details\r\n"
            "ada,\"a, b\"\r\n"
            "'=1+1,\"say \"\"hi\"\"\"\r\n"
            "'-2,\"two\nlines\"\r\n"
            "01000001,'@SUM(A1)\r\n");
  EXPECT_EQ(login_check::to_tsv(table),
            "name\tdetails\nada\ta, b\n'=1+1\tsay \"hi\"\n'-2\ttwo lines\n01000001\t'@SUM(A1)\n");
  // A tab or a carriage return first is a space, which no spreadsheet
  // evaluates.
  EXPECT_EQ(login_check::to_tsv({{"name"}, {{"\t=1+1"}, {"\r+1"}}}), "name\n =1+1\n +1\n");
}

// A course's own columns, each where it was given: the students'
// platforms after the identifier (a file in no student's row has none),
// the points after the outcome.
TEST(Table, TheCoursesOwnColumnsStandBesideTheirNeighbours) {
  login_check::Course course;
  course.students = 1;
  course.rows.push_back({{"ada", "01000001", "", "denies", login_check::Outcome::kNotSolved, ""},
                         0,
                         "0",
                         {},
                         "windows"});
  course.rows.push_back(
      {{"stray", "", "", "logs in", login_check::Outcome::kNeedsALook, ""}, 1, "", {}, ""});
  using Header = std::vector<std::string>;
  EXPECT_EQ(login_check::table_of(course).header,
            (Header{"name", "student_id", "answer", "file", "outcome", "details"}));
  course.platforms_given = course.points_given = true;
  const login_check::Table table = login_check::table_of(course);
  EXPECT_EQ(table.header, (Header{"name", "student_id", "platform", "answer", "file", "outcome",
                                  "points", "details"}));
  EXPECT_EQ(table.rows[0],
            (Header{"ada", "01000001", "windows", "", "denies", "not solved", "0", ""}));
  EXPECT_EQ(table.rows[1][2], "");
  // The student is told which build was theirs, and only when it is known.
  const std::string says = login_check::feedback_for(course.rows[0].row, {}, "windows");
  EXPECT_TRUE(says.ends_with(" Your build: windows.")) << says;
  EXPECT_EQ(login_check::feedback_for(course.rows[0].row, {}).find("Your build"),
            std::string::npos);
}

class Workbook : public test::ScratchDirTest {};

TEST_F(Workbook, KeepsEveryCellTextWithTheHeaderFrozenAndFiltered) {
  login_check::Table table{{"name", "student_id", "outcome"},
                           {{"ada", "01000001", "solved by a patch"}, {"=cmd", "00000002", "1e5"}}};
  login_check::write_xlsx(table, path("grades.xlsx"));
  auto parts = test::zip_entries(path("grades.xlsx"));
  ASSERT_TRUE(parts.count("xl/worksheets/sheet1.xml")) << parts.size();
  const std::string& sheet = parts["xl/worksheets/sheet1.xml"];
  // Every cell a string: no number a spreadsheet could strip the zeros of,
  // no formula.
  EXPECT_EQ(sheet.find("<f>"), std::string::npos) << sheet;
  EXPECT_EQ(sheet.find("<v>1000001</v>"), std::string::npos) << sheet;
  std::size_t cells = 0;
  for (std::size_t at = sheet.find("<c "); at != std::string::npos;
       at = sheet.find("<c ", at + 1)) {
    ++cells;
    std::string cell = sheet.substr(at, sheet.find('>', at) - at);
    EXPECT_NE(cell.find("t=\"inlineStr\""), std::string::npos) << cell;
  }
  EXPECT_EQ(cells, 9u);
  // Written row by row, each string in its cell.
  for (const char* text : {"01000001", "00000002", "=cmd", "1e5"})
    EXPECT_NE(sheet.find(std::string("<t>") + text + "</t>"), std::string::npos) << text;
  EXPECT_NE(sheet.find("state=\"frozen\""), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<autoFilter ref=\"A1:C3\""), std::string::npos) << sheet;
}

TEST_F(Workbook, NeverReplacesAFileAndLeavesNothingWhenItFails) {
  write("grades.xlsx", "kept");
  login_check::Table table{{"name"}, {{"ada"}}};
  EXPECT_THROW(login_check::write_xlsx(table, path("grades.xlsx")), login_check::Error);
  EXPECT_EQ(test::read_file(path("grades.xlsx")), "kept");
  EXPECT_THROW(login_check::write_xlsx(table, path("no/such/folder/grades.xlsx")),
               login_check::Error);
  EXPECT_EQ(entries(), std::vector<std::string>{"grades.xlsx"});
}

}  // namespace
