// Executables students hand back: told apart by their blocks, compared with
// the builds handed out, and run only inside the sandbox, where hostile ones
// change nothing of the machine.
#include "grading/handback.h"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "base/digest.h"
#include "grading/changes.h"
#include "grading/sandbox.h"
#include "sets/params.h"
#include "staff/sha1.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using login_check::Identity;
using login_check::NamedSet;

std::vector<NamedSet> fixture_sets(const std::vector<std::string>& names) {
  std::vector<NamedSet> sets;
  for (const std::string& name : names) {
    sets.push_back(
        {name, login_check::read_params_file(test::fixture("builds/" + name + ".params"))});
  }
  return sets;
}

const std::vector<NamedSet> kSets = fixture_sets({"t_plain", "t_nul", "t_bytes", "t_utf8"});

std::string block_of(std::size_t set) {
  return login_check::credential_block_bytes(kSets[set].set);
}

// What identify() makes of bytes around blocks, whole, changed or in part.
struct Found {
  const char* what;
  std::function<std::string()> file;
  Identity::Kind kind;
  std::size_t set;
  bool digest_intact;
};
void PrintTo(const Found& c, std::ostream* os) { *os << c.what; }
class Identify : public testing::TestWithParam<Found> {};

TEST_P(Identify, TellsWhoseBlockAFileHolds) {
  const Found& c = GetParam();
  Identity id = login_check::identify(c.file(), kSets, login_check::BlockIndex(kSets));
  EXPECT_EQ(id.kind, c.kind);
  if (c.kind == Identity::kOne || c.kind == Identity::kOneRun) {
    EXPECT_EQ(id.set, c.set);
  }
  if (c.kind == Identity::kOne) {
    EXPECT_EQ(id.digest_intact, c.digest_intact);
  }
}

std::string with_digest(std::size_t set, const login_check::Digest& digest) {
  std::string block = block_of(set);
  block.replace(kSets[set].set.digest_offset, digest_length,
                std::string(digest.begin(), digest.end()));
  return block;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Identify,
    testing::Values(
        Found{"the block whole", [] { return "code" + block_of(1) + "data"; }, Identity::kOne, 1,
              true},
        Found{"another digest in it",
              [] { return "code" + with_digest(1, login_check::sha1_of("mine")) + "data"; },
              Identity::kOne, 1, false},
        Found{"two builds' blocks", [] { return block_of(0) + block_of(3); }, Identity::kMany, 0,
              false},
        Found{"the same block twice", [] { return block_of(2) + "x" + block_of(2); },
              Identity::kMany, 0, false},
        Found{"only the leading filler",
              [] { return "x" + kSets[0].set.leading_filler + std::string(40, 'y'); },
              Identity::kOneRun, 0, false},
        Found{"only the trailing filler",
              [] { return std::string(80, 'z') + kSets[3].set.trailing_filler; }, Identity::kOneRun,
              3, false},
        Found{"no known block", [] { return std::string(4096, 'A'); }, Identity::kNone, 0, false}),
    test::name_of<testing::TestParamInfo<Found>>);

// A file of copies of one block, as a student can make from their own
// build: the search stops at a bound, says so, and still tells whose.
TEST(BlockIndexBound, CopiesOfOneBlockAreSearchedWithinABound) {
  std::string block = block_of(1);
  std::string file;
  for (std::size_t i = 0; i < 3 * login_check::BlockIndex::kMostRuns; ++i) file += block + "\n";
  bool cut_short = false;
  login_check::BlockIndex index(kSets);
  auto found = index.find(file, &cut_short);
  EXPECT_TRUE(cut_short);
  EXPECT_LE(found.size(), login_check::BlockIndex::kMostRuns);
  Identity id = login_check::identify(file, kSets, index);
  EXPECT_EQ(id.kind, Identity::kMany);
  EXPECT_TRUE(id.more);
  ASSERT_FALSE(id.all.empty());
  EXPECT_EQ(id.all.front(), 1u);
  // Under the bound, every copy is counted.
  std::string few = block + "x" + block;
  EXPECT_FALSE((index.find(few, &cut_short), cut_short));
  EXPECT_EQ(login_check::identify(few, kSets, index).all, (std::vector<std::size_t>{1, 1}));
}

// The search as it was before the index: each set's runs looked for in the
// whole file, one set after another. The index must find exactly the same.
std::vector<login_check::BlockMatch> search_each_set(std::string_view file,
                                                     const std::vector<NamedSet>& sets) {
  using login_check::kMinRun;
  auto positions = [&](std::string_view needle) {
    std::vector<std::size_t> found;
    if (needle.empty()) return found;
    for (std::size_t p = file.find(needle); p != std::string_view::npos;
         p = file.find(needle, p + 1)) {
      found.push_back(p);
    }
    return found;
  };
  auto at = [&](std::size_t p, std::string_view text) {
    return p <= file.size() && file.size() - p >= text.size() &&
           file.substr(p, text.size()) == text;
  };
  std::vector<login_check::BlockMatch> found;
  for (std::size_t s = 0; s < sets.size(); ++s) {
    const login_check::ParamSet& set = sets[s].set;
    const std::string &leading = set.leading_filler, &trailing = set.trailing_filler;
    const std::size_t trailing_at = set.digest_offset + digest_length;
    std::vector<std::size_t> whole;
    if (leading.size() + trailing.size() >= kMinRun) {
      bool by_leading = leading.size() >= trailing.size();
      for (std::size_t p : positions(by_leading ? leading : trailing)) {
        if (!by_leading && p < trailing_at) continue;
        std::size_t start = by_leading ? p : p - trailing_at;
        if (at(start, leading) && at(start + trailing_at, trailing)) {
          login_check::BlockMatch match{s, start, true, true, {}};
          std::memcpy(match.digest.data(), file.data() + start + set.digest_offset, digest_length);
          found.push_back(match);
          whole.push_back(start);
        }
      }
    }
    auto within = [&](std::size_t p) { return std::count(whole.begin(), whole.end(), p) > 0; };
    if (leading.size() >= kMinRun) {
      for (std::size_t p : positions(leading)) {
        if (!within(p)) found.push_back({s, p, true, false, {}});
      }
    }
    if (trailing.size() >= kMinRun) {
      for (std::size_t p : positions(trailing)) {
        if (p >= trailing_at && within(p - trailing_at)) continue;
        found.push_back({s, p >= trailing_at ? p - trailing_at : 0, false, true, {}});
      }
    }
  }
  return found;
}

