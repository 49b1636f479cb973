// The login program as students meet it: real test builds driven through
// pipes and a pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "support/fixtures.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using test::granted;
using test::kDenied;
using test::kPrompt;
using test::kTitle;
using test::test_build;
using test::test_password;

struct InputCase {
  const char* what;
  std::string build;
  std::string input;
  // What must follow the title and prompt, up to the last byte of output.
  std::string verdict;
};

// Rows hold test passwords: print only their description.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.what; }

class LoginInput : public testing::TestWithParam<InputCase> {};

TEST_P(LoginInput, WritesTitlePromptAndVerdictAndExitsZero) {
  const InputCase& c = GetParam();
  test::RunResult result = test::run(test_build(c.build), c.input);
  // The whole output is compared, not searched, so a missing prompt, a repeated verdict or a stray
  // byte fails the row.
  EXPECT_EQ(result.out, kTitle + kPrompt + c.verdict);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
}

const std::string kPlain = test_password("t_plain");
// The identifier goes with the build, not with the password: t_plain_twin takes the same word and
// greets 76543210.
const std::string kPlainOk = granted("01234567");

// The word starts after any leading whitespace and ends at the next whitespace or at the end of
// input. What follows is ignored, so a wrong word before the right one is denied without a second
// try. Input with no word counts as an empty one: t_plain denies it and t_empty grants it. The two
// flipped builds get the password of t_plain but differ in the first or last digest byte, so a
// comparison that skipped either end would grant them.
INSTANTIATE_TEST_SUITE_P(
    WordRules, LoginInput,
    testing::Values(
        InputCase{"password and Enter", "t_plain", kPlain + "\n", kPlainOk},
        InputCase{"password at end of input", "t_plain", kPlain, kPlainOk},
        InputCase{"leading blanks and blank lines", "t_plain", " \t\n\n\v\f " + kPlain + "\n",
                  kPlainOk},
        InputCase{"CR ends the word", "t_plain", kPlain + "\r\n", kPlainOk},
        InputCase{"tab ends the word", "t_plain", kPlain + "\tmore", kPlainOk},
        InputCase{"form feed ends the word", "t_plain", kPlain + "\f", kPlainOk},
        InputCase{"only the first word counts", "t_plain", kPlain + " and more\n", kPlainOk},
        InputCase{"second word is not tried", "t_plain", "wrong " + kPlain + "\n", kDenied},
        InputCase{"extra character attached", "t_plain", kPlain + "!\n", kDenied},
        InputCase{"prefix of the password", "t_plain", kPlain.substr(1) + "\n", kDenied},
        InputCase{"letter case matters", "t_plain", "correct-horse7\n", kDenied},
        InputCase{"0x1A is an ordinary byte", "t_plain", kPlain + "\x1a\n", kDenied},
        InputCase{"empty input", "t_plain", "", kDenied},
        InputCase{"whitespace only", "t_plain", " \n\t\r\n", kDenied},
        InputCase{"empty password build, empty input", "t_empty", "", granted("20240001")},
        InputCase{"empty password build, blank line", "t_empty", "  \n", granted("20240001")},
        InputCase{"empty password build, a word", "t_empty", "x\n", kDenied},
        InputCase{"same password, own identifier", "t_plain_twin", kPlain + "\n",
                  granted("76543210")},
        InputCase{"first digest byte differs", "t_flip_first", kPlain + "\n", kDenied},
        InputCase{"last digest byte differs", "t_flip_last", kPlain + "\n", kDenied}),
    test::name_of<testing::TestParamInfo<InputCase>>);

// Digests with 0x00 and bytes above 0x7F, and passwords of any byte.
INSTANTIATE_TEST_SUITE_P(
    Bytes, LoginInput,
    testing::Values(
        InputCase{"digest with 0x00, 0x80 and 0xFF, block without filler", "t_highbytes",
                  test_password("t_highbytes") + "\n", granted("20240002")},
        InputCase{"high-byte digest, wrong word", "t_highbytes", "HighBytes4056\n", kDenied},
        InputCase{"NUL inside the word is digested", "t_nul", test_password("t_nul") + "\n",
                  granted("20240003")},
        InputCase{"word cut at the NUL is denied", "t_nul", "nul\n", kDenied},
        InputCase{"0x1A, 0x7F, 0x80, 0xFF inside the word", "t_bytes",
                  test_password("t_bytes") + "\n", granted("20240004")},
        InputCase{"UTF-8 bytes, not transcoded", "t_utf8", test_password("t_utf8") + "\n",
                  granted("20240005")},
        InputCase{"long word", "t_long", test_password("t_long") + "\n", granted("20240006")},
        InputCase{"long word one byte longer", "t_long", test_password("t_long") + "L", kDenied}),
    test::name_of<testing::TestParamInfo<InputCase>>);

TEST(LoginOverPipes, PromptIsVisibleBeforeTheProgramReads) {
  test::Session session(test_build("t_plain"), test::Session::Kind::kPipes);
  // Nothing has been sent yet, so a program that left the prompt in its output buffer while it
  // waited for input would run out the 10 seconds here.
  ASSERT_TRUE(session.read_until(kTitle + kPrompt, 10s)) << session.output();
  session.send(kPlain + "\n");
  // After this a further read meets the end of input instead of waiting, so the program can finish
  // without another Enter.
  session.close_input();
  ASSERT_TRUE(session.wait_exit(10s));
  EXPECT_EQ(session.output(), kTitle + kPrompt + kPlainOk);
  EXPECT_EQ(session.exit_code(), 0);
}

