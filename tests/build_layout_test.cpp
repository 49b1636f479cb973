// What a built executable holds: the block decides which password is
// accepted, and nothing but the block, the offset and the greeting tells two
// builds apart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/digest.h"
#include "sets/params.h"
#include "staff/sha1.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using test::granted;
using test::kDenied;
using test::kPrompt;
using test::kTitle;

std::vector<std::size_t> positions(const std::string& haystack, const std::string& needle) {
  std::vector<std::size_t> found;
  for (auto at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    found.push_back(at);
  }
  return found;
}

login_check::ParamSet fixture_set(const std::string& name) {
  return login_check::read_params_file(test::fixture("builds/" + name + ".params"));
}

// Builds of the same set, each with its comparison compiled at one level.
struct Patch {
  std::string what;
  std::string set;
  std::string build;
};
void PrintTo(const Patch& c, std::ostream* os) { *os << c.what; }
class BlockPatch : public test::ScratchDirTest, public testing::WithParamInterface<Patch> {};

// Writing another password's digest into the block of an executable must
// move the accepted password with it: the expected digest is read from the
// block and from nowhere else.
TEST_P(BlockPatch, AnotherDigestInTheBlockMovesTheAcceptedPassword) {
  const Patch& c = GetParam();
  login_check::ParamSet set = fixture_set(c.set);
  std::string binary = test::read_file(test::test_build(c.build));
  std::vector<std::size_t> at = positions(binary, login_check::credential_block_bytes(set));
  ASSERT_EQ(at.size(), 1u) << "the block must be in the executable exactly once";

  const std::string own = test::test_password(c.set);
  const std::string other = "Patched-In-Password9";
  login_check::Digest patched = login_check::sha1_of(other);
  std::copy(patched.begin(), patched.end(),
            binary.begin() + static_cast<std::ptrdiff_t>(at[0] + set.digest_offset));
  std::string copy = write("patched", binary, 0700);

  EXPECT_EQ(test::run(test::test_build(c.build), own + "\n").out,
            kTitle + kPrompt + granted(set.student_id));
  EXPECT_EQ(test::run(copy, other + "\n").out, kTitle + kPrompt + granted(set.student_id));
  EXPECT_EQ(test::run(copy, own + "\n").out, kTitle + kPrompt + kDenied);
}

std::vector<Patch> patch_table() {
  std::vector<Patch> rows;
  for (const char* set : {"t_highbytes", "t_offset_1", "t_offset_2", "t_plain", "t_offset_300"}) {
    std::string offset = std::to_string(fixture_set(set).digest_offset);
    for (const char* level : {"O1", "O2", "O3"}) {
      rows.push_back({"offset " + offset + " at " + level, set, std::string(set) + "_" + level});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Offsets, BlockPatch, testing::ValuesIn(patch_table()),
                         test::name_of<testing::TestParamInfo<Patch>>);

// The ELF note that holds the linker's build ID, a hash of everything else:
// name size 4, descriptor size, type 3 (NT_GNU_BUILD_ID), "GNU", the ID.
std::vector<std::pair<std::size_t, std::size_t>> build_id(const std::string& binary) {
  static const std::string kTail("\x03\0\0\0GNU\0", 8);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t at : positions(binary, kTail)) {
    if (at < 8 || binary.compare(at - 8, 4, std::string("\x04\0\0\0", 4)) != 0) continue;
    auto size = static_cast<unsigned char>(binary[at - 4]);
    spans.emplace_back(at + 8, size);
  }
  return spans;
}

TEST(BuildLayout, TwoBuildsOfTheSameShapeDifferOnlyInBlockAndGreeting) {
  // Same digest_offset and trailing_length; other filler, digest and identifier.
  std::string a = test::read_file(test::test_build("t_plain"));
  std::string b = test::read_file(test::test_build("t_flip_first"));
  ASSERT_EQ(a.size(), b.size());
  std::vector<std::pair<std::size_t, std::size_t>> allowed = build_id(a);
  for (const char* name : {"t_plain", "t_flip_first"}) {
    login_check::ParamSet set = fixture_set(name);
    std::string block = login_check::credential_block_bytes(set);
    for (const std::string& binary : {a, b}) {
      for (std::size_t at : positions(binary, block)) allowed.emplace_back(at, block.size());
      for (std::size_t at : positions(binary, "Hi Student ID " + set.student_id + "!")) {
        allowed.emplace_back(at, 23);
      }
    }
  }
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    ++differing;
    bool inside = std::any_of(allowed.begin(), allowed.end(), [i](const auto& span) {
      return i >= span.first && i < span.first + span.second;
    });
    EXPECT_TRUE(inside) << "byte " << i << " differs outside the block and the greeting";
    if (!inside) break;
  }
  EXPECT_GT(differing, 0u);
}

// A set's file name is often a student's name, or their identifier; neither
// may reach the executable through the build's file or folder names.
TEST(BuildLayout, NothingOfTheSetsNameIsInTheExecutable) {
  std::string named = test::read_file(test::test_build("Zephyrine_Quillfeather"));
  EXPECT_EQ(named.find("Zephyrine"), std::string::npos);
  EXPECT_EQ(named.find("Quillfeather"), std::string::npos);

  std::string by_id = test::read_file(test::test_build("20240011"));
  EXPECT_EQ(positions(by_id, "20240011").size(), 1u) << "only in the greeting";
  EXPECT_EQ(positions(by_id, "Hi Student ID 20240011!").size(), 1u);
}

}  // namespace

namespace {

// Builds are stripped as a released program is: a disassembler finds no
// names for the block, the comparison or the flow, and no debug sections.
TEST(BuildLayout, BuildsCarryNoSymbolsOrDebugSections) {
#ifdef UNDER_ADDRESS_SANITIZER
  GTEST_SKIP() << "sanitized builds keep the names of globals and source files as data";
#endif
  for (const std::string& name : test::test_build_names()) {
    std::string binary = test::read_file(test::test_build(name));
    for (const char* telltale :
         {"credential_block", "digest_matches", "login_flow", ".symtab", ".debug_info"}) {
      EXPECT_EQ(binary.find(telltale), std::string::npos) << name << " holds " << telltale;
    }
  }
}

}  // namespace