std::string describe(const std::vector<login_check::BlockMatch>& blocks) {
  std::string text;
  for (const auto& b : blocks) {
    text += std::to_string(b.set) + "@" + std::to_string(b.position) + (b.leading ? "L" : "") +
            (b.trailing ? "T" : "") + " ";
  }
  return text;
}

// Sets of the shapes the index must handle: the test builds, a block with
// no leading filler, one whose runs are together just long enough, and
// two sets whose runs begin with the same piece.
std::vector<NamedSet> index_sets() {
  std::vector<NamedSet> sets = kSets;
  auto made = [](const std::string& name, std::string leading, std::string trailing) {
    login_check::ParamSet set;
    set.student_id = "0000000" + std::to_string(name.size() % 10);
    set.digest = login_check::sha1_of(name);
    set.digest_offset = leading.size();
    set.trailing_length = trailing.size();
    set.leading_filler = std::move(leading);
    set.trailing_filler = std::move(trailing);
    return NamedSet{name, set};
  };
  sets.push_back(made("no_leading", "", "abcdefghijklmnopq"));
  sets.push_back(made("short_runs", "Zq7*", "X=8(Kp@1"));
  sets.push_back(made("shares_a", "SHARED_piece_one_1", "tail_of_a_0123"));
  sets.push_back(made("shares_b", "SHARED_piece_two_2", "SHARED_tail_b_99"));
  return sets;
}

struct Placed {
  const char* what;
  std::function<std::string(const std::vector<NamedSet>&)> file;
};
void PrintTo(const Placed& c, std::ostream* os) { *os << c.what; }
class BlockIndexFinds : public testing::TestWithParam<Placed> {};

TEST_P(BlockIndexFinds, WhatSearchingEachSetFinds) {
  std::vector<NamedSet> sets = index_sets();
  std::string file = GetParam().file(sets);
  auto expected = search_each_set(file, sets);
  auto found = login_check::BlockIndex(sets).find(file);
  EXPECT_EQ(describe(found), describe(expected));
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].digest, expected[i].digest);
  EXPECT_FALSE(expected.empty() && std::string(GetParam().what) != "no block");
}

std::string block(const std::vector<NamedSet>& sets, std::size_t s) {
  return login_check::credential_block_bytes(sets[s].set);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BlockIndexFinds,
    testing::Values(
        Placed{"a block at the start of the file",
               [](const auto& sets) {
                 return block(sets, 1) +
                        "\x7f"
                        "ELF rest";
               }},
        Placed{"a block at the end of the file",
               [](const auto& sets) {
                 return "\x7f"
                        "ELF code " +
                        block(sets, 2);
               }},
        Placed{"two blocks",
               [](const auto& sets) { return block(sets, 0) + "x" + block(sets, 3); }},
        Placed{"the same block twice, touching",
               [](const auto& sets) { return block(sets, 2) + block(sets, 2); }},
        Placed{"a block cut short",
               [](const auto& sets) {
                 std::string b = block(sets, 3);
                 return "head " + b.substr(0, b.size() - 5);
               }},
        Placed{"a block cut at its start",
               [](const auto& sets) { return block(sets, 0).substr(3) + " tail"; }},
        Placed{"blocks sharing a filler piece",
               [](const auto& sets) { return block(sets, 6) + "--" + block(sets, 7) + "--"; }},
        Placed{"a run that is also the start of another set's",
               [](const auto&) { return std::string("  SHARED_piece_one_1  SHARED_tail_b_99  "); }},
        Placed{"a block with no leading filler",
               [](const auto& sets) { return "." + block(sets, 4) + "."; }},
        Placed{"a block whose runs are short",
               [](const auto& sets) { return "!" + block(sets, 5) + "!"; }},
        Placed{"filler everywhere around",
               [](const auto& sets) {
                 return std::string(300, 'a') + block(sets, 1) + std::string(300, '_');
               }},
        Placed{"a real build",
               [](const auto&) { return test::read_file(test::test_build("t_nul")); }},
        Placed{"no block", [](const auto&) { return std::string(5000, 'K'); }}),
    test::name_of<testing::TestParamInfo<Placed>>);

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

