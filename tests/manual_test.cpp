// The manual pages and the bash completion the build writes: each page
// renders without a warning and names every option of its tool's table;
// the completion offers the verbs, each tool's options and their values.
#include "course/manual.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "grading/row.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDocs = LOGIN_CHECK_DOCS_DIR;

TEST(ManualPages, RenderWithoutWarningsAndNameEveryOption) {
  for (const login_check::ToolManual& tool : login_check::tool_manuals()) {
    SCOPED_TRACE(tool.name);
    const fs::path page = kDocs / "man1" / (tool.name + ".1");
    test::RunOptions options;
    // groff as man runs it, every warning on: a fault in the page's macros
    // or text shows on standard error.
    options.args = {"-man", "-Tutf8", "-ww", page.string()};
    options.env = {"GROFF_NO_SGR=1"};
    test::RunResult shown = test::run("/usr/bin/groff", "", options);
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    // Overstrikes aside, the text a terminal shows.
    const std::string text = std::regex_replace(shown.out, std::regex(".\b"), "");
    for (const login_check::DeclaredOption& option : tool.options)
      EXPECT_NE(text.find(std::string(option.name)), std::string::npos) << option.name;
    EXPECT_NE(text.find("SEE ALSO"), std::string::npos);
  }
}

TEST(ManualPages, ListEveryOutcomeOfTheGrader) {
  std::ifstream in(kDocs / "man1" / "login_check_grade.1");
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The outcomes' list, as the help sets it out: kept as it stands.
  const std::size_t list = page.find("outcome is the first of these that applies:");
  ASSERT_NE(list, std::string::npos);
  const std::string after = page.substr(list, page.find(".fi", list) - list);
  for (const login_check::OutcomeLook& look : login_check::kOutcomes) {
    std::string name = std::regex_replace(std::string(look.name), std::regex("-"), "\\-");
    EXPECT_NE(after.find("\n  " + name), std::string::npos) << look.name;
  }
}

struct Completion {
  const char* what;
  std::string line;  // the words typed, the last one being completed
  std::string offered;
};
void PrintTo(const Completion& c, std::ostream* os) { *os << c.what; }
class BashCompletion : public test::ScratchDirTest,
                       public testing::WithParamInterface<Completion> {};

TEST_P(BashCompletion, OffersWhatTheTablesSay) {
  const fs::path dir = dir_;
  fs::create_directory(dir / "sets");
  std::ofstream(dir / "roster.tsv") << "";
  test::RunOptions options;
  // The completion as bash-completion loads it, then the line as typed.
  options.args = {"-c",
                  "cd \"$1\" && source \"$2\" && read -ra COMP_WORDS <<< \"$3\" && "
                  "[[ \"$3\" == *' ' ]] && COMP_WORDS+=(''); "
                  "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _login_check_complete && "
                  "echo \"${COMPREPLY[*]}\"",
                  "bash",
                  dir.string(),
                  (kDocs / "completions" / "login_check").string(),
                  GetParam().line};
  test::RunResult result = test::run("/bin/bash", "", options);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, GetParam().offered + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BashCompletion,
    testing::Values(
        Completion{"a verb", "login_check gr", "grade"},
        Completion{"a verb's option", "login_check grade --att", "--attempts"},
        Completion{"an option's words", "login_check grade --attempts b", "best"},
        Completion{"a folder", "login_check_pack --delivery s", "sets"},
        Completion{"a file", "login_check_verify --roster r", "roster.tsv"},
        Completion{"the platforms", "login_check init x --platforms l", "linux linux,windows"},
        Completion{"a number: nothing to offer", "login_check_verify --jobs ", ""},
        Completion{"a tool's options after a flag", "login_check_grade --csv --x", "--xlsx"}),
    test::name_of<testing::TestParamInfo<Completion>>);

}  // namespace
