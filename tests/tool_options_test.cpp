// Each tool's --help names exactly the options its table declares, each
// with the word its value stands as: the help cannot fall behind the
// parser, nor name an option the tool refuses.
#include "commands/tool_options.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/commands.h"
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

// The rules of a table name options of that table, and an option bound to
// the tool's arguments is bound as what it takes: a flag to a flag, a
// repeatable option to a list.
TEST_P(ToolOptions, RulesNameTheirOwnOptions) {
  const Tool& c = GetParam();
  std::set<std::string_view> names;
  for (const DeclaredOption& option : c.table) names.insert(option.name);
  auto each = [](std::string_view list, auto check) {
    for (std::size_t at = 0; at < list.size();) {
      std::size_t end = std::min(list.find(' ', at), list.size());
      check(list.substr(at, end - at));
      at = end + 1;
    }
  };
  for (const DeclaredOption& option : c.table) {
    for (std::string_view list : {option.only_with, option.not_with, option.modes})
      each(list, [&](std::string_view name) {
        EXPECT_TRUE(names.count(name)) << option.name << " names " << name;
      });
    each(option.modes, [&](std::string_view name) {
      for (const DeclaredOption& mode : c.table) {
        if (mode.name == name) {
          EXPECT_TRUE(mode.is_mode) << option.name << ": " << name;
        }
      }
    });
    EXPECT_EQ(option.not_with.empty(), option.instead.empty()) << option.name;
  }
}

// The rules as a user meets them: each refusal names the option at fault
// and the one it needs or conflicts with.
TEST(OptionRules, RefuseWhatTheTableForbids) {
  struct Case {
    std::vector<std::string> words;
    const char* refusal;  // empty: allowed
  };
  const Case cases[] = {
      {{"--sets", "s", "--answers", "a"}, ""},
      {{"--sets", "s", "--answers", "a", "--names", "n"},
       "option --names: only with --submissions DIR"},
      {{"--sets", "s", "--identify", "f", "--delivery", "d"}, ""},
      {{"--identify", "f", "--answers", "a"},
       "option --answers cannot be combined with --identify"},
      {{"--merge", "p", "--sets", "s"}, "option --sets cannot be combined with --merge"},
      {{"--merge", "p", "--column", "c"}, "option --column: only with --fill SHEET"},
      {{"--sets", "s", "--answers", "a", "--shard", "1/2", "--csv"},
       "option --csv: with --merge, not --shard"},
  };
  for (const Case& c : cases) {
    login_check::GradeArgs args = login_check::parse_grade_args(c.words);
    std::string refusal;
    try {
      login_check::check_option_rules(args, login_check::kGradeOptions);
    } catch (const login_check::Error& e) {
      refusal = e.what();
    }
    EXPECT_EQ(refusal, c.refusal) << c.words.front() << " " << c.words.back();
  }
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
