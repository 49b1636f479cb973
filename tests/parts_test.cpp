// The part form of a course graded in parts, and the merge that joins the
// parts again: the same table as one grading, or a refusal by name.
#include "grading/parts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "base/error.h"
#include "sets/params.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/sets.h"

namespace {

// What the report shows of a patched build, with every character the
// form escapes in what the file wrote.
login_check::RowFacts patched_facts() {
  login_check::RowFacts facts;
  facts.runs.push_back({"with a wrong word", "abcdefgh", "Hi\tthere\r\n\\ </pre>\n", "err"});
  facts.code.push_back({"login_flow+0xbe",
                        0xfee,
                        {{0x10ee, "jne 0x1088", 2}},
                        {{0x10ee, "nop", 1}, {0x10ef, "nop", 1}}});
  facts.added = "3 bytes of text: \"abc\"";
  facts.strip.size = 10720;
  facts.strip.code = {{0x100, 0x900}};
  facts.strip.changed = {{0xfee, 0xff0}};
  facts.strip.digest = {0x2000, 0x2014};
  facts.strip.inserted = {10720, 3};
  facts.strip.more_changed = 5;
  return facts;
}

// A course of three students and one file in no one's row, in two parts.
login_check::Course part_of(std::size_t index) {
  login_check::Course course;
  course.students = 3;
  const std::vector<std::vector<std::string>> rows = {
      {"t_bytes", "20240004", "", "denies", "not solved", "a\ttab and a \\ backslash"},
      {"t_nul", "20240003", "", "nothing handed in", "nothing handed in", ""},
      {"t_plain", "01234567", "", "logs in with a wrong password", "solved by a patch", "x"},
      {"Someone_9", "", "", "not run", "needs a look", "in no student's folder"}};
  const std::vector<std::size_t> order = {0, 1, 2, 3};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    bool theirs = order[r] < 3 ? order[r] % 2 == index : index == 0;
    if (!theirs) continue;
    course.rows.push_back({*login_check::row_of(rows[r]),
                           order[r],
                           {},
                           r == 2 ? patched_facts() : login_check::RowFacts{}});
  }
  return course;
}

class Parts : public test::ScratchDirTest {
 protected:
  std::string part(std::size_t index, const std::vector<std::string>& names = kNames) {
    return login_check::write_part(part_of(index), test::fixture_sets(names), {index, 2}, false,
                                   true);
  }
  std::string merged_error(const std::vector<std::string>& paths) {
    try {
      login_check::merge_parts(paths);
    } catch (const login_check::Error& e) {
      return e.what();
    }
    return "";
  }
  static inline const std::vector<std::string> kNames = {"t_plain", "t_nul", "t_bytes"};
};

TEST_F(Parts, JoinInTheOrderOfTheCourse) {
  write("2", part(1));
  write("1", part(0));
  login_check::Course course = login_check::merge_parts({path("2"), path("1")});
  std::vector<std::string> names;
  for (const auto& row : course.rows) names.push_back(row.row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"t_bytes", "t_nul", "t_plain", "Someone_9"}));
  EXPECT_EQ(course.rows[0].row.details, "a\ttab and a \\ backslash");
  // What the report is made from comes through whole, beside its row.
  EXPECT_EQ(login_check::facts_records(course.rows[2].facts),
            login_check::facts_records(patched_facts()));
  EXPECT_EQ(course.rows[2].facts.runs[0].wrote, "Hi\tthere\r\n\\ </pre>\n");
  EXPECT_EQ(course.rows[2].facts.code[0].after.size(), 2u);
  EXPECT_EQ(course.rows[2].facts.strip.more_changed, 5u);
  EXPECT_TRUE(course.rows[0].facts.empty());
  EXPECT_EQ(course.summary,
            "3 student(s) and 1 file(s) in no student's row; 1 solved by a patch; 1 needs a look; "
            "1 not solved; 1 nothing handed in");
}

class PartsRefused;
struct Refused {
  const char* what;
  std::function<void(PartsRefused&, std::vector<std::string>&)> make;  // the parts given
  std::string says;
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.what; }

class PartsRefused : public Parts, public testing::WithParamInterface<Refused> {
 public:
  using Parts::part;
  using Parts::path;
  using Parts::write;
};

