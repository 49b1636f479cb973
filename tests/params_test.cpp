// The parameter-set format as staff edit it, and the errors they get.
#include "sets/params.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace {

using login_check::Error;
using login_check::parse_params;

// Feeds small parameter sets, held as text, to the parser and checks either the values that come
// out or the message that is thrown. The cases start from one valid text: the error table makes a
// single edit to it, parses the result and compares the start of the message, so a line number in
// an expected message depends on the order of the lines in that text. Reading from disk is tried
// only at the end, for a path that is a folder and one that is missing.
const std::string kDigest = "00ff80a1b2c3d4e5f60718293a4b5c6d7e8f9012";

std::string valid_set() {
  return "# a comment\n"
         "student_id = 01234567\n"
         "digest = " +
         kDigest +
         "\n"
         "digest_offset = 3\n"
         "trailing_length = 4\n"
         "leading_filler = a#=\n"
         "trailing_filler = W_^@\n";
}

TEST(ParamsFormat, ReadsAValidSetAndWritesItBack) {
  login_check::ParamSet set = parse_params(valid_set(), "x.params");
  EXPECT_EQ(set.student_id, "01234567");
  EXPECT_EQ(login_check::to_hex(set.digest), kDigest);
  EXPECT_EQ(set.digest_offset, 3u);
  EXPECT_EQ(set.trailing_length, 4u);
  // '#' and '=' are filler characters: only a leading '#' makes a comment and
  // a line splits at its first '='.
  EXPECT_EQ(set.leading_filler, "a#=");
  EXPECT_EQ(set.trailing_filler, "W_^@");
  login_check::ParamSet again = parse_params(login_check::format_params(set), "y.params");
  EXPECT_EQ(login_check::format_params(again), login_check::format_params(set));
  // The block holds the digest as 20 raw bytes, not as hex, between the fillers: 3 + 20 + 4 = 27
  // bytes here.
  EXPECT_EQ(login_check::credential_block_bytes(set),
            std::string("a#=") + std::string(reinterpret_cast<const char*>(set.digest.data()), 20) +
                "W_^@");
}

// Both fillers can only be measured against their lengths once the whole set is read:
// trailing_filler comes first here and trailing_length near the end. The byte-order mark must not
// become part of the first key, and the last line has no line end.
TEST(ParamsFormat, AcceptsAnyOrderTightSpacingCrLfAndBlankLines) {
  // A byte-order mark, as some editors write, and leading zeros.
  std::string text =
      "\xEF\xBB\xBFtrailing_filler=W_^@\r\n"
      "\r\n"
      "   \t\n"
      "digest_offset=003\r\n"
      "leading_filler\t=\ta#=\r\n"
      "student_id=01234567\r\n"
      "trailing_length = 4\r\n"
      "digest = " +
      kDigest;
  login_check::ParamSet set = parse_params(text, "x.params");
  EXPECT_EQ(set.leading_filler, "a#=");
  EXPECT_EQ(set.trailing_filler, "W_^@");
}

// A key with nothing after its '=' is given but empty, which is not the same as missing. The block
// is then the digest alone.
TEST(ParamsFormat, AcceptsEmptyFillers) {
  std::string text =
      "student_id = 00000000\ndigest = " + kDigest +
      "\ndigest_offset = 0\ntrailing_length = 0\nleading_filler =\ntrailing_filler =\n";
  EXPECT_EQ(login_check::credential_block_bytes(parse_params(text, "x")).size(), 20u);
}

struct BrokenSet {
  const char* what;
  std::string from;  // a line of the valid set, or "" to append
  std::string to;
  std::string error;  // the whole message must start with this
};

void PrintTo(const BrokenSet& c, std::ostream* os) { *os << c.what; }

