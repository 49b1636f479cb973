// The changed machine code of a real build, disassembled as handed out and
// as handed back: the instruction a patch turned, named by its function.
#include "inspect/disassembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "inspect/changes.h"
#include "support/branch.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/sets.h"

namespace {

namespace fs = std::filesystem;
using test::kSets;

using Build = test::PlainBuild;

// The operand of a jump: " 0x1088" of "jne 0x1088".
std::string target_of(const std::string& jump) { return jump.substr(jump.find(' ')); }

// The deciding branch of the build, je or jne.
std::string branch_mnemonic(const Build& b) {
  auto op = static_cast<unsigned char>(b.bytes[b.branch + b.near]);
  return (op & 0x01) ? "jne" : "je";
}

struct Patch {
  const char* what;
  std::function<void(const Build&, std::string&)> patch;
  // The first instruction's mnemonic as handed out.
  std::function<std::string(const Build&)> before;
  // Every instruction shown as handed back, from the build and the first
  // instruction as handed out.
  std::function<std::vector<std::string>(const Build&, const std::string& before)> after;
};
void PrintTo(const Patch& c, std::ostream* os) { *os << c.what; }
class DisassembledChange : public testing::TestWithParam<Patch> {};

TEST_P(DisassembledChange, ShowsTheInstructionsBeforeAndAfter) {
  const Patch& c = GetParam();
  const Build& build = test::PlainBuild::get();
  ASSERT_NE(build.branch, 0u) << "no deciding branch found in t_plain";
  std::string back = build.bytes;
  c.patch(build, back);
  auto changes = login_check::describe_changes(build.bytes, back, 0, kSets, build.functions);
  ASSERT_EQ(changes.code.size(), 1u) << changes.text;
  const auto& change = changes.code.front();
  EXPECT_EQ(change.where.rfind("login_flow+0x", 0), 0u) << change.where;
  ASSERT_FALSE(change.before.empty());
  const std::string& first = change.before.front().text;
  EXPECT_EQ(first.substr(0, first.find(' ')), c.before(build)) << first;
  std::vector<std::string> after;
  for (const auto& instruction : change.after) after.push_back(instruction.text);
  EXPECT_EQ(after, c.after(build, first));
  // The table's details carry the short form of the same, and place the
  // first changed byte at the address the code table gives its
  // instruction.
  EXPECT_NE(changes.text.find("; " + change.where + ": " + first), std::string::npos)
      << changes.text;
  EXPECT_NE(
      changes.text.find("the first at " + login_check::hex_number(change.before.front().address)),
      std::string::npos)
      << changes.text;
}

// What a reader follows: a call names the function it calls, and after a
// function's start is made to return at once, the bytes left behind the
// return (which never run) are shown as bytes, each instruction at the
// address it is at.
TEST(DisassembledChange, NamesCallsAndShowsUnreachedBytesAsBytes) {
  const Build& build = test::PlainBuild::get();
  ASSERT_NE(build.branch, 0u) << "no deciding branch found in t_plain";
  // The call to digest_matches, then test al, al, then the branch.
  const std::size_t call = build.branch - 7;
  ASSERT_EQ(build.bytes[call], '\xe8');
  std::string back = build.bytes;
  back.replace(call, 5, std::string("\xb8\x01\x00\x00\x00", 5));
  auto called = login_check::describe_changes(build.bytes, back, 0, kSets, build.functions);
  ASSERT_EQ(called.code.size(), 1u) << called.text;
  EXPECT_EQ(called.code[0].before[0].text, "call digest_matches");
  EXPECT_EQ(called.code[0].after[0].text, "mov eax, 1");

  auto f = std::find_if(build.functions.begin(), build.functions.end(),
                        [](const login_check::Function& g) { return g.name == "digest_matches"; });
  ASSERT_NE(f, build.functions.end());
  const auto section = login_check::code_sections(build.bytes).front();
  const std::size_t start = section.begin + static_cast<std::size_t>(f->address - section.address);
  back = build.bytes;
  back.replace(start, 6, std::string("\xb8\x01\x00\x00\x00\xc3", 6));
  auto returned = login_check::describe_changes(build.bytes, back, 0, kSets, build.functions);
  ASSERT_FALSE(returned.code.empty()) << returned.text;
  const auto& after = returned.code[0].after;
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0].text, "mov eax, 1");
  EXPECT_EQ(after[1].text, "ret");
  EXPECT_EQ(after[1].address, f->address + 5);
  for (std::size_t k = 2; k < after.size(); ++k)
    EXPECT_EQ(after[k].text.rfind(".byte 0x", 0), 0u) << k << ": " << after[k].text;
}

