// What every staff tool does with files given by mistake and with its
// command line.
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

// Files that staff point the tools at by mistake or that got damaged: one
// line naming the file (and line), exit 2, and nothing written.
struct BadFile {
  const char* what;
  const char* mode;     // --check or --roster
  std::string content;  // written to a file, unless `path` is given; "@long" at its start is a very
                        // long line
  std::string path;     // use this path as it is; "@dir" is the scratch folder
  std::string error;    // stderr starts with this after "login_check_params: "; "@" is the file
};
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.what; }
class BadFiles : public StaffTest, public testing::WithParamInterface<BadFile> {};

// Put in by the test, not the table: every process of this test program
// builds the table, and copies of a 10 MB line made each start slow.
const std::string& long_line() {
  static const std::string line(10'000'000, 'k');
  return line;
}

TEST_P(BadFiles, AreRefusedWithTheFileNamed) {
  const BadFile& c = GetParam();
  std::string content = c.content;
  if (content.rfind("@long", 0) == 0) content.replace(0, 5, long_line());
  std::string file = c.path.empty() ? write("input", content) : c.path;
  if (file == "@dir") file = dir_;
  std::vector<std::string> args = {c.mode, file};
  if (std::string(c.mode) == "--roster") args.insert(args.end(), {"--out-dir", path("sets")});
  test::RunResult result = params(args, "candidate\n");
  EXPECT_EQ(result.exit_code, 2);
  std::string expected = c.error;
  if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, file);
  EXPECT_EQ(result.err.rfind("login_check_params: " + expected, 0), 0u) << result.err;
  EXPECT_LT(result.err.size(), 1000u);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(path("sets")));
}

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
        BadFile{"set with a very long line", "--check", "@long = 1\n", "", "@:1: unknown key"},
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
        BadFile{"roster with a very long line", "--roster", "@long\t01000001\tpw\n", "",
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
    options.out = test::Stdout::kDevFull;
    test::RunResult full = test::run(test::tool(name), "", options);
    EXPECT_EQ(full.exit_code, 2) << name;
    EXPECT_NE(full.err.find("cannot write the help"), std::string::npos) << name << full.err;
    if (std::string(name) == "login_check_gen") continue;
    options = {};
    options.args = {"-x"};
    test::RunResult stray = test::run(test::tool(name), "", options);
    EXPECT_EQ(stray.exit_code, 2) << name;
    // Only the set tool reads a password from its standard input.
    bool reads_passwords = std::string(name) == "login_check_params";
    EXPECT_EQ(stray.err.find("from standard input") != std::string::npos, reads_passwords)
        << name << ": " << stray.err;
  }
  test::RunOptions options;
  options.args = {"--sets", "/nonexistent"};
  test::RunResult no_mode = test::run(test::tool("login_check_grade"), "", options);
  EXPECT_EQ(no_mode.exit_code, 2);
  EXPECT_EQ(no_mode.err,
            "login_check_grade: expected what to grade: --answers FILE, --submissions DIR (or "
            "both) or --identify FILE (see --help)\n");
}

}  // namespace