std::string edit(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text + to;
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

class ParamsErrors : public testing::TestWithParam<BrokenSet> {};

TEST_P(ParamsErrors, NameTheFileLineAndProblemOnOneLine) {
  const BrokenSet& c = GetParam();
  std::string text = edit(valid_set(), c.from, c.to);
  try {
    parse_params(text, "s.params");
    FAIL() << "accepted";
  } catch (const Error& e) {
    std::string message = e.what();
    EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParamsErrors,
    testing::Values(
        BrokenSet{"missing key", "digest_offset = 3\n", "",
                  "s.params: missing key 'digest_offset'"},
        BrokenSet{"repeated key", "", "student_id = 01234567\n",
                  "s.params:8: repeated key 'student_id' (first given on line 2)"},
        BrokenSet{"unknown key", "", "student = 1\n", "s.params:8: unknown key 'student'"},
        BrokenSet{"misspelt key with non-ASCII", "", "st\xc3\xbc = 1\n",
                  "s.params:8: unknown key 'st?"
                  "?'"},
        BrokenSet{"no equals sign", "", "just text\n", "s.params:8: expected 'key = value'"},
        BrokenSet{"indented comment is not a comment", "# a comment", "  # a comment",
                  "s.params:1: expected 'key = value'"},
        BrokenSet{"seven-digit identifier", "01234567", "1234567", "s.params:2: student_id"},
        BrokenSet{"identifier with a letter", "01234567", "0123456a", "s.params:2: student_id"},
        BrokenSet{"identifier with a sign", "01234567", "+1234567", "s.params:2: student_id"},
        BrokenSet{"short digest", kDigest, kDigest.substr(2), "s.params:3: digest must be 40 hex"},
        BrokenSet{"digest with non-hex", kDigest, "g" + kDigest.substr(1), "s.params:3: digest"},
        BrokenSet{"negative offset", "digest_offset = 3", "digest_offset = -3",
                  "s.params:4: digest_offset must be a whole number"},
        BrokenSet{"offset too large", "digest_offset = 3", "digest_offset = 1000001",
                  "s.params:4: digest_offset"},
        BrokenSet{"offset not a number", "digest_offset = 3", "digest_offset = three",
                  "s.params:4: digest_offset"},
        BrokenSet{"leading filler too short", "a#=\n", "a#\n",
                  "s.params:6: leading_filler has 2 characters, but digest_offset is 3"},
        BrokenSet{"trailing filler too long", "W_^@", "W_^@@",
                  "s.params:7: trailing_filler has 5 characters, but trailing_length is 4"},
        BrokenSet{"filler with Y", "a#=\n", "aY=\n",
                  "s.params:6: leading_filler: character 2 is outside the filler alphabet"},
        BrokenSet{"filler with w", "W_^@", "W_^w", "s.params:7: trailing_filler: character 4"},
        BrokenSet{"filler with a quote", "a#=\n", "a\"=\n", "s.params:6: leading_filler"},
        BrokenSet{"filler with a NUL", "a#=\n", std::string("a\0=\n", 4),
                  "s.params:6: leading_filler"},
        BrokenSet{"filler with a space inside", "W_^@", "W_ @", "s.params:7: trailing_filler"},
        BrokenSet{"CR inside a value", "a#=\n", "a\r=\n",
                  "s.params:6: leading_filler: character 2 is outside the filler alphabet"},
        BrokenSet{"filler with non-ASCII", "a#=\n", "a\xc3\xa9\n", "s.params:6: leading_filler"}),
    test::name_of<testing::TestParamInfo<BrokenSet>>);

// The filler uses an allowed character, so what is wrong is its length, 5,000,000 against an
// offset of 3. The message has to report that in under 200 bytes.
TEST(ParamsFormat, RefusesAVeryLongLineWithoutEchoingIt) {
  std::string text = edit(valid_set(), "a#=\n", std::string(5'000'000, 'a') + "\n");
  try {
    parse_params(text, "s.params");
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_LT(std::string(e.what()).size(), 200u);
  }
}

TEST(ParamsFormat, FileErrorsNameTheFile) {
  // The inner catch checks the text and throws again, so that the outer check still sees the
  // error. Without the second throw, a call that throws nothing could not be told from one that
  // throws correctly.
  EXPECT_THROW(
      {
        try {
          login_check::read_params_file(test::fixture("builds"));
        } catch (const Error& e) {
          EXPECT_EQ(std::string(e.what()),
                    test::fixture("builds") + ": expected a file, found a directory");
          throw;
        }
      },
      Error);
  EXPECT_THROW(login_check::read_params_file(test::fixture("no-such.params")), Error);
}

}  // namespace
