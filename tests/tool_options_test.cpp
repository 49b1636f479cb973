// Each tool's --help names exactly the options its table declares, each
// with the word its value stands as: the help cannot fall behind the
// parser, nor name an option the tool refuses.
#include "commands/tool_options.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <span>
#include <string>

#include "support/fixtures.h"
#include "support/process.h"

namespace {

using login_check::DeclaredOption;

struct Tool {
  const char* what;  // the tool
  std::span<const DeclaredOption> table;
  // Options the help mentions that belong to another command it shows.
  std::set<std::string> others = {};
};
void PrintTo(const Tool& c, std::ostream* os) { *os << c.what; }
class ToolOptions : public testing::TestWithParam<Tool> {};

TEST_P(ToolOptions, AreWhatTheHelpNames) {
  const Tool& c = GetParam();
  test::RunOptions options;
  options.args = {"--help"};
  test::RunResult help = test::run(test::tool(c.what), "", options);
  ASSERT_EQ(help.exit_code, 0) << help.err;
  std::set<std::string> named;
  const std::regex option_word("--[a-z][a-z-]*");
  for (auto at = std::sregex_iterator(help.out.begin(), help.out.end(), option_word);
       at != std::sregex_iterator(); ++at) {
    std::string name = at->str();
    if (name != "--help" && !c.others.count(name)) named.insert(name);
  }
  std::set<std::string> declared;
  for (const DeclaredOption& option : c.table) {
    declared.insert(std::string(option.name));
    if (option.value.empty()) continue;
    const std::string shown = std::string(option.name) + " " + std::string(option.value);
    EXPECT_NE(help.out.find(shown), std::string::npos) << c.what << " --help never shows " << shown;
  }
  EXPECT_EQ(named, declared) << help.out;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolOptions,
    testing::Values(
        // The set tool's help shows the CMake commands that build a set.
        Tool{"login_check_params", login_check::kParamsOptions, {"--preset", "--workflow"}},
        Tool{"login_check_verify", login_check::kVerifyOptions},
        Tool{"login_check_grade", login_check::kGradeOptions},
        Tool{"login_check_pack", login_check::kPackOptions},
        Tool{"login_check_gen", login_check::kGenOptions}),
    test::name_of<testing::TestParamInfo<Tool>>);

}  // namespace
