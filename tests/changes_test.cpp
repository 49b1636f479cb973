// How a file differs from the build handed out: lined up, named by
// region and function, line ends converted on the way.
#include "inspect/changes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/sets.h"

namespace {

namespace fs = std::filesystem;
using test::block_of;
using test::kSets;
using test::replace_once;

// What describe_changes() says of a real build changed in one place.
struct Change {
  const char* what;
  std::function<void(std::string&)> change;
  std::string says;  // the description, or a part of it when `part`
  bool part = false;
};
void PrintTo(const Change& c, std::ostream* os) { *os << c.what; }
class DescribeChanges : public testing::TestWithParam<Change> {};

TEST_P(DescribeChanges, NamesWhereABuildWasChanged) {
  const Change& c = GetParam();
  std::string handed_out = test::read_file(test::test_build("t_plain"));
  std::string handed_back = handed_out;
  c.change(handed_back);
  std::string says = login_check::describe_changes(handed_out, handed_back, 0, kSets).text;
  if (c.part) {
    EXPECT_NE(says.find(c.says), std::string::npos) << says;
  } else {
    EXPECT_EQ(says, c.says);
  }
}

void digest_to_a_classmates(std::string& b) {
  const auto& own = kSets[0].set.digest;
  const auto& other = kSets[2].set.digest;
  replace_once(b, std::string(own.begin(), own.end()), std::string(other.begin(), other.end()));
}

void cut_before_the_block_then_the_digest(std::string& b) {
  b.erase(b.find(block_of(0)) - 40, 8);
  digest_to_a_classmates(b);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, DescribeChanges,
    testing::Values(
        Change{"nothing", [](std::string&) {}, "unchanged"},
        Change{"the digest, to a classmate's", digest_to_a_classmates,
               "differ: the digest in the block (19), now that of the password of t_bytes", true},
        Change{"the greeting's identifier",
               [](std::string& b) {
                 replace_once(b, "Hi Student ID " + kSets[0].set.student_id,
                              "Hi Student ID 99999999");
               },
               "bytes differ: the greeting (", true},
        Change{"one byte of code",
               [](std::string& b) {
                 auto code = login_check::code_ranges(b);
                 ASSERT_FALSE(code.empty());
                 b[code.front().first + 3] = static_cast<char>(b[code.front().first + 3] ^ 0x01);
               },
               "1 byte differs: code (1, the first at 0x", true},
        Change{"a byte outside code, block and greeting",
               [](std::string& b) { b[9] = static_cast<char>(b[9] ^ 0x01); },
               "1 byte differs: elsewhere (1, the first at 0x9)"},
        Change{"the greeting, to a classmate's identifier",
               [](std::string& b) {
                 replace_once(b, "Hi Student ID " + kSets[0].set.student_id,
                              "Hi Student ID " + kSets[2].set.student_id);
               },
               ", now greeting " + kSets[2].set.student_id + " (t_bytes)", true},
        // Sizes: what was put in or cut is named, and what changed in place
        // beside it still is.
        Change{"one byte appended, and a byte of code",
               [](std::string& b) {
                 std::size_t at = login_check::code_ranges(b).front().first + 3;
                 b[at] = static_cast<char>(b[at] ^ 0x01);
                 b += 'x';
               },
               "1 byte appended (", true},
        Change{"a byte of code, beside an appended byte",
               [](std::string& b) {
                 std::size_t at = login_check::code_ranges(b).front().first + 3;
                 b[at] = static_cast<char>(b[at] ^ 0x01);
                 b += 'x';
               },
               "; 1 byte differs: code (1, the first at 0x", true},
        Change{"cut short", [](std::string& b) { b.resize(b.size() - 100); },
               "cut short by 100 bytes (", true},
        Change{"bytes inserted before the block",
               [](std::string& b) { b.insert(b.find(block_of(0)) - 40, "INSERTED"); },
               "8 bytes inserted at 0x", true},
        Change{"bytes cut out before the block, and the digest after them",
               cut_before_the_block_then_the_digest, "8 bytes cut out at 0x", true},
        Change{
            "the digest, after bytes cut out before the block",
            cut_before_the_block_then_the_digest,
            "; 19 bytes differ: the digest in the block (19), now that of the password of t_bytes",
            true},
        Change{"a script carrying the block",
               [](std::string& b) { b = "#!/bin/sh\n# " + block_of(0) + "\necho hi\n"; },
               "not a build: a script (", true},
        Change{
            "a program of its own carrying the block",
            [](std::string& b) { b = b.substr(0, 64) + std::string(b.size(), 'P') + block_of(0); },
            "not a build: ", true},
        // Made by the same compiler: headers and padding put over half of
        // the build's bytes in place, and none of its code.
        Change{"a program of its own of the same compiler",
               [](std::string& b) { b = test::read_file(LOGIN_CHECK_OWN_PROGRAM); },
               "not a build: ", true},
        Change{"a program of its own of the same compiler, with the block appended",
               [](std::string& b) { b = test::read_file(LOGIN_CHECK_OWN_PROGRAM) + block_of(0); },
               "not a build: ", true}),
    test::name_of<testing::TestParamInfo<Change>>);

// A build sent through a channel that took it for text: said to be the
// build, damaged, and given back as it was.
struct Converted {
  const char* what;
  std::function<std::string(const std::string&)> send;  // the build, as it arrived
  bool damaged;
  std::string says;
  bool patched = false;  // the student's own change is kept when undone
};
void PrintTo(const Converted& c, std::ostream* os) { *os << c.what; }
class LineEndDamage : public testing::TestWithParam<Converted> {};

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST_P(LineEndDamage, IsNamedAndUndone) {
  const Converted& c = GetParam();
  // A build may hold CR LF of its own (a sanitized one does).
  std::string build = test::read_file(test::test_build("t_plain"));
  std::string sent = c.send(build);
  login_check::LineEndDamage damage = login_check::line_end_damage(build, sent);
  EXPECT_EQ(damage.damaged, c.damaged);
  if (!c.damaged) return;
  EXPECT_NE(damage.text.find(c.says), std::string::npos) << damage.text;
  if (c.patched) {
    EXPECT_EQ(damage.restored.size(), build.size());
    EXPECT_NE(damage.restored, build);
  } else {
    EXPECT_EQ(damage.restored, build);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, LineEndDamage,
    testing::Values(Converted{"every LF turned into CR LF",
                              [](const std::string& b) { return replaced_all(b, "\n", "\r\n"); },
                              true, "every LF byte turned into CR LF ("},
                    Converted{"a patched build, then every LF turned into CR LF",
                              [](const std::string& b) {
                                std::string patched = b;
                                patched[9] = static_cast<char>(patched[9] ^ 0x01);
                                return replaced_all(patched, "\n", "\r\n");
                              },
                              true, "every LF byte turned into CR LF (", true},
                    Converted{"the build as it was", [](const std::string& b) { return b; }, false,
                              ""},
                    Converted{"as many bytes appended as it has LFs",
                              [](const std::string& b) {
                                return b + std::string(static_cast<std::size_t>(
                                                           std::count(b.begin(), b.end(), '\n')),
                                                       'x');
                              },
                              false, ""}),
    test::name_of<testing::TestParamInfo<Converted>>);

TEST(LineEndDamageBack, EveryCrLfTurnedIntoLf) {
  std::string build = "MZ\r\nsome\r\nbytes\n";
  login_check::LineEndDamage damage = login_check::line_end_damage(build, "MZ\nsome\nbytes\n");
  EXPECT_TRUE(damage.damaged);
  EXPECT_EQ(damage.restored, build);
  EXPECT_EQ(damage.text, "every CR LF turned into LF (2 bytes lost)");
}

// A file changed at thousands of places is described at the length of
// one changed at a few: the picture keeps the first places and counts the
// rest, and code changed in more functions than are named is counted.
TEST(DescribeChangesEverywhere, StayBoundedWhateverWasChanged) {
  std::string handed_out = test::read_file(test::test_build("t_plain"));
  auto code = login_check::code_sections(handed_out);
  ASSERT_FALSE(code.empty());
  auto in_code = [&](std::size_t i) {
    return std::any_of(code.begin(), code.end(),
                       [&](const auto& s) { return i >= s.begin && i < s.end; });
  };
  // Every other byte outside the code and the headers, so that each is a
  // place of its own.
  std::string handed_back = handed_out;
  std::size_t places = 0;
  for (std::size_t i = 512; i < handed_back.size(); i += 2) {
    if (in_code(i)) continue;
    handed_back[i] = static_cast<char>(handed_back[i] ^ 0x01);
    ++places;
  }
  ASSERT_GT(places, 2 * login_check::kStripPlaces);
  auto everywhere = login_check::describe_changes(handed_out, handed_back, 0, kSets);
  EXPECT_FALSE(everywhere.not_a_build) << everywhere.text;
  EXPECT_EQ(everywhere.strip.changed.size(), login_check::kStripPlaces);
  EXPECT_EQ(everywhere.strip.changed.size() + everywhere.strip.more_changed, places);
  EXPECT_LT(everywhere.text.size(), 512u) << everywhere.text;

  // One byte in each of a hundred functions of eight bytes.
  const auto& section = *std::max_element(
      code.begin(), code.end(),
      [](const auto& a, const auto& b) { return a.end - a.begin < b.end - b.begin; });
  std::vector<login_check::Function> functions;
  std::string patched = handed_out;
  for (std::size_t k = 0; k < 100 && (k + 1) * 8 <= section.end - section.begin; ++k) {
    functions.push_back({section.address + k * 8, 8, "f" + std::to_string(k)});
    std::size_t at = section.begin + k * 8;
    patched[at] = static_cast<char>(patched[at] ^ 0x01);
  }
  ASSERT_EQ(functions.size(), 100u);
  std::string says = login_check::describe_changes(handed_out, patched, 0, kSets, functions).text;
  EXPECT_NE(says.find("f63 (1), and 36 bytes in 36 other places)"), std::string::npos) << says;
  EXPECT_EQ(says.find("f64"), std::string::npos) << says;
}

// With the build's symbol map, changed code is named by function, and the
// bytes named "the branch that decides the login" are that: turned the
// other way, the build logs in with a wrong word.
TEST(DescribeChangesInCode, NamesTheFunctionAndTheBranchThatDecidesTheLogin) {
  std::string build_path = test::test_build("t_plain");
  std::string handed_out = test::read_file(build_path);
  std::string map = test::read_file(fs::path(build_path).parent_path().parent_path() /
                                    "symbols/builds/t_plain.symbols");
  auto functions = login_check::parse_symbols(map);
  ASSERT_FALSE(functions.empty()) << map;
  // Each byte of a function, flipped alone: login_flow's to find the
  // bytes named as the branch, digest_matches's first to name it.
  auto offsets_of = [&](const std::string& name) {
    std::vector<std::size_t> offsets;
    for (const auto& f : functions) {
      if (f.name != name) continue;
      for (const auto& section : login_check::code_sections(handed_out)) {
        for (std::size_t i = section.begin; i < section.end; ++i) {
          std::uint64_t address = section.address + (i - section.begin);
          if (address >= f.address && address < f.address + f.size) offsets.push_back(i);
        }
      }
    }
    return offsets;
  };
  std::string changed = handed_out;
  auto says_of_flipped = [&](std::size_t i) {
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    std::string says = login_check::describe_changes(handed_out, changed, 0, kSets, functions).text;
    changed[i] = handed_out[i];
    return says;
  };
  std::vector<std::size_t> branch;
  for (std::size_t i : offsets_of("login_flow")) {
    if (says_of_flipped(i).find(": the branch that decides the login, in login_flow (1))") !=
        std::string::npos)
      branch.push_back(i);
  }
  std::vector<std::size_t> comparison = offsets_of("digest_matches");
  ASSERT_FALSE(comparison.empty());
  bool in_comparison =
      says_of_flipped(comparison.front()).find(": digest_matches (1))") != std::string::npos;
  EXPECT_TRUE(in_comparison);
  ASSERT_FALSE(branch.empty());
  EXPECT_LE(branch.size(), 8u);
  EXPECT_EQ(branch.back() - branch.front() + 1, branch.size()) << "not one run of bytes";
  // The jump's opcode, je or jne, short or near, flipped to the other.
  std::string patched = handed_out;
  bool flipped = false;
  for (std::size_t i : branch) {
    auto op = static_cast<unsigned char>(patched[i]);
    bool near = i > branch.front() && static_cast<unsigned char>(patched[i - 1]) == 0x0f;
    if (op == 0x74 || op == 0x75 || (near && (op == 0x84 || op == 0x85))) {
      patched[i] = static_cast<char>(op ^ 0x01);
      flipped = true;
      break;
    }
  }
  ASSERT_TRUE(flipped);
  char dir[] = "/tmp/login_check_branch_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/t_plain";
  test::write_file(file, patched);
  chmod(file.c_str(), 0755);
  // Our own test build, patched here: run directly, as the other patch
  // tests do.
  test::RunResult result = test::run(file, "surely-not-the-password\n");
  fs::remove_all(dir);
  EXPECT_NE(result.out.find("You successfully logged in!!!"), std::string::npos) << result.out;
}

}  // namespace
