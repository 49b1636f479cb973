// The outcomes a row can have are one table (grading/row.h): the grader's
// --help, the README and the grading reference list exactly those, in that
// order, so that staff read the same words the table writes. (Its manual
// page is the help: tests/manual_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "grading/row.h"
#include "inspect/handback.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

std::vector<std::string> outcome_names() {
  std::vector<std::string> names;
  for (const login_check::OutcomeLook& look : login_check::kOutcomes) names.push_back(look.name);
  return names;
}

// The text of `text` from the line holding `from` up to the first line
// holding `to`.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  std::size_t start = text.find(from);
  if (start == std::string::npos) return {};
  std::size_t end = text.find(to, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(OutcomeVocabulary, IsListedWhole) {
  test::RunOptions options;
  options.args = {"--help"};
  test::RunResult help = test::run(test::tool("login_check_grade"), "", options);
  ASSERT_EQ(help.exit_code, 0) << help.err;
  // The help's list: a name at the start of each entry, two spaces in.
  std::vector<std::string> in_help;
  std::string list = between(help.out, "outcome is the first of these that applies:\n", "\n\n");
  const std::regex entry("\n  ([^ ].*?)(  +|\n|$)");
  for (auto at = std::sregex_iterator(list.begin(), list.end(), entry);
       at != std::sregex_iterator(); ++at)
    in_help.push_back((*at)[1]);
  EXPECT_EQ(in_help, outcome_names()) << list;

  // The README's and the reference's: each name in backquotes, in the
  // paragraph that lists them.
  struct Doc {
    const char* file;
    const char* from;
    const char* to;
  };
  for (const Doc& doc : {Doc{"../../README.md", "The outcomes, the first that applies:", "7. "},
                         Doc{"../../docs/grading.md", "`outcome`, the first that applies:",
                             "Whether a file is the build"}}) {
    std::string paragraph = between(test::read_file(test::fixture(doc.file)), doc.from, doc.to);
    std::vector<std::string> listed;
    const std::regex quoted("`([^`]+)`");
    for (auto at = std::sregex_iterator(paragraph.begin(), paragraph.end(), quoted);
         at != std::sregex_iterator(); ++at) {
      // Markdown joins a quote broken over two lines with one space.
      std::string word = std::regex_replace(std::string((*at)[1]), std::regex("\\s+"), " ");
      if (word.rfind("--", 0) != 0 && word != "outcome") listed.push_back(word);
    }
    EXPECT_EQ(listed, outcome_names()) << doc.file << ": " << paragraph;
  }
}

// The file column's words are one table too: each entry of the grader's
// list, and of the grading reference's table, begins with one of them, and
// every one of them is there, in order.
std::vector<std::string> file_words_in(const std::vector<std::string>& entries) {
  std::vector<std::string> words;
  for (std::string entry : entries) {
    entry = entry.substr(0, std::min(entry.find(" ("), entry.find(':')));
    if (words.empty() || words.back() != entry) words.push_back(entry);
  }
  return words;
}

TEST(FileVocabulary, IsListedWhole) {
  const std::vector<std::string> table(std::begin(login_check::kFileWords),
                                       std::end(login_check::kFileWords));
  test::RunOptions options;
  options.args = {"--help"};
  test::RunResult help = test::run(test::tool("login_check_grade"), "", options);
  ASSERT_EQ(help.exit_code, 0) << help.err;
  // The help's list: an entry two spaces in, its forms joined by ", " or
  // " or ", and what it means after two spaces more.
  std::string list = between(help.out, "once more with that answer:\n", "\n\n");
  std::vector<std::string> in_help;
  // The end of an entry is looked ahead at, not taken: the line end
  // before the next entry is that entry's start.
  const std::regex entry("\n  ([^ ].*?)(?=  +|;|\n|$)");
  for (auto at = std::sregex_iterator(list.begin(), list.end(), entry);
       at != std::sregex_iterator(); ++at) {
    std::string forms = (*at)[1];
    forms = std::regex_replace(forms, std::regex("\\), | or "), ")|");
    std::size_t start = 0;
    for (std::size_t end; (end = forms.find('|', start)) != std::string::npos; start = end + 1)
      in_help.push_back(forms.substr(start, end - start));
    in_help.push_back(forms.substr(start));
  }
  EXPECT_EQ(file_words_in(in_help), table) << list;

  // The reference's table: the quoted forms in each row's first cell.
  std::string reference = between(test::read_file(test::fixture("../../docs/grading.md")),
                                  "| file | meaning |", "- `outcome`");
  std::vector<std::string> in_reference;
  const std::regex row("\n *\\| ([^|]*) \\|");
  const std::regex quoted("`([^`]+)`");
  for (auto at = std::sregex_iterator(reference.begin(), reference.end(), row);
       at != std::sregex_iterator(); ++at) {
    std::string cell = (*at)[1];
    for (auto q = std::sregex_iterator(cell.begin(), cell.end(), quoted);
         q != std::sregex_iterator(); ++q)
      in_reference.push_back((*q)[1]);
  }
  EXPECT_EQ(file_words_in(in_reference), table) << reference;
}

}  // namespace