// A near jump turned the other way differs in its second byte: the
// details say so at the instruction's address, not at the byte's.
TEST(DisassembledChange, SaysWhichByteOfTheInstructionChanged) {
  const Build& build = test::PlainBuild::get();
  if (!build.near) GTEST_SKIP() << "the deciding branch of this build is a short jump";
  auto changes =
      login_check::describe_changes(build.bytes, build.flipped(), 0, kSets, build.functions);
  ASSERT_EQ(changes.code.size(), 1u) << changes.text;
  EXPECT_NE(changes.text.find("the first at " +
                              login_check::hex_number(changes.code[0].before[0].address) +
                              " (byte 2 of its instruction)"),
            std::string::npos)
      << changes.text;
}

INSTANTIATE_TEST_SUITE_P(Patches, DisassembledChange,
                         testing::Values(
                             // The same target, the jump turned the other way.
                             Patch{"the branch flipped",
                                   [](const Build& b, std::string& bytes) {
                                     bytes[b.branch + b.near] ^= 0x01;
                                   },
                                   branch_mnemonic,
                                   [](const Build& b, const std::string& before) {
                                     std::string turned = branch_mnemonic(b) == "je" ? "jne" : "je";
                                     return std::vector<std::string>{turned + target_of(before)};
                                   }},
                             Patch{"the branch made nops",
                                   [](const Build& b, std::string& bytes) {
                                     for (std::size_t k = 0; k < (b.near ? 6u : 2u); ++k)
                                       bytes[b.branch + k] = '\x90';
                                   },
                                   branch_mnemonic,
                                   [](const Build& b, const std::string&) {
                                     return std::vector<std::string>(b.near ? 6 : 2, "nop");
                                   }},
                             // test al, al (84 c0) right before the branch, made cmp al, al.
                             Patch{"the test before it changed",
                                   [](const Build& b, std::string& bytes) {
                                     ASSERT_EQ(bytes.substr(b.branch - 2, 2), "\x84\xc0");
                                     bytes[b.branch - 2] = '\x38';
                                   },
                                   [](const Build&) { return std::string("test"); },
                                   [](const Build&, const std::string&) {
                                     return std::vector<std::string>{"cmp al, al"};
                                   }}),
                         test::name_of<testing::TestParamInfo<Patch>>);

// A build changed all over (a byte in every 24 of its code, fewer than a
// quarter: still the build) is shown in its first 64 places, the rest
// counted, and in one pass over its code, however large a build is.
TEST(DisassembledEverywhere, ShowsTheFirstPlacesAndCountsTheRest) {
  const Build& build = test::PlainBuild::get();
  std::string back = build.bytes;
  for (const auto& section : login_check::code_sections(back))
    for (std::size_t i = section.begin; i < section.end; i += 24) back[i] ^= 0x01;
  auto changes = login_check::describe_changes(build.bytes, back, 0, kSets, build.functions);
  ASSERT_FALSE(changes.not_a_build) << changes.text;
  EXPECT_GT(changes.code.size(), 10u);
  EXPECT_LE(changes.code.size(), 64u);
  EXPECT_NE(changes.text.find(" more instructions"), std::string::npos) << changes.text;
}

// A new digest is data, not code: nothing is disassembled, and bytes put
// in are said as what they are.
TEST(DisassembledData, DigestAndAppendedBytesAreNotCode) {
  const Build& build = test::PlainBuild::get();
  std::string back = build.bytes;
  const auto& own = kSets[0].set.digest;
  const auto& other = kSets[2].set.digest;
  test::replace_once(back, std::string(own.begin(), own.end()),
                     std::string(other.begin(), other.end()));
  back += "echo <pwned>\n";
  auto changes = login_check::describe_changes(build.bytes, back, 0, kSets, build.functions);
  EXPECT_TRUE(changes.code.empty());
  EXPECT_EQ(changes.text.find(" -> "), std::string::npos) << changes.text;
  EXPECT_EQ(changes.added, "13 bytes of text: \"echo <pwned>\\x0a\"");
  EXPECT_EQ(login_check::describe_bytes(std::string("\x7f"
                                                    "ELF\x02\x01\x01\0",
                                                    8)),
            "8 bytes, starting 7f 45 4c 46 02 01 01 00");
}

}  // namespace