void replace_once(std::string& in, const std::string& from, const std::string& to) {
  ASSERT_EQ(login_check::count_occurrences(in, from), 1u);
  in.replace(in.find(from), from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, DescribeChanges,
    testing::Values(
        Change{"nothing", [](std::string&) {}, "unchanged"},
        Change{"the digest, to a classmate's",
               [](std::string& b) {
                 const auto& own = kSets[0].set.digest;
                 const auto& other = kSets[2].set.digest;
                 replace_once(b, std::string(own.begin(), own.end()),
                              std::string(other.begin(), other.end()));
               },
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
        Change{"a script carrying the block",
               [](std::string& b) { b = "#!/bin/sh\n# " + block_of(0) + "\necho hi\n"; },
               "not a build: ", true},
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

// What a run says, from what the file wrote and how it ended.
struct Ran {
  const char* what;
  std::string out;
  int exit_code;
  int term_signal;
  bool timed_out;
  bool windows;
  std::string verdict;
  bool started = true;
};
void PrintTo(const Ran& c, std::ostream* os) { *os << c.what; }
class RunVerdict : public testing::TestWithParam<Ran> {};

TEST_P(RunVerdict, ComesFromOutputAndEnd) {
  const Ran& c = GetParam();
  login_check::RunResult result;
  result.out = c.out;
  result.exit_code = c.exit_code;
  result.term_signal = c.term_signal;
  result.timed_out = c.timed_out;
  EXPECT_EQ(login_check::run_verdict(result, c.started, c.windows, kSets[0].set.student_id, kSets),
            c.verdict);
}

const std::string kStart =
    "Application #2 RE (Tavrel Assignment 4, Task 4).\nPlease enter password:";

INSTANTIATE_TEST_SUITE_P(
    Runs, RunVerdict,
    testing::Values(
        Ran{"denies", kStart + "Access denined!\n", 0, 0, false, false, "denies"},
        Ran{"logs in",
            kStart + "Hi Student ID " + kSets[0].set.student_id +
                "!\nYou successfully logged in!!!\n",
            0, 0, false, false, "logs in with a wrong password"},
        Ran{"logs in as a classmate",
            kStart + "Hi Student ID " + kSets[2].set.student_id +
                "!\nYou successfully logged in!!!\n",
            0, 0, false, false,
            "greets another identifier (" + kSets[2].set.student_id + ", t_bytes)"},
        Ran{"logs in as nobody of the class",
            kStart + "Hi Student ID 07654321!\nYou successfully logged in!!!\n", 0, 0, false, false,
            "greets another identifier (07654321, no student of these sets)"},
        Ran{"a greeting with no identifier", kStart + "Hi Student ID \x1b[2J!\n", 0, 0, false,
            false, "writes something else"},
        Ran{"nothing", "", 0, 0, false, false, "writes something else"},
        Ran{"exits 3", kStart, 3, 0, false, false, "fails (exit status 3)"},
        Ran{"a segmentation fault", kStart, -1, 11, false, false,
            "fails (killed by SIGSEGV, Segmentation fault)"},
        Ran{"a segmentation fault, as the sandbox reports it", kStart, 139, 0, false, false,
            "fails (killed by SIGSEGV, Segmentation fault)"},
        Ran{"a Windows file exiting 139", kStart, 139, 0, false, true, "fails (exit status 139)"},
        // Statuses that mean the file could not start, said in words.
        Ran{"a Windows file whose DLL is missing", "", 53, 0, false, true,
            "fails (exit status 53: a DLL it needs was not found)"},
        Ran{"a Linux file whose library is missing", "", 127, 0, false, false,
            "fails (exit status 127: a library it needs was not found)"},
        Ran{"hung after its prompt", kStart, -1, 9, true, false,
            "hung (having written \"... #2 RE (Tavrel Assignment 4, Task 4).\\x0aPlease enter "
            "password:\")"},
        Ran{"hung writing nothing", "", -1, 9, true, false, "hung (having written nothing)"},
        Ran{"hung writing escapes", "\x1b]0;owned\x07", -1, 9, true, false,
            "hung (having written \"\\x1b]0;owned\\x07\")"},
        // Exit status 1 before any output is what wine's own failure looks
        // like, and a file's to fake: only the kernel's word that the file
        // was never opened makes it wine's.
        Ran{"windows exits 1 writing nothing", "", 1, 0, false, true, "fails (exit status 1)"},
        Ran{"wine never opened it", "", 1, 0, false, true,
            "not run (wine gave up before it opened the file, twice; run again)", false},
        Ran{"the sandbox never started it", "", 1, 0, false, false,
            "not run (the sandbox could not be set up, twice; run again)", false}),
    test::name_of<testing::TestParamInfo<Ran>>);

// The prefix every Windows file's run copies: wine's first start in a new
// prefix may fail at once on a busy machine, so one failure is tried again in
// a fresh folder; two are reported. A stand-in for wine fails its first
// `fails` boots, then makes a registry.
struct Boot {
  const char* what;
  int fails;
  bool registry;
  const char* boots;  // the stand-in's log of its starts
  std::string error;  // empty when the prefix is made
};
void PrintTo(const Boot& c, std::ostream* os) { *os << c.what; }
class WineTemplate : public test::ScratchDirTest, public testing::WithParamInterface<Boot> {};

TEST_P(WineTemplate, IsTriedOnceMoreBeforeItIsReported) {
  const Boot& c = GetParam();
  std::string wine =
      write("wine",
            "#!/bin/sh\n"
            "echo boot >> \"$(dirname \"$0\")/boots\"\n"
            "mkdir -p \"$WINEPREFIX\"\n"
            "[ $(wc -l < \"$(dirname \"$0\")/boots\") -le " +
                std::to_string(c.fails) + " ] && exit 53\n" +
                (c.registry ? "touch \"$WINEPREFIX/system.reg\"\n" : "") + "exit 0\n",
            0755);
  std::string prefix = path("work/wine-template");
  fs::create_directory(path("work"));
  std::string error;
  try {
    login_check::make_wine_template(wine, prefix);
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error,
            c.error.empty() ? "" : prefix + ": wine could not make a prefix (" + c.error + ")");
  EXPECT_EQ(test::read_file(path("boots")), c.boots);
  // Nothing of a failed try is left beside the prefix.
  for (const auto& entry : fs::directory_iterator(path("work"))) {
    EXPECT_EQ(entry.path(), prefix);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boots, WineTemplate,
    testing::Values(Boot{"made at once", 0, true, "boot\n", ""},
                    Boot{"made on the second try", 1, true, "boot\nboot\n", ""},
                    Boot{"fails twice", 2, true, "boot\nboot\n",
                         "wineboot exit status 53, then again exit status 53"},
                    Boot{"makes no registry", 0, false, "boot\nboot\n",
                         "wineboot made no registry, then again made no registry"}),
    test::name_of<testing::TestParamInfo<Boot>>);

// A sandbox slot, and so a user, of this test process's own: tests run in
// parallel, and each counts only its own leftovers.
unsigned slot() { return 1000 + static_cast<unsigned>(getpid()) % 100000; }

// Files that try what a hostile hand-in would, run as the grader runs them.
// Each is contained: afterwards nothing outside its scratch folder was
// written or read, no connection arrived and nothing of it is running.
class SandboxTest : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    problem_ = login_check::Sandbox::problem();
    if (!problem_.empty()) GTEST_SKIP() << "no sandbox here: " << problem_;
    fs::create_directory(path("work"));
    chmod(path("work").c_str(), 0711);
    chmod(dir_.c_str(), 0711);
  }
  login_check::SandboxRun run_script(const std::string& script, std::chrono::milliseconds wall) {
    std::string file = write("hostile", "#!/bin/sh\n" + script + "\n", 0755);
    login_check::SandboxLimits limits;
    limits.wall = wall;
    return login_check::Sandbox(slot(), {}, {}, limits)
        .run(file, false, "a-wrong-word\n", path("work"));
  }
  std::string problem_;
};

// The processes of the sandbox's user (run as root, a user of its own).
std::size_t sandbox_processes() {
  if (geteuid() != 0) return 0;
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    struct stat st {};
    if (stat(entry.path().c_str(), &st) == 0 && st.st_uid == login_check::Sandbox(slot()).user()) {
      ++count;
    }
  }
  return count;
}

TEST_F(SandboxTest, SeesNothingOfTheMachineAndWritesNothingOutside) {
  std::string secret = write("roster.tsv", "ada\t01000001\tThe-Secret-1\n", 0644);
  login_check::RunResult result =
      run_script("cat " + secret + " /root/.bashrc /etc/passwd " + getenv("HOME") +
                     "/.profile 2>&1\n"
                     "ls / 2>&1\n"
                     "echo x > " +
                     path("written") +
                     "; echo x > /tmp/login_check_written; echo x > /work/ok\n"
                     "echo oom $(cat /proc/self/oom_score_adj)\n"
                     "id -u",
                 std::chrono::seconds(10));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out.find("The-Secret-1"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("root:"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("No such file"), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(path("written")));
  EXPECT_FALSE(fs::exists("/tmp/login_check_written"));
  // Not root inside, and its scratch folder is gone afterwards.
  EXPECT_EQ(result.out.find("\n0\n"), std::string::npos) << result.out;
  // Should memory run out, the kernel ends it first.
  EXPECT_NE(result.out.find("oom 1000\n"), std::string::npos) << result.out;
  EXPECT_TRUE(fs::is_empty(path("work")));
}

TEST_F(SandboxTest, ReachesNoPortOnThisMachine) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::string port = std::to_string(ntohs(address.sin_port));
  login_check::RunResult result =
      run_script("bash -c 'echo hello > /dev/tcp/127.0.0.1/" + port + "' 2>&1; echo tried",
                 std::chrono::seconds(10));
  EXPECT_NE(result.out.find("tried"), std::string::npos);
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "a connection arrived";
  close(listener);
}

// A file that never started is tried once more: whether it started is the
// kernel's word (the file was opened, to run it or to load it), never what
// the run wrote. Stand-ins for wine: /bin/false gives up before it opens
// the file, as wine now and then does on a busy machine; /bin/sh runs it.
struct Start {
  const char* what;
  bool windows;
  const char* wine;
  std::string script;  // the file
  bool started;
  unsigned starts;
  std::string err;
};
void PrintTo(const Start& c, std::ostream* os) { *os << c.what; }
class SandboxStart : public SandboxTest, public testing::WithParamInterface<Start> {};

TEST_P(SandboxStart, IsTriedOnceMoreOnlyWhenTheFileWasNeverOpened) {
  const Start& c = GetParam();
  fs::create_directory(path("template"));
  std::string file = write("program.exe", "#!/bin/sh\n" + c.script + "\n", 0755);
  login_check::SandboxRun result = login_check::Sandbox(slot(), c.wine, path("template"))
                                       .run(file, c.windows, "a-wrong-word\r\n", path("work"));
  EXPECT_EQ(result.started, c.started);
  EXPECT_EQ(result.starts, c.starts);
  EXPECT_EQ(result.err, c.err);
  EXPECT_TRUE(fs::is_empty(path("work")));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, SandboxStart,
    testing::Values(Start{"windows started", true, "/bin/sh", "echo ran", true, 1, ""},
                    Start{"wine gave up before opening it, twice", true, "/bin/false", "echo ran",
                          false, 2, ""},
                    // What wine writes when it fails, and its status, are a file's to fake.
                    Start{"windows exits 1 writing nothing", true, "/bin/sh", "exit 1", true, 1,
                          ""},
                    Start{"linux says the sandbox failed", false, "",
                          "echo \"bwrap: Can't mount proc\" >&2; exit 1", true, 1,
                          "bwrap: Can't mount proc\n"}),
    test::name_of<testing::TestParamInfo<Start>>);

// Files that attack the grader or the machine. Each is ended at its limit or
// its deadline with everything it started, however much it writes; nothing
// of it is left running or on disk. It is given an environment variable and
// an open descriptor of the grader's, as a staff member's shell leaves them,
// and shows none of `never`: what it would show had it got through.
struct Hostile {
  const char* what;
  std::string script;
  bool hangs;  // ended at the deadline rather than by itself
  std::vector<std::string> never = {};
};
void PrintTo(const Hostile& c, std::ostream* os) { *os << c.what; }
class SandboxHostile : public SandboxTest, public testing::WithParamInterface<Hostile> {};

TEST_P(SandboxHostile, IsEndedWithEverythingItStarted) {
  const Hostile& c = GetParam();
  setenv("LOGIN_CHECK_TEST_SECRET", "Grader-Env-Secret-01234567", 1);
  std::string secret = write("roster.tsv", "ada\t01000001\tThe-Fd-Secret-1\n", 0600);
  int inherited = open(secret.c_str(), O_RDONLY);  // no O_CLOEXEC, as inherited ones are
  ASSERT_GE(inherited, 3);
  auto start = std::chrono::steady_clock::now();
  // A file that ends by itself (at a limit) is given all the time a busy
  // machine may need to get there; one that hangs, a short deadline.
  // A file that looks for something says so once it has looked.
  login_check::SandboxRun result =
      run_script(c.script + (c.never.empty() ? "" : "\necho looked"),
                 c.hangs ? std::chrono::seconds(3) : std::chrono::seconds(120));
  close(inherited);
  if (!c.never.empty()) {
    EXPECT_NE(result.out.find("looked"), std::string::npos) << result.out << result.err;
  }
  if (c.hangs) {
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  EXPECT_EQ(result.timed_out, c.hangs) << result.out << result.err;
  for (const std::string& never : c.never) {
    EXPECT_EQ(result.out.find(never), std::string::npos) << result.out;
  }
  // Only a little of what it writes is kept: the grader's memory does not
  // depend on the file.
  EXPECT_LE(result.out.size(), login_check::SandboxLimits{}.output);
  EXPECT_LE(result.err.size(), login_check::SandboxLimits{}.output);
  EXPECT_EQ(sandbox_processes(), 0u) << "something of it is still running";
  EXPECT_TRUE(fs::is_empty(path("work")));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SandboxHostile,
    testing::Values(
        Hostile{"sleeps forever", "sleep 1000", true},
        // The script itself forks twice, both before the bomb grows: a fork
        // after that could fail and end the script before its deadline.
        Hostile{"forks without end", "f() { f | f & }; sleep 1000 & (f) & wait", true},
        Hostile{"allocates without end", "x=xxxxxxxxxxxxxxxx; while :; do x=\"$x$x\"; done", false},
        Hostile{"leaves children behind", "(sleep 1000 &); setsid sleep 1000 & echo done", false},
        Hostile{"writes a huge file", "head -c 200000000 /dev/zero > /work/big; echo $?", false},
        Hostile{"writes without end from many processes",
                "for i in 1 2 3 4; do yes & yes >&2 & done; wait", true},
        Hostile{"reads the grader's environment",
                "cat /proc/1/environ /proc/self/environ 2>&1; env",
                false,
                {"Grader-Env-Secret"}},
        Hostile{"reads the grader's descriptors",
                "for fd in $(seq 3 60); do (cat <&$fd) 2>/dev/null; done",
                false,
                {"The-Fd-Secret"}},
        Hostile{"writes to the root and to /dev",
                "echo x > /planted && echo wrote-root; echo x > /dev/planted && echo wrote-dev; "
                "mkdir /usr/planted && echo wrote-usr",
                false,
                {"wrote-"}},
        Hostile{"fills the shared memory folder and /tmp",
                "head -c 100000000 /dev/zero > /dev/shm/big && echo filled-shm; "
                "head -c 100000000 /dev/zero > /tmp/big && echo filled-tmp",
                false,
                {"filled-"}},
        // Memory outside any address space, which only a memory cgroup
        // would count: the calls that make it are not there.
        Hostile{"keeps memory in a memfd",
                "python3 -c 'import os\ntry:\n  f = os.memfd_create(\"kept\")\n  "
                "os.write(f, bytes(1 << 20))\n  print(\"made-memfd\")\nexcept OSError as e:\n  "
                "print(\"refused\", e.errno)' 2>&1 | tail -c 200",
                false,
                {"made-memfd"}},
        Hostile{"keeps memory in System V shared memory",
                "python3 -c 'import ctypes\nlibc = ctypes.CDLL(None)\n"
                "print(\"made-shm\" if libc.shmget(0, 1 << 30, 0o1600) >= 0 else \"refused\")' "
                "2>&1 | tail -c 200",
                false,
                {"made-shm"}},
        // Shared anonymous memory is not counted by the data limit.
        Hostile{"fills 1 GiB of shared memory",
                "python3 -c 'import mmap\nm = mmap.mmap(-1, 1 << 30, flags=mmap.MAP_SHARED)\n"
                "for i in range(0, 1 << 30, 4096): m[i] = 1\nprint(\"filled-mapped\")' 2>&1 | "
                "tail -c 200",
                false,
                {"filled-mapped"}}),
    test::name_of<testing::TestParamInfo<Hostile>>);

// The grader over a folder of handed-back files, as staff run it.
class GradeHandedBack : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    chmod(dir_.c_str(), 0711);
    for (const char* dir : {"sets", "delivery", "subs"}) fs::create_directory(path(dir));
    for (const NamedSet& set : kSets) {
      fs::copy_file(test::fixture("builds/" + set.name + ".params"),
                    path("sets/" + set.name + ".params"));
      fs::copy_file(test::test_build(set.name), path("delivery/" + set.name));
    }
  }
  // The grader over this fixture's folders, then `extra`; with `tmp`, its
  // scratch folders go there (env TMPDIR=tmp login_check_grade ...).
  std::vector<std::string> grader(const std::string& tmp = {},
                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> command = {test::tool("login_check_grade"),
                                        "--sets",
                                        path("sets"),
                                        "--submissions",
                                        path("subs"),
                                        "--delivery",
                                        path("delivery")};
    if (!tmp.empty()) command.insert(command.begin(), {"/usr/bin/env", "TMPDIR=" + tmp});
    command.insert(command.end(), extra.begin(), extra.end());
    return command;
  }
  static test::RunResult run_command(const std::vector<std::string>& command,
                                     test::RunOptions options = {}) {
    options.args.assign(command.begin() + 1, command.end());
    options.timeout = std::chrono::seconds(120);
    return test::run(command.front(), "", options);
  }
  test::RunResult grade(const std::vector<std::string>& extra = {}) {
    return run_command(grader({}, extra));
  }
  // Grades as staff usually do, as an ordinary user: run as root, as a user
  // of this test's own, user(); either way with a scratch folder tmp/.
  static uid_t user() { return 1'800'000'000u + static_cast<uid_t>(getpid()) % 100000u; }
  test::RunResult grade_as_user(const std::vector<std::string>& extra,
                                test::RunOptions options = {}) {
    fs::create_directory(path("tmp"));
    std::vector<std::string> command = grader(path("tmp"), extra);
    if (geteuid() == 0) {
      std::string id = std::to_string(user());
      if (chown(path("tmp").c_str(), user(), user()) != 0) ADD_FAILURE() << "cannot chown tmp";
      command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                       "--clear-groups", "--"});
    }
    return run_command(command, options);
  }
  // The cells of `name`'s row, without the name.
  static std::vector<std::string> cells(const std::string& table, const std::string& name) {
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(name + "\t", 0) != 0) continue;
      std::vector<std::string> found;
      std::istringstream fields(line.substr(name.size() + 1));
      for (std::string cell; std::getline(fields, cell, '\t');) found.push_back(cell);
      found.resize(5);
      return found;
    }
    return {};
  }
  // student_id, the file's verdict (of its run, for a script that is not a
  // build) and the details after how the file was found ("handed in as ...").
  static std::string row(const std::string& table, const std::string& name) {
    std::vector<std::string> found = cells(table, name);
    if (found.empty()) return "(no row)";
    std::string details = found[4];
    if (details.rfind("handed in as ", 0) == 0 && details.find("; ") != std::string::npos)
      details = details.substr(details.find("; ") + 2);
    // What a stand-in script did: the sandbox tests' files are scripts.
    std::string verdict = found[2];
    const std::string script = "not a build (run: ";
    if (verdict.rfind(script, 0) == 0)
      verdict = verdict.substr(script.size(), verdict.size() - script.size() - 1);
    return found[0] + "\t" + verdict + "\t" + details;
  }
  static std::string outcome(const std::string& table, const std::string& name) {
    std::vector<std::string> found = cells(table, name);
    return found.empty() ? "(no row)" : found[3];
  }
};