// A 64 MiB word, the way a student could paste or redirect it.
TEST(LoginLargeInput, HugeWordFromAPipeAndFromAFile) {
  const std::string word = test_password("t_huge");
  // The grant shows that the whole word was read and digested; a shortened one would be denied.
  test::RunResult piped = test::run(test_build("t_huge"), word + "\n");
  EXPECT_EQ(piped.out, kTitle + kPrompt + granted("20240008"));
  EXPECT_EQ(piped.exit_code, 0);

  char path[] = "/tmp/login_check_huge_XXXXXX";
  // mkstemp creates the file and writes its name over the X's, which is why path is a writable
  // array and not a pointer to a literal.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the name is needed from here on: write_file and the run both go by the path.
  close(fd);
  // One byte too many and no newline, so the word ends with the file. A program that lost the last
  // byte would grant this one.
  test::write_file(path, word + "X");
  test::RunOptions options;
  options.in = test::Stdin::kFile;
  options.stdin_file = path;
  test::RunResult from_file = test::run(test_build("t_huge"), "", options);
  unlink(path);
  EXPECT_EQ(from_file.out, kTitle + kPrompt + kDenied) << "one byte more must be denied";
  EXPECT_EQ(from_file.exit_code, 0);
}

// Memory that runs out while the word is read ends the extraction, not the
// run: the partial word is digested and denied.
TEST(LoginLargeInput, MemoryRunningOutIsADenialNotACrash) {
#ifdef UNDER_ADDRESS_SANITIZER
  // AddressSanitizer reserves far more address space for its shadow memory than the limit set
  // below.
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  test::RunOptions options;
  // 192 MiB against a word of 400 MiB: the word cannot fit, so an allocation is bound to fail
  // while it is being read.
  options.address_space_limit = std::size_t{192} << 20;
  test::RunResult result =
      test::run(test_build("t_plain"), std::string(std::size_t{400} << 20, 'H') + "\n", options);
  // Checked first because it tells the most: an exception that nobody caught would end the run by
  // SIGABRT.
  EXPECT_EQ(result.term_signal, 0) << strsignal(result.term_signal);
  EXPECT_EQ(result.out, kTitle + kPrompt + kDenied);
  EXPECT_EQ(result.exit_code, 0);
}

// At a terminal the line discipline hands over whole lines, so the pause
// really waits for one more Enter.
struct TerminalCase {
  const char* what;
  std::string typed;
  std::string verdict;
  // False when the typed line holds more after the word than its newline; those leftovers already
  // satisfy the pause.
  bool waits_for_enter;
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.what; }

class LoginAtTerminal : public testing::TestWithParam<TerminalCase> {};

// The program is alive or gone depending on the pause alone, so the test watches for its exit: it
// must not come before the extra Enter in the waiting rows, and must come without one in the
// others.
TEST_P(LoginAtTerminal, PausesUntilEnterUnlessTheLineHadMore) {
  const TerminalCase& c = GetParam();
  test::Session session(test_build("t_plain"), test::Session::Kind::kTerminal);
  // The terminal echoes what is typed, so the transcript is never printed.
  ASSERT_TRUE(session.read_until(kPrompt, 10s));
  session.send(c.typed);
  ASSERT_TRUE(session.read_until(c.verdict, 10s));
  if (c.waits_for_enter) {
    // Passing means waiting out the full 500 ms, because only time can show that the program has
    // not ended.
    EXPECT_FALSE(session.wait_exit(500ms)) << "ended without waiting for Enter";
    session.send("\n");
  }
  // In the rows that do not wait nothing more was sent, so a program that still paused would fail
  // here after 10 seconds.
  ASSERT_TRUE(session.wait_exit(10s)) << "still waiting";
  EXPECT_EQ(session.exit_code(), 0);
}

// The terminal turns a written newline into \r\n, unlike the pipes above. In the third and fourth
// rows " more" or two spaces stay unread after the word, and the program ends without another
// Enter.
INSTANTIATE_TEST_SUITE_P(Pause, LoginAtTerminal,
                         testing::Values(TerminalCase{"right password", kPlain + "\n",
                                                      "You successfully logged in!!!\r\n", true},
                                         TerminalCase{"wrong password", "nope\n",
                                                      "Access denined!\r\n", true},
                                         TerminalCase{"more text on the line", kPlain + " more\n",
                                                      "You successfully logged in!!!", false},
                                         TerminalCase{"two spaces then Enter", kPlain + "  \n",
                                                      "You successfully logged in!!!", false}),
                         test::name_of<testing::TestParamInfo<TerminalCase>>);

// Standard streams that fail change nothing: same steps, exit 0, no signal.
class LoginStreamFault : public testing::TestWithParam<test::StreamFault> {};

// The right password is offered in every row; only the kind of standard input and output changes.
TEST_P(LoginStreamFault, StillExitsZero) {
  const test::StreamFault& c = GetParam();
  test::RunOptions options;
  options.in = c.in;
  options.out = c.out;
  test::RunResult result = test::run(test_build("t_plain"), kPlain + "\n", options);
  EXPECT_EQ(result.term_signal, 0) << strsignal(result.term_signal);
  EXPECT_EQ(result.exit_code, 0);
  // Output can be compared only where a pipe collects it. The verdict there is a denial although
  // the password is right, so these rows are ones whose input does not deliver the word.
  if (c.out == test::Stdout::kPipe) {
    EXPECT_EQ(result.out, kTitle + kPrompt + kDenied);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, LoginStreamFault, testing::ValuesIn(test::kStreamFaults),
                         test::name_of<testing::TestParamInfo<test::StreamFault>>);

}  // namespace
