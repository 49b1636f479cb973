// The report page: every row and its section, hostile text from a
// hand-back shown as text, and nothing loaded from outside the page.
#include "outputs/report.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/error.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

constexpr char kHostileName[] = "<img src=x onerror=alert(1)>.exe";
constexpr char kHostileOutput[] = "</pre><script>alert(2)</script>\"'&";

// Two students, one with a hostile hand-back, and a file in no one's row.
login_check::Course small_course() {
  login_check::Course course;
  course.students = 2;
  course.sources = {"sets", "", "submissions", {"delivery"}};
  using O = login_check::Outcome;
  const std::vector<login_check::Row> rows = {
      {"Ada", "20240001", "", "logs in with a wrong password", O::kSolvedByPatch,
       "handed in as Ada/build; login_flow+0xbe: jne 0x1088 -> je 0x1088"},
      {"Bob", "20240002", "", "writes something else", O::kNotABuild,
       std::string("handed in as Bob/") + kHostileName},
      {std::string("<b>") + kHostileName, "", "", "not run", O::kNeedsALook, ""}};
  for (std::size_t r = 0; r < rows.size(); ++r) course.rows.push_back({rows[r], r, {}, {}});
  course.rows[0].facts.code.push_back(
      {"login_flow+0xbe", 0xfee, {{0x10ee, "jne 0x1088", 2}}, {{0x10ee, "je 0x1088", 2}}});
  course.rows[0].facts.strip.size = 1000;
  course.rows[0].facts.strip.changed = {{100, 101}};
  course.rows[1].facts.runs.push_back({"with a wrong word", "abcdefgh", kHostileOutput, ""});
  course.rows[1].facts.added = std::string("9 bytes of text: \"") + kHostileOutput + "\"";
  course.summary = login_check::summarize(course);
  return course;
}

TEST(Report, HoldsEveryRowAndSectionWithHostileTextEscaped) {
  std::string html = login_check::report_html(small_course(), "2026-12-15 00:00 UTC");
  for (const char* id : {"id=\"r0\"", "id=\"r1\"", "id=\"r2\"", "href=\"#r2\""})
    EXPECT_NE(html.find(id), std::string::npos) << id;
  // Nothing from a hand-back is markup: no tag but the page's own.
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;.exe"), std::string::npos);
  EXPECT_NE(html.find("&lt;/pre&gt;&lt;script&gt;alert(2)&lt;/script&gt;&quot;&#39;&amp;"),
            std::string::npos);
  EXPECT_NE(html.find("<td class=\"gone\">jne 0x1088</td><td class=\"new\">je 0x1088</td>"),
            std::string::npos);
}

// What a file wrote is shown as the text it is: letters of any script as
// they are; controls, reordering characters and stray bytes escaped.
TEST(Report, ShowsLettersAndEscapesWhatChangesThePage) {
  login_check::Course course = small_course();
  course.rows[1].facts.runs[0].wrote =
      "Zo\xc3\xab\n\xe2\x80\xae"
      "exe\x1b[2J\xff";
  std::string html = login_check::report_html(course, "2026-12-15 00:00 UTC");
  EXPECT_NE(html.find("<pre>Zo\xc3\xab\n\\xe2\\x80\\xaeexe\\x1b[2J\\xff</pre>"), std::string::npos)
      << html;
}

// Instructions of the two versions that start at different addresses are
// each on the row of their own address.
TEST(Report, ShowsEachInstructionAtItsAddress) {
  login_check::Course course = small_course();
  course.rows[0].facts.code = {{"digest_matches",
                                0xf00,
                                {{0xf00, "xor eax, eax", 2}, {0xf02, "jmp 0xf12", 2}},
                                {{0xf00, "mov eax, 1", 5}, {0xf05, "ret", 1}}}};
  std::string html = login_check::report_html(course, "2026-12-15 00:00 UTC");
  for (const char* row :
       {"<tr><td>0xf00</td><td class=\"gone\">xor eax, eax</td><td class=\"new\">mov eax, "
        "1</td></tr>",
        "<tr><td>0xf02</td><td class=\"gone\">jmp 0xf12</td><td class=\"new\"></td></tr>",
        "<tr><td>0xf05</td><td class=\"gone\"></td><td class=\"new\">ret</td></tr>"})
    EXPECT_NE(html.find(row), std::string::npos) << row;
}

// Points, where a course has them, are a column after the outcome, as in
// the table; a row with none keeps its cell empty.
TEST(Report, ShowsPointsAfterTheOutcome) {
  login_check::Course course = small_course();
  course.points_given = true;
  course.rows[0].points = "10";
  std::string html = login_check::report_html(course, "2026-12-15 00:00 UTC");
  EXPECT_NE(html.find("<th>outcome</th><th>points</th><th>details</th>"), std::string::npos);
  EXPECT_NE(html.find(">solved by a patch</td><td>10</td><td class=\"details\">"),
            std::string::npos);
  EXPECT_NE(html.find(">not a build of this course</td><td></td><td class=\"details\">"),
            std::string::npos);
}

TEST(Report, LoadsNothingAndAllowsNoScript) {
  std::string html = login_check::report_html(small_course(), "2026-12-15 00:00 UTC");
  std::smatch csp;
  ASSERT_TRUE(std::regex_search(
      html, csp, std::regex("http-equiv=\"Content-Security-Policy\" content=\"([^\"]*)\"")));
  EXPECT_EQ(csp[1].str().rfind("default-src 'none'; style-src 'sha256-", 0), 0u) << csp[1];
  EXPECT_EQ(csp[1].str().find("script-src"), std::string::npos);
  // No attribute of the page points anywhere, and none carries a style.
  EXPECT_FALSE(std::regex_search(html, std::regex("(src|href)=\"(?!#)")));
  EXPECT_FALSE(std::regex_search(html, std::regex(" style=")));
  EXPECT_FALSE(std::regex_search(html, std::regex("https?:|url\\(|@import")));
}

class ReportFile : public test::ScratchDirTest {};

TEST_F(ReportFile, NeverReplacesAFile) {
  std::string kept = write("report.html", "the staff's own");
  EXPECT_THROW(login_check::write_report(small_course(), "now", kept), login_check::Error);
  EXPECT_EQ(test::read_file(kept), "the staff's own");
}

}  // namespace