TEST_P(PartsRefused, NameThePartAndJoinNothing) {
  std::vector<std::string> paths;
  GetParam().make(*this, paths);
  std::string error = merged_error(paths);
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartsRefused,
    testing::Values(
        Refused{"a part missing",
                [](PartsRefused& p, std::vector<std::string>& paths) {
                  paths = {p.write("1", p.part(0))};
                },
                "part 2 of 2 is missing; nothing was merged"},
        Refused{
            "a part given twice",
            [](PartsRefused& p, std::vector<std::string>& paths) {
              paths = {p.write("1", p.part(0)), p.write("1b", p.part(0)), p.write("2", p.part(1))};
            },
            "1b and "},
        Refused{"a part of another course",
                [](PartsRefused& p, std::vector<std::string>& paths) {
                  paths = {p.write("1", p.part(0)),
                           p.write("2", p.part(1, {"t_plain", "t_nul", "t_utf8"}))};
                },
                "/2: a part of another course or set folder than"},
        Refused{"an older version of the form",
                [](PartsRefused& p, std::vector<std::string>& paths) {
                  std::string text = p.part(1);
                  text.replace(text.find("\t5\n"), 3, "\t4\n");
                  paths = {p.write("1", p.part(0)), p.write("2", text)};
                },
                "/2: a part of version 4 of the form; this grader reads version 5"},
        Refused{"a part cut short",
                [](PartsRefused& p, std::vector<std::string>& paths) {
                  std::string text = p.part(1);
                  text.resize(text.rfind("end\t"));
                  paths = {p.write("1", p.part(0)), p.write("2", text)};
                },
                "/2: cut short (no end record)"},
        Refused{"something else",
                [](PartsRefused& p, std::vector<std::string>& paths) {
                  paths = {p.write("1", p.part(0)), p.write("2", "name\tstudent_id\n")};
                },
                "/2: not a part written by login_check_grade --shard"}),
    test::name_of<testing::TestParamInfo<Refused>>);

// A part written by hand or by another tool: each record's fields are
// counted against the form, and each size against its limit, before any
// is read by place.
std::string cut_to_four_columns(const std::string& text) {
  std::string cut;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t keep = line.rfind("header\t", 0) == 0 ? 5 : line.rfind("row\t", 0) == 0 ? 6 : 0;
    std::size_t at = 0;
    for (std::size_t tab = 0; tab < keep; ++tab) at = line.find('\t', at) + 1;
    cut += (keep ? line.substr(0, at - 1) : line) + "\n";
  }
  return cut;
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, PartsRefused,
    testing::Values(
        Refused{"a header and rows of four columns",
                [](PartsRefused& p, std::vector<std::string>& paths) {
                  paths = {p.write("1", p.part(0)), p.write("2", cut_to_four_columns(p.part(1)))};
                },
                "/2: line 8: not the columns of this grader's table"},
        Refused{"a row whose outcome is no outcome",
                [](PartsRefused& p, std::vector<std::string>& paths) {
                  std::string text = p.part(0);
                  text.replace(text.find("\tnot solved\t"), 12, "\tsolved, trust me\t");
                  paths = {p.write("1", text), p.write("2", p.part(1))};
                },
                "an outcome this grader does not know"},
        Refused{"a line past a record's size",
                [](PartsRefused& p, std::vector<std::string>& paths) {
                  std::string text = p.part(1);
                  text.insert(text.find("\nend\t"), "\nrow\t1\t" + std::string(2 << 20, 'x'));
                  paths = {p.write("1", p.part(0)), p.write("2", text)};
                },
                "longer than a record may be (1024 KiB)"},
        Refused{"a row's facts of a thousand code places",
                [](PartsRefused& p, std::vector<std::string>& paths) {
                  std::string text = p.part(0), places;
                  for (int i = 0; i < 1000; ++i) places += "code\t\t0\n";
                  std::size_t row = text.find("\nrow\t2\t") + 1;
                  text.insert(text.find('\n', row) + 1, places);
                  paths = {p.write("1", text), p.write("2", p.part(1))};
                },
                "more code records than a row's facts hold"},
        Refused{"a part past a part's size, refused before it is read",
                [](PartsRefused& p, std::vector<std::string>& paths) {
                  std::string big = p.write("2", "");
                  std::filesystem::resize_file(big, login_check::kPartLimits.part + 1);
                  paths = {p.write("1", p.part(0)), big};
                },
                "/2: larger than a part may be (256 MiB)"}),
    test::name_of<testing::TestParamInfo<Refused>>);

TEST(Shard, IsKOfN) {
  EXPECT_EQ(login_check::parse_shard("2/3").index, 1u);
  EXPECT_EQ(login_check::parse_shard("2/3").count, 3u);
  for (const char* bad : {"0/3", "4/3", "3", "a/b", "1/0", "1/10001"})
    EXPECT_THROW(login_check::parse_shard(bad), login_check::Error) << bad;
}

}  // namespace
