// The option parser every tool reads its command line with.
#include "base/options.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/fixtures.h"

namespace {

// Rows that expect an error need only the first three fields; the other two are compared only when
// the line is taken.
struct Parse {
  const char* what;
  std::vector<std::string> args;
  std::string error;  // empty when the line is taken
  // Holds one value per option: a flag has an empty one, and a repeated option shows its first,
  // "linux" in the row with two deliveries.
  std::map<std::string, std::string> values = {};
  std::vector<std::string> deliveries = {};
};
void PrintTo(const Parse& c, std::ostream* os) { *os << c.what; }
class OptionParser : public testing::TestWithParam<Parse> {};

// The fourth field lets --delivery be repeated, and --csv, with no value word, is a flag.
constexpr login_check::DeclaredOption kTable[] = {
    {"--sets", "DIR"}, {"--out", "FILE"}, {"--delivery", "DIR", "", true}, {"--csv"}};

TEST_P(OptionParser, TakesWhatIsGivenOrSaysWhatIsWrong) {
  const Parse& c = GetParam();
  // Stays empty unless the parser throws, so one comparison catches both a line wrongly refused
  // and one wrongly taken.
  std::string error;
  login_check::Options options;
  try {
    options = login_check::parse_options(c.args, kTable, "a note");
  } catch (const login_check::Error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, c.error);
  // After an error options was never assigned, so there is nothing more to compare.
  if (!c.error.empty()) return;
  EXPECT_EQ(options.values, c.values);
  // An option that was not given has no entry in the map; it counts as an empty list, which is
  // what rows without deliveries expect.
  auto all = options.all.find("--delivery");
  EXPECT_EQ(all == options.all.end() ? std::vector<std::string>() : all->second, c.deliveries);
}

// Arguments are counted from 1: after "--sets" and "s" the stray word is number 3. A word starting
// with "--" is not taken as a value, so "--sets" followed by "--csv" lacks one.
INSTANTIATE_TEST_SUITE_P(
    Lines, OptionParser,
    testing::Values(
        Parse{"a value after its option, or after =",
              {"--sets", "s", "--out=o", "--csv"},
              "",
              {{"--sets", "s"}, {"--out", "o"}, {"--csv", ""}}},
        Parse{"an option given twice",
              {"--sets", "a", "--sets", "b"},
              "option --sets is given twice"},
        Parse{"a flag given a value", {"--csv=yes"}, "option --csv takes no value"},
        Parse{"an option without its value", {"--sets", "--csv"}, "option --sets needs a value"},
        Parse{"an empty value", {"--out="}, "option --out: expected a value, got an empty one"},
        Parse{"an unknown option", {"--sest", "s"}, "unknown option '--sest' (see --help)"},
        // Not echoed: a stray word may be a password typed in the wrong place.
        Parse{"a stray word",
              {"--sets", "s", "Secret-Pw1"},
              "unexpected argument 3 (options start with '--'; a note)"},
        Parse{"an option that may be repeated",
              {"--delivery", "linux", "--delivery=windows"},
              "",
              {{"--delivery", "linux"}},
              {"linux", "windows"}},
        Parse{"the same value twice",
              {"--delivery", "linux", "--delivery", "linux"},
              "option --delivery is given twice with the same value"}),
    test::name_of<testing::TestParamInfo<Parse>>);

// Passing a vector for the operands is what allows stray words; they are collected in order, even
// with options between them.
TEST(OptionParser, TakesWordsOfItsOwnOnlyFromAToolThatHasThem) {
  std::vector<std::string> operands;
  login_check::Options options =
      login_check::parse_options({"a.params", "--out", "o", "b.params"}, kTable, {}, &operands);
  EXPECT_EQ(operands, (std::vector<std::string>{"a.params", "b.params"}));
  EXPECT_EQ(options.values.at("--out"), "o");
  // An option's value is its own, never an operand.
  EXPECT_THROW(login_check::parse_options({"--out"}, kTable, {}, &operands), login_check::Error);
}

// Neither table declares -h or --help, and the second is empty, so the parser knows them by
// itself.
TEST(OptionParser, HelpIsAskedForAnywhere) {
  EXPECT_TRUE(login_check::parse_options({"--sets", "s", "-h"}, kTable).help);
  EXPECT_TRUE(login_check::parse_options({"--help"}, {}).help);
}

}  // namespace