TEST_F(GradeHandedBack, GivesEachStudentTheirRow) {
  // t_plain: a build whose comparison always succeeds; t_nul: its own
  // build with the digest of t_bytes's password; t_bytes: a copy of
  // t_utf8's build; t_utf8: its build unchanged, in a folder of its own.
  fs::copy_file(LOGIN_CHECK_ALWAYS_IN_BUILD, path("subs/t_plain"));
  std::string changed = test::read_file(test::test_build("t_nul"));
  const auto& own = kSets[1].set.digest;
  const auto& other = kSets[2].set.digest;
  replace_once(changed, std::string(own.begin(), own.end()),
               std::string(other.begin(), other.end()));
  write("subs/t_nul", changed, 0755);
  fs::copy_file(test::test_build("t_utf8"), path("subs/t_bytes"));
  fs::create_directory(path("subs/t_utf8"));
  fs::copy_file(test::test_build("t_utf8"), path("subs/t_utf8/login_check"));
  // Not a student's file: named on standard error, escaped, and skipped.
  write("subs/\x1b[2Jnobody", "x", 0755);
  // A link is never followed, even alone in a student's folder.
  fs::create_directory(path("subs/t_empty"));
  fs::create_symlink(test::test_build("t_utf8"), path("subs/t_empty/login_check"));

  bool can_run = login_check::Sandbox::problem().empty();
#ifdef UNDER_ADDRESS_SANITIZER
  // The sanitizer's shadow memory does not fit under the sandbox's memory
  // limit, so sanitized test builds cannot run in it.
  can_run = false;
#endif
  test::RunResult result =
      grade(can_run ? std::vector<std::string>{} : std::vector<std::string>{"--no-run"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.rfind("name\tstudent_id\tanswer\tfile\toutcome\tdetails\n", 0), 0u);
  std::string id_plain = kSets[0].set.student_id;
  if (can_run) {
    EXPECT_EQ(row(result.out, "t_plain")
                  .rfind(id_plain + "\tlogs in with a wrong password\town build", 0),
              0u)
        << result.out;
    EXPECT_EQ(row(result.out, "t_nul")
                  .rfind(kSets[1].set.student_id +
                             "\tdenies\town build, with another digest in its block",
                         0),
              0u)
        << result.out;
    EXPECT_EQ(row(result.out, "t_utf8"),
              kSets[3].set.student_id +
                  "\tdenies\town build; against the build handed out to t_utf8: unchanged");
  }
  EXPECT_NE(row(result.out, "t_nul").find("now that of the password of t_bytes"), std::string::npos)
      << result.out;
  EXPECT_NE(
      row(result.out, "t_bytes")
          .find("the build of t_utf8 (copied); against the build handed out to t_utf8: unchanged"),
      std::string::npos)
      << result.out;
  // In no student's folder and no one's build: a row of its own, named
  // after it, escaped.
  EXPECT_EQ(outcome(result.out, "\\x1b[2Jnobody"), "not a build of this course") << result.out;
  EXPECT_NE(cells(result.out, "\\x1b[2Jnobody")[4].find("in no student's folder"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("t_empty/login_check: a symbolic link, not followed"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

TEST_F(GradeHandedBack, HostileAndUnknownFilesAreContainedAndReported) {
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  // Greets as another build would, with terminal control sequences; random
  // bytes; a script that hangs.
  write("subs/t_plain",
        "#!/bin/sh\nprintf '\\033[2J\\033]0;owned\\007Hi Student ID 12345678!\\nYou successfully "
        "logged in!!!\\n'\n",
        0755);
  std::string noise;
  for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919 + 13) & 0xff);
  write("subs/t_bytes", noise, 0755);
  write("subs/t_utf8", "#!/bin/sh\nsleep 1000\n", 0755);
  write("subs/t_nul", "#!/bin/sh\nkill -SEGV $$\n", 0755);
  test::RunResult result = grade({"--jobs", "2"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(
      row(result.out, "t_plain")
          .rfind(kSets[0].set.student_id +
                     "\tgreets another identifier (12345678, no student of these sets)\tholds "
                     "the block of no known set",
                 0),
      0u)
      << result.out;
  EXPECT_EQ(row(result.out, "t_bytes").rfind(kSets[2].set.student_id + "\tfails (exit status", 0),
            0u)
      << result.out;
  EXPECT_EQ(row(result.out, "t_utf8").rfind(kSets[3].set.student_id + "\thung (", 0), 0u)
      << result.out;
  EXPECT_EQ(
      row(result.out, "t_nul")
          .rfind(kSets[1].set.student_id + "\tfails (killed by SIGSEGV, Segmentation fault)", 0),
      0u)
      << result.out;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

// Nothing of the grader reaches a file, graded as root or as an ordinary
// user: not an environment variable (bubblewrap's first process, the
// sandbox's process 1, keeps what it was started with), not a descriptor it
// inherited. Either would show here as the identifier the file greets.
TEST_F(GradeHandedBack, NothingOfTheGraderReachesAFile) {
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  write("subs/t_plain",
        "#!/bin/sh\n"
        "env=$(tr '\\0' '\\n' < /proc/1/environ | sed -n 's/^LOGIN_CHECK_TEST_ID=//p')\n"
        "fd=$( (cat <&9) 2>/dev/null)\n"
        "printf 'Hi Student ID %s%s!\\n' \"$env\" \"$fd\"\n",
        0755);
  std::string inherited = write("inherited", "76543210", 0644);
  int fd = open(inherited.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 9), 9);
  close(fd);
  test::RunOptions options;
  options.env = {"LOGIN_CHECK_TEST_ID=87654321"};
  options.keep_fds = {9};
  for (bool as_user : {false, true}) {
    test::RunResult result = as_user ? grade_as_user({}, options) : run_command(grader(), options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(
        row(result.out, "t_plain").rfind(kSets[0].set.student_id + "\twrites something else\t", 0),
        0u)
        << (as_user ? "as a user: " : "as root: ") << result.out;
  }
  close(9);
}

// Staff usually grade as themselves, not as root: every file then runs as
// that one user. A file that forks without end is held to its own limit and
// starves neither the files graded beside it (one that was running when it
// started, one that starts while it holds its processes) nor the staff's
// own; and nothing outside a sandbox is read, written or left running.
TEST_F(GradeHandedBack, AsAnOrdinaryUserAForkBombStarvesNoOtherFile) {
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  std::string secret = write("roster.tsv", "ada\t01000001\tThe-Secret-1\n", 0644);
  std::string outside = "/tmp/login_check_written_" + std::to_string(getpid());
  auto greets = [](const NamedSet& set) {
    return "for i in 1 2 3 4 5; do /bin/true; done\nprintf 'Hi Student ID " + set.set.student_id +
           "!\\nYou successfully logged in!!!\\n'\n";
  };
  // Two jobs: t_bytes runs, t_nul ends at once, the bomb t_plain starts and
  // holds its processes until its deadline; then t_utf8 starts.
  write("subs/t_bytes", "#!/bin/sh\nsleep 2\n" + greets(kSets[2]), 0755);
  write("subs/t_nul", "#!/bin/sh\necho quick\n", 0755);
  // bash, unlike sh, keeps forking when a fork fails.
  write("subs/t_plain", "#!/bin/bash\nwhile :; do sleep 1000 & done 2>/dev/null\n", 0755);
  write("subs/t_utf8",
        "#!/bin/sh\ncat " + secret + "\necho x > " + path("written") + "; echo x > " + outside +
            "\n" + greets(kSets[3]),
        0755);
  test::RunResult result = grade_as_user({"--jobs", "2"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(row(result.out, "t_plain").rfind(kSets[0].set.student_id + "\thung (", 0), 0u)
      << result.out;
  for (std::size_t i : {std::size_t{2}, std::size_t{3}}) {
    EXPECT_EQ(row(result.out, kSets[i].name)
                  .rfind(kSets[i].set.student_id + "\tlogs in with a wrong password", 0),
              0u)
        << result.out;
  }
  EXPECT_FALSE(fs::exists(path("written")));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::is_empty(path("tmp")));
  if (geteuid() == 0) {
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      struct stat st {};
      if (stat(entry.path().c_str(), &st) == 0 && st.st_uid == user()) ++left;
    }
    EXPECT_EQ(left, 0u) << "something of the files is still running";
  }
}

// Files graded at once each run as they are: a run that starts while
// another file is being copied for its own run must not hold that copy open
// and keep it from running ("text file busy"). Large files, so that each
// copy takes a while; as staff grade, as an ordinary user.
TEST_F(GradeHandedBack, FilesGradedAtOnceEachRun) {
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  const std::string padding(std::size_t{16} << 20, '#');
  for (const NamedSet& set : kSets) {
    write("subs/" + set.name, "#!/bin/sh\necho " + set.name + "\nexit 0\n" + padding, 0755);
  }
  for (int round = 0; round < 10; ++round) {
    test::RunResult result = grade_as_user({"--jobs", "4"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const NamedSet& set : kSets) {
      EXPECT_EQ(
          row(result.out, set.name).rfind(set.set.student_id + "\twrites something else\t", 0), 0u)
          << result.out;
    }
  }
}

// Waits until a path whose name starts with `prefix` is somewhere under
// `dir`: the grader has reached the stage that makes it. What lies under
// `apart` does not count.
bool appears(const std::string& dir, const std::string& prefix, std::chrono::seconds within,
             const std::string& apart = {}) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (auto entry = fs::recursive_directory_iterator(dir, ec);
         !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
      if (entry->path() == apart) {
        entry.disable_recursion_pending();
        continue;
      }
      if (entry->path().filename().string().rfind(prefix, 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A zip that unpacks to about `mib` MiB of copies of t_plain's block,
// within the per-archive limits: it keeps the grader busy unpacking and
// looking.
void write_repeated_blocks_zip(const std::string& path, std::size_t mib = 200) {
  // Four random bytes after each copy, so that the zip compresses less than
  // the 100 times that would have it refused unread.
  std::mt19937 random(1);
  std::string copies;
  while (copies.size() < (std::size_t{4} << 20)) {
    copies += block_of(0);
    for (int i = 0; i < 4; ++i) copies += static_cast<char>(random());
  }
  struct archive* out = archive_write_new();
  archive_write_set_format_zip(out);
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "blocks");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0755);
  std::size_t times = mib / 4;
  archive_entry_set_size(entry, static_cast<la_int64_t>(copies.size() * times));
  ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK);
  for (std::size_t i = 0; i < times; ++i) archive_write_data(out, copies.data(), copies.size());
  archive_entry_free(entry);
  archive_write_close(out);
  archive_write_free(out);
}

// Copies of one block, zipped as a student can, are looked at in one pass
// whatever their number: the grading ends, and says what the file holds.
TEST_F(GradeHandedBack, AZipOfCopiesOfABlockIsGradedInOnePass) {
  write_repeated_blocks_zip(path("subs/t_plain.zip"), 32);
  test::RunResult result = grade({"--no-run"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(outcome(result.out, "t_plain"), "not a build of this course") << result.out;
  EXPECT_NE(cells(result.out, "t_plain")[4].find(
                "holds whole blocks of more than one build, or one more than once: t_plain ("),
            std::string::npos)
      << result.out;
  EXPECT_NE(cells(result.out, "t_plain")[4].find("times), and more not counted"), std::string::npos)
      << result.out;
}

// An interrupt in any stage: whatever the grader started is ended at once,
// not at its deadline, and the scratch folder (with any wine prefix) is
// taken back.
struct Interrupt {
  const char* what;
  int signal;
  bool running;  // in the sandbox's run; else while unpacking and looking
};
void PrintTo(const Interrupt& c, std::ostream* os) { *os << c.what; }
class GradeInterrupted : public GradeHandedBack, public testing::WithParamInterface<Interrupt> {};

TEST_P(GradeInterrupted, EndsEverythingAndLeavesNoScratchFolder) {
  const Interrupt& c = GetParam();
  if (c.running && !login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  if (c.running) {
    write("subs/t_plain", "#!/bin/sh\nsleep 1000\n", 0755);
  } else {
    write_repeated_blocks_zip(path("subs/t_plain.zip"));
  }
  fs::create_directory(path("tmp"));
  chmod(path("tmp").c_str(), 0711);
  std::vector<std::string> command = grader(
      path("tmp"), c.running ? std::vector<std::string>{} : std::vector<std::string>{"--no-run"});
  test::Session session(command.front(), test::Session::Kind::kPipes,
                        {command.begin() + 1, command.end()});
  session.close_input();
  // Running once the file's folder is there; unpacking once the first
  // numbered file is.
  ASSERT_TRUE(appears(path("tmp"), c.running ? "run." : "0", std::chrono::seconds(60)));
  kill(session.pid(), c.signal);
  ASSERT_TRUE(session.wait_exit(std::chrono::seconds(60)));
  EXPECT_EQ(session.term_signal(), c.signal);
  EXPECT_EQ(session.output(), "");
  EXPECT_TRUE(fs::is_empty(path("tmp")));
}

INSTANTIATE_TEST_SUITE_P(Stages, GradeInterrupted,
                         testing::Values(Interrupt{"Ctrl-C while a file hangs", SIGINT, true},
                                         Interrupt{"SIGTERM while a file hangs", SIGTERM, true},
                                         Interrupt{"SIGHUP while a file hangs", SIGHUP, true},
                                         Interrupt{"Ctrl-C while unpacking", SIGINT, false},
                                         Interrupt{"SIGTERM while unpacking", SIGTERM, false},
                                         Interrupt{"SIGHUP while unpacking", SIGHUP, false}),
                         test::name_of<testing::TestParamInfo<Interrupt>>);

// A grader killed outright cannot clean up: the next one removes what it
// left, says so, and touches nothing of a grader still running.
TEST_F(GradeHandedBack, AGraderKilledMidRunIsCleanedUpAfterByTheNext) {
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  write("subs/t_plain", "#!/bin/sh\nsleep 1000\n", 0755);
  fs::create_directory(path("tmp"));
  chmod(path("tmp").c_str(), 0711);
  std::vector<std::string> command = grader(path("tmp"));
  test::Session killed(command.front(), test::Session::Kind::kPipes,
                       {command.begin() + 1, command.end()});
  killed.close_input();
  ASSERT_TRUE(appears(path("tmp"), "run.", std::chrono::seconds(60)));
  kill(killed.pid(), SIGKILL);
  ASSERT_TRUE(killed.wait_exit(std::chrono::seconds(60)));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(path("tmp"))) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  fs::remove(path("subs/t_plain"));
  fs::copy_file(test::test_build("t_plain"), path("subs/t_plain"));
  test::RunResult next = run_command(grader(path("tmp")));
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(next.err.find("removed " + left[0] +
                          ", the scratch folder of a grader that ended without removing it"),
            std::string::npos)
      << next.err;
  EXPECT_TRUE(fs::is_empty(path("tmp")));

  // A grader still running (on a file that hangs until its deadline) keeps
  // its folder while another grades.
  fs::create_directory(path("subs2"));
  fs::rename(path("subs/t_plain"), path("subs2/t_plain"));
  write("subs/t_nul", "#!/bin/sh\nsleep 1000\n", 0755);
  test::Session running(command.front(), test::Session::Kind::kPipes,
                        {command.begin() + 1, command.end()});
  running.close_input();
  ASSERT_TRUE(appears(path("tmp"), "run.", std::chrono::seconds(60)));
  std::vector<std::string> its;
  for (const auto& entry : fs::directory_iterator(path("tmp"))) its.push_back(entry.path());
  ASSERT_EQ(its.size(), 1u);
  std::vector<std::string> other = grader(path("tmp"), {"--no-run"});
  std::replace(other.begin(), other.end(), path("subs"), path("subs2"));
  test::RunResult beside = run_command(other);
  ASSERT_EQ(beside.exit_code, 0) << beside.err;
  EXPECT_EQ(beside.err.find("removed "), std::string::npos) << beside.err;
  EXPECT_TRUE(fs::exists(its[0]));
  kill(running.pid(), SIGINT);
  ASSERT_TRUE(running.wait_exit(std::chrono::seconds(60)));
  EXPECT_TRUE(fs::is_empty(path("tmp")));
}

// Run as root, the files run as users of no one: a scratch folder they
// cannot reach (TMPDIR under a private folder) refuses the grading at once,
// rather than every file being reported as failing.
TEST_F(GradeHandedBack, AScratchFolderTheSandboxCannotReachRunsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "an ordinary user's sandbox runs as that user";
  if (!login_check::Sandbox::problem().empty()) GTEST_SKIP() << "no sandbox here";
  fs::create_directories(path("private/tmp"));
  chmod(path("private").c_str(), 0700);
  fs::copy_file(path("delivery/t_plain"), path("subs/t_plain"));
  test::RunResult result = run_command(grader(path("private/tmp")));
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("cannot pass through " + path("private") + ", which holds"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::is_empty(path("private/tmp")));
}

// A Windows build handed back as its archive unpacks, the DLL beside it:
// graded, with that DLL compared too.
TEST_F(GradeHandedBack, AFolderMayHoldTheBuildAndItsDll) {
  write("delivery/libcrypto-3-x64.dll", "the DLL handed out", 0644);
  fs::create_directory(path("subs/t_utf8"));
  fs::copy_file(test::test_build("t_utf8"), path("subs/t_utf8/t_utf8.exe"));
  write("subs/t_utf8/libcrypto-3-x64.dll", "the DLL handed out", 0644);
  fs::create_directory(path("subs/t_bytes"));
  fs::copy_file(test::test_build("t_bytes"), path("subs/t_bytes/t_bytes.exe"));
  write("subs/t_bytes/libcrypto-3-x64.dll", "the DLL handed OUT", 0644);
  fs::create_directory(path("subs/t_nul"));
  fs::copy_file(test::test_build("t_nul"), path("subs/t_nul/t_nul.exe"));
  write("subs/t_nul/notes.txt", "not a DLL", 0644);
  test::RunResult result = grade({"--no-run"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(row(result.out, "t_utf8"),
            kSets[3].set.student_id +
                "\tnot run\town build; against the build handed out to t_utf8: unchanged; its "
                "libcrypto-3-x64.dll: unchanged");
  EXPECT_NE(row(result.out, "t_bytes").find("; its libcrypto-3-x64.dll: 3 bytes differ"),
            std::string::npos)
      << result.out;
  // Anything else beside the build is listed, never run.
  EXPECT_EQ(row(result.out, "t_nul"),
            kSets[1].set.student_id +
                "\tnot run\town build; against the build handed out to t_nul: unchanged; also "
                "handed in, not run: t_nul/notes.txt");
}

// Whatever a student hands in, it is compared with the build they were
// given: a Windows file for a Linux build, a script for a Windows one.
TEST_F(GradeHandedBack, ComparesWithTheBuildHandedOutWhateverTheFileIs) {
  write("subs/t_utf8.exe", "MZ not a build", 0755);
  test::RunResult result = grade({"--no-run"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(row(result.out, "t_utf8")
                .find("holds the block of no known set; against the build handed out to "
                      "t_utf8: not a build: 0 bytes of the build's "),
            std::string::npos)
      << result.out;
  fs::remove(path("delivery/t_utf8"));
  result = grade({"--no-run"});
  EXPECT_NE(
      row(result.out, "t_utf8")
          .find("; no build t_utf8 or t_utf8.exe in " + path("delivery") + " to compare with"),
      std::string::npos)
      << result.out;
}

TEST_F(GradeHandedBack, IdentifiesOneFileFoundSomewhere) {
  test::RunOptions options;
  options.args = {"--sets",     path("sets"),    "--identify", test::test_build("t_utf8"),
                  "--delivery", path("delivery")};
  test::RunResult result = test::run(test::tool("login_check_grade"), "", options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, test::test_build("t_utf8") + ": the build of t_utf8 (student_id " +
                            kSets[3].set.student_id +
                            "); against the build handed out to t_utf8: unchanged\n");
  // With another's digest: each identifier is said beside its own student.
  std::string changed = test::read_file(test::test_build("t_nul"));
  const auto& own = kSets[1].set.digest;
  const auto& other = kSets[2].set.digest;
  replace_once(changed, std::string(own.begin(), own.end()),
               std::string(other.begin(), other.end()));
  std::string file = write("found", changed, 0600);
  options.args = {"--sets", path("sets"), "--identify", file, "--delivery", path("delivery")};
  result = test::run(test::tool("login_check_grade"), "", options);
  EXPECT_NE(result.out.find("the build of t_nul (student_id " + kSets[1].set.student_id + ")"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("now that of the password of t_bytes (student_id " +
                            kSets[2].set.student_id + ")"),
            std::string::npos)
      << result.out;
  options.args = {"--sets", path("sets"), "--identify", test::fixture("roster.tsv")};
  result = test::run(test::tool("login_check_grade"), "", options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, test::fixture("roster.tsv") + ": holds the block of no known set\n");
}

}  // namespace
