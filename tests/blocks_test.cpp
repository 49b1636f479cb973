// Finding the blocks of a course's sets in a file: whose build it is,
// whole, changed or in part, in one pass whatever the number of sets.
#include "inspect/blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "base/digest.h"
#include "sets/params.h"
#include "staff/sha1.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/sets.h"

namespace {

using login_check::Identity;
using login_check::NamedSet;
using test::block_of;
using test::kSets;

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

}  // namespace
