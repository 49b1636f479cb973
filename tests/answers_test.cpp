// The private answers file, and the word of each answer that counts: read
// as the login reads its password.
#include "staff/answers.h"

#include <gtest/gtest.h>

#include "staff/password_input.h"
#include "support/fixtures.h"

namespace {

struct Read {
  const char* what;
  std::string text;
  std::vector<std::pair<std::string, std::string>> rows;  // name, answer
  std::vector<std::string> errors = {};
  std::vector<std::string> notes = {};
  std::string source = "answers.tsv";
};
void PrintTo(const Read& c, std::ostream* os) { *os << c.what; }
class AnswersFile : public testing::TestWithParam<Read> {};

TEST_P(AnswersFile, IsReadWholeOrRefusedWithEveryBadLineNamed) {
  const Read& c = GetParam();
  login_check::Answers answers = login_check::parse_answers(c.text, c.source);
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& row : answers.rows) rows.emplace_back(row.name, row.answer);
  EXPECT_EQ(rows, c.rows);
  EXPECT_EQ(answers.errors, c.errors);
  EXPECT_EQ(answers.notes, c.notes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AnswersFile,
    testing::Values(
        Read{"names and answers, comments and blank lines",
             "# name\tanswer\n\nada\tEngine-Notes-43\r\nbrian\t  two words \n",
             {{"ada", "Engine-Notes-43"}, {"brian", "  two words "}}},
        Read{"an empty answer is a row", "ada\t\n", {{"ada", ""}}},
        Read{"a byte order mark",
             "\xef\xbb\xbf"
             "ada\tx\n",
             {{"ada", "x"}}},
        // The line is never shown: it may hold an answer.
        Read{"columns swapped",
             "Engine Notes 43\tada\n",
             {},
             {"answers.tsv:1: the first field is not the name of a set (letters, digits, '_' or "
              "'-'); the line is not shown, as it may hold an answer"}},
        Read{"a line of three fields and one of one",
             "ada\tx\ty\nbrian\n",
             {},
             {"answers.tsv:1: expected 2 tab-separated fields (name, answer), found 3",
              "answers.tsv:2: expected 2 tab-separated fields (name, answer), found 1"}},
        Read{"a name twice", "ada\tx\nada\ty\n", {}, {"answers.tsv:2: name ada is also on line 1"}},
        // As spreadsheets save text: a byte order mark, CR LF, a header
        // row, and quoted cells wherever a cell holds a quote, the
        // separator or a line end.
        Read{"tab-separated text from a spreadsheet",
             "\xef\xbb\xbfName\tAnswer\r\nada\t\"say "
             "\"\"hi\"\"\"\r\nbrian\t\"a\tb\"\r\ncarol\t\"x\r\ny\"\r\n"
             "dan\tplain\r\n\t\r\n",
             {{"ada", "say \"hi\""}, {"brian", "a\tb"}, {"carol", "x\r\ny"}, {"dan", "plain"}},
             {},
             {"answers.tsv:1: a header row (Name, Answer), not a student"}},
        Read{"comma-separated text from a spreadsheet",
             "name,password\r\nada,\"one, two\"\r\nbrian,Engine-Notes-43\r\n,\r\n",
             {{"ada", "one, two"}, {"brian", "Engine-Notes-43"}},
             {},
             {"answers.csv:1: a header row (name, password), not a student"},
             "answers.csv"},
        // Further down, it is a line like any other (a set may be named so).
        Read{"a header row only where it comes first",
             "ada\tx\nname\tanswer\n",
             {{"ada", "x"}, {"name", "answer"}}},
        Read{"a quoted cell never closed, or with text after it",
             "ada\t\"x\"y\nbrian\t\"never\n",
             {},
             {"answers.tsv:1: text after a quoted cell's closing quote; the line is not shown, as "
              "it may hold an answer",
              "answers.tsv:2: a quoted cell that is never closed; the line is not shown, as it may "
              "hold an answer"}}),
    test::name_of<testing::TestParamInfo<Read>>);

struct Word {
  const char* what;
  std::string input;
  std::string word;
};
void PrintTo(const Word& c, std::ostream* os) { *os << c.what; }
class FirstWord : public testing::TestWithParam<Word> {};

TEST_P(FirstWord, IsWhatTheLoginDigests) {
  EXPECT_EQ(login_check::first_word(GetParam().input), GetParam().word);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FirstWord,
                         testing::Values(Word{"a word", "secret", "secret"},
                                         Word{"whitespace of the C locale around it",
                                              " \t\n\v\f\rsecret \r\n", "secret"},
                                         Word{"words after it", "secret and more", "secret"},
                                         Word{"only whitespace", " \t\n", ""},
                                         Word{"NUL and bytes past 0x7f are part of it",
                                              std::string("se\0\xe9t x", 6),
                                              std::string("se\0\xe9t", 5)},
                                         Word{"nothing", "", ""}),
                         test::name_of<testing::TestParamInfo<Word>>);

}  // namespace
