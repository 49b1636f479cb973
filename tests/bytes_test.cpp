// How text from outside is shown: names as people write them, and every
// byte that could change a terminal or a page escaped.
#include "base/bytes.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "support/fixtures.h"

namespace {

struct Shown {
  const char* what;
  std::string text, shown;
};
void PrintTo(const Shown& c, std::ostream* os) { *os << c.what; }
class Printable : public testing::TestWithParam<Shown> {};

TEST_P(Printable, KeepsTextAndEscapesTheRest) {
  EXPECT_EQ(login_check::printable(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Printable,
    testing::Values(
        Shown{"ascii", "Ada Lovelace_1", "Ada Lovelace_1"},
        Shown{"accented letters", "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m",
              "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m"},
        Shown{"a decomposed letter", "Zoe\xcc\x88", "Zoe\xcc\x88"},
        Shown{"other scripts", "\xe5\xbc\xa0\xe4\xbc\x9f \xd0\x98\xd1\x80\xd0\xb0 \xf0\x9f\x98\x80",
              "\xe5\xbc\xa0\xe4\xbc\x9f \xd0\x98\xd1\x80\xd0\xb0 \xf0\x9f\x98\x80"},
        Shown{"the backslash", "a\\b", "a\\x5cb"},
        Shown{"control bytes", "a\n\t\x1b[2J\x7f", "a\\x0a\\x09\\x1b[2J\\x7f"},
        Shown{"a C1 control",
              "a\xc2\x9b"
              "2J",
              "a\\xc2\\x9b2J"},
        Shown{"a right-to-left override", "exe.\xe2\x80\xaetxt", "exe.\\xe2\\x80\\xaetxt"},
        Shown{"an isolate and a mark", "\xe2\x81\xa6x\xe2\x80\x8f",
              "\\xe2\\x81\\xa6x\\xe2\\x80\\x8f"},
        Shown{"a line separator",
              "a\xe2\x80\xa8"
              "b",
              "a\\xe2\\x80\\xa8b"},
        Shown{"a byte order mark", "\xef\xbb\xbfname", "\\xef\\xbb\\xbfname"},
        Shown{"a byte that is no UTF-8", "a\xff", "a\\xff"},
        Shown{"a character cut short", "a\xc3", "a\\xc3"},
        Shown{"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
        Shown{"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        Shown{"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}),
    test::name_of<testing::TestParamInfo<Shown>>);

// UTF-8 as written, and what only looks like it: a legacy code page's
// letter, a character cut short, an overlong form, a surrogate, past
// U+10FFFF.
TEST(IsUtf8, TakesOnlyWellFormedText) {
  const std::pair<std::string, bool> kCases[] = {
      {"", true},
      {"ada\tword", true},
      {"Zo\xc3\xab \xe5\xbc\xa0 \xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"caf\xe9", false},
      {"a\xc3", false},
      {"\xe2\x82", false},
      {"\xc0\xaf", false},
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\x80", false},
  };
  for (const auto& [text, utf8] : kCases) EXPECT_EQ(login_check::is_utf8(text), utf8) << text;
}

// "Unicode text" as spreadsheets save it, read as UTF-8; text without its
// byte order mark is left to be read as it is.
TEST(Utf8OfUtf16, ReadsEitherByteOrderByItsMark) {
  using login_check::utf8_of_utf16;
  EXPECT_EQ(utf8_of_utf16(std::string("\xff\xfe"
                                      "a\0\xe4\0\x3b\x04\n\0",
                                      10),
                          "f"),
            "a\xc3\xa4\xd0\xbb\n");
  EXPECT_EQ(utf8_of_utf16(std::string("\xfe\xff\0a\x20\xac", 6), "f"), "a\xe2\x82\xac");
  // A character past the first plane, as a surrogate pair.
  EXPECT_EQ(utf8_of_utf16(std::string("\xff\xfe\x3d\xd8\x00\xde", 6), "f"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(utf8_of_utf16("ada\tword\n", "f"), std::nullopt);
  EXPECT_EQ(utf8_of_utf16("\xef\xbb\xbf"
                          "ada",
                          "f"),
            std::nullopt);
  for (const std::string& broken : {std::string("\xff\xfe"
                                                "a",
                                                3),
                                    std::string("\xff\xfe\x3d\xd8", 4),
                                    std::string("\xff\xfe\x00\xde"
                                                "a\0",
                                                6)}) {
    try {
      utf8_of_utf16(broken, "answers.txt");
      ADD_FAILURE() << login_check::to_hex(broken);
    } catch (const login_check::Error& e) {
      EXPECT_NE(std::string(e.what()).find("answers.txt: UTF-16 text"), std::string::npos);
      EXPECT_NE(std::string(e.what()).find("save it as UTF-8 text instead"), std::string::npos);
    }
  }
}

}  // namespace
